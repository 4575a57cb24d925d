// The nested description: procedure code z00 runs another pair of offset and
// control files as a sub-application on top of the running one, and resumes
// the first when the second finishes. The entry form is run by the manager;
// PROCZ00(ext, dir, code, entry) is the function form for expressions.
#pragma once

#include "common/procedure.h"
#include "platform/eval/runtime.h"
#include "platform/eval/value.h"

namespace kvel::common {

// The procedure of code z00: on an entry, the nesting; on a marker level
// (entry number 0), the return to the outer description.
void procz00(Step& step);

// PROCZ00(ext, dir, code, entry): runs a nested description from within an
// expression of the procedure at level L and comes back to it.
eval::Value procz00_fn(eval::Runtime& rt, eval::Args args);

}  // namespace kvel::common
