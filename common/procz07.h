// Operator login and access: the login by executor code and password against
// the users table "sly.dbf" (Z07), the password change (Z08), re-attaching the
// logged-in operator after the tables were closed (Z09), the pause screen and
// their small tools (CLOSEALL, FULLPTH, OPWIND, PUTPASSW, SECRET). The
// operator's row stays record-locked for the run, so that one executor code
// works on one workstation at a time. Modes and the access file: doc/access.md.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/procedure.h"
#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"
#include "platform/screen/cell.h"

namespace kvel::common {

void procz07(Step& step);
void procz08(Step& step);
void procz09(Step& step);
eval::Value procz07_fn(eval::Runtime& rt, eval::Args args);
eval::Value procz08_fn(eval::Runtime& rt, eval::Args args);
eval::Value procz09_fn(eval::Runtime& rt, eval::Args args);

// The stored form of a password: every byte of the 10-character input moved
// down by one constant shift (modulo 256), as every workstation computes it.
std::string secret(std::string_view text);

// FULLPTH: the full "C:\DIR\SUB" form of a directory given relative to the
// current drive and directory `current` ("C:\DIR"); a trailing "\" with `sep`.
std::string fullpth(std::string_view path, std::string_view current, bool sep);

// OPWIND's window: lines drawn on consecutive rows, each padded to the width
// ('c' centred, 'l' padded on the left, 'r' on the right).
struct WindowPlace {
  int top = 0, left = 0, width = 0;
};
struct WindowLines {
  std::vector<std::string> lines;
  std::vector<screen::Attr> attrs;  // per line
  std::string aligns;               // per line; missing: 'c'
  int min_width = 0;
  std::optional<int> top, left;
  bool shadow = true;
};
std::optional<WindowPlace> opwind(eval::Runtime& rt, const WindowLines& w);

void register_procz07(eval::Registry& reg);

}  // namespace kvel::common
