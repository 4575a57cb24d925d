/*
 * Turns a scenario text into a Scenario, runs it and checks what it left behind. parse files each
 * line either into the key script, which is kept verbatim in `keys`, or as a launch command, a
 * copy, or an expectation tied to the checkpoint named most recently. run copies the listed files
 * into a fresh temporary directory. It then either starts the runner executable through the shell
 * and reads its checkpoints back with read_dump, or evaluates a registered module or an expression
 * in-process on a headless backend. check then compares every expectation with the resulting
 * snapshots, exit code and files. Modules must be added with register_module before run looks them
 * up.
 */
#include "scenario.h"

#include <sys/wait.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/eval/eval.h"
#include "platform/platform.h"
#include "platform/screen/colour.h"
#include "platform/screen/cp866.h"
#include "platform/ui/text.h"
#include "platform/screen/functions.h"
#include "support/test_support.h"

namespace kvel::scenario {
namespace {

namespace fs = std::filesystem;
using screen::Snapshot;

// Every parse error carries this code, so load can pass it on through dos() when it adds the file
// name.
constexpr int kDosInvalidData = 13;

os::Status bad(int line, const std::string& what) {
  return os::Status::failure(kDosInvalidData,
                             "scenario line " + std::to_string(line) + ": " + what);
}

std::string_view trim(std::string_view s) { return ui::trim(s, " \t\n\v\f\r"); }

// Words of a line; "..." is one word with \" \\ \n \r \f \xHH escapes. `quoted` tells which were.
bool split(std::string_view s, std::vector<std::string>& words, std::vector<bool>& quoted) {
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size()) break;
    std::string w;
    if (s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // If a backslash is the last character, this test fails and the backslash is kept as a
        // plain character; the loop then ends without a closing quote, so the result is false.
        if (c == '\\' && i < s.size()) {
          char e = s[i++];
          // \x is taken only with exactly two hex digits after it, so "\x7f" gives the single byte
          // 127. With fewer than two digits the 'x' is kept as it is.
          if (e == 'x' && i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])) &&
              std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
            w += static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
            i += 2;
            continue;
          }
          w += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 'f' ? '\f' : e;
        } else {
          w += c;
        }
      }
      // On an unclosed quote the words found so far stay in the vectors, but parse rejects the
      // whole line anyway.
      if (!closed) return false;
      quoted.push_back(true);
    } else {
      while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) w += s[i++];
      quoted.push_back(false);
    }
    words.push_back(std::move(w));
  }
  return true;
}

// Accepts a word only if stoi uses all of it: "12" gives 12, "12a" fails because pos is 2 and not
// 3, and a value outside int makes stoi throw, which is caught here as a failure.
bool number(const std::string& w, int& out) {
  if (w.empty()) return false;
  size_t pos = 0;
  try {
    out = std::stoi(w, &pos);
  } catch (...) {
    return false;
  }
  return pos == w.size();
}

// The function-local static is built on its first call, so register_module works whenever it is
// called, whatever order static objects are initialised in.
std::map<std::string, Module>& modules() {
  static std::map<std::string, Module> m;
  return m;
}

// Wraps an argument in single quotes for /bin/sh; an embedded quote closes the quoting, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Searches from the back, so when a checkpoint name repeats, the last snapshot with that name is
// the one checked.
const Snapshot* find(const std::vector<Snapshot>& shots, const std::string& name) {
  for (auto it = shots.rbegin(); it != shots.rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}

std::string where(const Expectation& e) { return "line " + std::to_string(e.line) + ": "; }

// Exit and file checks do not need a checkpoint; every other kind needs the snapshot named by
// e.checkpoint.
void check(const Expectation& e, const Outcome& o, const fs::path& dir,
           std::vector<std::string>& failures) {
  using K = Expectation::Kind;
  if (e.kind == K::Exit) {
    if (o.exit_code != e.number)
      failures.push_back(where(e) + "exit code " + std::to_string(o.exit_code) + ", expected " +
                         std::to_string(e.number));
    return;
  }
  if (e.kind == K::FileExists || e.kind == K::FileMissing || e.kind == K::FileContains ||
      e.kind == K::FileEquals) {
    // File names are taken relative to the run's temporary directory, not the scenario's
    // directory.
    fs::path p = dir / e.text;
    bool exists = fs::exists(p);
    if (e.kind == K::FileMissing) {
      if (exists) failures.push_back(where(e) + e.text + " exists");
      return;
    }
    if (!exists) {
      failures.push_back(where(e) + e.text + " does not exist");
      return;
    }
    std::string bytes = test::read_file(p);
    // The expected text is converted to CP866 before the byte comparison, so the file must hold
    // CP866 bytes for a Cyrillic expectation to match.
    std::string want = screen::utf8_to_cp866(e.data);
    if (e.kind == K::FileContains && bytes.find(want) == std::string::npos)
      failures.push_back(where(e) + e.text + " does not contain \"" + e.data + "\"");
    if (e.kind == K::FileEquals && bytes != want)
      failures.push_back(where(e) + e.text + " holds \"" + screen::cp866_to_utf8(bytes) + "\"");
    return;
  }
  // Runner runs only have the snapshots found in the dump file; in-process runs also have the
  // "end" snapshot that run adds.
  const Snapshot* s = find(o.checkpoints, e.checkpoint);
  if (!s) {
    failures.push_back(where(e) + "the run reached no checkpoint \"" + e.checkpoint + "\"");
    return;
  }
  auto on_screen = [](int r, int c) {
    return r >= 0 && r < screen::kRows && c >= 0 && c < screen::kCols;
  };
  switch (e.kind) {
    case K::Text: {
      std::string want = screen::utf8_to_cp866(e.text);
      // Only character codes are compared here; colours are ignored. Text that runs past the last
      // column counts as a mismatch, not as an error.
      for (size_t i = 0; i < want.size(); ++i) {
        int c = e.col + static_cast<int>(i);
        if (!on_screen(e.row, c) || s->at(e.row, c).ch != static_cast<uint8_t>(want[i])) {
          failures.push_back(
              where(e) + "at " + e.checkpoint + " row " + std::to_string(e.row) + " col " +
              std::to_string(e.col) + " is not \"" + e.text + "\":\n  " +
              (on_screen(e.row, 0) ? s->row_text(e.row) : std::string("(off the screen)")));
          return;
        }
      }
      return;
    }
    case K::Colour: {
      screen::Attr want = screen::parse_colour(e.text);
      // `len` defaults to 1, so "colour R C SPEC" checks one cell. The message names the first
      // cell whose colour differs.
      for (int c = e.col; c < e.col + e.len; ++c) {
        if (!on_screen(e.row, c) || s->at(e.row, c).attr != want) {
          failures.push_back(
              where(e) + "at " + e.checkpoint + " row " + std::to_string(e.row) + " col " +
              std::to_string(c) + " is not " + e.text + ":\n  " +
              (on_screen(e.row, 0) ? s->annotated_row(e.row) : std::string("(off the screen)")));
          return;
        }
      }
      return;
    }
    case K::Cursor:
      if (s->cursor.row != e.row || s->cursor.col != e.col)
        failures.push_back(where(e) + "at " + e.checkpoint + " the cursor is at " +
                           std::to_string(s->cursor.row) + "," + std::to_string(s->cursor.col));
      return;
    // Exit and the file kinds have already returned above, so no other kind reaches this point.
    default:
      return;
  }
}

// Changes the working directory for one run.
struct InDirectory {
  // The destructor restores the previous directory, even when evaluation throws.
  fs::path old;
  explicit InDirectory(const fs::path& d) : old(fs::current_path()) { fs::current_path(d); }
  ~InDirectory() { fs::current_path(old); }
};

}  // namespace

// `current` starts as "end", so expectations written before any checkpoint or at line apply to the
// final screen.
os::Result<Scenario> parse(std::string_view text, const fs::path& base) {
  Scenario sc;
  sc.base = base;
  std::string current = "end";
  int line_no = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline is still taken, and the whole of it is consumed.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    // Removes a trailing CR, so scenario files with CRLF line ends parse the same way.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::vector<std::string> w;
    std::vector<bool> q;
    // The command is the text up to the first blank or tab; find_first_of returns npos for a
    // single-word line, and substr then takes the whole text.
    std::string_view cmd = t.substr(0, t.find_first_of(" \t"));
    // Key-script lines pass through as they are (text keeps its blanks).
    if (cmd == "key" || cmd == "keys" || cmd == "text" || cmd == "pause" || cmd == "hold" ||
        cmd == "checkpoint") {
      // The untrimmed line is kept for the key-script parser. A checkpoint line also becomes the
      // target of the expectations that follow it.
      sc.keys += std::string(line) + "\n";
      if (cmd == "checkpoint") current = std::string(trim(t.substr(cmd.size())));
      continue;
    }
    // Handled before split, so quotes in the expression do not need to be balanced; the rest of
    // the line is stored as CP866.
    if (cmd == "expression") {
      sc.launch = Scenario::Launch::Expression;
      sc.expression = screen::utf8_to_cp866(trim(t.substr(cmd.size())));
      continue;
    }
    if (!split(t, w, q)) return bad(line_no, "a quoted text is not closed");
    if (cmd == "scenario") {
      sc.name = std::string(trim(t.substr(cmd.size())));
    } else if (cmd == "copy") {
      // Without "as", the copy keeps its file name, so "copy data/a.dbf" becomes a.dbf in the
      // working directory.
      if (w.size() == 2)
        sc.copies.emplace_back(w[1], fs::path(w[1]).filename().string());
      else if (w.size() == 4 && w[2] == "as")
        sc.copies.emplace_back(w[1], w[3]);
      else
        return bad(line_no, "copy SOURCE [as NAME]");
    } else if (cmd == "run") {
      // Each run, module or expression line overwrites `launch`, so the last such line in the file
      // decides how the scenario starts.
      if (w.size() < 2 || w[1] != "kvel") return bad(line_no, "run kvel [arguments]");
      sc.launch = Scenario::Launch::Runner;
      sc.args.assign(w.begin() + 2, w.end());
    } else if (cmd == "module") {
      if (w.size() != 2) return bad(line_no, "module NAME");
      sc.launch = Scenario::Launch::Module;
      sc.args = {w[1]};
    } else if (cmd == "at") {
      if (w.size() != 2) return bad(line_no, "at CHECKPOINT");
      current = w[1];
    } else if (cmd == "expect") {
      Expectation e;
      e.line = line_no;
      e.checkpoint = current;
      using K = Expectation::Kind;
      std::string what = w.size() > 1 ? w[1] : "";
      bool ok = false;
      if (what == "row") {
        e.kind = K::Text;
        // The expected text must be the last word and must be quoted, so an unquoted word in that
        // place is rejected as malformed.
        if (w.size() == 4 && q[3])
          ok = number(w[2], e.row) && (e.text = w[3], true);
        else if (w.size() == 6 && w[3] == "col" && q[5])
          ok = number(w[2], e.row) && number(w[4], e.col) && (e.text = w[5], true);
      } else if (what == "colour" || what == "color") {
        e.kind = K::Colour;
        // Five words check a single cell; six words add a count of cells, as in "colour 0 0 3
        // W+/R".
        if (w.size() == 5)
          ok = number(w[2], e.row) && number(w[3], e.col) && (e.text = w[4], true);
        else if (w.size() == 6)
          ok = number(w[2], e.row) && number(w[3], e.col) && number(w[4], e.len) &&
               (e.text = w[5], true);
      } else if (what == "cursor") {
        e.kind = K::Cursor;
        ok = w.size() == 4 && number(w[2], e.row) && number(w[3], e.col);
      } else if (what == "exit") {
        e.kind = K::Exit;
        ok = w.size() == 3 && number(w[2], e.number);
      } else if (what == "file" && w.size() >= 4) {
        e.text = w[2];
        if (w[3] == "exists" && w.size() == 4) e.kind = K::FileExists, ok = true;
        if (w[3] == "missing" && w.size() == 4) e.kind = K::FileMissing, ok = true;
        if (w[3] == "contains" && w.size() == 5 && q[4])
          e.kind = K::FileContains, e.data = w[4], ok = true;
        if (w[3] == "equals" && w.size() == 5 && q[4])
          e.kind = K::FileEquals, e.data = w[4], ok = true;
      }
      if (!ok) return bad(line_no, "unknown or malformed expectation");
      sc.expects.push_back(std::move(e));
    } else {
      return bad(line_no, "unknown command \"" + std::string(cmd) + "\"");
    }
  }
  // line_no here is the last line read, so a file with no launch command reports its final line.
  if (sc.launch == Scenario::Launch::None)
    return bad(line_no, "nothing to run (run kvel, module or expression)");
  // The key script is checked here, so syntax errors in it are reported when the scenario is
  // parsed, before anything runs.
  auto keys = screen::parse_key_script(sc.keys);
  if (!keys.ok()) return keys.status();
  return sc;
}

// Reads in binary so CR bytes reach parse, which removes them itself. Errors get the file path in
// front and keep the DOS code set by bad.
os::Result<Scenario> load(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return os::Status::from_errno("open " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  auto r = parse(ss.str(), file.parent_path());
  if (!r.ok())
    return os::Status::failure(r.status().dos(), file.string() + ": " + r.status().message());
  // Unnamed scenarios take the file name without its extension.
  if (r.value().name.empty()) r.value().name = file.stem().string();
  return r;
}

void register_module(const std::string& name, Module m) { modules()[name] = std::move(m); }

// Each block starts with "checkpoint NAME", then a line of a word followed by cursor row, column
// and shape, then a title line, then kRows text rows in UTF-8, then kRows rows of hex attributes.
// Lines outside a block are skipped.
std::vector<Snapshot> read_dump(std::string_view text) {
  std::vector<Snapshot> out;
  auto next_line = [&]() {
    size_t nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    return l;
  };
  while (!text.empty()) {
    std::string_view head = next_line();
    if (head.rfind("checkpoint ", 0) != 0) continue;
    Snapshot s;
    // 11 is the length of "checkpoint ", so the rest of the line is the name.
    s.name = std::string(head.substr(11));
    s.cells.resize(screen::kRows * screen::kCols);
    std::istringstream cur{std::string(next_line())};
    std::string word;
    cur >> word >> s.cursor.row >> s.cursor.col >> s.cursor.shape;
    std::string_view title = next_line();
    // The first six characters of the title line are dropped as its prefix; a shorter line gives
    // an empty title.
    s.title = screen::utf8_to_cp866(title.substr(std::min<size_t>(6, title.size())));
    for (int r = 0; r < screen::kRows; ++r) {
      std::string cp = screen::utf8_to_cp866(next_line());
      // A short row leaves its remaining cells default-initialised instead of failing.
      for (int c = 0; c < screen::kCols && c < static_cast<int>(cp.size()); ++c)
        s.cells[r * screen::kCols + c].ch = static_cast<uint8_t>(cp[c]);
    }
    for (int r = 0; r < screen::kRows; ++r) {
      std::string_view hex = next_line();
      // Cell c takes hex characters 2c and 2c+1, so "1F" gives attribute 0x1F. A pair that is not
      // hex makes stoi throw out of read_dump.
      for (int c = 0; c < screen::kCols && 2 * c + 1 < static_cast<int>(hex.size()); ++c)
        s.cells[r * screen::kCols + c].attr =
            static_cast<screen::Attr>(std::stoi(std::string(hex.substr(2 * c, 2)), nullptr, 16));
    }
    out.push_back(std::move(s));
  }
  return out;
}

Outcome run(const Scenario& sc, const fs::path& runner, const Inspect& inspect) {
  Outcome o;
  test::TempDir dir;
  for (const auto& [src, name] : sc.copies) {
    // A "fixture:" source is read from the shared fixtures directory, with the 8-character prefix
    // removed; any other source is taken relative to the scenario file's directory.
    fs::path from = src.rfind("fixture:", 0) == 0 ? test::shared_dir() / "fixtures" / src.substr(8)
                                                  : sc.base / src;
    std::error_code ec;
    fs::copy(from, dir / name, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
             ec);
    // Every copy is attempted so that all failures are reported, but nothing runs if any copy
    // failed.
    if (ec) {
      o.failures.push_back("copy " + src + ": " + ec.message());
      continue;
    }
    // The shared data are read-only; the scenario's copies are its own to write.
    auto writable = [](const fs::path& p) {
      std::error_code e;
      fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, e);
    };
    writable(dir / name);
    if (fs::is_directory(dir / name))
      for (const auto& entry : fs::recursive_directory_iterator(dir / name)) writable(entry.path());
  }
  if (!o.failures.empty()) return o;
  // Checked again here because a Scenario can be built without parse; this call also produces the
  // keys that the in-process backend needs.
  auto keys = screen::parse_key_script(sc.keys);
  if (!keys.ok()) {
    o.failures.push_back(keys.status().message());
    return o;
  }
  if (sc.launch == Scenario::Launch::Runner) {
    if (runner.empty() || !fs::exists(runner)) {
      o.failures.push_back("the runner " + runner.string() + " is not built");
      return o;
    }
    test::write_file(dir / "keys.txt", sc.keys);
    // The shell enters the temporary directory first, so keys.txt, dump.txt and the files the
    // runner writes are all found there. The headless switches come before the scenario's
    // arguments.
    std::string cmd = "cd " + quote(dir.path().string()) + " && " + quote(runner.string()) +
                      " //headless //keys=keys.txt //dump=dump.txt";
    for (const std::string& a : sc.args) cmd += " " + quote(a);
    // Stdin is taken from /dev/null so the runner cannot wait on the terminal; stdout and stderr
    // both go to output.txt.
    cmd += " > output.txt 2>&1 < /dev/null";
    int status = std::system(cmd.c_str());
    o.ran = true;
    // A runner killed by a signal reports 128 plus the signal number, as shells do, so a
    // segmentation fault (signal 11) gives 139.
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (fs::exists(dir / "output.txt")) o.output = test::read_file(dir / "output.txt");
    if (fs::exists(dir / "dump.txt")) o.checkpoints = read_dump(test::read_file(dir / "dump.txt"));
  } else {
    // The working directory changes for the whole in-process branch and is restored when this
    // block ends.
    InDirectory in(dir.path());
    eval::Runtime rt;
    screen::register_screen(rt.registry());
    auto backend = screen::install_headless(rt, keys.value());
    install_services(rt);
    try {
      if (sc.launch == Scenario::Launch::Module) {
        // Only a Module launch sets args to exactly the module's name, so args[0] exists on this
        // path.
        auto it = modules().find(sc.args[0]);
        if (it == modules().end()) {
          o.failures.push_back("no module \"" + sc.args[0] + "\"");
          return o;
        }
        o.exit_code = it->second(rt);
      } else {
        // Platform functions are registered only for an expression; a module gets the screen
        // functions and services only.
        register_platform(rt.registry());
        eval::evaluate(rt, sc.expression);
      }
    } catch (const eval::Break&) {
      o.failures.push_back("the run ended with a break");
      o.exit_code = 1;
    }
    o.ran = true;
    o.checkpoints = backend->checkpoints();
    // The "end" snapshot goes last, so find resolves "end" to the final screen even if the script
    // also used that name.
    o.checkpoints.push_back(backend->snapshot("end"));
  }
  // Checks and inspect run while the TempDir still exists; it is removed when run returns.
  for (const Expectation& e : sc.expects) check(e, o, dir.path(), o.failures);
  if (inspect) inspect(dir.path());
  return o;
}

}  // namespace kvel::scenario
