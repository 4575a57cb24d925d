// A CUPS scheduler of the test binary's own: cupsd on a socket in a temporary
// directory, with queues whose backend copies every job to a file, so that
// tests read back the bytes a printer would get. CUPS_SERVER points the
// client library at it; the scheduler is stopped when the object goes away.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kvel::test {

class PrivateCupsd {
 public:
  // Starts the scheduler and makes `queues` (the first is the default).
  // started() tells whether it came up; error() why not.
  explicit PrivateCupsd(const std::vector<std::string>& queues);
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  bool started() const { return pid_ > 0 && error_.empty(); }
  const std::string& error() const { return error_; }
  // Runs a CUPS command-line tool against this scheduler; its exit status.
  int admin(const std::string& command_line) const;
  // The jobs the queue's printer received so far, oldest first.
  std::vector<std::string> jobs(const std::string& queue) const;
  // Waits (bounded) until the queue's printer has received `count` jobs.
  std::vector<std::string> wait_jobs(const std::string& queue, size_t count) const;
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  int pid_ = -1;
  std::string error_;
};

// The test binary's scheduler, started before its first test with the queues
// "office" (the default) and "second", stopped after the last.
PrivateCupsd& scheduler();

}  // namespace kvel::test
