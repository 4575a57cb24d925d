// File utilities of the description and the procedures: positions and sizes
// of open handles, reading and skipping lines, copying, appending and
// comparing files, directory trees with a progress window, and splitting a
// text file by marker lines (POSTOFFICE). Copies never write a target in
// place: they go to a temporary beside it that is renamed over it.
#pragma once

#include <string>
#include <string_view>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"
#include "platform/os/file.h"

namespace kvel::common {

// A new file in the directory of `target`, with the target's permissions
// when it exists. commit() renames it over the target; dropped without a
// commit it is removed, so a failed copy leaves the target as it was.
class TempBeside {
 public:
  explicit TempBeside(const std::string& target);
  ~TempBeside();
  TempBeside(const TempBeside&) = delete;
  TempBeside& operator=(const TempBeside&) = delete;

  bool ok() const { return file_.is_open(); }
  const os::Status& status() const { return status_; }
  os::File& file() { return file_; }
  const std::string& path() const { return path_; }
  // Flushes, closes and renames over `target`.
  os::Status commit(const std::string& target);

 private:
  os::File file_;
  std::string path_;
  os::Status status_;
};

// The two names are one file (the same device and inode).
bool same_file(const std::string& a, const std::string& b);

// Copies src onto dst through a temporary beside dst. Refused (DOS 5) when
// both names are one file or dst is read-only. With keep_time dst gets src's
// modification time.
os::Status copy_file(const std::string& src, const std::string& dst, bool keep_time);

// FILECOMP of two Linux paths: -1 a missing, -2 b missing, 0 same size and
// modification second, 1 a newer, 2 otherwise.
int compare_files(const std::string& a, const std::string& b);

// The position of an open file after skipping `lines` line ends from
// `pos`; `skipped` receives how many were found. Blocks of `block` bytes.
uint64_t skip_lines(os::File& f, uint64_t pos, long lines, std::string_view eol, size_t block,
                    long* skipped);

void register_fileio(eval::Registry& reg);

}  // namespace kvel::common
