// A scenario over a description written as text: the description is built
// into offset and control files in a working directory, then the scenario
// script runs the kvel executable there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/desc_text.h"
#include "scenarios/scenario.h"
#include "support/test_support.h"

namespace kvel::scenario {

struct Case {
  const char* name;
  const char* description;  // nullptr: no files
  const char* dir;          // where the files go, inside the working directory
  const char* ext;
  std::string script;  // the scenario after its "copy" line
};

inline void run_case(const Case& c) {
  namespace fs = std::filesystem;
  test::TempDir base;
  fs::create_directories(base / "work" / c.dir);
  if (c.description) {
    common::DescCompile d = common::compile_description(c.description);
    ASSERT_TRUE(d.problems.empty()) << c.name << ": " << d.problems[0].message;
    test::write_file(base / "work" / c.dir / (std::string("offset.") + c.ext), d.image.offset);
    test::write_file(base / "work" / c.dir / (std::string("control.") + c.ext), d.image.control);
  }
  test::write_file(base / "work" / "mono.txt", "0");
  auto sc = parse("scenario " + std::string(c.name) + "\ncopy work as .\n" + c.script, base.path());
  ASSERT_TRUE(sc.ok()) << c.name << ": " << sc.status().message();
  Outcome o = run(sc.value(), test::binary_dir() / "app" / "kvel");
  ASSERT_TRUE(o.ran) << c.name << ": " << (o.failures.empty() ? "" : o.failures[0]);
  for (const auto& f : o.failures) ADD_FAILURE() << c.name << ": " << f << "\n" << o.output;
}

}  // namespace kvel::scenario
