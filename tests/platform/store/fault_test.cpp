// Writes that fail as a full or failing disk makes them fail: every write
// path of the store reports the failure through the error handler, and the
// table opens afterwards with every committed record and indexes that
// hold each of them once.
#include <gtest/gtest.h>

#include <string>

#include "platform/os/faulty_io.h"
#include "session.h"
#include "support/test_support.h"

namespace kvel::test {
namespace {

using os::Fault;

class FaultTest : public ::testing::Test {
 protected:
  void make_table() {
    for (const char* f : {"t.dbf", "t.ntx", "t.dbt", "c.dbf", "u.ntx"})
      std::filesystem::remove(tmp / f);
    Session s;
    s.run("DBCREATE(\"" + path("t.dbf") + "\", {{\"NAME\", \"C\", 10, 0}, {\"NOTE\", \"M\", 10, 0}})");
    s.run("DBUSEAREA(.T.,, \"" + path("t.dbf") + "\", \"T\", .F.)");
    for (int i = 1; i <= 5; ++i)
      s.run("DBAPPEND(), NAME := \"r" + std::to_string(i) + "\", NOTE := \"memo" + std::to_string(i) + "\"");
    s.run("ORDCREATE(\"" + path("t.ntx") + "\",, \"NAME\")");
    s.run("DBCLOSEAREA()");
    ASSERT_TRUE(s.errors.empty()) << s.messages;
  }
  std::string path(const char* name) const { return (tmp / name).string(); }
  std::string use(bool shared) const {
    return "DBUSEAREA(.T.,, \"" + path("t.dbf") + "\", \"T\", " + (shared ? ".T." : ".F.") +
           "), ORDLISTADD(\"" + path("t.ntx") + "\")";
  }
  // The names in index order, and the memos of the five committed records.
  std::string contents(Session& s) {
    std::string out;
    int steps = 0;
    for (s.run("DBGOTOP()"); !s.run("EOF()").as_logical() && steps < 50; s.run("DBSKIP()"), ++steps)
      out += s.run("TRIM(NAME)+\"/\"+NOTE").as_string() + " ";
    return out;
  }
  TempDir tmp;
};

TEST_F(FaultTest, FailedWritesAreReportedAndLoseNoCommittedRecord) {
  const std::string committed = "r1/memo1 r2/memo2 r3/memo3 r4/memo4 r5/memo5 ";
  // The edit went in after all: the close wrote it once the disk had room.
  const char* edited = "e/memo2 r1/memo1 r3/memo3 r4/memo4 r5/memo5 ";
  struct Case {
    const char* what;
    bool shared;
    os::FaultRule rule;
    std::string op;        // run with the fault in place, closing included
    std::string after;     // the contents at the next open
  };
  const std::string copy_to = "__DBCOPY(\"" + path("c.dbf") + "\")";
  const std::string append_from = "__DBAPP(\"" + path("c.dbf") + "\")";
  const Case cases[] = {
      {"append, index page refused", true, {Fault::DiskFull, "t.ntx"}, "DBAPPEND()",
       committed},
      // The record is in: the index keeps its mark and is built again.
      {"append, index page refused after the mark", true, {Fault::DiskFull, "t.ntx", 1},
       "DBAPPEND()", "/ " + committed},
      // The record is in but cannot be had: it is cut off again.
      {"append, new record's lock refused", true, {Fault::LockFails, "t.dbf", 1, 1}, "DBAPPEND()",
       committed},
      {"append, record refused", true, {Fault::DiskFull, "t.dbf"}, "DBAPPEND()", committed},
      {"buffered append, commit refused", false, {Fault::DiskFull, "t.dbf"},
       "DBAPPEND(), NAME := \"x\", DBCOMMIT()", committed},
      {"edit, short write", true, {Fault::ShortWrite, "t.dbf", 0, 1},
       "DBGOTO(2), RLOCK(), NAME := \"e\", DBCOMMIT()", edited},
      {"edit, written at unlock", true, {Fault::DiskFull, "t.dbf"},
       "DBGOTO(2), RLOCK(), NAME := \"e\", DBUNLOCK()", committed},
      {"edit, sync refused", true, {Fault::SyncFails, "t.dbf"},
       "DBGOTO(2), RLOCK(), NAME := \"e\", DBCOMMIT()", edited},
      // A hard commit puts the memo on the disk before the record that
      // points at it; the memo's failed sync is told.
      {"memo, sync refused", true, {Fault::SyncFails, "t.dbt"},
       "DBGOTO(2), RLOCK(), NOTE := \"m\", DBCOMMIT()", "r1/memo1 r2/m r3/memo3 r4/memo4 r5/memo5 "},
      {"memo, no room", true, {Fault::DiskFull, "t.dbt"},
       "DBGOTO(2), RLOCK(), NOTE := REPLICATE(\"m\", 2000), DBUNLOCK()", committed},
      // The deletion was written before the pack began: r1 stays, hidden.
      {"pack", false, {Fault::DiskFull, ".kvtmp"}, "DBGOTO(1), DBDELETE(), __DBPACK()",
       committed.substr(9)},
      {"zap", false, {Fault::DiskFull, ".kvtmp"}, "__DBZAP()", committed},
      {"index build", true, {Fault::DiskFull, "u.ntx"}, "ORDCREATE(\"" + path("u.ntx") + "\",, \"NOTE\")",
       committed},
      {"copy to", true, {Fault::DiskFull, "c.dbf"}, copy_to, committed},
      {"append from", false, {Fault::DiskFull, "t.dbf", 1}, append_from, committed},
  };
  for (const Case& c : cases) {
    make_table();
    if (c.op == append_from) {
      // A table to take records from, made before the disk fills.
      Session m;
      m.run(use(true));
      m.run(copy_to);
      m.run("DBCLOSEAREA()");
    }
    Session s;
    s.run(use(c.shared));
    {
      os::FaultyIo faulty;
      faulty.add(c.rule);
      os::IoOverride on(faulty);
      s.run(c.op);
      s.run("DBCLOSEAREA()");
      EXPECT_GT(faulty.failures(), 0) << c.what;
    }
    EXPECT_FALSE(s.errors.empty()) << c.what;
    Session r;
    r.run(use(true));
    EXPECT_EQ(contents(r), c.after) << c.what << "\n" << r.messages;
    EXPECT_TRUE(r.errors.empty()) << c.what << ": " << r.messages;
    r.run("DBCLOSEAREA()");
    EXPECT_EQ(index_mismatch(path("t.dbf"), path("t.ntx")), "") << c.what;
  }
}

// A refused lock is the answer the caller sees (one attempt), and the
// polled locks of the store try again until the refusals stop.
TEST_F(FaultTest, RefusedLocksAreSeenOrWaitedOut) {
  make_table();
  Session s;
  s.run(use(true));
  os::FaultyIo faulty;
  os::IoOverride on(faulty);
  faulty.add({Fault::LockFails, "t.dbf", 0, 1});
  EXPECT_FALSE(s.run("DBGOTO(3), RLOCK()").as_logical());
  faulty.add({Fault::LockFails, "t.dbf", 0, 3});
  s.run("DBAPPEND(), NAME := \"a\", DBUNLOCK()");
  EXPECT_TRUE(s.errors.empty()) << s.messages;
  EXPECT_EQ(s.run("LASTREC()").as_int(), 6);
  EXPECT_EQ(faulty.failures(), 4);
}

}  // namespace
}  // namespace kvel::test
