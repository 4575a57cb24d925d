// The table browse over a 1,000,000-record table indexed on a code (CODE
// C10, NAME C30, AMOUNT N12.2, DDATE D), shared use, files in the page
// cache: a description opens the table with its index and browses it on the
// whole screen (four field columns and a computed one), headless.
//  - BM_BrowseOpenFirstScreen: open, draw the first screen, leave with Esc.
//  - BM_BrowseRangePageDown: a range of 800,000 keys with its condition
//    tested for every record; 100 PgDn, each screen drawn completely (a
//    checkpoint waits for it). The counter ms_per_screen is the run's time
//    less that of a run without PgDn, over 100.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
#include "platform/store/store.h"

namespace {

namespace fs = std::filesystem;
namespace st = kvel::store;
using kvel::eval::Value;

constexpr int kRecords = 1000000;
constexpr int kPages = 100;

void write(const fs::path& p, const std::string& bytes) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + p.string());
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Entry 3 browses the whole table, entry 4 the range of codes C0001 up to
// C0009 (codes are a permutation of 0 .. 999,999 in 9 digits).
const char* kDescription =
    "@encoding utf-8\n"
    "1\n  N10002\n"
    "2\n  1N11003\n"
    "  DBUSEAREA(.T., , \"big\", \"BIG\", .T.)\n"
    "  ORDLISTADD(\"big_code\")\n"
    "  DBGOTOP()\n"
    "  SMP[2] := IIF(RANGE, 4, 3)\n"
    "3\n  0N10000010023790020000000\n  \n  1702035304\n"
    "  F;Код;CODE\n  F;Имя;NAME\n  F;Сумма;AMOUNT;;;;@Z 999999999.99\n  F;Дата;DDATE\n"
    "  M;Вдвое;AMOUNT * 2;;14\n"
    "4\n  0N10000010023790020000000\n  \n  1702035304\n"
    "  B;\"C0001\"\n  E;\"C0009\"\n  I;CODE >= \"C0001\" .AND. CODE < \"C0009\"\n"
    "  F;Код;CODE\n  F;Имя;NAME\n  F;Сумма;AMOUNT;;;;@Z 999999999.99\n  F;Дата;DDATE\n"
    "  M;Вдвое;AMOUNT * 2;;14\n";

struct Fixture {
  fs::path dir, old;
  kvel::eval::Runtime rt;
  std::shared_ptr<kvel::screen::HeadlessBackend> screen;

  Fixture() {
    char tmpl[] = "/tmp/kvel_browse_bench_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("no temporary directory");
    dir = tmpl;
    old = fs::current_path();
    fs::current_path(dir);
    make_table();
    kvel::common::DescCompile d = kvel::common::compile_description(kDescription);
    if (!d.problems.empty()) throw std::runtime_error(d.problems[0].message);
    write(dir / "offset.0", d.image.offset);
    write(dir / "control.0", d.image.control);
    screen = kvel::setup_headless(rt, kvel::screen::KeyScript{});
    kvel::common::register_common(rt.registry());
    kvel::common::install_runner(rt);
    kvel::common::Runner& runner = kvel::common::runner(rt);
    runner.command_line = kvel::common::parse_command_line({});
    runner.start = kvel::common::start_values(runner.command_line);
  }
  ~Fixture() {
    fs::current_path(old);
    fs::remove_all(dir);
  }

  static void make_table() {
    kvel::eval::Runtime rt;
    auto screen = kvel::setup_headless(rt, kvel::screen::KeyScript{});
    kvel::common::register_common(rt.registry());
    std::vector<st::FieldDef> f = {
        {"CODE", 'C', 10, 0, 0}, {"NAME", 'C', 30, 0, 0}, {"AMOUNT", 'N', 12, 2, 0}, {"DDATE", 'D', 8, 0, 0}};
    (void)st::Dbf::create("big.dbf", f);
    st::Store& s = st::store(rt);
    s.select(1);
    if (!s.open(rt, 1, "big.dbf", "BIG", false, false).ok()) throw std::runtime_error("cannot open big.dbf");
    st::WorkArea& w = *s.area(1);
    std::string why;
    bool width = false;
    char text[40];
    for (int i = 1; i <= kRecords; ++i) {
      (void)w.append_blank(rt);
      std::snprintf(text, sizeof text, "C%09d", static_cast<int>((static_cast<int64_t>(i) * 7919) % kRecords));
      w.put(rt, 0, Value::string(text), &why, &width);
      std::snprintf(text, sizeof text, "Organisation %d", i % 1000);
      w.put(rt, 1, Value::string(text), &why, &width);
      w.put(rt, 2, Value::number((i * 37 % 100000) / 100.0, 12, 2), &why, &width);
      w.put(rt, 3, Value::date(2451545 + i % 8000), &why, &width);
    }
    (void)w.flush(rt);
    st::IndexSpec spec;
    spec.path = "big_code.ntx";
    spec.key_text = "CODE";
    if (!w.create_index(rt, spec).ok()) throw std::runtime_error("cannot index big.dbf");
    s.close_all(rt);
  }

  // One run of the description; false when it failed or never showed `want`.
  bool run(bool range, int pages, const std::string& want) {
    rt.memvars().declare_public("RANGE", Value::logical(range));
    std::string keys = "checkpoint first\n";
    for (int i = 0; i < pages; ++i) keys += "key PgDn\ncheckpoint page\n";
    keys += "key Esc\n";
    screen->append(kvel::screen::parse_key_script(keys).value());
    if (kvel::common::run_description(rt) != 0) return false;
    if (want.empty()) return true;
    const auto& shots = screen->checkpoints();
    bool found = !shots.empty() && shots.back().text().find(want) != std::string::npos;
    return found;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BrowseOpenFirstScreen(benchmark::State& state) {
  Fixture& f = fixture();
  // The first screen shows the first codes of the index, or the figure means nothing.
  if (!f.run(false, 0, "C000000000")) state.SkipWithError("the browse does not show the table");
  for (auto _ : state) {
    if (!f.run(false, 0, "")) state.SkipWithError("the run failed");
  }
}
BENCHMARK(BM_BrowseOpenFirstScreen)->Unit(benchmark::kMillisecond);

double seconds_of(Fixture& f, bool range, int pages) {
  auto t0 = std::chrono::steady_clock::now();
  if (!f.run(range, pages, "")) throw std::runtime_error("the run failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_BrowseRangePageDown(benchmark::State& state) {
  Fixture& f = fixture();
  // 100 pages of 20 rows from the range's start end inside the range.
  if (!f.run(true, kPages, "C0001")) state.SkipWithError("the browse does not page through the range");
  double base = 0, paged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    base += seconds_of(f, true, 0);
    state.ResumeTiming();
    paged += seconds_of(f, true, kPages);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["ms_per_screen"] = (paged - base) / n / kPages * 1000.0;
}
BENCHMARK(BM_BrowseRangePageDown)->Unit(benchmark::kMillisecond);

}  // namespace
