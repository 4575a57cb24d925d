// The multi-window browse on its tables: F8 removes exactly the records
// marked for deletion and leaves the indexes matching the table (as the
// table tool checks them); a record another workstation's process holds
// makes marking wait with the lock dialog, which lets the user give up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/cp866.h"
#include "scenarios/held_record.h"
#include "scenarios/scenario.h"
#include "support/test_support.h"

namespace kvel::scenario {
namespace {

namespace fs = std::filesystem;

// What a command prints; its exit code in `rc`.
std::string output_of(const std::string& cmd, int& rc) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  rc = ::pclose(p);
  return out;
}

// Runs a scenario text on the multi-window description and checks the
// tables it leaves with `check` (run in the working directory).
Outcome run_on_tables(const std::string& script,
                      const std::function<void(const fs::path&)>& check = {}) {
  auto sc = parse(script, test::source_dir() / "tests" / "scenarios" / "multiwin");
  EXPECT_TRUE(sc.ok()) << sc.status().message();
  if (!sc.ok()) return {};
  Outcome o = run(sc.value(), test::binary_dir() / "app" / "kvel", check);
  for (const auto& f : o.failures) ADD_FAILURE() << f << "\n" << o.output;
  return o;
}

TEST(MultiWindowPack, RemovesExactlyTheMarkedRecordsAndKeepsTheIndexes) {
  struct Case {
    const char* name;
    const char* keys;   // marks, then F8 is pressed and confirmed
    const char* shown;  // expectations at the checkpoint "packed"
    const char* table;  // and its index, "" none
    const char* check;  // what the table tool says
    const char* gone;   // a text no longer in the table
    const char* kept;   // a text still there
  };
  const Case cases[] = {
      // A line of the third document marked, then one of the first: both
      // go, though the window shows only the first document's lines.
      {"lines", "key Down Down Tab Ctrl+PgDn Del Shift+Tab Up Up Tab Del\n",
       "expect row 12 \"║Ручки     │    5│        10│          \"\n"
       "expect row 13 \"║          │     │          │          \"\n",
       "lines.dbf lines_dc.ntx",
       "4 records, file size matches\n4 keys, 1 levels, structure sound\n"
       "lines_dc.ntx: index matches the table\n",
       "Шкаф", "Лампа"},
      {"documents", "key Down Del\n",
       "expect row 4 \"║  1 │ Счёт       │   120.50 │         │\"\n"
       "expect row 5 \"║  3 │ Акт        │     0.00 │         │\"\n",
       "docs.dbf", "2 records, file size matches\n", "Накладная", "Акт"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = std::string("copy app\nrun kvel ext=2 cpath=app\n") + c.keys +
                         "key F8\ncheckpoint ask\nkey Right Enter\ncheckpoint packed\n" + c.shown +
                         "key Esc\nat end\nexpect exit 0\n"
                         "expect file " +
                         std::string(c.table).substr(0, std::string(c.table).find(' ')) +
                         " contains \"" + c.kept + "\"\n";
    std::string said, table_bytes;
    int rc = -1;
    run_on_tables(script, [&](const fs::path& dir) {
      said =
          output_of("cd '" + dir.string() + "' && '" +
                        (test::binary_dir() / "tools" / "kvel-dbf").string() + "' check " + c.table,
                    rc);
      table_bytes =
          test::read_file(dir / std::string(c.table).substr(0, std::string(c.table).find(' ')));
    });
    EXPECT_EQ(rc, 0) << said;
    EXPECT_EQ(said, c.check);
    // The name is looked for in the table's own code page.
    EXPECT_EQ(table_bytes.find(rtl::cp866::from_utf8(c.gone)), std::string::npos);
  }
}

// Another workstation, a process of its own, holds the first document until
// its input ends. Marking or editing that document waits with the lock
// dialog; giving up leaves the record as it was. Once it is free, the same
// keys mark or edit it.
TEST(MultiWindowLocks, AHeldRecordWaitsWithAWayOut) {
  test::TempDir dir;
  fs::copy(test::source_dir() / "tests/scenarios/multiwin/app", dir / "app",
           fs::copy_options::recursive);
  auto run_keys = [&](const std::string& keys) {
    test::write_file(dir / "keys.txt", keys);
    std::string cmd =
        "cd '" + dir.path().string() + "' && '" + (test::binary_dir() / "app" / "kvel").string() +
        "' //headless //keys=keys.txt //dump=dump.txt ext=1 cpath=app >out.txt 2>&1 </dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << test::read_file(dir / "out.txt");
    return read_dump(test::read_file(dir / "dump.txt"));
  };
  run_keys("key Esc\n");  // the first run makes the tables
  struct Case {
    const char* name;
    const char* start;  // the key that needs the lock of the first document
    const char* then;   // the rest of the edit, when the lock is granted
    const char* held;   // its row once the dialog is given up
    const char* free;   // its row when nobody holds it
  };
  const Case cases[] = {
      // Edited first: a record marked deleted is not edited.
      {"edit", "key Enter\n", "text Ю\nkey Enter\n", "║  1 │ Счёт       │", "║  1 │ ЮСчёт      │"},
      {"mark", "key Del\n", "", "║  1 │ ЮСчёт      │   120.50 │         │",
       "║  1 │ ЮСчёт      │   120.50 │ Удалено │"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldRecord holder(dir.path(), "docs", 1);
    ASSERT_TRUE(holder.held());
    std::vector<screen::Snapshot> held = run_keys(std::string(c.start) +
                                                  "checkpoint asked\nkey Right\ncheckpoint choice\n"
                                                  "key Enter\ncheckpoint done\nkey Esc\n");
    EXPECT_EQ(holder.let_go(), 0);
    ASSERT_EQ(held.size(), 4u);
    EXPECT_NE(held[0].text().find("Запись в файле docs.dbf захвачена другим пользователем"),
              std::string::npos)
        << held[0].text();
    EXPECT_NE(held[1].text().find("Отказаться"), std::string::npos) << held[1].text();
    EXPECT_EQ(held[2].row_text(4).substr(0, std::string(c.held).size()), c.held);

    std::vector<screen::Snapshot> freed =
        run_keys(std::string(c.start) + c.then + "checkpoint done\nkey Esc\n");
    ASSERT_EQ(freed.size(), 2u);
    EXPECT_EQ(freed[0].row_text(4).substr(0, std::string(c.free).size()), c.free);
  }
}

}  // namespace
}  // namespace kvel::scenario
