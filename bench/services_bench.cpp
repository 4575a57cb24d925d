// The common services where speed shows: the key bar redrawn when a modifier
// key changes (the scanner's step while the system waits for a key), and a
// 10 MB text file recoded in place between code pages.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/color.h"
#include "common/common.h"
#include "common/runner.h"
#include "common/cp866_text.h"
#include "common/menubar.h"
#include "common/recode.h"
#include "platform/eval/eval.h"
#include "platform/platform.h"

using namespace kvel;

namespace {

// Every iteration shows the other line, as a Shift press and release do.
void BM_KeyBarModifierChange(benchmark::State& state) {
  eval::Runtime rt;
  setup_headless(rt);
  common::register_common(rt.registry());
  common::install_runner(rt);
  common::color(rt);
  common::loadvar(rt);
  eval::evaluate(rt, common::to866(
                         "nort := ONORTNEW({'1Помощь', '2Запись', '5Печать', '0Выход'}, "
                         "{'1Выбор', '2Копия', '8Удал'}, {'4Поиск'}, {'9Меню'})"));
  eval::evaluate(rt, "ONORTDISP(nort)");
  eval::evaluate(rt, "QUICK_HELP(24, 'nort')");
  int line = 2;
  for (auto _ : state) {
    line = line == 2 ? 3 : 2;
    benchmark::DoNotOptimize(common::nrt_disp(rt, line, false));
  }
}
BENCHMARK(BM_KeyBarModifierChange)->Unit(benchmark::kMicrosecond);

// A 10 MB report in code page 866, converted there and back in place.
void BM_Recode10MB(benchmark::State& state) {
  const bool utf8 = state.range(0) == 1;
  std::string dir = std::filesystem::temp_directory_path() / ("kvel-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = dir + "/report.txt";
  std::string line = common::to866("Инв.№ 000123 Станок токарный 1К62      износ 12 345,67 руб.") + "\r\n";
  std::string text;
  while (text.size() < 10 * 1024 * 1024) text += line;
  {
    std::ofstream f(path, std::ios::binary);
    f << text;
  }
  const common::CodePage other = utf8 ? common::CodePage::Utf8 : common::CodePage::Win;
  bool there = true;
  for (auto _ : state) {
    bool ok = there ? common::recode_file(path, common::CodePage::Dos, other, "")
                    : common::recode_file(path, other, common::CodePage::Dos, "");
    if (!ok) state.SkipWithError("recode failed");
    there = !there;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Recode10MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The conversion alone, in memory: what of the file's time is not the disk's.
void BM_RecodeText10MB(benchmark::State& state) {
  std::string line = common::to866("Инв.№ 000123 Станок токарный 1К62      износ 12 345,67 руб.") + "\r\n";
  std::string text;
  while (text.size() < 10 * 1024 * 1024) text += line;
  for (auto _ : state) {
    std::string out = state.range(0) == 1 ? common::win2utf8(common::dos2win(text)) : common::dos2win(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RecodeText10MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
