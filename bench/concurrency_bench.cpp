// Several workstations on one shared table (CODE C20, ID N8, NOTE M, with
// indexes on CODE and ID), each a separate process as at an installation:
// appenders add records, editors change records under record locks, each
// with a commit per record as the procedures do. The figure is records per
// second of all processes together (wall time of the whole run).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/eval/eval.h"
#include "platform/rtl/files.h"
#include "platform/rtl/rtl.h"
#include "platform/store/store.h"

namespace kvel::store {
namespace {

// Both counts feed the records figure: four appenders and four editors make 4 × 2,500 + 4 × 2,500
// = 20,000 records for the run.
constexpr int kPerAppender = 2500;
constexpr int kPerEditor = 2500;
// Editors pick only among these seed records (numbers 1 to 10,000), and appender IDs start at
// 100,000, above every seed ID.
constexpr int kSeedRecords = 10000;

// One workstation's runtime with evaluator, runtime library and store installed; `failed` is the
// only outcome its process reports.
struct Station {
  eval::Runtime rt;
  bool failed = false;
  Station() {
    eval::register_eval(rt.registry());
    rtl::register_rtl(rt.registry());
    register_store(rt.registry());
    rtl::install_rtl(rt);
    install_store(rt);
    // An error is printed and recorded, and the fallback answer lets the station go on, so one bad
    // record does not end the process early.
    rt.set_error_handler([this](eval::Runtime&, eval::ErrorObject& e) -> eval::Answer {
      std::fprintf(stderr, "error %d/%d %s %s\n", e.gen_code, e.sub_code, e.description.c_str(),
                   e.filename.c_str());
      failed = true;
      return eval::Answer::fallback();
    });
  }
  // A Break also marks the station failed; the caller then gets an empty value.
  eval::Value run(const std::string& expr) {
    try {
      return eval::evaluate(rt, expr);
    } catch (const eval::Break&) {
      failed = true;
      return {};
    }
  }
};

// Made in the parent before forking, so every child process opens the same table and indexes; the
// destructor removes the whole directory.
struct Files {
  std::string dir;
  Files() {
    // KVEL_BENCH_DIR: where the files go (a disk or a tmpfs, to tell the
    // cost of syncing apart from that of the locks).
    const char* base = std::getenv("KVEL_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kvel-conc-XXXXXX";
    dir = ::mkdtemp(tmpl.data());
    Station s;
    s.run("DBCREATE(\"" + table() +
          "\", {{\"CODE\", \"C\", 20, 0}, {\"ID\", \"N\", 8, 0}, {\"NOTE\", \"M\", 10, 0}})");
    s.run("DBUSEAREA(.T.,, \"" + table() + "\", \"T\", .F.)");
    for (int i = 1; i <= kSeedRecords; ++i)
      s.run("DBAPPEND(), CODE := \"S" + std::to_string(i) + "\", ID := " + std::to_string(i));
    // Both indexes are built after seeding, so they cover all 10,000 seed records.
    s.run("ORDCREATE(\"" + dir + "/code.ntx\",, \"CODE\")");
    s.run("ORDCREATE(\"" + dir + "/id.ntx\",, \"ID\")");
    s.run("DBCLOSEAREA()");
  }
  ~Files() { std::filesystem::remove_all(dir); }
  std::string table() const { return dir + "/conc.dbf"; }
  // Opens the table shared and attaches both indexes, so each append or edit also updates CODE and
  // ID keys.
  std::string open() const {
    return "DBUSEAREA(.T.,, \"" + table() + "\", \"T\", .T.), ORDLISTADD(\"" + dir +
           "/code.ntx\"), ORDLISTADD(\"" + dir + "/id.ntx\")";
  }
};

int appender(const Files& f, int tag) {
  Station s;
  s.run(f.open());
  for (int i = 0; i < kPerAppender; ++i) {
    // ID is 100000 + tag × 2500 + i, e.g. tag 2, i 5 gives 105005, so appenders never share an ID;
    // every tenth record (i % 10 == 0) also writes the memo.
    s.run("DBAPPEND(), CODE := \"A" + std::to_string(tag) + "-" + std::to_string(i) +
          "\", ID := " + std::to_string(100000 + tag * kPerAppender + i) +
          (i % 10 == 0 ? ", NOTE := \"memo text\"" : "") + ", DBCOMMIT(), DBUNLOCK()");
  }
  return s.failed ? 1 : 0;
}

int editor(const Files& f, int tag) {
  Station s;
  s.run(f.open());
  // Editor tags continue after the appenders' (4 to 7 in the mixed run), so each editor gets its
  // own seed.
  unsigned seed = static_cast<unsigned>(tag) * 7919u + 1;
  for (int i = 0; i < kPerEditor; ++i) {
    seed = seed * 1103515245u + 12345u;
    // A linear congruential step; the high bits taken modulo 10,000 plus one keep the record in 1
    // to 10,000.
    int rec = static_cast<int>(seed / 65536 % kSeedRecords) + 1;
    // When RLOCK fails the record is left unchanged (NIL), yet it still counts in the records
    // figure.
    s.run("DBGOTO(" + std::to_string(rec) + "), IIF(RLOCK(), (CODE := \"E" +
          std::to_string(tag) + "-" + std::to_string(i) + "\", DBCOMMIT(), DBUNLOCK()), NIL)");
  }
  return s.failed ? 1 : 0;
}

void run_stations(benchmark::State& state, int appenders, int editors) {
  for (auto _ : state) {
    Files f;
    // Timing starts after the files are built, so seeding and indexing are not measured.
    auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> kids;
    for (int i = 0; i < appenders + editors; ++i) {
      pid_t pid = ::fork();
      // `_exit` ends the child without running destructors, so a child never removes the shared
      // directory through its copy of `f`.
      if (pid == 0) ::_exit(i < appenders ? appender(f, i) : editor(f, i));
      kids.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : kids) {
      int st = 0;
      ::waitpid(pid, &st, 0);
      // A station counts as passed only on a normal exit with status 0.
      ok = ok && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }
    double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The iteration's time is the wall time from the first fork until the last child has been
    // waited for.
    state.SetIterationTime(secs);
    if (!ok) state.SkipWithError("a station failed");
    double records = appenders * kPerAppender + editors * kPerEditor;
    state.counters["records_per_s"] = records / secs;
  }
}

void BM_OneAppender(benchmark::State& state) { run_stations(state, 1, 0); }
void BM_FourAppenders(benchmark::State& state) { run_stations(state, 4, 0); }
void BM_FourEditors(benchmark::State& state) { run_stations(state, 0, 4); }
void BM_FourAppendersAndFourEditors(benchmark::State& state) { run_stations(state, 4, 4); }

BENCHMARK(BM_OneAppender)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourAppenders)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourEditors)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourAppendersAndFourEditors)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvel::store
