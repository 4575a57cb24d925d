// Reports on the whole system: a report of 1,000,000 records grouped by
// region with page and group totals, against a plain DBEVAL that formats the
// same cells with TRANSFORM and writes the lines with FWRITE; and opening a
// 50 MB report in the viewer (loading, pieces, code page, first screen).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/command_line.h"
#include "common/common.h"
#include "common/desc_text.h"
#include "common/main.h"
#include "common/runner.h"
#include "platform/eval/error.h"
#include "platform/eval/eval.h"
#include "platform/eval/runtime.h"
#include "platform/platform.h"
#include "platform/screen/key_script.h"

namespace {

namespace fs = std::filesystem;
using namespace kvel;

// KVEL_BENCH_RECORDS makes a smaller table for a quick look.
const long kRecords = getenv("KVEL_BENCH_RECORDS") ? atol(getenv("KVEL_BENCH_RECORDS")) : 1000000;

// Replaces p with the bytes, written in binary mode.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A working directory with the table BIG (region, name, amount), indexed on
// the region, made once for every benchmark of the run.
const fs::path& workdir() {
  // As a function-local static, the table is built once, on the first call, and every later
  // benchmark reuses it. The lambda also leaves the current path at the new directory.
  static fs::path dir = [] {
    char tmpl[] = "/tmp/kvel-reports-bench-XXXXXX";
    fs::path d = mkdtemp(tmpl);
    fs::current_path(d);
    eval::Runtime rt;
    setup_headless(rt);
    common::register_common(rt.registry());
    common::install_runner(rt);
    // Any error while building makes the process print it and exit, so no benchmark runs on a
    // partial table. The return only satisfies the handler's type.
    rt.set_error_handler([](eval::Runtime&, eval::ErrorObject& e) {
      fprintf(stderr, "setup: %s %s\n", e.description.c_str(), e.operation.c_str());
      exit(1);
      return eval::Answer::fallback();
    });
    eval::evaluate(rt, "DBCREATE('big', {{'REG','C',4,0},{'NAME','C',8,0},{'SUM','N',8,2}})");
    eval::evaluate(rt, "DBUSEAREA(.T., , 'big', , .F.)");
    for (long i = 0; i < kRecords; ++i) {
      eval::evaluate(rt, "DBAPPEND()");
      rt.memvars().assign("I", eval::Value::integer(i));
      eval::evaluate(rt, "(FIELDPUT(1, 'R' + STR(I % 50, 3)), FIELDPUT(2, 'N' + LTRIM(STR(I))), FIELDPUT(3, (I % 1000) / 4))");
    }
    // The index on REG is made after all appends, in one pass.
    eval::evaluate(rt, "ORDCREATE('big', , 'REG')");
    eval::evaluate(rt, "DBCLOSEALL()");
    return d;
  }();
  return dir;
}

// Each call compiles the description into offset.0 and control.0 in the shared directory, then
// runs it in a fresh runtime. A key script that fails to parse falls back to an empty one.
int run(const std::string& description, const std::string& keys = "") {
  fs::current_path(workdir());
  common::DescCompile c = common::compile_description(description);
  write("offset.0", c.image.offset);
  write("control.0", c.image.control);
  write("mono.txt", "0");
  eval::Runtime rt;
  auto script = screen::parse_key_script(keys);
  screen::HeadlessOptions opt;
  // KVEL_BENCH_DUMP names a file for the headless screen's dump option.
  if (getenv("KVEL_BENCH_DUMP")) opt.dump_file = getenv("KVEL_BENCH_DUMP");
  auto screen = setup_headless(rt, script.ok() ? script.value() : screen::KeyScript{}, opt);
  common::register_common(rt.registry());
  common::install_runner(rt);
  common::Runner& r = common::runner(rt);
  r.command_line = common::parse_command_line({});
  r.start = common::start_values(r.command_line);
  int code = common::run_description(rt);
  // Only checkpoints named "stuck" are printed, each as 25 rows of text on stderr.
  for (const auto& snap : screen->checkpoints()) {
    if (snap.name != "stuck") continue;  // a dialog nobody answers: show it
    for (int row = 0; row < 25; ++row) fprintf(stderr, "%s\n", snap.row_text(row).c_str());
  }
  return code;
}

// The opening lines shared by the three descriptions below.
const char* const kOpen = "1\n  N10002\n2\n";

void BM_Report1M(benchmark::State& state) {
  const std::string d = std::string(kOpen) +
                        "  1I02003\n  DBUSEAREA(.T., , 'big')\n  ORDLISTADD('big')\n  DBGOTOP()\n"
                        "  PUBLIC LOG\n  LOG := 'N'\n"
                        "3\n  0N10000\n\\\n   1  0100060\n  x01999,999.99\n"
                        "  h0100000Отчёт\n  h0103000&LIST\n  t0100000Рег  Имя        Сумма\n"
                        "  p0100000&REG\n  p0100500&NAME\n  s0101501&SUM\n"
                        "  e0100000Итого на листе\n  e0101501&SUM1[1]\n"
                        "  f0100000&'Итого по '+KLTH\n  f0101501&SMS[1]\n"
                        "  a\n  b\n  Frep.txt\n  001\n";
  for (auto _ : state) {
    // The old report is removed first, so the existence check proves this run wrote it.
    fs::remove(workdir() / "rep.txt");
    if (run(d, "checkpoint stuck\n") != 0 || !fs::exists(workdir() / "rep.txt")) return state.SkipWithError("the report was not written");
  }
  // The counter reports the size of the last report written.
  state.counters["bytes"] = static_cast<double>(fs::file_size(workdir() / "rep.txt"));
}
BENCHMARK(BM_Report1M)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PlainDbeval1M(benchmark::State& state) {
  const std::string d = std::string(kOpen) +
                        "  0N10000\n  DBUSEAREA(.T., , 'big')\n  ORDLISTADD('big')\n  DBGOTOP()\n"
                        "  h := FCREATE('plain.txt')\n"
                        "  DBEVAL({|| FWRITE(h, REG + ' ' + NAME + '  ' + TRANSFORM(SUM, '999,999.99') + CHR(13) + CHR(10))})\n"
                        "  FCLOSE(h)\n";
  for (auto _ : state) {
    // plain.txt is not removed between iterations, so the check only shows that some run wrote it.
    if (run(d) != 0 || !fs::exists(workdir() / "plain.txt")) return state.SkipWithError("the file was not written");
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(workdir() / "plain.txt"));
}
BENCHMARK(BM_PlainDbeval1M)->Unit(benchmark::kMillisecond)->Iterations(2);

// The viewer opened on a 50 MB report and left at once.
void BM_ViewerOpen50MB(benchmark::State& state) {
  fs::current_path(workdir());
  std::string text;
  // Numbered lines are appended until the text reaches at least 50 MiB. It is then cut to exactly
  // 50*1024*1024 bytes, which may leave the last line incomplete.
  for (long n = 0; text.size() < 50u * 1024 * 1024;)
    text += "Строка " + std::to_string(++n) + " отчёта: суммы, счета и несколько слов.\r\n";
  text.resize(50u * 1024 * 1024);
  write(workdir() / "big.txt", text);
  const std::string d = std::string(kOpen) + "  1I20003\n  UPRVIV := 'Fbig.txt'\n"
                        "3\n  0N1000002\n  000023790102\n  Отчёт\n";
  // F10 leaves the viewer at once. The run's exit code is not checked.
  for (auto _ : state) run(d, "key F10\n");
}
BENCHMARK(BM_ViewerOpen50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
