// PROCM01, the pop-up menu (code M01): a framed list of items built from the
// entry's lines (fixed columns or ";" lists) and from the records of a table;
// the chosen item's transition steers the procedure stack. The menu keeps,
// per level of the stack, the screen it was opened on and the item last
// chosen, so that it comes back as it was when a called entry returns.
#pragma once

#include "common/procedure.h"
#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

void procm01(Step& step);

// The list chooser's answer for a menu (0 abort, 1 select, 2 continue, 3 go
// to the next item starting with the key) in the chooser's mode, after the
// last key; WRAP = 1 makes the list wrap around at its ends.
int processkey(eval::Runtime& rt, int mode);

// PROCESSKEY(mode, item, row) for the description.
void register_procm01(eval::Registry& reg);

}  // namespace kvel::common
