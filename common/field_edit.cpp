/*
 * Reads one get field on its own. put_first queues keys ahead of any typed-ahead ones, and
 * read_alone uses it for the starting key and for the Esc that F10 triggers, putting read_exit and
 * the F10 handler back afterwards.
 */
#include "common/field_edit.h"

#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/ui/callback.h"
#include "platform/ui/ui_state.h"

namespace kvel::common {

void put_first(eval::Runtime& rt, const std::vector<int>& keys) {
  screen::Keyboard& kb = screen::keyboard_of(rt);
  std::vector<int> ahead;
  while (kb.pending() > 0) ahead.push_back(kb.inkey(rt, -1));
  for (int k : keys) kb.put(k);
  for (int k : ahead) kb.put(k);
}

int read_alone(eval::Runtime& rt, const std::shared_ptr<ui::GetField>& g, int first_key) {
  screen::Keyboard& kb = screen::keyboard_of(rt);
  if (first_key) put_first(rt, {first_key});
  ui::UiState& ui = ui::ui_state(rt);
  bool exit_was = ui.read_exit;
  ui.read_exit = true;
  bool f10 = false;
  eval::Value was = kb.set_handler(kKeyF10, eval::native_block([&f10](eval::Runtime& r, eval::Args) {
    f10 = true;
    put_first(r, {screen::kKeyEsc});
    return eval::Value();
  }));
  // Puts the old F10 handler and read_exit back even when read_modal leaves by an exception.
  struct Restore {
    screen::Keyboard& kb;
    eval::Value handler;
    ui::UiState& ui;
    bool exit_was;
    ~Restore() {
      kb.set_handler(kKeyF10, handler);
      ui.read_exit = exit_was;
    }
  } restore{kb, was, ui, exit_was};
  ui::read_modal(rt, {g});
  return f10 ? kKeyF10 : kb.last_key();
}

}  // namespace kvel::common
