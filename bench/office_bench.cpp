// The office suite: how long starting it takes, and one export through a
// Basic macro with the suite kept running (the common case after the
// first export of a runner process). Needs LibreOffice with python3-uno.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/common.h"
#include "common/runner.h"
#include "platform/eval/eval.h"
#include "platform/office/bridge.h"
#include "platform/office/finder.h"
#include "platform/office/remote.h"
#include "platform/platform.h"
#include "tests/office/sample_macros.h"

namespace kvel {
namespace {

namespace fs = std::filesystem;

// Replaces p with the text, written in binary mode.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Times start alone. Each iteration stops the shared bridge outside the measured time and then
// starts it again.
void BM_OfficeStart(benchmark::State& state) {
  office::Install where = office::find_office();
  if (!where.usable()) {
    state.SkipWithError("LibreOffice with python3-uno is not installed");
    return;
  }
  office::Bridge& b = office::Bridge::instance();
  for (auto _ : state) {
    // Stopping is kept out of the figure by pausing the timer around it.
    state.PauseTiming();
    b.stop();
    state.ResumeTiming();
    if (!b.start(where).ok()) state.SkipWithError("the suite did not start");
  }
}
BENCHMARK(BM_OfficeStart)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OfficeBasicMacro(benchmark::State& state) {
  if (!office::find_office().usable()) {
    state.SkipWithError("LibreOffice with python3-uno is not installed");
    return;
  }
  // The process id in the name keeps concurrent runs apart.
  fs::path dir = fs::temp_directory_path() / ("kvel-office-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path old = fs::current_path();
  fs::current_path(dir);
  {
    eval::Runtime rt;
    setup_headless(rt);
    common::register_common(rt.registry());
    common::install_runner(rt);
    // A new spreadsheet is created, stored as tpl.ods and closed. It is the template every export
    // reads.
    eval::evaluate(rt, "oDoc := OOLOADURL(OOGETINSTANCE('com.sun.star.frame.Desktop'), "
                       "'private:factory/scalc')");
    eval::evaluate(rt, "oDoc:storeToURL(OOCONVERTTOURL('tpl.ods'), {}), oDoc:close(.T.)");
    std::string data;
    // Writes 100 lines of the form "Name3;3".
    for (int i = 0; i < 100; ++i) data += "Name" + std::to_string(i) + ";" + std::to_string(i) + "\n";
    write(dir / "data.txt", data);
    write(dir / "kvel.bas", test::kBasicModule);
    // The suite stays running between iterations, so each iteration times one export of the same
    // template and data into out.ods.
    for (auto _ : state) {
      eval::evaluate(rt, "OORUNMACRO('tpl.ods', 'data.txt', 'out.ods', 'kvel.bas')");
    }
    // Only the last export's file is checked, after the timed loop.
    if (!fs::exists(dir / "out.ods")) state.SkipWithError("no document was written");
  }
  fs::current_path(old);
  fs::remove_all(dir);
}
BENCHMARK(BM_OfficeBasicMacro)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvel
