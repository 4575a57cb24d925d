// The widgets' functions for expressions: ACHOICE, MEMOEDIT, ALERT, the form
// functions (GETNEW, __GET, READMODAL, __READ, GETACTIVE, READKEY, READVAR,
// READEXIT, READINSERT, UPDATED, __KILLREAD), the menu functions (__ATPROMPT,
// __MENUTO) and the browse objects (TBROWSENEW, TBROWSEDB, TBCOLUMNNEW).
// The C++ interfaces are form.h, menu.h, chooser.h, browse.h, editor.h, alert.h.
#pragma once

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::ui {

void register_ui(eval::Registry& reg);
// dbedit.cpp: DBEDIT and BROWSE; register_ui() calls it.
void register_dbedit(eval::Registry& reg);

// TBROWSEDB(top, left, bottom, right): a browse grid over the current work
// area, moving with the table functions.
eval::Value tbrowsedb(eval::Runtime& rt, eval::Args a);

}  // namespace kvel::ui
