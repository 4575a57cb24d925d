// Group replacement over a table of 1,000,000 records (REG C4, QTY N10,
// SUM N12.2) against the same change written as a plain DBEVAL loop of
// FIELDPUT calls: two lines, one of them conditional, on every record, the
// table opened exclusively. The replacement also runs with its progress
// window and on the table opened shared (a record lock per record).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "description_run.h"
#include "platform/eval/eval.h"
#include "platform/store/api.h"

namespace {

namespace fs = std::filesystem;
using namespace kvel;

// KVEL_BENCH_RECORDS makes a smaller table for a quick look.
const long kRecords = getenv("KVEL_BENCH_RECORDS") ? atol(getenv("KVEL_BENCH_RECORDS")) : 1000000;

const fs::path& workdir() {
  static fs::path dir = bench::make_workdir("kvel-group-bench", [](eval::Runtime& rt) {
    eval::evaluate(rt, "DBCREATE('big', {{'REG','C',4,0},{'QTY','N',10,0},{'SUM','N',12,2}})");
    int area = store::api::open(rt, 1, {"big", "", false, false});
    store::WorkArea& w = *store::store(rt).area(area);
    for (long i = 0; i < kRecords; ++i) {
      (void)store::api::append_blank(rt, w);
      (void)store::store(rt).put(rt, area, 1, eval::Value::string("R" + std::to_string(i % 50)));
      (void)store::store(rt).put(rt, area, 2, eval::Value::integer(i % 10));
    }
    (void)store::api::commit(rt, w);
    store::api::close(rt, area);
  });
  return dir;
}

int run(const std::string& description) { return bench::run_description_in(workdir(), description); }

std::string opening(bool shared, const char* next) {
  return std::string("1\n  N10002\n2\n  ") + next + "\n  DBUSEAREA(.T., , 'big', , " + (shared ? ".T." : ".F.") + ")\n";
}

void replacement(benchmark::State& state, bool shared, char progress) {
  const std::string d = opening(shared, "1N01003") + "3\n  0N10000" + progress +
                        "\n  01\n  0\n  QTY//QTY + 1\n  SUM/QTY > 5/SUM + 0.5\n";
  for (auto _ : state) {
    if (run(d) != 0) return state.SkipWithError("the replacement did not end normally");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_GroupReplacement1M(benchmark::State& state) { replacement(state, false, '1'); }
void BM_GroupReplacementProgress1M(benchmark::State& state) { replacement(state, false, '2'); }
void BM_GroupReplacementShared1M(benchmark::State& state) { replacement(state, true, '1'); }

void BM_PlainDbevalReplace1M(benchmark::State& state) {
  const std::string d = opening(false, "0N10000") +
                        "  DBEVAL({|| FIELDPUT(2, QTY + 1), IF(QTY > 5, FIELDPUT(3, SUM + 0.5), NIL)})\n";
  for (auto _ : state) {
    if (run(d) != 0) return state.SkipWithError("the loop did not end normally");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_PlainDbevalReplace1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GroupReplacement1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GroupReplacementProgress1M)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GroupReplacementShared1M)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
