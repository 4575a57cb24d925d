/*
 * Runs external commands for the scripts and splits their command lines. EXECUTE may first rewrite
 * a backslash path through quote_program; every run then goes through swprun. swprun checks the
 * working directory and memory, hands the terminal to the command, runs the line under /bin/sh -c
 * through fork and waitpid, and lets a number in errorlvl.log replace the shell's status. The code
 * ends in the runner's last_exit_code, which SWPERRLEV reads or sets. Failures are thrown inside
 * swprun as RunFailure and end as one RUN trace entry, and the start directory is restored either
 * way. cmd_split and quote_program probe the disk through resolve_name and stat, so their results
 * depend on which directories and files exist.
 */
#include "common/swprun.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/cp866_text.h"
#include "common/errorlog.h"
#include "common/publics.h"
#include "common/runner.h"
#include "common/scrolbar.h"
#include "platform/rtl/files.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;

namespace {

// What a failed step of swprun reports: a sub-code from 1000 on and the text put into the trace
// entry.
struct RunFailure {
  int sub_code;
  std::string description;
};

// Always at least one part: an empty text gives one empty part, and two separators in a row give
// an empty part between them, so "a  b" split at blanks is "a", "", "b".
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// 0 for an empty name or one that does not resolve or stat, 2 for a directory, 1 for anything else
// that exists.
int kind_of(Runtime& rt, const std::string& name) {
  if (name.empty()) return 0;
  os::Resolved r = rtl::resolve_name(rt, name);
  struct stat st {};
  if (!r.exists || ::stat(r.path.c_str(), &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 2 : 1;
}
bool is_dir(Runtime& rt, const std::string& name) { return kind_of(rt, name) == 2; }
bool is_file(Runtime& rt, const std::string& name) { return kind_of(rt, name) == 1; }

void trace(Runtime& rt, const char* what, const std::string& text) {
  tracelog(rt, {Value::string(what), Value::string(text)});
}

// A word of the shell in single quotes (the bytes kept as they are).
std::string shell_quoted(const std::string& s) {
  // Each single quote closes the quoted run, adds an escaped quote and reopens the run, so it's
  // becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The command as the shell gets it: a program path in the system's own form
// (a drive letter, "\" separators, double quotes around blanks) becomes the
// Linux path; the arguments stay as written.
std::string shell_command(Runtime& rt, const std::string& command) {
  std::string program, rest;
  // A leading double quote makes the program run up to the closing quote; without a closing quote
  // the text goes to the shell unchanged. Otherwise the program ends at the first blank, and the
  // rest keeps that blank.
  if (!command.empty() && command[0] == '"') {
    size_t close = command.find('"', 1);
    if (close == std::string::npos) return command;
    program = command.substr(1, close - 1);
    rest = command.substr(close + 1);
  } else {
    size_t blank = command.find(' ');
    program = command.substr(0, blank);
    rest = blank == std::string::npos ? "" : command.substr(blank);
  }
  // Only a backslash, a drive letter or the quotes mark the system form; any other command, such
  // as ls -l, reaches the shell as written. E.g. "C:\UTL\X.EXE a" becomes the resolved path in
  // single quotes followed by " a".
  bool dos_form = program.find('\\') != std::string::npos ||
                  (program.size() >= 2 && program[1] == ':') || command[0] == '"';
  if (!dos_form) return command;
  return shell_quoted(rtl::resolve_name(rt, program).path) + rest;
}

// -1 when fork or waitpid fails, 127 when the child cannot exec the shell, the exit status on a
// normal exit, and 128 plus the signal number when a signal ended the command.
int run_shell(const std::string& command) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // A wait cut short by a signal is retried; any other error gives -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The exit code a command wrote into "errorlvl.log": a number of 0 or more
// in the first 5 bytes; anything else is no code.
std::optional<int> error_level_file(const std::string& dir) {
  std::string name = dir.empty() ? "errorlvl.log" : dir + "/errorlvl.log";
  auto f = os::File::open(name, {os::Access::Read, os::Share::DenyNone});
  if (!f.ok()) return std::nullopt;
  char buf[5] = {};
  auto n = f->read(buf, sizeof buf);
  (void)f->close();  // read only
  // Removed so that the next command's code is not taken for this one's; a
  // file that stays is read again only if that command writes none.
  (void)os::remove_file(name);
  if (!n.ok()) return std::nullopt;
  std::string t = trim_blanks(std::string(buf, *n));
  while (!t.empty() && (t.back() == '\r' || t.back() == '\n' || t.back() == ' ')) t.pop_back();
  // Only digits count: "3\r\n" gives 3, while "-1" and "3x" give no code. At most five digits are
  // read, so atoi cannot overflow.
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::atoi(t.c_str());
}

// The process's working directory, or "." when getcwd fails or the path does not fit in 4096
// bytes.
std::string current_dir() {
  std::vector<char> buf(4096);
  if (!::getcwd(buf.data(), buf.size())) return ".";
  return buf.data();
}

}  // namespace

std::pair<std::string, std::string> cmd_split(Runtime& rt, const std::string& command) {
  // Everything up to the first colon is taken as the drive. A component ended by a backslash is
  // taken as a directory when it exists, or when the text starts with a backslash. The first word
  // of the last component is the program. E.g. "C:\PROG\RUN.EXE A B", with C:\PROG a directory,
  // gives "C:\PROG\RUN.EXE" and "A B".
  std::string text = trim_blanks(command);
  std::string drive;
  if (size_t colon = text.find(':'); colon != std::string::npos) {
    drive = text.substr(0, colon + 1);
    text = text.substr(colon + 1);
  }
  std::string taken;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t sep = text.find('\\', pos);
    std::string comp = text.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
    if (sep != std::string::npos && (sep == 0 || is_dir(rt, drive + taken + comp))) {
      taken += comp + "\\";
      pos = sep + 1;
      continue;
    }
    std::vector<std::string> words = split(comp, ' ');
    if (sep == std::string::npos) {
      std::string args;
      for (size_t i = 1; i < words.size(); ++i) args += (args.empty() ? "" : " ") + words[i];
      return {drive + taken + words[0], trim_blanks(args)};
    }
    // Growing prefixes of the words are tried as files. The first prefix that names a file is the
    // program, and its later words plus everything from this backslash on are the arguments. If no
    // prefix names a file, the component stays in the path.
    std::string w;
    for (size_t i = 0; i < words.size(); ++i) {
      w += words[i];
      if (is_file(rt, drive + taken + w)) {
        std::string args;
        for (size_t j = i + 1; j < words.size(); ++j) args += " " + words[j];
        return {drive + taken + w, trim_blanks(args + text.substr(sep))};
      }
      w += ' ';
    }
    taken += comp + "\\";
    pos = sep + 1;
  }
  // A text ending in a backslash has no program: all of it is the path, and there are no
  // arguments.
  return {drive + taken, ""};
}

std::string quote_program(Runtime& rt, const std::string& command) {
  // A trailing backslash is set aside so that it does not make an empty last part. It is given
  // back either to the last directory or after the parts that follow the program.
  std::vector<std::string> parts = split(command, '\\');
  std::string trailing;
  if (parts.size() > 1 && parts.back().empty()) {
    parts.pop_back();
    trailing = "\\";
  }
  std::string path, program, args;
  size_t i = 0;
  // Each part is either a directory to add or the holder of the program. E.g. with C: and Program
  // Files directories and app.exe a file, "C:\Program Files\app.exe /x" gives "\"C:\Program
  // Files\app.exe\" /x". A part that is neither is added to the path with its words, and the walk
  // goes on.
  for (; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    bool last = i + 1 == parts.size();
    if (is_dir(rt, path + part)) {
      path += part + (last ? trailing : "\\");
      trace(rt, "Dir1", path);
      continue;
    }
    std::vector<std::string> words = split(part, ' ');
    std::string before;
    for (size_t w = 0; w < words.size(); ++w) {
      if (is_file(rt, path + before + words[w])) {
        program = path + before + words[w];
        trace(rt, "File2", program);
        for (size_t k = w + 1; k < words.size(); ++k) args += " " + words[k];
        break;
      }
      before += words[w] + " ";
      trace(rt, "Other2", path + before);
    }
    if (!program.empty()) break;
    path += trim_blanks(before) + "\\";
    trace(rt, "Other1", path);
  }
  std::string out;
  if (!program.empty()) {
    out = "\"" + program + "\"" + args;
    // Parts after the one holding the program follow the arguments as they stood.
    for (size_t k = i + 1; k < parts.size(); ++k) out += "\\" + parts[k];
    out = trim_blanks(out + (i + 1 < parts.size() ? trailing : ""));
    trace(rt, "Itog3", out);
  } else {
    // No program was found, so the whole path is quoted; its final backslash is dropped unless the
    // command ended with one.
    if (!path.empty() && path.back() == '\\' && trailing.empty()) path.pop_back();
    out = "\"" + path + "\"";
  }
  trace(rt, "End parse", out);
  return out;
}

int swprun(Runtime& rt, const std::string& command, long memory_kb, const std::string& directory) {
  Runner& r = runner(rt);
  // The trace flag is saved so that a failure can be logged with tracing on and the caller's
  // setting comes back afterwards. The start directory is the one the run returns to.
  const bool was = r.trace;
  os::PathLayer& paths = rtl::paths(rt);
  const std::string start = current_dir();
  int code = 0;
  try {
    if (trim_blanks(command).empty()) throw RunFailure{1000, ru("Не задана команда для исполнения")};
    std::string dir = trim_blanks(directory);
    if (!dir.empty()) {
      // A drive letter is checked against that drive's root before the directory is resolved. A
      // bare "C:" gets a backslash so that it means the root.
      if (dir.size() >= 2 && dir[1] == ':') {
        std::string root = paths.drive_root(dir[0]);
        struct stat st {};
        if (root.empty() || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
          throw RunFailure{1001, ru("Невозможно перейти на диск: ") + dir.substr(0, 1)};
      }
      std::string path = rtl::resolve_name(rt, dir.size() == 2 && dir[1] == ':' ? dir + "\\" : dir).path;
      if (!os::change_dir(path).ok())
        throw RunFailure{1002, ru("Невозможно перейти в каталог на диске ") +
                                   std::string(1, paths.current_drive()) + ": " + dir};
    }
    if (static_cast<long>(free_memory_kb()) < memory_kb)
      throw RunFailure{1003, ru("Мало памяти: ") + std::to_string(memory_kb)};
    (void)os::remove_file("errorlvl.log");  // a stale code must not be read after the command
    // The screen is flushed and its backend suspended so that the command has the terminal;
    // afterwards the backend is resumed and the screen flushed again.
    screen::Screen& scr = screen::screen_of(rt);
    scr.flush();
    scr.backend().suspend();
    code = run_shell(shell_command(rt, command));
    scr.backend().resume();
    scr.flush();
    // A failed fork or wait counts as code 0.
    if (code < 0) code = 0;
    screen::Keyboard& kb = screen::keyboard_of(rt);
    // Keys typed during the run are cleared. An Enter is then put and inkey called before a second
    // clear, so the buffer ends empty.
    kb.clear();
    kb.put(screen::kKeyEnter);
    kb.inkey(rt, -1);
    kb.clear();
    // A number in errorlvl.log wins over the shell's status.
    if (auto level = error_level_file(""); level && *level != code) code = *level;
    if (current_dir() != start) {
      if (!os::change_dir(start).ok())
        throw RunFailure{1006, ru("Невозможно вернуться в каталог: ") + start + ru("на диске ") +
                                   std::string(1, paths.current_drive())};
    }
  } catch (const RunFailure& f) {
    // code keeps what it held when the step failed: 0 before the command ran, or the command's
    // code for 1006.
    if (current_dir() != start) (void)os::change_dir(start);  // back where the run was, as far as it goes
    r.trace = true;
    tracelog(rt, {Value::string("RUN"), Value::integer(0), Value::integer(f.sub_code),
                  Value::string("SWPRUNCMD"), Value::string(f.description), Value::string(command)});
  }
  r.last_exit_code = code;
  r.trace = was;
  return code;
}

namespace {

// SWPRUNCMD(command, memory, directory) -> .T.
Value swpruncmd(Runtime& rt, Args args) {
  // A memory argument that number_of does not turn into a number falls back to 600 kilobytes. The
  // result is always .T.; the code is left for SWPERRLEV.
  swprun(rt, text_of(args[0]), number_of(args[1], 600), text_of(args[2]));
  return Value::logical(true);
}

Value swperrlev(Runtime& rt, Args args) {
  Runner& r = runner(rt);
  // A number argument sets the kept code first, so the call returns the number given.
  if (args[0].is_number()) r.last_exit_code = static_cast<int>(args[0].as_int());
  return Value::integer(r.last_exit_code);
}

// EXECUTE(command, exit code, no parse) -> .T.; the command's exit code
// becomes the runner's.
Value execute(Runtime& rt, Args args) {
  TraceOn tracing(rt);
  std::string command = text_of(args[0]);
  // A non-empty text or any other non-nil value turns parsing off; nil or "" leave it on. Only a
  // command with a backslash and no double quote is rewritten by quote_program.
  bool no_parse = args[2].is_string() ? !args[2].as_string().empty() : !args[2].is_nil();
  if (!no_parse && command.find('"') == std::string::npos && command.find('\\') != std::string::npos)
    command = quote_program(rt, command);
  trace(rt, "EXECUTE", command);
  // The run uses the default 600 kilobytes and the current directory.
  rt.exit_code = swprun(rt, command);
  return Value::logical(true);
}

Value cmdsplit(Runtime& rt, Args args) {
  // A two-item list: the program, then the arguments.
  auto [program, arguments] = cmd_split(rt, text_of(args[0]));
  return list_of_texts({program, arguments});
}

}  // namespace

void register_swprun(eval::Registry& reg) {
  reg.function("EXECUTE", execute);      // run a command line, its code the runner's
  reg.function("SWPRUNCMD", swpruncmd);  // run through the command interpreter
  reg.function("SWPERRLEV", swperrlev);  // the last exit code
  reg.function("CMDSPLIT", cmdsplit);    // program and arguments
}

}  // namespace kvel::common
