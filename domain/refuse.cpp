/*
 * Turns a refused call into an argument error, raised through the runtime's handler with the
 * operation and a copy of its arguments.
 */
#include "domain/refuse.h"

#include "platform/eval/error.h"

namespace kvel::domain {

eval::Value refuse(eval::Runtime& rt, std::string_view operation, eval::Args args,
                   std::string description, eval::Value fallback) {
  eval::ErrorObject e;
  e.gen_code = eval::kErrArg;
  e.subsystem = "KVEL";
  e.description = std::move(description);
  e.operation = std::string(operation);
  e.args = std::vector<eval::Value>();
  for (size_t i = 0; i < args.size(); ++i) e.args->push_back(args[i]);
  e.can_default = true;
  e.can_substitute = true;
  eval::Answer a = rt.raise(e);
  // Only a substitute answer becomes the result; any other answer gives the caller's fallback.
  return a.is_substitute() ? a.value : fallback;
}

}  // namespace kvel::domain
