/*
 * Script functions that drive an office suite over a bridge, and OORUNMACRO, which uses them for
 * an export. Each step returns NIL or false on failure, and most also alert the user and write the
 * error to the trace. The service manager is kept in the public OSERVICEMANAGER and reused while
 * it is a remote object; instances, documents and libraries are all obtained through it.
 * OORUNMACRO prepares the files, then inside office_recovery oo_steps loads the result document,
 * adds the module, runs the macro through the dispatcher, removes the module, stores the document
 * and closes it. If any of these steps gives up, oo_give_up closes the document and stops the
 * bridge.
 */
#include "common/oo_office.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/cp866_text.h"
#include "common/ms_office.h"
#include "common/ms_reg.h"
#include "common/ms_wind.h"
#include "common/publics.h"
#include "platform/office/bridge.h"
#include "platform/office/finder.h"
#include "platform/rtl/files.h"

namespace kvel::common {

using eval::Args;
using eval::ErrorObject;
using eval::Runtime;
using eval::Value;
using office::Outcome;
namespace fs = std::filesystem;

namespace {

// Name of the public variable that holds the service manager between calls.
constexpr std::string_view kOServiceManager = "OSERVICEMANAGER";
constexpr std::string_view kSuiteId = "com.sun.star.ServiceManager";
// Appended to each alert, pointing the user to the trace log.
constexpr std::string_view kSeeTrace = "(см. _trace.log)";

Value list_of_values(std::vector<Value> items) {
  Value list = Value::new_array();
  list.as_array()->items = std::move(items);
  return list;
}

Value oogetservicemanager_impl(Runtime& rt, bool force) {
  // The public is created first, so the set() calls below always find it.
  if (!rt.memvars().find(kOServiceManager)) make_public(rt, kOServiceManager, Value());
  if (!force) {
    // Unless force is given, a kept remote object is returned without contacting the suite.
    Value kept = rt.memvars().get(kOServiceManager);
    if (office::is_remote(kept)) return kept;
  }
  office::Install where = office::find_office();
  Outcome o = office::failure("com.sun.star.ServiceManager is not installed");
  // The bridge is started only when find_office reports a usable installation; otherwise the
  // outcome stays the not-installed failure.
  if (where.usable()) {
    office::Reply r = office::Bridge::instance().start(where);
    o = r.ok() ? office::service_manager(rt) : office::failure(to866(r.error));
  }
  // A success that is not a remote object counts as a failure, so callers can test the result
  // against NIL alone.
  if (o.ok() && office::is_remote(o.value)) {
    set(rt, pub::VarName{kOServiceManager}, o.value);
    return o.value;
  }
  // On failure the user gets an alert, the trace gets the error, and the public is cleared so the
  // next call tries again.
  ErrorObject e = automation_error("CreateObject", o.ok() ? office::failure("no service manager") : o);
  std::string title = to866("com.sun.star.ServiceManager не доступен !");
  office_alert(rt, {title, e.description, to866(kSeeTrace)});
  office_trace(rt, {Value::string(title), Value::string(e.description)}, &e);
  set(rt, pub::VarName{kOServiceManager}, Value());
  return Value();
}

Value oogetservicemanager(Runtime& rt, Args args) {
  return oogetservicemanager_impl(rt, args[0].is_logical() && args[0].as_logical());
}

Value oogetinstance_impl(Runtime& rt, const Value& service) {
  std::string name = text_of(service);
  // Goes through the kept service manager, starting the suite if needed; a NIL there has already
  // been alerted and ends here.
  Value smgr = oogetservicemanager_impl(rt, false);
  if (smgr.is_nil()) return Value();
  Outcome o = office::remote_call(rt, smgr, "createInstance", {Value::string(name)});
  if (o.ok() && office::is_remote(o.value)) return o.value;
  // An ok reply that is not a remote object is turned into a failure so that it is alerted like
  // any other.
  if (o.ok()) o = office::failure("the service is not available");
  ErrorObject e = automation_error("createInstance", o);
  office_alert(rt, {to866("Ошибка при работе com.sun.star.ServiceManager с сервисом"), name,
                    e.description, to866(kSeeTrace)});
  office_trace(rt, {Value::string("Ошибка createInstance " + name), Value::string(e.description)},
               &e);
  return Value();
}

Value oogetinstance(Runtime& rt, Args args) { return oogetinstance_impl(rt, args[0]); }

Value oogetprop_impl(Runtime& rt, const Value& name, const Value& v) {
  // A property or structure needs the bridge: if it is not alive, a service manager is fetched,
  // which starts it, and NIL is returned when that fails.
  if (!office::Bridge::instance().alive() && oogetservicemanager_impl(rt, false).is_nil()) {
    return Value();
  }
  Outcome p = office::property(rt, text_of(name), v);
  // No alert here: each caller decides what a NIL result means.
  return p.ok() ? p.value : Value();
}

Value oogetprop(Runtime& rt, Args args) { return oogetprop_impl(rt, args[0], args[1]); }

Value oogetstructure(Runtime& rt, Args args) {
  if (!office::Bridge::instance().alive() && oogetservicemanager_impl(rt, false).is_nil()) {
    return Value();
  }
  Outcome s = office::new_struct(rt, text_of(args[0]));
  return s.ok() ? s.value : Value();
}

Value ooloadurl_impl(Runtime& rt, const Value& desktop, const Value& address) {
  std::string url = text_of(address);
  // Hidden: a headless suite cannot show document windows (and ends when
  // asked to).
  Outcome o = office::failure("no desktop");
  // Hidden=.T. is built before the desktop is checked; if either is missing, the load is skipped
  // and the alert reports the initial failure.
  Value hidden = oogetprop_impl(rt, Value::string("Hidden"), Value::logical(true));
  if (office::is_remote(desktop) && !hidden.is_nil()) {
    // Opens the URL in a new frame ("_blank") with search flags 0 and the one-item property list.
    o = office::remote_call(rt, desktop, "loadComponentFromURL",
                            {Value::string(url), Value::string("_blank"), Value::integer(0),
                             list_of_values({hidden})});
    if (o.ok() && office::is_remote(o.value)) return o.value;
    if (o.ok()) o = office::failure("the document cannot be loaded");
  }
  ErrorObject e = automation_error("loadComponentFromURL", o);
  office_alert(rt, {to866(" Ошибка открытия файла "), url, e.description, to866(kSeeTrace)});
  office_trace(rt, {Value::string("Ошибка loadComponentFromURL " + url),
                    Value::string(e.description)},
               &e);
  return Value();
}

Value ooloadurl(Runtime& rt, Args args) { return ooloadurl_impl(rt, args[0], args[1]); }

Value ooconverttourl(Runtime& rt, Args args) {
  std::string path = office_full_path(rt, args[0]);
  if (path.empty()) return Value();
  return Value::string(office_file_url(path));
}

Value oogetlib_impl(Runtime& rt, const Value& name) {
  std::string lib = text_of(name);
  Value container = oogetinstance_impl(
      rt, Value::string("com.sun.star.script.ApplicationScriptLibraryContainer"));
  // An empty library name gives NIL even when the container exists.
  if (container.is_nil() || lib.empty()) return Value();
  Outcome names = office::remote_call(rt, container, "getElementNames", {});
  // A failed reply or an empty list of library names is taken as an unusable container.
  if (!names.ok() || !names.value.is_array() || names.value.as_array()->items.empty()) {
    return Value();
  }
  Outcome o = office::remote_call(rt, container, "hasByName", {Value::string(lib)});
  // A library the container reports missing is created first; it is then loaded and fetched, and
  // any failed step makes the result NIL.
  if (o.ok() && o.value.is_logical() && !o.value.as_logical()) {
    o = office::remote_call(rt, container, "createLibrary", {Value::string(lib)});
  }
  if (o.ok()) o = office::remote_call(rt, container, "loadLibrary", {Value::string(lib)});
  if (o.ok()) o = office::remote_call(rt, container, "getByName", {Value::string(lib)});
  return o.ok() && office::is_remote(o.value) ? o.value : Value();
}

Value oogetlib(Runtime& rt, Args args) { return oogetlib_impl(rt, args[0]); }

// A library given by name is fetched; an object is taken as it is.
Value library_of(Runtime& rt, const Value& library) {
  // An object is used as given, empty text gives NIL, and any other name goes through
  // oogetlib_impl, which may create the library.
  if (office::is_remote(library)) return library;
  if (text_of(library).empty()) return Value();
  return oogetlib_impl(rt, library);
}

Value ooaddmodule_impl(Runtime& rt, const Value& library, const Value& module, const Value& file) {
  std::string name = text_of(module);
  std::string path = office_full_path(rt, file);
  if (name.empty() || path.empty()) return Value();
  std::ifstream in(path, std::ios::binary);
  if (!in || !office_file_exists(path)) {
    // Both an open failure and a failed existence check are alerted; an errno of 0 is shown as
    // ENOENT.
    int err = errno != 0 ? errno : ENOENT;
    office_alert(rt, {to866(" Ошибка ") + std::to_string(err) + to866(" при открытии файла: "),
                      path});
    return Value();
  }
  // The whole file and nothing more: no padding after its last byte.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Value lib = library_of(rt, library);
  if (lib.is_nil()) return Value();
  // A module of the same name is removed first, so the inserted text replaces it; a failed check
  // or removal returns NIL before any insert.
  Outcome has = office::remote_call(rt, lib, "hasByName", {Value::string(name)});
  if (has.ok() && has.value.is_logical() && has.value.as_logical()) {
    has = office::remote_call(rt, lib, "removeByName", {Value::string(name)});
  }
  if (!has.ok()) return Value();
  Outcome put = office::remote_call_json(
      rt, lib, "insertByName", {office::to_json(Value::string(name)), office::file_text(bytes)});
  // Success returns the library, so the caller can check the module in it.
  return put.ok() ? lib : Value();
}

Value ooaddmodule(Runtime& rt, Args args) {
  return ooaddmodule_impl(rt, args[0], args[1], args[2]);
}

bool has_module(Runtime& rt, const Value& lib, const std::string& name) {
  Outcome has = office::remote_call(rt, lib, "hasByName", {Value::string(name)});
  return has.ok() && has.value.is_logical() && has.value.as_logical();
}

bool oodelmodule_impl(Runtime& rt, const Value& library, const Value& module) {
  Value lib = library_of(rt, library);
  if (lib.is_nil()) return false;
  std::string name = text_of(module);
  // A module that is not there counts as removed; a failed check is read as not there too.
  if (!has_module(rt, lib, name)) return true;
  return office::remote_call(rt, lib, "removeByName", {Value::string(name)}).ok();
}

Value oodelmodule(Runtime& rt, Args args) {
  return Value::logical(oodelmodule_impl(rt, args[0], args[1]));
}

Value screen_lock(Runtime& rt, const Value& doc, bool lock) {
  // The current lock state is read first so that calls are made only on a change: locking a locked
  // document, or unlocking an unlocked one, just returns .T..
  Outcome o = office::remote_call(rt, doc, "hasControllersLocked", {});
  bool locked = o.ok() && o.value.is_logical() && o.value.as_logical();
  if (o.ok() && lock && !locked) {
    // Locking adds the action lock and then locks the controllers; unlocking undoes them in
    // reverse order. Each later call runs only if the one before it succeeded.
    o = office::remote_call(rt, doc, "addActionLock", {});
    if (o.ok()) o = office::remote_call(rt, doc, "lockControllers", {});
  } else if (o.ok() && !lock && locked) {
    o = office::remote_call(rt, doc, "unlockControllers", {});
    if (o.ok()) o = office::remote_call(rt, doc, "removeActionLock", {});
  }
  if (o.ok()) return Value::logical(true);
  // Failures go only to the trace, with no alert, and give .F..
  ErrorObject e = automation_error(lock ? "ooScreenOff" : "ooScreenOn", o);
  office_trace(rt, {Value::string(lock ? to866("Ошибка в ooScreenOff") : to866("Ошибка в ooScreenOn")),
                    Value::string(e.description)},
               &e);
  return Value::logical(false);
}

Value ooscreenoff(Runtime& rt, Args args) { return screen_lock(rt, args[0], true); }
Value ooscreenon(Runtime& rt, Args args) { return screen_lock(rt, args[0], false); }

// State of one OORUNMACRO run, filled step by step by oo_steps and read by window_steps,
// macro_error and oo_give_up; frame and window stay NIL until window_steps first finds them.
struct OoRun {
  OfficeFiles files;
  std::string url, app_name;
  Value desktop, doc, frame, window;
};

// The document's frame and container window, and the window put to the
// front (or minimised).
Outcome window_steps(Runtime& rt, OoRun& r, bool minimise) {
  // Starts as a success carrying the cached window, so a later call skips the lookup and goes
  // straight to the window changes.
  Outcome o = Outcome{r.window, ""};
  if (r.window.is_nil()) {
    o = office::remote_call(rt, r.doc, "getCurrentController", {});
    if (o.ok()) o = office::remote_call(rt, o.value, "getFrame", {});
    if (!o.ok()) return o;
    r.frame = o.value;
    o = office::remote_call(rt, r.frame, "getContainerWindow", {});
    if (!o.ok()) return o;
    r.window = o.value;
  }
  // To show the window it is unminimised before toFront; to minimise it, toFront is followed by
  // activating the frame and then minimising.
  if (!minimise) o = office::remote_set(rt, r.window, "IsMinimized", Value::logical(false));
  if (o.ok()) o = office::remote_call(rt, r.window, "toFront", {});
  if (o.ok() && minimise) {
    o = office::remote_call(rt, r.frame, "activate", {});
    if (o.ok()) o = office::remote_set(rt, r.window, "IsMinimized", Value::logical(true));
  }
  return o;
}

// "12;Нет данных;7": generic code, description, line.
ErrorObject macro_error(Runtime& rt, const OoRun& r, const std::string& address,
                        const std::string& text) {
  std::string f[3];
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    size_t semi = i < 2 ? text.find(';', at) : std::string::npos;
    f[i] = text.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  ErrorObject e;
  e.subsystem = "TOLEAUTO";
  e.gen_code = static_cast<int>(std::strtol(f[0].c_str(), nullptr, 10));
  e.operation = address;
  e.description = f[1];
  Value aprop = rt.memvars().get("APROP");
  // The error's arguments are the APROP list passed to the macro, or none when APROP is not a
  // list.
  e.args = aprop.is_array() ? aprop.as_array()->items : std::vector<Value>{};
  e.module = r.files.module;
  e.procedure = r.files.macro;
  e.line = static_cast<int>(std::strtol(f[2].c_str(), nullptr, 10));
  return e;
}

// Steps inside the recovery block; false: give up.
bool oo_steps(Runtime& rt, OoRun& r) {
  // These four steps alert on their own failures, so false is returned here without a further
  // message.
  if (oogetservicemanager_impl(rt, false).is_nil()) return false;
  r.desktop = oogetinstance_impl(rt, Value::string("com.sun.star.frame.Desktop"));
  if (r.desktop.is_nil()) return false;
  Value dispatcher = oogetinstance_impl(rt, Value::string("com.sun.star.frame.DispatchHelper"));
  if (dispatcher.is_nil()) return false;
  r.doc = ooloadurl_impl(rt, r.desktop, Value::string(r.url));
  if (r.doc.is_nil()) return false;
  bool failed_run = false;
  ErrorObject e;
  // The new document's window is found and minimised before the macro runs; a failure skips the
  // macro but still goes through the cleanup below.
  Outcome o = window_steps(rt, r, true);
  if (!o.ok()) {
    e = automation_error("activate", o);
    failed_run = true;
  }
  if (!failed_run) {
    Value lib = ooaddmodule_impl(rt, Value::string("Standard"), Value::string("Kvel"),
                                 Value::string(r.files.module));
    if (lib.is_nil() || !has_module(rt, lib, "Kvel")) return false;
    std::string address =
        "vnd.sun.star.script:Standard.Kvel." + r.files.macro + "?language=Basic&location=application";
    // The macro's only argument is a property named args that carries the data file path; it is
    // kept in APROP so that macro_error can report it.
    Value arg = oogetprop_impl(rt, Value::string("args"), Value::string(r.files.data));
    if (arg.is_nil()) return false;
    set(rt, pub::VarName{"APROP"}, list_of_values({arg}));
    {
      // The notice is held only for the dispatch call.
      OfficeNotice notice(rt, r.app_name);
      o = office::remote_call(rt, dispatcher, "executeDispatch",
                              {r.frame, Value::string(address), Value::string(""),
                               Value::integer(0), rt.memvars().get("APROP")});
    }
    if (o.ok()) {
      set(rt, pub::VarName{"ORESULTMACRO"}, o.value);
      // The dispatch result is kept in ORESULTMACRO; a non-empty string in its Result means the
      // macro reported an error, which macro_error splits into its parts.
      Outcome result = office::is_remote(o.value) ? office::remote_get(rt, o.value, "Result")
                                                  : Outcome{};
      if (result.ok() && result.value.is_string() && !result.value.as_string().empty()) {
        e = macro_error(rt, r, address, result.value.as_string());
        failed_run = true;
      }
    } else {
      e = automation_error(address, o);
      failed_run = true;
    }
  }
  // After either outcome, the service manager is fetched again with force and the module is
  // removed, so Standard does not keep Kvel; after a failure the run then gives up.
  if (failed_run) office_macro_failure(rt, r.app_name, e, true);
  if (oogetservicemanager_impl(rt, true).is_nil()) return false;
  oodelmodule_impl(rt, Value::string("Standard"), Value::string("Kvel"));
  if (failed_run) return false;
  // If isModified fails, o carries that failure, and the run is reported below as a failed store.
  o = office::remote_call(rt, r.doc, "isModified", {});
  if (o.ok() && o.value.is_logical() && o.value.as_logical()) {
    Outcome readonly = office::remote_call(rt, r.doc, "isReadonly", {});
    Outcome located = office::remote_call(rt, r.doc, "hasLocation", {});
    // A read-only document has its changes dropped, one with a location is stored in place, and
    // any other is stored to the result URL with Overwrite.
    if (readonly.ok() && readonly.value.is_logical() && readonly.value.as_logical()) {
      o = office::remote_call(rt, r.doc, "setModified", {Value::logical(false)});
    } else if (located.ok() && located.value.is_logical() && located.value.as_logical()) {
      o = office::remote_call(rt, r.doc, "store", {});
    } else {
      Value overwrite = oogetprop_impl(rt, Value::string("Overwrite"), Value::logical(true));
      o = office::remote_call(rt, r.doc, "storeAsURL",
                              {Value::string(r.url), list_of_values({overwrite})});
    }
  }
  if (!o.ok()) {
    // A document that could not be stored is a failed export, not a success.
    office_macro_failure(rt, r.app_name, automation_error("store", o), true);
    return false;
  }
  // The window is brought back and the suite's window is put in the foreground before the document
  // is closed.
  window_steps(rt, r, false);
  set_foreground_window(kOfficeWindow);
  // Nobody can look at a document in a headless suite: it is closed, so
  // that the result file is not held open.
  office::remote_call(rt, r.doc, "close", {Value::logical(true)});
  return true;
}

void oo_give_up(Runtime& rt, OoRun& r) {
  // With the bridge dead, only the bridge is stopped. Otherwise the changes are dropped and the
  // document closed first, a failure of either going to the trace, and the bridge is stopped in
  // both cases.
  if (!office::Bridge::instance().alive()) {
    office::Bridge::instance().stop();
    return;
  }
  Outcome o = Outcome{};
  if (!r.doc.is_nil()) {
    o = office::remote_call(rt, r.doc, "setModified", {Value::logical(false)});
    if (o.ok()) o = office::remote_call(rt, r.doc, "close", {Value::logical(true)});
  }
  if (!o.ok()) {
    ErrorObject e = automation_error("close", o);
    office_trace(rt, {Value::string(to866("Ошибка при вынужденном закрытии ") + r.app_name)}, &e);
  }
  office::Bridge::instance().stop();
}

Value oorunmacro(Runtime& rt, Args args) {
  // Keeps the trace and handler settings for the length of the call; APROP and ORESULTMACRO are
  // private to it.
  KeepTraceAndHandler keep(rt);
  eval::PrivateFrame frame(rt.memvars());
  rt.memvars().declare_private("APROP");
  rt.memvars().declare_private("ORESULTMACRO");
  if (!office_registered(kOfficeSuite)) {
    office_alert(rt, {to866(" Не установлен com.sun.star.ServiceManager")});
    return Value();
  }
  OoRun r;
  // A lock file left by a suite that held the result file would make the
  // suite refuse to open it again.
  auto drop_lock = [&rt](const std::string& result_path) {
    fs::path result(result_path);
    std::error_code ec;
    // For the result /tmp/out.ods the lock file removed is /tmp/.~lock.out.ods#; removal errors
    // are ignored and the path is reported as changed.
    fs::path lock = result.parent_path() / (".~lock." + result.filename().string() + "#");
    fs::remove(lock, ec);
    rtl::paths(rt).changed(lock.string());
  };
  if (!office_prepare(rt, args, false, r.files, drop_lock)) return Value();
  r.url = office_file_url(r.files.result);
  std::string name = office_app_name(rt, kSuiteId);
  // Messages use the first word of the installed suite's name plus Calc, so "Suite Office" gives
  // "Suite Calc"; with no name found, the service id is used.
  r.app_name = name.empty() ? std::string(kSuiteId) : name.substr(0, name.find(' ')) + " Calc";
  // office_recovery runs oo_steps, and oo_give_up follows whenever it does not report success.
  bool done = office_recovery(rt, r.app_name, true, [&] { return oo_steps(rt, r); });
  if (!done) oo_give_up(rt, r);
  set(rt, pub::VarName{kOServiceManager}, Value());
  set(rt, pub::VarName{"ORESULTMACRO"}, Value());
  set(rt, pub::VarName{"APROP"}, Value());
  // The publics just cleared held this run's remote objects; cycles are then collected.
  rt.collect_cycles();
  return Value();
}

}  // namespace

void register_oo_office(eval::Registry& reg) {
  reg.function("OORUNMACRO", oorunmacro);    // template, data, result, module, macro
  reg.function("OOGETSERVICEMANAGER", oogetservicemanager);  // kept in OSERVICEMANAGER
  reg.function("OOGETINSTANCE", oogetinstance);    // createInstance of a service
  reg.function("OOLOADURL", ooloadurl);            // loads a document
  reg.function("OOCONVERTTOURL", ooconverttourl);  // file name to file address
  reg.function("OOGETLIB", oogetlib);              // an application Basic library
  reg.function("OOADDMODULE", ooaddmodule);        // puts a module file into a library
  reg.function("OODELMODULE", oodelmodule);        // removes a module
  reg.function("OOGETPROP", oogetprop);            // a property value structure
  reg.function("OOGETSTRUCTURE", oogetstructure);  // a structure of a UNO type
  reg.function("OOSCREENOFF", ooscreenoff);        // locks a document's controllers
  reg.function("OOSCREENON", ooscreenon);          // unlocks them
}

}  // namespace kvel::common
