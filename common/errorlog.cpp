/*
 * Builds the error log and the trace log and registers them, with a few helpers, as runtime
 * functions. error_log_text assembles one CR LF text: date and host, system and memory, the SET
 * values, each open work area, the error object's fields, the call stack and a picture of the
 * screen. logerror writes that text, falling back to "error.log" and then to the runner's final
 * report. tracelog appends an entry per call while the runner's trace flag is on, and TraceOn
 * raises that flag for a scope. Calls into other runtime functions go through quiet_call, so their
 * errors yield defaults rather than interrupting the report.
 */
#include "common/errorlog.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "common/cp866_text.h"
#include "common/errorsys.h"
#include "common/publics.h"
#include "common/runner.h"
#include "platform/eval/eval.h"
#include "platform/os/file.h"
#include "platform/rtl/console_settings.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/files.h"
#include "platform/screen/screen.h"

namespace kvel::common {

using eval::Args;
using eval::ErrorObject;
using eval::Runtime;
using eval::Value;

namespace {

constexpr const char* kEol = "\r\n";

// Pads both sides up to width, with the odd fill character on the right: "ab" in width 7 gives 2
// fills left and 3 right. A title already that wide, or a width of zero or less, comes back
// unchanged.
std::string centred(const std::string& title, int width, char fill) {
  if (width <= 0) return title;
  int n = static_cast<int>(title.size());
  if (n >= width) return title;
  int left = (width - n) / 2;
  return std::string(static_cast<size_t>(left), fill) + title +
         std::string(static_cast<size_t>(width - n - left), fill);
}

// "999,999": seven characters, right-aligned, a comma between thousands.
std::string line_picture(int line) {
  char buf[32];
  // 12345 gives " 12,345": the thousands go in a three-wide field before the comma, so the picture
  // stays seven characters like the plain "%7d" form.
  if (line >= 1000) {
    std::snprintf(buf, sizeof buf, "%3d,%03d", line / 1000 % 1000, line % 1000);
  } else {
    std::snprintf(buf, sizeof buf, "%7d", line);
  }
  return buf;
}

std::string onoff(bool b) { return b ? "ON" : "OFF"; }
std::string tf(bool b) { return b ? ".T." : ".F."; }

std::string hostname() {
  // The buffer is zeroed and one byte is held back, so the name stays terminated even if it is cut
  // short; a failed call gives an empty name.
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string os_name() {
  struct utsname u {};
  // Joins the four uname fields with spaces; if uname fails the name is just "Linux".
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
}

// Scans /proc/meminfo as key, value, unit triples and returns MemAvailable in kB. When that is not
// found, sysinfo's free RAM is converted to kB; when that also fails the result is 0.
long free_memory_kb() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  long value = 0;
  std::string unit;
  while (in >> key >> value >> unit) {
    if (key == "MemAvailable:") return value;
  }
  struct sysinfo si {};
  if (sysinfo(&si) == 0) return static_cast<long>(si.freeram / 1024 * si.mem_unit);
  return 0;
}

std::string compiler() {
#if defined(__clang__)
  return std::string("Clang ") + __clang_version__;
#elif defined(__GNUC__)
  return std::string("GNU C++ ") + __VERSION__;
#else
  return "C++";
#endif
}

// Calls the named function only if it is registered, under a handler that answers every error with
// the fallback, and turns a Break into an empty Value, so the report can be built while the
// runtime is in an error state.
Value quiet_call(Runtime& rt, const char* name, std::vector<Value> args = {}) {
  eval::ScopedErrorHandler quiet(rt,
                                 [](Runtime&, ErrorObject&) { return eval::Answer::fallback(); });
  try {
    return call_if_present(rt, name, std::move(args));
  } catch (const eval::Break&) {
    return {};
  }
}

std::string settings_lines(Runtime& rt) {
  const eval::Settings& s = rt.settings();
  const rtl::ConsoleSettings& c = rtl::console_settings(rt);
  Runner& r = runner(rt);
  screen::Screen& scr = screen::screen_of(rt);
  // Each line is the dotted name, ": " and the upper-cased value; many entries are fixed text, and
  // only those read from the settings, console settings, runner and screen follow the current
  // state.
  auto line = [](const char* name, const std::string& v) {
    return dotted(name) + ": " + rtl::cp866::upper(v) + kEol;
  };
  std::string t;
  t += line("SET ALTERNATE", onoff(c.alternate));
  t += line("SET ALTFILE", c.alternate_file);
  t += line("SET AUTOPEN", onoff(true));
  t += line("SET AUTORDER", "0");
  t += line("SET AUTOSHARE", "0");
  t += line("SET BACKGROUNDTASKS", onoff(false));
  t += line("SET BACKGROUNDTICK", onoff(false));
  t += line("SET BELL", onoff(c.bell));
  t += line("SET BLINK", tf(false));
  t += line("SET CANCEL", onoff(true));
  t += line("SET CENTURY", onoff(s.century));
  t += line("SET COLOR", scr.colour_text());
  t += line("SET CONFIRM", onoff(c.confirm));
  t += line("SET CONSOLE", onoff(c.console));
  t += line("SET COUNT", "0");
  t += line("SET CURSOR", std::to_string(scr.cursor_shape()));
  t += line("SET DATE FORMAT", s.date_format);
  t += line("SET DBFLOCKSCHEME", "1");
  t += line("SET DEBUG", onoff(false));
  t += line("SET DECIMALS", std::to_string(s.decimals));
  t += line("SET DEFAULT", s.default_dir);
  t += line("SET DEFEXTENSIONS", onoff(true));
  t += line("SET DELETED", onoff(s.deleted));
  t += line("SET DELIMCHARS", c.delimiters_chars);
  t += line("SET DELIMETERS", onoff(c.delimiters));
  t += line("SET DEVICE", c.device_printer ? "PRINTER" : "SCREEN");
  t += line("SET DIRCASE", "0");
  t += line("SET DIRSEPARATOR", "/");
  t += line("SET EOL", "13");
  t += line("SET EPOCH", std::to_string(s.epoch));
  t += line("SET ERRORLOG", r.start_dir + r.error_log + "," + tf(r.error_log_append));
  t += line("SET ERRORLOOP", "8");
  t += line("SET ESCAPE", onoff(c.escape));
  t += line("SET EVENTMASK", "128");
  t += line("SET EXACT", onoff(s.exact));
  t += line("SET EXCLUSIVE", onoff(s.exclusive));
  t += line("SET EXIT", onoff(false));
  t += line("SET EXTRA", onoff(false));
  t += line("SET EXTRAFILE", "");
  t += line("SET FILECASE", "0");
  t += line("SET FIXED", onoff(s.fixed));
  t += line("SET FORCEOPT", onoff(false));
  t += line("SET HARDCOMMIT", onoff(s.hardcommit));
  t += line("SET IDLEREPEAT", onoff(true));
  t += line("SET INSERT", onoff(c.insert));
  t += line("SET INTENSITY", onoff(c.intensity));
  t += line("SET LANGUAGE", "RU866");
  t += line("SET MARGIN", std::to_string(c.margin));
  t += line("SET MBLOCKSIZE", "64");
  t += line("SET MCENTER", onoff(c.message_center));
  t += line("SET MESSAGE", std::to_string(c.message_row));
  t += line("SET MFILEEXT", "");
  t += line("SET OPTIMIZE", onoff(s.optimize));
  t += line("SET OUTPUTSAFETY", onoff(true));
  t += line("SET PATH", s.path);
  t += line("SET PRINTER", onoff(c.printer));
  t += line("SET PRINTERJOB", "");
  t += line("SET PRINTFILE", c.printer_file);
  t += line("SET SCOREBOARD", onoff(c.scoreboard));
  t += line("SET SCROLLBREAK", onoff(true));
  t += line("SET SOFTSEEK", onoff(s.softseek));
  t += line("SET STRICTREAD", onoff(true));
  t += line("SET TRACE", onoff(r.trace));
  t += line("SET TRACEFILE", r.start_dir + r.trace_file);
  t += line("SET TRACESTACK", std::to_string(r.trace_stack));
  t += line("SET TRIMFILENAME", onoff(false) == "OFF" ? ".F." : ".T.");
  t += line("SET TYPEAHEAD", std::to_string(c.typeahead));
  t += line("SET UNIQUE", onoff(s.unique));
  t += line("SET VIDEOMODE", "0");
  t += line("SET WRAP", onoff(c.wrap));
  return t;
}

std::string work_areas(Runtime& rt) {
  std::string t;
  // Without a registered ALIAS function no work areas are listed.
  if (!rt.registry().find("ALIAS")) return t;
  Value current = quiet_call(rt, "SELECT");
  // Probes areas 1 to 600 and skips those with an empty alias; each listed area is selected so
  // RECNO, DBFILTER and the rest report on it.
  for (int n = 1; n <= 600; ++n) {
    std::string alias = text_of(quiet_call(rt, "ALIAS", {Value::integer(n)}));
    if (alias.empty()) continue;
    quiet_call(rt, "DBSELECTAREA", {Value::integer(n)});
    t += dotted("Select()") + ": " + std::to_string(n) + kEol;
    t += dotted("Alias()") + ": " + alias + kEol;
    t += dotted("RecNo()") + ": " + value_text(rt, quiet_call(rt, "RECNO")) + kEol;
    t += dotted("DbFilter()") + ": " + text_of(quiet_call(rt, "DBFILTER")) + kEol;
    t +=
        "Relation Exp. .....: " + text_of(quiet_call(rt, "DBRELATION", {Value::integer(1)})) + kEol;
    t += dotted("IndexOrd()") + ": " + value_text(rt, quiet_call(rt, "INDEXORD")) + kEol;
    t += dotted("IndexKey()") + ": " +
         rtl::cp866::upper(text_of(quiet_call(rt, "INDEXKEY", {Value::integer(0)}))) + kEol;
    t += kEol;
  }
  // The area selected before the scan is restored, but only when SELECT returned a number.
  if (current.is_number()) quiet_call(rt, "DBSELECTAREA", {current});
  return t;
}

}  // namespace

// Logicals become On/Off in switch form or .T./.F. otherwise, and everything is upper-cased, so
// the switch form reads ON or OFF.
std::string strvalue(Runtime& rt, const Value& v, bool switch_form) {
  std::string s;
  if (v.is_logical()) {
    s = switch_form ? (v.as_logical() ? "On" : "Off") : (v.as_logical() ? ".T." : ".F.");
  } else {
    s = value_text(rt, v);
  }
  return rtl::cp866::upper(s);
}

std::string error_log_text(Runtime& rt, const ErrorObject& e) {
  screen::Screen& scr = screen::screen_of(rt);
  const int w = scr.max_col();  // columns - 1
  std::string picture;
  // The screen picture is taken before any report text is built; each row is framed by '|'. With w
  // of 0 nothing is taken, and the report says no picture is available.
  if (w > 0) {
    for (int r = 0; r <= scr.max_row(); ++r) {
      std::string row;
      for (int c = 0; c <= scr.max_col(); ++c) row += static_cast<char>(scr.cell(r, c).ch);
      picture += "|" + row + "|" + kEol;
    }
  }
  Runner& run = runner(rt);
  std::string t;
  // Headings are centred in w columns, one less than the screen width.
  auto heading = [&](const char* utf8) { t += centred(ru(utf8), w, '-') + kEol; };
  auto item = [&](const char* utf8_label, const std::string& v) {
    t += dotted(ru(utf8_label)) + ": " + v + kEol;
  };
  auto blank = [&] { t += kEol; };
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char hms[16];
  std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  os::PathLayer& paths = rtl::paths(rt);
  heading("Korvelin Error Log");
  blank();
  item("Дата", rtl::dtoc(rt.settings(), rtl::today()));
  item("Время", hms);
  blank();
  item("Программа", run.program);
  item("Рабочая станция", hostname());
  blank();
  item("Операционная система", os_name());
  item("Текущий диск", std::string(1, paths.current_drive()));
  item("Текущий каталог", paths.current_dir());
  // Free space is that of the current directory's disk, and 0 when it cannot be read.
  os::Result<uint64_t> free = os::disk_free(".");
  item("Доступно на диске", free.ok() ? std::to_string(*free) : "0");
  item("Доступно оп.памяти", std::to_string(free_memory_kb()));
  blank();
  item("Версия Korvelin", "kvel 1.0");
  item("Дата сборки Korvelin", std::string(__DATE__) + " " + __TIME__);
  item("Компилятор", compiler());
  item("Multi Threading", "NO");
  item("VM Optimization", "2");
  item("Текущая раб.область.", value_text(rt, quiet_call(rt, "SELECT")));
  blank();
  heading("Информация о среде исполнения");
  blank();
  t += settings_lines(rt);
  blank();
  heading("Информация о рабочих областях");
  blank();
  t += work_areas(rt);
  heading("Информация об ошибке");
  blank();
  t += dotted("SubSystem()") + ": " + e.subsystem + kEol;
  t += dotted("SubCode()") + ": " + std::to_string(e.sub_code) + kEol;
  t += dotted("CanDefault()") + ": " + tf(e.can_default) + kEol;
  std::string standard = generic_text(e.gen_code);
  // The generic text for gen_code is preferred; the object's own description is used only when
  // that text is empty.
  t += dotted("Description()") + ": " + (standard.empty() ? e.description : standard) + kEol;
  t += dotted("Operation()") + ": " + e.operation + kEol;
  t += error_arguments(rt, e, std::string(kEol) + " ") + kEol;
  t += dotted("FileName()") + ": " + e.filename + kEol;
  t += dotted("OsCode()") + ": " + std::to_string(e.os_code) + kEol;
  heading("Стэк вызовов");
  blank();
  t += error_msg_prin(rt, e, kEol) + kEol;
  blank();
  // Frame names are cut to 20 characters before the dots, and line numbers go through
  // line_picture.
  auto frame_line = [&](const std::string& name, int line, const std::string& module) {
    std::string n = name.substr(0, 20);
    t += dotted(n) + ": " + line_picture(line) + ru(" в Модуле: ") + module + kEol;
  };
  // The error's own frame comes first, then the call stack from innermost outward; the innermost
  // call is skipped when it has the error's procedure name, so that frame is not listed twice.
  frame_line(e.procedure, e.line, e.module);
  const auto& calls = rt.calls();
  for (size_t i = calls.size(); i-- > 0;) {
    if (i + 1 == calls.size() && calls[i].name == e.procedure) continue;
    frame_line(calls[i].name, calls[i].line, calls[i].module);
  }
  blank();
  blank();
  if (!picture.empty()) {
    t += centred(ru(" Снимок экрана "), w, '#') + kEol;
    blank();
    // The border has w + 1 dashes, matching the max_col + 1 characters of each picture row.
    std::string border = "+" + std::string(static_cast<size_t>(w + 1), '-') + "+" + kEol;
    t += border + picture + border;
    blank();
    blank();
  } else {
    t += ru(" Снимок экрана не доступен") + kEol;
  }
  return t;
}

bool logerror(Runtime& rt, const ErrorObject& e) {
  std::string text;
  // Any exception while building the text abandons the log; every path of logerror returns false.
  try {
    text = error_log_text(rt, e);
  } catch (...) {
    return false;
  }
  Runner& r = runner(rt);
  std::string name = r.start_dir + r.error_log;
  if (!os::write_whole(rtl::resolve_name(rt, name).path, text).ok()) {
    // When the configured name already is "error.log" in any case, the second write is not tried.
    std::string lower = rtl::cp866::lower(r.error_log);
    // The last resort is "error.log" in the current directory; when that
    // cannot be written either, the log goes to standard error with the
    // final report, so what the user must see is never lost.
    if (lower == "error.log" || !os::write_whole("error.log", text).ok()) {
      r.final_report += ru("\nЖурнал ошибок не записан: ") + name + "\n" + text;
    }
  }
  return false;
}

TraceOn::TraceOn(Runtime& rt) {
  // Without a Runner this does nothing; with one it remembers the trace flag and sets it, and the
  // destructor puts the remembered value back.
  Runner* r = rt.find<Runner>();
  trace_ = r ? &r->trace : nullptr;
  if (trace_) was_ = *trace_, *trace_ = true;
}

TraceOn::~TraceOn() {
  if (trace_) *trace_ = was_;
}

bool tracelog(Runtime& rt, const std::vector<Value>& values) {
  Runner& r = runner(rt);
  // With tracing off nothing is written, and true is still returned.
  if (!r.trace) return true;
  std::string name = r.start_dir + r.trace_file;
  // A name with neither '/' nor '\' gets "./" in front before it is resolved.
  if (name.find_first_of("/\\") == std::string::npos) name = "./" + name;
  std::string t;
  const auto& calls = rt.calls();
  // trace_stack 1 writes the innermost frame as "[module->name] (line)"; 2 or more also lists each
  // caller, starting with the nearest, each indented 30 spaces.
  if (r.trace_stack > 0) {
    std::string module = calls.empty() ? "" : calls.back().module;
    std::string fn = calls.empty() ? "" : calls.back().name;
    int line = calls.empty() ? 0 : calls.back().line;
    t += "[" + module + "->" + fn + "] (" + std::to_string(line) + ")";
    if (r.trace_stack > 1 && calls.size() > 1) {
      t += std::string(" Called from: ") + kEol;
      for (size_t i = calls.size() - 1; i-- > 0;) {
        t += std::string(30, ' ') + calls[i].module + "->" + calls[i].name + "(" +
             std::to_string(calls[i].line) + ")" + kEol;
      }
    } else {
      t += kEol;
    }
  }
  // Each value gets its own line with its type letter and its text between >>> and <<<, and the
  // entry ends with a blank line.
  for (const Value& v : values) {
    t += "Type: " + std::string(1, v.valtype()) + " >>>" + value_text(rt, v) + "<<<" + kEol;
  }
  t += kEol;
  // The file is appended in binary mode so CR LF is written as is; if it cannot be opened, nothing
  // is written and true is still returned.
  std::ofstream out(rtl::resolve_name(rt, name).path, std::ios::binary | std::ios::app);
  out << t;
  return true;
}

namespace {

Value logerror_fn(Runtime& rt, Args args) {
  // Only an error object argument is logged; the result is .F. either way.
  if (ErrorObject* e = eval::error_of(args[0])) logerror(rt, *e);
  return Value::logical(false);
}

Value fwriteline_fn(Runtime& rt, Args args) {
  // Writes the text and CR LF to the handle in the first argument. An unknown handle, or a
  // non-number read as -1, returns 0, as does a failed write; otherwise the result is the number
  // of bytes written.
  std::string text = text_of(args[1]) + kEol;
  auto& handles = rtl::files(rt).handles;
  auto it = handles.find(static_cast<int>(number_of(args[0], -1)));
  if (it == handles.end()) return Value::integer(0);
  os::Result<size_t> n = it->second.write(text.data(), text.size());
  return Value::integer(n.ok() ? static_cast<int64_t>(*n) : 0);
}

Value strvalue_fn(Runtime& rt, Args args) {
  // The switch form is used only when the second argument is a logical true.
  return Value::string(strvalue(rt, args[0], args[1].is_logical() && args[1].as_logical()));
}

Value tracelog_fn(Runtime& rt, Args args) {
  std::vector<Value> v;
  for (size_t i = 0; i < args.size(); ++i) v.push_back(args[i]);
  return Value::logical(tracelog(rt, v));
}

}  // namespace

void register_errorlog(eval::Registry& reg) {
  reg.function("LOGERROR", logerror_fn);      // write the error log
  reg.function("FWRITELINE", fwriteline_fn);  // a text and CR LF to an open file
  reg.function("STRVALUE", strvalue_fn);      // a value as the logs show it
  reg.function("TRACELOG", tracelog_fn);      // one trace entry while tracing is on
}

}  // namespace kvel::common
