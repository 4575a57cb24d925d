// The pop-up menu of a table's records: a description whose main menu lists
// the 200 organisations of a table (opened by the menu line's area
// expression) is run until the menu waits for a key, then left with Esc.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/command_line.h"
#include "common/common.h"
#include "common/desc_text.h"
#include "common/main.h"
#include "common/runner.h"
#include "platform/eval/eval.h"
#include "platform/eval/runtime.h"
#include "platform/platform.h"
#include "platform/screen/headless_backend.h"
#include "platform/screen/key_script.h"

namespace {

namespace fs = std::filesystem;

// The table gets this many records, and the first check looks for "Organisation 16", a name that
// exists whenever this count is 16 or more.
constexpr int kRecords = 200;

// Replaces p with the bytes, written in binary mode. Only a failure to open throws.
void write(const fs::path& p, const std::string& bytes) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + p.string());
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void BM_MenuOf200Records(benchmark::State& state) {
  // mkdtemp replaces the XXXXXX in tmpl with a unique name and makes the directory. The array must
  // be writable, which is why it is not a string literal.
  char tmpl[] = "/tmp/kvel_menu_bench_XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("no temporary directory");
  fs::path dir = tmpl;
  fs::path old = fs::current_path();
  // Relative names such as "orgs", "offset.0" and "control.0" now resolve inside the temporary
  // directory until the old path is restored at the end.
  fs::current_path(dir);
  {
    // This runtime only builds the table. It is destroyed at the end of the block, after
    // DBCLOSEAREA, before the measured runtime opens the table again.
    kvel::eval::Runtime rt;
    auto screen = kvel::setup_headless(rt, kvel::screen::KeyScript{});
    kvel::common::register_common(rt.registry());
    kvel::common::install_runner(rt);
    kvel::eval::evaluate(rt,
                         "DBCREATE(\"orgs\", {{\"NAME\", \"C\", 30, 0}, {\"SUM\", \"N\", 12, 2}})");
    kvel::eval::evaluate(rt, "DBUSEAREA(.T., , \"orgs\", \"ORGS\")");
    // Record i gets NAME "Organisation i" and SUM i*10; record 16, for example, gets "Organisation
    // 16" and 160. So every SUM is positive.
    for (int i = 1; i <= kRecords; ++i) {
      kvel::eval::evaluate(rt, "DBAPPEND()");
      kvel::eval::evaluate(rt, "FIELDPUT(1, \"Organisation " + std::to_string(i) + "\")");
      kvel::eval::evaluate(rt, "FIELDPUT(2, " + std::to_string(i * 10) + ")");
    }
    kvel::eval::evaluate(rt, "DBCLOSEAREA()");
  }
  // The menu line's area expression opens "orgs" as ORGS only when SELECT("ORGS") gives 0, then
  // selects that alias, so repeated runs reuse an area that is already open.
  kvel::common::DescCompile d = kvel::common::compile_description(
      "1\n  M01002\n2\n"
      "  0;0;0;0;3;53;0;1;1;2\n"
      "  f;2;N10;3;(IF(SELECT(\"ORGS\") == 0, DBUSEAREA(.T., , \"orgs\", \"ORGS\"), NIL), "
      "SELECT(\"ORGS\"));"
      "NAME;1;SUM > 0;.T.\n");
  // Any compile problem stops the benchmark with the first message before files are written.
  if (!d.problems.empty()) throw std::runtime_error(d.problems[0].message);
  write(dir / "offset.0", d.image.offset);
  write(dir / "control.0", d.image.control);

  kvel::eval::Runtime rt;
  auto screen = kvel::setup_headless(rt, kvel::screen::KeyScript{});
  kvel::common::register_common(rt.registry());
  kvel::common::install_runner(rt);
  kvel::common::Runner& runner = kvel::common::runner(rt);
  runner.command_line = kvel::common::parse_command_line({});
  runner.start = kvel::common::start_values(runner.command_line);
  // Once first: the menu must show the records, or the figure means nothing.
  screen->append(kvel::screen::parse_key_script("checkpoint menu\nkey Esc\n").value());
  kvel::common::run_description(rt);
  bool shown = false;
  // Each checkpoint is searched over 25 rows. Once any row holds the name, shown stays true.
  for (const auto& c : screen->checkpoints()) {
    for (int r = 0; r < 25; ++r)
      shown = shown || c.row_text(r).find("Organisation 16") != std::string::npos;
  }
  // When skipped here, before the timed loop, the loop runs no iterations.
  if (!shown) state.SkipWithError("the menu does not show the records");
  auto esc = kvel::screen::parse_key_script("key Esc\n");
  // Each iteration queues one Esc and runs the whole description again in the same runtime, so the
  // figure covers building the menu of 200 records and leaving it.
  for (auto _ : state) {
    screen->append(esc.value());
    if (kvel::common::run_description(rt) != 0) state.SkipWithError("the run failed");
  }
  fs::current_path(old);
  fs::remove_all(dir);
}
BENCHMARK(BM_MenuOf200Records)->Unit(benchmark::kMillisecond);

}  // namespace
