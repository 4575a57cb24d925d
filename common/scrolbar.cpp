/*
 * Provides a progress window and a marking list. scan() draws the window and returns a state list
 * that the caller passes back to scanir() on each step. scanir() updates the step, bar and time
 * items of that list in place, so it redraws only what changed. multic() keeps its marks in
 * private variables and runs the list chooser with ANCUSER as its user function, repeating the
 * chooser after keys that change all marks.
 */
#include "common/scrolbar.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/keys.h"
#include "common/procedure.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "platform/eval/memvars.h"
#include "platform/screen/colour.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/chooser.h"
#include "platform/ui/window.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;

namespace {

constexpr int kBarCells = 30;
constexpr long kBarDone = 10'000'000;  // "never draw the bar again"

// Seconds on a clock that never goes back and does not restart at midnight.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Right-aligns n in width columns; a number too wide fills the width with '*', so right(1234567,
// 6) is "******".
std::string right(long n, int width) {
  std::string s = std::to_string(n);
  if (static_cast<int>(s.size()) > width) return std::string(static_cast<size_t>(width), '*');
  return std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
}

std::string two_digits(long n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02ld", n % 100);
  return buf;
}

}  // namespace

uint64_t free_memory_kb() {
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return 0;
  // Free plus buffer memory in kilobytes, scaled by the kernel's unit size; 0 when sysinfo fails.
  return (static_cast<uint64_t>(si.freeram) + si.bufferram) * si.mem_unit / 1024;
}

Value scan(Runtime& rt, const ScanSpec& spec) {
  sc::Screen& scr = sc::screen_of(rt);
  scr.set_cursor_shape(sc::kCursorNone);
  // The default place centres the window: with max row 24 the row is (24 - 9) / 2 + 1 = 8, and
  // with max column 79 the left column is 40 - 17 = 23.
  const int r = spec.top ? *spec.top + 1 : (scr.max_row() - 9) / 2 + 1;
  const int k = spec.left ? *spec.left : (scr.max_col() + 1) / 2 - 17;
  long total = 0;
  if (spec.total) {
    total = std::max(0L, *spec.total);
  } else {
    // Without a total, RECCOUNT's result serves. A negative count, or a RECCOUNT that is not
    // registered, gives 0, which selects the spinner instead of the bar.
    total = std::max(0L, number_of(call_if_present(rt, "RECCOUNT"), 0));
  }
  const sc::Attr a = colr_attr(rt, 2);
  const sc::Rect box{r - 1, k, r + 7, k + 33};
  scr.begin();
  // With a style, only the frame is drawn and shadowed. Otherwise a wider area around it is
  // cleared and shadowed, and a single frame is drawn inside.
  if (spec.style) {
    scr.box(box, to866("┌─┐│┘─└│ "), a);
    scr.shadow(box);
  } else {
    sc::Rect around{r - 2, k - 3, r + 8, k + 36};
    scr.fill(around, ' ', a);
    scr.shadow(around);
    scr.box(box, sc::kFrameSingle, a);
  }
  std::string title = spec.title.empty() ? ru(" Обработка ") : spec.title;
  const int len = static_cast<int>(title.size());
  // The title is centred on column k + 18, so a title of 11 characters starts at k + 13. With a
  // bar it sits on the frame row; without one it sits on the spinner row, followed by the spinner.
  const int t = k + 18 - len / 2;
  int spinner = k + 12;
  if (t > k) {
    int row = total == 0 ? r + 1 : r - 1;
    int col = total == 0 ? t - 2 : t - 1;
    scr.write(row, col, title, a);
    spinner = col + len + 1;
  } else if (total == 0) {
    std::string word = ru("Обработка:");
    scr.write(r + 1, k, word, a);
    spinner = k + static_cast<int>(word.size()) + 1;
  }
  if (total > 0) {
    scr.write(r + 1, k + 2, std::string(kBarCells, '\xB0'), a);
    scr.write(r + 3, k + 2, ru("Всего"), a);
    scr.write(r + 3, k + 26, right(total, 6), a);
  } else {
    scr.write(r + 1, spinner, "/", a);
  }
  scr.write(r + 4, k + 2, ru("Обработано"), a);
  scr.write(r + 4, k + 26, right(0, 6), a);
  scr.write(r + 5, k + 2, ru("Время, мин:сек") + std::string(15, ' ') + "0", a);
  scr.write(r + 6, k + 2, ru("Свободная память, mB"), a);
  scr.write(r + 6, k + 27, right(static_cast<long>(free_memory_kb() / 1024), 5), a);
  scr.end();
  // Items by position: row r, k + 3, spinner column, steps 0, total, start seconds, bar cells 0,
  // seconds shown 0. scanir subtracts 3 from item 1 to get k back.
  Value state = Value::new_array(0);
  auto& items = state.as_array()->items;
  for (long v : {static_cast<long>(r), static_cast<long>(k + 3), static_cast<long>(spinner), 0L, total})
    items.push_back(Value::integer(v));
  items.push_back(Value::number(monotonic_seconds(), 0, 3));
  items.push_back(Value::integer(0));
  items.push_back(Value::integer(0));
  return state;
}

void scanir(Runtime& rt, const Value& state) {
  // A list shorter than eight items is ignored; non-number items read as 0.
  if (!state.is_array() || state.as_array()->items.size() < 8) return;
  auto& s = state.as_array()->items;
  auto num = [&s](size_t i) { return s[i].is_number() ? s[i].as_double() : 0.0; };
  sc::Screen& scr = sc::screen_of(rt);
  const int r = static_cast<int>(num(0));
  const int k = static_cast<int>(num(1)) - 3;
  const long steps = static_cast<long>(num(3)) + 1;
  const long total = static_cast<long>(num(4));
  // The step count is written back into the caller's list, so each call advances it by one.
  s[3] = Value::integer(steps);
  const sc::Attr a = colr_attr(rt, 2);
  scr.begin();
  if (total <= 0) {
    static const char kSpin[] = {'-', '\\', '|', '/'};
    scr.put(r + 1, static_cast<int>(num(2)), static_cast<uint8_t>(kSpin[steps % 4]), a);
  } else {
    // The cell count is proportional: with total 200, step 20 gives 20 * 30 / 200 = 3. The bar is
    // rewritten only when that count grows. Once the bar is full, item 6 holds kBarDone, so no
    // later step passes the test.
    long cells = static_cast<long>(static_cast<double>(steps) * kBarCells / static_cast<double>(total));
    if (cells > static_cast<long>(num(6))) {
      // Steps beyond the total fill the bar and no more.
      int n = static_cast<int>(std::min<long>(cells, kBarCells));
      // The filled part is drawn as blanks in colour 1 over the colour-2 filler.
      scr.write(r + 1, k + 2, std::string(static_cast<size_t>(n), ' '), colr_attr(rt, 1));
      s[6] = Value::integer(cells >= kBarCells ? kBarDone : cells);
    }
  }
  scr.write(r + 4, k + 26, right(steps, 6), a);
  long elapsed = static_cast<long>(monotonic_seconds() - num(5));
  // Time is rewritten only when the whole elapsed seconds grow. Below a minute it shows as seconds
  // at k + 30; from a minute on it shows as mm:ss at k + 27 with minutes capped at 99, so 125
  // seconds shows "02:05".
  if (elapsed > static_cast<long>(num(7))) {
    if (elapsed >= 60) {
      scr.write(r + 5, k + 27, two_digits(std::min(elapsed / 60, 99L)) + ":" + two_digits(elapsed % 60), a);
    } else {
      scr.write(r + 5, k + 30, right(elapsed, 2), a);
    }
    s[7] = Value::integer(elapsed);
  }
  scr.end();
}

namespace {

// The marking list's variables, private to one run of MULTIC.
constexpr const char* kFlags = "AM";         // 0 or 1 per item
constexpr const char* kButtons = "BUTTONS";  // the items as shown, "[X] text"
constexpr const char* kCount = "NUM_BUTTONS";
constexpr const char* kLastKey = "LK";
constexpr const char* kCurrent = "SB";

std::vector<Value>* items_of(Value* v) { return v && v->is_array() ? &v->as_array()->items : nullptr; }

// Flag of item i (0-based) as MULTIC's variables hold it; anything but 1 is
// unmarked, so a handler that stores something odd cannot break the list.
int flag_at(Runtime& rt, size_t i) {
  auto* am = items_of(rt.memvars().find(kFlags));
  return am && i < am->size() && (*am)[i].is_number() && (*am)[i].as_int() == 1 ? 1 : 0;
}

std::string button_at(Runtime& rt, size_t i) {
  auto* b = items_of(rt.memvars().find(kButtons));
  return b && i < b->size() && (*b)[i].is_string() ? (*b)[i].as_string() : std::string();
}

// Sets item i's flag and the mark character of its decorated text.
void set_flag(Runtime& rt, size_t i, int f) {
  // Out-of-range indexes leave both lists untouched, and a decorated text of one character or less
  // keeps its text.
  if (auto* am = items_of(rt.memvars().find(kFlags)); am && i < am->size()) (*am)[i] = Value::integer(f);
  if (auto* b = items_of(rt.memvars().find(kButtons)); b && i < b->size() && (*b)[i].is_string()) {
    std::string text = (*b)[i].as_string();
    if (text.size() > 1) {
      text[1] = f ? 'X' : ' ';
      (*b)[i] = Value::string(std::move(text));
    }
  }
}

// The chooser's user function inside MULTIC: remembers the last key and the
// current item, Space flips the current mark, "+", "-" and "*" mark, unmark
// or flip all and end the chooser (MULTIC runs it again), Enter, Esc and F10
// end it. Outside MULTIC there is nothing to mark: only the ending keys act.
int ancuser(Runtime& rt, int mode, int current) {
  eval::Memvars& mv = rt.memvars();
  const int key = sc::keyboard_of(rt).last_key();
  // LK and SB are updated on every call, whatever the mode, so MULTIC can read the key that ended
  // the chooser.
  if (Value* lk = mv.find(kLastKey)) *lk = Value::integer(key);
  if (Value* sb = mv.find(kCurrent)) *sb = Value::integer(current);
  if (mode != ui::kAcException) return ui::kAcContinue;
  auto* am = items_of(mv.find(kFlags));
  const long count = std::max(0L, number_of(mv.get(kCount), 0));
  // Only items present in both AM and NUM_BUTTONS count; outside MULTIC neither variable exists,
  // so n is 0.
  const size_t n = am ? std::min(am->size(), static_cast<size_t>(count)) : 0;
  if (key == ' ') {
    if (current >= 1 && static_cast<size_t>(current) <= n) {
      const size_t i = static_cast<size_t>(current - 1);
      set_flag(rt, i, flag_at(rt, i) ^ 1);
    }
    return ui::kAcContinue;
  }
  if (key == '+' || key == '-' || key == '*') {
    // Aborting after a bulk change makes MULTIC rerun the chooser, which redraws every row with
    // the new marks.
    for (size_t i = 0; i < n; ++i) set_flag(rt, i, key == '+' ? 1 : key == '-' ? 0 : flag_at(rt, i) ^ 1);
    return ui::kAcAbort;
  }
  if (key == sc::kKeyEnter || key == sc::kKeyEsc || key == sc::function_key(10)) return ui::kAcAbort;
  return ui::kAcContinue;
}

}  // namespace

std::optional<std::vector<long>> multic(Runtime& rt, const MulticSpec& spec) {
  const int n = static_cast<int>(spec.items.size());
  // A single item is taken as chosen without drawing anything, unless the caller asks to be shown
  // it.
  if (n == 1 && !spec.ask_single) return std::vector<long>{1};
  // Nothing to choose from: no box is drawn and nothing is left pushed.
  if (n == 0) return std::nullopt;

  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  // The list's variables belong to this run and vanish with it.
  eval::PrivateFrame frame(rt.memvars());
  // Screen, colours, cursor and the key handlers pushed below come back on
  // every way out; with keep screen the picture stays.
  ui::WindowGuard guard(rt);
  if (spec.keep_screen) guard.keep_picture();
  scr.set_cursor_shape(sc::kCursorNone);
  kb.clear();

  std::vector<int> flags(static_cast<size_t>(n), 0);
  // In position form, marks are 1-based item numbers and out-of-range ones are ignored; otherwise
  // they are per-item flags, where only 1 marks an item.
  if (spec.positions) {
    for (long p : spec.marks) {
      if (p >= 1 && p <= n) flags[static_cast<size_t>(p - 1)] = 1;
    }
  } else {
    for (size_t i = 0; i < spec.marks.size() && i < flags.size(); ++i) flags[i] = spec.marks[i] == 1;
  }
  Value am = Value::new_array(0);
  Value buttons = Value::new_array(0);
  int longest = 0;
  for (int i = 0; i < n; ++i) {
    const int f = flags[static_cast<size_t>(i)];
    std::string text = std::string("[") + (f ? 'X' : ' ') + "] " + spec.items[static_cast<size_t>(i)];
    longest = std::max(longest, static_cast<int>(text.size()));
    am.as_array()->items.push_back(Value::integer(f));
    buttons.as_array()->items.push_back(Value::string(std::move(text)));
  }
  eval::Memvars& mv = rt.memvars();
  mv.declare_private(kFlags, am);
  mv.declare_private(kButtons, buttons);
  mv.declare_private(kCount, Value::integer(n));
  mv.declare_private(kLastKey, Value::integer(0));
  mv.declare_private(kCurrent, Value::integer(std::clamp(spec.first, 1, n)));

  AlertSpec place;
  place.lines = spec.lines;
  // Blank lines as wide as the longest item plus two reserve the list's rows when alert_geometry
  // sizes the box.
  for (int i = 0; i < n; ++i) place.lines.emplace_back(static_cast<size_t>(longest + 2), ' ');
  place.buttons = {""};
  place.top = spec.top;
  place.left = spec.left;
  place.bottom = spec.bottom;
  place.right = spec.right;
  place.room = spec.room;
  place.shadow = spec.shadow;
  AlertGeometry g = alert_geometry(rt, place);
  const sc::Attr box_attr = colr_attr(rt, spec.colour1);
  scr.begin();
  scr.fill(g.cleared, ' ', box_attr);
  scr.box(g.box, spec.frame.empty() ? to866("┌─┐│┘─└│ ") : spec.frame, box_attr);
  if (g.shadow) scr.shadow(g.cleared);
  for (size_t i = 0; i < spec.lines.size(); ++i) {
    const std::string& l = spec.lines[i];
    scr.write(g.box.top + 1 + static_cast<int>(i), g.centre - static_cast<int>(l.size()) / 2, l, box_attr);
  }
  scr.end();

  sc::ColourList list = scr.colours();
  // Ordinary and unselected rows take colour 2; the enhanced slot takes colour 3.
  list.slot[sc::kStandard] = colr_attr(rt, spec.colour2);
  list.slot[sc::kEnhanced] = colr_attr(rt, spec.colour3);
  list.slot[sc::kUnselected] = list.slot[sc::kStandard];
  scr.set_colours(list);

  otmena_push(rt);

  const int list_top = g.box.top + 1 + static_cast<int>(spec.lines.size());
  const int list_left = g.centre - longest / 2;
  ui::ChooserSpec cs;
  // The list starts below the heading lines, is centred like them, and is cut at the frame's inner
  // right edge.
  cs.area = {list_top, list_left, g.box.bottom - 1, std::min(g.box.right - 1, list_left + longest - 1)};
  cs.count = n;
  // Rows are read from BUTTONS, so marks changed by ANCUSER or a key handler show.
  cs.item = [&rt](int i) { return button_at(rt, static_cast<size_t>(i)); };
  // ANCUSER is called by name through the registry, so whichever function is registered under that
  // name answers the chooser; a non-number answer counts as continue.
  cs.user = [&rt](int mode, int item, int) {
    Value args[] = {Value::integer(mode), Value::integer(item)};
    return static_cast<int>(number_of(eval::call_function(rt, "ANCUSER", Args(args, 2)), ui::kAcContinue));
  };
  int key = 0;
  do {
    // Each pass resumes at SB as ANCUSER last left it, placing that item on its own row when the
    // area is tall enough and on the last row otherwise. LK is cleared first, so a chooser that
    // ends without calling ANCUSER reports no key.
    const int at = std::clamp(static_cast<int>(number_of(mv.get(kCurrent), 1)), 1, n);
    cs.first = at;
    cs.first_row = std::clamp(at - 1, 0, cs.area.bottom - cs.area.top);
    mv.assign(kLastKey, Value::integer(0));
    ui::choose(rt, cs);
    key = static_cast<int>(number_of(mv.get(kLastKey), 0));
  } while (key == '+' || key == '-' || key == '*');
  // Only Enter returns marks; Esc, F10 or any other ending gives nothing.
  if (key != sc::kKeyEnter) return std::nullopt;
  std::vector<long> marks;
  for (int i = 0; i < n; ++i) {
    const int f = flag_at(rt, static_cast<size_t>(i));
    // Position form returns the 1-based numbers of marked items, e.g. {2, 5}; the other form
    // returns one 0 or 1 per item.
    if (spec.positions) {
      if (f) marks.push_back(i + 1);
    } else {
      marks.push_back(f);
    }
  }
  return marks;
}

namespace {

// SCAN(top, left, total, title, style) -> progress state
Value scan_fn(Runtime& rt, Args args) {
  ScanSpec s;
  s.top = int_of(args[0]);
  s.left = int_of(args[1]);
  // A non-number total leaves it unset, so SCAN falls back to RECCOUNT.
  if (args[2].is_number()) s.total = static_cast<long>(args[2].as_int());
  s.title = text_of(args[3]);
  s.style = !args[4].is_nil();
  return scan(rt, s);
}

Value scanir_fn(Runtime& rt, Args args) {
  scanir(rt, args[0]);
  return Value::logical(true);
}

// MULTIC(lines, items, position form, marks, colour 1..3, top, left, bottom,
// right, room, first, shadow, frame, ask single, keep screen) -> marks or NIL
Value multic_fn(Runtime& rt, Args args) {
  MulticSpec s;
  s.lines = texts_of(args[0]);
  s.items = texts_of(args[1]);
  // Position form is the default; only a logical .F. selects per-item flags.
  s.positions = !args[2].is_logical() || args[2].as_logical();
  if (args[3].is_array()) {
    for (const Value& m : args[3].as_array()->items) s.marks.push_back(number_of(m, 0));
  }
  s.colour1 = static_cast<int>(number_of(args[4], 2));
  s.colour2 = static_cast<int>(number_of(args[5], 2));
  s.colour3 = static_cast<int>(number_of(args[6], 53));
  s.top = int_of(args[7]);
  s.left = int_of(args[8]);
  s.bottom = int_of(args[9]);
  s.right = int_of(args[10]);
  if (args[11].is_logical()) s.room = args[11].as_logical();
  s.first = static_cast<int>(number_of(args[12], 1));
  if (args[13].is_logical()) s.shadow = args[13].as_logical();
  s.frame = text_of(args[14]);
  s.ask_single = !args[15].is_nil();
  // Any non-NIL value turns on ask single and keep screen.
  s.keep_screen = !args[16].is_nil();
  auto marks = multic(rt, s);
  if (!marks) return {};
  Value out = Value::new_array(0);
  for (long m : *marks) out.as_array()->items.push_back(Value::integer(m));
  return out;
}

// ANCUSER(mode, current) -> the chooser's answer
Value ancuser_fn(Runtime& rt, Args args) {
  const int mode = static_cast<int>(number_of(args[0], 0));
  return Value::integer(ancuser(rt, mode, static_cast<int>(number_of(args[1], 0))));
}

}  // namespace

void register_scrolbar(eval::Registry& reg) {
  reg.function("SCAN", scan_fn);      // open a progress window
  reg.function("SCANIR", scanir_fn);  // one step of it
  reg.function("MULTIC", multic_fn);  // mark items of a list
  reg.function("ANCUSER", ancuser_fn);  // its answer to the list chooser
}

}  // namespace kvel::common
