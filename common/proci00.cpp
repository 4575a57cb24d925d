/*
 * Runs a horizontal menu bar whose items may drop down lists of choices, all read from a step's
 * parameter strings. read_layout takes position, frame, colours and statement lines from the first
 * strings, and build turns the rest into a MenuBar. proci00 keeps that bar in MenuState per USTK
 * level, so a resumed step reuses it with its remembered current items. Each pass of its loop
 * works out what this run offers, reads a choice on the bar, then reads one in a chooser whose
 * user function fa turns Esc, F10, Left and Right into bar actions.
 */
#include "common/proci00.h"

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
#include "platform/ui/lightbar.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"
#include "platform/rtl/console_settings.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;

namespace {

// The last key an open list leaves when a key it does not know was pressed:
// the list is shown again.
constexpr int kRepeat = 240;

std::string trimmed(std::string_view s) { return std::string(ui::trim(s, " \t")); }

Value run(Runtime& rt, std::string_view text) { return menu_expression(rt, text); }

long number(Runtime& rt, std::string_view field, long fallback = 0) {
  return field_number(rt, field, fallback);
}

// Pads with empty fields so fixed indexes can be read without checks. For example, 'a;b' with
// at_least 3 gives 'a', 'b', ''.
std::vector<std::string> fields(const std::string& s, size_t at_least) {
  std::vector<std::string> f = ui::split(s, ';');
  if (f.size() < at_least) f.resize(at_least);
  return f;
}

// The bar as read from the strings: the statements and the items.
struct Layout {
  std::string code, proc, entry;  // string 1
  // row is the bar's screen row, gap the distance from the bar to the list's first row, and lowest
  // the last row a list may use.
  int row = 0, gap = 1, lowest = 0;
  // Frame 1–3 draws one box and 4–6 a box within a box; any other digit draws none.
  int frame = 1;
  std::string frame_chars;
  bool shadow = false;
  std::string hide;  // string 2 field 6
  bool show_hidden = false;
  // Colour numbers by index: 0 is the current bar item, 1 the other bar items, 2 the list box, 3
  // the chosen list line, and 6 hidden bar items that are still shown. Indexes 4, 3 and 5 make up
  // the chooser's colour string.
  long colours[7] = {2, 1, 1, 2, 1, 30, 30};
  std::vector<std::string> first_time;  // string 4 after "1"
  std::vector<std::string> each_time;   // "*" lines
};

Layout read_layout(Step& step) {
  Runtime& rt = step.rt();
  Layout l;
  std::vector<std::string> s1 = fields(step.param(1), 3);
  l.code = trimmed(s1[0]);
  l.proc = trimmed(s1[1]);
  l.entry = trimmed(s1[2]);
  std::vector<std::string> s2 = fields(step.param(2), 7);
  l.row = static_cast<int>(number(rt, s2[0]));
  l.gap = static_cast<int>(number(rt, s2[1], 1));
  l.lowest = static_cast<int>(number(rt, s2[2]));
  // A lowest row below 1 counts back from the screen's last row: 0 means max_row, and -2 means two
  // rows above it.
  if (l.lowest < 1) l.lowest += sc::screen_of(rt).max_row();
  std::string frame = trimmed(s2[3]);
  // Only the first non-blank character sets the frame style; a missing or non-digit one gives
  // style 1.
  l.frame = frame.empty() || frame[0] < '0' || frame[0] > '9' ? 1 : frame[0] - '0';
  // Everything after the first occurrence of that digit in the raw field is kept as custom frame
  // characters.
  if (!frame.empty()) l.frame_chars = s2[3].substr(s2[3].find(frame[0]) + 1);
  l.shadow = number(rt, s2[4]) == 1;
  l.hide = trimmed(s2[5]);
  l.show_hidden = number(rt, s2[6]) == 1;
  std::vector<std::string> s3 = fields(step.param(3), 7);
  for (size_t i = 0; i < 7; ++i) {
    if (!trimmed(s3[i]).empty()) l.colours[i] = number(rt, s3[i]);
  }
  size_t next = 4;
  const std::string& s4 = step.param(4);
  // A fourth string starting with '1' holds first-time statements separated by ';', and the '*'
  // lines then begin at string 5.
  if (!s4.empty() && s4[0] == '1') {
    for (const std::string& st : ui::split(s4.substr(1), ';'))
      if (!trimmed(st).empty()) l.first_time.push_back(st);
    next = 5;
  }
  for (; next <= step.count() && !step.param(next).empty() && step.param(next)[0] == '*'; ++next)
    l.each_time.push_back(step.param(next).substr(std::min<size_t>(2, step.param(next).size())));
  return l;
}

// Builds the bar items from the menu lines (the strings after the "*" lines).
MenuBar build(Step& step, const Layout& l) {
  Runtime& rt = step.rt();
  MenuBar bar;
  // Menu lines follow the statement strings, so their first index depends on the first-time
  // statements and on how many '*' lines there are.
  size_t first = l.first_time.empty() ? 4 : 5;
  first += l.each_time.size();
  for (size_t i = first; i <= step.count(); ++i) {
    std::vector<std::string> f = fields(step.param(i), 2);
    std::string kind = trimmed(f[0]);
    // A '#' line starts a bar item. Its title is evaluated once here, while its column and left
    // stay text and are evaluated on each run.
    if (kind == "#") {
      f.resize(std::max<size_t>(f.size(), 4));
      BarItem b;
      b.title = text_of(run(rt, f[1]));
      b.column = f[2];
      b.left = f[3];
      // A bar item line with more than four fields carries its own transition, used when the item
      // is chosen without a list.
      if (f.size() > 4) {
        f.resize(6);
        b.own = true;
        b.code = trimmed(f[3]);
        b.proc = trimmed(f[4]);
        b.entry = trimmed(f[5]);
      }
      bar.items.push_back(std::move(b));
      continue;
    }
    if (bar.items.empty()) continue;  // lines before the first bar item belong to none
    BarItem& b = bar.items.back();
    // '>' and '<' lines add statements run when the item opens and closes. Any other non-blank
    // line is a list item whose fourth field is evaluated once into its text.
    if (kind == ">") {
      b.open.push_back(f[1]);
    } else if (kind == "<") {
      b.close.push_back(f[1]);
    } else if (!trimmed(step.param(i)).empty()) {
      f.resize(std::max<size_t>(f.size(), 5));
      BarListItem it{kind, trimmed(f[1]), trimmed(f[2]), text_of(run(rt, f[3])), f[4]};
      b.list.push_back(std::move(it));
    }
  }
  return bar;
}

// One bar item as this run shows it.
struct Shown {
  // list points into the held bar's items; enabled runs parallel to it and is false for items
  // shown although their condition failed.
  std::vector<const BarListItem*> list;
  std::vector<bool> enabled;
  int left = 0, right = 0, bottom = 0;
  int column = 0;  // above 0: offered at that column; else hidden
};

// M is an array of ten parallel arrays, one element per bar item: titles, list texts, column
// expressions, left, bottom, right, own transition, conditions, open and close statements.
Value structure(const MenuBar& bar, const std::vector<Shown>& shown) {
  std::vector<Value> parts(10);
  for (auto& p : parts) p = Value::new_array();
  for (size_t i = 0; i < bar.items.size(); ++i) {
    const BarItem& b = bar.items[i];
    std::vector<std::string> texts, conditions;
    for (const BarListItem* it : shown[i].list) {
      texts.push_back(it->text);
      conditions.push_back(it->condition);
    }
    parts[0].as_array()->items.push_back(Value::string(b.title));
    parts[1].as_array()->items.push_back(list_of_texts(texts));
    parts[2].as_array()->items.push_back(Value::string(b.column));
    parts[3].as_array()->items.push_back(Value::integer(shown[i].left));
    parts[4].as_array()->items.push_back(Value::integer(shown[i].bottom));
    parts[5].as_array()->items.push_back(Value::integer(shown[i].right));
    parts[6].as_array()->items.push_back(list_of_texts({b.code, b.proc, b.entry}));
    parts[7].as_array()->items.push_back(list_of_texts(conditions));
    parts[8].as_array()->items.push_back(list_of_texts(b.open));
    parts[9].as_array()->items.push_back(list_of_texts(b.close));
  }
  Value m = Value::new_array();
  m.as_array()->items = std::move(parts);
  return m;
}

void draw_list_box(Runtime& rt, const Layout& l, const Shown& s, sc::Attr a) {
  sc::Screen& scr = sc::screen_of(rt);
  // Frames 1–3 draw one box a row and two columns outside the list. Frames 4–6 add a single box
  // two rows and four columns out, with the shadow on the outermost box.
  int top = l.row + l.gap;
  sc::Rect inner{top - 1, s.left - 2, s.bottom + 1, s.right + 2};
  auto frame_of = [&](int style) -> std::string {
    // Style 2 is double; styles 3 and 6 use the first eight custom characters when there are any;
    // every other style is single.
    if (style == 2) return std::string(sc::kFrameDouble);
    if ((style == 3 || style == 6) && !l.frame_chars.empty()) return l.frame_chars.substr(0, 8);
    return std::string(sc::kFrameSingle);
  };
  if (l.frame >= 1 && l.frame <= 3) {
    scr.clear(inner, a);
    scr.box(inner, frame_of(l.frame), a);
    if (l.shadow) scr.shadow(inner);
  } else if (l.frame >= 4 && l.frame <= 6) {
    sc::Rect outer{top - 2, s.left - 4, s.bottom + 2, s.right + 4};
    scr.clear(outer, a);
    scr.box(outer, sc::kFrameSingle, a);
    if (l.shadow) scr.shadow(outer);
    scr.box(inner, frame_of(l.frame), a);
  }
}

}  // namespace

// The chooser's user function: it records the open list and its current item in the running bar,
// then decides what the key means.
int fa(Runtime& rt, int mode, int item) {
  sc::Keyboard& kb = sc::keyboard_of(rt);
  MenuBar* bar = menu_state(rt).running;
  if (bar && bar->current >= 1 && static_cast<size_t>(bar->current) <= bar->items.size()) {
    bar->list_open = true;
    if (item > 0) bar->items[static_cast<size_t>(bar->current - 1)].current = item;
  }
  bool wraps = bar && bar->wraps;
  // Keys are put in place of whatever was typed ahead, as KEYB puts them.
  if (mode == ui::kAcHitTop && wraps) {
    kb.clear();
    kb.put(sc::kKeyCtrlPgDn);
  }
  if (mode == ui::kAcHitBottom && wraps) {
    kb.clear();
    kb.put(sc::kKeyCtrlPgUp);
  }
  // Only exception and no-item calls look at keys; every other mode continues.
  if (mode != ui::kAcException && mode != ui::kAcNoItem) return ui::kAcContinue;
  // With no selectable item no key has been taken yet, so one is waited for; otherwise the key
  // that raised the exception is used.
  int key = mode == ui::kAcNoItem ? kb.inkey(rt, 0) : kb.last_key();
  switch (key) {
    case sc::kKeyEsc:
    case kKeyF10:
      if (bar) bar->list_open = false;
      return ui::kAcAbort;
    case sc::kKeyEnter:
      // Enter selects, except when there is no item to select.
      return mode == ui::kAcNoItem ? ui::kAcContinue : ui::kAcSelect;
    case sc::kKeyLeft:
    case sc::kKeyRight:
      // Left or Right aborts the list, leaving the arrow and Enter queued for the bar's next read,
      // so the neighbouring item is chosen and opened.
      kb.clear();
      kb.put(key);
      kb.put(sc::kKeyEnter);
      return ui::kAcAbort;
    default:
      kb.set_last_key(kRepeat);
      return ui::kAcContinue;
  }
}

void proci00(Step& step) {
  Runtime& rt = step.rt();
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  // The guard is optional so that it can be reset before the bar's MenuState entry is dropped at
  // the end.
  std::optional<ui::WindowGuard> guard(std::in_place, rt, std::nullopt);  // colours, cursor
  scr.set_cursor_shape(sc::kCursorNone);
  // F10 types Esc and has no handler while the bar runs. Restore puts both back, together with the
  // outer running bar, on every exit.
  std::string f10_text = kb.set_key_text(kKeyF10, "\x1b");
  Value f10_handler = kb.set_handler(kKeyF10, Value());
  struct Restore {
    sc::Keyboard& kb;
    std::string text;
    Value handler;
    MenuState& ms;
    MenuBar* outer;
    ~Restore() {
      kb.set_key_text(kKeyF10, text);
      kb.set_handler(kKeyF10, handler);
      ms.running = outer;
    }
  } restore{kb, f10_text, f10_handler, menu_state(rt), menu_state(rt).running};

  Layout l = read_layout(step);
  set_smp(rt, 1, Value::string(l.proc));
  set_smp(rt, 2, Value::integer(number(rt, l.entry)));
  // The names are made private to this run so statements can read the layout and the bar's
  // structure.
  for (const char* name : {"TOP", "PROPUSK", "M", "L", "H"}) rt.memvars().declare_private(name);
  rt.memvars().assign("TOP", Value::integer(l.row));
  rt.memvars().assign("PROPUSK", Value::integer(l.gap));

  long level = number_of(get(rt, pub::USTK));
  MenuState& ms = menu_state(rt);
  // A fresh run, or a resumed one with no bar at its USTK level, rebuilds the bar and erases the
  // bars kept at this and deeper levels. A resumed run keeps the remembered current items.
  bool fresh = !step.resumed() || ms.bars.find(level) == ms.bars.end();
  if (fresh) {
    ms.bars.erase(ms.bars.lower_bound(level), ms.bars.end());
    ms.bars[level] = std::make_shared<MenuBar>(build(step, l));
  }
  // held keeps the bar alive even if a nested run erases its MenuState entry.
  std::shared_ptr<MenuBar> held = ms.bars[level];
  MenuBar& bar = *held;
  ms.running = &bar;

  // This run's lists: their columns, the items offered, their boxes.
  bool drop = !l.hide.empty() && number_of(run(rt, l.hide)) == 0;
  std::vector<Shown> shown(bar.items.size());
  for (size_t i = 0; i < bar.items.size(); ++i) {
    BarItem& b = bar.items[i];
    Shown& s = shown[i];
    s.left = static_cast<int>(number(rt, b.left));
    size_t longest = 0;
    for (const BarListItem& it : b.list) {
      bool ok = menu_condition(rt, it.condition);
      if (!ok && drop) continue;
      s.list.push_back(&it);
      s.enabled.push_back(ok);
      longest = std::max(longest, it.text.size());
    }
    int count = static_cast<int>(s.list.size());
    // Worked numbers: bar row 1, gap 1, five offered items and lowest 24 give a list from row 2 to
    // row 6. right is left plus the longest text minus one.
    s.bottom = std::min(l.lowest, l.row + l.gap + count - 1);
    s.right = s.left + static_cast<int>(longest) - 1;
    // The remembered item is kept within the list, and is 1 for an empty list.
    b.current = std::clamp<long>(b.current, 1, std::max(1, count));
  }
  rt.memvars().assign("M", structure(bar, shown));
  kb.clear();
  // A resumed run that had a list open, or whose current item has a list, queues Enter so that
  // list opens again at once.
  if (!fresh &&
      (bar.list_open || (bar.current >= 1 && static_cast<size_t>(bar.current) <= bar.items.size() &&
                         !shown[static_cast<size_t>(bar.current - 1)].list.empty())))
    kb.put(sc::kKeyEnter);

  scr.begin();
  for (const std::string& st : l.each_time) run(rt, st);
  scr.end();

  auto attr = [&](int i) { return step.attr(l.colours[i]); };
  bool first_time = fresh && !l.first_time.empty();
  for (;;) {
    // The bar: the items offered and, when asked for, the hidden ones greyed.
    std::vector<int> at;  // bar item of each choice
    // Columns are evaluated on each pass. A column above 0 offers the item. Otherwise the item is
    // left out, unless hidden items are shown, in which case it is greyed at the column's absolute
    // value and cannot be chosen.
    for (size_t i = 0; i < bar.items.size(); ++i) {
      shown[i].column = static_cast<int>(number(rt, bar.items[i].column));
      if (shown[i].column > 0 || l.show_hidden) at.push_back(static_cast<int>(i));
    }
    auto column = [&](int c) {
      int v = shown[static_cast<size_t>(at[static_cast<size_t>(c)])].column;
      return v > 0 ? v : -v;
    };
    ui::LightBar lb;
    lb.count = static_cast<int>(at.size());
    lb.text = [&](int c) {
      return bar.items[static_cast<size_t>(at[static_cast<size_t>(c)])].title;
    };
    lb.enabled = [&](int c) {
      return shown[static_cast<size_t>(at[static_cast<size_t>(c)])].column > 0;
    };
    lb.draw = [&](int c, bool current) {
      bool on = lb.enabled(c);
      scr.write(l.row, column(c), lb.text(c), attr(!on ? 6 : current ? 0 : 1));
    };
    lb.wrap = rtl::console_settings(rt).wrap;
    lb.page_keys = ui::PageKeys::Ignore;
    int start = 0;
    // The light bar starts on the current bar item, or on 0 when that item is not offered.
    for (size_t c = 0; c < at.size(); ++c)
      if (at[c] == bar.current - 1) start = static_cast<int>(c);
    // First-time statements run once, after the bar is first drawn and before any key is read.
    if (first_time) {
      first_time = false;
      scr.begin();
      for (int c = 0; c < lb.count; ++c) lb.draw(c, lb.enabled(c) && c == start);
      scr.end();
      for (const std::string& st : l.first_time) run(rt, st);
    }
    ui::LightBarEnd end = ui::light_bar(rt, lb, start);
    // Leaving the bar without a choice ends the step with the layout's code.
    if (end.item < 0) {
      step.set_code(number(rt, l.code));
      break;
    }
    bar.current = at[static_cast<size_t>(end.item)] + 1;
    BarItem& b = bar.items[static_cast<size_t>(bar.current - 1)];
    Shown& s = shown[static_cast<size_t>(bar.current - 1)];
    lb.draw(end.item, true);
    int top = l.row + l.gap;
    // The saved rectangle covers the outer frame of styles 4–6 plus room for the shadow, and is
    // restored after each close.
    sc::Rect saved{top - 2, s.left - 4, std::max(s.bottom, top) + 3, s.right + 6};
    std::string under = scr.save(saved);
    // L and H give the open statements the list's left column and the number of items offered.
    rt.memvars().assign("L", Value::integer(s.left));
    rt.memvars().assign("H", Value::integer(static_cast<long>(s.list.size())));
    for (const std::string& st : b.open) run(rt, st);

    bool leave = false;  // Esc on a bar item without a list
    bool take = false;   // a choice to act on
    if (!s.list.empty()) {
      draw_list_box(rt, l, s, attr(2));
      int width = s.right - s.left + 1;
      std::string colours = step.colour(l.colours[4]) + "," + step.colour(l.colours[3]) + ",,," +
                            step.colour(l.colours[5]);
      // fa may wrap only when the list fits. For example, rows 2 to 6 hold five items, so a list
      // of six does not wrap.
      bar.wraps = static_cast<int>(s.list.size()) <= s.bottom - top + 1;
      int chosen = 0;
      // The chooser runs again while it returns 0 with the repeat key that fa sets for an unknown
      // key.
      do {
        std::string old = scr.set_colour(colours);
        ui::ChooserSpec spec;
        spec.area = sc::Rect{top, s.left, s.bottom, s.right};
        spec.count = static_cast<int>(s.list.size());
        spec.item = [&s](int i) { return s.list[static_cast<size_t>(i)]->text; };
        spec.enabled = [&s](int i) { return static_cast<bool>(s.enabled[static_cast<size_t>(i)]); };
        spec.user = [&rt](int mode, int item, int) { return fa(rt, mode, item); };
        spec.first = static_cast<int>(b.current);
        spec.first_row = static_cast<int>(b.current) - 1;
        chosen = ui::choose(rt, spec);
        scr.set_colour(old);
        if (chosen > 0) b.current = chosen;
        // After each choose, the current line is written again in colour 3 at the chooser's final
        // row.
        scr.write(scr.row(), s.left,
                  ui::fit(s.list[static_cast<size_t>(b.current - 1)]->text, width), attr(3));
      } while (chosen == 0 && kb.last_key() == kRepeat);
      // Only Enter on a choice acts; Esc, F10, Left or Right leave take false, and the loop closes
      // the list.
      take = chosen > 0 && kb.last_key() == sc::kKeyEnter;
    } else if (bar.list_open) {
      // Moving along the bar with a list open: a one-letter stand-in keeps
      // Left and Right working.
      std::string letter = b.title.substr(0, 1);
      std::string old = scr.set_colour(step.colour(l.colours[0]) + "," + step.colour(l.colours[0]));
      ui::ChooserSpec spec;
      int col = column(end.item);
      spec.area = sc::Rect{l.row, col, l.row, col};
      spec.count = 1;
      spec.item = [&letter](int) { return letter; };
      spec.user = [&rt](int mode, int item, int) { return fa(rt, mode, item); };
      int chosen = ui::choose(rt, spec);
      scr.set_colour(old);
      take = chosen > 0 && kb.last_key() == sc::kKeyEnter;
      // Esc here ends the whole bar, unlike Esc in a list, which only closes the list.
      leave = !take && kb.last_key() == sc::kKeyEsc;
    } else {
      take = true;  // chosen on the bar itself, by Enter or by its letter
    }
    // A chosen list item leaves by its own transition. A bar item without a list leaves only when
    // it has its own transition; otherwise the bar is shown again.
    if (take && !s.list.empty()) {
      const BarListItem& it = *s.list[static_cast<size_t>(b.current - 1)];
      step.leave(transition(rt, it.code, it.proc, it.entry));
      break;
    }
    if (take && b.own) {
      step.leave(transition(rt, b.code, b.proc, b.entry));
      break;
    }
    if (leave) {
      step.set_code(number(rt, l.code));
      break;
    }
    // Close statements run and the screen under the list is restored before the bar is read again.
    for (const std::string& st : b.close) run(rt, st);
    scr.restore(saved, under);
  }
  // The entry is kept when PRSTK is 2, or when another bar has replaced it at this level.
  guard.reset();
  auto kept = ms.bars.find(level);
  if (number_of(get(rt, pub::PRSTK)) != 2 && kept != ms.bars.end() && kept->second == held)
    ms.bars.erase(kept);
}

void register_proci00(eval::Registry& reg) {
  reg.function("FA", [](Runtime& rt, Args a) -> Value {
    // Missing arguments pass mode and item as 0.
    int mode = a.size() > 0 ? static_cast<int>(number_of(a[0])) : 0;
    int item = a.size() > 1 ? static_cast<int>(number_of(a[1])) : 0;
    return Value::integer(fa(rt, mode, item));
  });
}

}  // namespace kvel::common
