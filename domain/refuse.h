// The one way the domain functions turn away a call they cannot answer (an
// amount out of range, a malformed account, a step of no months): an
// argument error through the error handler, so the user is told, and a
// result the caller can live with when the handler lets the call go on.
#pragma once

#include <string>
#include <string_view>

#include "platform/eval/runtime.h"
#include "platform/eval/value.h"

namespace kvel::domain {

// Raises the error (description in CP866) naming `operation` and its
// arguments; returns the handler's substitute, or `fallback`.
eval::Value refuse(eval::Runtime& rt, std::string_view operation, eval::Args args,
                   std::string description, eval::Value fallback);

}  // namespace kvel::domain
