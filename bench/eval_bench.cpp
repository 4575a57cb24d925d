// Speed of the evaluator on the work the runner does most: calling stored
// blocks, macro-compiling a text seen for the first time, and evaluating a
// compiled report cell that reads fields.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/eval/eval.h"
#include "platform/eval/state.h"
#include "platform/rtl/rtl.h"

// Bytes held on the heap, for the memory figures below.
namespace {
size_t g_live_bytes = 0;
}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  g_live_bytes += malloc_usable_size(p);
  return p;
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  if (p) g_live_bytes -= malloc_usable_size(p);
  std::free(p);
}
#pragma GCC diagnostic pop
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using kvel::eval::Runtime;
using kvel::eval::Value;

// One record of NAME C, SUMMA N(12,2), DATA D in area 1.
class OneRecord : public kvel::eval::FieldAccess {
 public:
  std::vector<std::pair<std::string, Value>> fields = {
      {"NAME", Value::string("ivanov ivan")},
      {"SUMMA", Value::number(1234.5, 12, 2)},
      {"DATA", Value::date(2460311)},
  };
  int selected() const override { return 1; }
  void select(int) override {}
  int area_of(std::string_view) const override { return 0; }
  uint32_t layout(int) const override { return 1; }
  int field_pos(int, std::string_view name) const override {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].first == name) return static_cast<int>(i) + 1;
    }
    return 0;
  }
  bool get(Runtime&, int, int pos, Value& out) override {
    out = fields[static_cast<size_t>(pos - 1)].second;
    return true;
  }
  bool put(Runtime&, int, int, const Value&) override { return false; }
};

void setup(Runtime& rt) {
  kvel::rtl::register_rtl(rt.registry());
  kvel::eval::register_eval(rt.registry());
}

void BM_BlockCall(benchmark::State& st) {
  Runtime rt;
  setup(rt);
  Value b = kvel::eval::compile_block(rt, "{|a, b| Upper(a) + Str(b, 12, 2) + DToS(Date())}");
  Value args[2] = {Value::string("abc"), Value::number(12.5, 0, 1)};
  for (auto _ : st) benchmark::DoNotOptimize(b.as_block()->call(rt, kvel::eval::Args(args, 2)));
}
BENCHMARK(BM_BlockCall);

// The compile cache is emptied before each evaluation: every text is compiled.
void BM_CompileAndEvaluate(benchmark::State& st) {
  Runtime rt;
  setup(rt);
  auto& state = kvel::eval::state(rt);
  const std::string text = "Upper('abc') + Str(7, 12, 2)";
  for (auto _ : st) {
    state.clear_cache();
    benchmark::DoNotOptimize(kvel::eval::evaluate(rt, text));
  }
}
BENCHMARK(BM_CompileAndEvaluate);

void BM_CachedEvaluate(benchmark::State& st) {
  Runtime rt;
  setup(rt);
  const std::string text = "Upper('abc') + Str(7, 12, 2)";
  for (auto _ : st) benchmark::DoNotOptimize(kvel::eval::evaluate(rt, text));
}
BENCHMARK(BM_CachedEvaluate);

void BM_CompiledFieldExpression(benchmark::State& st) {
  Runtime rt;
  setup(rt);
  OneRecord rec;
  rt.set_fields(&rec);
  Value b = kvel::eval::compile_block(rt, "UPPER(NAME) + STR(SUMMA, 12, 2) + DTOS(DATA)");
  for (auto _ : st) benchmark::DoNotOptimize(b.as_block()->call(rt, kvel::eval::Args()));
}
BENCHMARK(BM_CompiledFieldExpression);

}  // namespace

// The parts of the cell above on their own: where its time goes.
namespace {
void BM_Piece(benchmark::State& st, const char* text) {
  Runtime rt;
  setup(rt);
  OneRecord rec;
  rt.set_fields(&rec);
  Value b = kvel::eval::compile_block(rt, text);
  for (auto _ : st) benchmark::DoNotOptimize(b.as_block()->call(rt, kvel::eval::Args()));
}
BENCHMARK_CAPTURE(BM_Piece, name, "NAME");
BENCHMARK_CAPTURE(BM_Piece, upper, "UPPER(NAME)");
BENCHMARK_CAPTURE(BM_Piece, str, "STR(SUMMA, 12, 2)");
BENCHMARK_CAPTURE(BM_Piece, dtos, "DTOS(DATA)");
BENCHMARK_CAPTURE(BM_Piece, date, "Date()");
BENCHMARK_CAPTURE(BM_Piece, one, "1");
}  // namespace

// The evaluator's standing workloads: each is one expression that does the
// whole run, as an application's description would write it. Texts are in
// code page 866 (the escapes below).
namespace {

// Runs a block without parameters once per iteration; the compile cache is
// emptied first so that macro texts are compiled anew each time.
void run_workload(benchmark::State& st, Runtime& rt, const std::string& text) {
  Value b = kvel::eval::compile_block(rt, text);
  for (auto _ : st) {
    kvel::eval::state(rt).clear_cache();
    try {
      benchmark::DoNotOptimize(b.as_block()->call(rt, kvel::eval::Args()));
    } catch (const kvel::eval::Break& brk) {
      const kvel::eval::ErrorObject* e = kvel::eval::error_of(brk.value);
      st.SkipWithError(e ? (e->description + " " + e->operation).c_str() : "break");
      break;
    }
  }
}

void BM_Workload(benchmark::State& st, const char* text) {
  Runtime rt;
  setup(rt);
  rt.memvars().declare_private(
      "B", kvel::eval::compile_block(rt, "{|a, n| UPPER(a) + STR(n, 12, 2) + DTOS(DATE())}"));
  rt.memvars().declare_private("P1", Value::integer(0));
  rt.memvars().declare_private("P2", Value::integer(1));
  rt.memvars().declare_private("C", Value::string(""));
  run_workload(st, rt, text);
}

// "Счёт № " and "СЧЁТ", "ИНВ" in code page 866.
#define KVEL_SCHET "\x91\xe7\xf1\xe2 \xfc "
#define KVEL_SCHET_UP "\x91\x97\xf0\x92"
#define KVEL_INV "\x88\x8d\x82"

struct Workload {
  const char* name;
  const char* text;
};

const Workload kWorkloads[] = {
    {"block_calls_1m", "AEVAL(ARRAY(1000000), {|x, n| EVAL(b, 'abc', n)})"},
    {"arithmetic_3m",
     "{|s| s := 0, AEVAL(ARRAY(1000), {|| AEVAL(ARRAY(3000), {|x, i| s += i % 7 * 2 - 1})}), s}"},
    {"text_building_1m",
     "{|c| c := '', AEVAL(ARRAY(1000000), {|x, i| c := RIGHT(c + CHR(65 + i % 26), 200)}), c}"},
    {"new_macro_texts_200k",
     "AEVAL(ARRAY(200000), {|x, n| &(LTRIM(STR(n)) + \" * 2 + LEN('abc')\")})"},
    {"sort_numbers_500k",
     "{|a| a := {}, AEVAL(ARRAY(500000), {|x, i| AADD(a, (i * 7919) % 500000)}), ASORT(a)}"},
    {"sort_texts_200k",
     "{|a| a := {}, AEVAL(ARRAY(200000), {|x, i| AADD(a, STR((i * 7919) % 200000))}), ASORT(a)}"},
    {"report_cells_500k",
     "AEVAL(ARRAY(500000), {|x, i| TRANSFORM(i * 1.5, '@Z 999,999,999.99') + PADR(STR(i), 12) + "
     "DTOC(DATE() - i % 1000)})"},
    {"text_functions_500k",
     "{|n, t| n := 0, AEVAL(ARRAY(500000), {|x, i| t := STRTRAN(UPPER('" KVEL_SCHET
     "' + STR(i)), '" KVEL_SCHET_UP "', '" KVEL_INV "'), n += AT('\xfc', t) + LEN(ALLTRIM(t))}), n}"},
    {"private_variables_2m", "AEVAL(ARRAY(1000), {|| AEVAL(ARRAY(2000), {|| p1 := p1 + p2})})"},
    // A text built piece by piece must take time linear in its length.
    {"append_100k", "{|| c := '', AEVAL(ARRAY(100000), {|| c := c + 'ab'})}"},
    {"append_param_100k", "{|d| d := '', AEVAL(ARRAY(100000), {|| d += 'ab'}), LEN(d)}"},
};

[[maybe_unused]] const bool kRegistered = [] {
  for (const Workload& w : kWorkloads) {
    benchmark::RegisterBenchmark((std::string("BM_Workload/") + w.name).c_str(), BM_Workload, w.text)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

// The private variables workload with a table store installed whose
// selected area has a table: each bare name could be a field and is found
// to be none.
class CountedRecord : public OneRecord {
 public:
  CountedRecord() { changed(); }
};

void BM_WorkloadWithFields(benchmark::State& st, const char* text) {
  Runtime rt;
  setup(rt);
  CountedRecord rec;
  rt.set_fields(&rec);
  rt.memvars().declare_private("P1", Value::integer(0));
  rt.memvars().declare_private("P2", Value::integer(1));
  run_workload(st, rt, text);
}
BENCHMARK_CAPTURE(BM_WorkloadWithFields, private_variables_2m,
                  "AEVAL(ARRAY(1000), {|| AEVAL(ARRAY(2000), {|| p1 := p1 + p2})})")
    ->Unit(benchmark::kMillisecond);

// Memory a compiled key expression holds (the block and its cache entry), as
// the counter "bytes".
void BM_KeyBlockMemory(benchmark::State& st) {
  Runtime rt;
  setup(rt);
  size_t bytes = 0;
  const std::string text = "UPPER(NAME) + DTOS(DATA) + STR(SUMMA, 12, 2)";
  for (auto _ : st) {
    kvel::eval::state(rt).clear_cache();
    size_t before = g_live_bytes;
    Value b = kvel::eval::compile_block(rt, text);
    bytes = g_live_bytes - before;
    benchmark::DoNotOptimize(b);
  }
  st.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_KeyBlockMemory)->Iterations(100);

}  // namespace

// Memory a compiled block of a typical key expression holds once it has
// run: its code, its names, its cache entry, the block value itself. The
// argument picks the text; the counter "bytes" is the figure.
namespace {

// CODE C, ID N(8), NAME C, DATE1 D, SUM N(12,2) in area 1.
class KeyRecord : public OneRecord {
 public:
  KeyRecord() {
    fields = {
        {"CODE", Value::string("A-17")},
        {"ID", Value::number(42, 8, 0)},
        {"NAME", Value::string("ivanov ivan")},
        {"DATE1", Value::date(2460311)},
        {"SUM", Value::number(1234.5, 12, 2)},
    };
  }
};

const char* const kKeyTexts[] = {
    "{|| UPPER(NAME) + DTOS(DATE1) + STR(SUM, 12, 2)}",
    "CODE + STR(ID, 8)",
};

void BM_KeyBlockBytes(benchmark::State& st) {
  Runtime rt;
  setup(rt);
  KeyRecord rec;
  rt.set_fields(&rec);
  const std::string text = kKeyTexts[st.range(0)];
  // Names and functions the runtime interns once are not the block's.
  kvel::eval::call_block(rt, kvel::eval::compile_block(rt, text));
  size_t bytes = 0;
  for (auto _ : st) {
    kvel::eval::state(rt).clear_cache();
    size_t before = g_live_bytes;
    Value b = kvel::eval::compile_block(rt, text);
    benchmark::DoNotOptimize(kvel::eval::call_block(rt, b));
    bytes = g_live_bytes - before;
  }
  st.SetLabel(text);
  st.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_KeyBlockBytes)->DenseRange(0, 1)->Iterations(100);

}  // namespace
