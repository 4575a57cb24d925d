// The file-indexing utility against the same index builds through ORDCREATE:
// ten tables of 100,000 records (N C20, K N8), one index on N each, listed
// in REIND.DBF. Both benchmarks rebuild all ten indexes per iteration; FI
// adds its progress window, the setup index and its work index.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/common.h"
#include "common/runner.h"
#include "platform/eval/eval.h"
#include "platform/platform.h"
#include "platform/screen/key_script.h"
#include "platform/store/api.h"

namespace kvel::common {
namespace {

// Items processed per iteration are 10 × 100,000 = 1,000,000 records.
constexpr int kTables = 10;
constexpr int kRecords = 100000;

// Built once through `bench()` and shared by both benchmarks; the destructor closes every area
// before the directory is removed.
struct Bench {
  eval::Runtime rt;
  std::string dir, old;
  Bench() {
    char tmpl[] = "/tmp/kvel-fi-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    old = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
    std::string keys;
    // The key script is queued once, so every FI run in the process answers its dialogs from these
    // same 150 Enter keys.
    for (int i = 0; i < 150; ++i) keys += "key Enter\n";
    auto script = screen::parse_key_script(keys);
    setup_headless(rt, script.value());
    register_common(rt.registry());
    install_runner(rt);
    // Errors are printed and answered with the fallback, so neither setup nor a benchmark stops on
    // them.
    rt.set_error_handler([](eval::Runtime&, eval::ErrorObject& e) -> eval::Answer {
      std::fprintf(stderr, "error %d/%d %s %s\n", e.gen_code, e.sub_code, e.description.c_str(),
                   e.filename.c_str());
      return eval::Answer::fallback();
    });
    store::Store& st = store::store(rt);
    for (int t = 0; t < kTables; ++t) {
      std::string name = "t" + std::to_string(t);
      eval::evaluate(rt, "DBCREATE('" + name + "', {{'N', 'C', 20, 0}, {'K', 'N', 8, 0}})");
      int area = store::api::open(rt, 1, {name, "", false, false});
      store::WorkArea& w = *st.area(area);
      for (int i = 0; i < kRecords; ++i) {
        (void)store::api::append_blank(rt, w);
        char buf[32];
        // 7919 and 100,000 share no factor, so the keys are distinct and unordered: i = 1, t = 0
        // gives N000007919.
        std::snprintf(buf, sizeof buf, "N%09d", (i * 7919 + t) % kRecords);
        (void)store::api::put_field(rt, w, "N", eval::Value::string(buf));
        (void)store::api::put_field(rt, w, "K", eval::Value::integer(i));
      }
      (void)store::api::commit(rt, w);
      store::api::close(rt, area);
    }
    eval::evaluate(rt, "DBCREATE('setup', {{'NAMEF', 'C', 10, 0}, {'PATH', 'C', 20, 0}, {'PRIZNAK', 'N', 1, 0}, {'P_U', 'N', 1, 0}})");
    // Each REIND row names a table, its index and the key N, matching the `t<n>_n` index that the
    // ORDCREATE benchmark builds.
    eval::evaluate(rt, "DBCREATE('reind', {{'DBF', 'C', 8, 0}, {'NTX', 'C', 8, 0}, {'KEY', 'C', 40, 0}})");
    eval::evaluate(rt, "DBUSEAREA(.F., , 'reind', , .F.)");
    for (int t = 0; t < kTables; ++t) {
      std::string name = "t" + std::to_string(t);
      eval::evaluate(rt, "DBAPPEND(), FIELDPUT(1, '" + name + "'), FIELDPUT(2, '" + name + "_n'), FIELDPUT(3, 'N')");
    }
    eval::evaluate(rt, "DBCLOSEAREA()");
  }
  ~Bench() {
    store::store(rt).close_all(rt);
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_FiTenIndexes(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) eval::evaluate(b.rt, "FI()");
  state.SetItemsProcessed(state.iterations() * kTables * kRecords);
}

void BM_OrdCreateTenIndexes(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    for (int t = 0; t < kTables; ++t) {
      std::string name = "t" + std::to_string(t);
      // Each table is opened exclusively, indexed and closed before the next, so only one area is
      // open at a time.
      eval::evaluate(b.rt, "DBUSEAREA(.F., , '" + name + "', , .F.), ORDCREATE('" + name + "_n', , 'N'), DBCLOSEAREA()");
    }
  }
  state.SetItemsProcessed(state.iterations() * kTables * kRecords);
}

// Three iterations each; ORDCREATE is registered first and so runs before FI.
BENCHMARK(BM_OrdCreateTenIndexes)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiTenIndexes)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvel::common
