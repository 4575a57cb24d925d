// Parameter loading: the procedure P07 turns parameter codes of the table
// PARAM into public variables; ZAGR_PAR and LOADPAR fetch one value.
#pragma once

#include "common/procedure.h"
#include "platform/eval/registry.h"

namespace kvel::common {

void procp07(Step& step);
void register_procp07(eval::Registry& reg);

}  // namespace kvel::common
