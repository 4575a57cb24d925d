// PROCN12, the list browse: a grid like the table browse's, over lists held
// in variables instead of a table. Row i shows element i of every list; the
// user edits elements in place, adds a blank row after the current one with
// "+", deletes the current row with "-", and may choose a row with Enter.
#pragma once

#include "common/procedure.h"
#include "platform/eval/registry.h"

namespace kvel::common {

void procn12(Step& step);

void register_procn12(eval::Registry& reg);

}  // namespace kvel::common
