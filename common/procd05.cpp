/*
 * Reads a screen description of up to several browse windows from the step's parameter lines,
 * shows them side by side, and lets the user move between them and browse, edit, mark, pack or
 * choose records. MultiWindow parses the first parameter's header and builds the window list
 * through read_windows. It draws every window once, then runs one Window at a time in its key
 * loop. Each Window rebuilds its grid and private variables on each run and reports through the
 * RETCODE variable: 1 next, 2 previous, 3 end, 0 redraw all. The window in use redraws the windows
 * after it whenever it moves to another record, so that windows over related tables stay linked.
 */
#include "common/procd05.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/grid_util.h"
#include "common/keys.h"
#include "common/procl03.h"
#include "common/scrolbar.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/store/api.h"
#include "platform/ui/browse.h"
#include "platform/ui/callback.h"
#include "platform/ui/editor.h"
#include "platform/ui/form.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_state.h"
#include "platform/ui/window.h"
#include "platform/rtl/console_settings.h"

namespace kvel::common {

using eval::Runtime;
using eval::Value;
namespace sc = screen;
namespace api = store::api;
using grid::as_long;
using grid::fn;
using grid::in_area;
using grid::put_first;
using grid::trimmed;
using grid::truthy;

namespace {

// Key codes as the keyboard reports them here; the F1 to F10 codes run from -1 downward, which
// run_key_variable relies on.
constexpr int kKeyF8 = -7;
constexpr int kKeyF10 = -9;
// NKEY value while a window is only drawn, so that the description's handlers can tell a redraw
// from a keypress.
constexpr int kDrawOnly = 255;

// Characters `pos` (1-based) to `pos + len - 1` of a string, "" past its end.
std::string part(const std::string& s, size_t pos, size_t len = std::string::npos) {
  // For pos 0, pos - 1 wraps to the largest size_t and the result is "". Example: part("ABCDE", 4,
  // 2) is "DE" and part("ABC", 5) is "".
  return pos - 1 < s.size() ? s.substr(pos - 1, len) : std::string();
}
// True only when the character at pos is exactly "1"; a blank, any other digit or a position past
// the end is false.
bool flag(const std::string& s, size_t pos) { return part(s, pos, 1) == "1"; }

struct Column {
  // Frozen columns are always evaluated as expressions in the window's own area, whatever their
  // text.
  bool frozen = false;  // "$": an expression before the other columns
  // An area other than 0 or 99 names another table's area, whose field the column shows.
  long area = 0;        // 0: the window's area; 99: computed
  int width = 0;        // 0: natural
  std::string text;     // field name or expression
  std::string heading;
  bool expression() const { return frozen || area == 99; }
};

// One "#" block parsed: the frame, the options line, the colour line, up to four key bar lines and
// the column lines.
struct WindowDef {
  sc::Rect rect;
  bool narrow = false, shadow = false;
  long area = 0;
  // With enter_mode 2, Enter takes the step's chosen transition with the record number; del
  // enables Del and F8, sel enables Ins, app allows the empty row below the last record.
  int enter_mode = 0;  // 1 edit the cell, 2 choose the record
  bool del = false, sel = false, app = false;
  // Ten colour numbers from the colour line: 1 to 8 make the grid's colour spec, 9 the frame, and
  // the first window's tenth the screen clear.
  long colours[10] = {};
  std::vector<std::vector<std::string>> bar;  // plain, Shift, Ctrl, Alt
  std::vector<Column> cols;
  bool usable = false;  // the area and colour lines are there
};

struct FixedText {
  long colour = 0;
  int row = 0, col = 0;
  std::string text;
};

// The window blocks ("#" lines and what follows them) and the fixed texts.
std::vector<WindowDef> read_windows(Step& step, std::vector<FixedText>& texts) {
  Runtime& rt = step.rt();
  std::vector<WindowDef> wins;
  size_t at = 0;  // line within the current block, the "#" line 0
  bool bar_lines = false;
  // Starts at the second parameter because the first is the header read by MultiWindow::run. A
  // second parameter starting with "@" is neither "*" nor "#" and comes before any block, so it is
  // skipped here.
  for (size_t n = 2; n <= step.count(); ++n) {
    const std::string& p = step.param(n);
    if (!p.empty() && p[0] == '*') {
      // A "*" line: colour in columns 2-3, row in 4-5, column in 6-7, and the text from column 8.
      texts.push_back({field_number(rt, part(p, 2, 2)),
                       static_cast<int>(field_number(rt, part(p, 4, 2))),
                       static_cast<int>(field_number(rt, part(p, 6, 2))), part(p, 8)});
      continue;
    }
    if (!p.empty() && p[0] == '#') {
      WindowDef w;
      // A "#" line: frame top, left, bottom and right in columns 4-5, 6-7, 8-9 and 10-11, then the
      // narrow flag at 12 and the shadow flag at 13.
      w.rect = {static_cast<int>(field_number(rt, part(p, 4, 2))),
                static_cast<int>(field_number(rt, part(p, 6, 2))),
                static_cast<int>(field_number(rt, part(p, 8, 2))),
                static_cast<int>(field_number(rt, part(p, 10, 2)))};
      w.narrow = flag(p, 12);
      w.shadow = flag(p, 13);
      wins.push_back(std::move(w));
      at = 0;
      continue;
    }
    // Lines before the first "#" line belong to no window and are ignored.
    if (wins.empty()) continue;
    WindowDef& w = wins.back();
    ++at;
    if (at == 1) {
      // The options line: area in columns 1-2, enter mode at 3, then the Del, Ins and append flags
      // at 4, 5 and 6.
      w.area = field_number(rt, part(p, 1, 2));
      w.enter_mode = static_cast<int>(field_number(rt, part(p, 3, 1)));
      w.del = flag(p, 4);
      w.sel = flag(p, 5);
      w.app = flag(p, 6);
      continue;
    }
    if (at == 2) {
      for (size_t i = 0; i < 10; ++i) w.colours[i] = field_number(rt, part(p, 2 * i + 1, 2));
      // A frame needs room for one row and one column inside, on the screen.
      const sc::Rect& f = w.rect;
      // Example: top 2 and bottom 4 give 4 - 2 = 2, which leaves row 3 for the grid; a frame one
      // row shorter is rejected.
      w.usable = w.area > 0 && f.top >= 0 && f.left >= 0 && f.bottom <= 24 && f.right <= 79 &&
                 f.bottom - f.top >= 2 && f.right - f.left >= 2;
      bar_lines = true;
      continue;
    }
    if (bar_lines && at <= 7 && !p.empty() && (p[0] == 'N' || p[0] == 'n')) {
      if (w.bar.size() < 4) w.bar.push_back(ui::split(part(p, 3), ';'));
      continue;
    }
    // Any other line ends the key bar and is read as a column; a line without "/" adds no column.
    bar_lines = false;
    size_t slash = p.find('/');
    if (slash == std::string::npos) continue;
    Column c;
    if (p[0] == '$') {
      c.frozen = true;
      c.text = trimmed(p.substr(1, slash - 1));
    } else {
      c.area = field_number(rt, part(p, 1, 2));
      c.width = static_cast<int>(field_number(rt, part(p, 3, 2)));
      // A plain column has its area in columns 1-2, its width in 3-4 and its text from column 5 up
      // to the "/". A "/" within the first four characters gives an empty text.
      c.text = trimmed(slash > 4 ? p.substr(4, slash - 4) : "");
    }
    c.heading = p.substr(slash + 1);
    // A field text naming a variable stands for the variable's text.
    if (const Value* v = rt.memvars().find(c.text); v && v->is_string())
      c.text = trimmed(v->as_string());
    w.cols.push_back(std::move(c));
  }
  // A block without its area and colour lines cannot be shown: the user
  // is told which one, and the others are used.
  for (size_t i = 0; i < wins.size(); ++i) {
    if (wins[i].usable) continue;
    AlertSpec a;
    a.lines = {ru("Окно ") + std::to_string(i + 1) + ru(" описано не полностью:"),
               ru("нет строки области, строки цветов или места на экране")};
    a.colours = list_of_colours({13, 2, 77});
    clalert(rt, a);
  }
  // Blocks are reported by their position among all blocks, counted from 1, before the unusable
  // ones are removed, so the numbers match the description.
  std::erase_if(wins, [](const WindowDef& w) { return !w.usable; });
  return wins;
}

// "W/B" made bright: "W+/B".
std::string bright(std::string colour) {
  size_t slash = colour.find('/');
  // Example: "GR" has no slash and becomes "GR+"; "W+/B" already has "+" before its slash and is
  // returned unchanged.
  size_t at = slash == std::string::npos ? colour.size() : slash;
  if (colour.substr(0, at).find('+') == std::string::npos) colour.insert(at, "+");
  return colour;
}

// Values of different types never compare equal, except two nils. edit_cell uses this to tell
// whether anything was typed on the new row.
bool same_value(const Value& a, const Value& b) {
  if (a.is_string() && b.is_string()) return a.as_string() == b.as_string();
  if (a.is_number() && b.is_number()) return a.as_double() == b.as_double();
  if (a.is_date() && b.is_date()) return a.as_date() == b.as_date();
  if (a.is_logical() && b.is_logical()) return a.as_logical() == b.as_logical();
  return a.is_nil() && b.is_nil();
}

class MultiWindow;

// One window while it is drawn or runs: its grid over its area.
class Window {
 public:
  // The window is a short-lived object: MultiWindow builds a new one for every draw and every run,
  // so append_, drawn_at_ and the grid start fresh each time.
  Window(MultiWindow& mw, const WindowDef& def, bool draw_only);
  // Runs the key loop (or only draws); the window's RETCODE.
  long run();

 private:
  store::WorkArea* area() const { return store::store(rt_).area(static_cast<int>(def_.area)); }
  bool at_eof() const {
    store::WorkArea* w = area();
    return !w || w->eof();
  }
  std::string colour(int n) const { return colr(rt_, def_.colours[n - 1]); }
  void set_up();
  void draw_frame(bool active);
  long skipper(long n);
  long apply_key(int key);
  void move_key(int key);
  bool has(std::string_view field) const {
    store::WorkArea* w = area();
    return w && api::has_field(*w, field);
  }
  Value get(std::string_view field) const {
    store::WorkArea* w = area();
    if (!w) return {};
    return api::get_field(rt_, *w, field).value_or(Value());
  }
  std::string status() const {
    return has("STATUS") ? trimmed(get("STATUS").as_string()) : std::string();
  }
  bool lock_record();
  void toggle_mark(bool deletion);
  void pack();
  void key_help();
  void edit_cell(int first_key);
  void edit_memo(const Column& c);
  bool run_key_variable(int key);
  void follow();

  MultiWindow& mw_;
  Runtime& rt_;
  const WindowDef& def_;
  bool draw_only_;
  // While set, skipping past the last record counts one more row and leaves the area at end of
  // file, where edit_cell appends.
  bool append_ = false;  // the empty row below the last is the current one
  std::shared_ptr<ui::Browse> b_;
  std::vector<const Column*> shown_;
  int frozen_ = 0;
  std::string filter_;     // the area's filter expression, "" none
  // Zero means not yet set; follow takes the first record the window rests on.
  uint32_t drawn_at_ = 0;  // the record the other windows were drawn for
};

class MultiWindow {
 public:
  explicit MultiWindow(Step& step) : step_(step), rt_(step.rt()) {}
  void run();

  Step& step_;
  Runtime& rt_;
  std::vector<WindowDef> wins_;
  // Index of the window in use; it wraps around on Tab and Shift-Tab.
  size_t current_ = 0;
  // The step's code on Esc, F10 or a missing table, taken from the header's second character.
  long esc_code_ = 0;
  Transition chosen_;  // the move of a chosen record
  long seconds_ = 0;

  // The other windows drawn again (only those after the one in use: the
  // windows of a document's lines come after the document's), so that
  // windows over related tables follow the record of the one in use.
  void draw_others(bool after_only = false) {
    // Each window is drawn by a temporary draw-only Window, whose run selects that window's area.
    // Callers that continue in the window in use must select its area again.
    for (size_t i = after_only ? current_ + 1 : 0; i < wins_.size(); ++i) {
      if (i != current_) Window(*this, wins_[i], true).run();
    }
  }
};

Window::Window(MultiWindow& mw, const WindowDef& def, bool draw_only)
    : mw_(mw), rt_(mw.rt_), def_(def), draw_only_(draw_only) {}

// The grid's skip block: it moves up to n rows and returns how many it moved, which may be fewer
// at either end. Zero or an empty table moves nothing.
long Window::skipper(long n) {
  store::WorkArea* w = area();
  if (n == 0 || !w || w->count() == 0) return 0;
  long moved = 0;
  while (moved < n && !w->eof()) {
    fn(rt_, "DBSKIP", {Value::integer(1)});
    if (w->eof()) {
      // Forward from the last record: with the append row, the move onto end of file counts as a
      // row. Otherwise the area steps back so that the grid never rests on end of file.
      if (append_) {
        ++moved;  // onto the new-record row
      } else {
        fn(rt_, "DBSKIP", {Value::integer(-1)});
      }
      break;
    }
    ++moved;
  }
  while (moved > n) {
    fn(rt_, "DBSKIP", {Value::integer(-1)});
    // Example: n = -3 on record 2 moves to record 1, and the next step back sets bof, so the block
    // returns -1.
    if (w->bof()) {
      // The beginning, on a record the filter hides when it hides them all.
      if (!filter_.empty() && !truthy(eval::evaluate(rt_, filter_)))
        fn(rt_, "DBGOTO", {Value::integer(0)});
      break;
    }
    --moved;
  }
  return moved;
}

void Window::draw_frame(bool active) {
  sc::Screen& scr = sc::screen_of(rt_);
  std::string c = colour(9);
  // The window in use has the bright form of colour 9.
  sc::Attr a = sc::parse_colour(active ? bright(c) : c);
  if (active) {
    // The extra ninth box character only in the active form fills the frame's inside. The inactive
    // form redraws the border alone, so the rows shown stay on screen.
    scr.box(def_.rect, ru("╔═╗║╝═╚║ "), a);
    if (def_.shadow) scr.shadow(def_.rect);
  } else {
    scr.box(def_.rect, ru("╔═╗║╝═╚║"), a);
  }
}

void Window::set_up() {
  eval::Memvars& mv = rt_.memvars();
  // Every grid block works relative to this selection, so it must come before the browse is built.
  fn(rt_, "DBSELECTAREA", {Value::integer(def_.area)});
  // A record the area's filter hides now (a related window moved) gives
  // way to the first one.
  if (area()) {
    filter_ = trimmed(fn(rt_, "DBFILTER").as_string());
    if (at_eof() || (!filter_.empty() && !truthy(eval::evaluate(rt_, filter_)))) fn(rt_, "DBGOTOP");
  }
  const sc::Rect& r = def_.rect;
  // The grid sits one cell inside the frame on every side.
  auto b = std::make_shared<ui::Browse>(sc::Rect{r.top + 1, r.left + 1, r.bottom - 1, r.right - 1});
  std::string spec;
  for (int i = 1; i <= 8; ++i) {
    spec += (i > 1 ? "," : "") + colour(i);
    // CLR1 to CLR8 hold the window's colours for the description's own expressions; they are
    // released when run's private frame ends.
    mv.declare_private("CLR" + std::to_string(i), Value::string(colour(i)));
  }
  b->colour_spec = spec;
  b->head_sep = ru(def_.narrow ? "╤═" : "═╤═");
  b->col_sep = ru(def_.narrow ? "│" : " │ ");
  // These blocks capture this, so the browse must not outlive the Window that built it.
  b->go_top_block = eval::native_block([this](Runtime& r2, eval::Args) {
    fn(r2, "DBGOTOP");
    return Value();
  });
  b->go_bottom_block = eval::native_block([this](Runtime& r2, eval::Args) {
    fn(r2, "DBGOBOTTOM");
    return Value();
  });
  b->skip_block = eval::native_block([this](Runtime&, eval::Args a) {
    return Value::integer(skipper(a.size() > 0 ? as_long(a[0]) : 0));
  });
  // Frozen columns go first, in their own order, followed by the rest; set_freeze keeps that many
  // at the left.
  std::vector<const Column*> order;
  for (const Column& c : def_.cols)
    if (c.frozen) order.push_back(&c);
  frozen_ = static_cast<int>(order.size());
  for (const Column& c : def_.cols)
    if (!c.frozen) order.push_back(&c);
  for (const Column* c : order) {
    long a = c->area == 0 || c->expression() ? def_.area : c->area;
    std::string text = c->text;
    bool expr =
        c->expression() ||
        as_long(in_area(rt_, a, [&] { return fn(rt_, "FIELDPOS", {Value::string(text)}); })) == 0;
    // Whether a field is a memo is decided once, from the record current at set-up; the block then
    // shows a marker rather than the memo's text.
    bool memo =
        !expr && in_area(rt_, a, [&] {
                   return fn(rt_, "VALTYPE",
                             {fn(rt_, "FIELDGET", {fn(rt_, "FIELDPOS", {Value::string(text)})})});
                 }).as_string() == "M";
    Value block = eval::native_block([a, text, expr, memo](Runtime& r2, eval::Args) {
      return in_area(r2, a, [&]() -> Value {
        if (expr) return eval::evaluate(r2, text);
        Value v = fn(r2, "FIELDGET", {fn(r2, "FIELDPOS", {Value::string(text)})});
        // Each row's own memo tells whether it has text.
        if (memo)
          return Value::string(trimmed(v.as_string()).empty() ? "  <memo>  " : "  <Memo>  ");
        return v;
      });
    });
    auto col = std::make_shared<ui::BrowseColumn>(c->heading, block);
    if (c->width > 0) col->width = c->width;
    // The block is called once on the current record: a numeric result gives the numeric colours,
    // and the colour block switches to colour 8 for negative values.
    if (eval::call_if_block(rt_, block).is_number()) {
      col->def_colour = {4, 6, 3, 5};
      col->colour_block = eval::native_block([](Runtime&, eval::Args v) {
        bool negative = v.size() > 0 && v[0].is_number() && v[0].as_double() < 0;
        Value pair = Value::new_array();
        pair.as_array()->items = {Value::integer(negative ? 8 : 4), Value::integer(6)};
        return pair;
      });
    } else {
      col->def_colour = {5, 7, 3, 5};
    }
    b->add_column(col);
    shown_.push_back(c);
  }
  b->set_freeze(frozen_);
  // Example: two frozen columns out of five put the cursor on column 3, the first one that can be
  // edited.
  if (frozen_ < static_cast<int>(shown_.size())) b->set_col_pos(frozen_ + 1);
  b_ = b;
  mv.declare_private("NRO", Value::integer(def_.area));
  // Example: enter mode 1 with Del and append allowed but not Ins gives "1101".
  mv.declare_private("MODEWINDOW",
                     Value::string(std::to_string(def_.enter_mode) + (def_.del ? "1" : "0") +
                                   (def_.sel ? "1" : "0") + (def_.app ? "1" : "0")));
  mv.declare_private("LMORE", Value::logical(true));
  mv.declare_private("COLM", Value::integer(1));
  // The window's make-up, for the description's key handlers to read.
  auto list = [](const std::vector<Value>& items) {
    Value a = Value::new_array();
    a.as_array()->items = items;
    return a;
  };
  std::vector<Value> texts, headings, areas, widths;
  for (const Column* c : shown_) {
    texts.push_back(Value::string(c->text));
    headings.push_back(Value::string(c->heading));
    // The same area rule as the column blocks: frozen columns and area 0 mean the window's area.
    areas.push_back(Value::integer(c->frozen ? def_.area : c->area == 0 ? def_.area : c->area));
    widths.push_back(Value::integer(c->width));
  }
  mv.declare_private("SIZEWINDOW", list({Value::integer(r.top), Value::integer(r.left),
                                         Value::integer(r.bottom), Value::integer(r.right)}));
  mv.declare_private("COLORWINDOW", Value::string(spec));
  mv.declare_private("NFIELD_FR", Value::integer(frozen_));
  mv.declare_private("AFIELDS", list(texts));
  mv.declare_private("AFNAMES", list(headings));
  mv.declare_private("NRO1", list(areas));
  mv.declare_private("APIC", list(widths));
  mv.declare_private("MY_HEADSEP", Value::string(b->head_sep));
  mv.declare_private("MY_COLSEP", Value::string(b->col_sep));
}

long Window::run() {
  sc::Screen& scr = sc::screen_of(rt_);
  eval::Memvars& mv = rt_.memvars();
  // Everything declared private from here on, including set_up's variables, belongs to this frame
  // and is released when run returns.
  eval::PrivateFrame frame(rt_.memvars());
  if (!area()) {
    // No table in the window's area: only the frame, and the user is told.
    draw_frame(false);
    // A draw-only window with no table still returns 3, which MultiWindow ignores for draws.
    if (draw_only_) return 3;
    AlertSpec a;
    a.lines = {ru("Нет открытой базы в ") + std::to_string(def_.area) + ru("-й области")};
    a.colours = list_of_colours({13, 2, 77});
    clalert(rt_, a);
    // Ending the step with the Esc code also ends MultiWindow's loop, since 3 is returned.
    mw_.step_.set_code(mw_.esc_code_);
    return 3;
  }
  set_up();
  draw_frame(true);
  // Without a key bar of its own, the window uses the one NORT already holds, for example the
  // previous window's.
  Value bar = mv.get("NORT");
  if (!draw_only_ && !def_.bar.empty()) {
    std::vector<Value> lists;
    for (const auto& items : def_.bar) lists.push_back(grid::texts(items));
    bar = eval::call_function(rt_, "ONORTNEW", eval::Args(lists.data(), lists.size()));
    mv.assign("NORT", bar);
  }
  if (!draw_only_ && !bar.is_nil()) fn(rt_, "ONORTDISP", {bar});
  long retcode = 3;
  // A window without columns ends at once with 3, which ends the whole multi-window step.
  if (shown_.empty()) {
    draw_frame(false);
    return retcode;
  }
  mv.assign("NKEY", Value::integer(draw_only_ ? kDrawOnly : 0));
  for (;;) {
    if (draw_only_) {
      b_->force_stable(rt_);
      break;
    }
    // Keeps the cursor off the frozen columns, which are only shown.
    if (b_->col_pos() <= frozen_) b_->set_col_pos(frozen_ + 1);
    // A false result repeats the loop until the grid has drawn every row or a key is waiting.
    if (!b_->stabilize_until_key(rt_)) continue;
    mv.assign("COLM", Value::integer(b_->col_pos()));
    // At the bottom the cursor goes onto the append row when the window allows appending, else
    // back to the last record; the loop then runs again.
    if (b_->hit_bottom() && !append_) {
      if (def_.app) {
        append_ = true;
        b_->down();
      } else {
        b_->go_bottom(rt_);
      }
      continue;
    }
    // The tone sounds only when the description's runtime provides TONE.
    if ((b_->hit_top() || b_->hit_bottom()) && rt_.registry().find("TONE"))
      fn(rt_, "TONE", {Value::integer(125), Value::integer(0)});
    b_->refresh_current();
    b_->force_stable(rt_);
    follow();
    scr.set_pos(b_->cell_row(), b_->cell_col());
    int key = static_cast<int>(as_long(fn(rt_, "INKEYWAIT", {Value::integer(mw_.seconds_)})));
    mv.assign("NKEY", Value::integer(key));
    if (key == sc::kKeyEsc) {
      mv.assign("LMORE", Value::logical(false));
      mv.assign("RETCODE", Value::integer(3));
      mw_.step_.set_code(mw_.esc_code_);
    } else {
      // apply_key's result is not used here: the LMORE and RETCODE variables, which key handlers
      // may also set, decide what happens next.
      apply_key(key);
    }
    if (!truthy(mv.get("LMORE"))) {
      // A handler that ends the window without a RETCODE of its own redraws all.
      retcode = as_long(mv.get("RETCODE"), 0);
      break;
    }
  }
  draw_frame(false);
  return retcode;
}

// Once the window in use stands on another record and no key is waiting,
// the windows of related tables are drawn again.
void Window::follow() {
  uint32_t rec = area() ? area()->recno() : 0;
  if (!drawn_at_) drawn_at_ = rec;  // the record the window came to rest on first
  // Nothing is redrawn when the record has not changed, when no window follows this one, or while
  // keys are waiting, so that holding an arrow key does not redraw on every row.
  if (rec == drawn_at_ || mw_.current_ + 1 >= mw_.wins_.size() ||
      sc::keyboard_of(rt_).pending() > 0)
    return;
  drawn_at_ = rec;
  mw_.draw_others(true);
  // draw_others selected the other windows' areas; the grid needs its own again.
  fn(rt_, "DBSELECTAREA", {Value::integer(def_.area)});
}

void Window::move_key(int key) {
  switch (key) {
    case sc::kKeyUp:
    case sc::kKeyPgUp:
      // Leaving the append row upward drops it, and refresh_all redraws the rows without it.
      if (append_) {
        append_ = false;
        b_->refresh_all();
      }
      break;
    case sc::kKeyCtrlPgDn:
    case sc::kKeyCtrlPgUp:
      // A jump to the first or last record always leaves the append row.
      append_ = false;
      break;
    default:
      break;
  }
  b_->apply_key(rt_, key);
}

// The key's action; the window's RETCODE (LMORE false ends the window).
long Window::apply_key(int key) {
  eval::Memvars& mv = rt_.memvars();
  // Ending a window goes through the variables so that run, not the return value, stops the loop.
  auto end_window = [&](long code) {
    mv.assign("LMORE", Value::logical(false));
    mv.assign("RETCODE", Value::integer(code));
    return code;
  };
  switch (key) {
    case 0:
      // Key 0 re-reads the current record in place and redraws every row, so changes by others
      // show up.
      fn(rt_, "DBSKIP", {Value::integer(0)});
      b_->refresh_all();
      return 3;
    case sc::kKeyTab:
      return end_window(1);
    case sc::kKeyShiftTab:
      return end_window(2);
    case kKeyF10:
      mw_.step_.set_code(mw_.esc_code_);
      return end_window(3);
    case sc::kKeyF1:
      key_help();
      return 3;
    case sc::kKeyDel:
      toggle_mark(true);
      return 3;
    case sc::kKeyIns:
      toggle_mark(false);
      return 3;
    case sc::kKeyEnter:
      if (def_.enter_mode == 1) edit_cell(0);
      // Choosing hands the step the chosen transition and the record number, then ends the window.
      // Pressing Enter on the append row chooses nothing.
      if (def_.enter_mode == 2 && !at_eof()) {
        mw_.step_.leave(mw_.chosen_);
        mw_.step_.set_chosen(fn(rt_, "RECNO"));
        return end_window(3);
      }
      return 3;
    default:
      break;
  }
  // Without Del permission, F8 falls through to the KEY_F8 variable like the other function keys.
  if (key == kKeyF8 && def_.del) {
    pack();
    return 3;
  }
  if (run_key_variable(key)) {
    b_->refresh_all();
    return 3;
  }
  // A printable key starts the cell edit with that key as its first character; in the other modes
  // it only redraws.
  if (key >= 32 && key <= 255) {
    if (def_.enter_mode == 1) edit_cell(key);
    b_->refresh_all();
    return 3;
  }
  move_key(key);
  return 3;
}

// F2 to F9 and Shift, Ctrl or Alt with F1 to F10 run the expression held by
// Key_F<n>, Key_Sh_F<n>, Key_Ct_F<n> or Key_Al_F<n>.
bool Window::run_key_variable(int key) {
  std::string name;
  // Example: key -1 gives KEY_F2 and -8 gives KEY_F9; F1 and F10 are handled before this point.
  // Likewise -10 gives KEY_SH_F1 and -39 gives KEY_AL_F10.
  if (key <= -1 && key >= -8) name = "KEY_F" + std::to_string(1 - key);
  if (key <= -10 && key >= -19) name = "KEY_SH_F" + std::to_string(-9 - key);
  if (key <= -20 && key >= -29) name = "KEY_CT_F" + std::to_string(-19 - key);
  if (key <= -30 && key >= -39) name = "KEY_AL_F" + std::to_string(-29 - key);
  if (name.empty()) return false;
  const Value* v = rt_.memvars().find(name);
  if (!v || !v->is_string() || trimmed(v->as_string()).empty()) return false;
  std::string expr = v->as_string();
  // The expression's result is not used; only its effects count.
  eval::evaluate(rt_, expr);
  // The handler may have selected another area, so the window's own is selected again.
  fn(rt_, "DBSELECTAREA", {Value::integer(def_.area)});
  return true;
}

// The record lock of a mark or an edit: the waiting dialog when another
// workstation holds the record, which the user may give up.
bool Window::lock_record() { return truthy(fn(rt_, "ASK_LOCK", {Value::integer(def_.area)})); }

void Window::toggle_mark(bool deletion) {
  // Nothing happens on the append row or when the window does not allow the mark.
  if ((deletion ? !def_.del : !def_.sel) || at_eof()) return;
  const char* field = deletion ? "P_U" : "P_V";
  std::string word = ru(deletion ? "Удалено" : "Выбрано");
  if (!has(field)) {
    AlertSpec a;
    a.lines = {ru("В таблице нет поля ") + field, ru("записи не отмечаются")};
    a.colours = list_of_colours({13, 2, 77});
    clalert(rt_, a);
    return;
  }
  std::string st = status();
  // A record carrying another status is left alone. Example: a record marked "Удалено" is not
  // selected by Ins, since "Выбрано" does not begin with that text.
  if (!st.empty() && word.compare(0, st.size(), st) != 0) return;
  if (!lock_record()) return;
  store::WorkArea* w = area();
  uint32_t rec = w->recno();
  // Anything other than the number 1 counts as unmarked, so the press sets the mark to 1; a 1
  // becomes 0.
  bool on = !(get(field).is_number() && get(field).as_int() == 1);
  bool ok = api::put_field(rt_, *w, field, Value::integer(on ? 1 : 0));
  if (ok && has("STATUS")) ok = api::put_field(rt_, *w, "STATUS", Value::string(on ? word : ""));
  if (ok) (void)api::commit(rt_, *w);
  api::unlock_record(rt_, *w, rec);
  // The cursor moves down after the mark unless the record's number equals the record count.
  if (rec != w->count()) b_->down();
  b_->refresh_all();
}

void Window::pack() {
  ui::WindowGuard guard(rt_);
  AlertSpec q;
  q.lines = {ru("Подтвердите удаление записей")};
  q.buttons = {ru("Нет"), ru(" Да")};
  // The answer 2 is the second button, "Да".
  if (clalert(rt_, q).value_or(0) != 2) return;
  store::WorkArea* w = area();
  long marked = 0;
  if (w && api::has_field(*w, "P_U")) {
    // Only records marked 1 and not already deleted are counted, so packing with nothing to remove
    // is refused before anything changes.
    for (uint32_t r = 1; r <= w->count(); ++r) {
      if (!api::go_to(rt_, *w, r)) break;
      Value v = get("P_U");
      if (!w->deleted() && v.is_number() && v.as_int() == 1) ++marked;
    }
  }
  AlertSpec msg;
  msg.colours = list_of_colours({13, 2});
  if (marked == 0) {
    msg.lines = {ru("Нет удаленных записей (Используйте Del)")};
    msg.buttons = {ru(" Ok ")};
    clalert(rt_, msg);
  } else if (w->shared()) {
    // Packing rewrites the table: another workstation may have it open.
    msg.lines = {ru("Сжатие таблицы требует монопольного доступа,"),
                 ru("а она открыта для совместной работы."), ru("Записи остаются отмеченными")};
    msg.buttons = {ru(" Ok ")};
    clalert(rt_, msg);
  } else {
    ScanSpec s;
    s.total = static_cast<long>(w->count());
    s.title = ru(" Удаление записей ");
    Value state = scan(rt_, s);
    // Natural order, order 0, is used while records are deleted, and the previous order is set
    // again afterwards.
    int order = w->order();
    w->set_order(0);
    // After a successful rewrite the work area is fetched again, since the pointer held before may
    // no longer be valid.
    if (delete_marked(rt_, *w, [&] { scanir(rt_, state); }) && api::rewrite(rt_, *w)) w = area();
    if (w) w->set_order(order);
    // The table is opened again by the rewrite: the window's filter (the
    // link to a related window) is set again.
    if (w && !filter_.empty() && trimmed(fn(rt_, "DBFILTER").as_string()).empty())
      fn(rt_, "DBSETFILTER", {eval::evaluate(rt_, "{|| " + filter_ + "}"), Value::string(filter_)});
  }
  fn(rt_, "DBSELECTAREA", {Value::integer(def_.area)});
  append_ = false;
  // After a pack the record numbers change, so the grid starts again at the top.
  b_->go_top(rt_);
}

void Window::key_help() {
  sc::Screen& scr = sc::screen_of(rt_);
  ui::WindowGuard guard(rt_);
  sc::Rect box{2, 1, 22, 76};
  sc::Attr text = sc::parse_colour(colr(rt_, 53));
  scr.box(box, ru("╔═╗║╝═╚║ "), text);
  scr.shadow(box);
  struct Line {
    const char* key;
    const char* text;
    bool allowed;
  };
  const Line lines[] = {
      {"Стрелки", "- Движение по окну на одну позицию", true},
      {"PgDn", "- Движение в окне на один экран вниз", true},
      {"PgUp", "- Движение в окне на один экран вверх", true},
      {"Ctrl-PgDn", "- Движение в окне на последнюю запись", true},
      {"Ctrl-PgUp", "- Движение в окне на первую запись", true},
      {"Crtl-Left", "- Сдвиг окно влево без изменения положения курсора", true},
      {"Ctrl-Right", "- Сдвиг окно вправо без изменения положения курсора", true},
      {"Ctrl-Home", "- Движение в окне на крайний левый столбец, окно смещ.влево", true},
      {"Ctrl-End", "- Движение в окне на крайний правый столбец, окно смещ.вправо", true},
      {"Home", "- Движение в окне на самый левый столбец", true},
      {"End", "- Движение в окне на самый правый столбец", true},
      {"Enter", "- Корректировка (если режим разрешен)", def_.enter_mode == 1},
      {"Del", "- Выборка записей для удаления (если режим разрешен)", def_.del},
      {"F8", "- Удаление выбранных для удаления записей (если режим разрешен)", def_.del},
      {"Ins", "- Выборка записей (если режим разрешен)", def_.sel},
      {"Tab", "- Следующее окно", true},
      {"Shift-Tab", "- Предыдущее окно", true},
      {"Esc, F10", "- Выход", true},
  };
  int row = 4;
  for (const Line& l : lines) {
    // Actions the window does not allow are shown in colour 4 rather than 21. The 18 lines fill
    // rows 4 to 21 inside the box, which ends at row 22.
    scr.write(row, 3, ru(l.key), sc::parse_colour(colr(rt_, l.allowed ? 21 : 4)));
    scr.write(row, 13, ru(l.text), text);
    ++row;
  }
  // Waits for any key; the key itself is not used.
  sc::keyboard_of(rt_).inkey(rt_, 0);
}

// The edit of the current cell. On the empty row below the last a record
// is appended only when the edit stores a value, so that leaving it with
// Esc leaves no empty record behind.
void Window::edit_cell(int first_key) {
  const Column& c = *shown_[static_cast<size_t>(b_->col_pos() - 1)];
  append_ = false;
  // Only plain fields of the window's own area can be edited; expressions and other tables' fields
  // stay read-only.
  if (c.expression() || (c.area != 0 && c.area != def_.area)) return;
  if (as_long(fn(rt_, "FIELDPOS", {Value::string(c.text)})) == 0) return;
  store::WorkArea* w = area();
  if (!w) return;
  // At end of file the cursor is on the append row: the record does not exist yet.
  bool fresh = w->eof();
  if (fresh && (!def_.app)) return;
  // A record with a status, such as a mark, cannot be edited.
  if (!fresh && !status().empty()) return;
  Value blank = get(c.text);
  if (blank.is_memo()) {
    if (!fresh) edit_memo(c);
    return;
  }
  if (!fresh && !lock_record()) return;
  b_->force_stable(rt_);
  // The field's value before the edit: the new row's starting value, and the value restored if an
  // existing record's edit ends with Esc.
  Value held = blank;  // the value typed on the new row, until it is stored
  std::string name = c.text;
  // On an existing record the block writes the field at once on every set; on the new row it only
  // keeps the value in held.
  Value block = eval::native_block([this, fresh, name, &held](Runtime& r2, eval::Args v) -> Value {
    if (fresh) {
      if (v.size() > 0 && !v[0].is_nil()) held = v[0];
      return held;
    }
    store::WorkArea* wa = area();
    if (v.size() > 0 && !v[0].is_nil()) {
      (void)api::put_field(r2, *wa, name, v[0]);
      return v[0];
    }
    return api::get_field(r2, *wa, name).value_or(Value());
  });
  std::vector<std::string> cl = ui::split(b_->colour_spec, ',');
  cl.resize(std::max<size_t>(cl.size(), 2));
  std::string picture =
      c.width > 0 && blank.is_string() && static_cast<int>(blank.as_string().size()) > c.width
          ? "@S" + std::to_string(c.width)
          : "";
  auto g = std::make_shared<ui::GetField>(b_->cell_row(), b_->cell_col(), block, name, picture,
                                          cl[0] + "," + cl[1]);
  sc::Keyboard& kb = sc::keyboard_of(rt_);
  // The typed key that started the edit is put back as the first key of the input.
  if (first_key) put_first(rt_, {first_key});
  ui::UiState& ui = ui::ui_state(rt_);
  bool exit_was = ui.read_exit;
  // With read_exit set, the arrow keys end the input; they are passed on to the grid at the end.
  ui.read_exit = true;
  // During the edit F10 acts as Esc; the previous handler is restored right after the input.
  Value f10 = kb.set_handler(kKeyF10, eval::native_block([](Runtime& r2, eval::Args) {
                               put_first(r2, {sc::kKeyEsc});
                               return Value();
                             }));
  ui::read_modal(rt_, {g});
  kb.set_handler(kKeyF10, f10);
  ui.read_exit = exit_was;
  int last = kb.last_key();
  bool escaped = last == sc::kKeyEsc || last == kKeyF10;
  w = area();
  if (fresh) {
    if (!escaped && !same_value(held, blank)) {
      // The record is added only now, and only when the value differs from the starting one and
      // the edit did not end with Esc.
      if (truthy(fn(rt_, "ADD_REC")) && (w = area()) != nullptr) {
        uint32_t rec = w->recno();
        if (api::put_field(rt_, *w, name, held)) (void)api::commit(rt_, *w);
        api::unlock_record(rt_, *w, rec);
      } else {
        AlertSpec msg;
        msg.lines = {ru("Запись не добавлена")};
        msg.colours = list_of_colours({13, 2, 77});
        clalert(rt_, msg);
      }
    }
  } else if (w) {
    uint32_t rec = w->recno();
    // The block has already written the field, so Esc writes the earlier value back.
    if (escaped) (void)api::put_field(rt_, *w, name, blank);
    (void)api::commit(rt_, *w);
    api::unlock_record(rt_, *w, rec);
  }
  // Nothing stored on the new row: the row goes, the last record is current.
  if (fresh && at_eof()) {
    b_->go_bottom(rt_);
  } else {
    b_->refresh_all();
  }
  // The arrow or page key that ended the input is queued again, so the grid moves as the user
  // asked.
  if (last == sc::kKeyUp || last == sc::kKeyDown || last == sc::kKeyPgUp || last == sc::kKeyPgDn)
    put_first(rt_, {last});
}

// The memo of the current record in a window of its own. The record is
// locked before the window opens, so that another workstation's change is
// not written over.
void Window::edit_memo(const Column& c) {
  if (!lock_record()) return;
  sc::Screen& scr = sc::screen_of(rt_);
  sc::Keyboard& kb = sc::keyboard_of(rt_);
  ui::EditorResult r;
  {
    ui::WindowGuard guard(rt_);
    otmena_push(rt_);
    sc::Rect box{10, 10, 22, 69};
    sc::Attr a = sc::parse_colour(colour(2));
    scr.clear(box, a);
    scr.box(box, 1, a);
    std::string head = "  " + c.heading + "  ";
    // The heading is centred on 76 columns. Example: "Note" becomes 8 characters and starts at
    // column 34.
    scr.write(10, std::max(0, (76 - static_cast<int>(head.size())) / 2), head, a);
    auto label = [&] {
      scr.write(10, 11, ru(rtl::console_settings(rt_).insert ? "<Вставка>" : "<Замена> "), a);
    };
    label();
    ui::EditorSpec spec;
    spec.area = {11, 11, 21, 68};
    spec.line_length = 80;
    spec.user = [&](int mode, int, int) -> int {
      // Only keys the editor leaves to the caller are handled here; every other call keeps the
      // editor's default.
      if (mode != ui::kMeUnkey && mode != ui::kMeUnkeyX) return ui::kMeDefault;
      int key = kb.last_key();
      if (key == sc::kKeyIns) {
        rtl::console_settings(rt_).insert = !rtl::console_settings(rt_).insert;
        scr.set_cursor_shape(rtl::console_settings(rt_).insert ? sc::kCursorInsert : sc::kCursorNormal);
        label();
        return ui::kMeIgnore;
      }
      if (key == sc::kKeyEsc && mode == ui::kMeUnkeyX) {
        AlertSpec q;
        q.lines = {ru("Аннулировать изменения ? ")};
        q.buttons = {ru(" Да "), ru(" Нет ")};
        // Esc throws the changes away only after "Да", the first button; any other answer keeps
        // editing.
        return clalert(rt_, q).value_or(0) == 1 ? sc::kKeyEsc : ui::kMeIgnore;
      }
      return ui::kMeDefault;
    };
    r = ui::edit_text(rt_, get(c.text).as_string(), spec);
  }
  store::WorkArea* w = area();
  if (!w) return;
  uint32_t rec = w->recno();
  // The text is stored without the editor's soft line breaks, and only when the editor reports it
  // as saved; the lock is released either way.
  if (r.saved && api::put_field(rt_, *w, c.text, Value::string(grid::without_soft_breaks(r.text))))
    (void)api::commit(rt_, *w);
  api::unlock_record(rt_, *w, rec);
  b_->refresh_current();
}

void MultiWindow::run() {
  eval::Memvars& mv = rt_.memvars();
  sc::Screen& scr = sc::screen_of(rt_);
  sc::keyboard_of(rt_).clear();
  std::string p0 = step_.param(1);
  // The header is padded to 13 characters: code at 1, Esc code at 2, procedure at 3-5, entry at
  // 6-8, window count at 9-10, clear flag at 11 and key wait seconds at 12-13.
  p0.resize(std::max<size_t>(p0.size(), 13), ' ');
  Transition t;
  t.code = field_number(rt_, part(p0, 1, 1));
  esc_code_ = field_number(rt_, part(p0, 2, 1));
  t.proc = trimmed(part(p0, 3, 3));
  t.entry = field_number(rt_, part(p0, 6, 3));
  chosen_ = t;
  const std::string& p1 = step_.param(2);
  // A second parameter starting with "@" gives the transition taken when a record is chosen;
  // otherwise choosing takes the same one as leaving.
  if (!p1.empty() && p1[0] == '@') {
    t.code = field_number(rt_, part(p1, 2, 1));
    chosen_ = {t.code, trimmed(part(p1, 3, 3)), field_number(rt_, part(p1, 6, 3))};
  }
  // The header's transition is the step's exit unless a choice replaces it.
  step_.leave(t);
  seconds_ = field_number(rt_, part(p0, 12, 2));
  mv.declare_private("PRSTKF10", Value::integer(esc_code_));
  mv.declare_private("SMP1E", Value::string(chosen_.proc));
  mv.declare_private("SMP2E", Value::integer(chosen_.entry));
  mv.declare_private("RETCODE", Value::integer(0));
  mv.declare_private("NKEY", Value::integer(0));
  mv.declare_private("NORT");
  std::vector<FixedText> texts;
  wins_ = read_windows(step_, texts);
  long declared = field_number(rt_, part(p0, 9, 2));
  // The header's count can only shorten the list; 0 or a larger count keeps every usable window.
  if (declared > 0 && static_cast<size_t>(declared) < wins_.size())
    wins_.resize(static_cast<size_t>(declared));
  for (WindowDef& w : wins_) {
    if (!w.bar.empty()) continue;
    // Windows without key bar lines get one with Help, Exit, and Pack when Del is allowed.
    w.bar = {{ru("1Помощь"), w.del ? ru("8Сжать") : "8      ", ru("0Выход")}};
  }
  if (wins_.empty()) return;
  if (flag(p0, 11)) {
    // The screen is cleared in the first window's tenth colour.
    scr.clear(sc::Rect{}, sc::parse_colour(colr(rt_, wins_[0].colours[9])));
    scr.set_pos(0, 0);
  }
  for (const FixedText& f : texts) {
    // A text starting with "&" is looked up through the step rather than shown as written.
    std::string s = !f.text.empty() && f.text[0] == '&' ? step_.text(f.text) : f.text;
    scr.write(f.row, f.col, s, sc::parse_colour(colr(rt_, f.colour)));
  }
  ui::WindowGuard guard(rt_, std::nullopt);
  // All windows are drawn once before the first one takes keys.
  draw_others();
  for (;;) {
    mv.assign("RETCODE", Value::integer(0));
    long code = Window(*this, wins_[current_], false).run();
    if (code == 3) break;
    // Example with three windows: Shift-Tab in window 0 gives (0 + 3 - 1) % 3 = 2, the last one.
    if (code == 1) current_ = (current_ + 1) % wins_.size();
    if (code == 2) current_ = (current_ + wins_.size() - 1) % wins_.size();
    // Code 0 redraws every window and runs the same one again.
    if (code == 0) draw_others();
  }
}

}  // namespace

void procd05(Step& step) {
  until_break([&] { MultiWindow(step).run(); });
}

// The step needs no functions of its own in the registry.
void register_procd05(eval::Registry&) {}

}  // namespace kvel::common
