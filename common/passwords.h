// The access file kept beside the users table ("sly.pwh" beside "sly.dbf"):
// the installation's switch of the hardened mode, the master secret and, in
// the hardened mode, each operator's password as a salted slow hash
// (argon2id), so that the table itself holds no password. Layout and how an
// installation writes it: doc/access.md.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kvel::common {

struct AccessFile {
  bool exists = false;
  bool hardened = false;               // "mode hardened"
  std::string master;                  // "master HASH": the secret of code 99; "" none
  std::map<long, std::string> hashes;  // "CODE HASH"; "-" for no password
  std::string problem;                 // a line that could not be read, or the read error
};

// The access file of a users table's Linux path (the extension replaced by ".pwh").
std::string access_path(const std::string& table_path);
// Reads the file; a missing file gives exists = false and no problem.
AccessFile read_access(const std::string& path);

// The salted slow hash of a password (its CP866 bytes); "" when the library
// cannot make one (out of memory).
std::string hash_password(std::string_view plain);
bool verify_password(const std::string& hash, std::string_view plain);

// Sets the line of one code (a hash or "-"), or of the master secret with
// code 0, keeping the other lines. Several workstations write the file: the
// change is made under an exclusive lock of the directory, written to a
// temporary file that replaces the old one by rename. False with the reason
// in `why` when it could not be written; the old file is then unchanged.
bool store_hash(const std::string& path, long code, const std::string& hash, std::string* why);
// The same for any line: "mode" with "hardened", "master", a code.
bool store_line(const std::string& path, const std::string& key, const std::string& value,
                std::string* why);

// The workstation insists on the hardened mode (environment KVEL_ACCESS=hardened):
// a users table whose access file does not switch it on is refused.
bool hardened_required();

}  // namespace kvel::common
