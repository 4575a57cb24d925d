/*
 * Implements file primitives and the functions the description calls for handles, lines, copies,
 * appends and directory trees. copy_file writes into a TempBeside next to the target and renames
 * it over the target only on commit, so a failed copy leaves the target as it was; filecopy and
 * dir_copy both go through it. The registered functions report failures by setting the files
 * service's last_error, with failed choosing the DOS code. Handle functions look the number up in
 * the files service's handle table. Directory functions open a scan progress window per level and
 * advance it with scanir once per entry.
 */
#include "common/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/cp866_text.h"
#include "common/errorlog.h"
#include "common/publics.h"
#include "common/runner.h"
#include "common/scrolbar.h"
#include "platform/eval/eval.h"
#include "platform/rtl/files.h"
#include "platform/screen/colour.h"
#include "platform/screen/screen.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;

// mkstemp fills the XXXXXX in place, so pattern becomes the temporary's path; creating it in the
// target's directory keeps it on the target's filesystem, which rename needs.
TempBeside::TempBeside(const std::string& target) {
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string pattern = dir + ".kvel-XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    // path_ stays empty and file_ unopened, so ok() is false and the destructor has nothing to
    // remove.
    status_ = os::Status::from_errno("create a temporary file in " + (dir.empty() ? "." : dir));
    return;
  }
  path_ = pattern;
  struct stat st {};
  // An existing target lends its permission bits, special bits included; otherwise the usual
  // creation mode 0666 less the umask applies, because mkstemp itself creates the file with 0600.
  if (::stat(target.c_str(), &st) == 0) {
    ::fchmod(fd, st.st_mode & 07777);
  } else {
    // The umask can only be read by setting it, so it is set to 0 and put straight back.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  file_ = os::File::adopt(fd, os::Access::ReadWrite);
  os::path_changed(path_);
}

TempBeside::~TempBeside() {
  if (!path_.empty()) {
    // A temporary that was never committed: removing it is all that is left
    // to do, and a failure here has nothing of the user's to lose.
    (void)file_.close();
    (void)os::remove_file(path_);
  }
}

os::Status TempBeside::commit(const std::string& target) {
  // A temporary that failed to open returns the error from its creation.
  if (!file_.is_open()) return status_;
  os::Status s = file_.sync();
  os::Status c = file_.close();
  // A sync error takes precedence over a close error; the file is closed either way.
  if (s.ok()) s = c;
  if (s.ok()) {
    // A target another program holds with a sharing that denies writing is
    // left alone, as writing it in place would have been refused.
    auto held = os::File::open(target, {os::Access::Write, os::Share::Compat});
    // Only a sharing violation stops the commit; any other failure to open the target, such as its
    // not existing yet, lets the rename go ahead.
    if (!held.ok() && held.status().dos() == os::kDosSharingViolation) return held.status();
  }
  if (s.ok() && ::rename(path_.c_str(), target.c_str()) != 0)
    s = os::Status::from_errno("rename " + path_ + " to " + target);
  if (s.ok()) {
    os::path_changed(path_);
    os::path_changed(target);
    // Clearing path_ tells the destructor there is nothing left to remove; after any failure it
    // stays set and the destructor deletes the temporary.
    path_.clear();
  }
  return s;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // A name that cannot be stat'ed counts as a different file, not as an error.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

os::Status copy_file(const std::string& src, const std::string& dst, bool keep_time) {
  // Both refusals report access denied before either file is opened.
  if (same_file(src, dst)) return os::Status::failure(os::kDosAccessDenied, "copy " + src + " onto itself");
  if (os::read_only_attribute(dst)) return os::Status::failure(os::kDosAccessDenied, "copy onto read-only " + dst);
  auto in = os::File::open(src, {os::Access::Read, os::Share::DenyWrite});
  if (!in.ok()) return in.status();
  // From here on, every early return drops `out`, whose destructor deletes the temporary and
  // leaves dst unchanged.
  TempBeside out(dst);
  if (!out.ok()) return out.status();
  std::string buf(64 * 1024, '\0');
  for (;;) {
    auto n = in->read(buf.data(), buf.size());
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    auto w = out.file().write(buf.data(), *n);
    if (!w.ok()) return w.status();
  }
  if (keep_time) {
    struct stat st {};
    if (::fstat(in->fd(), &st) == 0) {
      // Access and modification times both come from src; if reading or setting them fails, the
      // copy still commits.
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::futimens(out.file().fd(), times);
    }
  }
  return out.commit(dst);
}

int compare_files(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0) return -1;
  if (::stat(b.c_str(), &sb) != 0) return -2;
  // Only the whole second of mtime is compared: a at second 1005 against b at 1000 gives 1, and
  // equal seconds with different sizes give 2.
  if (sa.st_size == sb.st_size && sa.st_mtime == sb.st_mtime) return 0;
  return sa.st_mtime > sb.st_mtime ? 1 : 2;
}

uint64_t skip_lines(os::File& f, uint64_t pos, long lines, std::string_view eol, size_t block,
                    long* skipped) {
  long count = 0;
  uint64_t after = pos;  // just after the last line end found
  // With no line end to search for or no buffer, nothing is read: zero lines and pos itself.
  if (eol.empty() || block == 0) {
    if (skipped) *skipped = 0;
    return pos;
  }
  std::string carry;  // the tail of the previous block, for a line end cut in two
  uint64_t at = pos;
  std::string buf(block, '\0');
  while (count < lines) {
    auto n = f.read_at(at, buf.data(), buf.size());
    // A read error and end of file both just stop the loop; skipped then tells the caller how many
    // ends were found.
    if (!n.ok() || *n == 0) break;
    // With eol "\r\n" and block 128, a "\r" in the block's last byte is carried and joined with a
    // "\n" that starts the next read.
    std::string data = carry + buf.substr(0, *n);
    uint64_t base = at - carry.size();  // file offset of data[0]
    at += *n;
    size_t from = 0;
    for (;;) {
      size_t hit = data.find(eol, from);
      if (hit == std::string::npos) break;
      from = hit + eol.size();
      // after is the byte just past the latest end, so running out of file returns the position
      // after the last complete line, not the end of the read.
      after = base + from;
      if (++count == lines) break;
    }
    // At most eol.size()-1 bytes are carried, and none before `from`, so an end already counted is
    // never matched twice.
    size_t keep = std::min(eol.size() - 1, data.size() - from);
    carry = data.substr(data.size() - keep);
  }
  if (skipped) *skipped = count;
  return after;
}

namespace {

std::string path_of(Runtime& rt, const Value& name) {
  return rtl::resolve_name(rt, trim_blanks(text_of(name))).path;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A non-numeric or unknown handle sets last_error to the bad-handle code and returns null; each
// caller then returns its own failure value.
os::File* handle(Runtime& rt, const Value& h) {
  rtl::FilesService& f = rtl::files(rt);
  if (h.is_number()) {
    auto it = f.handles.find(static_cast<int>(h.as_int()));
    if (it != f.handles.end()) return &it->second;
  }
  f.last_error = os::kDosBadHandle;
  return nullptr;
}

// A status without a DOS code is recorded as access denied, so a failure never leaves last_error
// at 0.
Value failed(Runtime& rt, const os::Status& s, Value result) {
  rtl::files(rt).last_error = s.dos() ? s.dos() : os::kDosAccessDenied;
  return result;
}

// A seek of zero from the current position reads the position without moving it.
int64_t position(os::File& f) {
  auto p = f.seek(0, 1);
  return p.ok() ? static_cast<int64_t>(*p) : -1;
}

Value filepos(Runtime& rt, Args args) {
  os::File* f = handle(rt, args[0]);
  return Value::integer(f ? position(*f) : -1);
}

Value filetop(Runtime& rt, Args args) {
  os::File* f = handle(rt, args[0]);
  if (!f) return Value::integer(-1);
  auto p = f->seek(0, 0);
  return p.ok() ? Value::integer(0) : failed(rt, p.status(), Value::integer(-1));
}

Value filebottom(Runtime& rt, Args args) {
  os::File* f = handle(rt, args[0]);
  if (!f) return Value::integer(-1);
  auto p = f->seek(0, 2);
  return p.ok() ? Value::integer(static_cast<int64_t>(*p)) : failed(rt, p.status(), Value::integer(-1));
}

Value filesize(Runtime& rt, Args args) {
  os::File* f = handle(rt, args[0]);
  if (!f) return Value::integer(-1);
  auto s = f->size();
  return s.ok() ? Value::integer(static_cast<int64_t>(*s)) : failed(rt, s.status(), Value::integer(-1));
}

std::string eol_of(const Value& v) {
  return v.is_string() && !v.as_string().empty() ? v.as_string() : std::string("\r\n");
}

// FREADLN(h, lines, max, eol): lines read from the position, joined without
// their ends; a line longer than max comes in pieces of max bytes.
Value freadln(Runtime& rt, Args args) {
  os::File* f = handle(rt, args[0]);
  if (!f) return Value::string("");
  // At least one line is read; max is held to 1..65535, so a max of 0 reads one-byte pieces.
  long lines = std::max(1L, number_of(args[1], 1));
  long max = std::clamp(number_of(args[2], 80), 1L, 65535L);
  std::string eol = eol_of(args[3]);
  // Reads go through read_at from a locally tracked pos; the handle is moved only once, to pos, at
  // the end.
  int64_t pos = position(*f);
  auto size = f->size();
  if (pos < 0 || !size.ok()) return Value::string("");
  std::string out;
  std::string buf;
  for (long i = 0; i < lines; ++i) {
    // A position past the end gives a negative left, which is taken as 0 and ends the loop.
    int64_t left = static_cast<int64_t>(*size) - pos;
    size_t want = static_cast<size_t>(std::min<int64_t>(max, std::max<int64_t>(left, 0)));
    if (want == 0) break;
    buf.assign(want, '\0');
    auto n = f->read_at(static_cast<uint64_t>(pos), buf.data(), want);
    if (!n.ok() || *n == 0) break;
    buf.resize(*n);
    size_t hit = buf.find(eol);
    if (hit != std::string::npos) {
      out += buf.substr(0, hit);
      pos += static_cast<int64_t>(hit + eol.size());
    } else {
      out += buf;
      pos += static_cast<int64_t>(*n);
    }
    // A short read means end of file, so no further rounds are tried.
    if (*n < want) break;
  }
  // On a failed seek the text read so far is still returned, with last_error set.
  if (auto s = f->seek(pos, 0); !s.ok()) return failed(rt, s.status(), Value::string(std::move(out)));
  return Value::string(std::move(out));
}

Value fskipln(Runtime& rt, Args args) {
  os::File* f = handle(rt, args[0]);
  if (!f) return Value::integer(0);
  int64_t pos = position(*f);
  if (pos < 0) return Value::integer(0);
  long skipped = 0;
  // The block size is held to 2..65536 bytes and defaults to 128.
  uint64_t to = skip_lines(*f, static_cast<uint64_t>(pos), std::max(1L, number_of(args[1], 1)),
                           eol_of(args[2]), static_cast<size_t>(std::clamp(number_of(args[3], 128), 2L, 65536L)),
                           &skipped);
  if (auto s = f->seek(static_cast<int64_t>(to), 0); !s.ok()) return failed(rt, s.status(), Value::integer(0));
  return Value::integer(skipped);
}

// FCPYFROMPOS(src, dst): the rest of src from its position onto dst at its
// position; a failed write is left in FERROR.
Value fcpyfrompos(Runtime& rt, Args args) {
  os::File* src = handle(rt, args[0]);
  os::File* dst = handle(rt, args[1]);
  if (!src || !dst) return {};
  char buf[128];
  // last_error is cleared first, so afterwards it tells a complete copy from a failed one.
  rtl::files(rt).last_error = 0;
  for (;;) {
    auto n = src->read(buf, sizeof buf);
    if (!n.ok()) return failed(rt, n.status(), {});
    if (*n == 0) break;
    auto w = dst->write(buf, *n);
    if (!w.ok()) return failed(rt, w.status(), {});
    // A short read is taken as the end of src, which saves one more read.
    if (*n < sizeof buf) break;
  }
  return {};
}

Value filedelete(Runtime& rt, Args args) {
  std::string p = path_of(rt, args[0]);
  // A missing file is not a failure: nothing is deleted and last_error is left as it was.
  if (exists(p)) {
    os::Status s = os::remove_file(p);
    if (!s.ok()) failed(rt, s, {});
  }
  return {};
}

Value filerename(Runtime& rt, Args args) {
  std::string from = path_of(rt, args[0]);
  // A missing source returns false without touching last_error.
  if (!exists(from)) return Value::logical(false);
  os::Status s = os::rename_file(from, path_of(rt, args[1]));
  if (!s.ok()) return failed(rt, s, Value::logical(false));
  return Value::logical(true);
}

bool filecopy(Runtime& rt, const Value& src, const Value& dst, bool keep) {
  std::string a = path_of(rt, src), b = path_of(rt, dst);
  bool ok = true;
  // With keep, a target of the same size and modification second is taken as already copied, is
  // skipped, and counts as success.
  if (!keep || compare_files(a, b) != 0) {
    os::Status s = exists(a) ? copy_file(a, b, keep)
                             : os::Status::failure(os::kDosFileNotFound, "copy " + a);
    ok = s.ok();
    if (!ok) failed(rt, s, {});
  }
  // Each call is traced, including skipped ones.
  tracelog(rt, {Value::string("FileCopy"), src, dst, Value::logical(keep), Value::logical(ok)});
  return ok;
}

Value filecopy_fn(Runtime& rt, Args args) {
  // Any non-nil third argument asks for keep.
  return Value::logical(filecopy(rt, args[0], args[1], !args[2].is_nil()));
}

Value filecomp(Runtime& rt, Args args) {
  return Value::integer(compare_files(path_of(rt, args[0]), path_of(rt, args[1])));
}

// FILEAPPEND(src, dst): false when src cannot be read, when both names are
// one file, or when dst cannot be opened, created or written.
Value fileappend(Runtime& rt, Args args) {
  std::string a = path_of(rt, args[0]), b = path_of(rt, args[1]);
  os::Status s;
  if (same_file(a, b)) s = os::Status::failure(os::kDosAccessDenied, "append " + a + " to itself");
  auto in = os::File::open(a, {os::Access::Read, os::Share::DenyWrite});
  if (s.ok() && !in.ok()) s = in.status();
  if (s.ok()) {
    auto out = os::File::open(b, {os::Access::ReadWrite, os::Share::DenyWrite});
    // Only a missing target is created; an existing one that will not open is an error, not a file
    // to replace.
    if (!out.ok() && !exists(b)) out = os::File::create(b, os::Share::DenyWrite);
    if (!out.ok()) s = out.status();
    if (s.ok()) {
      auto end = out->seek(0, 2);
      // A failed seek to the end leaves s set, so the loop never runs and nothing is written.
      if (!end.ok()) s = end.status();
      char buf[512];
      while (s.ok()) {
        auto n = in->read(buf, sizeof buf);
        if (!n.ok()) s = n.status();
        if (!n.ok() || *n == 0) break;
        auto w = out->write(buf, *n);
        if (!w.ok()) s = w.status();
      }
      // The close status counts only when nothing failed before it.
      os::Status c = out->close();
      if (s.ok()) s = c;
    }
  }
  if (!s.ok()) failed(rt, s, {});
  tracelog(rt, {Value::string("FileAppend"), args[0], args[1], Value::logical(s.ok())});
  return Value::logical(s.ok());
}

// A directory name of the description: trimmed, "." when empty, with a
// trailing "\" (in the system's own form, for titles and comparisons).
std::string dir_name(const Value& v) {
  std::string d = trim_blanks(text_of(v));
  if (d.empty()) d = ".";
  // For example, "C:" and "DATA\" stay as given, "DATA" becomes "DATA\", and a blank becomes ".\".
  if (d.back() != '\\' && d.back() != '/' && d.back() != ':') d += '\\';
  return d;
}

uint64_t dir_size(Runtime& rt, const std::string& path, const std::string& title) {
  auto entries = os::list_dir(path, "*.*", "D");
  // An unreadable directory adds 0, so it is simply left out of the total.
  if (!entries.ok()) return 0;
  ScanSpec spec;
  spec.top = 13;
  spec.total = static_cast<long>(entries->size());
  spec.title = ru(" Размер ") + title + " ";
  Value state = scan(rt, spec);
  uint64_t total = 0;
  for (const os::DirEntry& e : *entries) {
    if (e.attributes.find('D') == std::string::npos) {
      total += e.size;
    } else if (e.name[0] != '.') {
      total += dir_size(rt, path + "/" + e.name, title + e.name + "\\");
    }
    scanir(rt, state);
  }
  return total;
}

Value dirsize(Runtime& rt, Args args) {
  std::string d = trim_blanks(text_of(args[0]));
  // The title keeps the name as typed plus a backslash; the resolved path is what gets walked.
  if (!d.empty() && d.back() != '\\' && d.back() != '/') d += '\\';
  std::string path = rtl::resolve_name(rt, d.empty() ? "." : d).path;
  return Value::integer(static_cast<int64_t>(dir_size(rt, path, d)));
}

std::string real_path(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return p;
  std::string out = r;
  std::free(r);
  return out;
}

// `guard`: the real path of the outermost target, never copied into itself
// when it lies inside the source.
bool dir_copy(Runtime& rt, const std::string& src, const std::string& dst, int top,
              const std::string& mask, std::string guard) {
  // Copying a directory onto itself, or the parent into the current directory, is refused before
  // any name is resolved.
  if (src == dst || (src == "..\\" && dst == ".\\")) return false;
  std::string from = rtl::resolve_name(rt, src).path;
  std::string to = rtl::resolve_name(rt, dst).path;
  if (same_file(from, to)) return false;
  auto entries = os::list_dir(from, mask, "D");
  if (!entries.ok()) return false;
  ScanSpec spec;
  spec.top = top;
  spec.total = static_cast<long>(entries->size());
  spec.title = ru(" Копирование ") + src + " ";
  Value state = scan(rt, spec);
  if (dst != "..\\" && dst != ".\\") {
    os::Status s = os::make_dir(to);
    if (!s.ok() && !exists(to)) {
      failed(rt, s, {});
      return false;
    }
  }
  if (guard.empty()) guard = real_path(to);
  bool ok = true;
  for (const os::DirEntry& e : *entries) {
    if (real_path(from + "/" + e.name) == guard) {
      scanir(rt, state);
      continue;
    }
    if (e.attributes.find('D') != std::string::npos) {
      if (e.name[0] != '.')
        ok = dir_copy(rt, src + e.name + "\\", dst + e.name + "\\", top, "*.*", guard) && ok;
    } else {
      // Files are copied without keep, so each is rewritten through a temporary.
      ok = filecopy(rt, Value::string(src + e.name), Value::string(dst + e.name), false) && ok;
    }
    scanir(rt, state);
  }
  return ok;
}

Value dircopy(Runtime& rt, Args args) {
  TraceOn tracing(rt);
  std::string mask = trim_blanks(text_of(args[3]));
  bool ok = dir_copy(rt, dir_name(args[0]), dir_name(args[1]), static_cast<int>(number_of(args[2], 13)),
                     mask.empty() ? "*.*" : mask, "");
  return Value::logical(ok);
}

// A failure of POSTOFFICE shown as the routine always did: the screen
// cleared and the text with the error number at the top left corner.
void postoffice_failure(Runtime& rt, const std::string& text, const os::Status& s) {
  screen::Screen& scr = screen::screen_of(rt);
  Value* colour = element(rt, pub::COLR, 1);
  // The first element of the COLR public gives the colour when present; otherwise the screen's
  // current colour is used.
  screen::Attr a = colour ? screen::parse_colour(text_of(*colour)) : scr.colour();
  scr.clear(screen::Rect{}, a);
  scr.write(0, 0, text + " " + std::to_string(s.dos()), a);
  rtl::files(rt).last_error = s.dos();
}

// POSTOFFICE(file, marker): every line after a marker line goes, with its
// line end, to the file the marker line names. Output names stay in the
// input's directory: a name with a path or a drive is refused.
Value postoffice(Runtime& rt, Args args) {
  std::string name = trim_blanks(text_of(args[0]));
  std::string marker = text_of(args[1]);
  std::string path = rtl::resolve_name(rt, name).path;
  auto text = os::read_whole(path);
  if (!text.ok()) {
    postoffice_failure(rt, ru("Ошибка открытия файла ") + name, text.status());
    return {};
  }
  // dir is the input name's own directory part as typed, so outputs resolve beside the input.
  size_t slash = name.find_last_of("\\/:");
  std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::optional<os::File> out;
  std::string out_name;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    // Each line keeps its \n; a last line without one runs to the end of the text.
    std::string_view line = rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1);
    rest.remove_prefix(line.size());
    std::string bare;
    // Spaces, CR and LF are dropped before matching, so with marker "#" a line " # OUT . TXT"
    // names OUT.TXT.
    for (char c : line) {
      if (c != ' ' && c != '\r' && c != '\n') bare += c;
    }
    // Only the marker's first character is compared, and every copy of that character is stripped
    // from the name.
    if (!marker.empty() && !bare.empty() && bare[0] == marker[0]) {
      std::string target;
      for (char c : bare) {
        if (c != marker[0]) target += c;
      }
      // The previous output is dropped before the next one opens; a name that appears again is
      // opened and appended to once more.
      out.reset();
      out_name = target;
      os::Status s;
      // Names that could leave the input's directory are refused, and so is a marker line with no
      // name.
      if (target.empty() || target == "." || target == ".." ||
          target.find_first_of("\\/:") != std::string::npos) {
        s = os::Status::failure(os::kDosAccessDenied, "output outside the directory: " + target);
      } else {
        std::string p = rtl::resolve_name(rt, dir + target).path;
        auto f = os::File::open(p, {os::Access::ReadWrite, os::Share::DenyWrite});
        if (!f.ok() && !exists(p)) f = os::File::create(p, os::Share::DenyWrite);
        if (f.ok() && f->seek(0, 2).ok()) {
          out = std::move(*f);
        } else {
          s = f.ok() ? os::Status::failure(os::kDosAccessDenied, "seek " + p) : f.status();
        }
      }
      // A failure to open ends the whole split; files already written stay as they are.
      if (!out) {
        postoffice_failure(rt, ru("Ошибка создания файла ") + target, s);
        return {};
      }
      continue;
    }
    // Lines before the first marker line have no output and are dropped.
    if (!out) continue;
    auto w = out->write(line.data(), line.size());
    if (!w.ok()) {
      postoffice_failure(rt, ru("Ошибка записи файла ") + out_name, w.status());
      return {};
    }
  }
  return {};
}

}  // namespace

void register_fileio(eval::Registry& reg) {
  reg.function("FILEPOS", filepos);          // position of a handle
  reg.function("FILETOP", filetop);          // to byte 0
  reg.function("FILEBOTTOM", filebottom);    // to the end
  reg.function("FILESIZE", filesize);        // size, the position kept
  reg.function("FREADLN", freadln);          // lines without their ends
  reg.function("FSKIPLN", fskipln);          // skip line ends
  reg.function("FCPYFROMPOS", fcpyfrompos);  // the rest of one handle onto another
  reg.function("FILEDELETE", filedelete);
  reg.function("FILERENAME", filerename);
  reg.function("FILECOPY", filecopy_fn);     // through a temporary, never onto itself
  reg.function("FILECOMP", filecomp);        // by size and modification time
  reg.function("FILEAPPEND", fileappend);
  reg.function("DIRSIZE", dirsize);          // bytes of a tree, with progress
  reg.function("DIRCOPY", dircopy);          // a tree, with progress
  reg.function("POSTOFFICE", postoffice);    // split a file by marker lines
}

}  // namespace kvel::common
