// Office-suite export through macros: a template document copied to the
// result file and loaded in the suite (LibreOffice, headless), a Basic
// module put into the application library "Standard" as "Kvel", one macro
// of it run through the dispatcher with the data file's path, the module
// removed and the document stored. The suite keeps running between calls;
// a failed run closes the document and ends the suite.
#pragma once

#include "platform/eval/registry.h"

namespace kvel::common {

void register_oo_office(eval::Registry& reg);

}  // namespace kvel::common
