// kvel-access: the installation's settings of a users table's access file
// (the file beside the table with the extension ".pwh"). Secrets are read from
// standard input (without echo on a terminal), in UTF-8, at most 10 characters.
//
//   kvel-access show TABLE              the mode, whether a master secret is set,
//                                       the codes with a stored hash
//   kvel-access hardened TABLE          switches the hardened mode on
//   kvel-access master TABLE            sets the master secret of code 99
//   kvel-access password TABLE CODE     sets an operator's password in the hardened
//                                       mode; an empty line removes it
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "common/cp866_text.h"
#include "common/passwords.h"
#include "common/publics.h"

namespace {

using kvel::common::AccessFile;

int usage() {
  std::cerr << "usage: kvel-access show TABLE\n"
               "       kvel-access hardened TABLE\n"
               "       kvel-access master TABLE\n"
               "       kvel-access password TABLE CODE\n";
  return 2;
}

// One line of standard input as CP866, echo off on a terminal; nothing when
// the text is no valid UTF-8, holds a character the code page lacks or is
// longer than the login's entry.
std::optional<std::string> read_secret() {
  bool tty = ::isatty(0);
  termios old{};
  if (tty) {
    std::cerr << "secret: " << std::flush;
    ::tcgetattr(0, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(0, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    ::tcsetattr(0, TCSANOW, &old);
    std::cerr << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::optional<std::string> s = kvel::common::utf8_to_cp866_strict(line);
  if (!s) {
    std::cerr << "kvel-access: the secret holds a character code page 866 lacks\n";
    return std::nullopt;
  }
  std::string t = kvel::common::trim_blanks(*s);
  if (t.size() > 10) {
    std::cerr << "kvel-access: the secret is longer than 10 characters\n";
    return std::nullopt;
  }
  return t;
}

int store(const std::string& path, const std::string& key, const std::string& value) {
  std::string why;
  if (kvel::common::store_line(path, key, value, &why)) return 0;
  std::cerr << "kvel-access: " << why << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  std::string path = kvel::common::access_path(argv[2]);
  AccessFile a = kvel::common::read_access(path);
  if (!a.problem.empty()) {
    std::cerr << "kvel-access: " << a.problem << "\n";
    return 1;
  }
  if (cmd == "show" && argc == 3) {
    std::cout << path << (a.exists ? "" : " (none)") << "\nmode "
              << (a.hardened ? "hardened" : "compatible") << "\nmaster "
              << (a.master.empty() ? "none" : "set") << "\n";
    for (const auto& [code, hash] : a.hashes)
      std::cout << code << (hash == "-" ? " no password" : " hash") << "\n";
    return 0;
  }
  if (cmd == "hardened" && argc == 3) return store(path, "mode", "hardened");
  if ((cmd == "master" && argc == 3) || (cmd == "password" && argc == 4)) {
    std::string code = cmd == "master" ? "master" : argv[3];
    if (cmd == "password") {
      if (code.empty() || code.size() > 9 ||
          code.find_first_not_of("0123456789") != std::string::npos)
        return usage();
      code = std::to_string(std::stol(code));  // as the file is read: "007" is 7
    }
    std::optional<std::string> secret = read_secret();
    if (!secret) return 1;
    if (secret->empty() && cmd == "master") {
      std::cerr << "kvel-access: an empty master secret is not stored\n";
      return 1;
    }
    std::string hash = secret->empty() ? "-" : kvel::common::hash_password(*secret);
    if (hash.empty()) {
      std::cerr << "kvel-access: no hash could be made\n";
      return 1;
    }
    return store(path, code, hash);
  }
  return usage();
}
