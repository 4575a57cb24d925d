#include "common/procn11_grid.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/cp866_text.h"
#include "common/grid_util.h"
#include "common/runner.h"
#include "platform/eval/eval.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/screen/scrollbar.h"
#include "platform/ui/callback.h"

namespace kvel::common::browse {

using eval::Runtime;
using eval::Value;
namespace sc = screen;

// The small helpers the table and list browses share.
using namespace grid;

namespace {

// The grid whose loop runs, innermost first.
struct GridsAtWork : eval::Service {
  ui::Browse* grid = nullptr;
};

GridsAtWork& at_work(Runtime& rt) {
  if (!rt.find<GridsAtWork>()) rt.install(std::make_unique<GridsAtWork>());
  return *rt.find<GridsAtWork>();
}

// Makes `b` the grid at work while it lives.
class AtWorkGuard {
 public:
  AtWorkGuard(Runtime& rt, ui::Browse& b) : w_(at_work(rt)), was_(w_.grid) { w_.grid = &b; }
  ~AtWorkGuard() { w_.grid = was_; }
  AtWorkGuard(const AtWorkGuard&) = delete;
  AtWorkGuard& operator=(const AtWorkGuard&) = delete;

 private:
  GridsAtWork& w_;
  ui::Browse* was_;
};

// Item i (0-based) of a list; NIL past its end or for a value that is no list.
Value item(const Value& list, size_t i) {
  if (!list.is_array()) return {};
  const auto& items = list.as_array()->items;
  return i < items.size() ? items[i] : Value();
}

size_t length(const Value& list) { return list.is_array() ? list.as_array()->items.size() : 0; }

std::string text(const Value& v) { return v.is_string() ? std::string(v.as_string()) : ""; }

// A value of a list item: a text is an expression giving it, anything else
// is the value itself.
Value given(Runtime& rt, const Value& v) {
  if (!v.is_string()) return v;
  return trimmed(v.as_string()).empty() ? Value() : eval::evaluate(rt, v.as_string());
}

// The items of `list` in the order `order` gives (indexes into it); items
// past the order keep their places.
void reorder(const Value& list, const std::vector<size_t>& order) {
  if (!list.is_array()) return;
  auto& items = list.as_array()->items;
  if (items.size() < order.size()) items.resize(order.size());
  std::vector<Value> moved;
  for (size_t i : order) moved.push_back(items[i]);
  std::copy(moved.begin(), moved.end(), items.begin());
}

Value make_field_block(long area, const std::string& name, bool memo) {
  return eval::native_block([area, name, memo](Runtime& rt, eval::Args a) {
    return in_area(rt, area, [&]() -> Value {
      Value pos = fn(rt, "FIELDPOS", {Value::string(name)});
      if (a.size() > 0 && !a[0].is_nil()) {
        fn(rt, "FIELDPUT", {pos, a[0]});
        return a[0];
      }
      Value v = fn(rt, "FIELDGET", {pos});
      if (memo) return Value::string(trimmed(v.as_string()).empty() ? "     " : ru("Текст"));
      return v;
    });
  });
}

// The width of a computed column without width, heading or footing: that of
// its value (a number without trailing zeros, a date as shown); other types
// hide it.
long value_width(Runtime& rt, const Value& v) {
  if (v.is_string()) return static_cast<long>(v.as_string().size());
  if (v.is_date()) return static_cast<long>(fn(rt, "DTOC", {v}).as_string().size());
  if (!v.is_number()) return 0;
  std::string t = trimmed(fn(rt, "STR", {v}).as_string());
  if (t.find('.') != std::string::npos) {
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
  }
  return static_cast<long>(t.size());
}

// Column i of the lists, before hidden columns are sorted out.
std::shared_ptr<GridColumn> make_column(Runtime& rt, size_t i, const Value& exprs, const Value& heads,
                                        const Value& areas, const Value& colours, const Value& widths) {
  eval::Memvars& mv = rt.memvars();
  const size_t n = length(exprs);
  auto list_text = [&](std::string_view name) {
    Value list = mv.get(name);
    return length(list) == n ? text(item(list, i)) : std::string();
  };
  std::string name = trimmed(text(item(exprs, i)));
  const long current = as_long(fn(rt, "SELECT"));
  Value area = given(rt, item(areas, i));
  bool field = area.is_number() ? as_long(area) != kComputedArea
                                : as_long(fn(rt, "FIELDPOS", {Value::string(name)})) > 0;
  long where = field ? as_long(area, 0) : kComputedArea;
  if (where == 0) where = current;
  bool memo = field && in_area(rt, where, [&] {
                return fn(rt, "VALTYPE", {fn(rt, "FIELDGET", {fn(rt, "FIELDPOS", {Value::string(name)})})})
                           .as_string() == "M";
              });
  Value block = field ? make_field_block(where, name, memo) : eval::native_block([name](Runtime& r, eval::Args) {
    return eval::evaluate(r, name);
  });
  auto c = std::make_shared<GridColumn>(text(item(heads, i)), block);
  c->field = field, c->area = where, c->name = name, c->memo = memo;
  c->footing = list_text("AFOOT");
  c->picture = list_text("APIC");
  c->colour_block = given(rt, item(colours, i));
  c->def_colour = {5, 4, 3, 5};
  Value w = given(rt, item(widths, i));
  if (w.is_number()) {
    c->width = static_cast<int>(std::max<int64_t>(0, w.as_int()));
  } else if (!field && c->heading.empty() && c->footing.empty()) {
    c->width = static_cast<int>(value_width(rt, eval::evaluate(rt, name)));
  }
  return c;
}

Value db_columns_fn(Runtime& rt, eval::Args a) { return db_columns(rt, a[0], a[1], a[2], a[3], a[4]); }

}  // namespace

Value db_columns(Runtime& rt, const Value& exprs, const Value& heads, const Value& areas,
                 const Value& colours, const Value& widths) {
  eval::Memvars& mv = rt.memvars();
  const size_t n = length(exprs);
  std::vector<std::shared_ptr<GridColumn>> built;
  for (size_t i = 0; i < n; ++i) built.push_back(make_column(rt, i, exprs, heads, areas, colours, widths));
  // Visible columns keep their order; hidden ones (width 0) leave the grid.
  // A hidden field column before any visible field column keeps its place
  // with width 0 when no visible field column follows at all.
  std::vector<size_t> shown, hidden;
  Value start = mv.get("CPOSS");
  long start_col = as_long(start, 1);
  std::optional<size_t> placeholder;
  size_t placeholder_at = 0;
  bool visible_field = false;
  Value at_rest = mv.get("AROPER");
  for (size_t i = 0; i < n; ++i) {
    const GridColumn& c = *built[i];
    if (c.width == 0) {
      if (!c.field && at_rest.is_array()) at_rest.as_array()->items.push_back(Value::string(c.name));
      if (c.field && !visible_field && !placeholder) placeholder = i, placeholder_at = shown.size();
      if (start_col > static_cast<long>(shown.size())) --start_col;
      hidden.push_back(i);
      continue;
    }
    visible_field = visible_field || c.field;
    shown.push_back(i);
  }
  if (!visible_field && placeholder) {
    shown.insert(shown.begin() + static_cast<long>(placeholder_at), *placeholder);
    hidden.erase(std::find(hidden.begin(), hidden.end(), *placeholder));
  }
  if (start.is_number()) mv.assign("CPOSS", Value::integer(start_col));
  Value cols = Value::new_array();
  for (size_t i : shown) cols.as_array()->items.push_back(Value::object(built[i]));
  std::vector<size_t> order = shown;
  order.insert(order.end(), hidden.begin(), hidden.end());
  for (const Value* list : {&exprs, &heads, &areas, &colours, &widths}) reorder(*list, order);
  for (const char* name : {"APOS", "APIC", "AWHEN", "AVALID", "AFOOT", "AGETKEY"}) {
    Value list = mv.get(name);
    if (length(list) == n) reorder(list, order);
  }
  return cols;
}

bool key_before(const Value& a, const Value& b) {
  if (a.is_string() && b.is_string()) return a.as_string() < b.as_string();
  if (a.is_number() && b.is_number()) return a.as_double() < b.as_double();
  if (a.is_date() && b.is_date()) return a.as_date() < b.as_date();
  return false;
}

bool in_range(Runtime& rt, const Value& condition) {
  return !truthy(fn(rt, "EOF")) && ui::holds(rt, condition);
}

long range_skip(Runtime& rt, long n, const Value& condition) {
  if (n == 0 || as_long(fn(rt, "LASTREC")) == 0) return 0;
  long moved = 0;
  while (n > 0 && moved < n && in_range(rt, condition)) {
    fn(rt, "DBSKIP", {Value::integer(1)});
    if (truthy(fn(rt, "EOF")) || !in_range(rt, condition)) {
      fn(rt, "DBSKIP", {Value::integer(-1)});
      break;
    }
    ++moved;
  }
  while (n < 0 && moved > n && in_range(rt, condition)) {
    fn(rt, "DBSKIP", {Value::integer(-1)});
    if (truthy(fn(rt, "BOF"))) break;
    if (!in_range(rt, condition)) {
      fn(rt, "DBSKIP", {Value::integer(1)});
      break;
    }
    --moved;
  }
  return moved;
}

ui::Browse* grid_at_work(Runtime& rt) { return at_work(rt).grid; }

namespace {

void set_separators(ui::Browse& b, bool narrow, int frame) {
  if (narrow) {
    b.head_sep = "┬─", b.col_sep = "│";
    b.foot_sep = frame == 2 ? "╧═" : frame == 0 ? " " : "┴─";
  } else {
    b.head_sep = "─┬─", b.col_sep = " │ ";
    b.foot_sep = frame == 2 ? "═╧═" : frame == 0 ? "   " : "─┴─";
  }
  for (std::string* s : {&b.head_sep, &b.col_sep, &b.foot_sep}) *s = ru(*s);
  // Zero-width columns take no room; those after the last visible column
  // carry the heading and footing lines on to its end.
  const auto& cols = b.columns();
  bool trailing = true;
  for (auto it = cols.rbegin(); it != cols.rend(); ++it) {
    ui::BrowseColumn& c = **it;
    trailing = trailing && c.width == 0;
    if (c.width != 0) continue;
    c.has_col_sep = c.has_head_sep = c.has_foot_sep = true;
    c.col_sep.clear();
    c.head_sep = trailing ? ru("─") : "";
    c.foot_sep = !trailing ? "" : frame == 2 ? ru("═") : frame == 0 ? " " : ru("─");
  }
}

// Off a zero-width column: on past them in the direction `dir` (1 right, -1
// left), or one column back the other way when none follows. Returns the
// column reached.
int step_off_hidden(ui::Browse& b, int dir) {
  const auto& cols = b.columns();
  int n = static_cast<int>(cols.size());
  auto hidden = [&](int p) { return cols[static_cast<size_t>(p) - 1]->width == 0; };
  int p = b.col_pos();
  if (n == 0 || !hidden(p)) return p;
  int q = p;
  while (q + dir >= 1 && q + dir <= n && hidden(q)) q += dir;
  if (!hidden(q)) {
    b.set_col_pos(q);
  } else if (p - dir >= 1 && p - dir <= n) {
    b.set_col_pos(p - dir);
  }
  return b.col_pos();
}

// After a column key the cursor steps off zero-width columns.
void after_column_key(ui::Browse& b, int key, int before) {
  int last = static_cast<int>(b.columns().size());
  bool to_right = ((key == sc::kKeyRight || key == sc::kKeyCtrlRight) && before != last) ||
                  ((key == sc::kKeyHome || key == sc::kKeyCtrlHome) && before != 1);
  bool to_left = ((key == sc::kKeyLeft || key == sc::kKeyCtrlLeft) && before != 1) ||
                 ((key == sc::kKeyEnd || key == sc::kKeyCtrlEnd) && before != last);
  if (to_right) step_off_hidden(b, 1);
  if (to_left) step_off_hidden(b, -1);
}

// The current record's key in the index (its number without one).
Value current_key(Runtime& rt) {
  bool indexed = as_long(fn(rt, "INDEXORD")) > 0;
  std::string expr = indexed ? fn(rt, "INDEXKEY", {Value::integer(0)}).as_string() : "";
  return trimmed(expr).empty() ? fn(rt, "RECNO") : eval::evaluate(rt, expr);
}

// The grid's columns: the TBCOLUMN objects of the list.
std::vector<std::shared_ptr<ui::BrowseColumn>> columns_of(const Value& list) {
  std::vector<std::shared_ptr<ui::BrowseColumn>> out;
  for (size_t i = 0; i < length(list); ++i) {
    Value v = item(list, i);
    if (!v.is_object()) continue;
    if (auto c = std::dynamic_pointer_cast<ui::BrowseColumn>(v.as_object())) out.push_back(c);
  }
  return out;
}

// The number in a private variable, or `dflt` when it holds none.
long private_number(Runtime& rt, std::string_view name, long dflt) {
  return as_long(rt.memvars().get(name), dflt);
}

// What the grid shows and runs each time it comes to rest: the current
// column in CPOSS and CPOS, the expressions at rest, the scroll bar and the
// key bar.
void at_rest(Runtime& rt, ui::Browse& b) {
  eval::Memvars& mv = rt.memvars();
  sc::Screen& scr = sc::screen_of(rt);
  mv.assign("CPOSS", Value::integer(b.col_pos()));
  Value line = item(mv.get("APOS"), static_cast<size_t>(b.col_pos()) - 1);
  mv.assign("CPOS", line.is_number() ? line : Value::integer(b.col_pos()));
  Value exprs = mv.get("AROPER");
  for (size_t i = 0; i < length(exprs); ++i) {
    Value e = item(exprs, i);
    if (e.is_string() && !trimmed(e.as_string()).empty()) eval::evaluate(rt, e.as_string());
  }
  std::optional<sc::ScrollBar> bar = sc::scroll_bar_of(mv.get("ASCROLL"));
  if (private_number(rt, "SCROL", 0) > 0 && bar) {
    bar->current = std::clamp(b.col_pos(), 1, std::max(bar->total, 1));
    sc::draw(scr, *bar);
    mv.assign("ASCROLL", sc::to_value(*bar));
  }
  Value keys = mv.get("NORT");
  if (!keys.is_nil()) {
    fn(rt, "ONORTDISP", {keys});
    fn(rt, "QUICK_HELP", {Value::integer(scr.max_row()), Value::string("NORT")});
  }
}

// Redraws every row, the current record read again (another workstation may
// have changed it) and kept highlighted.
void refresh(Runtime& rt, ui::Browse& b) {
  fn(rt, "DBSKIP", {Value::integer(0)});
  b.refresh_all();
  b.force_stable(rt);
}

}  // namespace

long db_browse(Runtime& rt, const GridSpec& g) {
  eval::Memvars& mv = rt.memvars();
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  if (!mv.exists("KODER")) mv.declare_public("KODER");
  mv.assign("KODER", Value::integer(0));
  auto b = std::make_shared<ui::Browse>(g.area);
  for (const auto& c : columns_of(mv.get("COLUMNS"))) b->add_column(c);
  if (b->columns().empty()) return 0;
  b->colour_spec = text(mv.get("COLORS"));
  set_separators(*b, g.narrow, g.frame);
  const Value condition = g.fields > 0 ? g.condition : Value();
  b->go_top_block = g.top.is_block() ? g.top : eval::native_block([](Runtime& r, eval::Args) {
    return fn(r, "DBGOTOP");
  });
  b->go_bottom_block = g.bottom.is_block() ? g.bottom : eval::native_block([](Runtime& r, eval::Args) {
    return fn(r, "DBGOBOTTOM");
  });
  b->skip_block = eval::native_block([condition](Runtime& r, eval::Args a) {
    return Value::integer(range_skip(r, a.size() > 0 ? as_long(a[0]) : 0, condition));
  });
  b->set_freeze(static_cast<int>(private_number(rt, "NZZ", 0)));
  const int n = static_cast<int>(b->columns().size());
  b->set_col_pos(static_cast<int>(std::clamp<long>(private_number(rt, "CPOSS", 1), 1, n)));
  step_off_hidden(*b, 1);
  // Handlers see the grid as DB while the loop runs.
  eval::PrivateFrame privates(mv);
  mv.declare_private("DB", Value::object(b));
  AtWorkGuard working(rt, *b);
  const long rate = private_number(rt, "RATE", 5);
  // A handler or an entry it called may leave another area selected: the
  // grid and its range belong to the area it was started on.
  const long home = as_long(fn(rt, "SELECT"));
  auto reselect = [&] {
    if (as_long(fn(rt, "SELECT")) != home) fn(rt, "DBSELECTAREA", {Value::integer(home)});
  };
  auto outside = [&] { return g.fields > 0 && as_long(fn(rt, "INDEXORD")) > 0 && !in_range(rt, condition); };
  bool again = false;
  for (;;) {
    reselect();
    if (outside()) {
      mv.assign("KODER", Value::integer(99));
      break;
    }
    if (!b->stabilize_until_key(rt)) continue;
    at_rest(rt, *b);
    scr.set_pos(b->cell_row(), b->cell_col());
    int key = 0;
    while (key == 0) {
      if (again) {
        again = false;
        refresh(rt, *b);
        at_rest(rt, *b);
        scr.set_pos(b->cell_row(), b->cell_col());
      }
      key = kb.inkey(rt, rate > 0 ? static_cast<double>(rate) : 0.0);
      if (key == 0) again = true;
    }
    if (key == -9) {  // F10: the handler it had, if any, then as Esc
      if (!kb.handler(key).is_nil()) kb.run_handler(rt, key);
      break;
    }
    if (!kb.handler(key).is_nil()) {
      b->force_stable(rt);
      Value before = current_key(rt);
      // The handler gets the list's name as the variable being read.
      kb.run_handler(rt, key, "COLUMNS");
      reselect();
      again = true;
      if (outside()) {
        if (key_before(current_key(rt), before)) {
          b->go_top(rt);
        } else {
          b->go_bottom(rt);
        }
      }
      long cposs = private_number(rt, "CPOSS", b->col_pos());
      if (cposs != b->col_pos()) b->set_col_pos(static_cast<int>(cposs));
      b->refresh_all();
      continue;
    }
    if (key == sc::kKeyEsc) break;
    auto c = std::dynamic_pointer_cast<GridColumn>(b->columns()[static_cast<size_t>(b->col_pos()) - 1]);
    const bool memo = c && c->memo;
    if (key == sc::kKeyEnter) {
      if (g.select) break;
      edit_current(rt, *b, 0, memo);
      continue;
    }
    if (key >= 32 && key <= 255 && !g.select) {
      if (!memo) edit_current(rt, *b, key, false);
      continue;
    }
    int before = b->col_pos();
    if (b->apply_key(rt, key)) {
      after_column_key(*b, key, before);
    } else {
      again = true;
    }
  }
  return as_long(mv.get("KODER"));
}

namespace {

// The grid an argument names, else the one at work.
ui::Browse* grid_of(Runtime& rt, const Value& v) {
  if (v.is_object()) {
    if (auto* b = dynamic_cast<ui::Browse*>(v.as_object().get())) return b;
  }
  return grid_at_work(rt);
}

Value db_browse_fn(Runtime& rt, eval::Args a) {
  auto num = [&](size_t i) { return static_cast<int>(as_long(a[i])); };
  GridSpec g;
  g.area = {num(0), num(1), num(2), num(3)};
  g.frame = num(4);
  g.narrow = truthy(a[5]) || as_long(a[5]) == 1;
  g.top = a[6], g.bottom = a[7], g.condition = a[8];
  g.select = truthy(a[9]) || as_long(a[9]) == 1;
  g.fields = as_long(a[10]);
  return Value::integer(db_browse(rt, g));
}

Value db_goto(Runtime& rt, eval::Args a) {
  fn(rt, "DBSEEK", {a[0], Value::logical(true)});
  if (truthy(a[1])) fn(rt, "DBSKIP", {Value::integer(-1)});
  return {};
}

Value db_skip(Runtime& rt, eval::Args a) { return Value::integer(range_skip(rt, as_long(a[0]), a[1])); }

Value db_forcestable(Runtime& rt, eval::Args a) {
  if (ui::Browse* b = grid_of(rt, a[0])) b->force_stable(rt);
  return {};
}

Value db_freshorder(Runtime& rt, eval::Args a) {
  if (ui::Browse* b = grid_of(rt, a[0])) refresh(rt, *b);
  return {};
}

Value db_colors(Runtime& rt, eval::Args a) {
  std::shared_ptr<ui::BrowseColumn> col;
  if (a[0].is_object()) col = std::dynamic_pointer_cast<ui::BrowseColumn>(a[0].as_object());
  ui::Browse* b = grid_at_work(rt);
  if (!col && a[0].is_number() && b) {
    long n = as_long(a[0]);
    if (n >= 1 && static_cast<size_t>(n) <= b->columns().size()) col = b->columns()[static_cast<size_t>(n) - 1];
  }
  if (!col) return Value::logical(false);
  col->colour_block = a[1];
  if (b) b->refresh_all();
  return Value::logical(true);
}

Value move_right(Runtime& rt, eval::Args a) {
  ui::Browse* b = grid_of(rt, a[0]);
  return Value::integer(b ? step_off_hidden(*b, 1) : 0);
}

Value move_left(Runtime& rt, eval::Args a) {
  ui::Browse* b = grid_of(rt, a[0]);
  return Value::integer(b ? step_off_hidden(*b, -1) : 0);
}

}  // namespace

void register_grid(eval::Registry& reg) {
  reg.function("DB_COLUMNS", db_columns_fn);       // the column list from the column lists
  reg.function("DB_BROWSE", db_browse_fn);         // the grid loop over COLUMNS; KODER
  reg.function("DB_GOTO", db_goto);                // soft seek; with .T. one record back
  reg.function("DB_SKIP", db_skip);                // move inside a range condition
  reg.function("DB_FORCESTABLE", db_forcestable);  // draw the grid completely
  reg.function("DB_FRESHORDER", db_freshorder);    // all rows again, the record kept
  reg.function("DB_COLORS", db_colors);            // a column's colour callback
  reg.function("MOVERIGHT", move_right);           // off zero-width columns
  reg.function("MOVELEFT", move_left);
}

}  // namespace kvel::common::browse
