// Benchmarks that run a description on the whole system: a working directory
// made once per run with the tables the benchmark fills, and a description
// written there and run headless as the kvel executable would run it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/command_line.h"
#include "common/common.h"
#include "common/desc_text.h"
#include "common/main.h"
#include "common/runner.h"
#include "platform/eval/error.h"
#include "platform/eval/runtime.h"
#include "platform/platform.h"
#include "platform/screen/key_script.h"

namespace kvel::bench {

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A fresh directory under /tmp named from `prefix`, made current; `fill`
// makes its tables on a runtime where any error ends the benchmark.
inline std::filesystem::path make_workdir(const std::string& prefix, const std::function<void(eval::Runtime&)>& fill) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  std::filesystem::path d = mkdtemp(tmpl.data());
  std::filesystem::current_path(d);
  eval::Runtime rt;
  setup_headless(rt);
  common::register_common(rt.registry());
  common::install_runner(rt);
  rt.set_error_handler([](eval::Runtime&, eval::ErrorObject& e) {
    std::fprintf(stderr, "setup: %s %s\n", e.description.c_str(), e.operation.c_str());
    std::exit(1);
    return eval::Answer::fallback();
  });
  fill(rt);
  return d;
}

// Runs `description` in `dir` with the key script `keys`; the exit code. A
// checkpoint named "stuck" (a dialog nobody answers) is shown on stderr.
// KVEL_BENCH_DUMP names a file for the checkpoints.
inline int run_description_in(const std::filesystem::path& dir, const std::string& description,
                              const std::string& keys = "") {
  std::filesystem::current_path(dir);
  common::DescCompile c = common::compile_description(description);
  write_file("offset.0", c.image.offset);
  write_file("control.0", c.image.control);
  write_file("mono.txt", "0");
  eval::Runtime rt;
  auto script = screen::parse_key_script(keys);
  screen::HeadlessOptions opt;
  if (getenv("KVEL_BENCH_DUMP")) opt.dump_file = getenv("KVEL_BENCH_DUMP");
  auto screen = setup_headless(rt, script.ok() ? script.value() : screen::KeyScript{}, opt);
  common::register_common(rt.registry());
  common::install_runner(rt);
  common::Runner& r = common::runner(rt);
  r.command_line = common::parse_command_line({});
  r.start = common::start_values(r.command_line);
  int code = common::run_description(rt);
  for (const auto& snap : screen->checkpoints()) {
    if (snap.name != "stuck") continue;
    for (int row = 0; row < 25; ++row) std::fprintf(stderr, "%s\n", snap.row_text(row).c_str());
  }
  return code;
}

}  // namespace kvel::bench
