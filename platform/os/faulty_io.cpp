/*
 * Stands in for the system back-end and fails chosen calls. Each write, sync, truncate or lock
 * call asks take() for a rule of its kind. If a rule fires, the call returns -1 with the errno
 * that rule stands for instead of reaching Io. Rules are tried in list order, so a rule inserted
 * at the front wins, and failures_ counts every fault given.
 */
#include "platform/os/faulty_io.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kvel::os {
namespace {

// Resolves the descriptor's path through its /proc link; readlink adds no terminator, so the
// string is built from the returned length.
std::string path_of(int fd) {
  char buf[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Covers both the OFD and the classic set commands, so a release through either kind passes
// through.
bool unlocking(int cmd, const struct flock* fl) {
  return (cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW || cmd == F_SETLK || cmd == F_SETLKW) &&
         fl->l_type == F_UNLCK;
}

}  // namespace

// The path is read only once a live rule of the right kind is reached. A rule with pass 2 lets two
// matching calls through and fails the third; times -1 is never counted down, so that rule fails
// for ever.
FaultRule* FaultyIo::take(int fd, bool write_call, bool sync_call, bool lock_call) {
  std::string path;
  for (FaultRule& r : rules_) {
    bool kind = (write_call && (r.fault == Fault::DiskFull || r.fault == Fault::ShortWrite)) ||
                (sync_call && r.fault == Fault::SyncFails) ||
                (lock_call && r.fault == Fault::LockFails);
    if (!kind || r.times == 0) continue;
    if (path.empty()) path = path_of(fd);
    if (!r.name_part.empty() && path.find(r.name_part) == std::string::npos) continue;
    if (r.pass > 0) {
      --r.pass;
      continue;
    }
    if (r.times > 0) --r.times;
    ++failures_;
    return &r;
  }
  return nullptr;
}

// A short write puts the first half down and reports it; the writer's
// next call for the rest finds the disk full.
ssize_t FaultyIo::failed_write(int fd, const void* buf, size_t n, off_t off, bool positioned) {
  FaultRule* r = take(fd, true, false, false);
  if (!r) return positioned ? Io::pwrite(fd, buf, n, off) : Io::write(fd, buf, n);
  // With n 10, five bytes are written, and the DiskFull rule put at the front fails the call for
  // the other five with ENOSPC. A one-byte write cannot be split, so it fails outright.
  if (r->fault == Fault::ShortWrite && n > 1) {
    // The next write (the rest) finds the disk full, once.
    rules_.insert(rules_.begin(), FaultRule{Fault::DiskFull, r->name_part, 0, 1});
    return positioned ? Io::pwrite(fd, buf, n / 2, off) : Io::write(fd, buf, n / 2);
  }
  errno = ENOSPC;
  return -1;
}

ssize_t FaultyIo::pwrite(int fd, const void* buf, size_t n, off_t off) {
  return failed_write(fd, buf, n, off, true);
}

ssize_t FaultyIo::write(int fd, const void* buf, size_t n) {
  return failed_write(fd, buf, n, 0, false);
}

int FaultyIo::fsync(int fd) {
  if (!take(fd, false, true, false)) return Io::fsync(fd);
  errno = EIO;
  return -1;
}

int FaultyIo::fdatasync(int fd) {
  if (!take(fd, false, true, false)) return Io::fdatasync(fd);
  errno = EIO;
  return -1;
}

int FaultyIo::ftruncate(int fd, off_t n) {
  // Growing a file needs room; cutting it never fails.
  struct stat st {};
  off_t end = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  // If fstat fails, the end counts as 0, so any positive length is treated as growth and may be
  // refused.
  if (n <= end || !take(fd, true, false, false)) return Io::ftruncate(fd, n);
  errno = ENOSPC;
  return -1;
}

// Lock queries (GETLK) are never failed; only attempts to take a lock are.
int FaultyIo::lock(int fd, int cmd, struct flock* fl) {
  // Releasing is never refused.
  if (unlocking(cmd, fl) || cmd == F_OFD_GETLK || cmd == F_GETLK || !take(fd, false, false, true))
    return Io::lock(fd, cmd, fl);
  errno = EAGAIN;
  return -1;
}

int FaultyIo::flock(int fd, int op) {
  if ((op & LOCK_UN) || !take(fd, false, false, true)) return Io::flock(fd, op);
  errno = EWOULDBLOCK;
  return -1;
}

}  // namespace kvel::os
