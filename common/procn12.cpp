/*
 * Runs a step's table of parallel lists: each A line names an expression that yields a list, and
 * the grid shows one element of every list per row, while M lines add computed columns. Every
 * column reads the shared private AINDEX as its row. The go-top, go-bottom and skip blocks move
 * that index, and the handlers and the edit read and write it too. The private MAXLEN keeps the
 * longest list's length, CPOS the current column and NORT the key bar that the N lines build. With
 * the choose flag, Enter leaves the step through the transition in parameter 2, with AINDEX as the
 * chosen value.
 */
#include "common/procn12.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/cp866_text.h"
#include "common/grid_util.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/browse.h"
#include "platform/ui/callback.h"
#include "platform/ui/form.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_state.h"
#include "platform/ui/window.h"

namespace kvel::common {

using eval::Runtime;
using eval::Value;
namespace sc = screen;
using grid::as_long;
using grid::fn;
using grid::put_first;
using grid::trimmed;
using grid::truthy;

namespace {

// The key code under which the F10 handler is installed and compared.
constexpr int kKeyF10 = -9;

// Takes the substring at 1-based position pos. Position 0 wraps to a huge unsigned value, so it
// yields empty text, as a position past the end does.
std::string part(const std::string& s, size_t pos, size_t len) {
  return pos - 1 < s.size() ? s.substr(pos - 1, len) : std::string();
}
// Gives the i-th ';' item of a line, or empty text when the line is shorter.
std::string item(const std::vector<std::string>& f, size_t i) { return i < f.size() ? f[i] : ""; }

// A list column (A) or a computed one (M, or an A line whose list was empty
// at the start).
struct Column {
  // The list, expr, width, when and valid texts are expressions that are evaluated again each time
  // they are used, so a column follows later changes to its variables.
  std::string heading, list, expr, width, picture, when, valid;
  Value colour_block;
  bool computed = false;
  int shown_width = -1;  // -1 natural, 0 evaluated but not shown
};

// The blank of a value's type: 0, spaces of its length, the empty date, an
// empty memo text, .F.; a list gives a list of blanks of the same length.
Value blank_of(const Value& v) {
  if (v.is_number()) return Value::integer(0);
  if (v.is_memo()) return Value::memo("");
  if (v.is_string()) return Value::string(std::string(v.as_string().size(), ' '));
  if (v.is_date()) return Value::date(0);
  if (v.is_logical()) return Value::logical(false);
  if (v.is_array()) {
    Value a = Value::new_array();
    for (const Value& e : v.as_array()->items) a.as_array()->items.push_back(blank_of(e));
    return a;
  }
  return {};
}

// AINDEX is the single row cursor that every column and block uses. A list shorter than the
// current row shows empty text there and is not edited.
class ListBrowse {
 public:
  explicit ListBrowse(Step& step) : step_(step), rt_(step.rt()) {}
  void run();

 private:
  // AINDEX is read back as at least 1, whatever value a handler has left in it.
  long aindex() { return std::max(1L, as_long(rt_.memvars().get("AINDEX"), 1)); }
  void set_aindex(long n) { rt_.memvars().assign("AINDEX", Value::integer(n)); }
  // The list of a column as it is now; nothing when it is no list.
  std::optional<Value> list_of(const Column& c) {
    if (c.list.empty()) return std::nullopt;
    Value v = eval::evaluate(rt_, c.list);
    if (!v.is_array()) return std::nullopt;
    return v;
  }
  long length_of(const Column& c) {
    auto l = list_of(c);
    return l ? static_cast<long>(l->as_array()->items.size()) : 0;
  }
  const Column* first_list() const {
    for (const Column& c : cols_)
      if (!c.computed) return &c;
    return nullptr;
  }
  // The last row of the grid is the length of the first list column (at least 1), or 1 when every
  // column is computed.
  long bottom() {
    const Column* c = first_list();
    return c ? std::max(1L, length_of(*c)) : 1;
  }
  long skip(long n);
  // The numeric picture of a column's width item ("" none).
  std::string numeric_picture(const Column& c) {
    if (trimmed(c.width).empty()) return "";
    Value w = eval::evaluate(rt_, c.width);
    if (w.is_string()) return w.as_string();
    // A width of 5 gives "@R 99999". A text width is used as the picture itself.
    if (w.is_number() && w.as_int() > 0)
      return "@R " + std::string(static_cast<size_t>(w.as_int()), '9');
    return "";
  }
  Value cell(const Column& c);
  void read_lines();
  void add_row();
  void delete_row();
  void recount();
  // Calls `change` with the elements of every list column's list that
  // reaches row i (a shorter list has no element there).
  template <class Change>
  void each_list_at(long i, Change change) {
    for (const Column& c : cols_) {
      auto l = c.computed ? std::nullopt : list_of(c);
      if (l && i <= static_cast<long>(l->as_array()->items.size())) change(l->as_array()->items);
    }
  }
  void edit(const Column& c, int first_key);

  Step& step_;
  Runtime& rt_;
  std::vector<Column> cols_;
  std::vector<const Column*> shown_;
  std::vector<std::vector<std::string>> bar_;
  std::shared_ptr<ui::Browse> b_;
  std::string colours_;
};

// Moves AINDEX within 1 to the length of the current column's list. On a computed column, the
// first list column's length is used. It returns the rows actually moved, as the browse expects.
long ListBrowse::skip(long n) {
  if (n == 0) return 0;
  // col_pos is 1-based, and shown_ holds the visible columns in grid order.
  const Column* c = shown_.empty() ? nullptr : shown_[static_cast<size_t>(b_->col_pos() - 1)];
  if (!c || c->computed) c = first_list();
  long last = c ? std::max(1L, length_of(*c)) : 1;
  long was = aindex();
  // For example, with AINDEX 3, n = 5 and a list of 6, AINDEX becomes 6 and the result is 3.
  long now = std::clamp(was + n, 1L, last);
  set_aindex(now);
  return now - was;
}

// A computed column with no expression, such as a list that was empty at the start, shows NIL.
Value ListBrowse::cell(const Column& c) {
  if (c.computed) return c.expr.empty() ? Value() : eval::evaluate(rt_, c.expr);
  auto l = list_of(c);
  long i = aindex();
  // Past the end of its own list, a column shows empty text.
  if (!l || i > static_cast<long>(l->as_array()->items.size())) return Value::string("");
  Value v = l->as_array()->items[static_cast<size_t>(i - 1)];
  std::string pic = v.is_number() ? numeric_picture(c) : "";
  if (!pic.empty()) return fn(rt_, "TRANSFORM", {v, Value::string(pic)});
  return v;
}

void ListBrowse::read_lines() {
  // Column lines start at parameter 4. Parameters 1 to 3 are the window, the transition and the
  // colours.
  for (size_t n = 4; n <= step_.count(); ++n) {
    std::vector<std::string> f = ui::split(step_.param(n), ';');
    if (f.empty()) continue;
    std::string type = rtl::cp866::upper(trimmed(f[0]));
    if (type == "N") {
      // Up to four bar lists are kept, each taking items 1 to 10 of its line.
      if (bar_.size() < 4)
        bar_.emplace_back(f.begin() + 1,
                          f.begin() + static_cast<long>(std::min<size_t>(f.size(), 11)));
    } else if (type == "#" || type == "B" || type == "E") {
      // These lines are evaluated only for their effects, before the columns are built.
      if (!trimmed(item(f, 1)).empty()) eval::evaluate(rt_, item(f, 1));
    } else if (type == "A" || type == "M") {
      Column c;
      c.heading = step_.text(item(f, 1));
      std::string colour = trimmed(item(f, 3));
      if (!colour.empty()) c.colour_block = eval::evaluate(rt_, colour);
      c.width = item(f, 4);
      if (type == "A") {
        c.list = trimmed(item(f, 2));
        c.picture = item(f, 5);
        c.when = trimmed(item(f, 6));
        c.valid = trimmed(item(f, 7));
        // A list empty at the start is shown as a computed column.
        auto l = list_of(c);
        // Because it counts as computed, it is skipped when rows are added or deleted, and it is
        // never edited.
        c.computed = !l || l->as_array()->items.empty();
      } else {
        c.expr = trimmed(item(f, 2));
        c.computed = true;
      }
      // Only a numeric width fixes shown_width. A text width stays a picture, and the column keeps
      // its natural width.
      if (!trimmed(c.width).empty()) {
        Value w = eval::evaluate(rt_, c.width);
        if (w.is_number()) c.shown_width = static_cast<int>(w.as_int());
      }
      cols_.push_back(std::move(c));
    }
  }
}

void ListBrowse::recount() {
  long longest = 0;
  // Computed columns count as 0, since they have no list.
  for (const Column& c : cols_) longest = std::max(longest, length_of(c));
  rt_.memvars().assign("MAXLEN", Value::integer(longest));
}

// "+": a blank element after the current one in every list, then the new
// row is current.
void ListBrowse::add_row() {
  long i = aindex();
  each_list_at(i, [&](std::vector<Value>& items) {
    // The blank takes the type of the current element. With i = 2, it is inserted at index 2, so
    // it becomes row 3.
    items.insert(items.begin() + i, blank_of(items[static_cast<size_t>(i - 1)]));
  });
  recount();
  // Moving down calls skip, which makes the new row current. Home goes back to the first column.
  b_->down();
  b_->home();
  b_->refresh_all();
}

// "-": the current element goes from every list; the only one is blanked.
void ListBrowse::delete_row() {
  long i = aindex();
  each_list_at(i, [&](std::vector<Value>& items) {
    // A list is never emptied. Its last element is blanked instead, so the list keeps row 1.
    if (items.size() > 1) {
      items.erase(items.begin() + (i - 1));
    } else {
      items[0] = blank_of(items[0]);
    }
  });
  recount();
  int row = b_->row_pos();
  // The row above the deleted one becomes current. Deleting row 1 keeps row 1.
  set_aindex(std::max(1L, i - 1));
  b_->home();
  // The cursor moves up one screen line with the index, but stays at the top when row 1 was
  // deleted.
  b_->set_row_pos(i > 1 ? std::max(1, row - 1) : 1);
}

// The edit of the current element: its picture, or with a numeric picture
// the text that converts back to a number; VALID on leaving.
void ListBrowse::edit(const Column& c, int first_key) {
  auto l = list_of(c);
  long i = aindex();
  if (!l || i > static_cast<long>(l->as_array()->items.size())) return;
  Value list = *l;
  size_t at = static_cast<size_t>(i - 1);
  Value before = list.as_array()->items[at];
  std::string pic = before.is_number() ? numeric_picture(c) : "";
  bool as_text = !pic.empty();
  // The column's own picture wins over the numeric picture made from its width.
  std::string picture = trimmed(c.picture).empty() ? pic : c.picture;
  // For example, with width 10 and a 30-character text, the picture is "@S10", so the text scrolls
  // inside the cell.
  if (picture.empty() && c.shown_width > 0 && before.is_string() &&
      static_cast<int>(before.as_string().size()) > c.shown_width)
    picture = "@S" + std::to_string(c.shown_width);
  // The get/set block writes into the list's item vector. With a numeric picture, the edited text
  // goes back through VAL, and the shown value through TRANSFORM.
  Value block = eval::native_block([list, at, as_text, pic](Runtime& r2, eval::Args v) -> Value {
    auto& items = list.as_array()->items;
    // The list may have become shorter while the block was alive. The block then neither reads nor
    // writes.
    if (at >= items.size()) return {};
    if (v.size() > 0 && !v[0].is_nil()) {
      items[at] = as_text && v[0].is_string() ? fn(r2, "VAL", {v[0]}) : v[0];
      return v[0];
    }
    return as_text ? fn(r2, "TRANSFORM", {items[at], Value::string(pic)}) : items[at];
  });
  std::vector<std::string> cl = ui::split(colours_, ',');
  // Padding to two items lets a colour spec with fewer than two entries still index cl[0] and
  // cl[1].
  cl.resize(std::max<size_t>(cl.size(), 2));
  auto g = std::make_shared<ui::GetField>(b_->cell_row(), b_->cell_col(), block, c.list, picture,
                                          cl[0] + "," + cl[1]);
  if (!c.valid.empty()) g->valid = Value::string(c.valid);
  if (first_key) put_first(rt_, {first_key});
  sc::Keyboard& kb = sc::keyboard_of(rt_);
  ui::UiState& ui = ui::ui_state(rt_);
  bool exit_was = ui.read_exit;
  // read_exit lets the arrow keys end the read. The earlier setting is put back afterwards.
  ui.read_exit = true;
  ui::read_modal(rt_, {g});
  ui.read_exit = exit_was;
  int last = kb.last_key();
  // A field left with Esc (or F10) keeps the element it had.
  if ((last == sc::kKeyEsc || last == kKeyF10) && at < list.as_array()->items.size())
    list.as_array()->items[at] = before;
  b_->refresh_current();
  // A read ended by a move key queues that key again, so the grid moves as well.
  if (last == sc::kKeyUp || last == sc::kKeyDown || last == sc::kKeyPgUp || last == sc::kKeyPgDn)
    put_first(rt_, {last});
}

void ListBrowse::run() {
  sc::Screen& scr = sc::screen_of(rt_);
  sc::Keyboard& kb = sc::keyboard_of(rt_);
  eval::Memvars& mv = rt_.memvars();
  step_.jump();
  std::string p = step_.param(1);
  // Padding to 22 characters keeps the flag indexes 15 to 21 inside the text.
  p.resize(std::max<size_t>(p.size(), 22), ' ');
  auto num = [&](size_t pos, size_t len) {
    return static_cast<int>(field_number(rt_, part(p, pos, len), 0));
  };
  // The 1-based positions 8, 10, 12 and 14 hold the two-digit top, left, bottom and right of the
  // window.
  sc::Rect r{num(8, 2), num(10, 2), num(12, 2), num(14, 2)};
  // The flags sit at 1-based positions 16 to 21: restore, shadow, frame digit, row editing, narrow
  // separators and choose. Position 22 is the count of frozen columns.
  bool restore = p[15] == '1', shadow = p[16] == '1', edit_rows = p[18] == '1',
       narrow = p[19] == '1', choose = p[20] == '1';
  int frame = p[17] >= '0' && p[17] <= '9' ? p[17] - '0' : 0;
  int frozen = p[21] >= '0' && p[21] <= '9' ? p[21] - '0' : 0;
  // A window off the screen is kept on it, with room for a row inside.
  r.top = std::clamp(r.top, 0, 22);
  r.left = std::clamp(r.left, 0, 77);
  r.bottom = std::clamp(r.bottom, r.top + 2, 24);
  r.right = std::clamp(r.right, r.left + 2, 79);
  Transition chosen = Transition::parse(step_.param(2));
  const std::string& cp = step_.param(3);
  // Each two-digit code in parameter 3 becomes one colour of a comma-separated spec. For example,
  // "0102" gives colours 1 and 2.
  for (size_t i = 0; i + 2 <= cp.size(); i += 2)
    colours_ += (colours_.empty() ? "" : ",") + step_.colour(field_number(rt_, cp.substr(i, 2), 0));
  // These privates are what the list expressions, the handlers and the edit see while the grid
  // runs.
  mv.declare_private("AINDEX", Value::integer(1));
  mv.declare_private("MAXLEN", Value::integer(0));
  mv.declare_private("COLORS", Value::string(colours_));
  mv.declare_private("NORT");
  mv.declare_private("FREZ", Value::integer(frozen));
  mv.declare_private("CPOS", Value::integer(1));
  ui::WindowGuard guard(rt_, restore ? std::optional<sc::Rect>(sc::Rect{}) : std::nullopt);
  // F10 leaves the grid and an edit as Esc does.
  Value f10 = kb.set_handler(kKeyF10, eval::native_block([](Runtime& r2, eval::Args) {
                               put_first(r2, {sc::kKeyEsc});
                               return Value();
                             }));
  struct F10Back {
    sc::Keyboard& kb;
    Value h;
    ~F10Back() { kb.set_handler(kKeyF10, h); }
  } f10_back{kb, f10};
  int last = 0;
  until_break([&] {
    // The lines are read inside the loop body. The whole grid is then built from them.
    read_lines();
    recount();
    if (!bar_.empty()) {
      std::vector<Value> lists;
      for (const auto& items : bar_) {
        Value a = Value::new_array();
        for (const std::string& it : items)
          a.as_array()->items.push_back(Value::string(step_.text(it)));
        lists.push_back(a);
      }
      // ONORTNEW receives one array of texts for each N line. Its result is shown after every
      // stabilisation through ONORTDISP.
      mv.assign("NORT",
                eval::call_function(rt_, "ONORTNEW", eval::Args(lists.data(), lists.size())));
    }
    std::vector<std::string> cl = ui::split(colours_, ',');
    sc::Attr window = cl.empty() ? scr.colour() : sc::parse_colour(cl[0]);
    scr.clear(r, window);
    if (frame > 0) scr.box(r, frame, window);
    if (shadow && r.bottom < scr.max_row() && r.right < scr.max_col()) scr.shadow(r);
    // With a frame, the grid sits inside it but reaches down to the frame's bottom line, where the
    // footing separators are drawn.
    sc::Rect inner = frame > 0 ? sc::Rect{r.top + 1, r.left + 1, r.bottom, r.right - 1} : r;
    b_ = std::make_shared<ui::Browse>(inner);
    b_->colour_spec = colours_;
    const char* foot = narrow ? (frame == 2   ? "═"
                                 : frame == 0 ? " "
                                              : "─")
                              : (frame == 2   ? "═╧═"
                                 : frame == 0 ? "   "
                                              : "─┴─");
    b_->head_sep = ru(narrow ? "─" : "─┬─");
    b_->col_sep = ru(narrow ? "│" : " │ ");
    b_->foot_sep = ru(foot);
    b_->go_top_block = eval::native_block([this](Runtime&, eval::Args) {
      set_aindex(1);
      return Value();
    });
    b_->go_bottom_block = eval::native_block([this](Runtime&, eval::Args) {
      set_aindex(bottom());
      return Value();
    });
    b_->skip_block = eval::native_block([this](Runtime&, eval::Args a) {
      return Value::integer(skip(a.size() > 0 ? as_long(a[0]) : 0));
    });
    std::vector<const Column*> at_rest;
    for (const Column& c : cols_) {
      // A width of 0 keeps the column off the grid. Its cell is still evaluated on every key
      // cycle, for its effects.
      if (c.shown_width == 0) {
        at_rest.push_back(&c);
        continue;
      }
      const Column* cp2 = &c;
      auto col = std::make_shared<ui::BrowseColumn>(
          c.heading, eval::native_block([this, cp2](Runtime&, eval::Args) { return cell(*cp2); }));
      col->width = c.shown_width;
      col->colour_block = c.colour_block;
      col->def_colour = {5, 4, 3, 5};
      b_->add_column(col);
      shown_.push_back(&c);
    }
    // With no visible column, the body ends at once.
    if (shown_.empty()) return;
    b_->set_freeze(frozen);
    for (;;) {
      // The grid is stabilised again until a key is waiting.
      if (!b_->stabilize_until_key(rt_)) continue;
      for (const Column* c : at_rest) cell(*c);
      mv.assign("CPOS", Value::integer(b_->col_pos()));
      if (!mv.get("NORT").is_nil()) fn(rt_, "ONORTDISP", {mv.get("NORT")});
      scr.set_pos(b_->cell_row(), b_->cell_col());
      int key = kb.inkey(rt_, 0);
      if (!kb.handler(key).is_nil()) {
        long row = aindex();
        kb.run_handler(rt_, key);
        key = kb.last_key();
        // A handler may set CPOS to move the current column. Values outside the visible columns
        // are ignored.
        long cpos = as_long(mv.get("CPOS"), b_->col_pos());
        if (cpos != b_->col_pos() && cpos >= 1 && cpos <= static_cast<long>(shown_.size()))
          b_->set_col_pos(static_cast<int>(cpos));
        recount();
        if (aindex() != row) b_->refresh_all();
        // The F10 handler has queued Esc, and the next read takes it and ends the grid.
        if (key == kKeyF10) continue;  // its Esc is read next
      }
      last = key;
      if (key == sc::kKeyEsc) break;
      const Column& c = *shown_[static_cast<size_t>(b_->col_pos() - 1)];
      if (key == '+' || key == '-') {
        // Without row editing, '+' and '-' are dropped. They never reach a cell as typed
        // characters.
        if (edit_rows) key == '+' ? add_row() : delete_row();
        continue;
      }
      if (key == sc::kKeyEnter && choose) break;
      // Enter edits with no first key. A printable key is passed on as the first character typed.
      // A WHEN expression that fails leaves the cell alone.
      if (key == sc::kKeyEnter || (key >= 32 && key <= 255)) {
        if (!c.computed && (c.when.empty() || truthy(eval::evaluate(rt_, c.when))))
          edit(c, key == sc::kKeyEnter ? 0 : key);
        continue;
      }
      b_->apply_key(rt_, key);
      b_->refresh_current();
    }
  });
  // The transition is taken only when the grid ended on Enter with choose set. An Esc leaves the
  // step as it is.
  if (choose && last == sc::kKeyEnter) {
    step_.leave(chosen);
    step_.set_chosen(Value::integer(aindex()));
  }
}

}  // namespace

// Runs the list grid for the given step.
void procn12(Step& step) { ListBrowse(step).run(); }

// Registers no functions.
void register_procn12(eval::Registry&) {}

}  // namespace kvel::common
