/*
 * Runs the procedure stack of a description, which lives in public variables. USTK is the current
 * level, and PRSTK says what the last step asked for: 0 returns to the level below, 2 pushes a new
 * level, and any other value reloads at the same level. SMP cells 1 to 4 hold the running
 * procedure code, the entry number, the first SPAR index of its parameters and their count. STK
 * holds five lists indexed by level; the first four keep a copy of those cells per level. manager
 * loops through load_entry and run_step, and a step steers it through fbrk.
 */
#include "common/manager.h"

#include "common/crspar.h"
#include "common/procedures.h"
#include "common/publics.h"
#include "common/runner.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;

// Raises a bound error through the runtime's handler, then throws Break whatever the handler did,
// so the caller never continues past a missing cell or list.
void give_up_step(Runtime& rt) {
  eval::ErrorObject e;
  e.gen_code = eval::kErrBound;
  e.sub_code = 1132;
  e.description = "Bound error";
  e.operation = "procedure stack";
  rt.raise(e);
  throw eval::Break{Value()};
}

namespace {

// A reference into a public list; when element finds no cell, the step is given up instead of a
// null being returned.
Value& cell(Runtime& rt, pub::VarName v, long i) {
  Value* p = element(rt, v, i);
  if (!p) give_up_step(rt);
  return *p;
}

// A level list that is not an array is replaced by an empty one, so the callers can always resize
// it.
eval::ArrayData& stk_list(Runtime& rt, long list) {
  Value& l = cell(rt, pub::STK, list);
  if (!l.is_array()) l = Value::new_array(0);
  return *l.as_array();
}

// The name after the last "/", "\" or ":", upper-cased: "c:\dir\x.prm" gives "X.PRM".
std::string file_part(const std::string& name) {
  size_t p = name.find_last_of("/\\:");
  return rtl::cp866::upper(p == std::string::npos ? name : name.substr(p + 1));
}

// Loads the entry named by SMP[2] into SPAR from SMP[3] on.
void load_entry(Runtime& rt) {
  // MSME[1] holds the file offset of each entry and MSME[2] its parameter count, both indexed by
  // the entry number in SMP[2].
  long entry = smp_number(rt, 2);
  Value* msme = rt.memvars().find(pub::MSME.name);
  Value table = msme ? *msme : Value();
  Value* offsets = element(rt, table, 1, "MSME");
  Value* counts = offsets ? element(rt, table, 2, "MSME") : nullptr;
  if (!counts) give_up_step(rt);
  Value* count = element(rt, *counts, entry, "MSME[2]");
  Value* offset = count ? element(rt, *offsets, entry, "MSME[1]") : nullptr;
  if (!offset) give_up_step(rt);
  // The cells exist but hold no numbers. The error also carries the count list and the entry
  // number.
  if (!count->is_number() || !offset->is_number()) {
    // An entry the offset file has no record for.
    eval::ErrorObject e;
    e.gen_code = eval::kErrBound;
    e.sub_code = 1132;
    e.description = "Bound error";
    e.operation = "array access: MSME";
    e.args = std::vector<Value>{*counts, Value::integer(entry)};
    rt.raise(e);
    throw eval::Break{Value()};
  }
  Value n = *count;
  long off = number_of(*offset);
  set_smp(rt, 4, n);
  long first = smp_number(rt, 3);
  long strings = number_of(n);
  if (first < 1) give_up_step(rt);
  eval::ArrayData* spar = list(rt, pub::SPAR);
  if (!spar) give_up_step(rt);
  // SPAR is cut or grown to end at this entry's last parameter. With first 5 and 3 strings it gets
  // 7 items, and items 5 to 7 are filled.
  spar->items.resize(static_cast<size_t>(first + strings - 1));
  for (long k = 0; k < strings; ++k) {
    // Each parameter is stored with one terminating byte, so the next one starts at its length
    // plus one.
    std::string s = read_param(rt, off);
    off += static_cast<long>(s.size()) + 1;
    spar->items[static_cast<size_t>(first - 1 + k)] = Value::string(std::move(s));
  }
}

// Runs the procedure of the code: one of the system's (procedures.h), else a
// function "PROC" + code that the host registered by name.
void run_step(Runtime& rt, const std::string& code) {
  // The upper-cased file name of CONTROL and the entry number give the call frame its module and
  // line, and so the place errors report.
  std::string module = file_part(text_of(get(rt, pub::CONTROL)));
  int line = static_cast<int>(smp_number(rt, 2));
  if (const ProcedureEntry* p = find_procedure(code)) {
    run_procedure(rt, *p, std::move(module), line);
    return;
  }
  // "ab1" looks up "PROCAB1". The frame is opened first, so the undefined-function error names it.
  std::string name = "PROC" + rtl::cp866::upper(code);
  eval::CallFrame frame(rt, name, std::move(module), line);
  if (!rt.registry().find(name)) {
    eval::ErrorObject e;
    e.gen_code = eval::kErrNoFunc;
    e.sub_code = 1001;
    e.description = "Undefined function";
    e.operation = name;
    e.procedure = name;
    rt.raise(e);
    throw eval::Break{Value()};
  }
  eval::call_function(rt, name, Args());
}

}  // namespace

// Goes through cell, so an index outside SMP gives up the step rather than failing quietly.
Value smp(Runtime& rt, long i) { return cell(rt, pub::SMP, i); }
long smp_number(Runtime& rt, long i) { return number_of(cell(rt, pub::SMP, i)); }
void set_smp(Runtime& rt, long i, Value v) { cell(rt, pub::SMP, i) = std::move(v); }

// Cuts or grows all five lists to the level; a negative level gives empty lists.
void resize_stk(Runtime& rt, long level) {
  for (long l = 1; l <= 5; ++l)
    stk_list(rt, l).items.resize(static_cast<size_t>(std::max(0L, level)));
}

// Grows the list when the level lies beyond it; a level below 1 gives up.
void set_stk(Runtime& rt, long list, long level, Value v) {
  eval::ArrayData& a = stk_list(rt, list);
  if (level < 1) give_up_step(rt);
  if (a.items.size() < static_cast<size_t>(level)) a.items.resize(static_cast<size_t>(level));
  a.items[static_cast<size_t>(level - 1)] = std::move(v);
}

// Reading beyond the list's end or below 1 gives up.
Value stk(Runtime& rt, long list, long level) {
  eval::ArrayData& a = stk_list(rt, list);
  if (level < 1 || static_cast<size_t>(level) > a.items.size()) give_up_step(rt);
  return a.items[static_cast<size_t>(level - 1)];
}

// Runs steps until USTK drops to base. PRSTK 0 at the top means the level was just returned to, so
// its saved cells are restored. Otherwise the entry is loaded anew and saved for the level. When
// PRSTK is 2, the new parameters are first placed after the caller's: first 5 with count 3 becomes
// 8. With base 0 and USTK 1, a step that leaves PRSTK 0 brings USTK to 0, and the loop returns.
void manager(Runtime& rt, long base) {
  for (;;) {
    long level = number_of(get(rt, pub::USTK));
    if (level <= base) return;
    Value prstk = get(rt, pub::PRSTK);
    bool resumed = prstk.is_number() && prstk.as_double() == 0;
    if (resumed) {
      for (long i = 1; i <= 4; ++i) set_smp(rt, i, stk(rt, i, level));
    } else {
      if (prstk.is_number() && prstk.as_double() == 2) {
        set_smp(rt, 3, Value::integer(smp_number(rt, 3) + smp_number(rt, 4)));
      }
      load_entry(rt);
      for (long i = 1; i <= 4; ++i) set_stk(rt, i, level, smp(rt, i));
    }
    // The procedure code is the first three characters of SMP[1].
    run_step(rt, text_of(smp(rt, 1)).substr(0, 3));
    prstk = get(rt, pub::PRSTK);
    level = number_of(get(rt, pub::USTK));
    // PRSTK is read again after the step, because the step may have changed it and USTK through
    // fbrk.
    if (prstk.is_number() && prstk.as_double() == 0) {
      set(rt, pub::USTK, Value::integer(level - 1));
      resize_stk(rt, level - 1);
    } else if (prstk.is_number() && prstk.as_double() == 2) {
      set(rt, pub::USTK, Value::integer(level + 1));
      resize_stk(rt, level + 1);
    }
  }
}

// The texts of SPAR items SMP[3] to SMP[3]+SMP[4]-1. Indices outside SPAR are skipped, and a
// missing SPAR gives an empty list.
std::vector<std::string> entry_params(Runtime& rt) {
  long first = smp_number(rt, 3), count = smp_number(rt, 4);
  std::vector<std::string> out;
  Value* spar = rt.memvars().find(pub::SPAR.name);
  if (!spar || !spar->is_array()) return out;
  const auto& items = spar->as_array()->items;
  for (long i = first; i < first + count; ++i) {
    if (i >= 1 && static_cast<size_t>(i) <= items.size()) out.push_back(text_of(items[i - 1]));
  }
  return out;
}

// Only the first parameter counts; with none, an empty text is parsed.
void jump(Runtime& rt) {
  std::vector<std::string> p = entry_params(rt);
  apply(rt, Transition::parse(p.empty() ? std::string() : p[0]));
}

namespace {

// NIL, zero, false and an empty text count as not given; any other value, an array included,
// counts as given.
bool given(const Value& v) {
  if (v.is_nil()) return false;
  if (v.is_number()) return v.as_double() != 0;
  if (v.is_logical()) return v.as_logical();
  if (v.is_string()) return !v.as_string().empty();
  return true;
}

}  // namespace

// A NIL argument leaves its target as it is. A given fourth argument throws Break carrying it, so
// the step ends without returning.
Value fbrk(Runtime& rt, Args args) {
  if (!args[0].is_nil()) set(rt, pub::PRSTK, args[0]);
  if (!args[1].is_nil()) set_smp(rt, 1, args[1]);
  if (!args[2].is_nil()) set_smp(rt, 2, args[2]);
  if (given(args[3])) throw eval::Break{args[3]};
  return {};
}

namespace {

Value manager_fn(Runtime& rt, Args args) {
  // The argument is the base, so a nested call runs only the levels above it and returns to its
  // caller.
  manager(rt, number_of(args[0]));
  return {};
}

Value jump_fn(Runtime& rt, Args) {
  jump(rt);
  return {};
}

}  // namespace

void register_manager(eval::Registry& reg) {
  reg.function("MANAGER", manager_fn);  // run entries above a level
  reg.function("JUMP", jump_fn);        // apply the running entry's transition spec
  reg.function("FBRK", fbrk);           // set the transition, optionally break out
}

}  // namespace kvel::common
