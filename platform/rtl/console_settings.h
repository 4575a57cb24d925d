// The settings of the console, the printer and data entry (SET CONSOLE, SET
// PRINTER, SET ALTERNATE, SET DEVICE, SET MARGIN, SET MESSAGE, SET CONFIRM,
// SET INSERT, SET WRAP ...): read by the screen's output, the widgets and
// the runner, kept out of the evaluator. A facility of the runtime,
// installed with the runtime library's others (install_rtl); SET() and
// KeepSettings see it together with the evaluator's settings.
#pragma once

#include <string>

#include "platform/eval/runtime.h"

namespace kvel::rtl {

struct ConsoleSettings : eval::SettingsOf<ConsoleSettings> {
  bool confirm = true;  // a full field waits for Enter
  bool wrap = true;     // menus wrap around
  bool insert = false;  // insert mode of data entry
  bool bell = false;
  bool escape = true;
  bool scoreboard = false;
  bool intensity = true;
  bool cursor = true;
  int typeahead = 20;
  std::string delimiters_chars = "::";
  bool delimiters = false;
  int message_row = 0;
  bool message_center = false;
  int margin = 0;
  bool console = true;
  bool printer = false;
  std::string printer_file;    // SET PRINTER TO
  std::string alternate_file;  // SET ALTERNATE TO
  bool alternate = false;
  bool device_printer = false;  // SET DEVICE TO PRINTER
};

// The runtime's console settings; a runtime without them is a fault of the program.
ConsoleSettings& console_settings(eval::Runtime& rt);

}  // namespace kvel::rtl
