/*
 * Edits or shows a text in a window over EditorText. Editor keeps the cursor in line_ and col_ and
 * the window origin in top_ and left_. Each key goes to a key handler, to the optional user
 * function (whose answer answer() applies), or straight to act(). Then visible() pulls the window
 * over the cursor and draw() repaints it. run() places the cursor, lets the user function prepare,
 * loops until Esc or a save key, and returns the text, the position and whether it was saved.
 */
#include "platform/ui/editor.h"

#include <algorithm>

#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/editor_text.h"
#include "platform/ui/text.h"
#include "platform/rtl/console_settings.h"

namespace kvel::ui {

namespace sc = kvel::screen;

namespace {

// Raw codes of Ctrl+T, which erases a word, and Ctrl+Y, which erases a line.
constexpr int kCtrlT = 20;
constexpr int kCtrlY = 25;

// Ctrl+End, Alt+W and the save-exit key each end editing with the text saved.
bool is_save_key(int key) {
  return key == sc::kKeyCtrlEnd || key == sc::alt_key('W') || key == kKeySaveExit;
}

class Editor {
 public:
  Editor(eval::Runtime& rt, std::string_view text, const EditorSpec& spec)
      : rt_(rt),
        spec_(spec),
        scr_(sc::screen_of(rt)),
        kb_(sc::keyboard_of(rt)),
        h_(std::max(0, spec.area.bottom - spec.area.top + 1)),
        w_(std::max(0, spec.area.right - spec.area.left + 1)),
        txt_(text, spec.line_length > 0 ? spec.line_length : std::max(1, w_)) {}

  EditorResult run(std::string_view original);

 private:
  bool known(int key) const;
  void act(int key);
  void answer(int ans, int key);
  void type(int key);
  void word_right();
  bool scroll(int key);
  void visible();
  void draw();
  int ask(int mode) { return spec_.user(mode, line_ + 1, col_); }
  // Without wrapping, the column is bounded only by a large fixed limit, so the cursor can stand
  // past the end of a line.
  int max_col() const { return txt_.wrap() ? txt_.line_length() : 0xFFFF; }

  eval::Runtime& rt_;
  const EditorSpec& spec_;
  sc::Screen& scr_;
  sc::Keyboard& kb_;
  int h_, w_;
  EditorText txt_;
  int line_ = 0, col_ = 0, top_ = 0, left_ = 0;
  bool changed_ = false, done_ = false, saved_ = false;
  bool scroll_mode_ = false;
};

// These are the keys act() handles itself; with a user function, keys outside this set go to it as
// unknown. Ctrl+Backspace is kept out of the printable range.
bool Editor::known(int key) const {
  switch (key) {
    case sc::kKeyUp:
    case sc::kKeyDown:
    case sc::kKeyLeft:
    case sc::kKeyRight:
    case sc::kKeyHome:
    case sc::kKeyEnd:
    case sc::kKeyCtrlHome:
    case sc::kKeyPgUp:
    case sc::kKeyPgDn:
    case sc::kKeyCtrlPgUp:
    case sc::kKeyCtrlPgDn:
    case sc::kKeyCtrlLeft:
    case sc::kKeyCtrlRight:
    case sc::kKeyEnter:
    case sc::kKeyDel:
    case sc::kKeyBs:
    case sc::kKeyTab:
      return true;
    default:
      return key >= 32 && key <= 255 && key != sc::kKeyCtrlBs;
  }
}

void Editor::type(int key) {
  if (!spec_.editable) return;
  char c = static_cast<char>(key);
  // Overwrites instead of inserting when the console's insert setting is off.
  txt_.insert(line_, col_, std::string_view(&c, 1), !rtl::console_settings(rt_).insert);
  changed_ = true;
}

void Editor::act(int key) {
  // In scroll mode the arrows scroll first; at an edge of the text scroll() declines, and the key
  // moves the cursor as usual.
  if (scroll_mode_ && scroll(key)) return;
  const int n = txt_.lines();
  auto len = [&](int i) { return static_cast<int>(txt_.line(i).size()); };
  switch (key) {
    case sc::kKeyUp:
      if (line_ > 0) --line_;
      break;
    case sc::kKeyDown:
      if (line_ + 1 < n) ++line_;
      break;
    case sc::kKeyLeft:
      if (col_ > 0) {
        --col_;
      } else if (line_ > 0) {
        --line_;
        col_ = len(line_);
      }
      break;
    case sc::kKeyRight:
      if (col_ < max_col()) {
        ++col_;
      } else if (line_ + 1 < n) {
        ++line_;
        col_ = 0;
      }
      break;
    case sc::kKeyHome:
      col_ = 0;
      break;
    case sc::kKeyEnd:
      col_ = len(line_);
      break;
    case sc::kKeyCtrlHome:
      // Ctrl+Home goes to the first line shown, not to the first line of the text.
      line_ = top_;
      col_ = 0;
      break;
    case sc::kKeyPgUp:
      line_ = std::max(0, line_ - h_);
      top_ = std::max(0, top_ - h_);
      break;
    case sc::kKeyPgDn:
      // Cursor and window move by a page, with top_ stopping where the last page fills the window;
      // e.g. 30 lines, h_ 10 and top_ 15 give top_ 20.
      line_ = std::min(n - 1, line_ + h_);
      top_ = std::min(std::max(0, n - h_), top_ + h_);
      break;
    case sc::kKeyCtrlPgUp:
      line_ = 0;
      col_ = 0;
      break;
    case sc::kKeyCtrlPgDn:
      line_ = n - 1;
      col_ = len(line_);
      break;
    case sc::kKeyCtrlLeft: {
      // To the start of the word before the cursor, across lines.
      int l = line_, c = std::min(col_, len(line_));
      for (;;) {
        const std::string& t = txt_.line(l);
        while (c > 0 && t[c - 1] == ' ') --c;
        if (c > 0) {
          while (c > 0 && t[c - 1] != ' ') --c;
          break;
        }
        if (l == 0) break;
        --l;
        c = len(l);
      }
      line_ = l;
      col_ = c;
      break;
    }
    case sc::kKeyCtrlRight:
      // The code of Ctrl+B as well: the family reformats the paragraph with
      // it; a key callback answers kMeWordRight to move a word instead.
      if (spec_.editable) {
        if (txt_.reformat(line_, col_)) changed_ = true;
      } else {
        word_right();
      }
      break;
    case sc::kKeyEnter:
      if (spec_.editable) {
        txt_.split(line_, col_);
        changed_ = true;
      } else if (line_ + 1 < n) {
        ++line_;
        col_ = 0;
      }
      break;
    case sc::kKeyDel:
      if (spec_.editable) {
        txt_.erase(line_, col_);
        changed_ = true;
      }
      break;
    case sc::kKeyBs:
      // Backspace at the very start of the text does nothing.
      if (spec_.editable && (col_ > 0 || line_ > 0)) {
        txt_.backspace(line_, col_);
        changed_ = true;
      } else if (!spec_.editable && col_ > 0) {
        --col_;
      }
      break;
    case sc::kKeyTab: {
      int ts = std::max(1, spec_.tab_size);
      // The next tab stop; e.g. tab size 4 at column 5 gives 8. When inserting, the gap is filled
      // with blanks; otherwise only the cursor moves.
      int to = (col_ / ts + 1) * ts;
      if (spec_.editable && rtl::console_settings(rt_).insert) {
        txt_.insert(line_, col_, std::string(static_cast<size_t>(to - col_), ' '));
        changed_ = true;
      } else {
        col_ = std::min(to, max_col());
      }
      break;
    }
    case kCtrlY:
      if (spec_.editable) {
        txt_.erase_line(line_);
        // Keeps the cursor on an existing line when the last line is erased.
        line_ = std::min(line_, txt_.lines() - 1);
        col_ = 0;
        changed_ = true;
      }
      break;
    case kCtrlT:
      if (spec_.editable) {
        txt_.erase_word(line_, col_);
        changed_ = true;
      }
      break;
    case sc::kKeyIns:
      // Insert toggles the console-wide setting, and the cursor shape follows it.
      rtl::console_settings(rt_).insert = !rtl::console_settings(rt_).insert;
      scr_.set_cursor_shape(rtl::console_settings(rt_).insert ? sc::kCursorInsert : sc::kCursorNormal);
      break;
    case sc::kKeyEsc:
      done_ = true;
      break;
    default:
      if (is_save_key(key)) {
        done_ = saved_ = true;
      } else if (key >= 32 && key <= 255 && key != sc::kKeyCtrlBs) {
        type(key);
      }
      break;
  }
}

void Editor::word_right() {
  const int n = txt_.lines();
  auto len = [&](int i) { return static_cast<int>(txt_.line(i).size()); };
  // Skips the rest of the current word, then blanks, going on to later lines until a non-blank or
  // the last line.
  int l = line_, c = std::min(col_, len(line_));
  const std::string* t = &txt_.line(l);
  while (c < len(l) && (*t)[c] != ' ') ++c;
  for (;;) {
    while (c < len(l) && (*t)[c] == ' ') ++c;
    if (c < len(l) || l + 1 >= n) break;
    ++l;
    c = 0;
    t = &txt_.line(l);
  }
  line_ = l;
  col_ = c;
}

// Scroll mode: the arrows move the text under a cursor that keeps its place
// in the window, as long as the text goes on that way.
bool Editor::scroll(int key) {
  switch (key) {
    case sc::kKeyUp:
      // Up scrolls only while lines lie above the window; down scrolls only while the cursor has a
      // line below it.
      if (top_ == 0) return false;
      --top_;
      --line_;
      return true;
    case sc::kKeyDown:
      if (line_ + 1 >= txt_.lines()) return false;
      ++top_;
      ++line_;
      return true;
    case sc::kKeyLeft:
      if (left_ == 0) return false;
      --left_;
      --col_;
      return true;
    case sc::kKeyRight:
      if (col_ >= max_col()) return false;
      ++left_;
      ++col_;
      return true;
    default:
      return false;
  }
}

void Editor::answer(int ans, int key) {
  switch (ans) {
    case kMeDefault:
      act(key);
      break;
    case kMeIgnore:
      break;
    case kMeData:
      // The key itself is typed as data, even a control key.
      if (key >= 1 && key <= 255) type(key);
      break;
    case kMeToggleWrap:
      // Wrapping can be switched on only when a line length is set.
      txt_.set_wrap(!txt_.wrap() && txt_.line_length() > 0);
      break;
    case kMeToggleScroll:
      scroll_mode_ = !scroll_mode_;
      break;
    case kMeWordRight:
      word_right();
      break;
    case kMeBottomRight:
      line_ = std::min(txt_.lines() - 1, top_ + h_ - 1);
      col_ = static_cast<int>(txt_.line(line_).size());
      break;
    default:
      // Answers from 1 to 31 are carried out as that control key.
      if (ans >= 1 && ans <= 31) act(ans);
      break;
  }
}

void Editor::visible() {
  // Clamps the cursor into the text, then moves the window the least needed to show it.
  line_ = std::clamp(line_, 0, txt_.lines() - 1);
  col_ = std::clamp(col_, 0, max_col());
  if (line_ < top_) top_ = line_;
  if (line_ >= top_ + h_) top_ = line_ - h_ + 1;
  if (col_ < left_) left_ = col_;
  if (col_ >= left_ + w_) left_ = col_ - w_ + 1;
  // A line that fits the window is shown from its start (unless the user
  // scrolls the window himself).
  if (!scroll_mode_ && col_ < w_ && static_cast<int>(txt_.line(line_).size()) < w_) left_ = 0;
  top_ = std::max(0, top_);
  left_ = std::max(0, left_);
}

void Editor::draw() {
  scr_.begin();
  sc::Attr a = scr_.colour();
  for (int r = 0; r < h_; ++r) {
    int i = top_ + r;
    std::string t;
    if (i < txt_.lines()) {
      const std::string& l = txt_.line(i);
      if (static_cast<int>(l.size()) > left_)
        t = l.substr(static_cast<size_t>(left_), static_cast<size_t>(w_));
    }
    scr_.write(spec_.area.top + r, spec_.area.left, fit(t, w_), a);
  }
  scr_.set_pos(spec_.area.top + line_ - top_, spec_.area.left + col_ - left_);
  scr_.end();
}

EditorResult Editor::run(std::string_view original) {
  EditorResult res;
  // An empty window hands the text back unchanged without editing.
  if (h_ == 0 || w_ == 0) {
    res.text = std::string(original);
    return res;
  }
  int old_shape =
      scr_.set_cursor_shape(rtl::console_settings(rt_).insert ? sc::kCursorInsert : sc::kCursorNormal);
  line_ = spec_.start_line - 1;
  col_ = spec_.start_col;
  line_ = std::clamp(line_, 0, txt_.lines() - 1);
  // The window is placed so the cursor stands on the requested window row and column.
  top_ = std::max(0, line_ - std::clamp(spec_.win_row, 0, h_ - 1));
  left_ = std::max(0, col_ - std::clamp(spec_.win_col, 0, w_ - 1));
  visible();
  draw();
  if (spec_.user) {
    // The callback prepares the editor; it answers the default when done.
    for (int guard = 0; guard < 256; ++guard) {
      int ans = ask(kMeInit);
      if (ans == kMeDefault) break;
      answer(ans, 0);
    }
    visible();
    draw();
  }
  bool idle_asked = false;
  while (!done_) {
    // One idle call per key while no key waits; after it, the loop waits for input.
    if (spec_.user && !idle_asked && kb_.next_key(rt_) == 0) {
      ask(kMeIdle);
      idle_asked = true;
      visible();
      draw();
      continue;
    }
    int key = kb_.inkey(rt_, 0);
    idle_asked = false;
    if (!kb_.handler(key).is_nil()) {
      kb_.run_handler(rt_, key);
    } else {
      // These keys go to the user function although act() knows them, so it can replace them.
      // changed_ picks the mode that tells whether the text was changed.
      bool configurable = key == kCtrlY || key == kCtrlT || key == sc::kKeyCtrlRight ||
                          key == sc::kKeyIns || key == sc::kKeyEsc || is_save_key(key);
      if (spec_.user && (configurable || !known(key))) {
        answer(ask(changed_ ? kMeUnkeyX : kMeUnkey), key);
      } else {
        act(key);
      }
    }
    visible();
    draw();
  }
  // The cursor shape from before editing is put back.
  scr_.set_cursor_shape(old_shape);
  res.saved = saved_;
  // Unchanged, the text comes back as it was given: looking at a text never
  // writes soft breaks into its long lines.
  res.text = saved_ && changed_ ? txt_.text() : std::string(original);
  res.line = line_ + 1;
  res.col = col_;
  // The cursor's place in the window is returned so a later call can restore the view.
  res.win_row = line_ - top_;
  res.win_col = col_ - left_;
  return res;
}

}  // namespace

EditorResult edit_text(eval::Runtime& rt, std::string_view text, const EditorSpec& spec) {
  Editor e(rt, text, spec);
  return e.run(text);
}

}  // namespace kvel::ui
