// The archivers of the backup utility: the one-letter options of the PKZIP
// family translated for its 32-bit program, and the command lines given to
// Debian's arj, zip/unzip and 7z, chosen by the program's name. Every path
// of a command line is quoted for the shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/eval/runtime.h"

namespace kvel::common {

// The family of a program, by its name without directory and ".exe":
// "arj"; "zip", "unzip", "pkzip*", "pkunzip*"; "7z", "7za", "7zr"; others
// are run with the command lines as written.
enum class ArchiverFamily { Arj, Zip, SevenZip, Other };
ArchiverFamily archiver_family(std::string_view program);

// The option groups ("-" and letters up to a blank) with each letter
// translated for the 32-bit program: creating "a" "p" "r" "x" "s", restoring
// "e" "o" "d" "x" "s" ("x" and "s" take the rest of the group as value).
std::string translate_options(std::string_view options, bool create);

// Options of the 32-bit program for one run: both texts translated, `verb`
// ("-add " or "-extr ") exactly once at the front of the options, " -204"
// after them, the further options trimmed.
struct PkzipOptions {
  std::string options, further;
};
PkzipOptions pkzip_options(std::string_view options, std::string_view further, bool create);

// A word of the shell in single quotes.
std::string shell_word(std::string_view s);

// The Linux path of a program: a name with a directory through the path
// layer, else the first match in the current directory and PATH, its letter
// case and a ".exe" ending ignored; "" when not found.
std::string find_program(eval::Runtime& rt, const std::string& name);

// One archiver run. Paths are Linux paths; `files` are names in the
// directory the command runs in; `options` and `further` are the
// configuration's texts.
struct ArchiverCall {
  ArchiverFamily family = ArchiverFamily::Other;
  std::string name;     // as configured: the PKZIP family's options are translated
  std::string program;  // Linux path
  std::string options, further;
  std::string archive;
  std::vector<std::string> files;  // creating
  std::string target;              // extracting: the directory
  std::string redirect;            // ">/dev/null" or ">'file'"
};
// The shell commands: create the archive from the files, test it, extract
// it into the target directory. Standard input is closed so that no
// archiver waits for an answer.
std::string create_command(const ArchiverCall& c);
std::string test_command(const ArchiverCall& c);
std::string extract_command(const ArchiverCall& c);

// The redirection of the configuration ("", ">nul" or a file name) as a
// shell redirection.
std::string shell_redirect(std::string_view value);

}  // namespace kvel::common
