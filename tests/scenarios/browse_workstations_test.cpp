// The browse of two workstations on one table: the cell or memo of a record
// another process holds brings the lock dialog and is not edited when the
// user gives up, and is edited once the other lets go; a change made
// by another process shows after the refresh period.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scenarios/held_record.h"
#include "scenarios/scenario.h"
#include "support/test_support.h"

namespace kvel::scenario {
namespace {

namespace fs = std::filesystem;

class TwoWorkstations : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(test::source_dir() / "tests/scenarios/browse/app", dir / "app",
             fs::copy_options::recursive);
    run("key Esc\n");  // the first run makes the table
  }
  // Runs the browse with a key script; the checkpoints' screens.
  // `env`: variables set for the run.
  std::vector<screen::Snapshot> run(const std::string& keys, int ext = 1,
                                    const std::string& env = "") {
    test::write_file(dir / "keys.txt", keys);
    std::string cmd = "cd '" + dir.path().string() + "' && " + env + " '" +
                      (test::binary_dir() / "app" / "kvel").string() +
                      "' //headless //keys=keys.txt //dump=dump.txt ext=" + std::to_string(ext) +
                      " cpath=app >out.txt 2>&1 </dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << test::read_file(dir / "out.txt");
    return read_dump(test::read_file(dir / "dump.txt"));
  }
  test::TempDir dir;
};

// Another workstation, a process of its own, holds record `rec` until its
// input ends; the browse runs `held_keys` meanwhile and `free_keys` once it
// lets go.
struct Case {
  const char* name;
  int rec;
  const char* held_keys;
  const char* free_keys;
  const char* dialog;  // shown at the first checkpoint while held
  const char* while_held;
  const char* once_free;
};

TEST_F(TwoWorkstations, ARecordHeldElsewhereIsNotEditedUntilItIsFree) {
  const char* busy = "Запись в файле goods.dbf захвачена другим пользователем";
  const Case cases[] = {
      // The lock dialog tells the user; giving up drops the typed key and
      // Enter with the edit, the window still answers, and another record
      // edits as usual.
      {"cell", 6,
       "key Right\ntext 9\ncheckpoint dialog\nkey Right Enter\ncheckpoint after\nkey Down Enter\ntext 3\n"
       "key Enter\ncheckpoint other\nkey Esc\n",
       "key Right\ntext 9\nkey Enter\ncheckpoint after\nkey Esc\n", busy, "║Абрикос    │     5.00 │",
       "║Абрикос    │     9.00 │"},
      // The memo window does not open while another workstation holds the
      // record, so nothing is written over its change.
      {"memo", 1, "key Ctrl+PgDn End Enter\ncheckpoint dialog\nkey Right Enter\ncheckpoint after\nkey Esc\n",
       "key Ctrl+PgDn End Enter\ncheckpoint after\nkey F2 Esc\n", busy, "║Яблоко     │    12.50 │",
       "   │красное"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldRecord holder(dir.path(), "goods", c.rec);
    ASSERT_TRUE(holder.held());
    std::vector<screen::Snapshot> held = run(c.held_keys);
    EXPECT_EQ(holder.let_go(), 0);
    ASSERT_GE(held.size(), 3u);
    EXPECT_NE(held[0].text().find(c.dialog), std::string::npos) << held[0].text();
    EXPECT_NE(held[0].text().find("Отказаться"), std::string::npos) << held[0].text();
    EXPECT_EQ(held[1].text().find(c.dialog), std::string::npos) << held[1].text();
    EXPECT_NE(held[1].text().find(c.while_held), std::string::npos) << held[1].text();
    if (c.rec == 6) {
      std::string other_row = "║Банан      │     3.00 │";
      EXPECT_EQ(held[2].row_text(5).substr(0, other_row.size()), other_row);
    }

    std::vector<screen::Snapshot> freed = run(c.free_keys);
    ASSERT_EQ(freed.size(), 2u);
    EXPECT_NE(freed[0].text().find(c.once_free), std::string::npos) << freed[0].text();
  }
}

TEST_F(TwoWorkstations, AnotherWorkstationsChangeShowsAfterTheRefreshPeriod) {
  // The first time the grid comes to rest, the description runs the other
  // workstation (KVEL_OTHER), which gives the banana a new price.
  std::string env = "KVEL_OTHER=\"'" + (test::binary_dir() / "tools" / "kvel-eval").string() +
                    "' < change.txt > /dev/null\"";
  struct Refresh {
    const char* name;
    int ext;
    int price;
    const char* before;
    const char* after;  // after a pause of 6 seconds
    const char* after_key;
  };
  const Refresh cases[] = {
      {"period 3 read as 5", 2, 44, "│Банан     │    0.00│", "│Банан     │   44.00│   6600.00",
       "│Банан     │   44.00│"},
      {"\"00\": no periodic refresh", 1, 55, "║Банан      │    44.00 │", "║Банан      │    44.00 │",
       "║Банан      │    55.00 │"},
  };
  for (const Refresh& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "other.done");
    test::write_file(dir / "change.txt",
                     "DBUSEAREA(.T., NIL, 'goods', 'GOODS', .T.)\nDBGOTO(4)\nDBRLOCK()\n"
                     "FIELDPUT(2, " +
                         std::to_string(c.price) +
                         ")\nDBCOMMIT()\n"
                         "DBRUNLOCK()\nMEMOWRIT('other.done', 'x')\n");
    std::vector<screen::Snapshot> shots =
        run("checkpoint first\npause 6\ncheckpoint later\nkey F3\ncheckpoint key\nkey Esc\n", c.ext,
            env);
    ASSERT_EQ(shots.size(), 4u);
    EXPECT_TRUE(fs::exists(dir / "other.done"));
    EXPECT_NE(shots[0].text().find(c.before), std::string::npos) << shots[0].text();
    EXPECT_NE(shots[1].text().find(c.after), std::string::npos) << shots[1].text();
    // A key without an action refreshes at once.
    EXPECT_NE(shots[2].text().find(c.after_key), std::string::npos) << shots[2].text();
  }
}

}  // namespace
}  // namespace kvel::scenario
