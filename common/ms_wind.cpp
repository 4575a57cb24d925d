#include "common/ms_wind.h"

#include "common/publics.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;

namespace {

// Process-wide like the office suite it stands beside (one per process).
long g_foreground = kConsoleWindow;

Value getforegroundwindow(Runtime&, Args) { return Value::integer(foreground_window()); }

Value setforegroundwindow(Runtime&, Args args) {
  if (!args[0].is_number()) return Value::logical(false);
  return Value::logical(set_foreground_window(number_of(args[0])));
}

}  // namespace

long foreground_window() { return g_foreground; }

bool set_foreground_window(long handle) {
  if (handle <= 0) return false;
  g_foreground = handle;
  return true;
}

void register_ms_wind(eval::Registry& reg) {
  reg.function("GETFOREGROUNDWINDOW", getforegroundwindow);  // handle of the window in front
  reg.function("SETFOREGROUNDWINDOW", setforegroundwindow);  // brings a window to the front
}

}  // namespace kvel::common
