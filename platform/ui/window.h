// What every window gives back when it closes: the screen cells under it, the
// colours, the cursor's shape and position, the suspended key handlers and
// the buffered-drawing depth, on every way out (a chosen item, Esc, or a key
// handler or error that breaks out). Also the stack of suspended key-handler
// sets that dialogs push so that the keys of the procedure underneath rest.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/eval/runtime.h"
#include "platform/screen/cell.h"
#include "platform/screen/colour.h"

namespace kvel::ui {

// Saves the handlers of `keys`, removes them, and pushes the saved set.
void suspend_keys(eval::Runtime& rt, std::span<const int> keys);
// Puts the handlers of the innermost saved set back and drops it; false (and
// nothing changed) when no set is saved.
bool resume_keys(eval::Runtime& rt);
// How many sets are saved.
size_t suspended_key_sets(eval::Runtime& rt);

class WindowGuard {
 public:
  // Saves the cells of `region` (the whole screen by default; nullopt for a
  // window that leaves its drawing, like a menu of prompts) and the rest of
  // the state listed above.
  explicit WindowGuard(eval::Runtime& rt, std::optional<screen::Rect> region = screen::Rect{});
  ~WindowGuard();
  WindowGuard(const WindowGuard&) = delete;
  WindowGuard& operator=(const WindowGuard&) = delete;

  // The window stays on the screen for its caller to remove later (a wait
  // notice): its cells and the hidden cursor are not given back; colours,
  // key handlers and drawing depth still are.
  void keep_picture() { keep_picture_ = true; }

 private:
  eval::Runtime& rt_;
  std::optional<screen::Rect> region_;
  std::string cells_;
  screen::ColourList colours_;
  int slot_ = 0;
  int shape_ = 0;
  int row_ = 0, col_ = 0;
  size_t key_sets_ = 0;
  int depth_ = 0;
  bool keep_picture_ = false;
};

}  // namespace kvel::ui
