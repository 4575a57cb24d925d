// The settings the evaluator and the runtime library's core read (SET
// SOFTSEEK, SET DATE, SET EPOCH, SET EXACT, SET DELETED ...). One object
// lives in the Runtime; code that changes settings for one step saves the
// whole object and restores it (KeepSettings). Layers above the evaluator
// keep their own settings (console, printer, data entry) in a facility
// derived from SettingsOf, which KeepSettings saves and restores as well.
#pragma once

#include <memory>
#include <string>

namespace kvel::eval {

struct Settings {
  bool softseek = true;
  std::string date_format = "dd/mm/yy";  // "dd/mm/yyyy" with four-digit years
  bool century = false;
  int epoch = 1935;
  bool exact = true;
  bool deleted = true;  // deleted records are skipped
  int decimals = 2;
  bool fixed = false;
  bool exclusive = false;
  bool hardcommit = true;
  bool optimize = true;
  bool unique = false;
  std::string path;         // SET PATH
  std::string default_dir;  // SET DEFAULT
};

}  // namespace kvel::eval
