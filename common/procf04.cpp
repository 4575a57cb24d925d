/*
 * Keeps per-area key search descriptions in public lists and uses them to search for, ask for and
 * add records. PROCF04 fills the lists. For areas 1 to 15 it stores a seek expression in KVIR and
 * a field count in KOLK. At slot (area-1)*4+j it stores a label in MNF04, a variable name in
 * MKF04, an expression in MPF04 and the typed value in MZF04. GETINDST evaluates the expressions
 * and soft-seeks silently, optionally appending to another area; GETIND asks for the values in a
 * form first. Both report through PRPOS and RETCODE, which APPREC and POZIC read back after
 * calling them.
 */
#include "common/procf04.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/runner.h"
#include "common/keys.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/callback.h"
#include "platform/ui/form.h"
#include "platform/ui/window.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = screen;

namespace {

// Fifteen areas of up to four search fields each. A field's slot in the MNF04/MKF04/MPF04/MZF04
// lists is (area-1)*kFields+j, so area 3 field 2 is slot 10.
constexpr long kAreas = 15;
constexpr long kFields = 4;

// Calls a runtime function by name; the argument vector outlives the call, so Args can point into
// it.
Value fn(Runtime& rt, std::string_view name, std::vector<Value> args = {}) {
  return eval::call_function(rt, name, Args(args.data(), args.size()));
}
// A number truncated to long, or the fallback for any other type. truthy is true only for a
// logical .T., so NIL or a number count as false.
long num(const Value& v, long fallback = 0) { return v.is_number() ? static_cast<long>(v.as_int()) : fallback; }
bool truthy(const Value& v) { return v.is_logical() && v.as_logical(); }

// Element i (1-based) of a public list; nullptr when there is none.
Value* slot(Runtime& rt, std::string_view list, long i) {
  Value* l = rt.memvars().find(list);
  if (l == nullptr || !l->is_array() || i < 1) return nullptr;
  auto& items = l->as_array()->items;
  return static_cast<size_t>(i) <= items.size() ? &items[static_cast<size_t>(i) - 1] : nullptr;
}
// Writes into an existing element only; a missing list or an index past its end is ignored, never
// grown.
void put(Runtime& rt, std::string_view list, long i, Value v) {
  if (Value* s = slot(rt, list, i)) *s = std::move(v);
}
// Declares the public on first use so that assign has a variable to write into.
void set_public(Runtime& rt, std::string_view name, Value v) {
  if (!rt.memvars().exists(name)) rt.memvars().declare_public(name);
  rt.memvars().assign(name, std::move(v));
}

// The selected work area number, or 0 when SELECT gives no number.
long current_area(Runtime& rt) { return num(fn(rt, "SELECT")); }

// The number of declared search fields of an area.
long field_count(Runtime& rt, long area) {
  // A missing KOLK entry or a non-number reads as 0 fields.
  Value* k = slot(rt, "KOLK", area);
  return k ? num(*k) : 0;
}

// Each search variable of the area takes its expression's value.
void initialise(Runtime& rt, long area) {
  // field_count is read again on each pass. Slots whose variable name is empty or not text are
  // skipped.
  for (long j = 1; j <= field_count(rt, area); ++j) {
    long i = (area - 1) * kFields + j;
    Value* var = slot(rt, "MKF04", i);
    Value* expr = slot(rt, "MPF04", i);
    if (var == nullptr || expr == nullptr || !var->is_string() || var->as_string().empty()) continue;
    // An empty or non-text expression gives NIL, so the variable is cleared rather than left with
    // an older value.
    Value v = expr->is_string() && !expr->as_string().empty() ? eval::evaluate(rt, expr->as_string()) : Value();
    std::string name = var->as_string();
    // The variable is declared private only when none of that name is visible, so a caller's
    // variable of that name is overwritten.
    if (!rt.memvars().exists(name)) rt.memvars().declare_private(name);
    rt.memvars().assign(name, v);
  }
}

// Soft seek of the area's seek expression; whether found.
bool seek(Runtime& rt, long area) {
  Value* e = slot(rt, "KVIR", area);
  if (e == nullptr || !e->is_string() || e->as_string().empty()) return false;
  Value key = eval::evaluate(rt, e->as_string());
  // The .T. second argument makes DBSEEK a soft seek: on a miss the pointer moves to the next
  // greater key or EOF, and the result is still .F.
  return truthy(fn(rt, "DBSEEK", {key, Value::logical(true)}));
}

}  // namespace

Value seek_value(Runtime& rt, long area) {
  if (area < 1 || area > kAreas) return {};
  Value* e = slot(rt, "KVIR", area);
  if (e == nullptr || !e->is_string() || e->as_string().empty()) return {};
  return eval::evaluate(rt, e->as_string());
}

void getindst(Runtime& rt, bool init) {
  long a = current_area(rt);
  // Outside areas 1..15 nothing is set, so RETCODE and PRPOS keep the values of an earlier call.
  if (a < 1 || a > kAreas) return;
  if (init) initialise(rt, a);
  // Found: PRPOS and RETCODE are both 1, and the record pointer stays on the match.
  if (seek(rt, a)) {
    set_public(rt, "PRPOS", Value::integer(1));
    set_public(rt, "RETCODE", Value::integer(1));
    return;
  }
  // PRPOS 0 marks a search that ran. Without an auto-add area, a miss that ends at EOF is moved to
  // the last record.
  set_public(rt, "PRPOS", Value::integer(0));
  const Runner::AutoAdd& add = runner(rt).auto_add;
  if (add.area == 0) {
    set_public(rt, "RETCODE", Value::integer(0));
    if (truthy(fn(rt, "EOF"))) fn(rt, "DBGOBOTTOM");
    return;
  }
  // The auto-add set by PROCF04's first parameter appends in its own area. Area a is selected back
  // on failure and for return code 1.
  fn(rt, "DBSELECTAREA", {Value::integer(add.area)});
  // An append refused (the table held elsewhere, no table open) writes
  // nothing: the value would land in whatever record is current.
  bool used = truthy(fn(rt, "USED"));
  if (used) fn(rt, "DBAPPEND");
  if (!used || truthy(fn(rt, "NETERR")) || truthy(fn(rt, "EOF"))) {
    fn(rt, "DBSELECTAREA", {Value::integer(a)});
    set_public(rt, "RETCODE", Value::integer(0));
    AlertSpec m;
    m.lines = {ru("Запись не добавлена:"), ru("файл занят другим пользователем или не открыт")};
    m.colours = list_of_colours({13, 2, 77});
    clalert(rt, m);
    return;
  }
  // The evaluated expression goes into field 1 of the new record; an empty expression leaves the
  // record blank.
  if (!add.expr.empty()) fn(rt, "FIELDPUT", {Value::integer(1), eval::evaluate(rt, add.expr)});
  // RETCODE takes the configured code. For any code other than 1 the function returns with the
  // added area still selected and its new record current.
  set_public(rt, "RETCODE", Value::integer(add.retcode));
  if (add.retcode != 1) return;
  // For code 1 the searched area is rewound and moved past leading records whose P_U field equals
  // 1. Without a P_U field the loop does not run and the first record stays current.
  fn(rt, "DBSELECTAREA", {Value::integer(a)});
  fn(rt, "DBGOTOP");
  Value pu = fn(rt, "FIELDPOS", {Value::string("P_U")});
  while (num(pu) > 0 && !truthy(fn(rt, "EOF")) && num(fn(rt, "FIELDGET", {pu})) == 1) {
    fn(rt, "DBSKIP", {Value::integer(1)});
  }
}

namespace {

// The value's text in the not-found message and its width in the form.
std::string shown(Runtime& rt, const Value& v) {
  // Numbers lose STR's leading padding, dates go through DTOC, and any other type shows as empty
  // text.
  if (v.is_string()) return v.as_string();
  if (v.is_number()) return fn(rt, "LTRIM", {fn(rt, "STR", {v})}).as_string();
  if (v.is_date()) return fn(rt, "DTOC", {v}).as_string();
  return "";
}
int width_of(Runtime& rt, const Value& v) {
  // Dates get 8 columns and numbers as many as STR pads them to, so the get fits the full default
  // width.
  if (v.is_date()) return 8;
  if (v.is_number()) return static_cast<int>(fn(rt, "STR", {v}).as_string().size());
  return static_cast<int>(v.as_string().size());
}

// GETIND(quiet, title): asks for the search values of the current area in a
// small form and seeks them. The minus key reaches a numeric field, so that
// negative values can be searched for.
void getind(Runtime& rt, bool quiet, const std::string& title) {
  long a = current_area(rt);
  // The form needs a current area in 1..15; otherwise nothing is drawn and RETCODE and PRPOS are
  // left untouched.
  if (a < 1 || a > kAreas) return;
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  ui::WindowGuard guard(rt);
  otmena_push(rt);
  kb.clear();
  // Variables are refreshed from their expressions first, so the form opens on the current
  // record's values.
  initialise(rt, a);
  long n = field_count(rt, a);
  std::vector<std::string> labels, names;
  int label_w = 0, value_w = 0;
  for (long j = 1; j <= n; ++j) {
    long i = (a - 1) * kFields + j;
    Value* l = slot(rt, "MNF04", i);
    Value* v = slot(rt, "MKF04", i);
    labels.push_back(l && l->is_string() ? l->as_string() : "");
    names.push_back(v && v->is_string() ? v->as_string() : "");
    label_w = std::max(label_w, static_cast<int>(labels.back().size()));
    value_w = std::max(value_w, width_of(rt, rt.memvars().get(names.back())));
  }
  // Worked sizing: labels of up to 10 characters and a date field give width 10+8+4=22 and left
  // (80-22)/2=29. Two fields give top (24-6)/2=9, a box from row 9 to 14, the title on row 10, the
  // separator on row 11 and the fields on rows 12 and 13.
  int width = label_w + value_w + 4;
  int left = (80 - width) / 2, top = (24 - (static_cast<int>(n) + 4)) / 2;
  sc::Rect box{top, left, top + static_cast<int>(n) + 3, left + width};
  sc::Attr c2 = sc::parse_colour(colr(rt, 2));
  scr.clear(box, c2);
  scr.box(box, 1, c2);
  scr.shadow(box);
  int inner = box.right - box.left - 1;
  // The title is cut to the inner width and centred within it.
  std::string t = title.size() < static_cast<size_t>(inner) ? title : title.substr(0, static_cast<size_t>(inner));
  scr.write(top + 1, left + 1 + (inner - static_cast<int>(t.size())) / 2, t, c2);
  scr.write(top + 2, left + 1, std::string(static_cast<size_t>(inner), static_cast<char>(0xC4)), c2);
  for (long j = 1; j <= n; ++j) {
    const std::string& name = names[static_cast<size_t>(j - 1)];
    int row = top + 2 + static_cast<int>(j);
    scr.write(row, left + 2, labels[static_cast<size_t>(j - 1)], c2);
    // The get's block reads the memory variable and writes it back when given a non-NIL value, so
    // the typed value lands in the variable named in MKF04.
    Value block = eval::native_block([name](Runtime& r, Args x) {
      if (x.size() > 0 && !x[0].is_nil()) r.memvars().assign(name, x[0]);
      return r.memvars().get(name);
    });
    auto g = std::make_shared<ui::GetField>(row, left + 3 + label_w, block, name, "@K",
                                            colr(rt, 53) + "," + colr(rt, 53));
    // Each field has its own modal read, one after another, so Esc on any field abandons the rest.
    ui::read_modal(rt, {g});
    // PRPOS 1 with RETCODE 0 tells callers such as APPREC that the form was left by Esc rather
    // than that the search failed.
    if (kb.last_key() == sc::kKeyEsc) {
      set_public(rt, "PRPOS", Value::integer(1));
      set_public(rt, "RETCODE", Value::integer(0));
      kb.clear();
      return;
    }
    // The accepted value is kept in MZF04 at the field's slot.
    put(rt, "MZF04", (a - 1) * kFields + j, rt.memvars().get(name));
  }
  set_public(rt, "PRPOS", Value::integer(0));
  if (seek(rt, a)) {
    set_public(rt, "RETCODE", Value::integer(1));
  } else {
    set_public(rt, "RETCODE", Value::integer(0));
    // The not-found alert lists each field's label in lower case with the value that was searched
    // for.
    if (!quiet) {
      AlertSpec m;
      m.lines = {"", ru(" Отсутствует ")};
      for (size_t j = 0; j < names.size(); ++j) {
        m.lines.push_back(rtl::cp866::lower(labels[j]) + ru(" со значением ") + shown(rt, rt.memvars().get(names[j])));
      }
      m.lines.push_back("");
      m.colours = list_of_colours({13, 77});
      clalert(rt, m);
    }
    // As in GETINDST, a miss that ends at EOF is moved to the last record.
    if (truthy(fn(rt, "EOF"))) fn(rt, "DBGOBOTTOM");
  }
  kb.clear();
}

// The text of the record-is-there lines: one per search field, the label in
// lower case and the value the found record has.
std::vector<std::string> found_lines(Runtime& rt, long area) {
  std::vector<std::string> out;
  for (long j = 1; j <= field_count(rt, area); ++j) {
    long i = (area - 1) * kFields + j;
    Value* l = slot(rt, "MNF04", i);
    Value* e = slot(rt, "MPF04", i);
    Value v = e && e->is_string() && !e->as_string().empty() ? eval::evaluate(rt, e->as_string()) : Value();
    out.push_back(rtl::cp866::lower(l && l->is_string() ? l->as_string() : std::string()) +
                  ru(" со значением ") + shown(rt, v));
  }
  return out;
}

// True only when the first button is chosen; any other button, or no answer, counts as no.
bool yes(Runtime& rt, std::vector<std::string> lines, std::initializer_list<int> colours) {
  AlertSpec q;
  q.lines = std::move(lines);
  q.buttons = {ru("  Да  "), ru("  Нет  ")};
  q.colours = list_of_colours(colours);
  std::optional<int> answer = clalert(rt, q);
  return answer && *answer == 1;
}

// APPREC(strict): adds a record to the current area after the user has
// confirmed it, refusing (strict) or questioning a key that exists already.
// The values typed in the search form fill the search fields' fields, the
// description's extra fields (NEKL_PLI/VYR_PLI) are filled from their
// expressions. A refused append lock is retried with the wait dialog's way
// out, never for ever.
void apprec(Runtime& rt, bool strict) {
  long a = current_area(rt);
  if (a < 1 || a > kAreas) return;
  // The record current on entry is noted so each refusal can return to it, because the form's seek
  // moves the pointer.
  Value noted = fn(rt, "RECNO");
  ui::WindowGuard guard(rt);
  sc::screen_of(rt).set_cursor_shape(0);
  otmena_push(rt);
  // Runs on every exit path: calls otmena_pop to match the otmena_push above, drops typed-ahead
  // keys and sets FLGSG to 1 when FLG9 is 1.
  struct Restore {
    Runtime& rt;
    ~Restore() {
      otmena_pop(rt);
      sc::keyboard_of(rt).clear();
      if (num(rt.memvars().get("FLG9")) == 1) set_public(rt, "FLGSG", Value::integer(1));
    }
  } restore{rt};
  auto back = [&] { fn(rt, "DBGOTO", {noted}); };
  // IND_ORD: search first while it names an order.
  if (!rt.memvars().exists("IND_ORD")) rt.memvars().declare_private("IND_ORD", fn(rt, "INDEXORD"));
  // With no active order IND_ORD becomes 0, so no search form is shown.
  if (num(fn(rt, "INDEXORD")) == 0) rt.memvars().assign("IND_ORD", Value::integer(0));
  Value ind = rt.memvars().get("IND_ORD");
  // A non-zero number or non-empty text counts as an order. For example, IND_ORD 2 or 'NAME'
  // searches first, while 0 or '' does not.
  bool search = ind.is_number() ? ind.as_int() != 0 : ind.is_string() && !ind.as_string().empty();
  if (search) {
    // The search runs quietly, so a missing key raises no not-found alert.
    getind(rt, true, ru("Добавить:"));
    if (num(rt.memvars().get("PRPOS")) == 1) return;  // Esc in the form
    // RETCODE 1 means the typed key already exists.
    if (num(rt.memvars().get("RETCODE")) == 1) {
      if (strict) {
        AlertSpec m;
        m.lines = {ru("ВНИМАНИЕ !"), ru(" Информация уже существует "), ru("Добавление не допускается"), " "};
        m.colours = list_of_colours({13, 2, 77});
        clalert(rt, m);
        back();
        return;
      }
      std::vector<std::string> lines = {"", ru(" Уже существует ")};
      for (std::string& l : found_lines(rt, a)) lines.push_back(std::move(l));
      lines.insert(lines.end(), {"", ru(" Добавлять? "), ""});
      if (!yes(rt, lines, {2, 53, 83})) {
        back();
        return;
      }
    }
  }
  // Every path that gets this far asks for a final confirmation.
  if (!yes(rt, {ru("Подтвердите добавление информации "), ""}, {2, 53, 83})) {
    back();
    return;
  }
  // ADD_REC must return .T.; any other result puts the area back on the noted record.
  if (!truthy(fn(rt, "ADD_REC"))) {
    back();
    return;
  }
  if (search) {
    for (long j = 1; j <= field_count(rt, a); ++j) {
      long i = (a - 1) * kFields + j;
      Value* var = slot(rt, "MKF04", i);
      Value* field = slot(rt, "MPF04", i);
      // Each typed value goes into the field named by the search expression. An expression that is
      // not a plain field name gets FIELDPOS 0 and is skipped.
      if (!var || !field || !var->is_string() || !field->is_string() || field->as_string().empty()) continue;
      Value pos = fn(rt, "FIELDPOS", {Value::string(field->as_string())});
      if (num(pos) > 0) fn(rt, "FIELDPUT", {pos, rt.memvars().get(var->as_string())});
    }
  }
  // KNEKL_PLI is a count, and NEKL_PLI and VYR_PLI hold name prefixes. With prefixes 'NP' and 'VP'
  // and count 2, NP1 names a field filled from the expression in VP1, then NP2 from VP2; a pair
  // where either value is not text is skipped.
  Value extra = rt.memvars().get("KNEKL_PLI");
  if (extra.is_number()) {
    std::string names = text_of(rt.memvars().get("NEKL_PLI"));
    std::string exprs = text_of(rt.memvars().get("VYR_PLI"));
    for (long i = 1; i <= num(extra); ++i) {
      std::string n = std::to_string(i);
      Value name = rt.memvars().get(names + n);
      Value expr = rt.memvars().get(exprs + n);
      if (!name.is_string() || !expr.is_string()) continue;
      Value pos = fn(rt, "FIELDPOS", {name});
      if (num(pos) > 0) fn(rt, "FIELDPUT", {pos, eval::evaluate(rt, expr.as_string())});
    }
  }
  // The commit comes only after all fields are filled.
  fn(rt, "DBCOMMIT");
}

Value apprec_fn(Runtime& rt, Args a) {
  // Any non-NIL first argument, even .F., selects strict mode; the same test sets quiet in GETIND
  // and init in GETINDST.
  apprec(rt, a.size() > 0 && !a[0].is_nil());
  return {};
}

Value getind_fn(Runtime& rt, Args a) {
  // A missing or non-text second argument uses the default search title.
  std::string title = a.size() > 1 && a[1].is_string() ? a[1].as_string() : ru("Поиск:");
  getind(rt, a.size() > 0 && !a[0].is_nil(), title);
  return {};
}

Value getindst_fn(Runtime& rt, Args a) {
  getindst(rt, a.size() > 0 && !a[0].is_nil());
  return {};
}

// POZIC(area, mode): the record number of the area (after a search with
// GETINDST in mode 1; 0 when not found); the caller's area selected again.
Value pozic(Runtime& rt, Args a) {
  // Without an area the result is 0 and no area is changed.
  if (a.size() == 0 || a[0].is_nil()) return Value::integer(0);
  long was = current_area(rt);
  fn(rt, "DBSELECTAREA", {a[0]});
  long rec = num(fn(rt, "RECNO"));
  // Mode 1 runs GETINDST in the selected area without refreshing the variables. RETCODE 0 gives 0;
  // any other code gives the record number reached, which after an auto-add can be the new
  // record's.
  if (a.size() > 1 && num(a[1]) == 1) {
    getindst(rt, false);
    Value* rc = rt.memvars().find("RETCODE");
    rec = rc && num(*rc) == 0 ? 0 : num(fn(rt, "RECNO"));
  }
  // The caller's area is selected back whatever the outcome.
  fn(rt, "DBSELECTAREA", {Value::integer(was)});
  return Value::integer(rec);
}

// SET_ORD(order, area): the order of the area (natural without one).
Value set_ord(Runtime& rt, Args a) {
  long was = current_area(rt);
  // An optional second argument selects the area the order is set in; the caller's area is
  // restored afterwards, and the result is always .T.
  if (a.size() > 1 && !a[1].is_nil()) fn(rt, "DBSELECTAREA", {a[1]});
  // NIL or an empty string means order 0, the natural record order.
  Value order = a.size() > 0 && !a[0].is_nil() && !(a[0].is_string() && a[0].as_string().empty())
                    ? a[0]
                    : Value::integer(0);
  fn(rt, "ORDSETFOCUS", {order});
  fn(rt, "DBSELECTAREA", {Value::integer(was)});
  return Value::logical(true);
}

}  // namespace

void procf04(Step& step) {
  Runtime& rt = step.rt();
  step.jump();
  const std::string& first = step.param(1);
  Runner::AutoAdd& add = runner(rt).auto_add;
  // The auto-add setting is cleared on each run, so only a first parameter longer than 7
  // characters enables it.
  add = {};
  // Past offset 7 of the first parameter, offsets 7–8 give the area, offset 9 the return code, and
  // offset 10 onward the expression.
  if (first.size() > 7) {
    add.area = field_number(rt, first.substr(7, 2), 0);
    add.retcode = field_number(rt, first.substr(9, 1), 0);
    add.expr = first.size() > 10 ? first.substr(10) : "";
  }
  long area = 0;
  // A line of two area digits plus a seek expression starts an area and resets its field count.
  // The '*label/variable/expression' lines after it add that area's fields.
  for (size_t n = 2; n <= step.count(); ++n) {
    const std::string& p = step.param(n);
    if (!p.empty() && p[0] == '*') {
      // Field lines before any valid area, beyond four per area, or without two slashes are
      // ignored.
      if (area < 1 || area > kAreas || field_count(rt, area) >= kFields) continue;
      std::string rest = p.substr(1);
      size_t s1 = rest.find('/');
      size_t s2 = s1 == std::string::npos ? std::string::npos : rest.find('/', s1 + 1);
      if (s2 == std::string::npos) continue;
      long j = field_count(rt, area) + 1;
      long i = (area - 1) * kFields + j;
      // '*Name/MNAME/NAME' gives label 'Name', variable 'MNAME' and expression 'NAME'. Only the
      // first two slashes split, so the expression may contain more.
      put(rt, "MNF04", i, Value::string(rest.substr(0, s1)));
      put(rt, "MKF04", i, Value::string(rest.substr(s1 + 1, s2 - s1 - 1)));
      put(rt, "MPF04", i, Value::string(rest.substr(s2 + 1)));
      // The typed value starts as NIL, and KOLK is raised last so that the new slot only then
      // counts.
      put(rt, "MZF04", i, Value());
      put(rt, "KOLK", area, Value::integer(j));
    } else if (p.size() >= 2) {
      area = field_number(rt, p.substr(0, 2), 0);
      if (area < 1 || area > kAreas) continue;  // areas beyond the lists are not declared
      put(rt, "KVIR", area, Value::string(p.substr(2)));
      put(rt, "KOLK", area, Value::integer(0));
    }
  }
}

// KOD_KEY picks the parameter: a code k from 1 to count-1 uses parameter k+1, anything else uses
// parameter 1. With 4 parameters, KOD_KEY 2 picks parameter 3 and KOD_KEY 4 picks parameter 1.
void procf12(Step& step) {
  Runtime& rt = step.rt();
  Value* kk = rt.memvars().find("KOD_KEY");
  long k = kk ? num(*kk) : 0;
  size_t i = k >= 1 && static_cast<size_t>(k) < step.count() ? static_cast<size_t>(k) : 0;
  std::string s = step.param(i + 1);
  // The transition comes from the chosen parameter before KOD_KEY is rewritten from its tail.
  step.leave(Transition::parse(s));
  std::string rest = s.size() > 7 ? s.substr(7) : "";
  // A blank tail past offset 7 resets KOD_KEY to 0.
  if (rest.find_first_not_of(' ') == std::string::npos) {
    set_public(rt, "KOD_KEY", Value::integer(0));
    return;
  }
  // Otherwise the tail's first two characters become the next KOD_KEY. A further non-blank tail
  // calls POZIC with the area at offsets 2–3, and mode 1 when offset 4 is '1', and passes the
  // record number to set_chosen.
  set_public(rt, "KOD_KEY", Value::integer(field_number(rt, rest.substr(0, 2), 0)));
  if (rest.size() > 2 && rest.substr(2).find_first_not_of(' ') != std::string::npos) {
    std::vector<Value> args{Value::integer(field_number(rt, rest.substr(2, 2), 0)),
                            Value::integer(rest.size() > 4 && rest[4] == '1' ? 1 : 0)};
    step.set_chosen(pozic(rt, Args(args.data(), args.size())));
  }
}

// Makes these five functions callable by name from expressions.
void register_procf04(eval::Registry& reg) {
  reg.function("GETIND", getind_fn);
  reg.function("GETINDST", getindst_fn);
  reg.function("APPREC", apprec_fn);
  reg.function("POZIC", pozic);
  reg.function("SET_ORD", set_ord);
}

}  // namespace kvel::common
