// A runtime with the evaluator, the runtime library and the table store,
// for tests that drive the store through expressions as the system does.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/eval/eval.h"
#include "platform/eval/runtime.h"
#include "platform/os/io.h"
#include "platform/store/store.h"

namespace kvel::test {

class Session {
 public:
  Session();
  // Evaluates an expression (CP866 bytes); an unresolved error comes back
  // as its canonical "ERR:..." form.
  eval::Value run(const std::string& expr);
  // The canonical form of the result.
  std::string canon(const std::string& expr);
  // Errors the handler saw, as "gen:subsystem/sub os=N", answered by default.
  std::vector<std::string> errors;
  // Their descriptions, one a line.
  std::string messages;
  eval::Runtime rt;
  store::Store& st;
};

// UTF-8 text in code page 866.
std::string cp(const std::string& utf8);

// Runs fn in a child process (a workstation of its own); the child's exit
// code is fn's result, 99 when it threw.
pid_t spawn(const std::function<int()>& fn);
// The child's exit code; -1 when it did not exit normally, -2 when it was
// still running after `timeout_s` seconds (it is killed then).
int wait_for(pid_t pid, int timeout_s = 180);

// One-byte messages between processes.
struct Pipe {
  int fd[2];
  Pipe();
  ~Pipe();
  void send();
  void receive();
};

// Counts the writes that reach the files (put in place with os::IoOverride).
struct CountingIo : os::Io {
  int writes = 0;
  ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) override {
    ++writes;
    return os::Io::pwrite(fd, buf, n, off);
  }
};

// Whether the index holds the key of every record of the table exactly once
// and nothing else: "" when it does, "refused: ..." when it does not open,
// else what is wrong.
std::string index_mismatch(const std::string& table, const std::string& index);

}  // namespace kvel::test
