// Spreadsheet export through macros: a template workbook copied to the
// result file, opened in the spreadsheet application (LibreOffice Calc,
// headless), a macro module imported and run in its compatibility mode for
// the spreadsheet's macro language with the data file's path, the module
// removed and the workbook saved. Also the helpers that the office-suite
// export (oo_office.h) shares: failure reports, full paths, wait notices.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/eval/error.h"
#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"
#include "platform/eval/value.h"
#include "platform/office/remote.h"

namespace kvel::common {

// An automation failure as an error object of subsystem "TOLEAUTO".
eval::ErrorObject automation_error(std::string_view operation, const office::Outcome& o);
// The office dialog: the lines and an empty line in COLR 13, 13, 77.
void office_alert(eval::Runtime& rt, std::vector<std::string> lines);
// One trace entry, tracing switched on for it: the values, then the error's
// attributes (subsystem, codes, operation, description, arguments, module,
// procedure, line) when an error is given.
void office_trace(eval::Runtime& rt, std::vector<eval::Value> values,
                  const eval::ErrorObject* e = nullptr);
// The Linux full path of a file name of the description; "" for an empty
// or non-text name.
std::string office_full_path(eval::Runtime& rt, const eval::Value& name);
bool office_file_exists(const std::string& path);
// "file:///dir/name.ods": the address of a full path, bytes outside the
// plain letters percent-encoded.
std::string office_file_url(const std::string& path);
// Replaces the result file by a copy of the template; a failure is shown
// to the user and false returned.
bool office_copy_template(eval::Runtime& rt, const std::string& tmpl, const std::string& result);

// The files of one export, full paths.
struct OfficeFiles {
  std::string tmpl, data, result, module, macro;
};
// Makes the arguments (template, data file, result file, module file, macro
// name) full paths and checks that the files exist, the module first or
// last as `module_first` says; then replaces the result file by a copy of
// the template. False (after a dialog where the user must know) when the
// export cannot go on.
bool office_prepare(eval::Runtime& rt, eval::Args args, bool module_first, OfficeFiles& f,
                    const std::function<void(const std::string& result)>& before_copy = {});
// "Ошибка при выгрузке данных в " + app with the description (and the
// trace log's name when `see_trace`), and the trace entry of the failure.
void office_macro_failure(eval::Runtime& rt, const std::string& app_name,
                          const eval::ErrorObject& e, bool see_trace);
// Runs the steps of an export as a recovery block: an error of the language
// inside them unwinds to here and is reported like the suite's own failures.
// Returns what the steps return, false after such an error.
bool office_recovery(eval::Runtime& rt, const std::string& app_name, bool see_trace,
                     const std::function<bool()>& steps);

// The wait notice "Подождите." shown while a macro runs; the screen under it
// comes back when the notice goes.
class OfficeNotice {
 public:
  OfficeNotice(eval::Runtime& rt, const std::string& app_name);
  ~OfficeNotice();
  OfficeNotice(const OfficeNotice&) = delete;
  OfficeNotice& operator=(const OfficeNotice&) = delete;

 private:
  eval::Runtime& rt_;
  std::string saved_;
};

// Tracing switch and error handler as they were, put back on scope exit.
class KeepTraceAndHandler {
 public:
  explicit KeepTraceAndHandler(eval::Runtime& rt);
  ~KeepTraceAndHandler();
  KeepTraceAndHandler(const KeepTraceAndHandler&) = delete;
  KeepTraceAndHandler& operator=(const KeepTraceAndHandler&) = delete;

 private:
  eval::Runtime& rt_;
  bool trace_;
  eval::ErrorHandler handler_;
};

void register_ms_office(eval::Registry& reg);

}  // namespace kvel::common
