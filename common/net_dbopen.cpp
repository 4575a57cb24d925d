// DBOPEN: opening into a chosen area through the setup table, with the
// handlers OPENDBF (a dialog: keep trying, skip, end) and OPENDBFQ (silent)
// in front of the current error handler while the table opens.
#include <algorithm>

#include "common/cp866_text.h"
#include "common/net.h"
#include "common/net_wait.h"
#include "common/procedure.h"
#include "common/runner.h"
#include "platform/eval/error.h"
#include "platform/rtl/cp866.h"
#include "platform/screen/screen.h"
#include "platform/store/api.h"

namespace kvel::common {

namespace {

using eval::Answer;
using eval::Args;
using eval::ErrorObject;
using eval::Runtime;
using eval::Value;
namespace api = store::api;

// A value that is not text, or text that is all blanks, gives "". Otherwise spaces are trimmed at
// both ends.
std::string trimmed(const Value& v) {
  if (!v.is_string()) return {};
  const std::string& s = v.as_string();
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Only an open error carrying one of these four OS codes counts as a file held elsewhere. Every
// other error goes on to the previous handler.
bool held_by_other(const ErrorObject& e) {
  return e.gen_code == eval::kErrOpen &&
         (e.os_code == 32 || e.os_code == 33 || e.os_code == 5 || e.os_code == 65);
}

// OPENDBF's state for one open: the seconds chosen and the retries made.
struct OpenWait {
  BusyDialog dialog;
  double deadline = 0;
  int waited = 0;  // retries inside the chosen time, not counted against the limit
};

Answer opendbf(Runtime& rt, ErrorObject& e, const eval::ErrorHandler& previous, OpenWait& w) {
  // More than six attempts, not counting the silent retries of a waiting period, hand the error
  // on: at tries 10 with 3 waited, 7 exceeds the limit. Retry and default are switched off before
  // that.
  if (!held_by_other(e) || !e.can_retry || e.tries - w.waited > 6) {
    e.can_retry = false;
    e.can_default = false;
    return previous ? previous(rt, e) : Answer::fallback();
  }
  screen::Backend& clock = screen::screen_of(rt).backend();
  // Inside the chosen period each retry follows a 0.1 s pause. Esc during the pause ends the
  // period and brings up the dialog.
  if (clock.now() < w.deadline && pause_or_escape(rt, 0.1)) {
    ++w.waited;
    return Answer::retry();
  }
  BusyDialog& d = w.dialog;
  // The dialog is built once per open and kept, so the seconds last chosen are offered again.
  if (d.buttons.empty()) {
    d.box = {9, 9, 16, 70};
    d.text_colour = colr(rt, 13);
    d.lines = {{11, 15, busy_file_text(e.filename, true)},
               {12, 15, ru("Продолжать попытки открыть файл ?")}};
    d.buttons = {{14, 11, ru(" Продолжать ... секунд(ы) ")},
                 {14, 39, ru("  Пропустить  ")},
                 {14, 55, ru("  Завершить  ")}};
    d.seconds_col = 23;
  }
  int choice = ask_busy(rt, d);
  // Keep trying: a new waiting period starts and net_err is cleared for the retry.
  if (choice == 0) {
    w.deadline = clock.now() + d.seconds;
    store::store(rt).net_err = false;
    return Answer::retry();
  }
  // "Завершить" ends the whole run with exit code 5.
  if (choice == 2) {
    rt.exit_code = 5;
    throw EndRun{5};
  }
  // "Пропустить", or any other answer, marks the failure as a busy file. DBOPEN then aborts with
  // Break{1} unless mode W or Q was given.
  store::store(rt).net_err = true;
  return Answer::fallback();
}

Answer opendbfq(Runtime& rt, ErrorObject& e, const eval::ErrorHandler& previous) {
  // A busy file is marked by net_err without a dialog; other errors go on to the previous handler.
  if (!held_by_other(e)) {
    e.can_retry = false;
    e.can_default = false;
    return previous ? previous(rt, e) : Answer::fallback();
  }
  store::store(rt).net_err = true;
  return Answer::fallback();
}

// DBOPEN(area, file, setup key, alias, mode, index list)
Value dbopen(Runtime& rt, Args a) {
  store::Store& st = store::store(rt);
  // The first argument chooses the area: a number directly, otherwise an alias, and an unknown
  // alias takes the lowest free area.
  if (a.size() >= 1) {
    int area = 0;
    if (a[0].is_number()) {
      area = static_cast<int>(a[0].as_int());
    } else {
      area = st.area_of(rtl::cp866::upper(trimmed(a[0])));
      if (area == 0) area = st.lowest_free();
    }
    // An area out of range gives .F. without selecting or closing anything.
    if (area < 1 || area > store::kMaxAreas) return Value::logical(false);
    st.select(area);
    if (st.area(area)) api::close(rt, area);
  }
  // With only the area given, DBOPEN just selects it and closes whatever was open there.
  if (a.size() <= 1) return Value::logical(true);
  std::string file = trimmed(a[1]), key = trimmed(a[2]), alias = trimmed(a[3]);
  std::string mode = rtl::cp866::upper(trimmed(a[4]));
  // With no mode the default is "S", so the open is shared unless "E" is given.
  if (mode.empty()) mode = "S";
  auto has_mode = [&](char c) { return mode.find(c) != std::string::npos; };
  SetupEntry e = net_lookup(rt, key.empty() ? file : key, false);
  std::string prefix = e.path.empty() ? std::string() : e.path + "\\";
  set_netpath(rt, prefix);
  // "E" forces exclusive and "S" forces shared; with neither, the setup flag decides, so mode "R"
  // alone opens shared only when the flag is 1. "R" opens read-only.
  bool shared = !has_mode('E') && (has_mode('S') || e.flag == 1);
  api::OpenSpec spec{prefix + file, alias, shared, has_mode('R')};
  int area = st.selected();
  bool opened = false;
  // Mode Q installs no handler, so the current handler sees open errors. Mode W installs the
  // silent handler, and any other mode the dialog handler; each lasts only for the open.
  if (has_mode('Q')) {
    opened = api::open(rt, area, spec) != 0;
  } else if (has_mode('W')) {
    ErrorAction quiet(rt, opendbfq);
    opened = api::open(rt, area, spec) != 0;
  } else {
    OpenWait wait;
    ErrorAction ask(rt, [&wait](Runtime& r, ErrorObject& err, const eval::ErrorHandler& prev) {
      return opendbf(r, err, prev, wait);
    });
    opened = api::open(rt, area, spec) != 0;
  }
  // Only a busy failure is handled here; other failures leave no table and fall through to the
  // result.
  if (!opened && st.net_err) {
    if (has_mode('W') || has_mode('Q')) return Value::logical(false);
    throw eval::Break{Value::integer(1)};
  }
  store::WorkArea* w = st.area(area);
  // A list of indexes is attached in order and stops at the first failure; a single text names one
  // index, and its result is ignored.
  if (w && a[5].is_array()) {
    for (const Value& ix : a[5].as_array()->items) {
      std::string name = trimmed(ix);
      if (!name.empty() && !api::add_index(rt, *w, prefix + name)) break;
    }
  } else if (w && a[5].is_string() && !trimmed(a[5]).empty()) {
    (void)api::add_index(rt, *w, prefix + trimmed(a[5]));
  }
  // True only when the area holds a table after everything above.
  return Value::logical(st.area(area) != nullptr);
}

}  // namespace

void register_dbopen(eval::Registry& reg) {
  reg.function("DBOPEN", dbopen);  // open into an area where the setup table says
}

}  // namespace kvel::common
