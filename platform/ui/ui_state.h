// What the widgets keep per runtime between calls: the field being edited (so
// key handlers and the calculator can read it), how the last read ended, the
// prompts waiting for a menu, the read settings the language can change, and
// the key handlers that dialogs suspended.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/eval/runtime.h"

namespace kvel::ui {

class GetField;

struct Prompt {
  int row = 0;
  int col = 0;
  std::string text;
  std::string message;  // shown on the message row while the prompt is current
};

class UiState : public eval::Service {
 public:

  // The field that has the focus during a read; null outside reads. Owned by
  // the read's field list, which outlives the pointer.
  GetField* active = nullptr;
  // The family's code of the key that ended the last read (READKEY), +256
  // when a field was changed.
  int read_key = 0;
  bool updated = false;    // a field of the last (or running) read was changed
  bool kill_read = false;  // asked to end the running read as if by Esc
  bool read_exit = false;  // Up on the first / Down on the last field ends the read
  int reads_running = 0;
  std::string active_var;  // name of the field being read, for READVAR and handlers
  eval::Value format;      // READFORMAT: a block run as each read starts, or NIL
  bool cancel = true;      // SETCANCEL: kept and returned; no key cancels the run here

  // Prompts placed for the next menu.
  std::vector<Prompt> prompts;

  // Suspended key handlers (window.h), innermost set last: key -> handler.
  std::vector<std::map<int, eval::Value>> key_sets;
};

// Installs the widgets' state; done once at start.
void install_ui_state(eval::Runtime& rt);
// The runtime's state; a runtime without it is a fault of the program.
UiState& ui_state(eval::Runtime& rt);

}  // namespace kvel::ui
