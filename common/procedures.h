// The generic procedures of the system: the one table the procedure manager
// dispatches through, a line per procedure code. Each procedure runs on a
// Step (procedure.h); its name "PROC" + code is registered as well, so that
// the description's expressions can call it.
#pragma once

#include <string>
#include <string_view>

#include "common/procedure.h"
#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

using Procedure = void (*)(Step& step);

struct ProcedureEntry {
  std::string_view code;  // upper case, "N10"
  Procedure run;
  // What "PROC" + code does when an expression calls it by name.
  eval::NativeFn by_name;
};

// The entry of a procedure code, without regard to letter case; nullptr when
// the system has no such procedure.
const ProcedureEntry* find_procedure(std::string_view code);

// Runs the procedure on a Step under a call frame "PROC" + code with the
// module and line the error reports show (the control file and the entry
// number, when the manager runs it).
void run_procedure(eval::Runtime& rt, const ProcedureEntry& p, std::string module, int line);

void register_procedures(eval::Registry& reg);

}  // namespace kvel::common
