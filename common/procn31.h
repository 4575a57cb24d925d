// PROCN31, the record card: one record of a table (or a set of variables)
// shown as labels and fields at free places in a box; the user moves between
// the fields and edits one at a time, the record locked only while its field
// is edited; PgUp and PgDn move between records. The card is drawn again
// from the record as it stands on disk when no key came for 5 seconds, so
// that other workstations' changes show.
#pragma once

#include "common/procedure.h"

namespace kvel::common {

void procn31(Step& step);

}  // namespace kvel::common
