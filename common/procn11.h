// PROCN11, the table browse: a scrolling grid over the current work area
// (with fields of other open areas on the same rows) inside a window, limited
// to a range of the current index, with cells edited in place under a record
// lock, a record picked with Enter, and the description's key handlers.
#pragma once

#include "common/procedure.h"
#include "platform/eval/registry.h"

namespace kvel::common {

void procn11(Step& step);

void register_procn11(eval::Registry& reg);

}  // namespace kvel::common
