/*
 * Helpers for the fields of menu lines: expressions, conditions and transitions are evaluated
 * against the runtime, and the menu state is fetched as a runtime service.
 */
#include "common/menu_state.h"

#include "common/publics.h"
#include "common/runner.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/ui/text.h"

namespace kvel::common {

eval::Value menu_expression(eval::Runtime& rt, std::string_view text) {
  std::string e;
  // Every "&" is dropped, wherever it stands, not only a leading one.
  for (char c : text)
    if (c != '&') e += c;
  if (ui::trim(e, " \t").empty()) return {};
  return eval::evaluate(rt, e);
}

bool menu_condition(eval::Runtime& rt, std::string_view condition) {
  std::string c(ui::trim(condition, " \t"));
  // A leading "&" makes the field an expression whose text result is the condition itself, so that
  // text is evaluated a second time below.
  if (!c.empty() && c[0] == '&') c = std::string(ui::trim(text_of(menu_expression(rt, c)), " \t"));
  if (c.empty()) return true;
  eval::Value v = eval::evaluate(rt, c);
  return v.is_logical() && v.as_logical();
}

Transition transition(eval::Runtime& rt, std::string_view code, std::string_view proc,
                      std::string_view entry) {
  Transition t;
  t.code = field_number(rt, code);
  t.proc = rtl::cp866::upper(ui::trim(proc, " \t"));
  t.entry = field_number(rt, entry);
  return t;
}

MenuState& menu_state(eval::Runtime& rt) { return rt.get<MenuState>(); }

}  // namespace kvel::common
