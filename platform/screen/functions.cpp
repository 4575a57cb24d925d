/*
 * Implements the language's screen and keyboard built-ins as thin adapters. Each one reads loosely
 * typed arguments, where a wrong type or an out-of-range number falls back to a default, and
 * reaches the Screen or Keyboard installed in the runtime through screen_of or keyboard_of. Each
 * returns a Value, often the setting as it was before the call. display_text turns a value into
 * the text DISPOUT writes, laying dates out by the runtime's date format. register_screen binds
 * every adapter to its language name and then adds the output functions.
 */
#include "platform/screen/functions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/eval/eval.h"
#include "platform/eval/runtime.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/screen.h"
#include "platform/screen/scrollbar.h"
#include "platform/rtl/console_settings.h"

namespace kvel::screen {
namespace {

using eval::Args;
using eval::Runtime;
using eval::Value;

// Screen functions take what they are given: a wrong type reads as the default.
int num(const Args& a, size_t i, int fallback) {
  if (!a[i].is_number()) return fallback;
  double d = a[i].as_double();
  // The negated range test is also false for NaN, so NaN, 1e10 and -1e9 all read as the fallback
  // and the narrowing to int below cannot overflow.
  if (!(d > -1e9 && d < 1e9)) return fallback;
  return static_cast<int>(a[i].as_int());
}

double real(const Args& a, size_t i, double fallback) {
  return a[i].is_number() ? a[i].as_double() : fallback;
}

Value nil() { return Value(); }

// Civil date from a Julian day number.
void civil(int32_t jd, int& y, int& m, int& d) {
  // Julian day to Gregorian date in integer arithmetic with 64-bit intermediates; day 2451545
  // traces to b 67, c 36465, dd 99, e 306, mm 10, hence 1 January 2000. mm counts months from
  // March, so 10 and 11 wrap into January and February of the following year.
  int64_t a = jd + 32044, b = (4 * a + 3) / 146097, c = a - 146097 * b / 4;
  int64_t dd = (4 * c + 3) / 1461, e = c - 1461 * dd / 4, mm = (5 * e + 2) / 153;
  d = static_cast<int>(e - (153 * mm + 2) / 5 + 1);
  m = static_cast<int>(mm + 3 - 12 * (mm / 10));
  y = static_cast<int>(100 * b + dd - 4800 + mm / 10);
}

}  // namespace

std::string display_text(Runtime& rt, const Value& v) {
  char buf[64];
  switch (v.type()) {
    case eval::Type::String:
      return v.as_string();
    case eval::Type::Logical:
      return v.as_logical() ? "T" : "F";
    case eval::Type::Number: {
      if (v.is_integer()) {
        // Integers fill 10 columns right-aligned unless the value carries its own width: 42 shows
        // as eight blanks then 42.
        std::snprintf(buf, sizeof buf, "%*lld", v.width() ? v.width() : 10,
                      static_cast<long long>(v.as_int()));
      } else {
        int dec = v.decimals();
        // Without a width, decimals widen the default by the point and the digits: 2 decimals give
        // 13 columns, so 3.5 shows as nine blanks then 3.50.
        int w = v.width() ? v.width() : 10 + (dec ? dec + 1 : 0);
        std::snprintf(buf, sizeof buf, "%*.*f", w, dec, v.as_double());
      }
      return buf;
    }
    case eval::Type::Date: {
      const std::string& fmt = rt.settings().date_format;
      std::string out = fmt;
      // An empty date (day 0) shows the format with every letter blanked, so "dd/mm/yyyy" becomes
      // "  /  /    ".
      if (v.as_date() == 0) {
        for (char& c : out)
          if (std::isalpha(static_cast<unsigned char>(c))) c = ' ';
        return out;
      }
      int y, m, d;
      civil(v.as_date(), y, m, d);
      // Fills the first run of the letter, in either case, with the value's last digits,
      // zero-padded to the run's length: day 5 into "dd" gives "05" and year 2024 into "yy" gives
      // "24". Only the first run is filled, and a letter absent from the format is skipped.
      auto put = [&](char key, int value) {
        size_t first =
            out.find_first_of(std::string(1, key) + static_cast<char>(std::toupper(key)));
        if (first == std::string::npos) return;
        size_t n = 0;
        while (first + n < out.size() &&
               std::tolower(static_cast<unsigned char>(out[first + n])) == key)
          ++n;
        std::string digits = std::to_string(value);
        if (digits.size() < n) digits.insert(0, n - digits.size(), '0');
        out.replace(first, n, digits.substr(digits.size() - n));
      };
      put('d', d);
      put('m', m);
      put('y', y);
      return out;
    }
    case eval::Type::Nil:
      return "NIL";
    // Arrays, blocks and any other type show as an empty text.
    default:
      return "";
  }
}

namespace {

// The standard colour of a colour text argument, or the current colour.
Attr colour_arg(Screen& s, const Args& a, size_t i) {
  // A missing or empty colour text keeps the current colour; otherwise the text is read against
  // the current colour sets and only its standard slot is used.
  if (!a[i].is_string() || a[i].as_string().empty()) return s.colour();
  return parse_colour_list(a[i].as_string(), s.colours()).slot[kStandard];
}

// Top, left, bottom and right come from four consecutive arguments; missing ones default to the
// whole screen: 0, 0, kRows - 1, kCols - 1.
Rect rect_arg(const Args& a, size_t first) {
  return {num(a, first, 0), num(a, first + 1, 0), num(a, first + 2, kRows - 1),
          num(a, first + 3, kCols - 1)};
}

Value setcolor(Runtime& rt, Args a) {
  Screen& s = screen_of(rt);
  // The old colour text is read before any change so it can be returned; a non-text argument
  // leaves the colour as it is.
  std::string old = s.colour_text();
  if (a[0].is_string()) s.set_colour(a[0].as_string());
  return Value::string(old);
}

Value setpos(Runtime& rt, Args a) {
  Screen& s = screen_of(rt);
  s.set_pos(num(a, 0, s.row()), num(a, 1, s.col()));
  return nil();
}

Value row(Runtime& rt, Args) { return Value::integer(screen_of(rt).row()); }
Value col(Runtime& rt, Args) { return Value::integer(screen_of(rt).col()); }
Value maxrow(Runtime& rt, Args) { return Value::integer(screen_of(rt).max_row()); }
Value maxcol(Runtime& rt, Args) { return Value::integer(screen_of(rt).max_col()); }

Value dispout(Runtime& rt, Args a) {
  Screen& s = screen_of(rt);
  std::string text = display_text(rt, a[0]);
  s.write(s.row(), s.col(), text, colour_arg(s, a, 1));
  // The cursor moves past the text by its length in bytes, stopping at kCols, one beyond the last
  // column.
  s.set_pos(s.row(), std::min<long>(s.col() + static_cast<long>(text.size()), kCols));
  return nil();
}

Value dispbox(Runtime& rt, Args a) {
  Screen& s = screen_of(rt);
  // All four corners default to 0; unlike rect_arg, there is no whole-screen default.
  Rect r{num(a, 0, 0), num(a, 1, 0), num(a, 2, 0), num(a, 3, 0)};
  Attr attr = colour_arg(s, a, 5);
  // A text argument gives the frame characters; otherwise a number picks the frame, 1 when absent.
  // The cursor then ends just inside the top-left corner.
  if (a[4].is_string())
    s.box(r, a[4].as_string(), attr);
  else
    s.box(r, num(a, 4, 1), attr);
  s.set_pos(r.top + 1, r.left + 1);
  return nil();
}

Value dispbegin(Runtime& rt, Args) {
  screen_of(rt).begin();
  return nil();
}

Value dispend(Runtime& rt, Args) {
  screen_of(rt).end();
  return nil();
}

Value dispcount(Runtime& rt, Args) { return Value::integer(screen_of(rt).depth()); }

Value scroll(Runtime& rt, Args a) {
  Screen& s = screen_of(rt);
  s.scroll(rect_arg(a, 0), num(a, 4, 0), num(a, 5, 0));
  return nil();
}

Value savescreen(Runtime& rt, Args a) { return Value::string(screen_of(rt).save(rect_arg(a, 0))); }

Value restscreen(Runtime& rt, Args a) {
  if (a[4].is_string()) screen_of(rt).restore(rect_arg(a, 0), a[4].as_string());
  return nil();
}

Value setcursor(Runtime& rt, Args a) {
  Screen& s = screen_of(rt);
  // With a number, the shape is set and whatever set_cursor_shape returns is passed back;
  // otherwise the current shape is only read.
  int old = a[0].is_number() ? s.set_cursor_shape(num(a, 0, -1)) : s.cursor_shape();
  return Value::integer(old);
}

Value colorselect(Runtime& rt, Args a) {
  Screen& s = screen_of(rt);
  int old = s.selected_slot();
  if (a[0].is_number()) s.select_slot(num(a, 0, old));
  return Value::integer(old);
}

Value iscolor(Runtime& rt, Args) { return Value::logical(screen_of(rt).is_colour()); }

Value setmode(Runtime& rt, Args a) {
  screen_of(rt);
  // The screen size is fixed, so nothing changes; the result is .T. only when the requested size
  // is kRows by kCols, and a missing argument counts as matching.
  return Value::logical(num(a, 0, kRows) == kRows && num(a, 1, kCols) == kCols);
}

// Blinking is always off: "*" gives a bright background.
Value setblink(Runtime&, Args) { return Value::logical(false); }

Value wintitle(Runtime& rt, Args a) {
  Screen& s = screen_of(rt);
  std::string old = s.title();
  if (a[0].is_string()) s.set_title(a[0].as_string());
  return Value::string(old);
}

Value sha_shadow(Runtime& rt, Args a) {
  screen_of(rt).shadow({num(a, 0, 0), num(a, 1, 0), num(a, 2, 0), num(a, 3, 0)});
  return nil();
}

ScrollBar new_bar(int kind, Args a) {
  ScrollBar b;
  b.kind = kind;
  // Horizontal bars take row, left and right as the first three arguments; vertical bars take top,
  // bottom and column. Arguments 4 to 6 are the colour, current position and total, the last two
  // defaulting to 1.
  if (kind == kBarHorizontal) {
    int r = num(a, 0, 0);
    b.rect = {r, num(a, 1, 0), r, num(a, 2, 0)};
  } else {
    int c = num(a, 2, 0);
    b.rect = {num(a, 0, 0), c, num(a, 1, 0), c};
  }
  if (a[3].is_string() && !a[3].as_string().empty()) b.colour = a[3].as_string();
  b.current = num(a, 4, 1);
  b.total = num(a, 5, 1);
  return b;
}

Value scrollbarhr(Runtime&, Args a) { return to_value(new_bar(kBarHorizontal, a)); }
Value scrollbarvt(Runtime&, Args a) { return to_value(new_bar(kBarVertical, a)); }

Value scrollbardisplay(Runtime& rt, Args a) {
  // A value that scroll_bar_of does not read as a bar is returned unchanged, and nothing is drawn.
  if (auto b = scroll_bar_of(a[0])) draw(screen_of(rt), *b);
  return a[0];
}

Value scrollbarupdate(Runtime& rt, Args a) {
  auto b = scroll_bar_of(a[0]);
  if (!b) return a[0];
  // New values go both into the decoded bar, which is drawn, and into the array behind the
  // argument at positions 6 and 7, which is returned.
  auto& items = a[0].as_array()->items;
  if (a[1].is_number()) {
    b->current = num(a, 1, b->current);
    items[6] = Value::integer(b->current);
  }
  if (a[2].is_number()) {
    b->total = num(a, 2, b->total);
    items[7] = Value::integer(b->total);
  }
  draw(screen_of(rt), *b);
  return a[0];
}

// FKLABEL(n) -> the name of function key n ("F1" .. "F40"), "" beyond them;
// FKMAX() -> how many there are.
constexpr int kFunctionKeys = 40;
Value fklabel(Runtime&, Args a) {
  int n = num(a, 0, 0);
  // FKLABEL(12) gives "F12"; 0, 41 or a non-number give "".
  return Value::string(n >= 1 && n <= kFunctionKeys ? "F" + std::to_string(n) : std::string());
}
Value fkmax(Runtime&, Args) { return Value::integer(kFunctionKeys); }

// SETTYPEAHEAD([n]) -> the previous size of the typeahead buffer; sets it.
Value settypeahead(Runtime& rt, Args a) {
  int old = rtl::console_settings(rt).typeahead;
  if (a[0].is_number()) {
    // The size is kept between 0 and 4096; the keyboard itself never holds fewer than one key,
    // while the setting records the clamped number.
    int n = std::clamp(num(a, 0, old), 0, 4096);
    rtl::console_settings(rt).typeahead = n;
    keyboard_of(rt).set_capacity(n);
  }
  return Value::integer(old);
}

// TONE(frequency, duration): the terminal's bell; pitch and length are the
// terminal's own. Silent on the headless screen.
Value tone(Runtime& rt, Args) {
  screen_of(rt).backend().bell();
  return nil();
}

Value inkey(Runtime& rt, Args a) {
  // With no argument, wait is -1, a single look at the buffer; a number is a wait in seconds,
  // negatives read as 0, and 0 waits until a key arrives.
  double wait = a[0].is_number() ? std::max(real(a, 0, 0), 0.0) : -1;
  return Value::integer(keyboard_of(rt).inkey(rt, wait));
}

Value lastkey(Runtime& rt, Args) { return Value::integer(keyboard_of(rt).last_key()); }

Value setlastkey(Runtime& rt, Args a) {
  Keyboard& k = keyboard_of(rt);
  int old = k.last_key();
  if (a[0].is_number()) k.set_last_key(num(a, 0, old));
  return Value::integer(old);
}

Value nextkey(Runtime& rt, Args) { return Value::integer(keyboard_of(rt).next_key(rt)); }

Value kbdstat(Runtime& rt, Args) { return Value::integer(keyboard_of(rt).modifiers()); }

Value setkey(Runtime& rt, Args a) {
  Keyboard& k = keyboard_of(rt);
  if (!a[0].is_number()) return nil();
  int key = num(a, 0, 0);
  // With a second argument, the handler is replaced (NIL removes it) and the old one is returned;
  // with only the key, the current handler is returned.
  if (a.size() >= 2) return k.set_handler(key, a[1]);
  return k.handler(key);
}

// Puts numbers, texts and lists of them into the typeahead buffer.
void put_keys(Keyboard& k, const Value& v, int depth = 0) {
  // Numbers go in as key codes and texts character by character, and keys past the buffer's
  // capacity are dropped. Lists nested more than eight deep are skipped, which also bounds the
  // recursion.
  if (v.is_number()) {
    k.put(static_cast<int>(v.as_int()));
  } else if (v.is_string()) {
    k.put_text(v.as_string());
  } else if (v.is_array() && depth < 8) {
    for (const Value& e : v.as_array()->items) put_keys(k, e, depth + 1);
  }
}

Value keyboard_fill(Runtime& rt, Args a) {
  Keyboard& k = keyboard_of(rt);
  k.clear();
  put_keys(k, a[0]);
  return nil();
}

Value keyput(Runtime& rt, Args a) {
  put_keys(keyboard_of(rt), a[0]);
  return nil();
}

// __SETFUNCTION(n, text): assigns a text to function key n (1 is F1, 2..10 are
// F2..F10, 11..20 Shift+F1..F10, 21..30 Ctrl+F1..F10, 31..40 Alt+F1..F10); an
// empty or missing text removes the assignment. Returns the previous text.
Value set_function(Runtime& rt, Args a) {
  if (!a[0].is_number()) return nil();
  int64_t n = a[0].as_int();
  if (n < 1 || n > 40) return nil();
  // n 2 gives -1, n 11 (Shift+F1) gives -10, and n 40 gives -39.
  int key = n == 1 ? 28 : static_cast<int>(-(n - 1));  // F1 is 28, the rest count down from -1
  std::string text = a[1].is_string() ? a[1].as_string() : std::string();
  return Value::string(keyboard_of(rt).set_key_text(key, std::move(text)));
}

Value keyclear(Runtime& rt, Args) {
  keyboard_of(rt).clear();
  return nil();
}

// Idle routines and background tasks over code blocks.
IdleTasks::Task block_task(const Value& block) {
  return [block](Runtime& rt) { eval::call_block(rt, block); };
}

Value idleadd(Runtime& rt, Args a) {
  // A non-block is refused with handle 0; otherwise the handle from add_idle is what HB_IDLEDEL
  // takes.
  if (!a[0].is_block()) return Value::integer(0);
  return Value::integer(keyboard_of(rt).idle().add_idle(block_task(a[0])));
}

Value idledel(Runtime& rt, Args a) {
  return Value::logical(keyboard_of(rt).idle().remove_idle(num(a, 0, 0)));
}

Value idlestate(Runtime& rt, Args) {
  Keyboard& k = keyboard_of(rt);
  k.idle().run_idle(rt, screen_of(rt).backend().now());
  return nil();
}

Value backgroundadd(Runtime& rt, Args a) {
  if (!a[0].is_block()) return Value::integer(0);
  // The interval is given in milliseconds: 500 becomes 0.5 seconds, and a missing interval 0. New
  // tasks are active unless a logical .F. is passed.
  double interval = real(a, 1, 0) / 1000.0;
  bool active = a[2].is_logical() ? a[2].as_logical() : true;
  return Value::integer(keyboard_of(rt).idle().add_background(block_task(a[0]), interval, active));
}

Value backgrounddel(Runtime& rt, Args a) {
  return Value::logical(keyboard_of(rt).idle().remove_background(num(a, 0, 0)));
}

Value backgroundactive(Runtime& rt, Args a) {
  bool on = a[1].is_logical() ? a[1].as_logical() : true;
  return Value::logical(keyboard_of(rt).idle().set_active(num(a, 0, 0), on));
}

Value backgroundrun(Runtime& rt, Args) {
  keyboard_of(rt).idle().run_background(rt);
  return nil();
}

Value backgroundreset(Runtime& rt, Args) {
  keyboard_of(rt).idle().clear_background();
  return nil();
}

Value backgroundtasks(Runtime& rt, Args a) {
  IdleTasks& t = keyboard_of(rt).idle();
  bool old = t.background_enabled();
  if (a[0].is_logical()) t.set_background_enabled(a[0].as_logical());
  return Value::logical(old);
}

}  // namespace

void register_screen(eval::Registry& reg) {
  reg.function("SETCOLOR", setcolor);
  reg.function("SETPOS", setpos);
  reg.function("ROW", row);
  reg.function("COL", col);
  reg.function("MAXROW", maxrow);
  reg.function("MAXCOL", maxcol);
  reg.function("DISPOUT", dispout);
  reg.function("DISPBOX", dispbox);
  reg.function("DISPBEGIN", dispbegin);
  reg.function("DISPEND", dispend);
  reg.function("DISPCOUNT", dispcount);
  reg.function("SCROLL", scroll);
  reg.function("SAVESCREEN", savescreen);
  reg.function("RESTSCREEN", restscreen);
  reg.function("SETCURSOR", setcursor);
  reg.function("COLORSELECT", colorselect);
  reg.function("ISCOLOR", iscolor);
  reg.function("SETMODE", setmode);
  reg.function("SETBLINK", setblink);
  reg.function("WINTITLE", wintitle);
  reg.function("SHA_SHADOW", sha_shadow);
  reg.function("SCROLLBARHR", scrollbarhr);
  // SCROLLBARNEW is another name for the horizontal bar.
  reg.function("SCROLLBARNEW", scrollbarhr);
  reg.function("SCROLLBARVT", scrollbarvt);
  reg.function("SCROLLBARDISPLAY", scrollbardisplay);
  reg.function("SCROLLBARUPDATE", scrollbarupdate);
  reg.function("FKLABEL", fklabel);
  reg.function("FKMAX", fkmax);
  reg.function("SETTYPEAHEAD", settypeahead);
  reg.function("TONE", tone);
  reg.function("INKEY", inkey);
  reg.function("LASTKEY", lastkey);
  reg.function("SETLASTKEY", setlastkey);
  reg.function("NEXTKEY", nextkey);
  reg.function("KBDSTAT", kbdstat);
  reg.function("SETKEY", setkey);
  reg.function("__KEYBOARD", keyboard_fill);
  reg.function("__SETFUNCTION", set_function);
  reg.function("HB_KEYPUT", keyput);
  reg.function("HB_KEYCLEAR", keyclear);
  reg.function("HB_IDLEADD", idleadd);
  reg.function("HB_IDLEDEL", idledel);
  reg.function("HB_IDLESTATE", idlestate);
  reg.function("HB_BACKGROUNDADD", backgroundadd);
  reg.function("HB_BACKGROUNDDEL", backgrounddel);
  reg.function("HB_BACKGROUNDACTIVE", backgroundactive);
  reg.function("HB_BACKGROUNDRUN", backgroundrun);
  reg.function("HB_BACKGROUNDRESET", backgroundreset);
  reg.function("HB_BACKGROUNDTASKS", backgroundtasks);
  // The output functions are registered through this same call.
  register_output(reg);
}

}  // namespace kvel::screen
