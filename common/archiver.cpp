/*
 * Turns an archiver call into a shell command line for creating, testing or extracting an archive.
 * The program's base name sorts it into the arj, zip, 7z or other family. For programs of the
 * PKZIP family, translate_options first rewrites their short option groups into long options;
 * pkzip_options makes sure the verb is present; zip_words then maps these onto zip and unzip
 * switches, moving exclusions behind "-x". Every file name, archive and program is quoted with
 * shell_word. Each command reads its input from /dev/null and may carry a redirection built by
 * shell_redirect. find_program locates the executable itself.
 */
#include "common/archiver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "common/publics.h"
#include "platform/rtl/files.h"

namespace kvel::common {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Splits on spaces only, collapsing runs; "  -a  b" gives {"-a", "b"}. Tabs stay inside words.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = s.find(' ', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Empty parts are skipped, so join({"zip", "", "a"}) is "zip a" with no double blank.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    out += (out.empty() ? "" : " ") + p;
  }
  return out;
}

// The program's name without directory and ".exe", in lower case.
std::string base_name(std::string_view program) {
  // "C:\\ARC\\PKZIP.EXE" gives "pkzip". Anything after a blank, such as arguments, is cut off
  // after the ".exe" check.
  std::string p = lower(trim_blanks(program));
  size_t sep = p.find_last_of("\\/:");
  if (sep != std::string::npos) p = p.substr(sep + 1);
  if (p.size() > 4 && p.compare(p.size() - 4, 4, ".exe") == 0) p.resize(p.size() - 4);
  size_t blank = p.find(' ');
  return blank == std::string::npos ? p : p.substr(0, blank);
}

bool is_pkzip(std::string_view program) {
  std::string b = base_name(program);
  return starts_with(b, "pkzip") || starts_with(b, "pkunzip");
}

// The 32-bit program's long options as zip and unzip spell them: the
// exclusions (`tail`, the names only) go after the archive and the files,
// behind "-x", where zip and unzip read them to the end of the line.
struct ZipWords {
  std::string lead, tail;
};
// Compared in lower case, but kept words keep their spelling. For example, "-add -rec -excl=*.bak"
// gives lead "-r" and tail "'*.bak'". Verbs, "-204" and the other listed words are dropped, and an
// empty password or exclusion adds nothing.
ZipWords zip_words(std::string_view options) {
  std::vector<std::string> lead, tail;
  for (const std::string& w : words(options)) {
    std::string l = lower(w);
    if (l == "-add" || l == "-extr" || l == "-dir" || l == "-204" || l == "-path=specify" ||
        l == "-test" || l == "-nofix")
      continue;
    if (l == "-rec") {
      lead.push_back("-r");
    } else if (l == "-over=all") {
      lead.push_back("-o");
    } else if (starts_with(l, "-pass=")) {
      if (w.size() > 6) lead.push_back("-P " + shell_word(w.substr(6)));
    } else if (starts_with(l, "-excl=")) {
      if (w.size() > 6) tail.push_back(shell_word(w.substr(6)));
    } else {
      lead.push_back(w);
    }
  }
  return {join(lead), join(tail)};
}

// The options that are switches ("-..."), without the verb of arj and 7z.
std::string switches(std::string_view options) {
  std::vector<std::string> out;
  // Words are never empty, so reading w[0] is in range.
  for (const std::string& w : words(options))
    if (w[0] == '-') out.push_back(w);
  return join(out);
}

// The options with the verb in front: arj and 7z take a command word first.
std::string with_verb(std::string_view options, const char* verb) {
  // Options whose first word is not a switch already carry a verb and are kept as they are.
  // Otherwise the verb goes in front: "-r" with "a" gives "a -r", and empty options give just "a".
  std::vector<std::string> w = words(options);
  if (!w.empty() && w[0][0] != '-') return join(w);
  return join({verb, std::string(options)});
}

std::string files_of(const ArchiverCall& c) {
  std::vector<std::string> q;
  for (const std::string& f : c.files) q.push_back(shell_word(f));
  return join(q);
}

std::string finish(const std::string& command, const ArchiverCall& c) {
  // Input comes from /dev/null, so a program that asks a question reads end of input instead of
  // waiting.
  return command + " </dev/null" + (c.redirect.empty() ? "" : " " + c.redirect);
}

// The options of a program of the PKZIP family for zip or unzip.
ZipWords zip_options(const ArchiverCall& c, bool create) {
  // Names outside the PKZIP family pass their options and further options through unchanged, with
  // no exclusions split off.
  if (!is_pkzip(c.name)) return {join({c.options, c.further}), ""};
  PkzipOptions p = pkzip_options(c.options, c.further, create);
  ZipWords a = zip_words(p.options), b = zip_words(p.further);
  return {join({a.lead, b.lead}), join({a.tail, b.tail})};
}

std::string excluded(const ZipWords& z) { return z.tail.empty() ? "" : "-x " + z.tail; }

}  // namespace

// is_pkzip matches by prefix, so a name such as "pkzip25" also counts as zip.
ArchiverFamily archiver_family(std::string_view program) {
  std::string b = base_name(program);
  if (b == "arj") return ArchiverFamily::Arj;
  if (b == "zip" || b == "unzip" || is_pkzip(program)) return ArchiverFamily::Zip;
  if (b == "7z" || b == "7za" || b == "7zr") return ArchiverFamily::SevenZip;
  return ArchiverFamily::Other;
}

// Reads each group after a '-' letter by letter. 'x' or 's' take the rest of the group as a value
// and end it, in both modes; unmapped letters add nothing. Text before a dash that follows a group
// is dropped, and only text after the last group is kept. For example, extracting with "-eo
// -xa.txt C:\\T" gives "-extr -over=all -excl=a.txt C:\\T".
std::string translate_options(std::string_view options, bool create) {
  std::string out, after;
  size_t i = 0;
  while (i < options.size()) {
    size_t dash = options.find('-', i);
    if (dash == std::string_view::npos) {
      after = std::string(options.substr(i));
      break;
    }
    size_t end = options.find(' ', dash);
    if (end == std::string_view::npos) end = options.size();
    std::string_view group = options.substr(dash + 1, end - dash - 1);
    for (size_t k = 0; k < group.size(); ++k) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(group[k])));
      if (c == 'x' || c == 's') {
        out += std::string(c == 'x' ? "-excl=" : "-pass=") + std::string(group.substr(k + 1)) + " ";
        break;
      }
      if (create) {
        out += c == 'a' ? "-add " : c == 'p' ? "-path=specify " : c == 'r' ? "-rec " : "";
      } else {
        out += c == 'e' ? "-extr " : c == 'o' ? "-over=all " : c == 'd' ? "-dir " : "";
      }
    }
    i = end;
    after.clear();
  }
  return out + trim_blanks(after);
}

PkzipOptions pkzip_options(std::string_view options, std::string_view further, bool create) {
  const std::string verb = create ? "-add " : "-extr ";
  std::string o = translate_options(options, create), f = translate_options(further, create);
  const bool in_o = o.find(verb) != std::string::npos;
  // The verb is removed from further once, so it appears only in the main options. For example,
  // creating with "-a" and "-ar" gives {"-add -204", "-rec"}.
  if (size_t at = f.find(verb); at != std::string::npos) f.erase(at, verb.size());
  if (!in_o) o = verb + o;
  return {trim_blanks(o) + " -204", trim_blanks(f)};
}

// Single-quotes the text and writes each quote as '\'' ; "it's" becomes 'it'\''s' and the empty
// string becomes ''.
std::string shell_word(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string find_program(eval::Runtime& rt, const std::string& name) {
  std::string n = trim_blanks(name);
  if (n.empty()) return "";
  auto runnable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  // A name with a separator is resolved as a path and never searched for.
  if (n.find_first_of("\\/:") != std::string::npos) {
    os::Resolved r = rtl::resolve_name(rt, n);
    return r.exists && runnable(r.path) ? r.path : "";
  }
  // The name as given, in lower case, and in lower case without ".exe" are tried in "." and then
  // in each PATH directory in order, and the first runnable match wins. Empty PATH entries are
  // skipped.
  std::vector<std::string> names = {n, lower(n)};
  if (names[1].size() > 4 && names[1].compare(names[1].size() - 4, 4, ".exe") == 0)
    names.push_back(names[1].substr(0, names[1].size() - 4));
  std::vector<std::string> dirs = {"."};
  if (const char* path = std::getenv("PATH")) {
    std::string p = path;
    size_t start = 0;
    for (;;) {
      size_t colon = p.find(':', start);
      std::string d = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!d.empty()) dirs.push_back(d);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  for (const std::string& d : dirs)
    for (const std::string& each : names)
      if (runnable(d + "/" + each)) return d == "." ? "./" + each : d + "/" + each;
  return "";
}

std::string create_command(const ArchiverCall& c) {
  const std::string program = shell_word(c.program), archive = shell_word(c.archive);
  switch (c.family) {
    case ArchiverFamily::Zip: {
      ZipWords z = zip_options(c, true);
      // zip takes its exclusions last, after the files, behind "-x".
      return finish(join({program, z.lead, archive, files_of(c), excluded(z)}), c);
    }
    case ArchiverFamily::SevenZip:
      return finish(join({program, with_verb(c.options, "a"), "-y", c.further, archive, files_of(c)}), c);
    case ArchiverFamily::Arj:
      return finish(join({program, with_verb(c.options, "a"), "-y", c.further, archive, files_of(c)}), c);
    case ArchiverFamily::Other:
      break;
  }
  return finish(join({program, c.options, c.further, archive, files_of(c)}), c);
}

std::string test_command(const ArchiverCall& c) {
  const std::string program = shell_word(c.program), archive = shell_word(c.archive);
  switch (c.family) {
    case ArchiverFamily::Zip:
      // Testing passes only the leading switches, so exclusions are not used.
      return finish(join({program, "-t", zip_options(c, false).lead, archive}), c);
    case ArchiverFamily::SevenZip:
    case ArchiverFamily::Arj:
      // "t" is the verb here, so only the switches of the options are kept.
      return finish(join({program, "t", switches(c.options), archive}), c);
    case ArchiverFamily::Other:
      break;
  }
  return finish(join({program, "t", archive}), c);
}

std::string extract_command(const ArchiverCall& c) {
  const std::string program = shell_word(c.program), archive = shell_word(c.archive);
  switch (c.family) {
    case ArchiverFamily::Zip: {
      ZipWords z = zip_options(c, false);
      return finish(join({program, z.lead, archive, excluded(z), "-d", shell_word(c.target)}), c);
    }
    case ArchiverFamily::SevenZip:
      // 7z takes its output directory glued to -o, as in -o'dir'.
      return finish(join({program, with_verb(c.options, "x"), "-y", archive, c.further,
                          "-o" + shell_word(c.target)}),
                    c);
    case ArchiverFamily::Arj:
      // The trailing slash marks the target as a directory for arj.
      return finish(join({program, with_verb(c.options, "x"), "-y", archive, c.further,
                          shell_word(c.target + "/")}),
                    c);
    case ArchiverFamily::Other:
      break;
  }
  return finish(join({program, c.options, archive, c.further, shell_word(c.target + "/")}), c);
}

// Blanks are removed and one leading '>' is dropped. Empty or "nul" in any case gives
// ">/dev/null"; "> LOG.TXT" gives ">'LOG.TXT'".
std::string shell_redirect(std::string_view value) {
  std::string v;
  for (char c : value)
    if (c != ' ') v += c;
  if (!v.empty() && v[0] == '>') v.erase(0, 1);
  if (v.empty() || lower(v) == "nul") return ">/dev/null";
  return ">" + shell_word(v);
}

}  // namespace kvel::common
