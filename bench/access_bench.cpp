// What a login costs in each mode: the compatible mode's stored form against
// the hardened mode's salted slow hash (made once per password change,
// checked once per login and per pause), and reading the access file of a
// large installation.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/passwords.h"
#include "common/procz07.h"

namespace {

void BM_CompatibleCheck(benchmark::State& state) {
  const std::string stored = kvel::common::secret("abc       ");
  for (auto _ : state) benchmark::DoNotOptimize(kvel::common::secret("abc       ") == stored);
}
BENCHMARK(BM_CompatibleCheck);

void BM_HardenedHash(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kvel::common::hash_password("abc"));
}
BENCHMARK(BM_HardenedHash)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HardenedCheck(benchmark::State& state) {
  const std::string hash = kvel::common::hash_password("abc");
  for (auto _ : state) benchmark::DoNotOptimize(kvel::common::verify_password(hash, "abc"));
}
BENCHMARK(BM_HardenedCheck)->Unit(benchmark::kMillisecond)->Iterations(5);

// An access file of 1,000 operators.
void BM_ReadAccessFile(benchmark::State& state) {
  std::filesystem::path p = std::filesystem::temp_directory_path() / "kvel_access_bench.pwh";
  {
    std::ofstream out(p);
    out << "mode hardened\n";
    const std::string hash = kvel::common::hash_password("abc");
    for (int code = 1; code <= 1000; ++code) out << code << " " << hash << "\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(kvel::common::read_access(p.string()));
  std::filesystem::remove(p);
}
BENCHMARK(BM_ReadAccessFile)->Unit(benchmark::kMicrosecond);

}  // namespace
