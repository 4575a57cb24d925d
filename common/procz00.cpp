/*
 * Runs a nested description and later returns from it, in two forms that share one set of stacks.
 * Entering records a new level in the USTK stack slots. It pushes a return spec onto the public
 * array MSPR and the current OFFSET and CONTROL onto MOFF and MCON. It then names the inner files,
 * closes the control file and reparses with crspar before it starts at a record. Returning, on
 * entry number 0, pops each of the three lists once, applies the saved transition, unwinds the
 * level count and reparses the outer files, so each return must pair with one entry.
 */
#include "common/procz00.h"

#include "common/crspar.h"
#include "common/manager.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;

namespace {

// Gets the public array named by `v`, creating it as an empty public array when it is absent or
// holds something other than an array. The lookup is repeated after make_public so the pointer
// refers to the newly made variable.
eval::ArrayData& stack_list(Runtime& rt, pub::VarName v) {
  Value* p = rt.memvars().find(v.name);
  if (!p || !p->is_array()) {
    make_public(rt, v, Value::new_array(0));
    p = rt.memvars().find(v.name);
  }
  return *p->as_array();
}

// Takes the most recently pushed item off the named list; an empty list goes to give_up_step
// instead of being popped.
Value pop(Runtime& rt, pub::VarName v) {
  eval::ArrayData& a = stack_list(rt, v);
  if (a.items.empty()) give_up_step(rt);
  Value last = a.items.back();
  a.items.pop_back();
  return last;
}

bool has_separator(const std::string& s) { return s.find_first_of("/\\") != std::string::npos; }

// The naming rules shared by both forms; sets OFFSET and CONTROL.
void name_files(Runtime& rt, std::string offset, std::string control, std::string dir) {
  dir = field_text(rt, dir);
  offset = field_text(rt, offset);
  // A bare extension gains the default stem: ".3" becomes "offset.3". Names of five or more
  // characters, such as ".abcd", are left as they are.
  if (!offset.empty() && offset[0] == '.' && offset.size() < 5) offset = "offset" + offset;
  // A control name that is absent, or an expression that gives an empty
  // text, follows the offset name.
  control = field_text(rt, control);
  if (control.empty()) {
    // Lower-casing first lets an upper-case stem still be found: "OFFSET.3" gives "offset.3", then
    // "control.3". Only the first "offset" is replaced.
    control = rtl::cp866::lower(offset);
    size_t p = control.find("offset");
    if (p != std::string::npos) control.replace(p, 6, "control");
  } else if (control[0] == '.' && control.size() < 5) {
    control = "control" + control;
  }
  // The directory is joined only when neither name carries its own separator. The separator
  // appended to it follows its own style: "C:\data" becomes "C:\data\", while "/srv/app" becomes
  // "/srv/app/".
  if (!has_separator(offset) && !has_separator(control) && !dir.empty()) {
    if (dir.back() != '/' && dir.back() != '\\')
      dir += dir.find('\\') != std::string::npos ? '\\' : '/';
    offset = dir + offset;
    control = dir + control;
  }
  set(rt, pub::OFFSET, Value::string(offset));
  set(rt, pub::CONTROL, Value::string(control));
}

// Entry form. Its step parameters are the return spec, the offset name, the control name and an
// optional directory that defaults to CPATH.
void nest_entry(Step& step) {
  Runtime& rt = step.rt();
  long level = number_of(get(rt, pub::USTK));
  // Fills slots 1 to 5 of the current level before USTK is raised past it. Slot 5 stays nil here,
  // whereas procz00_fn always stores a non-nil value; nest_return reads slot 5 to decide whether
  // to unwind.
  set_stk(rt, 1, level, Value::string("z00"));
  set_stk(rt, 2, level, Value::integer(0));
  set_stk(rt, 3, level, smp(rt, 3));
  set_stk(rt, 4, level, smp(rt, 4));
  set_stk(rt, 5, level, Value());
  set(rt, pub::USTK, Value::integer(level + 1));
  resize_stk(rt, level + 1);
  const std::string& spec = step.param(1);
  // The outer OFFSET and CONTROL are pushed before name_files overwrites them, so nest_return can
  // restore them.
  stack_list(rt, pub::MSPR).items.push_back(Value::string(spec));
  stack_list(rt, pub::MOFF).items.push_back(get(rt, pub::OFFSET));
  stack_list(rt, pub::MCON).items.push_back(get(rt, pub::CONTROL));
  std::string dir = step.param(4).empty() ? text_of(get(rt, pub::CPATH)) : step.param(4);
  name_files(rt, step.param(2), step.param(3), dir);
  close_control(rt);
  std::string start = crspar(rt);
  // A spec longer than 7 characters carries its own start record in characters 7 to 12. For
  // example, "abcdefg123456" starts at "123456"; otherwise the record named by crspar is used.
  step.leave(Transition::start_record(spec.size() > 7 ? spec.substr(7, 6) : start));
}

void nest_return(Runtime& rt) {
  // The return spec pushed at entry, parsed back into a transition, decides where the outer
  // description resumes.
  Transition back = Transition::parse(text_of(pop(rt, pub::MSPR)));
  apply(rt, back);
  long level = number_of(get(rt, pub::USTK));
  Value saved = stk(rt, 5, level);
  // Only a level whose slot 5 is set restores smp 3 and 4 and drops levels. The drop also removes
  // back.code - 1 further levels: with USTK 5 and code 1, USTK becomes 4; with code 2, it becomes
  // 3. The count never resizes below 0.
  if (!saved.is_nil()) {
    set_smp(rt, 3, stk(rt, 3, level));
    set_smp(rt, 4, stk(rt, 4, level));
    level -= 1;
    resize_stk(rt, level);
    level = level - back.code + 1;
    set(rt, pub::USTK, Value::integer(level));
    resize_stk(rt, std::max(0L, level));
  }
  set(rt, pub::OFFSET, pop(rt, pub::MOFF));
  set(rt, pub::CONTROL, pop(rt, pub::MCON));
  // The outer control file is closed and reparsed so that the restored OFFSET and CONTROL take
  // effect.
  close_control(rt);
  crspar(rt);
}

}  // namespace

// Function form. It pushes two levels, runs the manager on the nested files from `level` and comes
// back with nil. Arguments: extension, directory, and a code with an entry that, when both are
// given, replace the start record.
Value procz00_fn(Runtime& rt, Args args) {
  long level = number_of(get(rt, pub::USTK));
  Value prstk = get(rt, pub::PRSTK);
  set(rt, pub::USTK, Value::integer(level + 1));
  resize_stk(rt, level + 1);
  set_stk(rt, 1, level + 1, Value::string("z00"));
  set_stk(rt, 2, level + 1, Value::integer(0));
  set_stk(rt, 3, level + 1, smp(rt, 3));
  set_stk(rt, 4, level + 1, smp(rt, 4));
  // A missing PRSTK is stored as 0, so slot 5 is never nil here and the matching return always
  // unwinds.
  set_stk(rt, 5, level + 1, prstk.is_nil() ? Value::integer(0) : prstk);
  // The inner level's smp 3 starts at the sum of the outer smp 3 and smp 4.
  set_smp(rt, 3, Value::integer(smp_number(rt, 3) + smp_number(rt, 4)));
  set(rt, pub::USTK, Value::integer(level + 2));
  resize_stk(rt, level + 2);
  // The return spec is built from the current PRSTK, smp 1 and smp 2. nest_return parses it back,
  // taking PRSTK as the code that decides how many levels to drop.
  std::string saved = Transition{number_of(prstk), text_of(smp(rt, 1)), smp_number(rt, 2)}.format();
  stack_list(rt, pub::MSPR).items.push_back(Value::string(saved));
  stack_list(rt, pub::MOFF).items.push_back(get(rt, pub::OFFSET));
  stack_list(rt, pub::MCON).items.push_back(get(rt, pub::CONTROL));
  // A numeric extension is written in decimal, so 3 names "offset.3" and "control.3".
  std::string ext = args[0].is_number() ? std::to_string(args[0].as_int()) : text_of(args[0]);
  std::string dir = args[1].is_string() ? args[1].as_string() : text_of(get(rt, pub::CPATH));
  name_files(rt, "offset." + ext, "control." + ext, dir);
  close_control(rt);
  std::string start = crspar(rt);
  // Only when both code and entry are given do they become the starting point, with PRSTK set to
  // 1; otherwise the nested run starts where crspar points.
  if (!args[2].is_nil() && !args[3].is_nil()) {
    set_smp(rt, 1, args[2]);
    set_smp(rt, 2, args[3]);
    set(rt, pub::PRSTK, Value::integer(1));
  } else {
    apply(rt, Transition::start_record(start));
  }
  manager(rt, level);
  return {};
}

// Entry number 0 is the marker level reached when the nested description ends; any other entry
// starts a nesting.
void procz00(Step& step) {
  if (step.entry() == 0) {
    nest_return(step.rt());
  } else {
    nest_entry(step);
  }
}

}  // namespace kvel::common
