#include "common/text_lines.h"

#include <cstring>

namespace kvel::common {

namespace {
constexpr size_t kBlock = 64 * 1024;
}

bool LineReader::fill() {
  if (eof_ || !status_.ok()) return false;
  if (at_ > 0) {
    buf_.erase(0, at_);
    at_ = 0;
  }
  size_t had = buf_.size();
  buf_.resize(had + kBlock);
  auto n = file_.read(buf_.data() + had, kBlock);
  if (!n.ok()) {
    status_ = n.status();
    buf_.resize(had);
    return false;
  }
  buf_.resize(had + *n);
  if (*n == 0) eof_ = true;
  return *n > 0;
}

bool LineReader::next(std::string& line, std::string* end) {
  size_t scanned = 0;  // bytes of the pending line already looked at
  for (;;) {
    const char* start = buf_.data() + at_;
    const size_t avail = buf_.size() - at_;
    const char* lf = static_cast<const char*>(std::memchr(start + scanned, '\n', avail - scanned));
    size_t upto = lf ? static_cast<size_t>(lf - start) : avail;
    const char* cr = static_cast<const char*>(std::memchr(start + scanned, '\r', upto - scanned));
    const char* p = cr ? cr : lf;
    if (p && *p == '\r' && p + 1 == start + avail && !eof_) {
      // A CR at the end of the bytes read: its LF may come with the next block.
      scanned = static_cast<size_t>(p - start);
      if (!fill() && !status_.ok()) return false;
      continue;
    }
    if (p) {
      size_t len = static_cast<size_t>(p - start);
      size_t skip = (*p == '\r' && len + 1 < avail && p[1] == '\n') ? 2 : 1;
      line.assign(start, len);
      if (end) end->assign(p, skip);
      at_ += len + skip;
      return true;
    }
    scanned = avail;
    if (!eof_) {
      if (!fill() && !status_.ok()) return false;
      continue;
    }
    // The end of the file: what is left is the last line, without the
    // Ctrl+Z that old programs end a text with.
    size_t len = avail > 0 && start[avail - 1] == '\x1a' ? avail - 1 : avail;
    if (len == 0) {
      at_ = buf_.size();
      return false;
    }
    line.assign(start, len);
    if (end) end->clear();
    at_ = buf_.size();
    return true;
  }
}

}  // namespace kvel::common
