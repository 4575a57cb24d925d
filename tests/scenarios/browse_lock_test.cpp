// The browse of two workstations on one table: the cell of a record another
// process holds is not edited, and the same edit goes through once it lets go.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scenarios/scenario.h"
#include "support/test_support.h"

namespace kvel::scenario {
namespace {

namespace fs = std::filesystem;

class BrowseLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(test::source_dir() / "tests/scenarios/browse/app", dir / "app", fs::copy_options::recursive);
    run("key Esc\n");  // the first run makes the table
  }
  // Runs the browse with a key script; the checkpoints' screens.
  std::vector<screen::Snapshot> run(const std::string& keys) {
    test::write_file(dir / "keys.txt", keys);
    std::string cmd = "cd '" + dir.path().string() + "' && '" + (test::binary_dir() / "app" / "kvel").string() +
                      "' //headless //keys=keys.txt //dump=dump.txt ext=1 cpath=app >out.txt 2>&1 </dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << test::read_file(dir / "out.txt");
    return read_dump(test::read_file(dir / "dump.txt"));
  }
  test::TempDir dir;
};

TEST_F(BrowseLocks, ARecordHeldElsewhereIsNotEditedUntilItIsFree) {
  // Another workstation, a process of its own, holds the first record of the
  // index (record 6) until its input ends.
  std::string other = "cd '" + dir.path().string() + "' && '" +
                      (test::binary_dir() / "tools" / "kvel-eval").string() + "' >/dev/null";
  FILE* holder = ::popen(other.c_str(), "w");
  ASSERT_NE(holder, nullptr);
  std::fputs("DBUSEAREA(.T., NIL, 'goods', 'GOODS', .T.)\nDBGOTO(6)\n"
             "IF(DBRLOCK(), MEMOWRIT('held.txt', 'x'), NIL)\n",
             holder);
  std::fflush(holder);
  for (int i = 0; i < 3000 && !fs::exists(dir / "held.txt"); ++i) ::usleep(10000);
  ASSERT_TRUE(fs::exists(dir / "held.txt"));
  const std::string edit = "key Right\ntext 9\nkey Enter\ncheckpoint after\nkey Down Enter\ntext 3\nkey Enter\n"
                           "checkpoint other\nkey Esc\n";
  std::vector<screen::Snapshot> held = run(edit);
  ASSERT_EQ(held.size(), 3u);
  // The typed key and Enter were dropped with the edit; the window still
  // answers, and another record edits as usual.
  EXPECT_EQ(held[0].row_text(4).substr(0, std::string("║Абрикос    │     5.00 │").size()), "║Абрикос    │     5.00 │");
  EXPECT_EQ(held[1].row_text(5).substr(0, std::string("║Банан      │     3.00 │").size()), "║Банан      │     3.00 │");
  EXPECT_EQ(::pclose(holder), 0);

  std::vector<screen::Snapshot> freed = run(edit);
  ASSERT_EQ(freed.size(), 3u);
  EXPECT_EQ(freed[0].row_text(4).substr(0, std::string("║Абрикос    │     9.00 │").size()), "║Абрикос    │     9.00 │");
}

}  // namespace
}  // namespace kvel::scenario
