/*
 * Reads and edits key-value text of CRLF lines. A key matches case-insensitively at the start of a
 * line, and its value runs to the line end. printer.cfg is cut into sections headed "[n]". On top
 * of these the code lists the printers, reads a section's СЖАТИЕ print modes, and builds a print
 * job's start sequence from the RESET, orientation, margin and mode lines. The language functions
 * at the end wrap these: they take the text as an argument or read printer.cfg from the directory
 * NET_OPN reports and the settings file named by CFGFILE. Some write results back through
 * reference arguments or memory variables.
 */
#include "common/printcfg.h"

#include <cstdlib>

#include "common/cp866_text.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "platform/eval/runtime.h"
#include "platform/os/file.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/files.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;

namespace {

bool line_start(std::string_view text, size_t p) { return p == 0 || text[p - 1] == '\n'; }

// The end excludes a CR before the LF, so values from CRLF files carry no trailing CR.
size_t line_end(std::string_view text, size_t p) {
  size_t e = text.find('\n', p);
  if (e == std::string_view::npos) return text.size();
  if (e > p && text[e - 1] == '\r') --e;
  return e;
}

// The decimal number at the start of a value, as the language's Val reads
// it: leading blanks, an optional sign, digits; anything else gives 0.
long leading_number(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && v[i] == ' ') ++i;
  bool neg = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
  long n = 0;
  // Reading stops once the number reaches 100000000, so at most nine digits count: "1234567890"
  // reads as 123456789, and long cannot overflow.
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9' && n < 100000000; ++i) n = n * 10 + (v[i] - '0');
  return neg ? -n : n;
}

// The result always has at least one element ("" for empty input), and empty fields between
// separators are kept.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t p = s.find(sep, from);
    out.emplace_back(s.substr(from, p == std::string_view::npos ? std::string_view::npos : p - from));
    if (p == std::string_view::npos) return out;
    from = p + 1;
  }
}

std::string read_or_empty(Runtime& rt, const std::string& name) {
  // A missing name and a file that cannot be read both give empty text, the same as an empty file.
  if (name.empty()) return "";
  os::Result<std::string> r = os::read_whole(rtl::resolve_name(rt, name).path);
  return r.ok() ? *r : std::string();
}

}  // namespace

std::string with_separator(std::string dir) {
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

std::string registered_dir(Runtime& rt, std::string_view name) {
  if (!rt.registry().find("NET_OPN")) return "";
  Value args[2] = {Value::string(name), Value::integer(1)};
  return with_separator(text_of(eval::call_function(rt, "NET_OPN", Args(args, 2))));
}

CfgValue find_cfg_prm(std::string_view key, std::string_view text) {
  CfgValue v;
  if (key.empty() || text.empty()) return v;
  std::string ukey = rtl::cp866::upper(key);
  std::string utext = rtl::cp866::upper(text);
  // Positions found in the upper-cased copies are used on the original text, so the upper-casing
  // must keep each character in place. A match counts only at a line start, and the first such
  // line wins.
  for (size_t p = utext.find(ukey); p != std::string::npos; p = utext.find(ukey, p + 1)) {
    if (!line_start(text, p)) continue;
    size_t b = p + key.size();
    size_t e = line_end(text, p);
    // A key without "=" drops exactly one character after it, whatever that character is: "ИМЯ"
    // reads "Laser" from both "ИМЯ=Laser" and "ИМЯ Laser".
    if (key.back() != '=' && b < e) ++b;  // the one separator, "=" by convention
    v.begin = b < e ? b : e;
    v.end = e;
    return v;
  }
  return v;
}

std::string get_cfg_prm(std::string_view key, std::string_view text) {
  CfgValue v = find_cfg_prm(key, text);
  return v.found() ? std::string(text.substr(v.begin, v.end - v.begin)) : std::string();
}

std::string put_cfg_prm(std::string_view key, std::string_view value, std::string text) {
  CfgValue v = find_cfg_prm(key, text);
  if (v.found()) {
    // A key without "=" keeps its separator character.
    return text.replace(v.begin, v.end - v.begin, value);
  }
  // A text not ending in CR LF gets one first, so the new line stands on its own. The key is
  // written as given, so a key without "=" gets no separator: put_cfg_prm("A=", "1", "x") gives
  // "x\r\nA=1\r\n".
  if (!text.empty() && !(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)) {
    text += "\r\n";
  }
  text.append(key).append(value).append("\r\n");
  return text;
}

std::string printer_section(long n, std::string_view profiles) {
  std::string header = "[" + std::to_string(n) + "]";
  for (size_t p = profiles.find(header); p != std::string_view::npos;
       p = profiles.find(header, p + 1)) {
    // The first line of the file is never a header.
    if (p == 0 || profiles[p - 1] != '\n') continue;
    size_t after = p + header.size();
    bool ends = profiles.substr(after, 2) == "\r\n" || profiles.substr(after, 1) == "\n";
    if (!ends) continue;
    // Example: in "...\r\n[2]\r\nИМЯ=Laser\r\n[3]\r\n", n = 2 gives "[2]\r\nИМЯ=Laser\r\n". The
    // section runs up to and including the line end before the next line that starts with "[".
    size_t next = profiles.find("\n[", after);
    if (next == std::string_view::npos) return std::string(profiles.substr(p));
    return std::string(profiles.substr(p, next + 1 - p));
  }
  return "";
}

std::vector<PrinterEntry> list_printers(std::string_view profiles) {
  std::vector<PrinterEntry> out;
  for (size_t p = profiles.find("\n["); p != std::string_view::npos;
       p = profiles.find("\n[", p + 1)) {
    size_t close = profiles.find(']', p + 2);
    size_t eol = line_end(profiles, p + 1);
    // The "]" must be the last character before the line end, so a header with trailing text is
    // left out, just as printer_section would not find it.
    if (close == std::string_view::npos || close >= eol || close + 1 != eol) continue;
    if (eol == profiles.size()) continue;  // a header must be followed by a line end
    std::string_view digits = profiles.substr(p + 2, close - p - 2);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    PrinterEntry e;
    // "[01]" is listed as 1, and its name is then taken from a "[1]" section, since
    // printer_section searches for that exact header.
    e.number = leading_number(digits);
    e.name = get_cfg_prm(ru("ИМЯ"), printer_section(e.number, profiles));
    if (e.name.empty()) e.name = std::to_string(e.number);
    out.push_back(std::move(e));
  }
  return out;
}

bool is_windows_profile(std::string_view section) {
  return rtl::cp866::upper(section).find("WINDOWS-") != std::string::npos;
}

std::vector<PrintMode> print_modes(std::string_view section) {
  std::vector<PrintMode> out;
  std::string key = ru("СЖАТИЕ");
  std::string_view rest = section;
  for (;;) {
    // Each pass searches only the text after the previous value, so the СЖАТИЕ lines are read in
    // order; begin and end index into rest, not the section.
    CfgValue v = find_cfg_prm(key, rest);
    if (!v.found()) return out;
    // Fields are number;label;sequence;width portrait;width landscape. Missing ones keep
    // PrintMode's defaults, and split always yields a first field.
    std::vector<std::string> f = split(rest.substr(v.begin, v.end - v.begin), ';');
    PrintMode m;
    m.number = leading_number(f[0]);
    if (f.size() > 1) m.label = f[1];
    if (f.size() > 2) m.sequence = f[2];
    if (f.size() > 3) m.width_portrait = leading_number(f[3]);
    if (f.size() > 4) m.width_landscape = leading_number(f[4]);
    out.push_back(std::move(m));
    rest = rest.substr(v.end);
  }
}

std::string mode_label(const PrintMode& m, bool landscape) {
  // Only the first "~" is removed, and a label without one is shown unchanged; "Сжатый~" becomes
  // "Сжатый (до 136 символов)" when width gives 136.
  size_t t = m.label.find('~');
  if (t == std::string::npos) return m.label;
  std::string s = m.label;
  s.erase(t, 1);
  return s + ru(" (до ") + std::to_string(m.width(landscape)) + ru(" символов)");
}

int auto_mode(const std::vector<PrintMode>& modes, bool landscape, long t, long margin) {
  if (modes.empty()) return -1;
  // Modes are tried in their order, so the first wide enough wins: widths 80, 136 and 160 with t =
  // 120 and margin 10 need 130 and give index 1. When none is wide enough the last mode is used;
  // -1 comes only when there are no modes.
  for (size_t i = 0; i < modes.size(); ++i) {
    if (modes[i].width(landscape) >= t + margin) return static_cast<int>(i);
  }
  return static_cast<int>(modes.size()) - 1;
}

long cfg_number(std::string_view key, std::string_view cfg, bool first_char) {
  std::string v = get_cfg_prm(key, cfg);
  if (first_char) v = v.substr(0, 1);
  return leading_number(v);
}

std::string margin_sequence(Runtime& rt, std::string_view section, long margin) {
  std::string value = get_cfg_prm(ru("ОТСТУП"), section);
  size_t h1 = value.find('#');
  if (h1 == std::string::npos) return value;
  size_t h2 = value.find('#', h1 + 1);
  // The text between the first two "#" is evaluated; when there is no second "#", the rest of the
  // value is the expression. "X#MARGIN+1#Y" with margin 5 gives X, the text of 6, then Y.
  std::string expr = value.substr(h1 + 1, h2 == std::string::npos ? std::string::npos : h2 - h1 - 1);
  std::string tail = h2 == std::string::npos ? "" : value.substr(h2 + 1);

  eval::Memvars& mv = rt.memvars();
  bool existed = mv.exists("MARGIN");
  Value saved = existed ? mv.get("MARGIN") : Value();
  // MARGIN holds the margin only while the expression runs. An existing variable is assigned and
  // later given back its value; a missing one is declared public and released afterwards.
  if (existed) {
    mv.assign("MARGIN", Value::integer(margin));
  } else {
    mv.declare_public("MARGIN", Value::integer(margin));
  }
  Value r;
  struct Restore {
    eval::Memvars& mv;
    bool existed;
    Value saved;
    // Restoring in a destructor undoes the change also when evaluate leaves by an exception.
    ~Restore() {
      if (existed) {
        mv.assign("MARGIN", saved);
      } else {
        mv.release("MARGIN");
      }
    }
  } restore{mv, existed, saved};
  r = eval::evaluate(rt, expr);
  return value.substr(0, h1) + text_of(r) + tail;
}

std::string start_param(Runtime& rt, std::string_view section, bool windows,
                        const StartSettings& s) {
  if (section.empty()) return "";
  std::string out = get_cfg_prm("RESET", section);
  out += get_cfg_prm(ru(s.orientation == 0 ? "КНИГА" : "АЛЬБОМ"), section);
  out += margin_sequence(rt, section, s.margin);
  // For a Windows profile, a WIDE setting above 0 replaces the mode sequence with an escape
  // sequence carrying that number. Otherwise the first mode whose number equals s.mode adds its
  // sequence, and no match adds nothing.
  if (windows && s.wide > 0) {
    out += "\x1b(s" + std::to_string(s.wide) + "H";
  } else {
    for (const PrintMode& m : print_modes(section)) {
      if (m.number == s.mode) {
        out += m.sequence;
        break;
      }
    }
  }
  if (windows && s.cp1251) out += "\x1b&c1P";
  return out;
}

std::string read_profiles(Runtime& rt) {
  std::string dir = registered_dir(rt, "printer");
  return read_or_empty(rt, dir + "printer.cfg");
}

std::string read_settings(Runtime& rt) {
  return read_or_empty(rt, text_of(get(rt, pub::CFGFILE)));
}

bool write_settings(Runtime& rt, std::string_view text, std::string* error) {
  std::string name = text_of(get(rt, pub::CFGFILE));
  if (name.empty()) {
    if (error) *error = ru("не задан файл параметров");
    return false;
  }
  os::Status s = os::write_whole(rtl::resolve_name(rt, name).path, text);
  if (!s.ok() && error) *error = s.message();
  return s.ok();
}

namespace {

long arg_number(const Args& a, size_t i, long fallback) {
  return i < a.size() && a[i].is_number() ? static_cast<long>(a[i].as_int()) : fallback;
}

// GETCFGPRM(key, text, length): by reference, text becomes the rest from the
// value on, so that the next call finds the next line with the same key.
Value getcfgprm(Runtime&, Args a) {
  std::string key = text_of(a[0]);
  std::string text = text_of(a[1]);
  CfgValue v = find_cfg_prm(key, text);
  if (!v.found()) return Value::string("");
  std::string value = text.substr(v.begin, v.end - v.begin);
  long len = arg_number(a, 2, -1);
  // A length of 0 gives "". A negative or absent length, or one beyond the value, keeps the value
  // whole.
  if (len >= 0 && static_cast<size_t>(len) < value.size()) value.resize(static_cast<size_t>(len));
  // The rest starts at the value, so the current line's key is gone and the next call finds the
  // following line with the key.
  if (a.is_ref(1)) a.assign(1, Value::string(text.substr(v.begin)));
  return Value::string(value);
}

// PUTCFGPRM(key, value, picture, text)
Value putcfgprm(Runtime& rt, Args a) {
  std::string value;
  // A non-empty picture formats the value by TRANSFORM. Otherwise a string is used as it is and a
  // number by its as_int; any other type sets an empty value.
  if (a[2].is_string() && !a[2].as_string().empty()) {
    Value args[2] = {a[1], a[2]};
    value = text_of(eval::call_function(rt, "TRANSFORM", Args(args, 2)));
  } else if (a[1].is_string()) {
    value = a[1].as_string();
  } else if (a[1].is_number()) {
    value = std::to_string(a[1].as_int());
  }
  std::string out = put_cfg_prm(text_of(a[0]), value, text_of(a[3]));
  if (a.is_ref(3)) a.assign(3, Value::string(out));
  return Value::string(out);
}

// GETPRINTERCFG(n, text)
Value getprintercfg(Runtime& rt, Args a) {
  if (!a[0].is_number()) return Value::string("");
  std::string text = a.size() > 1 && a[1].is_string() ? a[1].as_string() : read_profiles(rt);
  return Value::string(printer_section(static_cast<long>(a[0].as_int()), text));
}

// GETLISTPRINTERS(numbers, names, text)
Value getlistprinters(Runtime& rt, Args a) {
  std::string text = a.size() > 2 && a[2].is_string() ? a[2].as_string() : read_profiles(rt);
  std::vector<std::string> names;
  auto numbers = std::make_shared<eval::ArrayData>();
  for (const PrinterEntry& e : list_printers(text)) {
    numbers->items.push_back(Value::integer(e.number));
    names.push_back(e.name);
  }
  Value nums = Value::array(numbers);
  // Both arrays are written back through the first two arguments, and the numbers are also the
  // result.
  a.assign(0, nums);
  a.assign(1, list_of_texts(names));
  return nums;
}

// PRINTERCFG(key): the key's value in the configured printer's section, read
// afresh from both files.
Value printercfg(Runtime& rt, Args a) {
  std::string cfg = read_settings(rt);
  long n = cfg_number("i20_Printer=", cfg.empty() ? "1" : cfg);
  std::string profiles = read_profiles(rt);
  // As in the viewer: a printer missing from the list means the last one.
  std::vector<PrinterEntry> list = list_printers(profiles);
  bool listed = false;
  for (const PrinterEntry& e : list) listed = listed || e.number == n;
  // A configured number missing from the listed headers takes the last listed printer. With no
  // printers listed, the section and so the result are empty.
  if (!listed && !list.empty()) n = list.back().number;
  return Value::string(get_cfg_prm(text_of(a[0]), printer_section(n, profiles)));
}

// STARTPARAM(profile, windows): reads the viewer's print settings ORNT, NREG,
// MARGIN, WIDE and CPTEXT; sets FUPR for a printer sent sequences directly.
Value startparam(Runtime& rt, Args a) {
  std::string profile = text_of(a[0]);
  if (profile.empty()) return Value::string("");
  bool windows = a[1].is_logical() && a[1].as_logical();
  StartSettings s;
  s.orientation = number_of(get(rt, pub::VarName{"ORNT"}));
  s.mode = number_of(get(rt, pub::VarName{"NREG"}));
  s.margin = number_of(get(rt, pub::VarName{"MARGIN"}));
  s.wide = number_of(get(rt, pub::VarName{"WIDE"}));
  s.cp1251 = text_of(get(rt, pub::VarName{"CPTEXT"})) == "1251";
  // FUPR is set to 1 only for non-Windows profiles, and an empty profile returns before it is
  // touched.
  if (!windows) set(rt, pub::VarName{"FUPR"}, Value::integer(1));
  return Value::string(start_param(rt, profile, windows, s));
}

}  // namespace

void register_printcfg(eval::Registry& reg) {
  reg.function("GETCFGPRM", getcfgprm);            // a key's value in key-value text
  reg.function("PUTCFGPRM", putcfgprm);            // sets a key's value
  reg.function("GETPRINTERCFG", getprintercfg);    // one printer's section of printer.cfg
  reg.function("GETLISTPRINTERS", getlistprinters);  // numbers and names of the printers
  reg.function("PRINTERCFG", printercfg);          // a key of the configured printer
  reg.function("STARTPARAM", startparam);          // the start sequence of a print job
}

}  // namespace kvel::common
