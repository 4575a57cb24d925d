/*
 * Runs the pop-up calculator. calculator() first sets up a Restore, which saves the screen,
 * colour, cursor and some key handlers. The Calculator's loop then reads an expression, evaluates
 * it and shows the result until Esc or Ctrl+Enter. Before any evaluation, calculator_refuses scans
 * the expression and turns away calls that are neither in the harmless list nor in the public
 * CALC_FUNCS; unless CALC_FUNCS holds '*', it also turns away assignments and the &, : and @
 * operators. calculator_result turns the value into the result line's text and a state that
 * enables Tab viewing or Ctrl+Enter typing. The window's place, width and history live in the
 * runner, so they last from one call to the next.
 */
#include "common/calculator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "common/cp866_text.h"
#include "common/keys.h"
#include "common/publics.h"
#include "common/runner.h"
#include "platform/eval/eval.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/numbers.h"
#include "platform/screen/colour.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/chooser.h"
#include "platform/ui/form.h"
#include "platform/ui/picture.h"
#include "platform/ui/ui_state.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;

namespace {

// The functions an expression of the calculator may call: they read and
// compute, and change nothing of the run, its tables or its files.
const std::set<std::string>& harmless_functions() {
  // calculator_refuses looks names up here as eval::upper_name gives them.
  static const std::set<std::string> names = {
      "ABS",      "INT",      "ROUND",   "SQRT",     "EXP",      "LOG",      "MOD",
      "MAX",      "MIN",      "STR",     "STRZERO",  "VAL",      "LEN",      "SUBSTR",
      "LEFT",     "RIGHT",    "UPPER",   "LOWER",    "TRIM",     "RTRIM",    "LTRIM",
      "ALLTRIM",  "PADL",     "PADR",    "PADC",     "SPACE",    "REPLICATE", "AT",
      "RAT",      "STUFF",    "STRTRAN", "CHR",      "ASC",      "TRANSFORM", "DATE",
      "TIME",     "DTOC",     "CTOD",    "DTOS",     "STOD",     "DAY",      "MONTH",
      "YEAR",     "DOW",      "CDOW",    "CMONTH",   "EMPTY",    "VALTYPE",  "IF",
      "IIF",      "ISALPHA",  "ISDIGIT", "ISUPPER",  "ISLOWER",  "SECONDS",  "PEREVOD",
      "PEREVOD_VAL", "KOL_DNEY", "NEW_DATA", "F923", "DEKODER_MFO", "RECNO", "EOF",
      "BOF",      "RECCOUNT", "LASTREC", "DELETED",  "FOUND",    "ALIAS",    "FIELDGET",
      "FIELDPOS", "FIELDNAME", "FCOUNT", "DESCEND",  "ASCAN",    "LEN",      "HB_ISNUMERIC",
  };
  return names;
}

bool name_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The installation's further functions: the public CALC_FUNCS.
bool widened(Runtime& rt, const std::string& name) {
  // CALC_FUNCS holds names separated by any characters that cannot be part of a name; a '*'
  // anywhere allows every function and operator.
  Value* v = rt.memvars().find("CALC_FUNCS");
  if (!v || !v->is_string()) return false;
  std::string list = rtl::cp866::upper(v->as_string());
  if (list.find('*') != std::string::npos) return true;
  // A match counts only as a whole word: with "MYFN,OTHER", MYFN is allowed but MY and FN are not.
  for (size_t p = list.find(name); p != std::string::npos; p = list.find(name, p + 1)) {
    bool starts = p == 0 || !name_char(static_cast<unsigned char>(list[p - 1]));
    size_t e = p + name.size();
    if (starts && (e == list.size() || !name_char(static_cast<unsigned char>(list[e])))) return true;
  }
  return false;
}

Value colr_value(Runtime& rt, long n) {
  // COLR is the public colour table; a missing table or an index outside 1..size gives NIL.
  Value* c = rt.memvars().find("COLR");
  if (!c || !c->is_array() || n < 1 || static_cast<size_t>(n) > c->as_array()->items.size())
    return {};
  return c->as_array()->items[static_cast<size_t>(n - 1)];
}

sc::Attr colr(Runtime& rt, long n) {
  Value v = colr_value(rt, n);
  // A non-text entry, NIL included, falls back to W/N, which is also passed as parse_colour's
  // default.
  return sc::parse_colour(v.is_string() ? v.as_string() : "W/N", sc::parse_colour("W/N"));
}

std::string trimmed(std::string_view s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return "";
  size_t b = s.find_last_not_of(' ');
  return std::string(s.substr(a, b - a + 1));
}

// The number as the result line shows it: whole numbers by their digits,
// others with 14 decimals and no trailing zeros.
std::string number_text(double d) {
  if (!std::isfinite(d)) return "***";
  // Whole numbers below 1e18 in size lose their decimals; others get 14 decimals and then lose
  // trailing zeros and a bare point, so 0.5 goes from 0.50000000000000 to 0.5.
  if (d == std::trunc(d) && std::fabs(d) < 1e18) return rtl::fixed_text(d, 0);
  std::string t = rtl::fixed_text(d, 14);
  t.erase(t.find_last_not_of('0') + 1);
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

// The calculator's window and its working state.
class Calculator {
 public:
  explicit Calculator(Runtime& rt)
      : rt_(rt), s_(sc::screen_of(rt)), kb_(sc::keyboard_of(rt)), r_(runner(rt)) {}

  void run();

 private:
  // Place and width are read from the runner on every use, because move() changes them there.
  int top() const { return r_.calc_top; }
  int left() const { return r_.calc_left; }
  int width() const { return r_.calc_width; }

  void draw();
  void draw_cycle();
  void evaluate();
  void help();
  void move();
  void view();
  bool history();
  void type_result();
  void close_animation();
  void put_line();
  bool edit_key(int key);

  Runtime& rt_;
  sc::Screen& s_;
  sc::Keyboard& kb_;
  Runner& r_;
  std::string saved_;      // the whole screen under the calculator
  std::string text_;       // the expression
  size_t pos_ = 0;         // cursor place in it
  size_t first_ = 0;       // first shown character
  bool fresh_ = true;      // the next typed character empties the line
  bool insert_ = true;
  std::string result_;
  // 0 offers nothing; 1 means the result is wider than the window and Tab views it; 2 means a text
  // result that Ctrl+Enter can type into the field.
  int state_ = 0;
  // Set when a GET field was active on opening: its text starts the line, and Ctrl+Enter queues no
  // Enter before the result.
  bool from_field_ = false;
};

void Calculator::draw() {
  // Each draw starts from the whole saved screen, so any earlier box or list vanishes. The frame
  // spans rows t..t+4 and columns l..l+w+3.
  s_.restore(sc::Rect{}, saved_);
  const int t = top(), l = left(), w = width();
  sc::Rect box{t, l, t + 4, l + w + 3};
  s_.box(box, ru("┌─┐│┘─└│ "), colr(rt_, 2));
  s_.shadow(box);
  s_.write(t, l + w / 2 - 4, ru(" Калькулятор "), colr(rt_, 20));
  s_.write(t + 4, l + w / 2 - 10, " F1:         ESC:       ", colr(rt_, 18));
  s_.write(t + 4, l + w / 2 - 5, ru("помощь,"), colr(rt_, 20));
  s_.write(t + 4, l + w / 2 + 8, ru("выход "), colr(rt_, 20));
}

void Calculator::draw_cycle() {
  const int t = top(), l = left(), w = width();
  s_.begin();
  // The mark at the right of the input line shows only while there is history.
  s_.put(t + 1, l + w + 1, r_.calc_history.empty() ? ' ' : 25, colr(rt_, 4));
  s_.write(t + 2, l, ru("├") + std::string(static_cast<size_t>(w + 2), '\xc4') + ru("┤"),
           colr(rt_, 2));
  // The separator carries a hint only when the last result allows Tab or Ctrl+Enter.
  if (state_ == 1) {
    s_.write(t + 2, l + w / 2 - 7, " Tab: ", colr(rt_, 18));
    s_.write(t + 2, l + w / 2 - 1, ru("просмотреть "), colr(rt_, 20));
  } else if (state_ == 2) {
    s_.write(t + 2, l + w / 2 - 8, " Ctrl+Enter: ", colr(rt_, 18));
    s_.write(t + 2, l + w / 2 + 5, ru("занести "), colr(rt_, 20));
  }
  std::string shown = result_.substr(0, static_cast<size_t>(w));
  // The result is cut to W columns and centred: with W at 30, a 2-character result gets 14 blanks
  // before it.
  size_t pad = (static_cast<size_t>(w) - shown.size()) / 2;
  std::string line = std::string(pad, ' ') + shown;
  line.resize(static_cast<size_t>(w), ' ');
  s_.write(t + 3, l + 2, line, colr(rt_, 53));
  put_line();
  s_.end();
}

// The input line: W - 1 columns of the expression, scrolled to the cursor.
void Calculator::put_line() {
  // first_ moves just enough to keep the cursor shown: with 29 columns and the cursor at 40,
  // first_ becomes 12 and the cursor sits at column 28.
  const size_t cols = static_cast<size_t>(width() - 1);
  if (pos_ < first_) first_ = pos_;
  if (pos_ >= first_ + cols) first_ = pos_ - cols + 1;
  std::string part = first_ < text_.size() ? text_.substr(first_, cols) : "";
  part.resize(cols, ' ');
  s_.write(top() + 1, left() + 2, part, colr(rt_, 53));
  s_.set_pos(top() + 1, left() + 2 + static_cast<int>(pos_ - first_));
  // Shape 1 for insert, 2 for overwrite.
  s_.set_cursor_shape(insert_ ? 1 : 2);
}

// Editing keys of the input line; false for a key it does not know.
bool Calculator::edit_key(int key) {
  constexpr size_t kMaxText = 300;
  switch (key) {
    case sc::kKeyLeft:
      if (pos_ > 0) --pos_;
      break;
    case sc::kKeyRight:
      if (pos_ < text_.size()) ++pos_;
      break;
    case sc::kKeyHome:
      pos_ = 0;
      break;
    case sc::kKeyEnd:
      pos_ = text_.size();
      break;
    case sc::kKeyBs:
      if (pos_ > 0) text_.erase(--pos_, 1);
      break;
    case sc::kKeyDel:
      if (pos_ < text_.size()) text_.erase(pos_, 1);
      break;
    case sc::kKeyIns:
      insert_ = !insert_;
      break;
    default:
      // A key outside 32..255 that is not an editing key ends the editing loop in run, which
      // handles it there.
      if (key < 32 || key > 255) return false;
      // The first printable key after a result replaces the line, so typing after Enter starts a
      // new expression. Any editing key before it, cursor moves included, keeps the text.
      if (fresh_) {
        text_.clear();
        pos_ = first_ = 0;
      }
      if (insert_ || pos_ >= text_.size()) {
        // At 300 characters inserting stops, though overwriting still works; the key is then taken
        // with nothing changed.
        if (text_.size() >= kMaxText) break;
        text_.insert(pos_, 1, static_cast<char>(key));
      } else {
        text_[pos_] = static_cast<char>(key);
      }
      ++pos_;
  }
  fresh_ = false;
  return true;
}

// Failure of an evaluation: unwinds to the calculator alone.
struct Failed {};

void Calculator::evaluate() {
  state_ = 0;
  std::string expr = trimmed(text_);
  auto& h = r_.calc_history;
  if (!expr.empty()) {
    // The expression moves to the head of the history with any earlier copy removed, even when it
    // is then refused or fails.
    h.erase(std::remove(h.begin(), h.end(), expr), h.end());
    h.insert(h.begin(), expr);
  }
  // A refused expression is never evaluated; the line names what was refused.
  if (std::optional<std::string> why = calculator_refuses(rt_, expr)) {
    result_ = ru("Нельзя: ") + *why;
    return;
  }
  try {
    // Within this block any error the evaluator reports throws Failed, so it unwinds to the catch
    // below.
    eval::ScopedErrorHandler scoped(rt_, [](Runtime&, eval::ErrorObject&) -> eval::Answer {
      throw Failed{};
    });
    Value v = eval::evaluate(rt_, expr);
    result_ = calculator_result(rt_, v, width(), from_field_, &state_);
  } catch (const Failed&) {
    result_ = ru("О ш и б к а !");
  } catch (const eval::Break&) {
    result_ = ru("О ш и б к а !");
  }
}

// A small framed box of the calculator's own (help, moving) with its lines.
void framed(Runtime& rt, sc::Screen& s, int row, int col, const std::string& title,
            const std::vector<std::pair<std::string, std::string>>& lines, const std::string& foot) {
  // The box is 34 columns wide and has one row above and one below its lines; labels start at
  // column 2 and texts at column 15 within it.
  sc::Rect box{row, col, row + static_cast<int>(lines.size()) + 1, col + 33};
  s.box(box, 2, colr(rt, 2));
  s.shadow(box);
  s.write(row, col + (34 - static_cast<int>(title.size())) / 2, title, colr(rt, 20));
  for (size_t i = 0; i < lines.size(); ++i) {
    int r = row + 1 + static_cast<int>(i);
    s.write(r, col + 2, lines[i].first, colr(rt, 20));
    s.write(r, col + 15, lines[i].second, colr(rt, 2));
  }
  // The footer sits centred on the bottom border.
  if (!foot.empty()) s.write(box.bottom, col + (34 - static_cast<int>(foot.size())) / 2, foot, colr(rt, 18));
}

void Calculator::help() {
  s_.begin();
  framed(rt_, s_, top(), std::max(0, left() + width() / 2 - 15), ru(" Помощь "),
         {{"*  /", ru("умножить, разделить")},
          {"^  SQRT()", ru("степень, кв.корень")},
          {std::string("F5  ") + '\x19', ru("сдвинуть, предыстория")}},
         ru(" нажмите любую клавишу "));
  s_.end();
  // Any key closes the help, and the key is used up.
  kb_.inkey(rt_, 0);
}

void Calculator::move() {
  for (;;) {
    draw();
    draw_cycle();
    s_.begin();
    // The move box sits under the window but never starts below row 18.
    framed(rt_, s_, std::min(top() + 5, 18), std::max(0, left() + width() / 2 - 15),
           ru(" Двигаем калькулятор "),
           {{"\x18 \x19 \x1b \x1a", ru("сдвинуть окно")},
            {"Ctrl+\x1a \x1b", ru("изм. размер")},
            {"BackSpace :", ru("первоначальный вид")},
            {ru(" другие клавиши:"), ru(" возврат ")}},
           "");
    s_.end();
    int key = kb_.inkey(rt_, 0);
    int& t = r_.calc_top;
    int& l = r_.calc_left;
    int& w = r_.calc_width;
    const int last_row = s_.max_row(), last_col = s_.max_col();
    switch (key) {
      case sc::kKeyUp:
        // Each key changes the runner's geometry and the loop redraws. The limits keep the top at
        // most at the last row - 5, the right edge l + w + 4 at most at the last column, and the
        // width at no less than 14.
        t = std::max(0, t - 1);
        break;
      case sc::kKeyDown:
        t = std::min(last_row - 5, t + 1);
        break;
      case sc::kKeyLeft:
        l = std::max(0, l - 1);
        break;
      case sc::kKeyRight:
        l = std::min(last_col - w - 4, l + 1);
        break;
      case sc::kKeyCtrlLeft:
        if (w > 14) --w;
        break;
      case sc::kKeyCtrlRight:
        w = std::min(last_col - 4 - l, w + 1);
        break;
      case sc::kKeyBs:
        // Backspace resets top, left and width to 10, 21 and 30.
        t = 10, l = 21, w = 30;
        break;
      // Any other key ends moving after a redraw and is not passed on.
      default:
        draw();
        return;
    }
  }
}

// Tab: the whole result on the result line, W columns at a time.
void Calculator::view() {
  const size_t cols = static_cast<size_t>(width());
  size_t from = 0;
  for (;;) {
    std::string part = from < result_.size() ? result_.substr(from, cols) : "";
    part.resize(cols, ' ');
    s_.write(top() + 3, left() + 2, part, colr(rt_, 4));
    s_.set_pos(top() + 3, left() + 2);
    int key = kb_.inkey(rt_, 0);
    // last is the furthest start that still fills the line: a 50-character result in 30 columns
    // gives 20.
    size_t last = result_.size() > cols ? result_.size() - cols : 0;
    if (key == sc::kKeyRight && from < last) {
      ++from;
    } else if (key == sc::kKeyLeft && from > 0) {
      --from;
    } else if (key == sc::kKeyEnd) {
      from = last;
    } else if (key == sc::kKeyHome) {
      from = 0;
    } else if (key != sc::kKeyRight && key != sc::kKeyLeft) {
      return;
    }
  }
}

// Down: the history as a list under the input line; Del removes an entry,
// Enter evaluates the chosen one. True when one was chosen.
bool Calculator::history() {
  auto& h = r_.calc_history;
  while (!h.empty()) {
    draw();
    draw_cycle();
    const int t = top(), l = left(), w = width();
    // The list grows with the history but stops one row above the screen's last row.
    int bottom = std::min(s_.max_row() - 1, t + 3 + static_cast<int>(h.size()));
    sc::Rect box{t + 2, l, bottom, l + w + 3};
    s_.box(box, ru("┌─┐│┘─└│ "), colr(rt_, 2));
    s_.shadow(box);
    bool removed = false;
    ui::ChooserSpec spec;
    spec.area = {t + 3, l + 2, bottom - 1, l + w + 1};
    spec.count = static_cast<int>(h.size());
    // Entries are cut and padded to the window's width.
    spec.item = [&h, w](int i) {
      std::string e = h[static_cast<size_t>(i)].substr(0, static_cast<size_t>(w));
      e.resize(static_cast<size_t>(w), ' ');
      return e;
    };
    // Only exception calls are handled: Enter selects, Esc aborts, and Del removes the entry under
    // the cursor (item is 1-based) and aborts so the loop redraws a shorter list.
    spec.user = [&](int mode, int item, int) {
      if (mode != ui::kAcException) return static_cast<int>(ui::kAcContinue);
      int key = kb_.last_key();
      if (key == sc::kKeyEnter) return static_cast<int>(ui::kAcSelect);
      if (key == sc::kKeyDel) {
        h.erase(h.begin() + (item - 1));
        removed = true;
        return static_cast<int>(ui::kAcAbort);
      }
      if (key == sc::kKeyEsc) return static_cast<int>(ui::kAcAbort);
      return static_cast<int>(ui::kAcContinue);
    };
    std::string colour = s_.colour_text();
    // The chooser draws in COLR 2 and 4, and the previous colour is put back right after.
    s_.set_colour(text_of(colr_value(rt_, 2)) + "," + text_of(colr_value(rt_, 4)));
    int chosen = ui::choose(rt_, spec);
    s_.set_colour(colour);
    // After a removal the list opens again; removing the last entry ends the loop and returns
    // false.
    if (removed) continue;
    draw();
    if (chosen < 1) return false;
    // The chosen text becomes the line with the cursor at its end, and run then evaluates it.
    text_ = h[static_cast<size_t>(chosen - 1)];
    pos_ = text_.size();
    return true;
  }
  return false;
}

// Ctrl+Enter: the result typed into the keyboard buffer for the caller.
void Calculator::type_result() {
  std::string out = result_;
  // A result that fits the window is trimmed; a longer one is typed whole.
  if (out.size() <= static_cast<size_t>(width())) out = trimmed(out.substr(0, static_cast<size_t>(width())));
  std::string squeezed;
  for (size_t i = 0; i < out.size();) {
    if (out[i] != ' ') {
      squeezed += out[i++];
      continue;
    }
    size_t k = out.find_first_not_of(' ', i);
    if (k == std::string::npos) k = out.size();
    // Each run of blanks is halved, rounding down: one blank vanishes, and two or three become
    // one.
    squeezed.append((k - i) / 2, ' ');
    i = k;
  }
  kb_.clear();
  kb_.set_last_key(0);
  // The buffer is emptied first; outside a field, an Enter is queued ahead of the text.
  if (!from_field_) kb_.put(sc::kKeyEnter);
  kb_.put_text(squeezed);
}

// Esc: the window goes in one of a few ways chosen by the clock.
void Calculator::close_animation() {
  s_.set_cursor_shape(0);
  const int t = top(), l = left(), w = width();
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // The variant is the count of tens of milliseconds mod 11. Variants 0 and 1 restore the screen
  // pair by pair, and 2 only writes two blanks in the row below the frame. Variants 3..10 leave
  // everything to Restore, which puts back the whole screen.
  int variant = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() / 10 % 11);
  // The area reaches one row and two columns beyond the frame.
  sc::Rect area{t, l, t + 5, l + w + 5};
  std::vector<std::pair<int, int>> cells;  // pairs of cells, in the order they go
  if (variant == 0) {
    for (int r = area.top; r <= area.bottom; ++r) {
      // Variant 0 sweeps the rows in turn, left to right on even rows of the area and right to
      // left on odd ones.
      bool forward = (r - area.top) % 2 == 0;
      for (int k = 0; k <= w + 5; k += 2) cells.emplace_back(r, forward ? l + k : l + w + 4 - k);
    }
  } else if (variant == 1) {
    for (int r = area.top; r <= area.bottom; ++r)
      for (int k = 0; k <= w + 5; k += 2) cells.emplace_back(r, l + k);
    // A fixed shuffle: every seventh pair in turn.
    std::vector<std::pair<int, int>> scattered;
    for (size_t start = 0; start < 7; ++start)
      for (size_t i = start; i < cells.size(); i += 7) scattered.push_back(cells[i]);
    cells = std::move(scattered);
  } else if (variant == 2) {
    s_.write(t + 5, l + w + 2, "  ", colr(rt_, 1));
  }
  double delay = 0.004;
  for (auto [row, col] : cells) {
    if (row > s_.max_row() || col > s_.max_col()) continue;
    int right = std::min(col + 1, s_.max_col());
    // saved_ holds two bytes for each cell of a kCols-wide screen, row by row. Each step restores
    // a cell and its right neighbour, or just the cell at the last column.
    size_t at = static_cast<size_t>(row * sc::kCols + col) * 2;
    s_.restore(sc::Rect{row, col, row, right}, std::string_view(saved_).substr(at, static_cast<size_t>(right - col + 1) * 2));
    if (variant == 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      // Only variant 0 waits, starting at 4 ms and shortening each wait by 7%.
      delay *= 0.93;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  // Keys typed during the animation are dropped.
  kb_.clear();
  kb_.set_last_key(0);
}

void Calculator::run() {
  // An active GET field means the calculator was opened from within a form.
  ui::GetField* field = ui::ui_state(rt_).active;
  from_field_ = field != nullptr;
  saved_ = s_.save(sc::Rect{});
  if (field) {
    ui::EditBuffer* b = field->buffer();
    // The field's edit buffer, or else its shown text, is trimmed and starts the line, with the
    // cursor at its end.
    text_ = trimmed(b ? b->text() : field->shown_text(rt_));
    pos_ = text_.size();
  }
  draw();
  for (;;) {
    draw_cycle();
    // Reset on each pass, so the first printable key after a result replaces the line.
    fresh_ = true;
    int key;
    do {
      put_line();
      key = kb_.inkey(rt_, 0);
    } while (edit_key(key));
    switch (key) {
      case sc::kKeyEnter:
        evaluate();
        break;
      case sc::kKeyEsc:
        close_animation();
        return;
      case sc::kKeyF1:
        help();
        draw();
        break;
      case -4:  // F5
        move();
        break;
      case sc::kKeyTab:
        // Tab does something only when the result is wider than the window.
        if (result_.size() > static_cast<size_t>(width())) view();
        break;
      case sc::kKeyDown:
        // Down evaluates the chosen history entry at once.
        if (history()) evaluate();
        break;
      // Ctrl+Enter types the result and closes the calculator without the animation.
      case sc::kKeyCtrlEnter:
        type_result();
        return;
      default:
        break;
    }
  }
}

// What the calculator changes of the screen, the keys and the colour, put
// back however it ends (an error the user ends the run with included).
class Restore {
 public:
  explicit Restore(Runtime& rt)
      : rt_(rt), s_(sc::screen_of(rt)), kb_(sc::keyboard_of(rt)), screen_(s_.save(sc::Rect{})),
        colour_(s_.colour_text()), shape_(s_.cursor_shape()), row_(s_.row()), col_(s_.col()) {
    // Alt+K, F1 and the key that opened the calculator, taken as the keyboard's last key, get no
    // handler during the run. Each non-zero key is handled once, and the handler set_handler
    // returns is kept for the destructor.
    int opener = kb_.last_key();
    for (int k : {static_cast<int>(sc::kKeyAltK), static_cast<int>(sc::kKeyF1), opener}) {
      if (k != 0 && handlers_.end() == std::find_if(handlers_.begin(), handlers_.end(),
                                                    [k](auto& p) { return p.first == k; }))
        handlers_.emplace_back(k, kb_.set_handler(k, Value()));
    }
    // otmena_push is paired with otmena_pop in the destructor.
    otmena_push(rt);
    // The calculator draws in COLR 53 unless told otherwise.
    s_.set_colour(text_of(colr_value(rt, 53)));
  }
  // Undoes the constructor: the pop first, then handlers, screen, colour, and finally the cursor's
  // place and shape.
  ~Restore() {
    otmena_pop(rt_);
    for (auto& [k, h] : handlers_) kb_.set_handler(k, h);
    s_.restore(sc::Rect{}, screen_);
    s_.set_colour(colour_);
    s_.set_pos(row_, col_);
    s_.set_cursor_shape(shape_);
  }
  // Not copyable, since each copy's destructor would put the state back again.
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  Runtime& rt_;
  sc::Screen& s_;
  sc::Keyboard& kb_;
  std::string screen_;
  std::string colour_;
  int shape_, row_, col_;
  std::vector<std::pair<int, Value>> handlers_;
};

Value calculator_fn(Runtime& rt, Args) {
  calculator(rt);
  return {};
}

}  // namespace

std::optional<std::string> calculator_refuses(Runtime& rt, std::string_view e) {
  // Scans left to right and returns the first item that is not allowed as the reason, or nullopt
  // when there is none.
  for (size_t i = 0; i < e.size();) {
    unsigned char c = static_cast<unsigned char>(e[i]);
    if (c == '"' || c == '\'') {
      size_t close = e.find(static_cast<char>(c), i + 1);
      if (close == std::string_view::npos) return std::nullopt;  // a syntax error, told as such
      i = close + 1;
      continue;
    }
    // .T., .AND. and the like are words of the language, not names.
    if (c == '.' && i + 1 < e.size() && std::isalpha(static_cast<unsigned char>(e[i + 1]))) {
      // A dotted word runs to the next dot; with no closing dot, the rest is skipped.
      size_t close = e.find('.', i + 1);
      i = close == std::string_view::npos ? e.size() : close + 1;
      continue;
    }
    if (std::isalpha(c) || c == '_') {
      size_t end = i;
      while (end < e.size() && name_char(static_cast<unsigned char>(e[end]))) ++end;
      std::string name = eval::upper_name(e.substr(i, end - i));
      size_t next = e.find_first_not_of(' ', end);
      // Only a name followed by '(' counts as a call, so field and variable names pass. "SQRT (4)"
      // is allowed, while "MYFN(1)" gives "MYFN()" unless CALC_FUNCS lists it.
      if (next != std::string_view::npos && e[next] == '(' && !harmless_functions().count(name) &&
          !widened(rt, name))
        return name + "()";
      i = end;
      continue;
    }
    // A number runs on through letters, digits and dots, so 1.5 and 1E3 are skipped whole.
    if (std::isdigit(c)) {
      while (i < e.size() && (name_char(static_cast<unsigned char>(e[i])) || e[i] == '.')) ++i;
      continue;
    }
    std::string_view two = e.substr(i, 2);
    // These change a variable and pass only when CALC_FUNCS holds '*'; := is matched here before
    // the lone : below.
    for (std::string_view op : {":=", "++", "--", "+=", "-=", "*=", "/=", "%=", "^="}) {
      if (two == op && !widened(rt, "*")) return std::string(op);
    }
    // The operators &, : and @ are refused in the same way.
    if ((c == '&' || c == ':' || c == '@') && !widened(rt, "*")) return std::string(1, static_cast<char>(c));
    ++i;
  }
  return std::nullopt;
}

std::string calculator_result(Runtime& rt, const Value& v, int width, bool from_field, int* state) {
  *state = 0;
  // Non-text values get fixed descriptions, and the state stays 0 for them.
  switch (v.type()) {
    case eval::Type::Number:
      return number_text(v.as_double());
    case eval::Type::Array:
      return ru("{ ... } - массив");
    case eval::Type::Block:
      return ru("{|| ...} - блок кода");
    case eval::Type::Logical:
      return v.as_logical() ? ru(".t. - истина") : ru(".f. - ложь");
    case eval::Type::Nil:
      return "NIL";
    default:
      break;
  }
  // Dates follow the run's date settings; types not handled above give an empty text.
  std::string text = v.is_date() ? rtl::dtoc(rt.settings(), v.as_date()) : v.is_string() ? v.as_string() : "";
  // The state is 1 when the text is wider than the window (45 characters in 30, say); otherwise it
  // is 2 for a non-empty text opened from a field.
  if (text.size() > static_cast<size_t>(width)) {
    *state = 1;
  } else if (!text.empty() && from_field) {
    *state = 2;
  }
  return text;
}

void calculator(Runtime& rt) {
  // Restore is built before the calculator runs, so its destructor puts back the screen, colour,
  // cursor and handlers also when run leaves by an exception.
  Restore restore(rt);
  Calculator(rt).run();
}

void register_calculator(eval::Registry& reg) {
  reg.function("CALCULATOR", calculator_fn);  // the pop-up calculator
}

}  // namespace kvel::common
