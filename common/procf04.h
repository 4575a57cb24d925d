// Search by key values: PROCF04 declares, per work area, the search fields
// and the seek expression built from them; GETINDST seeks with them silently
// (optionally adding a missing record to another table); POZIC and SET_ORD
// are helpers for expressions. PROCF12 picks the next transition by the key
// code a key handler left in KOD_KEY.
#pragma once

#include "common/procedure.h"
#include "platform/eval/registry.h"

namespace kvel::common {

void procf04(Step& step);
void procf12(Step& step);

// GETINDST on the selected area: seeks the area's declared search values
// (filled from their expressions first with `init`); sets RETCODE and PRPOS.
void getindst(eval::Runtime& rt, bool init);
// The value of the selected area's seek expression (NIL without one).
eval::Value seek_value(eval::Runtime& rt, long area);

void register_procf04(eval::Registry& reg);

}  // namespace kvel::common
