// CALCULATOR: the pop-up expression calculator the description binds to a
// key (Alt+K as a rule). Enter shows the value of the expression typed; the
// expressions form a history for the whole run; called from a data-entry
// field it starts with the field's text and Ctrl+Enter types the result into
// the field. F5 moves and resizes the window, Tab shows a long result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"
#include "platform/eval/value.h"

namespace kvel::common {

// What the calculator refuses to evaluate: an expression that calls a
// function outside the list of functions without side effects (widened by
// the public CALC_FUNCS, a text of names; "*" allows every function), that
// assigns, sends a message, or runs a macro. The offending name or operator,
// or nothing when the expression may be evaluated.
std::optional<std::string> calculator_refuses(eval::Runtime& rt, std::string_view expression);

// The result line's text for a value (CP866); `state` becomes 1 for a text
// wider than the window, 2 for a value that can go into the calling field.
std::string calculator_result(eval::Runtime& rt, const eval::Value& v, int width, bool from_field,
                              int* state);

void calculator(eval::Runtime& rt);

void register_calculator(eval::Registry& reg);

}  // namespace kvel::common
