/*
 * Draws and relabels a key bar of ten slots on one screen row. A bar is a list: item 1 holds the
 * number and label colours, and items 2 to 5 are 80-column lines for no modifier, Shift, Ctrl and
 * Alt. The scanner state kept in the runner's keybar holds the bar variable's name, the row, the
 * modifier state, the text last drawn and an idle task. nrt_state_scan picks a line from the held
 * modifiers and redraws only when the state changes. quick_help switches that task on while a bar
 * exists, and FNORT edits labels in place.
 */
#include "common/menubar.h"

#include "common/procedure.h"
#include "common/publics.h"
#include "common/runner.h"
#include "platform/screen/colour.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;

namespace {

// Ten slots of eight columns fill an 80-column line: two columns for the slot number and six for
// its label.
constexpr int kSlots = 10;
constexpr int kSlotWidth = 8;
constexpr size_t kLabel = 6;

// Cuts or pads with blanks to six characters: "Save" gives "Save  ".
std::string label6(std::string_view s) {
  std::string t(s.substr(0, kLabel));
  t.resize(kLabel, ' ');
  return t;
}

// The bar held by a variable: a non-empty list, or nullptr.
eval::ArrayData* bar_of(Runtime& rt, const std::string& name) {
  Value* v = rt.memvars().find(name);
  if (!v || !v->is_array() || v->as_array()->items.empty()) return nullptr;
  return v->as_array().get();
}

int last_row(Runtime& rt) { return sc::screen_of(rt).max_row(); }

// A negative row means the screen's last row.
int scanner_row(Runtime& rt) {
  int row = runner(rt).keybar.row;
  return row < 0 ? last_row(rt) : row;
}

}  // namespace

// Each slot number ends at column 8k-7: slot 1's "1" sits at column 1 and slot 10's "10" at
// columns 72 and 73.
std::string empty_bar_line() {
  std::string line(kSlots * kSlotWidth, ' ');
  for (int k = 1; k <= kSlots; ++k) {
    std::string n = std::to_string(k);
    line.replace(static_cast<size_t>(kSlotWidth * k - kSlotWidth + 2 - static_cast<int>(n.size())),
                 n.size(), n);
  }
  return line;
}

void put_bar_item(std::string& line, std::string_view item) {
  if (item.empty() || item[0] < '0' || item[0] > '9') return;
  // The leading digit picks the slot, with "0" meaning slot 10. "3Edit" puts "Edit  " at column
  // 18.
  int k = item[0] == '0' ? 10 : item[0] - '0';
  line.replace(static_cast<size_t>(kSlotWidth * k - 6), kLabel, label6(item.substr(1)));
}

bool nrt_disp(Runtime& rt, int line, bool fixed_colours) {
  Runner::KeyBarScanner& s = runner(rt).keybar;
  eval::ArrayData* bar = bar_of(rt, s.name);
  if (!bar) return false;
  if (line < 2 || line > 5) line = 2;
  if (bar->items.size() < static_cast<size_t>(line)) return false;
  const std::string& text = bar->items[static_cast<size_t>(line - 1)].as_string();
  // The same text as last drawn is not drawn again; forget_shown clears it to force a redraw.
  if (text == s.shown) return false;
  sc::Screen& scr = sc::screen_of(rt);
  const int row = scanner_row(rt);
  sc::Attr num = scr.colour(), lab = scr.colour();
  if (fixed_colours && bar->items[0].is_array()) {
    const auto& c = bar->items[0].as_array()->items;
    if (!c.empty()) num = sc::parse_colour(text_of(c[0]), num);
    if (c.size() > 1) lab = sc::parse_colour(text_of(c[1]), lab);
  }
  const int r = scr.row(), col = scr.col();
  scr.begin();
  for (int k = 1; k <= kSlots; ++k) {
    const int at = kSlotWidth * (k - 1);
    // Without fixed colours, each slot keeps the attributes already on screen at its second and
    // third column.
    if (!fixed_colours) {
      num = scr.attr_at(row, at + 1);
      lab = scr.attr_at(row, at + 2);
    }
    std::string_view t(text);
    scr.write(row, at, t.substr(static_cast<size_t>(at), 2), num);
    if (static_cast<size_t>(at + 2) < t.size()) scr.write(row, at + 2, t.substr(static_cast<size_t>(at + 2), kLabel), lab);
  }
  // The cursor is put back where it was, and the drawing is bracketed by begin and end.
  scr.set_pos(r, col);
  scr.end();
  s.shown = text;
  return true;
}

int nrt_state_scan(Runtime& rt) {
  // Only one modifier alone counts; Shift with Ctrl, or any other mix, gives state 0 and the plain
  // line.
  int mods = sc::keyboard_of(rt).modifiers() & (sc::kModShift | sc::kModCtrl | sc::kModAlt);
  int state = 0, line = 2;
  if (mods == sc::kModAlt) {
    state = 4;
    line = 5;
  } else if (mods == sc::kModCtrl) {
    state = 3;
    line = 4;
  } else if (mods == sc::kModShift) {
    state = 1;
    line = 3;
  }
  Runner::KeyBarScanner& s = runner(rt).keybar;
  if (state != s.state) {
    s.state = state;
    nrt_disp(rt, line, false);
  }
  return state;
}

namespace {

void forget_shown(Runner::KeyBarScanner& s) {
  // -1 matches no state nrt_state_scan returns, so the next scan redraws.
  s.state = -1;
  s.shown.clear();
}

bool is_blank(const Value& v) {
  return v.is_nil() || (v.is_string() && v.as_string().find_first_not_of(' ') == std::string::npos);
}

}  // namespace

// A number sets the row, and a blank text resets it to the last row. The name loses its trailing
// blanks, and an empty name becomes "nort". The idle task runs only while that variable holds a
// non-empty list, and the state is scanned at once.
bool quick_help(Runtime& rt, const Value& row, const Value& name) {
  Runner::KeyBarScanner& s = runner(rt).keybar;
  if (row.is_number()) s.row = static_cast<int>(row.as_int());
  if (is_blank(row) && !row.is_nil()) s.row = -1;
  if (name.is_string()) {
    std::string n = name.as_string();
    while (!n.empty() && n.back() == ' ') n.pop_back();
    s.name = n.empty() ? "nort" : n;
  }
  bool active = bar_of(rt, s.name) != nullptr;
  sc::keyboard_of(rt).idle().set_active(s.task, active);
  forget_shown(s);
  if (active) nrt_state_scan(rt);
  return active;
}

namespace {

// Arguments 1 to 4 are the item lists for the four lines, and 5 and 6 the colours, defaulting to
// colour table entries 1 and 53. Each item is rewritten to seven characters: a slot digit and a
// six-column label.
Value onortnew(Runtime& rt, Args args) {
  Value bar = Value::new_array(0);
  auto& items = bar.as_array()->items;
  Value colours = Value::new_array(0);
  colours.as_array()->items.push_back(args[4].is_string() ? args[4] : Value::string(colr(rt, 1)));
  colours.as_array()->items.push_back(args[5].is_string() ? args[5] : Value::string(colr(rt, 53)));
  items.push_back(colours);
  for (size_t i = 0; i < 4; ++i) {
    std::string line = empty_bar_line();
    if (args[i].is_array()) {
      for (Value& item : args[i].as_array()->items) {
        std::string t = text_of(item);
        t.resize(1 + kLabel, ' ');
        item = Value::string(t);
        put_bar_item(line, t);
      }
    }
    items.push_back(Value::string(line));
  }
  return bar;
}

// Draws only the plain line on the last row in the bar's colours, stopping where the text ends.
// The scanner's state is left as it is.
Value onortdisp(Runtime& rt, Args args) {
  if (!args[0].is_array() || args[0].as_array()->items.size() < 2) return {};
  const auto& items = args[0].as_array()->items;
  sc::Screen& scr = sc::screen_of(rt);
  sc::Attr num = scr.colour(), lab = scr.colour();
  if (items[0].is_array()) {
    const auto& c = items[0].as_array()->items;
    if (!c.empty()) num = sc::parse_colour(text_of(c[0]), num);
    if (c.size() > 1) lab = sc::parse_colour(text_of(c[1]), lab);
  }
  const std::string& text = items[1].as_string();
  const int row = last_row(rt);
  scr.begin();
  for (int k = 0; k < kSlots && static_cast<size_t>(k * kSlotWidth) < text.size(); ++k) {
    std::string_view t(text);
    scr.write(row, k * kSlotWidth, t.substr(static_cast<size_t>(k * kSlotWidth), 2), num);
    if (static_cast<size_t>(k * kSlotWidth + 2) < t.size())
      scr.write(row, k * kSlotWidth + 2, t.substr(static_cast<size_t>(k * kSlotWidth + 2), kLabel), lab);
  }
  scr.end();
  return {};
}

// FNORT(key, condition, text if true, text if false, name) -> ""
Value fnort(Runtime& rt, Args args) {
  // Keys 1 to 40 address the four lines in tens. Key 23 gives items[3], the Ctrl line, and slot 3
  // at column 18. A condition that is not logical counts as true. The line's text is changed in
  // place and not redrawn.
  if (!args[0].is_number()) return Value::string("");
  long key = args[0].as_int();
  std::string name = args[4].is_string() && !args[4].as_string().empty() ? args[4].as_string() : "nort";
  eval::ArrayData* bar = bar_of(rt, name);
  if (!bar || key < 1 || key > 40) return Value::string("");
  size_t line = static_cast<size_t>((key - 1) / 10 + 1);
  if (line >= bar->items.size() || !bar->items[line].is_string()) return Value::string("");
  bool cond = !args[1].is_logical() || args[1].as_logical();
  std::string text = label6(text_of(args[cond ? 2 : 3]));
  std::string& l = bar->items[line].mutable_string();
  size_t at = static_cast<size_t>((key - 1) % 10) * kSlotWidth + 2;
  if (l.size() >= at + kLabel) l.replace(at, kLabel, text);
  return Value::string("");
}

Value quick_help_fn(Runtime& rt, Args args) {
  // Called with no arguments, it stops the scanner's task and returns false.
  if (args.size() == 0) {
    Runner::KeyBarScanner& s = runner(rt).keybar;
    sc::keyboard_of(rt).idle().set_active(s.task, false);
    return Value::logical(false);
  }
  return Value::logical(quick_help(rt, args[0], args[1]));
}

Value onortscan(Runtime& rt, Args args) {
  if (args.size() == 0) return quick_help_fn(rt, Args());
  // The row is always the screen's last; a missing or empty name falls back to "nort" in
  // quick_help.
  Value row = Value::integer(last_row(rt));
  if (args[0].is_string() && !args[0].as_string().empty()) return Value::logical(quick_help(rt, row, args[0]));
  return Value::logical(quick_help(rt, row, Value()));
}

Value nrtstatescan(Runtime& rt, Args) { return Value::integer(nrt_state_scan(rt)); }

Value nrtdisp(Runtime& rt, Args args) {
  return Value::logical(nrt_disp(rt, static_cast<int>(number_of(args[0], 2)), !args[1].is_nil()));
}

// Returns the previous task number, so a caller can put it back.
Value nrtbgset(Runtime& rt, Args args) {
  Runner::KeyBarScanner& s = runner(rt).keybar;
  int old = s.task;
  s.task = static_cast<int>(number_of(args[0], 0));
  forget_shown(s);
  return Value::integer(old);
}

Value nrtrefresh(Runtime& rt, Args args) {
  forget_shown(runner(rt).keybar);
  // A non-blank argument redraws at once, instead of at the next scan.
  if (!is_blank(args[0])) nrt_state_scan(rt);
  return {};
}

Value nrtname(Runtime& rt, Args) { return Value::string(runner(rt).keybar.name); }

// Name, effective row, state, text last drawn and task, in that order.
Value nrtstatus(Runtime& rt, Args) {
  const Runner::KeyBarScanner& s = runner(rt).keybar;
  Value out = Value::new_array(0);
  auto& i = out.as_array()->items;
  i.push_back(Value::string(s.name));
  i.push_back(Value::integer(scanner_row(rt)));
  i.push_back(Value::integer(s.state));
  i.push_back(Value::string(s.shown));
  i.push_back(Value::integer(s.task));
  return out;
}

// Sets the name and row without starting the task or drawing; a blank name becomes "nort".
Value nrtinit(Runtime& rt, Args args) {
  Runner::KeyBarScanner& s = runner(rt).keybar;
  if (args[1].is_string()) s.name = args[1].as_string();
  if (args[0].is_number()) s.row = static_cast<int>(args[0].as_int());
  if (s.name.find_first_not_of(' ') == std::string::npos) s.name = "nort";
  if (is_blank(args[0]) && !args[0].is_nil()) s.row = -1;
  return Value::logical(true);
}

Value greenznak(Runtime& rt, Args) {
  sc::Screen& scr = sc::screen_of(rt);
  scr.put(scr.max_row(), 0, '!', sc::parse_colour("N/G*"));
  return {};
}

}  // namespace

void register_menubar(eval::Registry& reg) {
  reg.function("ONORTNEW", onortnew);          // build a key bar
  reg.function("ONORTDISP", onortdisp);        // show its plain line
  reg.function("FNORT", fnort);                // relabel one slot
  reg.function("QUICK_HELP", quick_help_fn);   // the scanner on or off
  reg.function("ONORTSCAN", onortscan);
  reg.function("NRTSTATESCAN", nrtstatescan);  // the scanner's step
  reg.function("NRTDISP", nrtdisp);            // draw one line of the bar
  reg.function("NRTBGSET", nrtbgset);
  reg.function("NRTREFRESH", nrtrefresh);
  reg.function("NRTNAME", nrtname);
  reg.function("NRTSTATUS", nrtstatus);
  reg.function("NRTINIT", nrtinit);
  reg.function("GREENZNAK", greenznak);        // "!" at the bottom left
}

}  // namespace kvel::common
