// Another workstation for the scenario tests: the evaluator tool, a process
// of its own in the tests' working directory, opens a table shared and holds
// one record's lock until it is let go.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace kvel::scenario {

class HeldRecord {
 public:
  // Opens `table` (a file name without extension) in `dir` and locks record
  // `rec`; held() tells whether the lock was granted.
  HeldRecord(const std::filesystem::path& dir, const std::string& table, int rec) : dir_(dir) {
    std::filesystem::remove(dir / "held.txt");
    std::string cmd = "cd '" + dir.string() + "' && '" +
                      (test::binary_dir() / "tools" / "kvel-eval").string() + "' >/dev/null";
    pipe_ = ::popen(cmd.c_str(), "w");
    if (!pipe_) return;
    std::string script = "DBUSEAREA(.T., NIL, '" + table + "', 'HELD', .T.)\nDBGOTO(" +
                         std::to_string(rec) + ")\nIF(DBRLOCK(), MEMOWRIT('held.txt', 'x'), NIL)\n";
    std::fputs(script.c_str(), pipe_);
    std::fflush(pipe_);
    for (int i = 0; i < 3000 && !std::filesystem::exists(dir / "held.txt"); ++i) ::usleep(10000);
  }
  ~HeldRecord() { let_go(); }
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;

  bool held() const { return pipe_ && std::filesystem::exists(dir_ / "held.txt"); }
  // Ends the other process (its input ends); its exit status.
  int let_go() {
    if (!pipe_) return -1;
    int rc = ::pclose(pipe_);
    pipe_ = nullptr;
    return rc;
  }

 private:
  std::filesystem::path dir_;
  FILE* pipe_ = nullptr;
};

}  // namespace kvel::scenario
