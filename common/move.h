// Procedures that move data between tables and files: reopening and
// emptying tables (F00), appending from another table (S18), the per-area
// transfer declarations (S11), a text template filled with table values
// (D14), fixed-width import (I06), and the batch of copies and exports (N00)
// with its functions FTOF, BTOB, STOB and RTOF.
#pragma once

#include <string>
#include <vector>

#include "common/procedure.h"
#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

void procf00(Step& step);
void procs18(Step& step);
void procs11(Step& step);
void procd14(Step& step);
void proci06(Step& step);
void procn00(Step& step);

// `name` with the directory the setup table registers under `key` in front
// ("\" between); an empty key, or one the setup table does not know, leaves
// the name as it is.
std::string keyed_name(eval::Runtime& rt, const std::string& name, const std::string& key);

// A work-area field of a parameter string: "&" + expression, an area
// number, or an alias (blanks trimmed); 0 when it names no area.
int area_field(eval::Runtime& rt, const std::string& field);

// A failure message: the lines (CP866) in the error colours 13 and 77 of COLR.
void tell_failure(eval::Runtime& rt, std::vector<std::string> lines);

// FTOF, BTOB, STOB, RTOF.
void register_ftof(eval::Registry& reg);

}  // namespace kvel::common
