/*
 * Runs a menu of prompts on the light-bar loop. menu_to wraps the prompt list in a LightBar whose
 * callbacks read prompts by index and paint through draw_prompt, then turns the loop's 0-based
 * result into a 1-based one. draw_prompt paints one prompt and, for the current one, clears and
 * rewrites the message row named by the console settings.
 */
#include "platform/ui/menu.h"

#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/lightbar.h"
#include "platform/ui/window.h"
#include "platform/rtl/console_settings.h"

namespace kvel::ui {

namespace sc = kvel::screen;

void draw_prompt(eval::Runtime& rt, const Prompt& p, bool current) {
  sc::Screen& scr = sc::screen_of(rt);
  scr.write(p.row, p.col, p.text, scr.colour(current ? sc::kEnhanced : sc::kStandard));
  int mrow = rtl::console_settings(rt).message_row;
  // A message row of 0 or less means no message line is shown.
  if (current && mrow > 0) {
    scr.fill(sc::Rect{mrow, 0, mrow, scr.max_col()}, ' ', scr.colour(sc::kStandard));
    int mcol = 0;
    if (rtl::console_settings(rt).message_center) {
      // With max_col 79 and a 10-byte message, mcol = (80 - 10) / 2 = 35; a message wider than the
      // screen clamps to 0.
      mcol = (scr.max_col() + 1 - static_cast<int>(p.message.size())) / 2;
      if (mcol < 0) mcol = 0;
    }
    scr.write(mrow, mcol, p.message, scr.colour(sc::kStandard));
  }
}

int menu_to(eval::Runtime& rt, const std::vector<Prompt>& prompts, const MenuOptions& opt) {
  if (prompts.empty()) return 0;
  // The prompts stay on the screen; the cursor and the rest come back.
  WindowGuard guard(rt, std::nullopt);
  sc::screen_of(rt).set_cursor_shape(sc::kCursorNone);
  LightBar bar;
  bar.count = static_cast<int>(prompts.size());
  bar.text = [&prompts](int i) { return prompts[static_cast<size_t>(i)].text; };
  bar.draw = [&rt, &prompts](int i, bool current) {
    draw_prompt(rt, prompts[static_cast<size_t>(i)], current);
  };
  bar.wrap = opt.wrap;
  bar.var = opt.var;
  int start = opt.initial - 1;
  if (start < 0 || start >= bar.count) start = 0;
  // Esc's -1 becomes 0; item 0 becomes prompt 1.
  return light_bar(rt, bar, start).item + 1;
}

}  // namespace kvel::ui
