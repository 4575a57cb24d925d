// The system calls through which files are written, synced, cut and locked.
// One back-end serves the process; tests put a faulty one in its place
// (faulty_io.h) to see a full disk, a short write, a failed sync or a
// refused lock reach the user. Reads are not routed: they fail for real.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>

namespace kvel::os {

class Io {
 public:
  virtual ~Io() = default;
  // As the system calls of these names: -1 with errno set on failure.
  virtual ssize_t pwrite(int fd, const void* buf, size_t n, off_t off);
  virtual ssize_t write(int fd, const void* buf, size_t n);
  virtual int fsync(int fd);
  virtual int fdatasync(int fd);
  virtual int ftruncate(int fd, off_t n);
  // fcntl with a struct flock (F_OFD_SETLK and kin).
  virtual int lock(int fd, int cmd, struct flock* fl);
  virtual int flock(int fd, int op);
};

// The back-end in use: the system's own unless a test installed another.
Io& io();

// Puts `replacement` in place for the guard's lifetime. Pre: it outlives
// the guard; guards nest.
class IoOverride {
 public:
  explicit IoOverride(Io& replacement);
  ~IoOverride();
  IoOverride(const IoOverride&) = delete;
  IoOverride& operator=(const IoOverride&) = delete;

 private:
  Io* previous_;
};

}  // namespace kvel::os
