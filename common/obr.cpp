/*
 * Script functions for filtering and in-place editing, registered by register_obr. SETFILTER draws
 * a box of labels and calls VALEDIT through the evaluator to collect values. It writes those
 * values into the condition as literals with fill_placeholders and literal_of, joins the result to
 * any filter already set, and applies it with set_filt. VALEDIT builds one GetField per value,
 * each reading and writing a slot of a shared list, and runs one modal read over them. FMACRO,
 * DO_WHILE and FUPD evaluate a text, repeat a body while a condition holds, and run a read that
 * ends at once.
 */
#include "common/obr.h"

#include <algorithm>
#include <optional>

#include "common/cp866_text.h"
#include "common/procedure.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/screen/colour.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/form.h"
#include "platform/ui/window.h"
#include "platform/rtl/console_settings.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;

namespace {

// Element i of a list argument, or the argument itself for every value.
Value each(const Value& v, size_t i) {
  // A scalar is reused for every index, so one row, picture or colour can serve all fields; a list
  // shorter than the index gives NIL.
  if (!v.is_array()) return v;
  const auto& items = v.as_array()->items;
  return i < items.size() ? items[i] : Value();
}

// A condition of VALEDIT as a block over the field "g".
Value condition_block(Runtime& rt, const Value& v) {
  // A logical becomes its literal, a string is taken as expression text over g, and any other type
  // counts as no condition; an empty one becomes .T., so NIL for WHEN or VALID lets every field be
  // entered and left.
  std::string text = v.is_logical() ? (v.as_logical() ? ".T." : ".F.") : v.is_string() ? trim_blanks(v.as_string()) : "";
  if (text.empty()) text = ".T.";
  return eval::compile_block(rt, "{|g| " + text + "}");
}

}  // namespace

std::string literal_of(Runtime& rt, const Value& v) {
  // Numbers go through STR with the padding trimmed, and dates through DTOC wrapped back in CTOD,
  // so that evaluating the text gives a value of the same type.
  if (v.is_number()) return trim_blanks(text_of(call_if_present(rt, "STR", {v})));
  if (v.is_date()) return "CTOD('" + text_of(call_if_present(rt, "DTOC", {v})) + "')";
  if (v.is_logical()) return v.as_logical() ? ".T." : ".F.";
  // Any other type, arrays and blocks included, becomes NIL.
  if (!v.is_string()) return "NIL";
  const std::string& t = v.as_string();
  // A quote character that does not occur in the text is used as the delimiter, so the text cannot
  // end the literal early.
  if (t.find('\'') == std::string::npos) return "'" + t + "'";
  if (t.find('"') == std::string::npos) return "\"" + t + "\"";
  // Both quotes: quoted pieces between CHR(39) calls.
  std::string out = "(''";
  size_t start = 0;
  // Splits at each single quote: for a'b"c the loop builds (''+'a'+CHR(39)+'b"c'), and no piece
  // holds a single quote. On the last pass q is npos and substr takes the rest of the text.
  for (;;) {
    size_t q = t.find('\'', start);
    out += "+'" + t.substr(start, q - start) + "'";
    if (q == std::string::npos) break;
    out += "+CHR(39)";
    start = q + 1;
  }
  return out + ")";
}

std::string fill_placeholders(Runtime& rt, std::string condition, const Value& values) {
  if (!values.is_array()) return condition;
  const auto& items = values.as_array()->items;
  for (size_t i = items.size(); i-- > 0;) {
    std::string holder = "AVAL[" + std::to_string(i + 1) + "]";
    std::string lit = literal_of(rt, items[i]);
    for (size_t at = 0;;) {
      // The match is made on an upper-cased copy rebuilt on each pass, because each replacement
      // shifts the text; aVal[1] and AVAL[1] both match, and the positions found are applied to
      // the original.
      std::string upper = rtl::cp866::upper(condition);
      at = upper.find(holder, at);
      if (at == std::string::npos) break;
      condition.replace(at, holder.size(), lit);
      // The search resumes after the inserted literal, so the same holder is not found inside it.
      // For example, "g > aVal[1]" with values {5} gives "g > 5".
      at += lit.size();
    }
  }
  return condition;
}

namespace {

// SET_FILT(condition, area): the filter set or removed, then the first
// record that passes; the caller's area selected again.
void set_filt(Runtime& rt, const std::string& condition, const Value& area) {
  // The current area is saved and selected again at the end, so the caller's area is unchanged
  // even when area names another one; a NIL area acts on the current area.
  Value old = call_if_present(rt, "SELECT");
  if (!area.is_nil()) call_if_present(rt, "DBSELECTAREA", {area});
  if (trim_blanks(condition).empty()) {
    call_if_present(rt, "DBCLEARFILTER");
  } else {
    call_if_present(rt, "DBSETFILTER", {Value(), Value::string(condition)});
  }
  // Moves to the first record that passes the new filter, or to the first record at all once the
  // filter is cleared.
  call_if_present(rt, "DBGOTOP");
  call_if_present(rt, "DBSELECTAREA", {old});
}

Value set_filt_fn(Runtime& rt, Args args) {
  set_filt(rt, text_of(args[0]), args[1]);
  return {};
}

// VALEDIT(rows, columns, values, pictures, colours, when, valid)
Value valedit(Runtime& rt, Args args) {
  if (args[2].is_nil()) return {};
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  // A single value is wrapped in a one-item list so that both cases share the field loop; it is
  // unwrapped again at the end.
  const bool single = !args[2].is_array();
  Value avl = Value::new_array(0);
  if (single) {
    avl.as_array()->items.push_back(args[2]);
  } else {
    avl.as_array()->items = args[2].as_array()->items;
  }
  // The F10 handler, its key text and the cursor shape are saved here and restored after the read.
  const int f10 = sc::function_key(10);
  Value f10_handler = kb.handler(f10);
  std::string f10_text = kb.set_key_text(f10, {});
  const int shape = scr.cursor_shape();
  eval::PrivateFrame frame(rt.memvars());
  rt.memvars().declare_private("GETLIST", Value::new_array(0));
  rt.memvars().declare_private("AVL", avl);

  std::vector<std::shared_ptr<ui::GetField>> fields;
  auto data = avl.as_array();
  for (size_t i = 0; i < data->items.size(); ++i) {
    // Each field's block reads and writes slot i of the shared list, so edits land in data, which
    // is read back below.
    Value block = eval::native_block([data, i](Runtime&, Args a) {
      if (a.size() > 0) data->items[i] = a[0];
      return data->items[i];
    });
    auto g = std::make_shared<ui::GetField>(static_cast<int>(number_of(each(args[0], i))),
                                            static_cast<int>(number_of(each(args[1], i))), block,
                                            "AVL[" + std::to_string(i + 1) + "]",
                                            text_of(each(args[3], i)), text_of(each(args[4], i)));
    g->when = condition_block(rt, each(args[5], i));
    g->valid = condition_block(rt, each(args[6], i));
    g->display(rt);
    fields.push_back(g);
  }
  scr.set_cursor_shape(rtl::console_settings(rt).insert ? sc::kCursorInsert : sc::kCursorNormal);
  ui::read_modal(rt, fields);
  scr.set_cursor_shape(shape);
  kb.set_key_text(f10, f10_text);
  kb.set_handler(f10, f10_handler);
  // A single value returns the edited value; a list argument gets the edited values written back
  // into its own items and is itself returned.
  if (single) return data->items.empty() ? Value() : data->items[0];
  auto& out = args[2].as_array()->items;
  for (size_t i = 0; i < out.size() && i < data->items.size(); ++i) out[i] = data->items[i];
  return args[2];
}

// SETFILTER(colour 1, colour 2, labels, values, condition): asks for the
// values and sets the filter with them written into the condition as
// literals, so that nothing typed can change the expression itself.
Value setfilter(Runtime& rt, Args args) {
  Value* flag = rt.memvars().find("FLAG_FUNC");
  // FLAG_FUNC equal to 1 marks a SETFILTER already running, so a nested call returns at once.
  if (flag && flag->is_number() && flag->as_int() == 1) return {};
  make_public(rt, "FLAG_FUNC", Value::integer(1));
  struct Release {
    Runtime& rt;
    // On every exit, early or not, the type-ahead is cleared and the flag is reset to 0.
    ~Release() {
      sc::keyboard_of(rt).clear();
      if (Value* f = rt.memvars().find("FLAG_FUNC")) *f = Value::integer(0);
    }
  } release{rt};

  std::string condition = trim_blanks(text_of(args[4]));
  if (condition.empty()) {
    set_filt(rt, "", Value());
    return {};
  }
  sc::Screen& scr = sc::screen_of(rt);
  std::vector<std::string> labels;
  if (args[2].is_array()) {
    for (const Value& l : args[2].as_array()->items) labels.push_back(text_of(l));
  }
  const int n = static_cast<int>(labels.size());
  // The box is centred on row 12. With three labels, top is 11, the fill covers rows 9 to 15, the
  // double box rows 10 to 14, and the labels sit on rows 11 to 13 at column 19.
  const int top = 12 - n / 2;
  // The guard is held in an optional so that it can be ended right after the edit, before the
  // filter is applied, rather than at return.
  std::optional<ui::WindowGuard> window(std::in_place, rt);
  sc::Attr a1 = sc::parse_colour(colr(rt, number_of(args[0], 2)), scr.colour());
  scr.begin();
  scr.fill(sc::Rect{top - 2, 14, top + n + 1, 65}, ' ', a1);
  scr.box(sc::Rect{top - 1, 17, top + n, 62}, sc::kFrameDouble, a1);
  for (int i = 0; i < n; ++i) scr.write(top + i, 19, labels[static_cast<size_t>(i)], a1);
  scr.end();

  Value* aval = rt.memvars().find("AVAL");
  if (!aval || !aval->is_array()) {
    make_public(rt, "AVAL", Value::new_array(0));
    aval = rt.memvars().find("AVAL");
  }
  Value list = *aval;
  list.as_array()->items.clear();
  if (args[3].is_array()) list.as_array()->items = args[3].as_array()->items;
  Value rows = Value::new_array(0), cols = Value::new_array(0);
  for (int i = 0; i < n; ++i) {
    rows.as_array()->items.push_back(Value::integer(top + i));
    // Each value starts one column after its label: a five-character label puts it at column 25.
    cols.as_array()->items.push_back(Value::integer(19 + static_cast<int>(labels[static_cast<size_t>(i)].size()) + 1));
  }
  std::string c2 = colr(rt, number_of(args[1], 2));
  // Pictures are left NIL; the colour pair is a single string, so every field gets the same
  // colours.
  std::vector<Value> ve = {rows, cols, list, Value(), Value::string(c2 + "," + c2)};
  eval::call_function(rt, "VALEDIT", Args(ve.data(), ve.size()));
  window.reset();
  if (sc::keyboard_of(rt).last_key() == sc::kKeyEsc) return {};

  condition = fill_placeholders(rt, condition, list);
  std::string existing = trim_blanks(text_of(call_if_present(rt, "DBFILTER")));
  // A filter already set is kept: the new condition is joined to it with .and., each part in
  // brackets.
  if (!existing.empty()) condition = "(" + existing + ").and.(" + condition + ")";
  set_filt(rt, condition, Value());
  return {};
}

Value fmacro(Runtime& rt, Args args) {
  std::string t = trim_blanks(text_of(args[0]));
  if (t.empty()) return {};
  return eval::evaluate(rt, t);
}

Value do_while(Runtime& rt, Args args) {
  if (args[1].is_nil()) return {};
  std::string cond = trim_blanks(text_of(args[0]));
  if (cond.empty()) cond = ".T.";
  for (;;) {
    Value c = eval::evaluate(rt, cond);
    // The condition is evaluated anew on each pass; any result other than logical .T. ends the
    // loop.
    if (!c.is_logical() || !c.as_logical()) break;
    if (args[1].is_block()) {
      eval::call_block(rt, args[1]);
    } else if (args[1].is_string()) {
      eval::evaluate(rt, args[1].as_string());
    } else {
      break;
    }
  }
  return {};
}

// FUPD(): a read of one field that may never be entered: it ends at once
// (what a pending form needs to be told it was updated).
Value fupd(Runtime& rt, Args) {
  Value v = Value::string("");
  auto g = std::make_shared<ui::GetField>(0, 0, eval::native_block([v](Runtime&, Args) { return v; }), "FUPD");
  // WHEN is false, so the read cannot enter the field and ends at once; the result is always .T..
  g->when = Value::logical(false);
  ui::read_modal(rt, {g});
  return Value::logical(true);
}

}  // namespace

void register_obr(eval::Registry& reg) {
  reg.function("SETFILTER", setfilter);  // the filter dialog
  reg.function("SET_FILT", set_filt_fn);  // set or remove a filter
  reg.function("VALEDIT", valedit);      // edit values at screen positions
  reg.function("FMACRO", fmacro);        // evaluate a text
  reg.function("DO_WHILE", do_while);    // call while a condition holds
  reg.function("FUPD", fupd);
}

}  // namespace kvel::common
