// Fixed-width import of 1,000,000 lines into an indexed table through the
// import procedure, against a plain loop of the description doing the same
// work: read a line, append, and put its three columns (a text, a number and
// a date) into the fields.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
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

// KVEL_BENCH_RECORDS makes a smaller file for a quick look.
const long kLines = getenv("KVEL_BENCH_RECORDS") ? atol(getenv("KVEL_BENCH_RECORDS")) : 1000000;

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A working directory with the statement file of kLines lines, made once.
const fs::path& workdir() {
  static fs::path dir = [] {
    char tmpl[] = "/tmp/kvel-move-bench-XXXXXX";
    fs::path d = mkdtemp(tmpl);
    std::string text;
    char line[64];
    for (long i = 0; i < kLines; ++i) {
      std::snprintf(line, sizeof line, "N%09ld%10.2f%02ld.%02ld.20%02ld\r\n", (i * 7919) % kLines,
                    static_cast<double>(i % 100000) / 4, i % 28 + 1, i % 12 + 1, i % 30);
      text += line;
    }
    write(d / "in.txt", text);
    write(d / "mono.txt", "0");
    return d;
  }();
  return dir;
}

int run(const std::string& description) {
  fs::current_path(workdir());
  common::DescCompile c = common::compile_description(description);
  write("offset.0", c.image.offset);
  write("control.0", c.image.control);
  eval::Runtime rt;
  auto screen = setup_headless(rt, screen::KeyScript{});
  common::register_common(rt.registry());
  common::install_runner(rt);
  common::Runner& r = common::runner(rt);
  r.command_line = common::parse_command_line({});
  r.start = common::start_values(r.command_line);
  return common::run_description(rt);
}

// Entry 2 makes the empty indexed table and hands on to entry 3.
const char* const kTable =
    "1\n  N10002\n2\n  1%s003\n"
    "  DBCREATE('imp', {{'NAME','C',10,0},{'SUM','N',10,2},{'DAT','D',8,0}})\n"
    "  DBUSEAREA(.T., , 'imp', , .T.)\n  ORDCREATE('imp', , 'NAME')\n  SET(4, 'dd.mm.yyyy')\n";

std::string table_then(const char* code) {
  char head[512];
  std::snprintf(head, sizeof head, kTable, code);
  return head;
}

bool imported() {
  eval::Runtime rt;
  setup_headless(rt);
  common::register_common(rt.registry());
  eval::evaluate(rt, "DBUSEAREA(.T., , 'imp')");
  eval::Value n = eval::evaluate(rt, "RECCOUNT()");
  return n.is_number() && n.as_int() == kLines;
}

void BM_Import1M(benchmark::State& state) {
  const std::string d = table_then("I06") + "3\n  0N10000\n  1 100in.txt\n  001010NAME\n  011010SUM\n  021010DAT\n";
  for (auto _ : state) {
    if (run(d) != 0 || !imported()) return state.SkipWithError("the lines were not imported");
  }
}
BENCHMARK(BM_Import1M)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PlainAppendLoop1M(benchmark::State& state) {
  const std::string d = table_then("N10") +
                        "3\n  0N10000\n  h := FOPEN('in.txt')\n"
                        "  AEVAL(ARRAY(" + std::to_string(kLines) + "), {|| L := FREADLN(h, 1, 100), DBAPPEND(), "
                        "FIELDPUT(1, SUBSTR(L, 1, 10)), FIELDPUT(2, VAL(SUBSTR(L, 11, 10))), "
                        "FIELDPUT(3, CTOD(SUBSTR(L, 21, 10)))})\n"
                        "  FCLOSE(h)\n  DBCOMMIT()\n";
  for (auto _ : state) {
    if (run(d) != 0 || !imported()) return state.SkipWithError("the lines were not appended");
  }
}
BENCHMARK(BM_PlainAppendLoop1M)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
