#include "platform/store/dbf.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/store/bytes.h"
#include "platform/store/locks.h"
#include "platform/store/replace.h"

namespace kvel::store {
namespace {

constexpr size_t kTailFlushBytes = 1 << 20;
constexpr char kEof = 0x1A;

// Releases the append lock on every way out.
struct AppendLock {
  int fd;
  explicit AppendLock(int f) : fd(f) {}
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;
  ~AppendLock() { (void)os::unlock_range(fd, kAppendLockOffset, 1); }
};

void today(char* ymd3) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  ymd3[0] = static_cast<char>(tm.tm_year);  // years since 1900 fit a byte until 2155
  ymd3[1] = static_cast<char>(tm.tm_mon + 1);
  ymd3[2] = static_cast<char>(tm.tm_mday);
}

std::string header_bytes(const std::vector<FieldDef>& fields, uint32_t count, int record_len) {
  bool memo = false;
  for (const FieldDef& f : fields) memo = memo || f.type == 'M';
  size_t hlen = 32 + 32 * fields.size() + 2;
  std::string h(hlen, '\0');
  h[0] = static_cast<char>(memo ? 0x83 : 0x03);
  today(&h[1]);
  put32(&h[4], count);
  put16(&h[8], static_cast<uint16_t>(hlen));
  put16(&h[10], static_cast<uint16_t>(record_len));
  for (size_t i = 0; i < fields.size(); ++i) {
    char* d = &h[32 + 32 * i];
    const FieldDef& f = fields[i];
    for (size_t k = 0; k < f.name.size() && k < 10; ++k)
      d[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(f.name[k])));
    d[11] = f.type;
    if (f.type == 'C' && f.len > 255) {
      // Long character fields keep the high byte of the length in the
      // decimals byte, as the family's writers do.
      d[16] = static_cast<char>(f.len & 0xFF);
      d[17] = static_cast<char>(f.len >> 8);
    } else {
      d[16] = static_cast<char>(f.len);
      d[17] = static_cast<char>(f.dec);
    }
  }
  h[hlen - 2] = 0x0D;
  return h;
}

}  // namespace

Dbf::~Dbf() {
  if (file_.is_open() && !readonly_) (void)flush();
  unmap();
}

void Dbf::unmap() {
  if (map_) ::munmap(map_, map_len_);
  map_ = nullptr;
  map_len_ = 0;
}

std::string Dbf::check_structure(const std::vector<FieldDef>& fields) {
  if (fields.empty()) return "a table needs at least one field";
  if (fields.size() > 1024) return "too many fields";
  long total = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& f = fields[i];
    if (f.name.empty() || f.name.size() > 10) return "bad field name \"" + f.name + "\"";
    for (size_t j = 0; j < i; ++j) {
      if (strcasecmp(fields[j].name.c_str(), f.name.c_str()) == 0)
        return "field \"" + f.name + "\" given twice";
    }
    switch (f.type) {
      case 'C':
        if (f.len < 1 || f.len > 65535) return "bad length of field " + f.name;
        break;
      case 'N':
      case 'F':
        if (f.len < 1 || f.len > 32 || f.dec < 0 || (f.dec > 0 && f.dec > f.len - 2))
          return "bad size of field " + f.name;
        break;
      case 'D':
      case 'L':
      case 'M':
        break;
      default:
        return "bad type of field " + f.name;
    }
    total += f.len;
  }
  if (total > 65535) return "record too long";
  return {};
}

os::Status Dbf::create(const std::string& path, const std::vector<FieldDef>& in) {
  std::vector<FieldDef> fields = in;
  for (FieldDef& f : fields) {
    f.type = static_cast<char>(std::toupper(static_cast<unsigned char>(f.type)));
    for (char& c : f.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (f.type == 'D') f.len = 8, f.dec = 0;
    if (f.type == 'L') f.len = 1, f.dec = 0;
    if (f.type == 'M') f.len = 10, f.dec = 0;
    if (f.type == 'C') f.dec = 0;
  }
  std::string err = check_structure(fields);
  if (!err.empty()) return file_error(path, err, os::kDosAccessDenied);
  int record_len = 1;
  for (const FieldDef& f : fields) record_len += f.len;
  std::string h = header_bytes(fields, 0, record_len);
  h.push_back(kEof);
  auto f = File::create(path);
  if (!f.ok()) return f.status();
  return f->write_at(0, h.data(), h.size());
}

os::Result<std::unique_ptr<Dbf>> Dbf::open(const std::string& path, bool shared, bool readonly) {
  // A pack or zap killed while renaming its new files is finished first.
  os::Status done = finish_replacement(path);
  if (!done.ok()) return done;
  auto f = File::open(path, !readonly);
  if (!f.ok()) return f.status();
  std::unique_ptr<Dbf> t(new Dbf);
  t->file_ = std::move(*f);
  t->shared_ = shared;
  t->readonly_ = readonly;
  os::Status s = share_lock(t->file_.fd(), shared);
  if (!s.ok()) return os::Status::failure(s.dos(), "open " + path + ": " + s.message(), s.err_no());
  // The header before the size: other workstations write a record before
  // the count that promises it, so a size taken after the count covers
  // every record counted, however many were appended in between.
  std::string hdr(32, '\0');
  s = t->file_.read_at(0, hdr.data(), 32);
  if (!s.ok()) return file_error(path, "not a table (header too short)", os::kDosReadFault);
  uint16_t hlen = get16(&hdr[8]);
  if (hlen < 34) return file_error(path, "corrupt table header", os::kDosReadFault);
  hdr.resize(hlen);
  size_t got = 0;
  s = t->file_.read_some(0, hdr.data(), hlen, &got);
  if (!s.ok()) return s;
  if (got != hlen) return file_error(path, "corrupt table header", os::kDosReadFault);
  auto size = t->file_.size();
  if (!size.ok()) return size.status();
  s = t->parse_header(hdr, *size);
  if (!s.ok()) return s;
  if (!readonly) remove_leftovers(path);
  if (!shared) {
    void* m = ::mmap(nullptr, *size, PROT_READ, MAP_SHARED, t->file_.fd(), 0);
    if (m != MAP_FAILED) {
      t->map_ = static_cast<char*>(m);
      t->map_len_ = *size;
    }
  }
  return t;
}

os::Status Dbf::parse_header(const std::string& h, uint64_t file_size) {
  const std::string& p = file_.path();
  version_ = static_cast<uint8_t>(h[0]);
  std::memcpy(date_, &h[1], sizeof date_);
  count_ = get32(&h[4]);
  header_len_ = get16(&h[8]);
  record_len_ = get16(&h[10]);
  if (record_len_ < 2) return file_error(p, "corrupt table header (record length)");
  fields_.clear();
  int offset = 1;
  size_t pos = 32;
  while (pos < h.size() && h[pos] != 0x0D) {
    if (pos + 32 > h.size()) return file_error(p, "corrupt table header (field list)");
    const char* d = &h[pos];
    FieldDef f;
    size_t nl = 0;
    while (nl < 11 && d[nl] != '\0') ++nl;
    f.name.assign(d, nl);
    while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
    for (char& c : f.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    f.type = static_cast<char>(std::toupper(static_cast<unsigned char>(d[11])));
    f.len = static_cast<unsigned char>(d[16]);
    f.dec = static_cast<unsigned char>(d[17]);
    if (f.type == 'C') {
      f.len |= f.dec << 8;
      f.dec = 0;
    }
    f.offset = offset;
    offset += f.len;
    if (f.len == 0 || offset > record_len_)
      return file_error(p, "corrupt table header (field " + f.name + ")");
    fields_.push_back(std::move(f));
    pos += 32;
  }
  if (fields_.empty()) return file_error(p, "corrupt table header (no fields)");
  // The descriptors end with 0x0D inside the header length; a header length
  // that stops short of them would put record 1 over the descriptors.
  if (pos >= h.size())
    return file_error(p, "corrupt table header (length " + std::to_string(header_len_) +
                             " cuts the field list)");
  uint64_t data = file_size > static_cast<uint64_t>(header_len_) ? file_size - header_len_ : 0;
  uint64_t room = data / static_cast<uint64_t>(record_len_);
  if (count_ > room) {
    // A record whose append died before its bytes all reached the file
    // is dropped; a larger shortfall is a damaged table.
    if (count_ - room > 1)
      return file_error(p, "truncated table (fewer records than the header says)");
    count_ = static_cast<uint32_t>(room);
  }
  return {};
}

bool Dbf::has_memo() const {
  for (const FieldDef& f : fields_)
    if (f.type == 'M') return true;
  return false;
}

int Dbf::field_index(std::string_view name) const {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  for (size_t i = 0; i < fields_.size(); ++i) {
    const std::string& n = fields_[i].name;
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

void Dbf::last_update(int* y, int* m, int* d) const {
  char h[4] = {};
  (void)file_.read_at(0, h, 4);
  *y = 1900 + static_cast<unsigned char>(h[1]);
  *m = static_cast<unsigned char>(h[2]);
  *d = static_cast<unsigned char>(h[3]);
}

os::Status Dbf::refresh_count() {
  if (!shared_) return {};
  char h[8];
  os::Status s = file_.read_at(0, h, 8);
  if (!s.ok()) return s;
  uint32_t n = get32(&h[4]);
  if (n != count_) {
    auto size = file_.size();
    if (!size.ok()) return size.status();
    uint64_t room = (*size - std::min<uint64_t>(*size, header_len_)) / record_len_;
    count_ = static_cast<uint32_t>(std::min<uint64_t>(n, room));
  }
  return {};
}

const char* Dbf::mapped(uint32_t rec) {
  uint64_t end = rec_off(rec) + record_len_;
  if (end <= map_len_) return map_ + rec_off(rec);
  if (shared_ || !map_) return nullptr;
  auto size = file_.size();
  if (!size.ok() || end > *size) return nullptr;
  unmap();
  void* m = ::mmap(nullptr, *size, PROT_READ, MAP_SHARED, file_.fd(), 0);
  if (m == MAP_FAILED) return nullptr;
  map_ = static_cast<char*>(m);
  map_len_ = *size;
  return map_ + rec_off(rec);
}

os::Status Dbf::read(uint32_t rec, char* buf) {
  if (rec < 1 || rec > count_) return file_error(file_.path(), "record out of range");
  if (tail_first_ && rec >= tail_first_) {
    std::memcpy(buf, tail_.data() + static_cast<size_t>(rec - tail_first_) * record_len_,
                record_len_);
    return {};
  }
  if (map_) {
    if (const char* p = mapped(rec)) {
      std::memcpy(buf, p, record_len_);
      return {};
    }
  }
  return file_.read_at(rec_off(rec), buf, record_len_);
}

os::Status Dbf::write(uint32_t rec, const char* buf) {
  if (readonly_) return file_error(file_.path(), "table opened read-only", os::kDosAccessDenied);
  if (rec < 1 || rec > count_) return file_error(file_.path(), "record out of range");
  if (tail_first_ && rec >= tail_first_) {
    std::memcpy(tail_.data() + static_cast<size_t>(rec - tail_first_) * record_len_, buf,
                record_len_);
    return {};
  }
  // A rewrite leaves the record count alone: on a shared table only the
  // appender, under the append lock, may write it.
  if (shared_) {
    date_dirty_ = true;
  } else {
    header_dirty_ = true;
  }
  return file_.write_at(rec_off(rec), buf, record_len_);
}

bool Dbf::blank_records(uint32_t first, uint32_t last) const {
  std::vector<char> rec(static_cast<size_t>(record_len_));
  for (uint32_t r = first; r <= last; ++r) {
    if (!file_.read_at(rec_off(r), rec.data(), rec.size()).ok()) return false;
    for (char c : rec)
      if (c != ' ') return false;
  }
  return true;
}

os::Status Dbf::settle_tail(uint32_t counted, uint64_t size, uint32_t* n) {
  uint64_t data = size > static_cast<uint64_t>(header_len_) ? size - header_len_ : 0;
  uint64_t room = data / static_cast<uint64_t>(record_len_);
  if (counted >= room) {
    // The header promises no fewer records than the file holds.
    *n = static_cast<uint32_t>(std::min<uint64_t>(counted, room));
    return {};
  }
  // Records past the count: an append that died between its record and
  // the header. A blank one (nothing was filled in yet) is cut off; one
  // with data is counted, and the caller indexes it.
  auto last = static_cast<uint32_t>(room);
  if (blank_records(counted + 1, last)) {
    *n = counted;
    cut_ = true;
    return {};
  }
  *n = last;
  adopted_first_ = counted + 1;
  adopted_last_ = last;
  return {};
}

std::pair<uint32_t, uint32_t> Dbf::take_adopted() {
  std::pair<uint32_t, uint32_t> r{adopted_first_, adopted_last_};
  adopted_first_ = adopted_last_ = 0;
  return r;
}

os::Result<uint32_t> Dbf::append(const char* buf, const std::function<os::Status(uint32_t)>& claim) {
  if (readonly_) return file_error(file_.path(), "table opened read-only", os::kDosAccessDenied);
  if (!shared_) {
    if (!tail_first_) {
      auto size = file_.size();
      if (!size.ok()) return size.status();
      uint32_t n = 0;
      os::Status s = settle_tail(count_, *size, &n);
      if (!s.ok()) return s;
      count_ = n;
      tail_first_ = count_ + 1;
    }
    tail_.insert(tail_.end(), buf, buf + record_len_);
    ++count_;
    header_dirty_ = true;
    if (tail_.size() >= kTailFlushBytes) {
      os::Status s = flush();
      if (!s.ok()) return s;
    }
    return count_;
  }
  // Other programs append too: the count is taken from the header and the
  // file size while the append lock is held, and the record, end mark and
  // header are written before it is released.
  int fd = file_.fd();
  os::Status s = lock_polled(fd, kAppendLockOffset, 1, os::LockKind::Exclusive);
  if (!s.ok()) return s;
  AppendLock unlock{fd};
  char h[8];
  s = file_.read_at(0, h, sizeof h);
  if (!s.ok()) return s;
  auto size = file_.size();
  if (!size.ok()) return size.status();
  uint32_t n = 0;
  s = settle_tail(get32(&h[4]), *size, &n);
  if (!s.ok()) return s;
  if (claim) {
    s = claim(n + 1);
    if (!s.ok()) return s;
  }
  std::vector<char> out(buf, buf + record_len_);
  out.push_back(kEof);
  s = file_.write_at(rec_off(n + 1), out.data(), out.size());
  if (!s.ok()) return s;
  if (cut_) {
    s = file_.truncate(rec_off(n + 2) + 1);
    if (!s.ok()) return s;
    cut_ = false;
  }
  count_ = n + 1;
  s = write_header();
  if (!s.ok()) return s;
  return count_;
}

os::Status Dbf::undo_append(uint32_t rec) {
  if (rec == 0 || rec != count_) return file_error(file_.path(), "not the last record");
  if (!shared_ && tail_first_ && rec >= tail_first_) {
    tail_.resize(tail_.size() - static_cast<size_t>(record_len_));
    --count_;
    if (tail_.empty()) tail_first_ = 0;
    return {};
  }
  int fd = file_.fd();
  std::optional<AppendLock> held;
  if (shared_) {
    os::Status s = lock_polled(fd, kAppendLockOffset, 1, os::LockKind::Exclusive);
    if (!s.ok()) return s;
    held.emplace(fd);
    char h[8];
    s = file_.read_at(0, h, sizeof h);
    if (!s.ok()) return s;
    if (get32(&h[4]) != rec)
      return file_error(file_.path(), "records were appended after record " + std::to_string(rec));
  }
  // The count first: a crash before the cut leaves a blank record past it,
  // which the next append cuts off.
  unmap();
  count_ = rec - 1;
  os::Status s = write_header();
  if (s.ok()) s = file_.write_at(rec_off(rec), &kEof, 1);
  if (s.ok()) s = file_.truncate(rec_off(rec) + 1);
  return s;
}

os::Status Dbf::write_header() {
  char h[7];
  today(h);
  put32(&h[3], count_);
  header_dirty_ = false;
  date_dirty_ = false;
  os::Status s = file_.write_at(1, h, 7);
  if (s.ok()) std::memcpy(date_, h, sizeof date_);
  return s;
}

os::Status Dbf::write_date() {
  char h[3];
  today(h);
  date_dirty_ = false;
  // A rewrite on a day the table was already updated leaves the header
  // alone: one write less per commit, and a sync with one page less.
  if (std::memcmp(h, date_, sizeof date_) == 0) return {};
  os::Status s = file_.write_at(1, h, 3);
  if (s.ok()) std::memcpy(date_, h, sizeof date_);
  return s;
}

os::Status Dbf::flush_tail() {
  if (!tail_first_) return {};
  tail_.push_back(kEof);
  os::Status s = file_.write_at(rec_off(tail_first_), tail_.data(), tail_.size());
  tail_.pop_back();
  // Refused (a full disk): the records stay buffered for the next try, and
  // the header, written only after them, still counts what the file holds.
  if (!s.ok()) return s;
  tail_.clear();
  tail_first_ = 0;
  if (s.ok() && cut_) {
    // Blank records of a dead append lay past the new end: gone with it.
    s = file_.truncate(rec_off(count_ + 1) + 1);
    cut_ = false;
  }
  return s;
}

os::Status Dbf::flush() {
  if (readonly_) return {};
  os::Status s = flush_tail();
  if (!s.ok()) return s;
  // The header goes after the records, so that a crash in between leaves a
  // header that promises no more than the file holds.
  if (header_dirty_) return write_header();
  if (date_dirty_) return write_date();
  return {};
}

os::Status Dbf::commit() {
  os::Status s = flush();
  if (!s.ok()) return s;
  return file_.sync();
}

os::Result<File> Dbf::write_copy(const std::vector<uint32_t>& keep, const std::string& tmp) {
  if (readonly_) return file_error(file_.path(), "table opened read-only", os::kDosAccessDenied);
  os::Status s = flush();
  if (!s.ok()) return s;
  auto out = File::create(tmp);
  if (!out.ok()) return out.status();
  // Held from the start: the new file is work in progress, not a leftover,
  // and no other program opens it once it has the table's name.
  s = share_lock(out->fd(), false);
  if (!s.ok()) return s;
  // The old header is kept as it is (code page byte, reserved bytes) apart
  // from the count and date.
  std::string hdr(static_cast<size_t>(header_len_), '\0');
  s = file_.read_at(0, hdr.data(), hdr.size());
  if (!s.ok()) return s;
  today(&hdr[1]);
  put32(&hdr[4], static_cast<uint32_t>(keep.size()));
  std::vector<char> buf;
  buf.reserve(kTailFlushBytes + record_len_);
  buf.insert(buf.end(), hdr.begin(), hdr.end());
  uint64_t off = 0;
  std::vector<char> rec(static_cast<size_t>(record_len_));
  for (uint32_t r : keep) {
    s = read(r, rec.data());
    if (!s.ok()) return s;
    buf.insert(buf.end(), rec.begin(), rec.end());
    if (buf.size() >= kTailFlushBytes) {
      s = out->write_at(off, buf.data(), buf.size());
      if (!s.ok()) return s;
      off += buf.size();
      buf.clear();
    }
  }
  buf.push_back(kEof);
  s = out->write_at(off, buf.data(), buf.size());
  if (!s.ok()) return s;
  return out;
}

void Dbf::install(File f, uint32_t count) {
  const std::string path = file_.path();
  unmap();
  file_ = std::move(f);
  file_.renamed(path);
  count_ = count;
  header_dirty_ = date_dirty_ = cut_ = false;
  adopted_first_ = adopted_last_ = 0;
  if (!shared_) {
    auto size = file_.size();
    if (size.ok() && *size) {
      void* m = ::mmap(nullptr, *size, PROT_READ, MAP_SHARED, file_.fd(), 0);
      if (m != MAP_FAILED) {
        map_ = static_cast<char*>(m);
        map_len_ = *size;
      }
    }
  }
}

}  // namespace kvel::store
