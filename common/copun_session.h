// One run of the backup utility: its configuration, the screen frame it
// redraws after every dialog, the device choice, the password, the listing
// of copies, the script it builds and runs. The operations (copun_ops.cpp)
// are written on it. Leaving the utility with a level is the exception
// Leave, caught by COPUN.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/clalert.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

struct Leave {
  int level;
};

class CopunSession {
 public:
  CopunSession(eval::Runtime& rt, std::map<std::string, std::string> config);

  eval::Runtime& rt() const { return rt_; }
  // The utility's private variables (USTR, MDIR, OT1, BL, MMON), declared in
  // the caller's frame; without them USTR is read and set where it stands.
  void declare_privates();
  // The script goes on from the "$$$.bat" written before.
  void take_script();
  // A configuration value: upper case without blanks (`keep_blanks`: upper
  // case only); `raw`: trimmed only.
  std::string key(const std::string& name, bool keep_blanks = false) const;
  std::string raw(const std::string& name) const;

  // Rows 1 to the last filled with the pattern, and the key bar "0Выход".
  void background();
  // The dialog on the background; its answer (0: Esc, none without buttons).
  std::optional<int> alert(std::vector<std::string> lines, std::vector<std::string> buttons,
                           eval::Value colours, bool across = true, int first = 1);
  // A notice without buttons, left on the screen.
  void notice(std::vector<std::string> lines, eval::Value colours);
  // An error box ("w+/r, n/w*") and leaving with level 1.
  [[noreturn]] void fail(std::vector<std::string> lines);

  // The device: the configured directory, mounted media, or a typed path.
  // Sets USTR; false when the user escapes from the path prompt.
  bool target(const std::string& path, const std::string& title);
  // Loops until the device is chosen.
  void choose_target(const std::string& path, const std::string& title);
  // The access check; an empty password passes at once.
  void password(const std::string& password, const std::string& title);
  // Whether the target takes a written file: 1 again, 2 another device,
  // 3 ready; " Завершить " leaves.
  int readiness();
  // Lists the copies into MDIR, sorted: 1 again, 2 another device, 3 found.
  int isready(const std::string& reading_mask, const std::string& name_mask,
              const std::string& extension);
  // The list lines of the copies found.
  std::vector<std::string> entries(const std::string& name_mask) const;

  const std::string& ustr() const { return ustr_; }
  // USTR: the directory with a trailing separator.
  void use_dir(std::string dir);
  // The Linux path of a name in the target directory.
  std::string target_path(const std::string& name) const;
  const std::vector<std::string>& copies() const { return copies_; }

  // The script: a line, a message line in the box, and the tail that runs it.
  void line(const std::string& text);
  void message(const std::string& box_line);
  // The command, its exit code kept in rc and written to "errorlvl.log".
  void step(const std::string& command);
  // The message lines for a failed step (rc not 0), else the others.
  void outcome(const std::vector<std::string>& failed, const std::vector<std::string>& succeeded);
  // Runs the script; the archiver's code must be 0, else level 1. Afterwards
  // the exit code is `code`.
  void eobat(int code, bool no_pause);

 private:
  bool ask_password(const std::string& password, const std::string& title);

  eval::Runtime& rt_;
  std::map<std::string, std::string> config_;
  std::string ustr_;
  std::vector<std::string> copies_;
  std::string script_;
};

// The box lines of the script's messages: top, separator, bottom, shadow.
std::string box_line(char kind);

// COPIR, UNCOPIR and DELCOP: each leaves with its level.
void copir(CopunSession& s);
void uncopir(CopunSession& s);
void delcop(CopunSession& s);

}  // namespace kvel::common
