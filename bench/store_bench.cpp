// The table store on a 1,000,000-record table (ID N8, CODE C20, NAME C30,
// AMOUNT N12.2, DDATE D), exclusive use, files in the page cache. The table
// is built once per process by the first benchmark; the others use it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/eval/eval.h"
#include "platform/rtl/files.h"
#include "platform/rtl/rtl.h"
#include "platform/store/store.h"

namespace kvel::store {
namespace {

// The table has kRecords records, numbered 1 to kRecords, and code_of's modulus is the same
// number.
constexpr int kRecords = 1000000;

// Holds one runtime with the evaluator, runtime library and store registered, plus one temporary
// directory. All benchmarks share it through bench(). On destruction it closes every area and
// deletes the directory.
struct Bench {
  eval::Runtime rt;
  Store* st = nullptr;
  std::string dir;
  Bench() {
    eval::register_eval(rt.registry());
    rtl::register_rtl(rt.registry());
    register_store(rt.registry());
    rtl::install_rtl(rt);
    // st points into rt's store, so it is usable only while rt lives.
    st = &install_store(rt);
    char tmpl[] = "/tmp/kvel-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // Errors are printed with their codes and answered with the fallback, so a benchmark continues
    // rather than stopping.
    rt.set_error_handler([](eval::Runtime&, eval::ErrorObject& e) -> eval::Answer {
      std::fprintf(stderr, "error %d/%d %s %s\n", e.gen_code, e.sub_code, e.description.c_str(),
                   e.filename.c_str());
      return eval::Answer::fallback();
    });
  }
  ~Bench() {
    st->close_all(rt);
    std::filesystem::remove_all(dir);
  }
  std::string table() const { return dir + "/big.dbf"; }
  // Opens big.dbf in area 1 only when that area is empty; otherwise the open area is reused. Area
  // 1 is selected again in both cases. A failed open is only printed.
  WorkArea& open() {
    if (!st->area(1)) {
      st->select(1);
      os::Status s = st->open(rt, 1, table(), "BIG", false, false);
      if (!s.ok()) std::fprintf(stderr, "%s\n", s.message().c_str());
    }
    st->select(1);
    return *st->area(1);
  }
};

// Constructed on the first call and destroyed at process exit.
Bench& bench() {
  static Bench b;
  return b;
}

// The 64-bit product avoids overflow: 1000000*7919 exceeds int32. Because 7919 shares no factor
// with 1000000, i from 1 to kRecords gives every code once. For example, i = 3 gives "C000023757"
// and i = kRecords gives "C000000000".
std::string code_of(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "C%09d",
                static_cast<int>((static_cast<int64_t>(i) * 7919) % kRecords));
  return buf;
}

void BM_AppendRecords(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    // Areas are closed before the table file is created again over the old one.
    b.st->close_all(b.rt);
    std::vector<FieldDef> f = {{"ID", 'N', 8, 0, 0},
                               {"CODE", 'C', 20, 0, 0},
                               {"NAME", 'C', 30, 0, 0},
                               {"AMOUNT", 'N', 12, 2, 0},
                               {"DDATE", 'D', 8, 0, 0}};
    (void)Dbf::create(b.table(), f);
    WorkArea& w = b.open();
    std::string why;
    bool width = false;
    const int32_t base = 2451545;  // 1 January 2000
    char name[40];
    for (int i = 1; i <= kRecords; ++i) {
      (void)w.append_blank(b.rt);
      std::snprintf(name, sizeof name, "NAME %d SURNAME %d", i % 1000, i % 97);
      w.put(b.rt, 0, eval::Value::integer(i), &why, &width);
      w.put(b.rt, 1, eval::Value::string(code_of(i)), &why, &width);
      w.put(b.rt, 2, eval::Value::string(name), &why, &width);
      // i = 3 gives 111/100 = 1.11.
      w.put(b.rt, 3, eval::Value::number((i * 37 % 100000) / 100.0, 12, 2), &why, &width);
      // Dates cycle through 8000 consecutive days from the base.
      w.put(b.rt, 4, eval::Value::date(base + i % 8000), &why, &width);
    }
    (void)w.flush(b.rt);
    (void)w.dbf().flush();
  }
}

// Each iteration builds the same index file again on the open table.
void index_on(benchmark::State& state, const char* key, const char* file) {
  Bench& b = bench();
  WorkArea& w = b.open();
  for (auto _ : state) {
    IndexSpec spec;
    spec.path = b.dir + "/" + file;
    spec.key_text = key;
    os::Status s = w.create_index(b.rt, spec);
    if (!s.ok()) state.SkipWithError(s.message().c_str());
  }
}

void BM_IndexOnCode(benchmark::State& state) { index_on(state, "CODE", "code.ntx"); }

void BM_IndexOnCompoundKey(benchmark::State& state) {
  index_on(state, "STR(AMOUNT,12,2)+DTOS(DDATE)+UPPER(NAME)", "comp.ntx");
}

// The same through the function, as an expression of the system calls it.
void BM_OrdCreateFromExpression(benchmark::State& state) {
  Bench& b = bench();
  b.open();
  for (auto _ : state) {
    // ORDCREATE gets the full path because the working directory is not the table's directory.
    eval::evaluate(b.rt, "ORDCREATE(\"" + b.dir + "/code2.ntx\",, \"CODE\")");
  }
}

void BM_ScanEvaluatingABlock(benchmark::State& state) {
  Bench& b = bench();
  WorkArea& w = b.open();
  (void)w.clear_indexes();  // nothing unwritten in a bench
  int64_t hits = 0;
  for (auto _ : state) {
    // n is reset each iteration, and hits keeps the count of the last one.
    eval::evaluate(b.rt, "n := 0");
    eval::evaluate(b.rt,
                   "DBEVAL({|| IIF(AMOUNT > 500 .AND. \"77\" $ NAME .AND. YEAR(DDATE) >= 2010, "
                   "n++, NIL)})");
    hits = eval::evaluate(b.rt, "n").as_int();
  }
  state.counters["hits"] = static_cast<double>(hits);
}

// The table in the order of its CODE index, built first when a run left
// out the benchmark that builds it.
WorkArea& open_in_code_order(Bench& b) {
  WorkArea& w = b.open();
  (void)w.clear_indexes();  // nothing unwritten in a bench
  // The index is built only when adding the existing code.ntx fails.
  if (!w.add_index(b.rt, b.dir + "/code.ntx").ok()) {
    IndexSpec spec;
    spec.path = b.dir + "/code.ntx";
    spec.key_text = "CODE";
    (void)w.create_index(b.rt, spec);
  }
  return w;
}

// 100,000 codes of records spread over the table.
std::vector<eval::Value> seek_keys() {
  std::vector<eval::Value> keys;
  // The arguments 3, 13, …, 999993 all lie in 1..kRecords, so each key is the code of some
  // appended record and found should equal 100000.
  for (int i = 0; i < 100000; ++i) keys.push_back(eval::Value::string(code_of(i * 10 + 3)));
  return keys;
}

void BM_ScanInIndexOrder(benchmark::State& state) {
  Bench& b = bench();
  WorkArea& w = open_in_code_order(b);
  int64_t seen = 0;
  for (auto _ : state) {
    seen = 0;
    (void)w.go_top(b.rt);
    // Skips one record at a time in index order, so seen should end at the record count.
    while (!w.eof()) {
      ++seen;
      (void)w.skip(b.rt, 1);
    }
  }
  state.counters["records"] = static_cast<double>(seen);
}

void BM_Seeks(benchmark::State& state) {
  Bench& b = bench();
  WorkArea& w = open_in_code_order(b);
  const std::vector<eval::Value> keys = seek_keys();
  int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const eval::Value& k : keys) {
      (void)w.seek(b.rt, k, false, false);
      // found() is added as 0 or 1.
      found += w.found();
    }
  }
  state.counters["found"] = static_cast<double>(found);
}

// DBSEEK from an expression, 100,000 times.
void BM_SeeksFromExpression(benchmark::State& state) {
  Bench& b = bench();
  open_in_code_order(b);
  const std::vector<eval::Value> keys = seek_keys();
  eval::Value block = eval::compile_block(b.rt, "{|k| DBSEEK(k)}");
  int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    // DBSEEK's logical result is counted per key, like found() above.
    for (const eval::Value& k : keys) found += eval::call_block(b.rt, block, {k}).as_logical();
  }
  state.counters["found"] = static_cast<double>(found);
}

// Benchmarks run in registration order, so BM_AppendRecords, run once, makes the table the others
// open.
BENCHMARK(BM_AppendRecords)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexOnCode)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexOnCompoundKey)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdCreateFromExpression)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanEvaluatingABlock)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanInIndexOrder)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Seeks)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeeksFromExpression)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvel::store
