/*
 * Runs a menu procedure. The first parameter is a header, in fixed columns or as ';'-separated
 * fields, giving the box, colours, mode, frame and initial item. Each further line is an item, a
 * list of a table's records, a caption (*) or a statement (#). read_header fills the box privates
 * NSTR1..NCOL2, Builder turns the lines into items, and geometry fits the box to them; captions
 * and statements run only afterwards, so they may read and change the box and NNACH. The chosen
 * item's transition goes to the step, and MenuState keeps each nesting level's saved screen and
 * last item so a resumed menu starts where it was left.
 */
#include "common/procm01.h"

#include <algorithm>
#include <optional>

#include "common/manager.h"
#include "common/menu_state.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "platform/screen/colour.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/chooser.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;

namespace {

// The characters from..from+len-1 (1-based) of a fixed-column string; the
// rest of the string when len is npos.
std::string cut(std::string_view s, size_t from, size_t len = std::string_view::npos) {
  // Positions are 1-based: cut("ABCDEF", 3, 2) is "CD". A start past the end, or 0 (which wraps
  // around), gives "".
  if (from - 1 >= s.size()) return {};
  return std::string(s.substr(from - 1, len));
}

std::string trimmed(std::string_view s) { return std::string(ui::trim(s, " \t")); }

Value call(Runtime& rt, std::string_view name, std::vector<Value> args = {}) {
  return eval::call_function(rt, name, Args(args.data(), args.size()));
}

void set_private(Runtime& rt, std::string_view name, Value v) {
  rt.memvars().assign(name, std::move(v));
}

long private_number(Runtime& rt, std::string_view name) {
  Value* v = rt.memvars().find(name);
  return v ? number_of(*v) : 0;
}

Value expression(Runtime& rt, std::string_view text) { return menu_expression(rt, text); }

// A value shown as an item's text.
std::string shown(Runtime& rt, const Value& v, bool list_syntax) {
  // Numbers show as TRANSFORM(v, "@B") in list syntax and as trimmed STR(v) otherwise; dates go
  // through DTOC, logicals show as "T" or "F", and any other type as "".
  if (v.is_string()) return v.as_string();
  if (v.is_number()) {
    if (list_syntax) return text_of(call(rt, "TRANSFORM", {v, Value::string("@B")}));
    return trimmed(text_of(call(rt, "STR", {v})));
  }
  if (v.is_date()) return text_of(call(rt, "DTOC", {v}));
  if (v.is_logical()) return v.as_logical() ? "T" : "F";
  return {};
}

bool holds(Runtime& rt, std::string_view condition) { return menu_condition(rt, condition); }

struct Item {
  std::string text;
  bool enabled = true;
  Transition move;
  std::string action;  // list syntax: evaluated once the item is chosen
  long record = 0;     // a table list's item: its record and work area
  Value area;
};

struct TableList {
  Value area;
  // When set, the area is closed with DBCLOSEAREA if the menu is left without a choice.
  bool close = false;
};

struct Header {
  // fill is the colour number used to clear the screen in mode '1'. Mode '1' clears, '2' leaves
  // the screen as it is, and any other mode restores the level's saved screen. Frames 2 and 3 are
  // double and frames 1 and 3 have no margin; initial is the 1-based item highlighted first.
  std::string colours[3];  // items, highlight, unavailable
  long fill = 1;
  char mode = '0';
  long frame = 0;
  long initial = 1;
  bool hide = false;  // leave out the items whose condition is false
};

std::string colour_field(Step& step, std::string_view field) {
  std::string f = trimmed(field);
  // A field starting with a digit is a colour number; anything else is an expression whose text is
  // the colour string.
  if (!f.empty() && f[0] >= '0' && f[0] <= '9') return step.colour(step.number(f));
  return text_of(expression(step.rt(), f));
}

// Reads the header into the box's privates and the colours.
Header read_header(Step& step) {
  Runtime& rt = step.rt();
  const std::string& s = step.param(1);
  Header h;
  const char* box[] = {"NSTR1", "NCOL1", "NSTR2", "NCOL2"};
  // Without ';' the header uses fixed columns: 1-8 the box as four two-digit numbers, 9-10 the
  // item colour, 11-12 the highlight, 13 the mode, 14-15 the fill, 16 the frame, 17-18 the initial
  // item, 19-20 the unavailable colour. For example, a header starting "05102015" sets NSTR1 5,
  // NCOL1 10, NSTR2 20 and NCOL2 15.
  if (s.find(';') == std::string::npos) {
    for (size_t i = 0; i < 4; ++i)
      set_private(rt, box[i], Value::integer(step.number(cut(s, 1 + 2 * i, 2))));
    h.colours[0] = step.colour(step.number(cut(s, 9, 2)));
    h.colours[1] = step.colour(step.number(cut(s, 11, 2)));
    std::string mode = cut(s, 13, 1);
    h.mode = mode.empty() ? '0' : mode[0];
    h.fill = step.number(cut(s, 14, 2), 1);
    h.frame = step.number(cut(s, 16, 1));
    h.initial = step.number(cut(s, 17, 2), 1);
    long off = step.number(cut(s, 19, 2));
    // An unavailable colour of 0 hides disabled items and means colour 30; only this fixed-column
    // header can set hide.
    h.hide = off == 0;
    h.colours[2] = step.colour(off == 0 ? 30 : off);
  } else {
    std::vector<std::string> f = ui::split(s, ';');
    // The list header has eleven fields: four box numbers, the item, highlight and unavailable
    // colours, then the fill, mode, frame and initial item; missing fields read as empty.
    f.resize(std::max<size_t>(f.size(), 11));
    for (size_t i = 0; i < 4; ++i) set_private(rt, box[i], Value::integer(step.number(f[i])));
    h.colours[0] = colour_field(step, f[4]);
    h.colours[1] = colour_field(step, f[5]);
    std::string off = trimmed(f[6]);
    // An empty or zero unavailable colour means colour 30, and in this syntax disabled items stay
    // shown.
    if (off.empty()) off = "30";
    if (off[0] >= '0' && off[0] <= '9') {
      long n = step.number(off);
      h.colours[2] = step.colour(n == 0 ? 30 : n);
    } else {
      h.colours[2] = text_of(expression(rt, off));
    }
    h.fill = step.number(f[7], 1);
    std::string mode = trimmed(f[8]);
    h.mode = mode.empty() ? '0' : mode[0];
    h.frame = step.number(f[9]);
    h.initial = trimmed(f[10]).empty() ? 1 : step.number(f[10], 1);
  }
  return h;
}

class Builder {
 public:
  Builder(Step& step, const Header& h) : step_(step), rt_(step.rt()), h_(h) {}

  // Reads the lines: items are built, captions and statements kept for later.
  void read_lines() {
    // Only the first fixed-column 'F' line makes a table list; later ones are ignored.
    bool fixed_table_seen = false;
    for (size_t i = 2; i <= step_.count(); ++i) {
      const std::string& line = step_.param(i);
      // Any line containing ';' is in list syntax, whatever it starts with; blank lines are
      // skipped.
      if (line.find(';') != std::string::npos) {
        list_line(line);
      } else if (!line.empty() && (line[0] == '*' || line[0] == '#')) {
        later_.push_back(line);
      } else if (!line.empty() && line[0] == 'F') {
        if (!fixed_table_seen) fixed_table(line);
        fixed_table_seen = true;
      } else if (!trimmed(line).empty()) {
        fixed_item(line);
      }
    }
  }

  // Captions and statements in line order, once the box is known.
  void run_later() {
    sc::Screen& scr = sc::screen_of(rt_);
    for (const std::string& line : later_) {
      bool list = line.find(';') != std::string::npos;
      std::vector<std::string> f = ui::split(line, ';');
      f.resize(std::max<size_t>(f.size(), 5));
      // A statement evaluates list field 1, or the text from column 2, and drops the value.
      if (line[0] == '#') {
        expression(rt_, list ? f[1] : cut(line, 2));
        continue;
      }
      // A caption's colour, row and column come from list fields 3, 1 and 2, or from fixed columns
      // 2-3, 4-5 and 6-7; its text is list field 4 evaluated, or the fixed text from column 8.
      long colour = list ? step_.number(f[3]) : step_.number(cut(line, 2, 2));
      long row = list ? step_.number(f[1]) : step_.number(cut(line, 4, 2));
      long col = list ? step_.number(f[2]) : step_.number(cut(line, 6, 2));
      std::string text = list ? shown(rt_, expression(rt_, f[4]), true) : step_.text(cut(line, 8));
      scr.write(static_cast<int>(row), static_cast<int>(col), text, step_.attr(colour));
    }
  }

  std::vector<Item>& items() { return items_; }
  const std::vector<TableList>& tables() const { return tables_; }

 private:
  void conditions(std::string_view available, std::string_view present) {
    // Both condition texts are published as the privates SUSL and PUSL before they are evaluated.
    set_private(rt_, "SUSL", Value::string(available));
    set_private(rt_, "PUSL", Value::string(present));
  }

  void list_line(const std::string& line) {
    std::vector<std::string> f = ui::split(line, ';');
    std::string first = trimmed(f[0]);
    if (first == "*" || first == "#") {
      later_.push_back(line);
      return;
    }
    // A table list line holds the transition in fields 1-3, the area in 4 and the field in 5, with
    // 6 = 1 to close the area on leaving; field 7 is the availability condition and 8 the
    // condition for a record to be listed.
    if (first == "f" || first == "F") {
      f.resize(std::max<size_t>(f.size(), 9));
      TableList t{area_value(f[4]), step_.number(f[6]) == 1};
      Value field = field_value(f[5]);
      table(transition(rt_, f[1], f[2], f[3]), t, field, f[7], f[8], true);
      return;
    }
    f.resize(std::max<size_t>(f.size(), 7));
    conditions(f[4], f[5]);
    // An item line holds the transition in fields 0-2, the text expression in 3, availability in
    // 4, presence in 5 and the action in 6; an item whose presence condition fails is left out.
    if (!holds(rt_, f[5])) return;
    Item it;
    it.move = transition(rt_, first, f[1], f[2]);
    it.text = shown(rt_, expression(rt_, f[3]), true);
    it.enabled = holds(rt_, f[4]);
    it.action = f[6];
    items_.push_back(std::move(it));
  }

  void fixed_item(const std::string& line) {
    Item it;
    it.move = Transition::parse(line);
    std::string rest = cut(line, 8);
    // The text runs from column 8 up to a '/', and the condition follows it; without a '/' the
    // condition is empty. A disabled item is dropped only when the header hides them.
    size_t slash = rest.find('/');
    std::string condition = slash == std::string::npos ? "" : rest.substr(slash + 1);
    it.text = rest.substr(0, slash);
    conditions(condition, "");
    it.enabled = holds(rt_, condition);
    if (!it.enabled && h_.hide) return;
    items_.push_back(std::move(it));
  }

  void fixed_table(const std::string& line) {
    // A fixed table line holds the transition in columns 2-8, the area in 9-10, the field number
    // in 11-12, "1" in 13 to close, and the condition from 14; the condition is ".T." when the
    // trimmed line ends by column 13.
    TableList t{Value::integer(step_.number(cut(line, 9, 2))), cut(line, 13, 1) == "1"};
    std::string condition = trimmed(line).size() <= 13 ? ".T." : cut(line, 14);
    table(Transition::parse(cut(line, 2, 7)), t, Value::integer(step_.number(cut(line, 11, 2))),
          condition, "", false);
  }

  // A field the table does not have: an argument error of the menu's line,
  // which the user may skip (the list is then left out).
  void no_field(const Value& field) {
    eval::ErrorObject e;
    e.gen_code = eval::kErrArg;
    e.sub_code = 1003;
    e.description = "Argument error";
    e.operation = "FIELDGET";
    e.args = std::vector<Value>{field};
    e.can_default = true;
    rt_.raise(e);
  }

  Value area_value(const std::string& f) {
    std::string a = trimmed(f);
    // A value starting with a digit is an area number; anything else is an expression giving the
    // area.
    if (!a.empty() && a[0] >= '0' && a[0] <= '9') return Value::integer(step_.number(a));
    return expression(rt_, a);
  }

  Value field_value(const std::string& f) {
    std::string a = trimmed(f);
    if (!a.empty() && a[0] >= '0' && a[0] <= '9') return Value::integer(step_.number(a));
    // A value starting with a digit is a field number; anything else is a field name, looked up
    // later with FIELDPOS.
    return Value::string(a);
  }

  // Every record of the list's table, from the first in its current order,
  // gives an item.
  void table(const Transition& move, const TableList& t, Value field, const std::string& available,
             const std::string& present, bool list_syntax) {
    // The list is recorded before any check, so an area flagged to close is closed on leaving even
    // when its list stays empty; the list's area is left selected after the scan.
    tables_.push_back(t);
    call(rt_, "DBSELECTAREA", {t.area});
    // An area with no table open: the store reports it (DBGOTOP) and the list
    // stays empty.
    if (!call(rt_, "USED").as_logical()) {
      call(rt_, "DBGOTOP");
      return;
    }
    Value pos = field.is_string() ? call(rt_, "FIELDPOS", {field}) : field;
    // Any position outside 1..FCOUNT, including the 0 that FIELDPOS gives for an unknown name,
    // raises the argument error.
    if (number_of(pos) < 1 || number_of(pos) > number_of(call(rt_, "FCOUNT"))) {
      no_field(field);
      return;
    }
    field = pos;
    conditions(available, present);
    call(rt_, "DBGOTOP");
    while (!call(rt_, "EOF").as_logical()) {
      // In list syntax only records meeting the presence condition are listed; in fixed syntax
      // every record is listed, less the disabled ones when the header hides them.
      bool take = list_syntax ? holds(rt_, present) : true;
      bool enabled = holds(rt_, available);
      if (!list_syntax && h_.hide && !enabled) take = false;
      if (take) {
        Item it;
        it.move = move;
        it.text = shown(rt_, call(rt_, "FIELDGET", {field}), list_syntax);
        it.enabled = enabled;
        // The record number is kept so that choosing the item can go back to that record.
        it.record = number_of(call(rt_, "RECNO"));
        it.area = t.area;
        items_.push_back(std::move(it));
      }
      call(rt_, "DBSKIP", {Value::integer(1)});
    }
  }

  Step& step_;
  Runtime& rt_;
  const Header& h_;
  std::vector<Item> items_;
  std::vector<TableList> tables_;
  std::vector<std::string> later_;
};

struct Box {
  int top, left, bottom, right;
};

// The box as the privates NSTR1 .. NCOL2 hold it.
Box box_of_privates(Runtime& rt) {
  auto at = [&rt](const char* name) { return static_cast<int>(private_number(rt, name)); };
  return Box{at("NSTR1"), at("NCOL1"), at("NSTR2"), at("NCOL2")};
}

// The box from the number of items and the longest text: centred when its
// corners are 0, never wider than the items, never taller than they need.
Box geometry(Runtime& rt, const std::vector<Item>& items) {
  sc::Screen& scr = sc::screen_of(rt);
  int n = static_cast<int>(items.size());
  int maxrow = scr.max_row(), maxcol = scr.max_col();
  Box b = box_of_privates(rt);
  // For example, with maxrow 24 and 5 items, 7 < 17, so top = 19/2 - 1 = 8 and bottom = 14,
  // leaving rows 9 to 13 for the items. A list too long for that takes rows 3 to maxrow - 4.
  if (b.top == 0 && b.bottom == 0) {
    n = std::max(n, 1);  // a menu with no item shows one empty row to leave from
    if (n + 2 < maxrow - 7) {
      b.top = (maxrow - n) / 2 - 1;
      b.bottom = b.top + n + 1;
    } else {
      b.top = 3;
      b.bottom = maxrow - 4;
    }
  } else if (b.bottom == 0) {
    // A box without a bottom row is as tall as its items, within the screen.
    b.bottom = std::min(b.top + std::max(n, 1) + 1, maxrow);
  } else {
    b.bottom = std::min(b.top + std::max(n, 1) + 1, b.bottom);
  }
  int w = 1;  // one column at least, so that an empty menu still waits for Esc
  for (const Item& it : items) w = std::max(w, static_cast<int>(it.text.size()));
  // The right edge is always left + w + 3, whatever NCOL2 held; with maxcol 79 and a longest text
  // of 20, a centred box gets left 28 and right 51.
  if (b.left == 0 && b.right == 0) b.left = (maxcol - w) / 2 - 1;
  b.right = b.left + w + 3;
  return b;
}

void draw_box(Runtime& rt, const Box& b, long frame, sc::Attr a) {
  sc::Screen& scr = sc::screen_of(rt);
  sc::Rect r{b.top, b.left, b.bottom, b.right};
  // Frames 1 and 3 clear only the box; others clear a margin of one row and three columns around
  // it, and the shadow follows the cleared area.
  sc::Rect area =
      frame == 1 || frame == 3 ? r : sc::Rect{b.top - 1, b.left - 3, b.bottom + 1, b.right + 3};
  scr.clear(area, a);
  scr.shadow(area);
  // Frames 2 and 3 are drawn with a double line, all others with a single one.
  scr.box(r, frame == 2 || frame == 3 ? 2 : 1, a);
}

void select_area(Runtime& rt, const Value& area) {
  // An area that is neither a number nor a string, such as the nil of a plain item, leaves the
  // selection unchanged.
  if (area.is_number() || area.is_string()) call(rt, "DBSELECTAREA", {area});
}

// Keys are put as the description's KEYB puts them: in place of whatever
// was typed ahead.
void keyb(Runtime& rt, int key) {
  sc::Keyboard& kb = sc::keyboard_of(rt);
  kb.clear();
  kb.put(key);
}

}  // namespace

// Answers the chooser for each state. When WRAP is 1, running past the top puts Ctrl+PgDn and
// running past the bottom puts Ctrl+PgUp, so the highlight jumps to the other end.
int processkey(Runtime& rt, int mode) {
  sc::Keyboard& kb = sc::keyboard_of(rt);
  bool wrap = private_number(rt, "WRAP") == 1;
  switch (mode) {
    case ui::kAcHitTop:
      if (wrap) keyb(rt, sc::kKeyCtrlPgDn);
      return ui::kAcContinue;
    case ui::kAcHitBottom:
      if (wrap) keyb(rt, sc::kKeyCtrlPgUp);
      return ui::kAcContinue;
    // Only the exception state looks at the last key; every other state just continues.
    case ui::kAcException:
      break;
    default:
      return ui::kAcContinue;
  }
  int key = kb.last_key();
  switch (key) {
    case sc::kKeyEsc:
    case kKeyF10:
    case sc::kKeyLeft:
    case sc::kKeyRight:
      // Esc, F10 and the horizontal arrows leave the menu without a choice.
      return ui::kAcAbort;
    case sc::kKeyHome:
      // Home and End become Ctrl+PgUp and Ctrl+PgDn, the first and last item.
      keyb(rt, sc::kKeyCtrlPgUp);
      return ui::kAcContinue;
    case sc::kKeyEnd:
      keyb(rt, sc::kKeyCtrlPgDn);
      return ui::kAcContinue;
    case sc::kKeyEnter:
      return ui::kAcSelect;
    default:
      break;
  }
  // Character keys from 32 to 248, except 219 and ';', return kAcGoto to the chooser; any other
  // key continues.
  if (key >= 32 && key <= 248 && key != 219 && key != ';') return ui::kAcGoto;
  return ui::kAcContinue;
}

void procm01(Step& step) {
  Runtime& rt = step.rt();
  sc::Screen& scr = sc::screen_of(rt);
  // The area selected on entry is selected again when the menu is left without a choice.
  Value entry_area = call(rt, "SELECT");
  std::optional<ui::WindowGuard> guard(std::in_place, rt, std::nullopt);  // colours, cursor
  scr.set_cursor_shape(sc::kCursorNone);
  for (const char* name : {"NSTR1", "NCOL1", "NSTR2", "NCOL2", "NNACH", "SUSL", "PUSL", "WRAP"})
    rt.memvars().declare_private(name);
  sc::keyboard_of(rt).clear();

  Header h = read_header(step);
  // The nesting level comes from the public USTK.
  long level = number_of(get(rt, pub::USTK));
  MenuState& ms = menu_state(rt);
  // A resumed menu keeps its level's saved screen and last chosen item; a fresh one drops the
  // levels at and above its own and saves the whole screen.
  if (!step.resumed() || ms.levels.find(level) == ms.levels.end()) {
    // A fresh menu at this level: the levels above belong to menus gone.
    ms.levels.erase(ms.levels.lower_bound(level), ms.levels.end());
    ms.levels[level] = MenuLevel{scr.save(sc::Rect{}), h.initial};
  }
  // The level's item is the header's initial item the first time, and the last chosen item when
  // resumed.
  long initial = ms.levels[level].item;
  set_private(rt, "NNACH", Value::integer(initial));

  scr.begin();
  if (h.mode == '1') {
    scr.clear(sc::Rect{}, step.attr(h.fill));
  } else if (h.mode != '2') {
    // The screen saved when the level was first entered is restored, so a resumed menu is drawn
    // over the same background.
    scr.restore(sc::Rect{}, ms.levels[level].screen);
  }
  Builder lines(step, h);
  lines.read_lines();
  std::vector<Item>& items = lines.items();
  Box b = geometry(rt, items);
  set_private(rt, "NSTR1", Value::integer(b.top));
  set_private(rt, "NCOL1", Value::integer(b.left));
  set_private(rt, "NSTR2", Value::integer(b.bottom));
  set_private(rt, "NCOL2", Value::integer(b.right));
  // Captions and statements run after the box privates are published and before they are read
  // back, so a statement may move the box or set NNACH.
  lines.run_later();
  b = box_of_privates(rt);
  initial = private_number(rt, "NNACH");  // a statement may have chosen another item
  sc::Attr item_attr = sc::parse_colour(h.colours[0]);
  draw_box(rt, b, h.frame, item_attr);
  int n = static_cast<int>(items.size());
  // WRAP is 1 when every item fits in the rows inside the frame; with top 8 and bottom 14 there
  // are 5 such rows, so up to 5 items wrap.
  set_private(rt, "WRAP", Value::integer(n <= b.bottom - 1 - b.top ? 1 : 0));
  scr.end();

  // The colour string sets the standard, enhanced and unselected colours, with two fields left
  // empty between them.
  scr.set_colour(h.colours[0] + "," + h.colours[1] + ",,," + h.colours[2]);
  ui::ChooserSpec spec;
  // The list sits inside the frame with two columns spare on each side.
  spec.area = sc::Rect{b.top + 1, b.left + 2, b.bottom - 1, b.right - 2};
  spec.count = n;
  spec.item = [&items](int i) { return items[static_cast<size_t>(i)].text; };
  spec.enabled = [&items](int i) { return items[static_cast<size_t>(i)].enabled; };
  spec.user = [&rt](int mode, int, int) { return processkey(rt, mode); };
  spec.first = static_cast<int>(initial);
  spec.first_row = static_cast<int>(initial) - 1;
  int chosen = ui::choose(rt, spec);
  // The cursor row where the chooser stopped is read before the guard restores the cursor; the
  // chosen text is redrawn on that row.
  int row = scr.row();
  guard.reset();

  // A chosen item whose transition code is 0 is handled like leaving without a choice.
  if (chosen > 0 && items[static_cast<size_t>(chosen - 1)].move.code != 0) {
    const Item& it = items[static_cast<size_t>(chosen - 1)];
    // The chosen text is written again in the highlight colour, cut to the box's inner width.
    scr.write(row, b.left + 2, ui::fit(it.text, b.right - b.left - 3),
              sc::parse_colour(h.colours[1]));
    if (!trimmed(it.action).empty()) expression(rt, it.action);
    step.leave(it.move);
    // The choice is remembered so that a resumed menu at this level highlights it again.
    ms.levels[level].item = chosen;
    if (it.record > 0) {
      select_area(rt, it.area);
      call(rt, "DBGOTO", {Value::integer(it.record)});
    }
    // Only a transition with code 2 keeps the level's saved screen and item; any other forgets
    // them.
    if (it.move.code != 2) ms.levels.erase(level);
    return;
  }
  // Leaving without a choice sets code 0, forgets the level, closes the flagged areas and selects
  // the entry area again.
  step.set_code(0);
  ms.levels.erase(level);
  for (const TableList& t : lines.tables()) {
    if (!t.close) continue;
    select_area(rt, t.area);
    call(rt, "DBCLOSEAREA");
  }
  select_area(rt, entry_area);
}

void register_procm01(eval::Registry& reg) {
  reg.function("PROCESSKEY", [](Runtime& rt, Args a) -> Value {
    // The first argument is the chooser state as a number; without one, state 0 is used.
    return Value::integer(processkey(rt, a.size() > 0 ? static_cast<int>(number_of(a[0])) : 0));
  });
}

}  // namespace kvel::common
