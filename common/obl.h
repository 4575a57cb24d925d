// What the group replacement (PROCN01) and the transfer between tables
// (PROCN02) share: replacement lines compiled once, the result code KODER,
// the progress window, the protocol of what could not be done, the fatal
// setup message, and the transfer's own steps PROT_DOB1, APP_OBL1 and
// REPL_OBL1 over the transfer that is running.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"
#include "platform/eval/value.h"

namespace kvel::common {

// One replacement line: where the value goes, when, and what. Blocks are
// compiled once and run with the written table selected.
struct ReplLine {
  std::string name;   // field or variable ("alias->field" allowed); empty: by number
  int number = 0;     // 1-based field number of the one-"/" form
  eval::Value cond;   // NIL: always
  eval::Value value;
  eval::Value after;  // NIL: none
};

// A line of the fixed syntax: one "/" gives chars 1-2 the field number and
// the condition up to the "/"; more give the name up to the first "/" (an
// "&" name is evaluated) and the condition up to the last. Nothing without "/".
std::optional<ReplLine> parse_fixed_line(eval::Runtime& rt, const std::string& line);
// A line of the list syntax: field (text or "&" expression); condition;
// value; after-expression.
ReplLine parse_list_line(eval::Runtime& rt, const std::vector<std::string>& parts);
// Whether a condition block holds (NIL holds; a value that is no logical does not).
bool holds(eval::Runtime& rt, const eval::Value& cond);

// A private variable of the running procedure with its value, and a list of
// texts as the language holds it.
void private_value(eval::Runtime& rt, std::string_view name, eval::Value v);
eval::Value text_list(const std::vector<std::string>& items);

// Where a name of a line or a card field stores: a plain name is a field of
// `area` when it has one, else a variable; "M->" and "MEMVAR->" name a
// variable, "FIELD->" a field of `area`, any other prefix an alias or an
// area number whose table holds the field (pos 0: it has no such field).
struct FieldPlace {
  int area = 0;  // 0: a variable
  int pos = 0;   // 1-based field
  std::string variable;
};
FieldPlace field_place(eval::Runtime& rt, const std::string& name, int area);

// The result code of a run: KOD_ER is KODER when that is not 0, else 1; KODER
// becomes 0 and takes KOD_ER again with every stored value.
long start_result_code(eval::Runtime& rt);
void mark_changed(eval::Runtime& rt, long kod_er);

// The progress window of a run: mode 0 clears the screen in COLR[1] first,
// 2 shows the window only, any other mode nothing. The screen comes back
// when the object ends. Total 0: the spinner.
class Progress {
 public:
  Progress(eval::Runtime& rt, long mode, long total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void step();

 private:
  struct Window;
  eval::Runtime& rt_;
  std::unique_ptr<Window> window_;
};

// The protocol of a run: the records and lines that were left undone and
// why, appended with a summary line to "_group.log" in the start directory.
// When anything was left undone the user is told at the end; a protocol that
// cannot be written is told as well.
class Protocol {
 public:
  Protocol(eval::Runtime& rt, std::string proc, long entry);
  // One thing left undone (CP866 text), counted.
  void skipped(const std::string& what);
  size_t skipped_count() const { return notes_.size(); }
  // Writes the protocol: its lines for `table` and the summary line (CP866);
  // then the message when something was skipped.
  void finish(const std::string& table, const std::string& summary);

 private:
  eval::Runtime& rt_;
  std::string proc_;
  long entry_;
  std::vector<std::string> notes_;
};

// The protocol file's path.
std::string protocol_path(eval::Runtime& rt);

// A description fault: the screen cleared (in `colour`, "" the default),
// an empty line and `text` from the top left corner, a key awaited, all
// tables closed, work area 1 selected, and the run ended.
[[noreturn]] void setup_fault(eval::Runtime& rt, const std::string& text, const std::string& colour);

// The file name of a work area's table, lower case ("" without a table).
std::string table_file(eval::Runtime& rt, int area);

// Locks the current record of `area` (held already: nothing to do); a
// refused lock asks the user with the lock dialog, which keeps trying for
// the seconds the user gives or gives up. False: given up, or no table.
bool lock_or_ask(eval::Runtime& rt, int area);

// The state of a running transfer, read by PROT_DOB1, APP_OBL1 and REPL_OBL1.
struct Transfer {
  int source = 0, target = 0;
  std::vector<int> related;
  std::vector<eval::Value> last_keys;  // of the related areas; NIL: none yet
  eval::Value group;                   // block of the group expression
  eval::Value last_group;
  bool first = true;
  bool key_mode = false;
  eval::Value seek_key, append_cond;  // blocks of the setup entry (key mode)
  bool target_ok = false;  // the target stands on the record of the current group
  std::vector<ReplLine> lines;
  long kod_er = 1;
  long passed = 0, added = 0;
  Protocol* protocol = nullptr;
};

// Runs `work` with `t` as the running transfer of the runtime.
void with_transfer(eval::Runtime& rt, Transfer& t, const std::function<void()>& work);
bool prot_dob1(eval::Runtime& rt, Transfer& t);
void app_obl1(eval::Runtime& rt, Transfer& t);
void repl_obl1(eval::Runtime& rt, Transfer& t);

void register_obl(eval::Registry& reg);

}  // namespace kvel::common
