// The viewer's printer commands: the print settings dialog (printer profile,
// orientation, print mode, paper feed, eject, margin, copies) stored in the
// workstation's "i20_" keys, printing from the start or the cursor line,
// the single-sheet eject, the printer's connection command and the test page.
#pragma once

#include <string>
#include <vector>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

// The viewer's command codes for the printer.
enum PrinterCommand : int {
  kPrintSettings = 201,
  kPrintAll = 202,
  kPrintFromCursor = 203,
  kPrintEject = 204,
  kPrintConnect = 205,
  kPrintTestPage = 206,
};

// The print settings of one viewer run, kept by the runtime between
// commands. The viewer sets `device` (the platform printer chosen when it
// started, "" for the default) and `width`, and calls `reset` when it starts.
struct PrintState : eval::Service {
  bool loaded = false;
  std::string device;
  long width = 0;  // the document width; 0 when unknown
  std::string cfg;       // the configuration text
  std::string profiles;  // printer.cfg
  std::string section;   // the selected printer's section
  long printer = 0;
  long orientation = 0;
  long mode = 0;
  long margin = 0;
  long feed = 0;   // 0 pause for every sheet, 1 continuous
  long eject = 0;  // 1 automatic eject at page breaks
  long copies = 1;
  long t = 0;  // the text width the print mode is chosen for; 0 after a choice
  bool windows = false;
  void reset() { *this = PrintState{}; }
};
PrintState& print_state(eval::Runtime& rt);

// The platform printers for the viewer's start: the default one when there
// is one, else a choice among the installed ones; "" with a message when
// there is none. `available` is false when printing is impossible.
std::string choose_device(eval::Runtime& rt, bool* available);

// Runs one printer command of the viewer (codes above).
void printer_command(eval::Runtime& rt, int code);

// The connection command of printer n ("ПУСК"); true when it ran and
// succeeded (the configuration text then holds "i20_PrInit=" n).
bool prinit(eval::Runtime& rt, std::string& cfg, long n);

void register_printrun(eval::Registry& reg);

}  // namespace kvel::common
