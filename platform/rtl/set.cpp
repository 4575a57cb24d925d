// SET() and __SETCENTURY(): the settings object seen from the language.
#include "platform/rtl/set.h"

#include <string>

#include "platform/eval/runtime.h"
#include "platform/rtl/console_settings.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/rtl.h"
#include "platform/rtl/support.h"

namespace kvel::rtl {

using eval::Args;
using eval::Runtime;
using eval::Settings;
using eval::Value;

namespace {

// Templates so that reading const settings and changing them share the
// tables: `s` the evaluator's settings, `c` the console's.
template <class S, class C>
auto flag(S& s, C& c, int id) -> decltype(&s.exact) {
  // Maps a setting number to its logical field in the evaluator's or the console's settings. Any
  // number that is not a logical setting gives nullptr, so get_setting and put_setting then try
  // the number and text tables.
  switch (id) {
    case kSetExact:
      return &s.exact;
    case kSetFixed:
      return &s.fixed;
    case kSetExclusive:
      return &s.exclusive;
    case kSetSoftseek:
      return &s.softseek;
    case kSetUnique:
      return &s.unique;
    case kSetDeleted:
      return &s.deleted;
    case kSetCursor:
      return &c.cursor;
    case kSetConsole:
      return &c.console;
    case kSetAlternate:
      return &c.alternate;
    case kSetPrinter:
      return &c.printer;
    case kSetBell:
      return &c.bell;
    case kSetConfirm:
      return &c.confirm;
    case kSetEscape:
      return &c.escape;
    case kSetInsert:
      return &c.insert;
    case kSetIntensity:
      return &c.intensity;
    case kSetScoreboard:
      return &c.scoreboard;
    case kSetDelimiters:
      return &c.delimiters;
    case kSetWrap:
      return &c.wrap;
    case kSetMCenter:
      return &c.message_center;
    case kSetOptimize:
      return &s.optimize;
    case kSetHardCommit:
      return &s.hardcommit;
    default:
      return nullptr;
  }
}

// The integer settings, by the same scheme. The return type follows the constness of `s`, so one
// table serves both reading and changing.
template <class S, class C>
auto number(S& s, C& c, int id) -> decltype(&s.decimals) {
  switch (id) {
    case kSetDecimals:
      return &s.decimals;
    case kSetEpoch:
      return &s.epoch;
    case kSetTypeahead:
      return &c.typeahead;
    case kSetMargin:
      return &c.margin;
    case kSetMessage:
      return &c.message_row;
    default:
      return nullptr;
  }
}

// The text settings. Changing kSetDateFormat through this table also makes put_setting recompute
// the century flag.
template <class S, class C>
auto text(S& s, C& c, int id) -> decltype(&s.path) {
  switch (id) {
    case kSetDateFormat:
      return &s.date_format;
    case kSetPath:
      return &s.path;
    case kSetDefault:
      return &s.default_dir;
    case kSetAltFile:
      return &c.alternate_file;
    case kSetPrintFile:
      return &c.printer_file;
    case kSetDelimChars:
      return &c.delimiters_chars;
    default:
      return nullptr;
  }
}

// True when the format holds four year letters all in one case: "dd.mm.yyyy" gives true, while
// "dd/mm/yy" and a mixed "YyYy" give false.
bool has_century(const std::string& format) {
  return format.find("yyyy") != std::string::npos || format.find("YYYY") != std::string::npos;
}

}  // namespace

Value get_setting(Runtime& rt, int id) {
  const Settings& s = rt.settings();
  const ConsoleSettings& c = console_settings(rt);
  // The cursor is kept as a flag but reads as the number 1 or 0. This test must come before the
  // flag table, which also lists the cursor.
  if (id == kSetCursor) return Value::integer(c.cursor ? 1 : 0);
  // The device has no field of its own, only a printer flag, so it reads back as one of two names.
  if (id == kSetDevice) return Value::string(c.device_printer ? "PRINTER" : "SCREEN");
  if (const bool* b = flag(s, c, id)) return Value::logical(*b);
  if (const int* n = number(s, c, id)) return Value::integer(*n);
  if (const std::string* t = text(s, c, id)) return Value::string(*t);
  return {};
}

bool put_setting(Runtime& rt, int id, const Value& v) {
  Settings& s = rt.settings();
  ConsoleSettings& c = console_settings(rt);
  // The cursor takes a number here. A logical or "ON"/"OFF" for it falls through to the flag table
  // below.
  if (id == kSetCursor && v.is_number()) {
    c.cursor = v.as_int() != 0;
    return true;
  }
  if (id == kSetDevice && v.is_string()) {
    // A prefix test on the upper-cased text: "printer", "Prin" and "PRINTER.TXT" all choose the
    // printer, and anything else chooses the screen.
    c.device_printer = cp866::upper(v.as_string()).rfind("PRIN", 0) == 0;
    return true;
  }
  if (bool* b = flag(s, c, id)) {
    if (v.is_logical()) {
      *b = v.as_logical();
      return true;
    }
    if (v.is_string()) {
      std::string u = cp866::upper(v.as_string());
      if (u == "ON" || u == "OFF") {
        *b = u == "ON";
        return true;
      }
    }
    return false;
  }
  if (int* n = number(s, c, id)) {
    if (!v.is_number()) return false;
    *n = to_int(v);
    return true;
  }
  if (std::string* t = text(s, c, id)) {
    if (!v.is_string()) return false;
    *t = v.as_string();
    // Keeps the century flag in step with a format that is set directly: "dd.mm.yyyy" turns it on
    // and "dd.mm.yy" turns it off.
    if (id == kSetDateFormat) s.century = has_century(*t);
    return true;
  }
  return false;
}

void set_century(Settings& s, bool on) {
  std::string& f = s.date_format;
  // Only the first run of y/Y letters is rewritten, always in lower case: "DD/MM/YY" with on
  // becomes "DD/MM/yyyy", and "dd.mm.yyyy" with off becomes "dd.mm.yy".
  size_t y = f.find_first_of("yY");
  if (y != std::string::npos) {
    size_t run = f.find_first_not_of("yY", y);
    if (run == std::string::npos) run = f.size();
    f.replace(y, run - y, on ? "yyyy" : "yy");
  }
  // The flag changes even when the format has no year letters and so stays as it was.
  s.century = on;
}

namespace {

// Set(n [, value]): the previous value; a value other than NIL changes it.
Value set(Runtime& rt, Args args) {
  if (!args[0].is_number()) return {};
  int id = to_int(args[0]);
  Value old = get_setting(rt, id);
  // A refused value leaves the setting unchanged. The old value is returned either way, so the
  // caller cannot tell that the change failed.
  if (args.size() > 1 && !args[1].is_nil()) put_setting(rt, id, args[1]);
  return old;
}

// __SETCENTURY(value) returns the century flag from before the call. A value that is neither a
// logical nor "ON"/"OFF" changes nothing.
Value setcentury(Runtime& rt, Args args) {
  bool old = rt.settings().century;
  const Value& v = args[0];
  if (v.is_logical()) {
    set_century(rt.settings(), v.as_logical());
  } else if (v.is_string()) {
    std::string u = cp866::upper(v.as_string());
    if (u == "ON" || u == "OFF") set_century(rt.settings(), u == "ON");
  }
  return Value::logical(old);
}

}  // namespace

void register_settings(eval::Registry& reg) {
  reg.function("SET", set);
  reg.function("__SETCENTURY", setcentury);
}

}  // namespace kvel::rtl
