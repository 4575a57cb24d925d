// Tables of a setup table and other workstations as processes of their
// own, for the tests of opening, locking, packing and indexing.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/common.h"
#include "common/errorsys.h"
#include "common/runner.h"
#include "platform/eval/eval.h"
#include "platform/platform.h"
#include "platform/screen/headless_backend.h"
#include "platform/screen/key_script.h"
#include "runner_fixture.h"

namespace kvel::common {

using eval::Runtime;
using eval::Value;

inline std::string text_of(Runtime& rt, const std::string& expr) {
  Value v = eval::evaluate(rt, expr);
  if (v.is_string()) return v.as_string();
  if (v.is_logical()) return v.as_logical() ? ".T." : ".F.";
  if (v.is_number()) return std::to_string(v.as_int());
  return v.is_nil() ? "NIL" : "?";
}

inline void run_all(Runtime& rt, const std::vector<std::string>& lines) {
  for (const std::string& l : lines) eval::evaluate(rt, l);
}

// data/kart.dbf with ten records (N = "r1".."r10") and two indexes, and the
// setup table: kart shared in data, ex the same file exclusive, real the
// file kart under another logical name, off switched off.
inline void make_tables(Runtime& rt) {
  std::filesystem::create_directory("data");
  run_all(rt, {
      R"(DBCREATE("data/kart", {{"N", "C", 10, 0}, {"K", "N", 3, 0}}))",
      R"(DBUSEAREA(.F., , "data/kart", , .F.))",
      R"(AEVAL(ARRAY(10), {|x, i| DBAPPEND(), FIELDPUT(1, "r" + LTRIM(STR(i))), FIELDPUT(2, 11 - i)}))",
      R"(ORDCREATE("data/kart_n", , "N"))",
      R"(ORDCREATE("data/kart_k", , "K"))",
      R"(DBCLOSEAREA())",
      R"(DBCREATE("setup", {{"NAMEF", "C", 10, 0}, {"PATH", "C", 20, 0}, {"PRIZNAK", "N", 1, 0}, {"P_U", "N", 1, 0}, {"BASE", "C", 8, 0}}))",
      R"(DBUSEAREA(.F., , "setup", , .F.))",
      R"(DBAPPEND(), FIELDPUT(1, "KART"), FIELDPUT(2, " data \ "), FIELDPUT(3, 1))",
      R"(DBAPPEND(), FIELDPUT(1, "ex"), FIELDPUT(2, "data\"), FIELDPUT(3, 0), FIELDPUT(5, "kart"))",
      R"(DBAPPEND(), FIELDPUT(1, "real"), FIELDPUT(2, "data"), FIELDPUT(3, 1), FIELDPUT(5, "kart"))",
      R"(DBAPPEND(), FIELDPUT(1, "off"), FIELDPUT(2, "data"), FIELDPUT(3, 0), FIELDPUT(4, 1))",
      R"(ORDCREATE("setup", , 'if(P_U=1,"",lower(NAMEF))'))",
      R"(DBCLOSEAREA())",
  });
}

// Another workstation: a process of its own with a runtime of its own on the
// same directory. The work's result is the exit code (71: an abort).
inline pid_t workstation(const std::string& keys, const std::function<int(Runtime&, screen::HeadlessBackend&)>& work) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int code = 100;
  try {
    Runtime rt;
    auto script = screen::parse_key_script(keys);
    auto backend = setup_headless(rt, script.ok() ? script.value() : screen::KeyScript{});
    register_common(rt.registry());
    install_runner(rt);
    errorsys(rt);
    code = work(rt, *backend);
  } catch (const eval::Break&) {
    code = 71;
  } catch (const EndRun& e) {
    code = e.exit_code;
  } catch (...) {
    code = 101;
  }
  _exit(code);
}

inline int finished(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace kvel::common
