/*
 * Provides the backup-copy utility and the helpers behind it. The pure helpers work on file-name
 * masks that mark day, month (two digits or a three-letter Latin month) and year with letter
 * pairs. They apply a date, make a wildcard, build a chronological sort key and format a list
 * entry with a date caption. Others parse KEY=value configuration text, pick a word ending for a
 * count and list removable mount points from /proc/mounts text. COPUN reads the configuration,
 * builds a CopunSession, draws the header, asks for a mode if none was given and runs one step.
 * TARGET, PASSWORD, ISREADY and EOBAT run single session steps with an empty configuration. Leave
 * exceptions carry the exit code.
 */
#include "common/copun.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <thread>

#include "common/archiver.h"
#include "common/copun_session.h"
#include "common/cp866_text.h"
#include "common/menubar.h"
#include "common/procedure.h"
#include "common/publics.h"
#include "common/service.h"
#include "common/swprun.h"
#include "platform/eval/eval.h"
#include "platform/os/file.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/files.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/form.h"
#include "platform/ui/window.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;

namespace {

// Used both to write and to read three-letter months; the index is the month minus one.
const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The mask's date words in CP866.
struct MaskWords {
  // Built once, on the first call to words().
  std::string dd = ru("ДД"), mmm = ru("МММ"), mm = ru("ММ"), gg = ru("ГГ");
};
const MaskWords& words() {
  static const MaskWords w;
  return w;
}
const std::string& dd() { return words().dd; }
const std::string& mmm() { return words().mmm; }
const std::string& mm() { return words().mm; }
const std::string& gg() { return words().gg; }
// Compares against the first byte of each letter's CP866 text, taken as one byte.
bool date_letter(char c) { return c == ru("Д")[0] || c == ru("М")[0] || c == ru("Г")[0]; }

// Keeps the last two digits, wrapping negative values. For example 2024 gives "24" and -1 gives
// "99".
std::string two(int n) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", ((n % 100) + 100) % 100);
  return b;
}

std::string upper(std::string_view s) { return rtl::cp866::upper(s); }

std::string no_blanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

// Places of the mask's date parts (npos: none).
struct MaskParts {
  size_t day, month, year;
  bool latin_month;
};
// The three-letter month word is searched first, because it contains the two-letter one. Only when
// it is absent is the month numeric.
MaskParts parts_of(std::string_view mask) {
  MaskParts p{mask.find(dd()), mask.find(mmm()), mask.find(gg()), true};
  if (p.month == std::string_view::npos) {
    p.month = mask.find(mm());
    p.latin_month = false;
  }
  return p;
}

// Returns -1 when the part is absent, runs past the end of the name or holds a non-digit.
int number_at(std::string_view name, size_t at, size_t len) {
  if (at == std::string_view::npos || at + len > name.size()) return -1;
  int n = 0;
  for (size_t i = at; i < at + len; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// A numeric month gives -1 when it is bad. A Latin month is matched without regard to case and
// gives 0 when it is unknown or the name is too short.
int month_at(std::string_view name, const MaskParts& p) {
  if (!p.latin_month) return number_at(name, p.month, 2);
  if (p.month + 3 > name.size()) return 0;
  std::string m = upper(name.substr(p.month, 3));
  for (int i = 0; i < 12; ++i)
    if (m == kMonths[i]) return i + 1;
  return 0;
}

std::string pad(std::string s, size_t width) {
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

}  // namespace

// Splits lines on the given eol or a bare LF, whichever comes first, and drops a trailing CR. Keys
// have spaces removed and are upper-cased. Only the first value of a key is kept. For example "a
// b=1\nA B=2" gives {"AB":"1"}. Lines with no '=' or an empty key are skipped.
std::map<std::string, std::string> parse_copun_config(std::string_view text, std::string_view eol) {
  std::map<std::string, std::string> out;
  std::vector<std::string> lines;
  size_t start = 0;
  // Using <= lets a text ending in a line break still give its final empty line.
  while (start <= text.size()) {
    size_t at = eol.empty() ? std::string_view::npos : text.find(eol, start);
    size_t lf = text.find('\n', start);
    size_t end = std::min(at, lf);
    std::string_view l = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.emplace_back(l);
    if (end == std::string_view::npos) break;
    // Steps past the eol when it was the nearer match, and past one LF otherwise.
    start = end + (end == at ? eol.size() : 1);
  }
  for (const std::string& l : lines) {
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string k = upper(no_blanks(l.substr(0, eq)));
    if (k.empty() || out.count(k)) continue;
    out[k] = trim_blanks(l.substr(eq + 1));
  }
  return out;
}

// Works from the last two digits. 11 to 14 give "й"; otherwise a last digit of 1 gives "ю", 2 to 4
// give "и", and the rest give "й". For example 21 gives "ю" and 112 gives "й".
std::string cend(long n) {
  long h = ((n % 100) + 100) % 100;
  if (h >= 11 && h <= 14) return ru("й");
  long d = h % 10;
  return ru(d == 1 ? "ю" : d >= 2 && d <= 4 ? "и" : "й");
}

std::string apply_name_mask(std::string_view mask, int day, int month, int year) {
  std::string s(mask);
  if (size_t at = s.find(dd()); at != std::string::npos) s.replace(at, 2, two(day));
  if (size_t at = s.find(mmm()); at != std::string::npos) {
    s.replace(at, 3, month >= 1 && month <= 12 ? kMonths[month - 1] : "???");
  } else if (size_t at2 = s.find(mm()); at2 != std::string::npos) {
    s.replace(at2, 2, two(month));
  }
  if (size_t at = s.find(gg()); at != std::string::npos) s.replace(at, 2, two(year));
  return s;
}

// Every date letter becomes '?', so the pattern matches copies of any date. The extension is
// upper-cased.
std::string copy_pattern(std::string_view reading_mask, std::string_view extension) {
  std::string s(reading_mask);
  for (char& c : s)
    if (date_letter(c)) c = '?';
  return s + "." + upper(extension);
}

// Year, then month, then day come first, so names sort by date. After them come the characters of
// the first eight name positions that are not under a date letter. For example "AB150324" with the
// day at 2, month at 4 and year at 6 gives "240315AB". A Latin month turns into two digits, and an
// unknown one gives "00".
std::string copy_sort_key(std::string_view name, std::string_view mask) {
  MaskParts p = parts_of(mask);
  auto at = [&](size_t pos, size_t len) {
    return pos == std::string_view::npos ? std::string() : std::string(name.substr(std::min(pos, name.size()), len));
  };
  std::string key = at(p.year, 2);
  if (p.month != std::string_view::npos) key += p.latin_month ? two(month_at(name, p)) : at(p.month, 2);
  key += at(p.day, 2);
  for (size_t i = 0; i < 8 && i < name.size(); ++i)
    if (i >= mask.size() || !date_letter(mask[i])) key += name[i];
  return key;
}

std::string copy_entry(std::string_view name, std::string_view mask, const std::vector<std::string>& genitive,
                       const std::vector<std::string>& nominative) {
  MaskParts p = parts_of(mask);
  const bool has_day = p.day != std::string_view::npos, has_month = p.month != std::string_view::npos,
             has_year = p.year != std::string_view::npos;
  std::string entry(name);
  // Names whose mask has no date part, or whose day or month is out of range, are listed
  // unchanged. A missing day or month counts as 1, and number_at's -1 fails the check.
  if (!has_day && !has_month && !has_year) return entry;
  int day = has_day ? number_at(name, p.day, 2) : 1;
  int month = has_month ? month_at(name, p) : 1;
  if (day < 1 || day > 31 || month < 1 || month > 12) return entry;
  std::string caption = ru("(за");
  if (has_day) caption += std::string(name.substr(p.day, 2));
  if (has_month) {
    const std::vector<std::string>& names = has_day ? genitive : nominative;
    // With a day, the month name comes from genitive; otherwise it comes from nominative. A month
    // past the end of the list leaves ten blanks.
    caption += pad(static_cast<size_t>(month) <= names.size() ? names[month - 1] : "", 10);
  }
  if (has_year) caption += std::string(name.substr(p.year, 2)) + ru("г.");
  return pad(entry + "  ", 12) + caption + ")";
}

std::vector<std::string> copy_months() { return std::vector<std::string>(kMonths, kMonths + 12); }

// Takes the second field of each line and decodes \ooo octal escapes, so \040 gives 0*64+4*8+0 =
// 32, a space. Mount points under /media/ or /mnt/, and /mnt itself, are kept once each in the
// order found.
std::vector<std::string> removable_mounts(std::string_view proc_mounts) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < proc_mounts.size()) {
    size_t end = proc_mounts.find('\n', start);
    if (end == std::string_view::npos) end = proc_mounts.size();
    std::string_view line = proc_mounts.substr(start, end - start);
    start = end + 1;
    size_t a = line.find(' ');
    if (a == std::string_view::npos) continue;
    size_t b = line.find(' ', a + 1);
    std::string_view field = line.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1);
    std::string dir;
    for (size_t i = 0; i < field.size(); ++i) {
      if (field[i] == '\\' && i + 3 < field.size()) {
        int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
        dir += static_cast<char>(v);
        i += 3;
      } else {
        dir += field[i];
      }
    }
    bool under = dir.rfind("/media/", 0) == 0 || dir.rfind("/mnt/", 0) == 0 || dir == "/mnt";
    if (under && std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(dir);
  }
  return out;
}

// ---------------------------------------------------------------------------

namespace {

// Uses the EOL private when it is a string, and CRLF otherwise.
std::string eol_of(Runtime& rt) {
  Value* v = rt.memvars().find("EOL");
  return v && v->is_string() ? v->as_string() : std::string("\r\n");
}

// With title, it draws the full-width utility bar, the version and, for modes 1 to 3, the mode
// name. Without title, it centres the mode name in 80 columns and needs a mode from 1 to 3. COPUN
// keeps that rule, because title is false only when mode is not 0.
void header(Runtime& rt, long mode, bool title) {
  sc::Screen& scr = sc::screen_of(rt);
  static const char* const kNames[3] = {"Создание копии", "Восстановление копии", "Удаление копий"};
  if (title) {
    scr.write(0, 0, pad(ru(" Утилита работы с копиями"), 80), sc::parse_colour(colr(rt, 78)));
    scr.write(0, 26, ru("(версия    )"), sc::parse_colour(colr(rt, 80)));
    scr.write(0, 34, "7.0", sc::parse_colour("r/w*"));
    if (mode >= 1 && mode <= 3) {
      static const char* const kLower[3] = {"создание копии      ", "восстановление копии",
                                            "удаление копий      "};
      scr.write(0, 38, ":", sc::parse_colour(colr(rt, 80)));
      scr.write(0, 40, ru(kLower[mode - 1]), sc::parse_colour(colr(rt, 81)));
    }
    return;
  }
  std::string name = ru(kNames[mode - 1]);
  std::string line((80 - name.size()) / 2, ' ');
  scr.write(0, 0, pad(line + name, 80), sc::parse_colour(colr(rt, 78)));
}

// COPUN(configuration, mode, stand-alone)
Value copun_fn(Runtime& rt, Args args) {
  eval::PrivateFrame privates(rt.memvars());
  ui::WindowGuard screen_back(rt);
  sc::Screen& scr = sc::screen_of(rt);
  scr.set_cursor_shape(sc::kCursorNone);
  // Declaring EOL here means eol_of and the session always find a value.
  if (!rt.memvars().find("EOL")) rt.memvars().declare_private("EOL", Value::string("\r\n"));
  // A non-NIL third argument means the utility runs stand-alone. It then calls LOADVAR if that is
  // registered, and resolves a non-blank string mode through field_value with "&" put in front.
  const bool alone = args.size() > 2 && !args[2].is_nil();
  Value mode_v = args.size() > 1 ? args[1] : Value();
  if (alone) {
    if (rt.registry().find("LOADVAR")) eval::call_function(rt, "LOADVAR", Args());
    if (mode_v.is_string() && !trim_blanks(mode_v.as_string()).empty())
      mode_v = field_value(rt, "&" + mode_v.as_string());
  }
  long mode = mode_v.is_number() ? mode_v.as_int() : mode_v.is_string() ? std::atol(mode_v.as_string().c_str()) : 0;
  // Any mode outside 1 to 3 becomes 0, which shows the menu of modes.
  if (mode < 1 || mode > 3) mode = 0;
  std::string cfg = args.size() > 0 && args[0].is_string() && !trim_blanks(args[0].as_string()).empty()
                        ? trim_blanks(args[0].as_string())
                        : "COPUN.CFG";
  int level = 1;
  try {
    auto text = os::read_whole(rtl::resolve_name(rt, cfg).path);
    // A configuration file that is missing or empty shows an alert and leaves with exit code 1.
    if (!text.ok() || text->empty()) {
      AlertSpec a;
      a.lines = {ru("О Ш И Б К А !"), ru(" Не найден файл конфигурации "), cfg, ""};
      a.colours = Value::string("w+/r, n/w*");
      clalert(rt, a);
      throw Leave{1};
    }
    CopunSession s(rt, parse_copun_config(*text, eol_of(rt)));
    s.declare_privates();
    const bool title = alone || mode == 0;
    scr.fill({0, 0, 0, scr.max_col()}, ' ', sc::parse_colour(colr(rt, 78)));
    header(rt, mode, title);
    s.background();
    if (mode == 0) {
      std::optional<int> k = s.alert({ru("Выберите:"), ""},
                                     {ru("    Создание копии     "), ru(" Восстановление копии  "),
                                      ru(" Удаление старых копий ")},
                                     list_of_colours({3, 2, 77}), false);
      // Esc or no choice in the menu leaves with exit code 1.
      if (!k || *k == 0) throw Leave{1};
      mode = *k;
      header(rt, mode, true);
    }
    if (mode == 1) copir(s);
    if (mode == 2) uncopir(s);
    if (mode == 3) delcop(s);
    // A step that returns normally leaves its exit code in rt.exit_code, and a thrown Leave
    // supplies the level in the handler.
    level = rt.exit_code;
  } catch (const Leave& l) {
    level = l.level;
  }
  rt.exit_code = level;
  // Stand-alone, the guard keeps the picture instead of restoring it, and the screen is cleared in
  // colour 1 with the cursor at the top left.
  if (alone) {
    screen_back.keep_picture();
    scr.set_colour(colr(rt, 1));
    scr.clear_all();
    scr.set_pos(0, 0);
  }
  return Value();
}

Value cend_fn(Runtime&, Args args) { return Value::string(cend(number_of(args[0]))); }

// The utility's steps called by name outside COPUN: leaving the utility is
// the exit code and a result of .F..
template <class Step>
Value outside(Runtime& rt, Step step) {
  // The session is built from an empty configuration. A Leave thrown by the step sets the exit
  // code and returns .F..
  try {
    CopunSession s(rt, {});
    return step(s);
  } catch (const Leave& l) {
    rt.exit_code = l.level;
    return Value::logical(false);
  }
}

Value target_fn(Runtime& rt, Args args) {
  return outside(rt, [&](CopunSession& s) { return Value::logical(s.target(text_of(args[0]), text_of(args[1]))); });
}

Value password_fn(Runtime& rt, Args args) {
  return outside(rt, [&](CopunSession& s) {
    s.password(text_of(args[0]), text_of(args[1]));
    return Value::logical(true);
  });
}

Value isready_fn(Runtime& rt, Args args) {
  return outside(rt, [&](CopunSession& s) {
    return Value::integer(s.isready(text_of(args[0]), text_of(args[1]), text_of(args[2])));
  });
}

// EOBAT(code, no pause): the tail added to "$$$.bat" as it stands, and the run.
Value eobat_fn(Runtime& rt, Args args) {
  return outside(rt, [&](CopunSession& s) {
    s.take_script();
    // A logical second argument is taken as it is; any other value that is not NIL counts as true.
    s.eobat(static_cast<int>(number_of(args[0])), args[1].is_logical() ? args[1].as_logical() : !args[1].is_nil());
    return Value::logical(true);
  });
}

}  // namespace

void register_copun(eval::Registry& reg) {
  reg.function("COPUN", copun_fn);        // the backup copies utility
  reg.function("CEND", cend_fn);          // the ending of " копи" for a count
  reg.function("TARGET", target_fn);      // the device of the copies into USTR
  reg.function("PASSWORD", password_fn);  // the access check
  reg.function("ISREADY", isready_fn);    // the copies found into MDIR
  reg.function("EOBAT", eobat_fn);        // the script's tail, and its run
}

}  // namespace kvel::common
