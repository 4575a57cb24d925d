// PROCN01, the group replacement: for every record of a table in scope (all,
// or from the current one while a condition holds) that the skip condition
// does not exclude, each replacement line whose condition holds stores its
// value into its field. Records of a shared table are changed under a record
// lock each; one held elsewhere is waited for with a way out and reported.
#pragma once

#include "common/procedure.h"

namespace kvel::common {

void procn01(Step& step);

}  // namespace kvel::common
