// The runner's own state in the runtime: the command-line values, the start
// directory and the logs' settings, the critical-error mode and exception
// filter, and the open control file. One object per runtime, installed at
// start (install_runner()), so a test builds a runtime of its own and
// installs a fresh runner in it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "platform/eval/runtime.h"
#include "platform/eval/value.h"

namespace kvel::common {

// Ends the run: thrown by whatever must end the process (a description file
// that cannot be read, the error handler's "Завершить"); start-up catches it,
// shuts down and leaves with the exit code. Not a Break: no recovery point of
// the language may catch it.
struct EndRun {
  int exit_code = 0;
};

class Runner : public eval::Service {
 public:

  CommandLine command_line;
  StartValues start;
  std::string program;  // argv[0] as started

  // Logs. The start directory ends in a separator.
  std::string start_dir;
  std::string error_log = "_error.log";
  bool error_log_append = false;
  bool trace = false;
  std::string trace_file = "_trace.log";
  int trace_stack = 2;

  // SETERRORMODE keeps the mode; Linux has no such pop-ups to suppress.
  int error_mode = 0;
  // SETUNHANDLEDEXCEPTIONFILTER: the stored function reference.
  eval::Value exception_filter;
  long filter_serial = 1;

  // CALCULATOR: the expressions entered (most recent first, for the whole
  // run) and where its window stands.
  std::vector<std::string> calc_history;
  int calc_top = 10, calc_left = 21, calc_width = 30;

  // The control file opened by CRSPAR (a handle of the file functions), -1: none.
  int control_handle = -1;

  // The key bar's scanner: the variable holding the active bar, its row
  // (-1: the last row), the modifier state and line text last shown (-1 and
  // "": nothing shown yet) and its background task (0: none).
  struct KeyBarScanner {
    std::string name = "nort";
    int row = -1;
    int state = -1;
    std::string shown;
    int task = 0;
  } keybar;
  // Background tasks: their handles in order, and the idle routine that runs
  // them (0: none registered).
  std::vector<int> bg_tasks;
  int bg_idle = 0;

  // The search declarations' automatic additions (PROCF04): the receiving
  // area (0: none), the RETCODE after an addition, the expression of the
  // first field.
  struct AutoAdd {
    long area = 0;
    long retcode = 0;
    std::string expr;
  } auto_add;

  // SWPERRLEV: the exit code of the last external command.
  int last_exit_code = 0;

  // DEFERROR is running (an error inside it ends the run at once).
  bool in_error_handler = false;
  // What the error handler writes to standard error when it ends the run;
  // start-up writes it once the terminal is given back, so that it is seen.
  std::string final_report;
};

// Installs the runner's state and the menus' state; done once at start.
void install_runner(eval::Runtime& rt);
// The runner's state; a runtime without it is a fault of the program.
Runner& runner(eval::Runtime& rt);

}  // namespace kvel::common
