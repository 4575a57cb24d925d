#include "platform/ui/window.h"

#include "platform/screen/keyboard.h"
#include "platform/screen/screen.h"
#include "platform/ui/ui_state.h"

namespace kvel::ui {

namespace sc = kvel::screen;

void suspend_keys(eval::Runtime& rt, std::span<const int> keys) {
  sc::Keyboard& kb = sc::keyboard_of(rt);
  std::map<int, eval::Value> set;
  for (int k : keys) set[k] = kb.set_handler(k, eval::Value());
  ui_state(rt).key_sets.push_back(std::move(set));
}

bool resume_keys(eval::Runtime& rt) {
  auto& sets = ui_state(rt).key_sets;
  if (sets.empty()) return false;
  std::map<int, eval::Value> set = std::move(sets.back());
  sets.pop_back();
  sc::Keyboard& kb = sc::keyboard_of(rt);
  for (auto& [k, h] : set) kb.set_handler(k, std::move(h));
  return true;
}

size_t suspended_key_sets(eval::Runtime& rt) { return ui_state(rt).key_sets.size(); }

WindowGuard::WindowGuard(eval::Runtime& rt, std::optional<sc::Rect> region)
    : rt_(rt), region_(region) {
  sc::Screen& scr = sc::screen_of(rt);
  if (region_) cells_ = scr.save(*region_);
  colours_ = scr.colours();
  slot_ = scr.selected_slot();
  shape_ = scr.cursor_shape();
  row_ = scr.row();
  col_ = scr.col();
  key_sets_ = suspended_key_sets(rt);
  depth_ = scr.depth();
}

WindowGuard::~WindowGuard() {
  // Key sets pushed inside the window (its own, or ones a handler left
  // behind when it broke out) are popped back to where they stood; a window
  // cannot put back sets that something inside popped too often.
  while (suspended_key_sets(rt_) > key_sets_ && resume_keys(rt_)) {
  }
  sc::Screen& scr = sc::screen_of(rt_);
  if (region_ && !keep_picture_) scr.restore(*region_, cells_);
  scr.set_colours(colours_);
  scr.select_slot(slot_);
  if (!keep_picture_) scr.set_cursor_shape(shape_);
  scr.set_pos(row_, col_);
  // A break in the middle of drawing leaves sections open that would hold
  // back every later picture.
  while (scr.depth() > depth_) scr.end();
}

}  // namespace kvel::ui
