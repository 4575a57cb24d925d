// New files put in place of a table's old ones as one step (pack, zap), and
// the leftovers of work that died. Each new file is written complete beside
// its old one ("name.kvtmp", held exclusively while it is written); a
// journal beside the table ("table.kvpack") then lists them and the renames
// follow. A process killed during the renames leaves the journal, and the
// next open of the table finishes them, so the table and its indexes are
// never of different generations. Layout: doc/dbf.md.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/os/status.h"

namespace kvel::store {

// Where the new file for `path` is written before it takes its place.
std::string temp_name(const std::string& path);
// The prefix of the spill files of an index build for `path` (a unique
// ending follows).
std::string spill_prefix(const std::string& path);

class Replacement {
 public:
  explicit Replacement(std::string table_path) : table_(std::move(table_path)) {}
  // Removes the new files when commit() was never reached.
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Names the new file that is to replace `path` (its temp_name()).
  std::string add(const std::string& path);
  // Pre: every added file is written and closed or held by the caller.
  // Syncs them, writes the journal and renames each over its old name.
  os::Status commit();

 private:
  std::string table_;
  std::vector<std::pair<std::string, std::string>> files_;  // new, old
  bool committed_ = false;
};

// On open: finishes the renames a journal beside the table lists. Refused
// with DOS 32 while the process that wrote the journal still works on it.
os::Status finish_replacement(const std::string& table_path);

// Removes "path.kvtmp" and the spill files of `path` that no live process
// holds: the leftovers of a build, pack or zap that was killed.
void remove_leftovers(const std::string& path);

}  // namespace kvel::store
