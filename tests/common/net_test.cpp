/*
 * Checks how tables are found, opened and locked when several workstations share them. It covers
 * splitting an open specification, placing tables through the setup table, exclusive opens, record
 * and file locks, locks taken by a foreign program, PUTFIELD, ASK_LOCK, DBSEEKK, and the runner's
 * exit code. Other workstations are child processes made by `workstation` from a key script and a
 * lambda. The lambda's return value is that child's result, which the parent reads with
 * `finished`. `Signal` pipes hold a child at a point until the parent has checked what it needs
 * while the child's locks are still taken.
 */
#include "common/net.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "common/errorsys.h"
#include "common/runner.h"
#include "platform/eval/eval.h"
#include "platform/screen/keyboard.h"
#include "platform/store/locks.h"
#include "net_fixture.h"

namespace kvel::common {
namespace {

// Before each test, SetUp installs the error system and then builds the tables, so every test
// starts from the same data; `at` evaluates an expression and returns its text form.
struct Net : ::testing::Test {
  test::RunnerFixture f;
  void SetUp() override {
    errorsys(f.rt());
    make_tables(f.rt());
  }
  std::string at(const std::string& expr) { return text_of(f.rt(), expr); }
};

// The cases show the rules: "/" or ";" separate table, indexes and alias. Index names are split on
// commas, and empty names and DELETE are dropped. With only two ";" parts the second part stays
// one name, commas included. Blanks around parts are trimmed, and an empty spec yields empty
// parts.
TEST(NetSpec, OpenSpecificationsSplitIntoTableIndexesAndAlias) {
  struct Case {
    std::string spec, table, indexes, alias;
  };
  const Case cases[] = {
      {"kart/i1,i2;ALIAS KA", "kart", "i1|i2|", "KA"},
      {"kart;i1,i2", "kart", "i1,i2|", ""},  // two parts: one index name, commas and all
      {"kart;i1,i2;alias k", "kart", "i1|i2|", "k"},
      {"kart;i1;x;i3", "kart", "i1|i3|", ""},  // middle parts beyond the second are ignored
      {" kart / i1 ", "kart", "i1|", ""},
      {"kart/i1,,DELETE,i2", "kart", "i1|i2|", ""},
      {"&nm/&ix", "&nm", "&ix|", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    OpenParts p = parse_open_spec(c.spec);
    std::string ix;
    // A "|" follows every name, so no index gives "" while one index gives "i1|".
    for (const auto& i : p.indexes) ix += i + "|";
    EXPECT_EQ(p.table, c.table) << c.spec;
    EXPECT_EQ(ix, c.indexes) << c.spec;
    EXPECT_EQ(p.alias, c.alias) << c.spec;
  }
}

// Each case runs its steps in work area 1 and then compares one expression. Closing every area and
// clearing ARR_SET afterwards keeps one case's tables and SET2ARR state out of the next. In the
// NET_OPN case, "ex" gives 0, "kart" gives 1 and "" gives 2.
TEST_F(Net, TablesOpenWhereTheSetupTableSays) {
  struct Case {
    std::vector<std::string> steps;
    std::string expr, want;
  };
  const Case cases[] = {
      {{R"(NET_USE("kart/kart_k,kart_n;ALIAS K"))"}, "ALIAS()+INDEXKEY(1)+INDEXKEY(2)+NETPATH", "KKNdata\\"},
      {{R"(NET_USE("kart/kart_k"))", "DBGOTOP()"}, "N", "r10       "},
      {{R"(NET_USE("real"))"}, "ALIAS()+STR(RECCOUNT(),3)", "KART 10"},  // BASE names the file
      {{R"(NET_USE("kart"))", R"(NET_USE(""))"}, "USED()", ".F."},
      {{}, R"(STR(NET_OPN("ex"))+STR(NET_OPN("kart"))+STR(NET_OPN("")))", "         0         1         2"},
      {{}, R"(NET_OPN("nothere", .T.)+"|"+NET_OPN("KART", .T.))", "|data\\"},
      {{}, R"(NET_OPN("off", .T.)+STR(NET_OPN("off")))", "         1"},  // switched off
      {{"nm := 'real'", R"(NET_OPN(@nm))"}, "nm", "kart"},
      {{"SET2ARR()", "nm := 'real'", R"(NET_OPN(@nm))"}, "nm+STR(LEN(ARR_SET[1]))", "real         3"},
      {{"SET2ARR()"}, R"(NET_OPN("ex", .T.)+STR(NET_OPN("ex")))", "data\\         0"},
      {{R"(DBOPEN(3, "kart", "", "KA", "", {"kart_n"}))"}, "STR(SELECT())+ALIAS()+INDEXKEY(1)", "         3KAN"},
      {{R"(DBOPEN(2, "kart", "ex", "KA", ""))"}, "STR(SELECT())+NETPATH", "         2data\\"},
      {{R"(NET_USE("kart"))", "ADD_REC(0)", "ULOCKC()"}, "STR(RECCOUNT(),3)+STR(RECNO(),3)", " 11 11"},
  };
  for (const Case& c : cases) {
    // Holds the private variables the steps create, such as nm, for this case only.
    eval::PrivateFrame frame(f.rt().memvars());
    run_all(f.rt(), {"SELECT(1)"});
    run_all(f.rt(), c.steps);
    EXPECT_EQ(at(c.expr), c.want) << c.expr;
    run_all(f.rt(), {"DBCLOSEALL()", "ARR_SET := NIL"});
  }
}

// Without setup.ntx, NET_OPN with .T. gives an empty path, and "ex" answers 1 like any other table
// instead of 0.
TEST_F(Net, WithoutTheSetupIndexTablesAreInTheCurrentDirectory) {
  std::filesystem::remove("setup.ntx");
  EXPECT_EQ(at(R"(NET_OPN("kart", .T.) + STR(NET_OPN("ex")))"), "         1");
}

// Looks only at the first checkpoint with the given name; if no checkpoint has that name, the text
// counts as not shown.
bool shows(const screen::HeadlessBackend& b, const std::string& checkpoint, int row,
           const std::string& text) {
  for (const auto& c : b.checkpoints()) {
    if (c.name == checkpoint) return c.row_text(row).find(text) != std::string::npos;
  }
  return false;
}

// The parent opens "ex", which the setup table maps to kart.dbf exclusively. Then 2 and then 8
// children each try to open kart. A child ends with 0 only when the busy dialog appeared and the
// break carries 1. It ends with 2 for a wrong dialog and 3 if the open went through.
TEST_F(Net, AnExclusiveOpenRefusesTheOtherWorkstations) {
  run_all(f.rt(), {R"(NET_USE("ex"))"});  // the setup table says exclusive
  for (int n : {2, 8}) {
    std::vector<pid_t> others;
    for (int i = 0; i < n; ++i) {
      // Gives up in the dialog: "  Отказаться  " is an abort with value 1.
      others.push_back(workstation("checkpoint busy\nkey Right Enter", [](Runtime& rt, auto& b) {
        try {
          run_all(rt, {R"(NET_USE("kart"))"});
        } catch (const eval::Break& br) {
          bool dialog = shows(b, "busy", 11, "Файл kart.dbf захвачен другим пользователем") &&
                        shows(b, "busy", 14, "Отказаться");
          // `&&` binds tighter than `?:`, so the whole condition chooses between 0 and 2.
          return dialog && br.value.is_number() && br.value.as_int() == 1 ? 0 : 2;
        }
        return 3;
      }));
    }
    for (pid_t p : others) EXPECT_EQ(finished(p), 0) << n << " workstations";
  }
  // " Продолжать ... секунд(ы) " tries again for the seconds entered (none
  // here), then asks again; Esc in the menu tries once more and asks again.
  EXPECT_EQ(finished(workstation("key Enter Enter Esc\ncheckpoint again\nkey Right Enter",
                                 [](Runtime& rt, auto& b) {
                                   try {
                                     run_all(rt, {R"(NET_USE("kart"))"});
                                   } catch (const eval::Break&) {
                                     // The break comes from the second dialog's refusal; 0 means
                                     // the repeated question was on screen before it.
                                     return shows(b, "again", 12, "Продолжать попытки ?") ? 0 : 2;
                                   }
                                   return 3;
                                 })),
            0);
  // "  Завершить  " of DBOPEN's dialog ends the program with exit code 5;
  // "W" fails quietly.
  EXPECT_EQ(finished(workstation("key End Enter", [](Runtime& rt, auto&) {
              // End and Enter in DBOPEN's dialog end the child process itself, so this `return 0`
              // is not reached and `finished` reports 5.
              run_all(rt, {R"(DBOPEN(1, "kart", "", "", ""))"});
              return 0;
            })),
            5);
  EXPECT_EQ(finished(workstation("", [](Runtime& rt, auto&) {
              // With "W" no dialog appears, so the empty key script is enough.
              return text_of(rt, R"(DBOPEN(1, "kart", "", "", "W"))") == ".F." ? 0 : 1;
            })),
            0);
  // Once the parent closes the table, a child opens kart shared and counts all 10 records.
  run_all(f.rt(), {"DBCLOSEALL()"});
  EXPECT_EQ(finished(workstation("", [](Runtime& rt, auto&) {
              run_all(rt, {R"(NET_USE("kart"))"});
              return text_of(rt, "STR(RECCOUNT(),2)") == "10" ? 0 : 1;
            })),
            0);
}

// A pipe through which a workstation says it holds its locks and waits to be
// let go.
struct Signal {
  int up[2], down[2];
  Signal() {
    EXPECT_EQ(pipe(up), 0);
    EXPECT_EQ(pipe(down), 0);
  }
  // Write and read results are discarded; `(void)!` only silences the unused-result warning.
  void ready() { (void)!write(up[1], "x", 1); }
  void wait_ready() {
    char c;
    (void)!read(up[0], &c, 1);
  }
  void release() { (void)!write(down[1], "x", 1); }
  void wait_release() {
    char c;
    (void)!read(down[0], &c, 1);
  }
};

// A workstation that holds a record of kart until it is let go.
pid_t holding(Signal& sig, int rec) {
  pid_t pid = workstation("", [&sig, rec](Runtime& rt, auto&) {
    run_all(rt, {R"(NET_USE("kart"))", "DBGOTO(" + std::to_string(rec) + ")", "R_LOCK(, 0)"});
    sig.ready();
    sig.wait_release();
    return 0;
  });
  // `holding` returns only after the child holds the record, so the caller can test against that
  // lock at once.
  sig.wait_ready();
  return pid;
}

// The parent holds record 1. Each child i must fail on record 1 at once and after a second of
// retries, fail to lock the file, and then lock record 2+i for itself. While the children wait,
// the parent must in turn be refused records 2 to n+1 and the file lock.
TEST_F(Net, RecordLocksExcludeBothWays) {
  run_all(f.rt(), {R"(NET_USE("kart"))", "DBGOTO(1)"});
  ASSERT_EQ(at("R_LOCK(, 0)"), ".T.");
  for (int n : {2, 8}) {
    Signal sig;
    std::vector<pid_t> others;
    for (int i = 0; i < n; ++i) {
      others.push_back(workstation("", [&sig, i](Runtime& rt, auto&) {
        run_all(rt, {R"(NET_USE("kart"))", "DBGOTO(1)"});
        if (text_of(rt, "R_LOCK(, 0)") != ".F.") return 1;      // held by the first
        if (text_of(rt, "R_LOCK(, 1)") != ".F.") return 2;      // a second of retries
        if (text_of(rt, "F_LOCK(, 0)") != ".F.") return 3;      // the table neither
        run_all(rt, {"DBGOTO(" + std::to_string(2 + i) + ")"});
        if (text_of(rt, "R_LOCK(, 0)") != ".T.") return 4;      // its own record
        sig.ready();
        sig.wait_release();
        return 0;
      }));
    }
    // The parent reads one byte per child before checking, so it never checks against a lock not
    // yet taken.
    for (int i = 0; i < n; ++i) sig.wait_ready();
    for (int i = 0; i < n; ++i) {
      run_all(f.rt(), {"DBGOTO(" + std::to_string(2 + i) + ")"});
      EXPECT_EQ(at("R_LOCK(, 0)"), ".F.") << "record " << 2 + i;
    }
    EXPECT_EQ(at("F_LOCK(, 0)"), ".F.");
    for (int i = 0; i < n; ++i) sig.release();
    for (pid_t p : others) EXPECT_EQ(finished(p), 0) << n << " workstations";
    run_all(f.rt(), {"DBGOTO(2)"});
    // With the children gone, their records are free again; record 2 is locked here as proof.
    EXPECT_EQ(at("R_LOCK(, 0)"), ".T.");
    // This puts the parent back on record 1 with its lock, so the round with 8 workstations starts
    // as the round with 2 did.
    run_all(f.rt(), {"DBGOTO(1)", "R_LOCK(, 0)"});
  }
}

TEST_F(Net, AnotherProgramOfTheSameProtocolIsExcluded) {
  // A program of its own: plain POSIX locks at the protocol's offsets.
  int fd = ::open("data/kart.dbf", O_RDWR);
  ASSERT_GE(fd, 0);
  // Builds a one-byte lock at kLockBase plus the record number, for example kLockBase+3 for record
  // 3. This is the layout the runtime is expected to share with other programs.
  auto range = [](short type, uint32_t rec) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(store::kLockBase + rec);
    fl.l_len = 1;
    return fl;
  };
  struct flock held = range(F_WRLCK, 3);
  // The test process itself holds record 3 through its own descriptor before the child starts.
  ASSERT_EQ(fcntl(fd, F_SETLK, &held), 0);
  pid_t other = workstation("", [](Runtime& rt, auto&) {
    // Locks record 4 and waits for the other program's answer.
    run_all(rt, {R"(NET_USE("kart"))", "DBGOTO(3)"});
    if (text_of(rt, "R_LOCK(, 0)") != ".F.") return 1;
    run_all(rt, {"DBGOTO(4)"});
    if (text_of(rt, "R_LOCK(, 0)") != ".T.") return 2;
    // The child keeps its lock on record 4 until SIGTERM arrives.
    pause();
    return 0;
  });
  // The other program sees record 4 taken once the workstation holds it.
  int refused = 0;
  // The loop polls record 4 for up to about 20000 × 500 µs, roughly 10 s. Each successful probe is
  // undone at once, so the child's own attempt is not blocked by it.
  for (int i = 0; i < 20000 && !refused; ++i) {
    struct flock p = range(F_WRLCK, 4);
    if (fcntl(fd, F_SETLK, &p) != 0) {
      refused = 1;
    } else {
      p = range(F_UNLCK, 4);
      fcntl(fd, F_SETLK, &p);
      usleep(500);
    }
  }
  EXPECT_TRUE(refused);
  // The loop reaps the child, so its lock on record 4 is gone before the parent opens kart.
  kill(other, SIGTERM);
  waitpid(other, nullptr, 0);
  // The lock dialog names the program that holds the record.
  run_all(f.rt(), {R"(NET_USE("kart"))", "DBGOTO(3)"});
  f.keys("checkpoint asked\nkey Right Enter");
  EXPECT_EQ(at("ASK_LOCK()"), ".F.");
  EXPECT_NE(f.row("asked", 13).find("Блокировку держит процесс " + std::to_string(getpid())),
            std::string::npos)
      << f.row("asked", 13);
  ::close(fd);
}

TEST_F(Net, PutfieldKeepsTheCallersOtherLocks) {
  // Records 1 and 3 are locked by hand before writing on record 2.
  run_all(f.rt(), {R"(NET_USE("kart"))", "DBRLOCK(1)", "DBRLOCK(3)", "DBGOTO(2)"});
  EXPECT_EQ(at(R"(PUTFIELD(, "N", "new"))"), ".T.");
  // "213" reads as two locks, 1 and 3: PUTFIELD's own lock on record 2 is not left in the list.
  EXPECT_EQ(at("STR(LEN(DBRLOCKLIST()),1)+STR(DBRLOCKLIST()[1],1)+STR(DBRLOCKLIST()[2],1)"), "213");
  EXPECT_EQ(at(R"(GETFIELD(, "N"))"), "new       ");
  // On a record someone else holds it fails and writes nothing.
  Signal sig;
  // A child holds record 5 until `sig.release()`.
  pid_t other = holding(sig, 5);
  run_all(f.rt(), {"DBGOTO(5)"});
  EXPECT_EQ(at(R"(PUTFIELD(, "N", "lost"))"), ".F.");
  EXPECT_EQ(at(R"(GETFIELD(, "N"))"), "r5        ");
  sig.release();
  EXPECT_EQ(finished(other), 0);
}

// The key text set on -9 must come back unchanged after ASK_LOCK's dialog. The refused dialog also
// returns .F. and sets the by-reference flag from 7 to 0.
TEST_F(Net, AskLockGivesTheF10TextBack) {
  screen::keyboard_of(f.rt()).set_key_text(-9, "menu");
  run_all(f.rt(), {R"(NET_USE("kart"))", "DBGOTO(2)"});
  Signal sig;
  pid_t other = holding(sig, 2);
  f.keys("checkpoint asked\nkey Right Enter");
  EXPECT_EQ(at("fl := 7, ASK_LOCK(, , , @fl)"), ".F.");
  EXPECT_EQ(at("STR(fl,1)"), "0");
  EXPECT_NE(f.row("asked", 11).find("Запись в файле kart.dbf захвачена другим пользователем"),
            std::string::npos);
  EXPECT_EQ(screen::keyboard_of(f.rt()).key_text(-9), "menu");
  sig.release();
  EXPECT_EQ(finished(other), 0);
  // After the holder exits, the same call gets the lock.
  EXPECT_EQ(at("ASK_LOCK(, , , @fl)"), ".T.");
}

// The key field N is 10 wide, so 'r1' matches "r1" padded with blanks exactly. 'r' is only a
// prefix of r1 and r10 and is not found, nor is ''. With the index cleared, even 'r1' fails.
TEST_F(Net, DbseekkWantsTheWholeKey) {
  run_all(f.rt(), {R"(NET_USE("kart/kart_n"))"});
  struct Case {
    std::string key, want;
  };
  const Case cases[] = {{"'r1'", ".T."}, {"'r'", ".F."}, {"''", ".F."}, {"'r10'", ".T."}, {"'zz'", ".F."}};
  for (const Case& c : cases) EXPECT_EQ(at("DBSEEKK(, " + c.key + ")"), c.want) << c.key;
  run_all(f.rt(), {"DBCLEARINDEX()"});
  EXPECT_EQ(at("DBSEEKK(, 'r1')"), ".F.");
}

}  // namespace
}  // namespace kvel::common

namespace kvel::common {
namespace {

namespace fs = std::filesystem;

// The runner itself, given up in DBOPEN's dialog while another workstation
// holds the table exclusively, ends with exit code 5.
TEST_F(Net, TheRunnerGivenUpOnABusyTableEndsWithCode5) {
  fs::path runner = test::binary_dir() / "app" / "kvel";
  // The test is skipped when the runner binary has not been built.
  if (!fs::exists(runner)) GTEST_SKIP() << "the runner is not built";
  run_all(f.rt(), {R"(NET_USE("ex"))"});
  f.describe("1\n  N10002\n2\n  0N10000\n  DBOPEN(1, 'kart', '', '', '')\n");
  test::write_file(f.dir() / "keys.txt", "checkpoint busy\nkey End Enter\n");
  // Output goes to a file and stdin comes from /dev/null, so the headless runner never waits on a
  // terminal.
  std::string cmd = "cd '" + f.dir().path().string() + "' && '" + runner.string() +
                    "' //headless //keys=keys.txt //dump=dump.txt ext=0 > output.txt 2>&1 < /dev/null";
  int status = std::system(cmd.c_str());
  // The exit code is read only if the runner exited rather than being killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_NE(test::read_file(f.dir() / "dump.txt").find("Продолжать попытки открыть файл ?"), std::string::npos);
}

}  // namespace
}  // namespace kvel::common
