#include "platform/store/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/os/io.h"
#include "platform/os/lock.h"
#include "platform/store/file.h"
#include "platform/store/locks.h"

namespace kvel::store {
namespace {

std::string journal_name(const std::string& table) { return table + ".kvpack"; }

// Names in the journal: one "new TAB old" a line, then a line "end"; a
// journal without it was cut short before the new files were complete.
constexpr const char* kJournalEnd = "end\n";

std::string journal_text(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string t;
  for (const auto& [tmp, path] : files) t += tmp + "\t" + path + "\n";
  return t + kJournalEnd;
}

os::Status rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os::Status::from_errno("rename " + from);
  return {};
}

// Syncs a directory, so that renames in it outlive a crash of the system.
void sync_dir(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)os::io().fsync(fd);
  ::close(fd);
}

}  // namespace

std::string temp_name(const std::string& path) { return path + ".kvtmp"; }
std::string spill_prefix(const std::string& path) { return path + ".kvspill-"; }

Replacement::~Replacement() {
  if (committed_) return;
  for (const auto& f : files_) ::unlink(f.first.c_str());
}

std::string Replacement::add(const std::string& path) {
  files_.emplace_back(temp_name(path), path);
  return files_.back().first;
}

os::Status Replacement::commit() {
  for (const auto& f : files_) {
    auto file = File::open(f.first, true);
    if (!file.ok()) return file.status();
    os::Status s = file->sync();
    if (!s.ok()) return s;
  }
  const std::string jn = journal_name(table_);
  auto j = File::create(jn);
  if (!j.ok()) return j.status();
  // Held while the renames run: an open in between waits for us.
  os::Status s = os::lock_file(j->fd(), os::LockKind::Exclusive);
  std::string text = journal_text(files_);
  if (s.ok()) s = j->write_at(0, text.data(), text.size());
  if (s.ok()) s = j->sync();
  if (!s.ok()) {
    ::unlink(jn.c_str());
    return s;
  }
  sync_dir(table_);
  // From here on the new files are the table: a failure leaves the journal
  // for the next open to finish.
  committed_ = true;
  for (const auto& [tmp, path] : files_) {
    s = rename_file(tmp, path);
    if (!s.ok()) return s;
  }
  sync_dir(table_);
  ::unlink(jn.c_str());
  return {};
}

os::Status finish_replacement(const std::string& table_path) {
  const std::string jn = journal_name(table_path);
  auto j = File::open(jn, true);
  if (!j.ok()) return {};  // no journal: nothing was left half done
  os::Status s = share_lock(j->fd(), false);
  if (!s.ok()) return os::Status::failure(s.dos(), "open " + table_path + ": " + s.message());
  auto size = j->size();
  if (!size.ok()) return size.status();
  std::string text(static_cast<size_t>(*size), '\0');
  s = j->read_at(0, text.data(), text.size());
  if (!s.ok()) return s;
  const std::string end = kJournalEnd;
  bool complete = text.size() >= end.size() &&
                  text.compare(text.size() - end.size(), end.size(), end) == 0 &&
                  (text.size() == end.size() || text[text.size() - end.size() - 1] == '\n');
  size_t pos = complete ? 0 : text.size();
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;  // a journal cut short was never complete
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string tmp = line.substr(0, tab), path = line.substr(tab + 1);
    if (::access(tmp.c_str(), F_OK) != 0) continue;  // renamed already
    s = rename_file(tmp, path);
    if (!s.ok()) return s;
  }
  sync_dir(table_path);
  ::unlink(jn.c_str());
  return {};
}

void remove_leftovers(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string tmp = base + ".kvtmp", spill = base + ".kvspill-";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != tmp && name.compare(0, spill.size(), spill) != 0) continue;
    std::string full = dir + "/" + name;
    int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // A file its writer still holds is work in progress, not a leftover.
    if (os::lock_file(fd, os::LockKind::Exclusive).ok()) ::unlink(full.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace kvel::store
