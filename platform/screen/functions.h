// The screen and keyboard functions of the language: SETCOLOR SETPOS ROW COL
// MAXROW MAXCOL DISPOUT DISPBOX DISPBEGIN DISPEND DISPCOUNT
// SCROLL SAVESCREEN RESTSCREEN SETCURSOR COLORSELECT ISCOLOR SETMODE
// SHA_SHADOW SCROLLBAR*, INKEY LASTKEY SETLASTKEY NEXTKEY SETKEY __KEYBOARD
// HB_KEYPUT HB_KEYCLEAR and the idle and background task functions.
#pragma once

#include <string>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::screen {

void register_screen(eval::Registry& reg);
// output.cpp: QOUT QQOUT DEVOUT DEVPOS DEVOUTPICT DISPOUTAT OUTSTD OUTERR
// PROW PCOL SETPRC ISPRINTER; register_screen() calls it.
void register_output(eval::Registry& reg);

// What DEVOUT, DISPOUT and QOUT show for a value: texts as they are, numbers
// at their width, dates in the date format, T/F, "NIL".
std::string display_text(eval::Runtime& rt, const eval::Value& v);

}  // namespace kvel::screen
