// The foreground window. A headless office suite has no windows a user can
// see, so the runner keeps the handle last brought to the front: the
// runner's own console until an office window is put in front.
#pragma once

#include "platform/eval/registry.h"

namespace kvel::common {

inline constexpr long kConsoleWindow = 1;  // the runner's console
inline constexpr long kOfficeWindow = 2;   // the office suite's application window

long foreground_window();
// Handles are positive numbers; others are refused.
bool set_foreground_window(long handle);

void register_ms_wind(eval::Registry& reg);

}  // namespace kvel::common
