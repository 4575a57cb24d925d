// Tables left behind by a process that died or by a program that got the
// count wrong: records past the header's count, index entries for records
// the table does not have. Walks always end, appends leave the file, the
// count and the index agreeing, and nothing counted is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/store/bytes.h"
#include "session.h"
#include "support/test_support.h"

namespace kvel::test {
namespace {

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session s;
    s.run("DBCREATE(\"" + table() + "\", {{\"NAME\", \"C\", 10, 0}})");
    s.run("DBUSEAREA(.T.,, \"" + table() + "\", \"T\", .F.)");
    for (int i = 1; i <= 5; ++i) s.run("DBAPPEND(), NAME := \"r" + std::to_string(i) + "\"");
    s.run("ORDCREATE(\"" + index() + "\",, \"NAME\")");
    s.run("DBCLOSEAREA()");
    ASSERT_TRUE(s.errors.empty()) << s.errors.front();
  }
  std::string table() const { return (tmp / "t.dbf").string(); }
  std::string index() const { return (tmp / "t.ntx").string(); }
  std::string use(bool shared = true) const {
    return "DBUSEAREA(.T.,, \"" + table() + "\", \"T\", " + (shared ? ".T." : ".F.") +
           "), ORDLISTADD(\"" + index() + "\")";
  }
  // The header's record count, as another program may have left it.
  void set_count(uint32_t n) const {
    std::string b = read_file(table());
    store::put32(&b[4], n);
    write_file(table(), b);
  }
  // The index as another program leaves it: without our stamp of the
  // table's state, so that nothing tells it from a damaged one.
  void unstamp() const {
    std::string b = read_file(index());
    std::fill(b.begin() + 1000, b.begin() + 1014, '\0');
    write_file(index(), b);
  }
  // A record written past the last one without the header counting it.
  void add_uncounted(const std::string& name) const {
    std::string b = read_file(table());
    if (!b.empty() && b.back() == '\x1A') b.pop_back();
    std::string rec = " " + name;
    rec.resize(11, ' ');
    write_file(table(), b + rec + "\x1A");
  }
  // The names in index order, and how many records the walk met.
  std::string walk(Session& s) {
    std::string names;
    int steps = 0;
    for (s.run("DBGOTOP()"); !s.run("EOF()").as_logical() && steps < 100; s.run("DBSKIP()")) {
      names += s.run("TRIM(NAME)").as_string() + " ";
      ++steps;
    }
    return names;
  }
  TempDir tmp;
};

TEST_F(RecoveryTest, WalkPassesOverEntriesPastTheCountAndSaysSo) {
  // Records 4 and 5 are in the file and the index but no longer counted.
  set_count(3);
  unstamp();
  Session s;
  s.run(use());
  EXPECT_EQ(walk(s), "r1 r2 r3 ");
  ASSERT_FALSE(s.errors.empty());
  EXPECT_EQ(s.errors[0], "32:DBFNTX/1012 os=30");
  // Backwards too, and a seek of such a key finds nothing.
  s.errors.clear();
  s.run("DBGOBOTTOM()");
  EXPECT_EQ(s.canon("TRIM(NAME)"), "C:|r3|");
  EXPECT_FALSE(s.run("DBSEEK(\"r5\")").as_logical());
  EXPECT_TRUE(s.run("EOF()").as_logical());
}

// An index kept by us carries the table's state it was written against:
// one that no longer matches (records cut off or added by a program that
// did not have it open) or that an update left half-written is built again
// when it opens, or refused when it cannot be.
TEST_F(RecoveryTest, IndexesOutOfStepWithTheirTableAreBuiltAgainOrRefused) {
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* walk;  // after the open that builds it again
    const char* why;   // a piece of the refusal's text
  };
  const Case cases[] = {
      {"count lowered", [&] { set_count(3); }, "r1 r2 r3 ", "written for 5 records"},
      {"appended without the index",
       [&] {
         Session o;
         o.run("DBUSEAREA(.T.,, \"" + table() + "\", \"T\", .T.), DBAPPEND(), NAME := \"a0\"");
         o.run("DBCLOSEAREA()");
       },
       "a0 r1 r2 r3 r4 r5 ", "the table has 6"},
      // The workstation that had the index open writes it afterwards: the
      // record it never saw must stay seen.
      {"appended without the index, then the index written",
       [&] {
         Session p;
         p.run(use());
         Session o;
         o.run("DBUSEAREA(.T.,, \"" + table() + "\", \"T\", .T.), DBAPPEND(), NAME := \"a0\"");
         o.run("DBCLOSEAREA()");
         p.run("DBGOTO(1), RLOCK(), NAME := \"q1\", DBUNLOCK(), DBCLOSEAREA()");
       },
       "a0 q1 r2 r3 r4 r5 ", "the table has 6"},
      {"update interrupted",
       [&] {
         std::string b = read_file(index());
         b[1] = static_cast<char>(b[1] | 0x80);
         write_file(index(), b);
       },
       "r1 r2 r3 r4 r5 ", "interrupted"},
  };
  for (const Case& c : cases) {
    SetUp();
    c.change();
    const std::string before = read_file(index());
    // Read-only: nothing may be written, so it is refused and left alone.
    Session r;
    r.run("DBUSEAREA(.T.,, \"" + table() + "\", \"T\", .T., .T.), ORDLISTADD(\"" + index() + "\")");
    ASSERT_FALSE(r.errors.empty()) << c.what;
    EXPECT_NE(r.messages.find(c.why), std::string::npos) << c.what << ": " << r.messages;
    r.run("DBCLOSEAREA()");
    EXPECT_TRUE(read_file(index()) == before) << c.what;
    // Writable: built again on the spot, in the format the family reads.
    Session s;
    s.run(use());
    EXPECT_EQ(walk(s), c.walk) << c.what;
    EXPECT_TRUE(s.errors.empty()) << c.what << ": " << s.messages;
    s.run("DBCLOSEAREA()");
    EXPECT_EQ(read_file(index())[0], 6) << c.what;
    EXPECT_EQ(index_mismatch(table(), index()), "") << c.what;
  }
  // Another workstation holding the stale index open keeps it: refused.
  SetUp();
  Session held;
  held.run(use());
  set_count(4);
  Session s;
  s.run(use());
  ASSERT_FALSE(s.errors.empty());
  EXPECT_NE(s.messages.find("another program has it open"), std::string::npos) << s.messages;
}

TEST_F(RecoveryTest, AppendSettlesRecordsPastTheCount) {
  struct Case {
    const char* what;
    std::string uncounted;  // the record a dead append left
    int count;              // after one more append
    const char* walk;
  };
  const Case cases[] = {
      // A blank record (died before its fields were written): cut off.
      {"blank", "", 6, "new r1 r2 r3 r4 r5 "},
      // A record with data: counted, and indexed with the new one.
      {"with data", "orphan", 7, "new orphan r1 r2 r3 r4 r5 "},
  };
  for (const Case& c : cases) {
    SetUp();
    add_uncounted(c.uncounted);
    Session s;
    s.run(use());
    EXPECT_EQ(s.run("LASTREC()").as_int(), 5) << c.what;
    s.run("DBAPPEND(), NAME := \"new\", DBCOMMIT(), DBUNLOCK()");
    EXPECT_EQ(s.run("LASTREC()").as_int(), c.count) << c.what;
    EXPECT_EQ(walk(s), c.walk) << c.what;
    EXPECT_TRUE(s.errors.empty()) << c.what << ": " << s.errors.front();
    s.run("DBCLOSEAREA()");
    // The file ends right after the counted records and their end mark.
    EXPECT_EQ(read_file(table()).size(), 32u + 32 + 2 + 11u * c.count + 1) << c.what;
  }
}

TEST_F(RecoveryTest, ExclusiveAppendCutsABlankUncountedRecord) {
  add_uncounted("");
  add_uncounted("");
  Session s;
  s.run(use(false));
  s.run("DBAPPEND(), NAME := \"new\", DBCOMMIT()");
  EXPECT_EQ(s.run("LASTREC()").as_int(), 6);
  s.run("DBCLOSEAREA()");
  EXPECT_EQ(read_file(table()).size(), 32u + 32 + 2 + 11u * 6 + 1);
}

// Damaged headers are refused before anything is written through them.
TEST_F(RecoveryTest, DamagedMemoAndIndexHeadersAreRefusedAndLeftAsTheyWere) {
  Session s;
  const std::string mt = (tmp / "m.dbf").string(), mi = (tmp / "m.ntx").string();
  s.run("DBCREATE(\"" + mt + "\", {{\"NAME\", \"C\", 10, 0}, {\"NOTE\", \"M\", 10, 0}})");
  s.run("DBUSEAREA(.T.,, \"" + mt + "\", \"M\", .F.)");
  for (int i = 1; i <= 200; ++i) s.run("DBAPPEND(), NAME := STRZERO(" + std::to_string(i) + ", 5)");
  s.run("ORDCREATE(\"" + mi + "\",, \"NAME\")");
  s.run("DBCLOSEAREA()");
  ASSERT_TRUE(s.errors.empty()) << s.errors.front();
  const std::string dbt = (tmp / "m.dbt").string();
  const std::string memo = read_file(dbt), ntx = read_file(mi);
  auto with = [](std::string b, size_t at, uint32_t v) {
    store::put32(&b[at], v);
    return b;
  };
  const uint32_t root = store::get32(&ntx[4]);
  struct Case {
    const char* what;
    std::string memo, ntx;
    const char* expr;      // run on the table opened shared with the index
    const char* message;   // a piece of the error's text
  };
  const Case cases[] = {
      {"memo next free block absurd", with(memo, 0, 0xFFFFFFFFu), ntx,
       "DBGOTO(1), RLOCK(), NOTE := \"text\"", "next free block"},
      {"index free list at the root", memo, with(ntx, 8, root), "DBGOTOP()", "free list"},
      // Page 1024 is the first leaf, full of keys: splits must not take it.
      {"index free list at a live page", memo, with(ntx, 8, 1024),
       "AEVAL(ARRAY(60), {|| DBAPPEND(), NAME := \"0\", DBUNLOCK()})", "holds keys"},
  };
  for (const Case& c : cases) {
    write_file(dbt, c.memo);
    write_file(mi, c.ntx);
    Session w;
    w.run("DBUSEAREA(.T.,, \"" + mt + "\", \"M\", .T.), ORDLISTADD(\"" + mi + "\")");
    w.run(c.expr);
    w.run("DBCLOSEAREA()");
    ASSERT_FALSE(w.errors.empty()) << c.what;
    EXPECT_NE(w.messages.find(c.message), std::string::npos) << c.what << ": " << w.messages;
    EXPECT_EQ(read_file(dbt).size(), c.memo.size()) << c.what;
    EXPECT_TRUE(read_file(mi) == c.ntx) << c.what;
  }
}

// What a pack killed during its renames leaves is finished by the next
// open; a journal cut short is no commitment and goes with its files.
TEST_F(RecoveryTest, OpenFinishesAJournalledReplacementOrDropsAnUnfinishedOne) {
  const std::string packed = [&] {
    // A table of one record, as the pack wrote it beside the old one.
    Session s;
    std::string other = (tmp / "other.dbf").string();
    s.run("DBCREATE(\"" + other + "\", {{\"NAME\", \"C\", 10, 0}})");
    s.run("DBUSEAREA(.T.,, \"" + other + "\", \"O\", .F.), DBAPPEND(), NAME := \"packed\"");
    s.run("DBCLOSEAREA()");
    return read_file(other);
  }();
  struct Case {
    const char* what;
    std::string journal;
    int count;  // after the next open
  };
  const std::string line = table() + ".kvtmp\t" + table() + "\n";
  const Case cases[] = {
      {"complete journal", line + "end\n", 1},
      {"journal cut short", line, 5},
      {"empty journal", "", 5},
  };
  for (const Case& c : cases) {
    SetUp();
    write_file(table() + ".kvtmp", packed);
    write_file(table() + ".kvpack", c.journal);
    Session s;
    s.run("DBUSEAREA(.T.,, \"" + table() + "\", \"T\", .T.)");
    EXPECT_EQ(s.run("LASTREC()").as_int(), c.count) << c.what;
    EXPECT_FALSE(std::filesystem::exists(table() + ".kvpack")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(table() + ".kvtmp")) << c.what;
  }
}

TEST_F(RecoveryTest, LeftoversGoUnlessALiveProcessHoldsThem) {
  const std::string dead_tmp = index() + ".kvtmp", dead_spill = index() + ".kvspill-dead01",
                    live_spill = index() + ".kvspill-live01", other = (tmp / "x.ntx.kvtmp").string();
  for (const std::string& f : {dead_tmp, dead_spill, live_spill, other}) write_file(f, "bytes");
  Pipe held, done;
  pid_t builder = spawn([&]() {
    int fd = ::open(live_spill.c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return 2;
    held.send();
    done.receive();
    return 0;
  });
  held.receive();
  Session s;
  s.run(use());
  EXPECT_TRUE(s.errors.empty()) << s.messages;
  EXPECT_FALSE(std::filesystem::exists(dead_tmp));
  EXPECT_FALSE(std::filesystem::exists(dead_spill));
  EXPECT_TRUE(std::filesystem::exists(live_spill));  // a build still at work
  EXPECT_TRUE(std::filesystem::exists(other));       // another index's
  done.send();
  EXPECT_EQ(wait_for(builder), 0);
}

// Writes that fail where they are put off (an exclusive table's appends
// go at unlock, commit or close) reach the error handler.
TEST_F(RecoveryTest, WritesPutOffUntilUnlockOrCloseReportTheirFailure) {
  const char* ops[] = {"DBUNLOCK()", "DBCOMMIT()", "DBCLOSEAREA()",
                       "__DBAPP(\"t.dbf\")"};
  for (const char* op : ops) {
    SetUp();
    pid_t pid = spawn([&]() {
      Session s;
      s.run("DBUSEAREA(.T.,, \"" + (tmp / "copy.dbf").string() + "\", \"C\", .F.)");
      if (!s.run("USED()").as_logical()) {
        s.run("DBUSEAREA(.T.,, \"" + table() + "\", \"T\", .F.)");
        s.run("__DBCOPY(\"" + (tmp / "copy.dbf").string() + "\")");
        s.run("DBCLOSEAREA()");
        s.run("DBUSEAREA(.T.,, \"" + (tmp / "copy.dbf").string() + "\", \"C\", .F.)");
      }
      s.run("DBAPPEND(), NAME := \"late\"");
      // From now on no file may grow.
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit lim{0, 0};
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(read_file(tmp / "copy.dbf").size());
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
      ::chdir(tmp.path().c_str());
      s.run(op);
      return s.messages.find("File too large") != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(wait_for(pid), 0) << op;
    std::filesystem::remove(tmp / "copy.dbf");
  }
}

TEST_F(RecoveryTest, SeekInAnEmptyTableStandsAtBothEnds) {
  Session s;
  s.run("DBCREATE(\"" + (tmp / "e.dbf").string() + "\", {{\"NAME\", \"C\", 10, 0}})");
  s.run("DBUSEAREA(.T.,, \"" + (tmp / "e.dbf").string() + "\", \"E\", .T.)");
  s.run("ORDCREATE(\"" + (tmp / "e.ntx").string() + "\",, \"NAME\")");
  for (const char* key : {"\"x\"", "\"\""}) {
    EXPECT_FALSE(s.run(std::string("DBSEEK(") + key + ")").as_logical()) << key;
    EXPECT_TRUE(s.run("EOF()").as_logical()) << key;
    EXPECT_TRUE(s.run("BOF()").as_logical()) << key;
  }
}

}  // namespace
}  // namespace kvel::test
