#include "common/menu_state.h"

#include "common/runner.h"
#include "platform/rtl/cp866.h"
#include "platform/ui/text.h"

namespace kvel::common {

Transition transition(eval::Runtime& rt, std::string_view code, std::string_view proc,
                      std::string_view entry) {
  Transition t;
  t.code = field_number(rt, code);
  t.proc = rtl::cp866::upper(ui::trim(proc, " \t"));
  t.entry = field_number(rt, entry);
  return t;
}

MenuState& menu_state(eval::Runtime& rt) {
  Runner& r = runner(rt);
  if (!r.menus) r.menus = std::make_shared<MenuState>();
  return *r.menus;
}

}  // namespace kvel::common
