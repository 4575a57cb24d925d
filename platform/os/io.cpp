/*
 * Routes writes, syncs, truncation and locks through one process-wide back-end pointer, which
 * starts at a plain pass-through to the system calls.
 */
#include "platform/os/io.h"

#include <sys/file.h>
#include <unistd.h>

namespace kvel::os {
namespace {

Io system_io;
Io* current = &system_io;

}  // namespace

ssize_t Io::pwrite(int fd, const void* buf, size_t n, off_t off) { return ::pwrite(fd, buf, n, off); }
ssize_t Io::write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int Io::fsync(int fd) { return ::fsync(fd); }
int Io::fdatasync(int fd) { return ::fdatasync(fd); }
int Io::ftruncate(int fd, off_t n) { return ::ftruncate(fd, n); }
int Io::lock(int fd, int cmd, struct flock* fl) { return ::fcntl(fd, cmd, fl); }
int Io::flock(int fd, int op) { return ::flock(fd, op); }

Io& io() { return *current; }

// Each guard remembers the pointer it found and restores it when destroyed, so nested guards must
// end in reverse order to leave the right back-end in place.
IoOverride::IoOverride(Io& replacement) : previous_(current) { current = &replacement; }
IoOverride::~IoOverride() { current = previous_; }

}  // namespace kvel::os
