// The file-indexing utility FI: rebuilds every index listed in REIND.DBF,
// the setup table's own first, and writes the problems it meets into FI.LOG.
#pragma once

#include "platform/eval/registry.h"

namespace kvel::common {

void register_fi(eval::Registry& reg);

}  // namespace kvel::common
