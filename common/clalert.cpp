/*
 * Builds and runs a message dialog. alert_geometry works out the box, the colours and where the
 * buttons go from an AlertSpec and the screen size. clalert then draws the box, the text lines and
 * the shadow, and declares the box and button coordinates as private variables. It lets the user
 * pick a button in one of three ways: a light bar along one row, a paged column of raised buttons,
 * or a chooser over a plain column. With no buttons the notice stays on screen and nothing is
 * returned. CLALERT fills an AlertSpec from its fourteen script arguments.
 */
#include "common/clalert.h"

#include <algorithm>

#include "common/keys.h"
#include "common/procedure.h"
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

constexpr std::string_view kOk = "  Ok  ";
constexpr uint8_t kUpperHalf = 0xDF;  // ▀
constexpr uint8_t kLowerHalf = 0xDC;  // ▄

int len(const std::string& s) { return static_cast<int>(s.size()); }

// Resolves four colour strings: box, button, highlighted button and disabled button. Array entries
// that are numbers go through colr, and other entries are taken as text. A string is split on
// commas. For example "w+/r, n/w*" gives {"w+/r","n/w*","",""}. The empty highlight then takes
// "n/w*", and the button colour is cleared so clalert draws buttons in the box colour. The
// disabled colour falls back to "w+/r".
std::vector<std::string> alert_colours(Runtime& rt, const AlertSpec& spec) {
  std::vector<std::string> c;
  Value v = spec.colours;
  if (v.is_nil())
    v = spec.raised ? list_of_colours({2, 53, 82, 4}) : list_of_colours({2, 2, 53, 30});
  if (v.is_array()) {
    for (const Value& e : v.as_array()->items) {
      c.push_back(e.is_number() ? colr(rt, number_of(e)) : text_of(e));
    }
  } else if (v.is_string()) {
    for (const std::string& part : ui::split(v.as_string(), ','))
      c.push_back(std::string(ui::trim(part)));
    // With five comma parts, the fifth one becomes the highlight.
    if (c.size() == 5) c[2] = c[4];
  }
  // Pads short lists with empty strings and drops extra ones, so indexes 0 to 3 below are always
  // valid.
  c.resize(4);
  if (c[2].empty()) {
    c[2] = c[1];
    c[1].clear();
  }
  if (c[3].empty()) c[3] = c[0];
  return c;
}

// No buttons at all gives a single Ok button. A list made only of empty strings gives no buttons,
// which turns the dialog into a notice with no selection loop.
std::vector<std::string> buttons_of(const AlertSpec& spec) {
  std::vector<std::string> b = spec.buttons;
  if (b.empty()) b.emplace_back(kOk);
  bool all_empty = std::all_of(b.begin(), b.end(), [](const std::string& s) { return s.empty(); });
  if (all_empty) b.clear();
  return b;
}

// One button on screen. row and col are set only once the layout is known. button keeps the
// 1-based number that is returned, even when a page shows only part of the list.
struct Item {
  int row, col;
  std::string text;
  int button;  // 1-based
  bool enabled;
};

// The light-bar loop over buttons at their places; the chosen item or -1.
ui::LightBarEnd run_buttons(Runtime& rt, const std::vector<Item>& items, int start, bool wrap,
                            ui::PageKeys page_keys,
                            const std::function<void(const Item&, bool)>& draw) {
  // The callbacks capture items by reference, so the vector must outlive the light_bar call.
  ui::LightBar bar;
  bar.count = static_cast<int>(items.size());
  bar.text = [&items](int i) { return items[static_cast<size_t>(i)].text; };
  bar.enabled = [&items](int i) { return items[static_cast<size_t>(i)].enabled; };
  bar.draw = [&items, &draw](int i, bool current) { draw(items[static_cast<size_t>(i)], current); };
  bar.wrap = wrap;
  bar.page_keys = page_keys;
  return ui::light_bar(rt, bar, start);
}

// Indexes past the enabled list count as enabled. A string is evaluated as an expression every
// time and disables the button only when the result is .F.; a result that is not logical leaves it
// enabled.
bool enabled_flag(Runtime& rt, const AlertSpec& spec, size_t i) {
  if (i >= spec.enabled.size()) return true;
  const Value& e = spec.enabled[i];
  if (e.is_logical()) return e.as_logical();
  if (e.is_string()) {
    Value r = eval::evaluate(rt, e.as_string());
    return !r.is_logical() || r.as_logical();
  }
  return true;
}

}  // namespace

// Builds an array of integers, which alert_colours reads as colour indexes through colr.
Value list_of_colours(std::initializer_list<int> indexes) {
  Value v = Value::new_array(0);
  for (int i : indexes) v.as_array()->items.push_back(Value::integer(i));
  return v;
}

AlertGeometry alert_geometry(Runtime& rt, const AlertSpec& spec) {
  AlertGeometry g;
  const sc::Screen& scr = sc::screen_of(rt);
  const int max_row = scr.max_row(), max_col = scr.max_col();
  std::vector<std::string> buttons = buttons_of(spec);
  bool across = spec.across && !buttons.empty();
  bool room = spec.room;
  int w = 0;
  // The text width is the longest line. It is widened below to the buttons' width, plus one column
  // for the shade of raised buttons.
  for (const auto& l : spec.lines) w = std::max(w, len(l));
  int bw = 0;
  if (across) {
    int gap = spec.raised ? 4 : 3;
    // Across, each button adds a gap of 3, or 4 when raised, and the last gap is taken off. For
    // example, two flat 6-character buttons give 6+3+6+3-3 = 15.
    for (const auto& b : buttons) bw += len(b) + gap;
    bw -= gap;
  } else {
    for (const auto& b : buttons) bw = std::max(bw, len(b));
  }
  // A row or column of zero-width buttons is dropped, so the dialog becomes a plain notice.
  if (bw <= 0) {
    bw = 0;
    buttons.clear();
    across = false;
  }
  w = std::max(w, spec.raised ? bw + 1 : bw);
  int nl = static_cast<int>(spec.lines.size());
  // Height is the text lines plus one row for the across bar or one row per button, doubled for
  // raised buttons because each one has a shade row under it. For example, 2 lines and 3 raised
  // buttons give 2+3*2 = 8.
  int h = nl + (across ? 1 : static_cast<int>(buttons.size())) * (spec.raised ? 2 : 1);
  int noshadow = spec.shadow ? 0 : 1;

  int top, bottom, left, right;
  // If the box fits inside the margin, it is centred or anchored to the bottom given. Otherwise it
  // is stretched between fixed margins. Explicit edges always win. For example, with max_row 24, h
  // 8 and room: 10 < 17, so top = (24-8)/2-1 = 7 and bottom = 16.
  if (h + 2 < max_row - (room ? 7 : 5) + noshadow) {
    top = spec.top ? *spec.top : spec.bottom ? *spec.bottom - h - 1 : (max_row - h) / 2 - 1;
    bottom = spec.bottom ? *spec.bottom : top + h + 1;
  } else {
    top = spec.top ? *spec.top : (room ? 3 : 2);
    bottom = spec.bottom ? *spec.bottom : max_row - (room ? 4 : 3) + noshadow;
  }
  if (w + 2 < max_col - (room ? 9 : 3) + noshadow) {
    left = spec.left ? *spec.left : spec.right ? *spec.right - (w + 2) - 1 : (max_col - w) / 2 - 1;
    // right = left+w+3 makes the box w+4 columns wide: the frame and one blank column on each
    // side. The right-anchored left uses the same width.
    right = spec.right ? *spec.right : left + w + 3;
  } else {
    left = spec.left ? *spec.left : (room ? 4 : 1);
    right = spec.right ? *spec.right : max_col - (room ? 9 : 3) + noshadow;
  }
  g.box = {top, left, bottom, right};
  // With room, an extra row and three extra columns are cleared around the box, but only when that
  // margin fits on the screen.
  if (room && top - 1 >= 0 && left - 3 >= 0 && bottom + 1 <= max_row && right + 3 < max_col) {
    g.cleared = {top - 1, left - 3, bottom + 1, right + 3};
  } else {
    g.cleared = g.box;
  }
  // The shadow needs a free row below the cleared area and a free column to its right.
  g.shadow = spec.shadow && g.cleared.bottom < max_row && g.cleared.right < max_col;
  g.width = w;
  g.buttons_width = bw;
  // Text lines are centred on this column, which moves one column right when the width is even.
  // For example, left 10, right 40 and w 26 give 26.
  g.centre = (left + right) / 2 + (w % 2 == 0 ? 1 : 0);
  g.button_row = top + nl + 1;
  g.button_col = g.centre - (spec.raised ? bw + 1 : bw) / 2;
  g.colours = alert_colours(rt, spec);
  return g;
}

std::optional<int> clalert(Runtime& rt, const AlertSpec& spec) {
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  // The screen, colours, cursor and the keys of the procedure underneath come
  // back on every way out, a key handler that breaks out included.
  ui::WindowGuard guard(rt);
  otmena_push(rt);
  scr.set_cursor_shape(sc::kCursorNone);
  // A text assigned to F10 would stand in for the key that closes the dialog.
  kb.set_key_text(sc::function_key(10), {});
  // Any keys already waiting are discarded before the dialog reads input.
  kb.clear();
  eval::PrivateFrame frame(rt.memvars());

  AlertGeometry g = alert_geometry(rt, spec);
  // Buttons are recomputed here because alert_geometry may have dropped them when their width was
  // zero.
  std::vector<std::string> buttons =
      g.buttons_width > 0 ? buttons_of(spec) : std::vector<std::string>{};
  bool across = spec.across && !buttons.empty();
  const auto& col = g.colours;
  sc::Attr box_attr = sc::parse_colour(col[0]);
  sc::Attr button_attr = col[1].empty() ? box_attr : sc::parse_colour(col[1]);
  sc::Attr hi_attr = sc::parse_colour(col[2]);
  sc::Attr off_attr = sc::parse_colour(col[3]);
  sc::Attr shade_attr = static_cast<sc::Attr>(box_attr & 0xF0);  // "n/" on the box background
  scr.set_colours(sc::parse_colour_list(col[0] + "," + col[2] + ",,," + col[3]));

  auto publish = [&rt](const char* name, int v) {
    rt.memvars().declare_private(name, Value::integer(v));
  };
  scr.begin();
  scr.fill(g.cleared, ' ', box_attr);
  scr.box(g.box, sc::kFrameSingle, box_attr);
  // These publish the frame corners. CLAC1 and CLACK are declared again in each button layout
  // below with the span of the buttons.
  publish("CLAR1", g.box.top);
  publish("CLARK", g.box.bottom);
  publish("CLAC1", g.box.left);
  publish("CLACK", g.box.right);
  publish("CLARB1", g.button_row);
  publish("CLARBK", g.box.bottom - 1);
  if (g.shadow) scr.shadow(g.cleared);
  for (size_t i = 0; i < spec.lines.size(); ++i) {
    const std::string& l = spec.lines[i];
    scr.write(g.box.top + 1 + static_cast<int>(i), g.centre - len(l) / 2, l, box_attr);
  }

  std::vector<Item> items;
  int start = 0;
  for (size_t i = 0; i < buttons.size(); ++i) {
    bool on = enabled_flag(rt, spec, i);
    items.push_back({0, 0, buttons[i], static_cast<int>(i) + 1, on});
    // spec.first is 1-based and is taken only when that button is enabled.
    if (static_cast<int>(i) + 1 == spec.first && on) start = static_cast<int>(i);
  }
  // If the start button is disabled, the first enabled one is used instead. When every button is
  // disabled, start stays 0.
  if (!items.empty() && !items[static_cast<size_t>(start)].enabled) {
    auto it = std::find_if(items.begin(), items.end(), [](const Item& x) { return x.enabled; });
    start = it == items.end() ? 0 : static_cast<int>(it - items.begin());
  }

  // A raised button gets a lower half-block after its text and a row of upper halves under it,
  // shifted one column right. This is why raised layouts use gaps of 4, one extra column and two
  // rows per button.
  auto draw_item = [&](const Item& it, bool current) {
    sc::Attr a = !it.enabled ? off_attr : current ? hi_attr : button_attr;
    scr.write(it.row, it.col, it.text, a);
    if (spec.raised) {
      scr.put(it.row, it.col + len(it.text), kLowerHalf, shade_attr);
      for (int k = 0; k < len(it.text); ++k)
        scr.put(it.row + 1, it.col + 1 + k, kUpperHalf, shade_attr);
    }
  };

  std::optional<int> result;
  if (across) {
    int x = g.button_col;
    for (auto& it : items) {
      it.row = g.button_row;
      it.col = x;
      x += len(it.text) + (spec.raised ? 4 : 3);
    }
    publish("CLAC1", g.button_col);
    publish("CLACK", x);
    scr.end();
    ui::LightBarEnd end =
        run_buttons(rt, items, start, rtl::console_settings(rt).wrap, ui::PageKeys::Choose, draw_item);
    // A negative item means the light bar was left without a choice, and that gives 0, the same as
    // Esc in the paged layout.
    result = end.item < 0 ? 0 : items[static_cast<size_t>(end.item)].button;
  } else if (!buttons.empty() && spec.raised) {
    int width = g.buttons_width;
    // Every button is padded to the common width so the highlight and the shades line up.
    for (auto& it : items) it.text.resize(static_cast<size_t>(width), ' ');
    // Each raised button takes two rows. For example, button_row 10 and bottom 16 give 3 buttons
    // per page, so 7 buttons make 3 pages.
    int page_size = std::max(1, (g.box.bottom - g.button_row) / 2);
    int page = start / page_size;
    int pages = (static_cast<int>(items.size()) + page_size - 1) / page_size;
    publish("CLAC1", g.button_col);
    publish("CLACK", g.button_col + width);
    scr.end();
    int cur_in_page = start % page_size;
    // PgUp and PgDn turn the pages; the light bar does not wrap.
    while (!result) {
      std::vector<Item> shown;
      for (int i = page * page_size; i < std::min<int>(items.size(), (page + 1) * page_size); ++i) {
        Item it = items[i];
        it.row = g.button_row + 2 * (i - page * page_size);
        it.col = g.button_col;
        shown.push_back(it);
      }
      // The button area is cleared before each page so buttons and shades from the previous page
      // do not stay on screen.
      scr.fill(sc::Rect{g.button_row, g.box.left + 1, g.box.bottom - 1, g.box.right - 1}, ' ',
               box_attr);
      ui::LightBarEnd end =
          run_buttons(rt, shown, cur_in_page, false, ui::PageKeys::Leave, draw_item);
      if (end.item >= 0) {
        result = shown[static_cast<size_t>(end.item)].button;
      } else if (end.key == sc::kKeyEsc) {
        result = 0;
      } else {
        // PgDn on the last page or PgUp on the first redraws the same page, with the bar on its
        // first button.
        if (end.key == sc::kKeyPgDn && page + 1 < pages) ++page;
        if (end.key == sc::kKeyPgUp && page > 0) --page;
        cur_in_page = 0;
      }
    }
  } else if (!buttons.empty()) {
    publish("CLAC1", g.button_col);
    publish("CLACK", g.button_col + g.buttons_width);
    scr.end();
    ui::ChooserSpec cs;
    // The area's right edge is inclusive, so it covers exactly buttons_width columns.
    cs.area = {g.button_row, g.button_col, g.box.bottom - 1, g.button_col + g.buttons_width - 1};
    cs.count = static_cast<int>(items.size());
    cs.item = [&items](int i) { return items[static_cast<size_t>(i)].text; };
    cs.enabled = [&items](int i) { return items[static_cast<size_t>(i)].enabled; };
    if (!spec.userfunc.empty()) {
      std::string fn = spec.userfunc;
      // The user function gets the mode, item and row. A result that is not a number counts as
      // ui::kAcContinue.
      cs.user = [&rt, fn](int mode, int item, int row) {
        std::vector<Value> a{Value::integer(mode), Value::integer(item), Value::integer(row)};
        Value r = eval::call_function(rt, fn, eval::Args(a.data(), a.size()));
        return static_cast<int>(number_of(r, ui::kAcContinue));
      };
    }
    // The chooser takes a 1-based starting item.
    cs.first = start + 1;
    result = ui::choose(rt, cs);
  } else {
    scr.end();
    // result stays empty here, so CLALERT returns NIL.
    guard.keep_picture();  // the notice stays; the caller restores the screen
  }
  return result;
}

namespace {

bool opt_bool(const Value& v, bool fallback) { return v.is_logical() ? v.as_logical() : fallback; }

// CLALERT(lines, buttons, colours, across, top, left, bottom, right, room,
//         first, shadow, raised, enabled, userfunc)
Value clalert_fn(Runtime& rt, Args args) {
  // Arguments left out keep these defaults: across, room and shadow on; raised off; first button
  // 1. Box edges that are not given stay unset, so alert_geometry centres the box.
  AlertSpec s;
  s.lines = texts_of(args[0]);
  s.buttons = texts_of(args[1]);
  s.colours = args[2];
  s.across = opt_bool(args[3], true);
  s.top = int_of(args[4]);
  s.left = int_of(args[5]);
  s.bottom = int_of(args[6]);
  s.right = int_of(args[7]);
  s.room = opt_bool(args[8], true);
  s.first = int_of(args[9]).value_or(1);
  s.shadow = opt_bool(args[10], true);
  s.raised = opt_bool(args[11], false);
  if (args[12].is_array()) s.enabled = args[12].as_array()->items;
  s.userfunc = text_of(args[13]);
  std::optional<int> r = clalert(rt, s);
  return r ? Value::integer(*r) : Value();
}

}  // namespace

void register_clalert(eval::Registry& reg) {
  reg.function("CLALERT", clalert_fn);  // the message dialog
}

}  // namespace kvel::common
