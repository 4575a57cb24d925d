/*
 * Wires the platform together: register_platform fills a registry with each family's functions,
 * and setup_headless registers them, installs the headless screen and keyboard, then adds the
 * other services through install_services.
 */
#include "platform/platform.h"

#include "platform/eval/eval.h"
#include "platform/rtl/files.h"
#include "platform/rtl/rtl.h"
#include "platform/screen/functions.h"
#include "platform/store/store.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_state.h"

namespace kvel {

void register_platform(eval::Registry& reg) {
  eval::register_eval(reg);
  rtl::register_rtl(reg);
  store::register_store(reg);
  screen::register_screen(reg);
  ui::register_ui(reg);
}

std::shared_ptr<screen::HeadlessBackend> setup_headless(eval::Runtime& rt,
                                                        screen::KeyScript script,
                                                        screen::HeadlessOptions options) {
  register_platform(rt.registry());
  auto backend = screen::install_headless(rt, std::move(script), std::move(options));
  // The services follow the screen, the same order programs with a terminal keep after installing
  // their console.
  install_services(rt);
  return backend;
}

void install_services(eval::Runtime& rt) {
  rtl::install_rtl(rt);
  store::install_store(rt);
  ui::install_ui_state(rt);
}

}  // namespace kvel
