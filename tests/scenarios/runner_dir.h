// A working directory for runs of the kvel executable that the test starts
// itself (several runs on the same files, environment variables, a second
// process beside): the description written from its text form, key scripts,
// and the screens of the checkpoints by name.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>

#include "common/desc_text.h"
#include "scenarios/scenario.h"
#include "support/test_support.h"

namespace kvel::scenario {

class RunnerDir : public ::testing::Test {
 protected:
  // Writes offset.0 and control.0 of the text form.
  void describe(const std::string& text) {
    common::DescCompile d = common::compile_description(text);
    ASSERT_TRUE(d.problems.empty()) << d.problems[0].message;
    test::write_file(dir / "offset.0", d.image.offset);
    test::write_file(dir / "control.0", d.image.control);
    test::write_file(dir / "mono.txt", "0");
  }
  // The command line of a run with the key script `keys` (a file in the
  // directory) and its dump `dump`; `env`: variables set for the run.
  std::string command(const std::string& keys, const std::string& dump, const std::string& out,
                      const std::string& env = "") {
    return "cd '" + dir.path().string() + "' && " + env + " '" +
           (test::binary_dir() / "app" / "kvel").string() + "' //headless //keys=" + keys +
           " //dump=" + dump + " ext=0 >" + out + " 2>&1 </dev/null";
  }
  // Runs kvel with a key script and checks its exit code; the screen texts
  // by checkpoint.
  std::map<std::string, std::string> run(const std::string& keys, int want_exit = 0,
                                         const std::string& env = "") {
    test::write_file(dir / "keys.txt", keys);
    std::string cmd = command("keys.txt", "dump.txt", "out.txt", env);
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, want_exit) << test::read_file(dir / "out.txt");
    std::map<std::string, std::string> out;
    for (const auto& s : read_dump(test::read_file(dir / "dump.txt"))) out[s.name] = s.text();
    return out;
  }
  static void shows(const std::string& screen, const std::string& text) {
    EXPECT_NE(screen.find(text), std::string::npos) << "want: " << text << "\n" << screen;
  }
  test::TempDir dir;
};

}  // namespace kvel::scenario
