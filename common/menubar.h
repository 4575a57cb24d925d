// The key bar: the bottom row of labels for F1..F10 with Shift, Ctrl and Alt
// variants (ONORTNEW, ONORTDISP, FNORT), and its scanner, a background task
// that shows the variant of the modifier held while the system waits for a
// key (QUICK_HELP, ONORTSCAN and the NRT* functions).
#pragma once

#include <string>
#include <string_view>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"
#include "platform/eval/value.h"

namespace kvel::common {

// The bar line with the key numbers and empty labels (80 characters).
std::string empty_bar_line();
// Writes a bar item ("5Печать": key digit, label) into a bar line.
void put_bar_item(std::string& line, std::string_view item);

// The scanner's step: reads the modifiers held and draws the matching line
// when it differs from the one shown. Returns the modifier state.
int nrt_state_scan(eval::Runtime& rt);
// Draws line 2..5 of the scanner's bar; false when nothing was drawn.
bool nrt_disp(eval::Runtime& rt, int line, bool fixed_colours);
// QUICK_HELP with a row and name (empty: the defaults); returns whether the
// scanner's task is active.
bool quick_help(eval::Runtime& rt, const eval::Value& row, const eval::Value& name);

void register_menubar(eval::Registry& reg);

}  // namespace kvel::common
