// A file back-end for tests that fails as disks and file servers do: a full
// disk (ENOSPC), a write that stops short and then finds the disk full, a
// sync that fails (EIO), a lock that is refused (EAGAIN). Faults are chosen
// by the file's name and by how many matching calls go through first.
#pragma once

#include <string>
#include <vector>

#include "platform/os/io.h"

namespace kvel::os {

enum class Fault { DiskFull, ShortWrite, SyncFails, LockFails };

struct FaultRule {
  Fault fault;
  std::string name_part;  // the file's path contains this ("" : any file)
  int pass = 0;           // matching calls that still succeed first
  int times = -1;         // failures to give, -1: for ever
};

class FaultyIo : public Io {
 public:
  void add(FaultRule r) { rules_.push_back(std::move(r)); }
  void clear() { rules_.clear(); }
  // Failures given so far.
  int failures() const { return failures_; }

  ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) override;
  ssize_t write(int fd, const void* buf, size_t n) override;
  int fsync(int fd) override;
  int fdatasync(int fd) override;
  int ftruncate(int fd, off_t n) override;
  int lock(int fd, int cmd, struct flock* fl) override;
  int flock(int fd, int op) override;

 private:
  // The rule that fails this call, nullptr to let it through.
  FaultRule* take(int fd, bool write_call, bool sync_call, bool lock_call);
  ssize_t failed_write(int fd, const void* buf, size_t n, off_t off, bool positioned);

  std::vector<FaultRule> rules_;
  int failures_ = 0;
};

}  // namespace kvel::os
