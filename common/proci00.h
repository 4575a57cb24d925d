// PROCI00, the menu bar (code I00): titles on one screen row whose lists drop
// down below them. Left and Right move along the bar, also with a list open;
// the chosen list item (or a bar item's own transition) steers the procedure
// stack. When a called entry returns, the bar comes back with the same list
// open on the same item.
#pragma once

#include "common/procedure.h"
#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

void proci00(Step& step);

// The list chooser's answer in an open list of the bar (0 abort, 1 select,
// 2 continue) in the chooser's mode; `item` becomes the list's current item.
int fa(eval::Runtime& rt, int mode, int item);

// FA(mode, item) for the description.
void register_proci00(eval::Registry& reg);

}  // namespace kvel::common
