/*
 * Installs one Runner and one MenuState per runtime; a repeated call keeps those already
 * installed, and runner() returns the installed Runner.
 */
#include "common/runner.h"

#include <memory>

#include "common/menu_state.h"

namespace kvel::common {

void install_runner(eval::Runtime& rt) {
  if (!rt.find<Runner>()) rt.install(std::make_unique<Runner>());
  if (!rt.find<MenuState>()) rt.install(std::make_unique<MenuState>());
}

Runner& runner(eval::Runtime& rt) { return rt.get<Runner>(); }

}  // namespace kvel::common
