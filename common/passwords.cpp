/*
 * Keeps password hashes for a table in a text file beside it with the extension .pwh. read_access
 * parses two-word lines: a mode of hardened or compatible, master with a hash, or a numeric code
 * with a hash. It records only the first bad line. hash_password and verify_password use
 * libsodium's password-hash strings. store_line rewrites one keyed line through a temporary file
 * renamed over the original, while an exclusive lock on the directory is held.
 */
#include "common/passwords.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace kvel::common {

namespace {

bool sodium_ready() {
  // Initialised once, on first use; sodium_init returns 1 when it has already run, so only a
  // negative value is a failure.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::optional<long> code_of(const std::string& word) {
  // Only one to ten ASCII digits count as a code: "007" gives 7, while "-1" and "12a" give none.
  if (word.empty() || word.size() > 10) return std::nullopt;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::strtol(word.c_str(), nullptr, 10);
}

std::string directory_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "d/t.pwh" gives "d", "/t.pwh" gives "/", and a bare name gives ".".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Closes a descriptor (and so drops its lock) on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // A short write continues from where it stopped and an interrupted one is retried, while an
    // error or a zero count fails.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string access_path(const std::string& table_path) {
  size_t slash = table_path.find_last_of('/');
  size_t dot = table_path.rfind('.');
  // Only a dot after the last slash starts an extension: "/d/t.dbf" gives "/d/t.pwh", and "/d.x/t"
  // gives "/d.x/t.pwh".
  std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                         ? table_path.substr(0, dot)
                         : table_path;
  return base + ".pwh";
}

AccessFile read_access(const std::string& path) {
  AccessFile a;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A missing file is not a problem: exists stays false and problem stays empty.
    if (errno != ENOENT) a.problem = path + ": " + std::strerror(errno);
    return a;
  }
  a.exists = true;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    std::vector<std::string> w = words(line);
    if (w.empty() || w[0][0] == '#') continue;
    bool fine = w.size() == 2;
    if (fine && w[0] == "mode") {
      fine = w[1] == "hardened" || w[1] == "compatible";
      // An unknown mode marks the line bad and leaves hardened false.
      a.hardened = w[1] == "hardened";
    } else if (fine && w[0] == "master") {
      a.master = w[1];
    } else if (std::optional<long> code = fine ? code_of(w[0]) : std::nullopt) {
      // A repeated code keeps the last hash read.
      a.hashes[*code] = w[1];
    } else {
      fine = false;
    }
    // Only the first bad line is recorded, as path:line: text.
    if (!fine && a.problem.empty()) a.problem = path + ":" + std::to_string(number) + ": " + line;
  }
  if (in.bad()) a.problem = path + ": " + std::strerror(errno);
  return a;
}

std::string hash_password(std::string_view plain) {
  if (!sodium_ready()) return {};
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, plain.data(), plain.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return {};
  return out;
}

bool verify_password(const std::string& hash, std::string_view plain) {
  // An empty hash never verifies.
  if (!sodium_ready() || hash.empty()) return false;
  return crypto_pwhash_str_verify(hash.c_str(), plain.data(), plain.size()) == 0;
}

bool store_hash(const std::string& path, long code, const std::string& hash, std::string* why) {
  // Code 0 is stored under the key master.
  return store_line(path, code == 0 ? "master" : std::to_string(code), hash, why);
}

bool store_line(const std::string& path, const std::string& key, const std::string& value,
                std::string* why) {
  auto fail = [&](const std::string& what) {
    if (why) *why = what + ": " + std::strerror(errno);
    return false;
  };
  // The exclusive lock is taken on the directory, not the file, so that it covers the rename too;
  // it is held until dir closes at return.
  Fd dir{::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return fail(directory_of(path));
  while (::flock(dir.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(directory_of(path));
  }
  std::string text;
  bool replaced = false;
  {
    std::ifstream in(path, std::ios::binary);
    // A missing file starts from empty text, while any other open error fails.
    if (!in && errno != ENOENT) return fail(path);
    for (std::string line; in && std::getline(in, line);) {
      std::vector<std::string> w = words(line);
      if (!w.empty() && w[0] == key) {
        // The first line with this key is replaced and later lines with the same key are dropped;
        // every other line is kept, each ending in a newline.
        if (replaced) continue;
        line = key + " " + value;
        replaced = true;
      }
      text += line + "\n";
    }
  }
  if (!replaced) text += key + " " + value + "\n";
  // The temporary name holds the process id and the file gets mode 0600. It is flushed to disk
  // before the rename replaces the file in one step, and it is unlinked on failure after the error
  // text is taken.
  std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
  Fd out{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (out.fd < 0) return fail(temp);
  if (!write_all(out.fd, text) || ::fsync(out.fd) != 0) {
    bool r = fail(temp);
    ::unlink(temp.c_str());
    return r;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    bool r = fail(path);
    ::unlink(temp.c_str());
    return r;
  }
  return true;
}

bool hardened_required() {
  const char* v = std::getenv("KVEL_ACCESS");
  // Only the exact value hardened turns this on.
  return v && std::strcmp(v, "hardened") == 0;
}

}  // namespace kvel::common
