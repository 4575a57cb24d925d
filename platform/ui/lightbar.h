// The light-bar key loop of every menu of items at fixed places: the menu of
// prompts, the alert box and the message dialog's buttons. The caller draws
// the items; the loop moves the highlight, runs key handlers and reports the
// choice. One set of rules for all of them:
//   - Right and Down go to the next enabled item, Left and Up to the previous
//     one; past the last (first) item they wrap to the other end when `wrap`
//     is set, else they stay.
//   - Home goes to the first enabled item, End to the last.
//   - Enter chooses the highlighted item when it is enabled.
//   - PgUp and PgDn choose it too (PageKeys::Choose), end the loop without a
//     choice so that the caller turns a page (PageKeys::Leave), or do nothing
//     (PageKeys::Ignore).
//   - Esc ends without a choice.
//   - A letter (keys 33..255) chooses at once the first enabled item, counted
//     from the top, whose text after leading blanks starts with it, case
//     ignored; a letter no item starts with does nothing.
//   - With `handlers`, a key bound to a key handler (a block) runs the handler
//     instead of its own meaning, and every item is drawn again afterwards. A
//     handler that breaks out ends the loop by the break; the caller's
//     WindowGuard (window.h) gives the screen back.
//   - Disabled items are drawn but never highlighted or chosen; when no item
//     is enabled only Esc, the page keys and handlers do anything.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/eval/runtime.h"

namespace kvel::ui {

enum class PageKeys { Choose, Leave, Ignore };

struct LightBar {
  int count = 0;
  // The item's text, for the letters.
  std::function<std::string(int item)> text;
  // Null: every item is enabled.
  std::function<bool(int item)> enabled;
  // Draws one item, highlighted or not.
  std::function<void(int item, bool current)> draw;
  bool wrap = true;
  bool handlers = true;
  PageKeys page_keys = PageKeys::Choose;
  std::string_view var;  // variable name handed to key handlers
};

struct LightBarEnd {
  int item = -1;  // the chosen item (0-based); -1: none (Esc, or a page key that leaves)
  int key = 0;    // the key that ended the loop
};

// Draws every item and runs the loop from item `start` (the first enabled
// item when that one is not). An empty bar ends at once without a choice.
LightBarEnd light_bar(eval::Runtime& rt, const LightBar& bar, int start);

}  // namespace kvel::ui
