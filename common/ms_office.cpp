/*
 * Implements the spreadsheet-automation functions registered by register_ms_office by driving an
 * office suite through office::Bridge, with the application object kept in the public OAPPLICATION
 * between calls. MSORUNMACRO ties them together. office_prepare resolves and checks the paths and
 * copies the template to the result file. Then, inside office_recovery, mso_steps gets the
 * application, saves the settings, opens the result workbook, finds its window, imports the module
 * and runs the macro; on an empty answer it removes the module, restores the settings, stores and
 * closes the workbook. The settings live in a process-wide AppState, not in the suite. Failures go
 * to office_alert and/or office_trace, and mso_give_up closes and stops the suite after a failed
 * run.
 */
#include "common/ms_office.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/errorlog.h"
#include "common/ms_reg.h"
#include "common/ms_wind.h"
#include "common/publics.h"
#include "common/runner.h"
#include "platform/office/bridge.h"
#include "platform/office/finder.h"
#include "platform/rtl/files.h"
#include "platform/screen/screen.h"

namespace kvel::common {

using eval::Args;
using eval::ErrorObject;
using eval::Runtime;
using eval::Value;
using office::Outcome;
namespace fs = std::filesystem;

namespace {

// The public that carries the application object from call to call: msogetapp_impl creates it when
// absent and clears it on failure, and mso_give_up clears it after a failed run.
constexpr std::string_view kOApplication = "OAPPLICATION";
// Fallback application name for the notices when office_app_name returns an empty name.
constexpr std::string_view kAppId = "Excel.Application";

// The spreadsheet application's settings that a run changes and puts back,
// in the order of the saved state list. The headless suite has no screen,
// animations or alerts to switch, so the values are kept here and read
// back as the description set them.
constexpr const char* kStateNames[] = {"EnableAnimations", "DisplayAlerts", "Interactive",
                                       "ScreenUpdating",   "WindowState",   "Calculation"};
// Values for the WindowState and Calculation slots: AppState starts with the normal/automatic
// pair, and mso_steps writes the minimized/manual pair.
constexpr long kWindowMinimized = -4140;
constexpr long kWindowNormal = -4143;
constexpr long kCalculationManual = -4135;
constexpr long kCalculationAutomatic = -4105;

// Six slots in kStateNames order: the four flags start true, then the normal window state and
// automatic calculation.
struct AppState {
  Value values[6] = {Value::logical(true), Value::logical(true), Value::logical(true),
                     Value::logical(true), Value::integer(kWindowNormal),
                     Value::integer(kCalculationAutomatic)};
};
// Created on first use; MSOSAVESTATE, MSORESTSTATE and mso_steps all read and write this one
// instance.
AppState& app_state() {
  static AppState s;  // one suite per process, so one set of its settings
  return s;
}

// A copy of OAPPLICATION, or nil while that public does not exist yet.
Value kept_application(Runtime& rt) {
  Value* v = rt.memvars().find(kOApplication);
  return v ? *v : Value();
}

// Only a remote object of the bridge counts; nil, strings or numbers fail.
bool usable_object(const Value& v) { return office::is_remote(v); }

// The application object: the suite's desktop, the frame of every document.
Value msogetapp_impl(Runtime& rt, bool force) {
  // The public is made first, so the set() calls below always find a variable to write.
  if (!rt.memvars().find(kOApplication)) make_public(rt, kOApplication, Value());
  // A forced call ignores a kept object and starts the suite again.
  if (!force) {
    Value kept = kept_application(rt);
    if (usable_object(kept)) return kept;
  }
  office::Install where = office::find_office();
  Outcome o = office::failure("Excel.Application is not installed");
  // Starting needs a found, usable installation with its spreadsheet part; otherwise o stays the
  // "not installed" failure.
  if (where.usable() && where.calc) {
    office::Reply r = office::Bridge::instance().start(where);
    o = r.ok() ? office::new_instance(rt, "com.sun.star.frame.Desktop")
               : office::failure(to866(r.error));
  }
  // A successful call that returns no remote object is also a failure, reported as "no desktop";
  // OAPPLICATION is reset to nil so later calls do not reuse a stale value.
  if (!o.ok() || !usable_object(o.value)) {
    ErrorObject e = automation_error("CreateObject", o.ok() ? office::failure("no desktop") : o);
    std::string title = to866("Excel.Application не доступен !");
    office_alert(rt, {title, e.description});
    office_trace(rt, {Value::string(title), Value::string(e.description)}, &e);
    set(rt, pub::VarName{kOApplication}, Value());
    return Value();
  }
  set(rt, pub::VarName{kOApplication}, o.value);
  return o.value;
}

// Only a logical .T. forces a restart; any other argument, or none, reuses the kept object.
Value msogetapp(Runtime& rt, Args args) {
  return msogetapp_impl(rt, args[0].is_logical() && args[0].as_logical());
}

// The application as far as it is already there: MSOSAVESTATE and
// MSORESTSTATE do nothing without one and never start the suite.
bool application_answers(Runtime& rt, std::string* why) {
  if (!usable_object(kept_application(rt))) {
    *why = "no application";
    return false;
  }
  if (!office::Bridge::instance().alive()) {
    *why = "the application has ended";
    return false;
  }
  return true;
}

// Returns a new array holding copies of the six AppState values, or nil when the application does
// not answer.
Value msosavestate_impl(Runtime& rt) {
  std::string why;
  if (!application_answers(rt, &why)) {
    // Logged only when an object is kept but the bridge has died; with no application at all
    // nothing is traced.
    if (usable_object(kept_application(rt))) {
      ErrorObject e = automation_error("msoSaveState", office::failure(why));
      office_trace(rt, {Value::string("error msoSaveState"), Value::string(e.description)}, &e);
    }
    return Value();
  }
  Value list = Value::new_array();
  for (const Value& v : app_state().values) list.as_array()->items.push_back(v);
  return list;
}

Value msosavestate(Runtime& rt, Args) { return msosavestate_impl(rt); }

// A nil or empty list is ignored, and nil items leave their slot unchanged: {.F., NIL} changes
// only EnableAnimations.
void msoreststate_impl(Runtime& rt, const Value& state) {
  if (!state.is_array() || state.as_array()->items.empty()) return;
  std::string why;
  if (!application_answers(rt, &why)) {
    if (usable_object(kept_application(rt))) {
      ErrorObject e = automation_error("msoRestState", office::failure(why));
      office_trace(rt, {Value::string("error msoRestState"), Value::string(e.description)}, &e);
    }
    return;
  }
  const auto& items = state.as_array()->items;
  // The calculation mode (the sixth) is not put back: the workbook keeps it.
  for (size_t i = 0; i < 5 && i < items.size(); ++i) {
    if (!items[i].is_nil()) app_state().values[i] = items[i];
  }
}

Value msoreststate(Runtime& rt, Args args) {
  msoreststate_impl(rt, args[0]);
  return Value();
}

// Collects one office::property per pair; the first failure is stored in *failure and the result
// is nil.
Value property_list(Runtime& rt, const std::vector<std::pair<std::string_view, Value>>& props,
                    Outcome* failure) {
  Value list = Value::new_array();
  for (const auto& [name, v] : props) {
    Outcome p = office::property(rt, name, v);
    if (!p.ok()) {
      *failure = p;
      return Value();
    }
    list.as_array()->items.push_back(p.value);
  }
  return list;
}

// Resolves the name, requires an existing regular file, opens it through the desktop into a new
// frame ("_blank") and returns the document object; every failure is alerted and traced, and nil
// is returned.
Value msoopendoc_impl(Runtime& rt, const Value& file) {
  std::string path = office_full_path(rt, file);
  Outcome o = office::failure("file not found");
  if (!path.empty() && office_file_exists(path)) {
    Value app = msogetapp_impl(rt, false);
    // msogetapp_impl has already alerted, so this returns without a second message.
    if (app.is_nil()) return Value();
    // Hidden: the headless suite cannot show a document window; macros
    // of the document may run without asking.
    Value props = property_list(
        rt, {{"Hidden", Value::logical(true)}, {"MacroExecutionMode", Value::integer(4)}}, &o);
    if (!props.is_nil()) {
      o = office::remote_call(rt, app, "loadComponentFromURL",
                              {Value::string(office_file_url(path)), Value::string("_blank"),
                               Value::integer(0), props});
      // A load that succeeds but yields no remote object is still a failure.
      if (o.ok() && !usable_object(o.value)) o = office::failure("the document cannot be loaded");
    }
  }
  if (o.ok()) return o.value;
  ErrorObject e = automation_error("Workbooks.Open", o);
  office_alert(rt, {to866(" Ошибка открытия файла "), path, e.description});
  office_trace(rt, {Value::string(to866("Ошибка открытия файла")), Value::string(path)}, &e);
  return Value();
}

Value msoopendoc(Runtime& rt, Args args) { return msoopendoc_impl(rt, args[0]); }

// The container window of the open document whose title is that name.
Outcome window_of(Runtime& rt, const std::string& name) {
  Value app = kept_application(rt);
  Outcome list = office::remote_call(rt, app, "getComponents", {});
  if (list.ok()) list = office::remote_call(rt, list.value, "createEnumeration", {});
  if (!list.ok()) return list;
  for (;;) {
    Outcome more = office::remote_call(rt, list.value, "hasMoreElements", {});
    if (!more.ok()) return more;
    if (!more.value.is_logical() || !more.value.as_logical()) break;
    Outcome doc = office::remote_call(rt, list.value, "nextElement", {});
    if (!doc.ok()) return doc;
    Outcome title = office::remote_call(rt, doc.value, "getTitle", {});
    if (!title.ok() || eval::upper_name(text_of(title.value)) != eval::upper_name(name)) continue;
    Outcome w = office::remote_call(rt, doc.value, "getCurrentController", {});
    if (w.ok()) w = office::remote_call(rt, w.value, "getFrame", {});
    if (w.ok()) w = office::remote_call(rt, w.value, "getContainerWindow", {});
    return w;
  }
  return office::failure("no window of that name");
}

// Works only with an application already kept; it never starts the suite. Any failure is alerted
// and traced, and nil is returned.
Value msogetwindow_impl(Runtime& rt, const Value& name) {
  std::string n = text_of(name);
  Outcome w = usable_object(kept_application(rt)) ? window_of(rt, n) : office::failure("no application");
  if (w.ok() && usable_object(w.value)) return w.value;
  ErrorObject e = automation_error("Windows.Item", w);
  office_alert(rt, {to866("Ошибка при работе с окнами"), e.description});
  office_trace(rt,
               {Value::string(to866("Ошибка при работе с окнами oApplication:Windows:Item( sName )")),
                Value::string(n)},
               &e);
  return Value();
}

Value msogetwindow(Runtime& rt, Args args) { return msogetwindow_impl(rt, args[0]); }

// A module exported from the spreadsheet's macro editor starts with
// attribute lines; the first names the module.
struct ModuleText {
  std::string name;
  std::string body;
};
// The name defaults to the file stem. Leading lines starting "Attribute " are consumed, and one
// mentioning VB_Name takes the text between its first two quotes. For example, Data.bas with
// Attribute VB_Name = "Loader" gives "Loader". Everything after those lines is the body.
ModuleText parse_module(const std::string& bytes, const std::string& path) {
  ModuleText m;
  m.name = fs::path(path).stem().string();
  size_t at = 0;
  while (at < bytes.size()) {
    size_t eol = bytes.find('\n', at);
    std::string line = bytes.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    if (line.rfind("Attribute ", 0) != 0) break;
    size_t q1 = line.find('"');
    size_t q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
    if (line.find("VB_Name") != std::string::npos && q2 != std::string::npos) {
      m.name = line.substr(q1 + 1, q2 - q1 - 1);
    }
    at = eol == std::string::npos ? bytes.size() : eol + 1;
  }
  m.body = bytes.substr(at);
  // The compatibility option is added only when the body, upper-cased, does not already contain
  // it.
  if (eval::upper_name(m.body).find("OPTION VBASUPPORT") == std::string::npos) {
    m.body = "Option VBASupport 1\n" + m.body;
  }
  return m;
}

// Turns on compatibility mode on the document's libraries, then returns the library "Standard",
// creating it first when it is missing.
Outcome document_library(Runtime& rt, const Value& workbook) {
  Outcome libs = office::remote_get(rt, workbook, "BasicLibraries");
  if (!libs.ok()) return libs;
  // The modules run in the suite's compatibility mode for the spreadsheet's
  // macro language (Cells, Range, ActiveSheet, ...).
  Outcome s = office::remote_set(rt, libs.value, "VBACompatibilityMode", Value::logical(true));
  if (!s.ok()) return s;
  Outcome has = office::remote_call(rt, libs.value, "hasByName", {Value::string("Standard")});
  if (!has.ok()) return has;
  if (!has.value.as_logical()) {
    Outcome c = office::remote_call(rt, libs.value, "createLibrary", {Value::string("Standard")});
    if (!c.ok()) return c;
  }
  return office::remote_call(rt, libs.value, "getByName", {Value::string("Standard")});
}

// Reads the whole file as bytes, puts its body into the document's Standard library and returns
// the name used; nil after an alert and trace on any failure.
Value msoaddmodule_impl(Runtime& rt, const Value& workbook, const Value& file) {
  std::string path = office_full_path(rt, file);
  Outcome o = office::failure("file not found");
  std::ifstream in(path, std::ios::binary);
  if (!path.empty() && office_file_exists(path) && in) {
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ModuleText m = parse_module(bytes, path);
    o = document_library(rt, workbook);
    // Like the spreadsheet's import, a name already taken gets a number.
    std::string name = m.name;
    // Tries the name, then name1, name2 and so on: with "Loader" and "Loader1" taken, the module
    // becomes "Loader2".
    for (int n = 1; o.ok(); ++n) {
      Outcome has = office::remote_call(rt, o.value, "hasByName", {Value::string(name)});
      if (!has.ok()) {
        o = has;
        break;
      }
      if (!has.value.as_logical()) break;
      name = m.name + std::to_string(n);
    }
    if (o.ok()) {
      Outcome put = office::remote_call_json(rt, o.value, "insertByName",
                                             {office::to_json(Value::string(name)), office::file_text(m.body)});
      if (put.ok()) return Value::string(name);
      o = put;
    }
  }
  ErrorObject e = automation_error("VBComponents.Import", o);
  office_alert(rt, {to866("Ошибка импорта модуля в VBA"), path, e.description});
  office_trace(rt, {Value::string(to866("Ошибка импорта модуля в VBA")), Value::string(path)}, &e);
  return Value();
}

Value msoaddmodule(Runtime& rt, Args args) { return msoaddmodule_impl(rt, args[0], args[1]); }

// Removes the named module from Standard; a failure is only traced, not alerted, and gives false.
bool msodelmodule_impl(Runtime& rt, const Value& workbook, const Value& component) {
  Outcome o = document_library(rt, workbook);
  if (o.ok()) o = office::remote_call(rt, o.value, "removeByName", {component});
  if (o.ok()) return true;
  ErrorObject e = automation_error("VBComponents.Remove", o);
  office_trace(rt, {Value::string(to866("Ошибка удаления модуля в VBA")), component}, &e);
  return false;
}

Value msodelmodule(Runtime& rt, Args args) {
  return Value::logical(msodelmodule_impl(rt, args[0], args[1]));
}

// "12;Нет данных;Main": generic code, description, procedure.
std::vector<std::string> result_fields(const std::string& text) {
  std::vector<std::string> f;
  size_t at = 0;
  for (;;) {
    size_t semi = text.find(';', at);
    f.push_back(text.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  f.resize(std::max<size_t>(f.size(), 3));
  return f;
}

// Runs the macro of the imported module with the data file's path: the
// text it returns, or the failure.
Outcome run_macro(Runtime& rt, const Value& workbook, const std::string& module,
                  const std::string& macro, const std::string& data) {
  // "Main" is looked for in the imported module; "Module.Main" names its module.
  std::string qualified = macro.find('.') == std::string::npos ? module + "." + macro : macro;
  Outcome o = office::remote_call(rt, workbook, "getScriptProvider", {});
  if (o.ok()) {
    o = office::remote_call(rt, o.value, "getScript",
                            {Value::string("vnd.sun.star.script:Standard." + qualified +
                                           "?language=Basic&location=document")});
  }
  if (o.ok()) {
    o = office::remote_call(rt, o.value, "invoke",
                            {list_of_texts({data}), Value::new_array(), Value::new_array()});
  }
  if (o.ok() && o.value.is_array() && !o.value.as_array()->items.empty()) {
    o.value = o.value.as_array()->items[0];
  }
  return o;
}

// State shared by mso_steps and mso_give_up: a nil app means nothing was started, and a nil
// workbook means nothing is left to close.
struct MsoRun {
  OfficeFiles files;
  std::string app_name;
  Value app, workbook, state;
  std::string component;
};

// Steps inside the recovery block; false: give up.
bool mso_steps(Runtime& rt, MsoRun& r) {
  r.app = msogetapp_impl(rt, false);
  if (r.app.is_nil()) return false;
  r.state = msosavestate_impl(rt);
  r.workbook = msoopendoc_impl(rt, Value::string(r.files.result));
  if (r.workbook.is_nil()) return false;
  Outcome title = office::remote_call(rt, r.workbook, "getTitle", {});
  Value window = msogetwindow_impl(rt, title.ok() ? title.value : Value::string(""));
  if (window.is_nil()) return false;
  AppState& s = app_state();
  s.values[0] = s.values[1] = s.values[3] = Value::logical(false);
  s.values[4] = Value::integer(kWindowMinimized);
  s.values[5] = Value::integer(kCalculationManual);
  Value component = msoaddmodule_impl(rt, r.workbook, Value::string(r.files.module));
  if (component.is_nil()) return false;
  r.component = component.as_string();
  Outcome run;
  {
    // The waiting notice lives only for the macro call; its destructor restores the screen before
    // any failure alert.
    OfficeNotice notice(rt, r.app_name);
    run = run_macro(rt, r.workbook, r.component, r.files.macro, r.files.data);
  }
  ErrorObject e;
  if (!run.ok()) {
    e = automation_error("Application.Run", run);
  } else if (run.value.is_string() && !run.value.as_string().empty()) {
    std::vector<std::string> f = result_fields(run.value.as_string());
    e.subsystem = "TOLEAUTO";
    // A code that is not a number gives 0.
    e.gen_code = static_cast<int>(std::strtol(f[0].c_str(), nullptr, 10));
    e.description = f[1];
    Value modfile = rt.memvars().get("MODFILE");
    // The MODFILE public names the operation when it holds a string; otherwise the module path
    // does.
    e.operation = modfile.is_string() ? modfile.as_string() : r.files.module;
    e.args = std::vector<Value>{Value::string(r.files.data)};
    e.module = r.files.macro;
    e.procedure = f[2];
  } else {
    // Success: the imported module is removed, ignoring any failure, and the five settings are put
    // back before the workbook is stored.
    msodelmodule_impl(rt, r.workbook, Value::string(r.component));
    msoreststate_impl(rt, r.state);
    Outcome stored = office::remote_call(rt, r.workbook, "store", {});
    if (!stored.ok()) {
      e = automation_error("Workbook.Save", stored);
    } else {
      set_foreground_window(kOfficeWindow);
      // Nobody can look at a document in a headless suite: it is closed, so
      // that the result file is not held open.
      office::remote_call(rt, r.workbook, "close", {Value::logical(true)});
      r.workbook = Value();
      return true;
    }
  }
  office_macro_failure(rt, r.app_name, e, false);
  return false;
}

// Does nothing when no application was obtained. Otherwise it closes a still-open workbook,
// restores the settings, stops the bridge and clears OAPPLICATION, so the next MSOGETAPP starts
// the suite anew.
void mso_give_up(Runtime& rt, MsoRun& r) {
  if (r.app.is_nil()) return;
  if (!r.workbook.is_nil()) office::remote_call(rt, r.workbook, "close", {Value::logical(true)});
  msoreststate_impl(rt, r.state);
  office::Bridge::instance().stop();
  set(rt, pub::VarName{kOApplication}, Value());
}

// Arguments: template, data, result, module, macro. The trace flag and error handler are put back
// by keep on every return, and the result is always nil.
Value msorunmacro(Runtime& rt, Args args) {
  screen::Screen& scr = screen::screen_of(rt);
  std::string saved = scr.save(screen::Rect{});
  KeepTraceAndHandler keep(rt);
  if (!office_registered(kSpreadsheetApp)) {
    office_alert(rt, {to866(" Не установлен Excel.Application")});
    return Value();
  }
  MsoRun r;
  if (!office_prepare(rt, args, true, r.files)) return Value();
  r.app_name = office_app_name(rt, kAppId);
  if (r.app_name.empty()) r.app_name = std::string(kAppId);
  // Runtime errors inside the steps arrive here as false, already reported, just like failures of
  // the steps themselves.
  bool done = office_recovery(rt, r.app_name, false, [&] { return mso_steps(rt, r); });
  if (!done) mso_give_up(rt, r);
  scr.restore(screen::Rect{}, saved);
  return Value();
}

}  // namespace

std::string office_file_url(const std::string& path) {
  // Percent-encoded bytes: a name with blanks, "#" or "%" is still one file.
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  if (path.empty() || path[0] != '/') url += '/';
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == ':';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// Only the subsystem, the operation and the outcome's error text are filled; the codes keep their
// defaults.
ErrorObject automation_error(std::string_view operation, const Outcome& o) {
  ErrorObject e;
  e.subsystem = "TOLEAUTO";
  e.description = o.error;
  e.operation = std::string(operation);
  return e;
}

// An empty line is appended after the given lines, and the colour list passed to clalert is 13,
// 13, 77.
void office_alert(Runtime& rt, std::vector<std::string> lines) {
  AlertSpec a;
  a.lines = std::move(lines);
  a.lines.push_back("");
  a.colours = list_of_colours({13, 13, 77});
  clalert(rt, a);
}

// With an error object, its nine fields are appended in a fixed order, with args as a list that is
// empty when there are none. TraceOn turns tracing on for this one write.
void office_trace(Runtime& rt, std::vector<Value> values, const ErrorObject* e) {
  if (e) {
    values.push_back(Value::string(e->subsystem));
    values.push_back(Value::integer(e->gen_code));
    values.push_back(Value::integer(e->sub_code));
    values.push_back(Value::string(e->operation));
    values.push_back(Value::string(e->description));
    Value list = Value::new_array();
    if (e->args) list.as_array()->items = *e->args;
    values.push_back(list);
    values.push_back(Value::string(e->module));
    values.push_back(Value::string(e->procedure));
    values.push_back(Value::integer(e->line));
  }
  TraceOn tracing(rt);
  tracelog(rt, values);
}

// Blank or all-space names give "". Otherwise the name is resolved, made absolute against the
// current directory and normalised: "a/../b.xls" in /w gives "/w/b.xls". A failure of absolute
// also gives "".
std::string office_full_path(Runtime& rt, const Value& name) {
  std::string text = text_of(name);
  if (text.find_first_not_of(' ') == std::string::npos) return "";
  std::string linux_path = rtl::resolve_name(rt, text).path;
  std::error_code ec;
  fs::path full = fs::absolute(linux_path, ec);
  if (ec) return "";
  return full.lexically_normal().string();
}

// Only regular files count; an empty path or a directory gives false.
bool office_file_exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// The old result is removed first; a missing one sets no error. The path cache is told of the
// change whether or not the copy worked, and an error is alerted with the system's message.
bool office_copy_template(Runtime& rt, const std::string& tmpl, const std::string& result) {
  std::error_code ec;
  fs::remove(result, ec);
  if (!ec) fs::copy_file(tmpl, result, fs::copy_options::overwrite_existing, ec);
  rtl::paths(rt).changed(result);
  if (!ec) return true;
  office_alert(rt, {to866(" Ошибка записи файла: "), result, ec.message()});
  return false;
}

// Argument order: template, data, result, module, macro. All four paths must resolve. Existence is
// checked for template, data and module (module first when module_first is set), and only the
// first missing file is alerted. The result is not checked because it is created here by the copy.
// An empty macro name becomes "Main".
bool office_prepare(Runtime& rt, Args args, bool module_first, OfficeFiles& f,
                    const std::function<void(const std::string&)>& before_copy) {
  f.module = office_full_path(rt, args[3]);
  f.tmpl = office_full_path(rt, args[0]);
  f.data = office_full_path(rt, args[1]);
  f.result = office_full_path(rt, args[2]);
  if (f.module.empty() || f.tmpl.empty() || f.data.empty() || f.result.empty()) return false;
  std::vector<const std::string*> order = {&f.tmpl, &f.data};
  order.insert(module_first ? order.begin() : order.end(), &f.module);
  for (const std::string* p : order) {
    if (!office_file_exists(*p)) {
      office_alert(rt, {to866(" Не найден файл: "), *p});
      return false;
    }
  }
  if (before_copy) before_copy(f.result);
  if (!office_copy_template(rt, f.tmpl, f.result)) return false;
  f.macro = text_of(args[4]).empty() ? "Main" : text_of(args[4]);
  return true;
}

// Alerts with the application name and the description, optionally pointing to the trace log, then
// traces the full error object.
void office_macro_failure(Runtime& rt, const std::string& app_name, const ErrorObject& e,
                          bool see_trace) {
  std::vector<std::string> lines = {to866("Ошибка при выгрузке данных в ") + app_name,
                                    e.description};
  if (see_trace) lines.push_back(to866("(см. _trace.log)"));
  office_alert(rt, lines);
  office_trace(rt, {Value::string(to866("Ошибка в работе макроса в ") + app_name)}, &e);
}

// While unwind lives, any runtime error is thrown as eval::Break carrying the error value. The
// catch reports it and returns false; a Break without an ErrorObject is reported as "BREAK".
bool office_recovery(Runtime& rt, const std::string& app_name, bool see_trace,
                     const std::function<bool()>& steps) {
  eval::ScopedErrorHandler unwind(rt, [](Runtime&, ErrorObject& e) -> eval::Answer {
    throw eval::Break{eval::error_value(e)};
  });
  try {
    return steps();
  } catch (const eval::Break& b) {
    const ErrorObject* e = eval::error_of(b.value);
    ErrorObject plain;
    plain.description = "BREAK";
    office_macro_failure(rt, app_name, e ? *e : plain, see_trace);
    return false;
  }
}

// Saves the whole screen, then shows a four-line waiting alert with a single empty button.
OfficeNotice::OfficeNotice(Runtime& rt, const std::string& app_name) : rt_(rt) {
  saved_ = screen::screen_of(rt).save(screen::Rect{});
  AlertSpec a;
  a.lines = {"", to866("Подождите."), to866("Идет выгрузка данных в ") + app_name, ""};
  a.buttons = {""};
  clalert(rt, a);
}

OfficeNotice::~OfficeNotice() { screen::screen_of(rt_).restore(screen::Rect{}, saved_); }

// Captures the runner's trace flag and the current error handler; the destructor writes both back,
// undoing changes made by TraceOn or office_recovery during the call.
KeepTraceAndHandler::KeepTraceAndHandler(Runtime& rt)
    : rt_(rt), trace_(runner(rt).trace), handler_(rt.error_handler()) {}

KeepTraceAndHandler::~KeepTraceAndHandler() {
  runner(rt_).trace = trace_;
  rt_.set_error_handler(handler_);
}

void register_ms_office(eval::Registry& reg) {
  reg.function("MSORUNMACRO", msorunmacro);    // template, data, result, module, macro
  reg.function("MSOGETAPP", msogetapp);        // the spreadsheet application, kept in OAPPLICATION
  reg.function("MSOSAVESTATE", msosavestate);  // the application's settings as a list
  reg.function("MSORESTSTATE", msoreststate);  // puts them back
  reg.function("MSOOPENDOC", msoopendoc);      // opens a workbook
  reg.function("MSOGETWINDOW", msogetwindow);  // the window of a workbook
  reg.function("MSOADDMODULE", msoaddmodule);  // imports a macro module into a workbook
  reg.function("MSODELMODULE", msodelmodule);  // removes it again
}

}  // namespace kvel::common
