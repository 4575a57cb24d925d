// PROCD05, the multi-window browse: several table windows on one screen, each
// over its own work area, between which Tab and Shift+Tab move. A window may
// edit cells in place, choose a record with Enter, mark records for deletion
// (Del) and pack them away (F8), mark records as selected (Ins) and append
// records on an empty row below the last. Windows of related tables follow
// the record of the window in use.
#pragma once

#include "common/procedure.h"
#include "platform/eval/registry.h"

namespace kvel::common {

void procd05(Step& step);

void register_procd05(eval::Registry& reg);

}  // namespace kvel::common
