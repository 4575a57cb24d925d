// Modules for the calculator's scenarios: the calculator on an empty
// screen, and a data-entry form whose numeric field calls it with Alt+K.
#include <fstream>

#include "common/color.h"
#include "common/common.h"
#include "common/runner.h"
#include "platform/eval/eval.h"
#include "platform/platform.h"
#include "scenario.h"

namespace kvel::scenario {
namespace {

// The runner's functions and its colour table, then each statement.
int run_statements(eval::Runtime& rt, std::initializer_list<const char*> statements) {
  register_platform(rt.registry());
  common::register_common(rt.registry());
  common::install_runner(rt);
  common::color(rt);
  common::loadvar(rt);
  for (const char* s : statements) eval::evaluate(rt, s);
  return 0;
}

int calculator_module(eval::Runtime& rt) { return run_statements(rt, {"CALCULATOR()"}); }

int calculator_field_module(eval::Runtime& rt) {
  return run_statements(rt, {
                                "X := 150",
                                "SETKEY(293, {|| CALCULATOR()})",
                                "GETLIST := {GETNEW(5, 10, {|v| IF(v == NIL, X, X := v)}, 'X')}",
                                "READMODAL(GETLIST)",
                                "MEMOWRIT('field.txt', '[' + LTRIM(STR(X)) + ']')",
                            });
}

int calculator_widened_module(eval::Runtime& rt) {
  return run_statements(rt, {"CALC_FUNCS := 'MemoWrit, FILE'", "CALCULATOR()"});
}

struct Registered {
  Registered() {
    register_module("calculator", calculator_module);
    register_module("calculator_field", calculator_field_module);
    register_module("calculator_widened", calculator_widened_module);
  }
} registered;

}  // namespace
}  // namespace kvel::scenario
