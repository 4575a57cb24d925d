/*
 * Installs the widgets' per-runtime state once and returns it by reference.
 */
#include "platform/ui/ui_state.h"

namespace kvel::ui {

void install_ui_state(eval::Runtime& rt) {
  if (!rt.find<UiState>()) rt.install(std::make_unique<UiState>());
}

UiState& ui_state(eval::Runtime& rt) { return rt.get<UiState>(); }

}  // namespace kvel::ui
