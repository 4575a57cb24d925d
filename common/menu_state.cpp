#include "common/menu_state.h"

#include "common/runner.h"

namespace kvel::common {

MenuState& menu_state(eval::Runtime& rt) {
  Runner& r = runner(rt);
  if (!r.menus) r.menus = std::make_shared<MenuState>();
  return *r.menus;
}

}  // namespace kvel::common
