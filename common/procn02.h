// PROCN02, the transfer between tables: walks a source table and writes into
// a target table, opening a new target record each time the group expression
// changes (or finding it by the setup's search key), filling its fields from
// the replacement lines. The steps are PROT_DOB1, APP_OBL1 and REPL_OBL1
// (obl.h).
#pragma once

#include "common/procedure.h"

namespace kvel::common {

void procn02(Step& step);

}  // namespace kvel::common
