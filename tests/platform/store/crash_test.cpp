// Workstations as separate processes on one table with two indexes and a
// memo: appenders, editors and index walkers at once lose nothing and
// leave indexes that hold every record once; processes killed at random
// moments of an append, an index build or a pack leave tables that open
// with every committed record, indexes that are right or refused, and no
// leftovers once the table is opened again.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "session.h"
#include "support/test_support.h"

namespace kvel::test {
namespace {

// Number of seeded records. Every third is deleted and every seventh gets a memo, so record 21 is
// both.
constexpr int kSeed = 300;

// Each test starts from a freshly built table in a temporary directory.
class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  // Removes old files, then builds the table exclusively with 300 records and two indexes, on NAME
  // and on N. Any error stops the test.
  void make() {
    for (const char* f : {"t.dbf", "t.dbt", "name.ntx", "num.ntx"}) std::filesystem::remove(tmp / f);
    Session s;
    s.run("DBCREATE(\"" + table() +
          "\", {{\"NAME\", \"C\", 12, 0}, {\"N\", \"N\", 8, 0}, {\"NOTE\", \"M\", 10, 0}})");
    s.run("DBUSEAREA(.T.,, \"" + table() + "\", \"T\", .F.)");
    for (int i = 1; i <= kSeed; ++i) {
      s.run("DBAPPEND(), NAME := \"s" + std::to_string(i) + "\", N := " + std::to_string(i) +
            (i % 3 == 0 ? ", DBDELETE()" : "") + (i % 7 == 0 ? ", NOTE := \"seed memo\"" : ""));
    }
    s.run("ORDCREATE(\"" + index("name") + "\",, \"NAME\")");
    s.run("ORDCREATE(\"" + index("num") + "\",, \"N\")");
    s.run("DBCLOSEAREA()");
    ASSERT_TRUE(s.errors.empty()) << s.errors.front();
  }
  std::string table() const { return (tmp / "t.dbf").string(); }
  std::string index(const char* name) const { return (tmp / (std::string(name) + ".ntx")).string(); }
  // The "name" index is added first, so ORDSETFOCUS(1) selects NAME and ORDSETFOCUS(2) selects N.
  std::string use(bool shared = true) const {
    return "DBUSEAREA(.T.,, \"" + table() + "\", \"T\", " + (shared ? ".T." : ".F.") +
           "), ORDLISTADD(\"" + index("name") + "\"), ORDLISTADD(\"" + index("num") + "\")";
  }
  // Files a killed operation may leave: none should outlive the next open.
  std::string leftovers() const {
    // Names are joined with a space after each, so an empty string means nothing was left.
    std::string found;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      std::string n = e.path().filename().string();
      if (n.find(".kv") != std::string::npos) found += n + " ";
    }
    return found;
  }
  TempDir tmp;
};

TEST_F(CrashTest, AppendersEditorsAndWalkersTogetherLoseNothing) {
  // Each round runs two appenders, two editors and two walkers at once. Round two rebuilds the
  // table first.
  constexpr int kAppends = 150, kEdits = 150, kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) make();
    std::vector<pid_t> kids;
    for (int a = 0; a < 2; ++a) {
      // Names and N values are distinct per appender, for example appender 1's record 4 gets
      // "a1-4" and N 11004. Any error makes the exit code 3.
      kids.push_back(spawn([&, a]() {
        Session s;
        s.run(use());
        for (int i = 0; i < kAppends; ++i) {
          s.run("DBAPPEND(), NAME := \"a" + std::to_string(a) + "-" + std::to_string(i) +
                "\", N := " + std::to_string(10000 + a * 1000 + i) +
                (i % 5 == 0 ? ", NOTE := \"appended memo\"" : "") + ", DBCOMMIT(), DBUNLOCK()");
        }
        return s.errors.empty() ? 0 : 3;
      }));
    }
    for (int e = 0; e < 2; ++e) {
      kids.push_back(spawn([&, e]() {
        Session s;
        s.run(use());
        // Each editor has its own fixed seed, so its sequence of records repeats from run to run.
        // An edit happens only if RLOCK succeeds.
        std::mt19937 rng(static_cast<unsigned>(e + 1));
        for (int i = 0; i < kEdits; ++i) {
          int rec = static_cast<int>(rng() % kSeed) + 1;
          s.run("DBGOTO(" + std::to_string(rec) + "), IIF(RLOCK(), (NAME := \"e" +
                std::to_string(e) + "-" + std::to_string(i) + "\", N := " +
                std::to_string(20000 + e * 1000 + i) +
                ", NOTE := \"edited memo\", DBCOMMIT(), DBUNLOCK()), NIL)");
        }
        return s.errors.empty() ? 0 : 3;
      }));
    }
    for (int w = 0; w < 2; ++w) {
      kids.push_back(spawn([&]() {
        Session s;
        s.run(use());
        s.run("ORDSETFOCUS(" + std::to_string(w + 1) + ")");
        // Deleted records stay visible, so a walk covers the whole table, and the seeded deleted
        // records are never skipped.
        s.rt.settings().deleted = false;
        for (int pass = 0; pass < 4; ++pass) {
          int steps = 0;
          for (s.run("DBGOTOP()"); !s.run("EOF()").as_logical(); s.run("DBSKIP()")) {
            // The limit is 10 × (300 + 300) = 6000 steps, well past any finite walk of the table.
            if (++steps > 10 * (kSeed + 2 * kAppends)) return 4;  // a walk that never ends
          }
          // Records edited behind the walker are not met again, so only
          // an empty walk is wrong.
          if (steps == 0) {
            std::fprintf(stderr, "empty walk: %s|%s|%s|%s\n", s.canon("LASTREC()").c_str(),
                         s.canon("RECNO()").c_str(), s.canon("BOF()").c_str(), s.messages.c_str());
            return 5;
          }
        }
        return s.errors.empty() ? 0 : 3;
      }));
    }
    // All six processes must exit with 0; codes 3, 4 and 5 above mark errors, an endless walk and
    // an empty walk.
    for (size_t k = 0; k < kids.size(); ++k) EXPECT_EQ(wait_for(kids[k]), 0) << "process " << k;
    for (const char* name : {"name", "num"})
      EXPECT_EQ(index_mismatch(table(), index(name)), "") << name << ", round " << round;
    Session s;
    s.run(use());
    // 300 seeded plus 2 × 150 appended makes 600, so no append was lost.
    EXPECT_EQ(s.run("LASTREC()").as_int(), kSeed + 2 * kAppends);
  }
}

TEST_F(CrashTest, KilledOperationsLeaveTablesThatOpenWithEverythingCommitted) {
  enum class Op { Append, Build, Pack };
  struct Case {
    const char* what;
    Op op;
  };
  // Three operations with ten kills each make 30 runs, each on a fresh table.
  const Case cases[] = {{"append", Op::Append}, {"index build", Op::Build}, {"pack", Op::Pack}};
  constexpr int kKills = 10;
  // A fixed seed makes the kill times repeat from run to run.
  std::mt19937 rng(20261213);
  for (const Case& c : cases) {
    for (int kill = 0; kill < kKills; ++kill) {
      make();
      int fds[2];
      // The child writes each committed append's number into the pipe, and the parent keeps the
      // last one it reads.
      ASSERT_EQ(::pipe(fds), 0);
      pid_t pid = spawn([&]() {
        ::close(fds[0]);
        Session s;
        // No waiting for the disk: the kill lands in the store's own work.
        s.rt.settings().hardcommit = false;
        switch (c.op) {
          case Op::Append:
            s.run(use());
            // The loop has no end; only the kill stops it.
            for (int i = 1;; ++i) {
              s.run("DBAPPEND(), NAME := \"k" + std::to_string(i) + "\", N := " +
                    std::to_string(i) + ", NOTE := \"memo\", DBCOMMIT(), DBUNLOCK()");
              // Committed: the parent may count on it now.
              if (::write(fds[1], &i, sizeof i) != sizeof i) return 2;
            }
          case Op::Build:
            s.run("DBUSEAREA(.T.,, \"" + table() + "\", \"T\", .T.)");
            for (;;) s.run("ORDCREATE(\"" + index("name") + "\",, \"UPPER(NAME) + STR(N)\")");
          case Op::Pack:
            s.run(use(false));
            for (int i = 1;; ++i) {
              s.run("DBGOTO(" + std::to_string(i) + "), DBDELETE(), __DBPACK()");
              // The pack loop ends by itself once fewer than 10 records remain.
              if (s.run("LASTREC()").as_int() < 10) return 0;
            }
        }
        return 0;
      });
      ::close(fds[1]);
      // rng() % 30000 microseconds, converted to nanoseconds, gives a delay from 0 to just under
      // 30 ms.
      timespec ts{0, static_cast<long>(rng() % 30000) * 1000};
      nanosleep(&ts, nullptr);
      ::kill(pid, SIGKILL);
      // The child is reaped before its pipe is drained, so the reads below end at end of file.
      wait_for(pid);
      int committed = 0, got = 0;
      while (::read(fds[0], &got, sizeof got) == sizeof got) committed = got;
      ::close(fds[0]);
      std::string what = std::string(c.what) + ", kill " + std::to_string(kill);

      Session s;
      s.run("DBUSEAREA(.T.,, \"" + table() + "\", \"T\", .T.)");
      ASSERT_TRUE(s.run("USED()").as_logical()) << what << ": " << s.messages;
      int count = static_cast<int>(s.run("LASTREC()").as_int());
      if (c.op == Op::Append) {
        // An append may have landed after the last number was reported, so more records than
        // reported are allowed.
        EXPECT_GE(count, kSeed + committed) << what;
        for (int i = 1; i <= committed; ++i) {
          // Appended record i sits at 300 + i. With 3 committed, records 301 to 303 must read k1,
          // k2 and k3.
          s.run("DBGOTO(" + std::to_string(kSeed + i) + ")");
          ASSERT_EQ(s.canon("TRIM(NAME)"), "C:|k" + std::to_string(i) + "|") << what;
        }
      } else if (c.op == Op::Build) {
        // Building an index never changes the record count.
        EXPECT_EQ(count, kSeed) << what;
      }
      s.run("DBCLOSEAREA()");
      for (const char* name : {"name", "num"}) {
        std::string wrong = index_mismatch(table(), index(name));
        // An index that does not match the table must be refused, which shows as a message
        // starting with "refused".
        EXPECT_TRUE(wrong.empty() || wrong.rfind("refused", 0) == 0) << what << ", " << name
                                                                      << ": " << wrong;
      }
      // The next open of the table and its indexes has cleared what the
      // killed process left.
      Session again;
      // The exclusive open and the two ORDLISTADD calls are what clear the files the killed
      // process left.
      again.run("DBUSEAREA(.T.,, \"" + table() + "\", \"T\", .F.)");
      for (const char* name : {"name", "num"})
        again.run("ORDLISTADD(\"" + index(name) + "\")");
      again.run("DBCLOSEAREA()");
      EXPECT_EQ(leftovers(), "") << what;
    }
  }
}

}  // namespace
}  // namespace kvel::test
