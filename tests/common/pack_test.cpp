/*
 * Checks packing and index rebuilding: PACK_DBT, refusals on shared tables, the L03, D06 and N06
 * description procedures, DELPACK marking and restoring, and a kill in the middle of the work.
 * SetUp installs the error system, builds the tables and creates data/memo with six memo records.
 * `capture` records every error as its gen code plus its operation in `g_errors`. It answers with
 * a fallback, so the failing call returns and the test can inspect the state afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "common/main.h"
#include "common/cp866_text.h"
#include "common/procl03.h"
#include "platform/screen/keyboard.h"
#include "net_fixture.h"

namespace kvel::common {
namespace {

namespace fs = std::filesystem;

// The list is global because `capture` is a plain function used as the handler; SetUp and the loop
// that needs a fresh start clear it.
std::vector<std::string> g_errors;
eval::Answer capture(Runtime&, eval::ErrorObject& e) {
  g_errors.push_back(std::to_string(e.gen_code) + " " + e.operation);
  return eval::Answer::fallback();
}

struct Pack : ::testing::Test {
  test::RunnerFixture f;
  void SetUp() override {
    errorsys(f.rt());
    make_tables(f.rt());
    g_errors.clear();
    // data/memo: six records with long memos, P_U = 1 on the even ones.
    run_all(f.rt(), {
        R"(DBCREATE("data/memo", {{"N", "C", 4, 0}, {"M", "M", 10, 0}, {"P_U", "N", 1, 0}}))",
        R"(DBUSEAREA(.F., , "data/memo", , .F.))",
        R"(AEVAL(ARRAY(6), {|x, i| DBAPPEND(), FIELDPUT(1, "m" + STR(i, 1)), FIELDPUT(2, REPLICATE(STR(i, 1), 3000)), FIELDPUT(3, IF(i % 2 == 0, 1, 0))}))",
        R"(DBCLOSEAREA())",
        R"(AADD(ARR := {}, 1))",
    });
  }
  std::string at(const std::string& expr) { return text_of(f.rt(), expr); }
};

// Records 3 and 7 are deleted from the 10, leaving 8, even though the filter K > 5 hides some
// records. PACK_DBT(1) is called from area 2 and works on area 1 without changing the selection.
// Record r8 moves from 8 to 6 because two deleted records came before it.
TEST_F(Pack, PackDbtKeepsWhatAFilterHidesAndDropsTheDeleted) {
  eval::ScopedErrorHandler h(f.rt(), capture);
  run_all(f.rt(), {R"(NET_USE("kart/kart_n", 1))", "DBGOTO(3)", "DBDELETE()", "DBGOTO(7)", "DBDELETE()",
                   R"(DBSETFILTER({|| K > 5}, "K > 5"))", "DBSELECTAREA(2)", "PACK_DBT(1)"});
  EXPECT_EQ(at("STR(SELECT(),1)+STR(KART->(RECCOUNT()),3)"), "2  8");
  run_all(f.rt(), {"DBSELECTAREA(1)", "DBCLEARFILTER()"});
  // The index was rebuilt over the new record numbers.
  EXPECT_EQ(at("DBSEEK('r8'), STR(RECNO(),2)+N"), " 6r8        ");
  EXPECT_EQ(at("INDEXKEY(1)"), "N");
  // Nothing of the copy is left beside the table.
  for (const auto& e : fs::directory_iterator("data"))
    EXPECT_EQ(e.path().filename().string().rfind("_pk", 0), std::string::npos) << e.path();
}

TEST_F(Pack, PackingASharedTableIsRefusedAndSaysSo) {
  eval::ScopedErrorHandler h(f.rt(), capture);
  // Each call meets a table opened shared. Exactly one error whose gen code starts with 37 is
  // expected, with all 10 records intact. DBRECALL undoes the deletion so the next call starts
  // from the same table.
  for (const std::string call : {"PACK_DBT()", "F_PACK(, , .T.)", "FZAP()"}) {
    g_errors.clear();
    run_all(f.rt(), {R"(NET_USE("kart"))", "DBGOTO(1)", "R_LOCK(, 0)", "DBDELETE()", call});
    ASSERT_EQ(g_errors.size(), 1u) << call;
    EXPECT_EQ(g_errors[0].substr(0, 2), "37") << call;
    EXPECT_EQ(at("STR(RECCOUNT(),2)"), "10") << call;
    run_all(f.rt(), {"DBRECALL()", "DBCLOSEALL()"});
  }
}

// The even records, with P_U = 1, go, leaving m1, m3 and m5 with their 3000-character memos whole.
// Dropping three of six equal memos must bring the .dbt under two thirds of its old size.
TEST_F(Pack, L03RemovesTheMarkedRecordsAndShrinksTheMemoFile) {
  auto before = fs::file_size("data/memo.dbt");
  f.describe("1\n  N10002\n2\n  1L03003\n  DBUSEAREA(.F., , 'data/memo', , .F.)\n3\n  0N100001\n  1\n");
  EXPECT_EQ(run_description(f.rt()), 0);
  run_all(f.rt(), {R"(DBUSEAREA(.T., , "data/memo"))"});
  EXPECT_EQ(at("STR(RECCOUNT(),1)"), "3");
  std::string names;
  for (int r = 1; r <= 3; ++r)
    names += at("DBGOTO(" + std::to_string(r) + "), N + IF(M == REPLICATE(RIGHT(TRIM(N),1), 3000), '+', '-')");
  EXPECT_EQ(names, "m1  +m3  +m5  +");
  EXPECT_LT(fs::file_size("data/memo.dbt"), before * 2 / 3);
}

// Index 3 is built from "STR(K,3)+N" through the macro in `made`, and its first record in that
// order is r10.
TEST_F(Pack, D06AndN06RebuildIndexesWithTheirOwnOrTheStoredKey) {
  // D06: "1/kart_n" keeps the stored key; "1/kart_x/K" makes a new one.
  f.describe(
      "1\n  N10002\n2\n  1D06003\n  NET_USE('kart', 1)\n  PUBLIC made\n"
      "3\n  1N060041\n  1/kart_n\n  1/kart_x/K\n"
      "4\n  0;N06;5;2\n  #made := 'kart_y'\n  1;;&made;STR(K,3)+N\n  KART;;kart_k\n");
  EXPECT_EQ(run_description(f.rt()), 0);
  run_all(f.rt(), {R"(NET_USE("kart/kart_n,kart_x,kart_y,kart_k"))"});
  EXPECT_EQ(at("INDEXKEY(1)+'|'+INDEXKEY(2)+'|'+INDEXKEY(3)+'|'+INDEXKEY(4)"), "N|K|STR(K,3)+N|K");
  EXPECT_EQ(at("DBSETORDER(3), DBGOTOP(), N"), "r10       ");
  EXPECT_TRUE(fs::exists("data/kart_x.ntx"));
}

TEST_F(Pack, D06WithoutASlashEndsTheProgram) {
  f.describe("1\n  N10002\n2\n  1D06003\n3\n  1N100001\n  1kart_n\n");
  f.keys("checkpoint bad\nkey Enter");
  // A malformed D06 line makes run_description return 1 after showing the setup error on row 2.
  EXPECT_EQ(run_description(f.rt()), 1);
  EXPECT_NE(f.row("bad", 2).find("Ошибка настройки PROCD06. Символ '/'"), std::string::npos);
}

TEST_F(Pack, DelpackMarksAndRestoresButNeverRepeatsAnActiveKeyWhenStrict) {
  // Record 1 ("a") is already marked, record 2 is an active "a", and record 3 is "b".
  run_all(f.rt(), {
      R"(DBCREATE("dup", {{"N", "C", 4, 0}, {"P_U", "N", 1, 0}, {"STATUS", "C", 10, 0}}))",
      R"(DBUSEAREA(.F., , "dup", , .F.))",
      R"(DBAPPEND(), FIELDPUT(1, "a"), FIELDPUT(2, 1))",
      R"(DBAPPEND(), FIELDPUT(1, "a"))",
      R"(DBAPPEND(), FIELDPUT(1, "b"))",
      R"(ORDCREATE("dup", , "N"))",
  });
  struct Case {
    std::string steps, keys, want;  // want: P_U and STATUS of records 1..3
  };
  // In the strict case, restoring record 1 would repeat the key "a" of active record 2, so nothing
  // changes. Answering "  Нет  " leaves record 3 alone, and Enter marks it. Without strict, record
  // 1 is restored to P_U 0 with an empty STATUS.
  const Case cases[] = {
      {"DBGOTO(1), DELPACK(.T.)", "checkpoint strict\nkey Enter", "100"},
      {"DBGOTO(3), DELPACK()", "key Right Enter", "100"},  // "  Нет  "
      {"DBGOTO(3), DELPACK()", "key Enter", "101Удалено"},
      {"DBGOTO(1), DELPACK()", "key Enter", "001Удалено"},  // the question, then restored
  };
  for (const Case& c : cases) {
    f.keys(c.keys);
    run_all(f.rt(), {c.steps});
    std::string got;
    for (int r = 1; r <= 3; ++r) got += at("DBGOTO(" + std::to_string(r) + "), STR(P_U,1) + TRIM(STATUS)");
    EXPECT_EQ(got, ru(c.want)) << c.steps;
    // Leftover keys are drained, so a case's unused keys cannot answer the next case's dialog.
    while (screen::keyboard_of(f.rt()).inkey(f.rt(), -1) != 0) {
    }
  }
  // The "strict" checkpoint is taken only in the first case, when the restore is refused.
  ASSERT_NE(f.at("strict"), nullptr);
  EXPECT_NE(f.at("strict")->text().find("Восстановление не допускается"), std::string::npos);
}

// A kill in the middle of a pack or an index build leaves a table that opens
// with every record.
TEST_F(Pack, AKilledPackOrIndexBuildLeavesTheTableWhole) {
  // There are 60000 records with record 5 deleted, so a finished pack would leave 59999. Finding
  // 60000 afterwards shows the original table survived.
  run_all(f.rt(), {
      R"(DBCREATE("data/big", {{"N", "C", 20, 0}, {"K", "N", 8, 0}}))",
      R"(DBUSEAREA(.F., , "data/big", , .F.))",
      R"(AEVAL(ARRAY(60000), {|x, i| DBAPPEND(), FIELDPUT(1, "row" + STR(i, 6)), FIELDPUT(2, i)}))",
      R"(DBGOTO(5), DBDELETE(), DBCLOSEAREA())",
  });
  struct Case {
    std::string work, sign;  // the file that shows the work has begun
  };
  const Case cases[] = {
      {"PACK_DBT()", "_pk"},
      {"DBCREATEIND('data/big_k', 'STR(K,8)+N')", "big_k"},
  };
  for (const Case& c : cases) {
    pid_t pid = workstation("", [&c](Runtime& rt, auto&) {
      run_all(rt, {R"(DBUSEAREA(.F., , "data/big", , .F.))", c.work});
      pause();
      return 0;
    });
    bool seen = false;
    // The loop waits up to about 200000 × 200 µs for a non-empty file whose name begins with the
    // sign, which shows the work is under way.
    for (int i = 0; i < 200000 && !seen; ++i) {
      for (const auto& e : fs::directory_iterator("data")) {
        if (e.path().filename().string().rfind(c.sign, 0) == 0 && fs::file_size(e.path()) > 0)
          seen = true;
      }
      if (!seen) usleep(200);
    }
    // SIGKILL gives the child no chance to clean up, which is what the test needs.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(seen) << c.work;
    run_all(f.rt(), {R"(DBUSEAREA(.T., , "data/big"))"});
    EXPECT_EQ(at("STR(RECCOUNT(),5)"), "60000") << c.work;
    EXPECT_EQ(at("DBGOTO(60000), N"), "row 60000           ") << c.work;
    run_all(f.rt(), {"DBCLOSEAREA()"});
  }
}

}  // namespace
}  // namespace kvel::common
