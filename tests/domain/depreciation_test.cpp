// Depreciation of asset cards over the months of a year, by every method,
// with the card and history tables written by the test, and the history of
// changes kept by IZM_OST.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/cp866_text.h"
#include "common/runner_fixture.h"
#include "domain/domain.h"
#include "platform/eval/eval.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/numbers.h"

namespace kvel::domain {
namespace {

using eval::Value;

constexpr const char* kCard =
    "{{'SCH','N',9,0},{'INV','N',10,0},{'P_U','N',1,0},{'DAT_EXP','D',8,0},"
    "{'STOIM','N',14,2},{'STOIM_N','N',14,2},{'IZN_S','N',14,2},{'NORMA','N',8,2},"
    "{'NORMA_N','N',8,2},{'K_USK','N',5,2},{'FLG','C',5,0},{'PROB_R','N',10,0},"
    "{'PER_IZN','N',5,0},{'SUMS_PER','N',14,2},{'SUMS_OLD','N',14,2},{'K_MOL','N',5,0},"
    "{'KOD_IF','N',3,0}}";
constexpr const char* kHistory =
    "{{'SCH','N',9,0},{'INV','N',10,0},{'DATS','D',8,0},{'P_U','N',1,0},{'STOIM','N',14,2},"
    "{'KOL_S','N',10,3},{'RAZN','N',14,2},{'IZN_S','N',14,2},{'RAZNI','N',14,2},"
    "{'K_MOL','N',5,0},{'KOD_IF','N',3,0},{'NORMA','N',8,2}}";

struct Assets : ::testing::Test {
  test::RunnerFixture f;
  std::vector<std::string> errors;

  void SetUp() override {
    f.rt().set_error_handler([this](eval::Runtime&, eval::ErrorObject& e) {
      errors.push_back(e.operation + ": " + common::from866(e.description));
      return eval::Answer::fallback();
    });
    run("DBCREATE('kart', " + std::string(kCard) + ")");
    run("DBCREATE('izm', " + std::string(kHistory) + ")");
    run("DBUSEAREA(.T., NIL, 'izm', 'IZM', .T.)");
    run("ORDCREATE('izm', NIL, 'STR(SCH,9)+STR(INV,10)+DTOS(DATS)')");
    run("DBUSEAREA(.T., NIL, 'kart', 'KART', .T.)");
    run("TEK_DATA := STOD('20250115')");
    run("NROU_DEN := 2");
    ASSERT_TRUE(errors.empty()) << errors[0];
  }
  Value run(const std::string& expr) { return eval::evaluate(f.rt(), expr); }
  // A new current card: "FIELD := value, ..." assignments in the KART area.
  void card(const std::string& assignments) {
    run("DBSELECTAREA('KART')");
    run("DBAPPEND()");
    run(assignments);
    run("DBCOMMIT()");
  }
  // A history row of asset SCH 1 (unless the assignments say otherwise).
  void history(const std::string& assignments) {
    run("DBSELECTAREA('IZM')");
    run("DBAPPEND()");
    run("IZM->SCH := 1, IZM->INV := 100, " + assignments);
    run("DBRUNLOCK()");
    run("DBSELECTAREA('KART')");
  }
  double number(const std::string& expr) { return run(expr).as_double(); }
  // The depreciation of each month of 2024 by an expression over the
  // period's first and last day (B, E) that the periods of DL_PER give.
  std::vector<double> monthly(const std::string& expr) {
    std::vector<double> out;
    run("P := DL_PER(STOD('20240101'), STOD('20231231'), 12)");
    while (run("P[3]").as_int() == 0) {
      run("B := P[1], E := P[2]");
      out.push_back(number(expr));
      run("P := DL_PER(STOD('20240101'), E, 12)");
    }
    return out;
  }
  std::string row_text(const std::string& fields) {
    return common::from866(run(fields).as_string());
  }
};

std::vector<double> twelve(double each) { return std::vector<double>(12, each); }

TEST_F(Assets, RateMethodOverTheMonthsOfAYear) {
  struct Case {
    const char* name;
    const char* card;
    const char* expr;
    std::vector<double> months;
  };
  const Case cases[] = {
      {"plain rate", "STOIM := 12000, NORMA := 10, DAT_EXP := STOD('20230615')",
       "IZNOS1(B, E, 1, 1, .F., 1)[1]", twelve(100)},
      {"new rate", "STOIM := 12000, NORMA := 10, NORMA_N := 12, DAT_EXP := STOD('20230615')",
       "IZNOS1(B, E, 1, 1, .F., 1)[1]", twelve(120)},
      {"accelerated", "STOIM := 12000, NORMA := 10, K_USK := 2, DAT_EXP := STOD('20230615')",
       "IZNOS1(B, E, 1, 1, .F., 1)[2]", twelve(200)},
      {"in service mid-March, entry factor 0",
       "STOIM := 12000, NORMA := 10, DAT_EXP := STOD('20240315')", "IZNOS1(B, E, 0, 1, .F., 1)[1]",
       {0, 0, 0, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
      {"in service mid-March, entry factor 0.5",
       "STOIM := 12000, NORMA := 10, DAT_EXP := STOD('20240315')", "IZNOS1(B, E, 0.5, 1, .F., 1)[1]",
       {0, 0, 50, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
      {"written off, state 2", "STOIM := 12000, NORMA := 10, P_U := 2", "IZNOS1(B, E, 1, 1, .F., 1)[1]",
       twelve(0)},
      {"nearly written off: the rest and no more",
       "STOIM := 1000, IZN_S := 950.10, NORMA := 120, DAT_EXP := STOD('20230101')",
       "IZNOS1(B, E, 1, 1, .F., 1)[1]", twelve(49.9)},
      {"cost argument below charged", "STOIM := 1000, IZN_S := 950, NORMA := 120",
       "IZNOS1(B, E, 1, 1, .F., 1, 900)[1]", twelve(0)},
      {"kopecks rounded half up", "STOIM := 1000.10, NORMA := 7, DAT_EXP := STOD('20230101')",
       "IZNOS1(B, E, 1, 1, .F., 1)[1]", twelve(5.83)},
      {"run method", "STOIM := 12000, NORMA := 2, FLG := '1', PROB_R := 500",
       "IZNOS1(B, E, 1, 1, .F., 1)[1]", twelve(120)},
      {"useful life", "STOIM := 36000, STOIM_N := 36000, PER_IZN := 60", "IZNOS2(B, E, 1, 1, .F., 1)",
       twelve(600)},
      {"useful life, at most the cost", "STOIM := 500, STOIM_N := 36000, PER_IZN := 60",
       "IZNOS2(B, E, 1, 1, .F., 1)", twelve(500)},
      {"useful life, state 3", "STOIM := 36000, STOIM_N := 36000, PER_IZN := 60, P_U := 3",
       "IZNOS2(B, E, 1, 1, .F., 1)", twelve(0)},
      {"useful life, thirds of a kopeck", "STOIM := 1000, STOIM_N := 1000, PER_IZN := 36",
       "IZNOS2(B, E, 1, 1, .F., 1)", twelve(27.78)},
  };
  for (const Case& c : cases) {
    card(c.card);
    EXPECT_EQ(monthly(c.expr), c.months) << c.name;
  }
  EXPECT_TRUE(errors.empty()) << errors[0];
}

TEST_F(Assets, HistoryRowsSetTheCostOfTheMonthsFromTheirDate) {
  card("SCH := 1, INV := 100, STOIM := 12000, NORMA := 10, DAT_EXP := STOD('20230615')");
  // Another asset's later row and a cancelled row do not count.
  history("INV := 99, DATS := STOD('20240101'), STOIM := 99999");
  history("DATS := STOD('20240701'), STOIM := 18000, KOL_S := 1");
  history("DATS := STOD('20241001'), STOIM := 50000, KOL_S := 1, P_U := 1");
  // The cancelled row is the latest from October: no row is in force then.
  std::vector<double> by_end = {100, 100, 100, 100, 100, 100, 150, 150, 150, 100, 100, 100};
  EXPECT_EQ(monthly("IZNOS1(B, E, 1, 1, .F., 1)[1]"), by_end);
  // Entry factor other than 1: the row in force the day before the month.
  std::vector<double> by_eve = {100, 100, 100, 100, 100, 100, 100, 150, 150, 150, 100, 100};
  EXPECT_EQ(monthly("IZNOS1(B, E, 2, 1, .F., 1)[1]"), by_eve);
  // The working date inside the period: the card's cost for entry factor 1.
  run("TEK_DATA := STOD('20240801')");
  EXPECT_EQ(number("IZNOS1(STOD('20240901'), STOD('20240930'), 1, 1, .F., 1)[1]"), 100);
  // Revalued amounts replace the row's cost once the revaluation is later.
  run("TEK_DATA := STOD('20250115'), LDTPR := .T., DDATPERE := STOD('20240801')");
  run("KART->SUMS_PER := 20000, KART->SUMS_OLD := 4000");
  EXPECT_EQ(number("IZNOS1(STOD('20240901'), STOD('20240930'), 1, 1, .F., 1)[1]"), 200);
  EXPECT_TRUE(errors.empty()) << errors[0];
}

TEST_F(Assets, StepsAndTheWorkingDate) {
  card("STOIM := 12000, NORMA := 10, DAT_EXP := STOD('20230101')");
  struct Case {
    const char* expr;
    double value;
  };
  const Case cases[] = {
      // Quarterly steps over the year; a step from November ends in December.
      {"IZNOS1(STOD('20240101'), STOD('20241231'), 1, 1, .F., 3)[1]", 1200},
      {"IZNOS1_1(STOD('20241101'), STOD('20241231'), 1, 1, .F., 3)", 300},
      // The working date in the second of three months: the third adds
      // nothing, the second is taken at the current factor.
      {"(TEK_DATA := STOD('20240215'), IZNOS1(STOD('20240101'), STOD('20240331'), 1, 0.5, .T., 1)[1])",
       150},
      {"IZNOS1(STOD('20240101'), STOD('20240331'), 1, 0.5, .F., 1)[1]", 300},
      {"(TEK_DATA := STOD('20231215'), IZNOS1(STOD('20240101'), STOD('20240331'), 1, 0.5, .T., 1)[1])",
       0},
      {"IZNOS1(STOD('20240301'), STOD('20240301'), 1, 1, .F., 1)[1]", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(number(c.expr), c.value) << c.expr;
  EXPECT_TRUE(errors.empty()) << errors[0];
}

TEST_F(Assets, TheLastSmallRemainderIsWrittenOff) {
  // 96 a month leaves 4, under 5 % of 96.
  card("STOIM := 1000, IZN_S := 900, NORMA := 115.2, DAT_EXP := STOD('20230101')");
  struct Case {
    const char* residual;
    double charged;
  };
  const Case cases[] = {{"5", 100}, {"4", 96}, {"0", 96}};
  for (const Case& c : cases) {
    std::string expr = std::string("IZNOS1(STOD('20240101'), STOD('20240131'), 1, 1, .F., 1, NIL, ") +
                       c.residual + ")";
    EXPECT_EQ(number(expr + "[1]"), c.charged) << c.residual;
    EXPECT_EQ(number(expr + "[2]"), 0) << c.residual;
  }
}

TEST_F(Assets, AccountingPeriods) {
  struct Case {
    const char* last_end;
    int per_year;
    const char* start;
    const char* end;
    int status;
  };
  const Case cases[] = {
      {"20241231", 4, "        ", "        ", 1},
      {"20240331", 4, "20240401", "20240630", 0},
      {"20231231", 12, "20240101", "20240131", 0},
      {"20240131", 12, "20240201", "20240229", 0},
      {"20231231", 1, "20240101", "20241231", 0},
      {"20240930", 2, "20241001", "20241231", 0},
      {"20240315", 12, "        ", "        ", 1},
      {"20231231", 0, "        ", "        ", 2},
      {"20231231", 24, "        ", "        ", 2},
  };
  for (const Case& c : cases) {
    std::string p = std::string("DL_PER(STOD('20240101'), STOD('") + c.last_end + "'), " +
                    std::to_string(c.per_year) + ")";
    EXPECT_EQ(row_text("DTOS(" + p + "[1]) + DTOS(" + p + "[2])"), std::string(c.start) + c.end) << p;
    EXPECT_EQ(number(p + "[3]"), c.status) << p;
  }
  EXPECT_EQ(step_end(rtl::day_number(2024, 11, 1), rtl::day_number(2025, 6, 30), 3),
            rtl::day_number(2024, 12, 31));
}

TEST_F(Assets, StepsOfNoMonthsAreRefused) {
  card("STOIM := 12000, NORMA := 10");
  const char* cases[] = {
      "IZNOS1(STOD('20240101'), STOD('20241231'), 1, 1, .F., 0)[1]",
      "IZNOS1(STOD('20240101'), STOD('20241231'), 1, 1, .F., -1)[1]",
      "IZNOS2(STOD('20240101'), STOD('20241231'), 1, 1, .F., 0.5)",
      "IZNOS1('20240101', STOD('20241231'), 1, 1, .F., 1)[1]",
  };
  for (const char* expr : cases) {
    errors.clear();
    EXPECT_EQ(number(expr), 0) << expr;
    EXPECT_EQ(errors.size(), 1u) << expr;
  }
}

TEST_F(Assets, ExpressionTextEvaluatedSafely) {
  struct Case {
    const char* text;
    const char* result;  // the pair as text
  };
  const Case cases[] = {
      {"1 + 1", ".F. 2"},
      {"'a' + 'b'", ".F. ab"},
      {"1 / 0", ".T. .F."},
      {"1 +", ".T. .F."},
      {"NO_SUCH_FUNCTION()", ".T. .F."},
      {"UNDEFINED_VARIABLE", ".T. .F."},
  };
  for (const Case& c : cases) {
    run("R := LER_FMAC(\"" + std::string(c.text) + "\")");
    std::string got = row_text(
        "IF(R[1], '.T.', '.F.') + ' ' + IF(VALTYPE(R[2]) == 'L', IF(R[2], '.T.', '.F.'), "
        "IF(VALTYPE(R[2]) == 'N', LTRIM(STR(R[2])), R[2]))");
    EXPECT_EQ(got, c.result) << c.text;
  }
  EXPECT_TRUE(errors.empty());
  // The caller's handler is back afterwards.
  run("1 / 0");
  EXPECT_EQ(errors.size(), 1u);
}

// The history rows of asset 1/100 in key order as "date qty cost rest dep rest".
struct HistoryRows : Assets {
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    run("DBSELECTAREA('IZM')");
    run("DBGOTOP()");
    while (!run("EOF()").as_logical()) {
      out.push_back(row_text(
          "DTOS(DATS) + STR(SCH, 2) + STR(INV, 4) + STR(P_U, 2) + STR(KOL_S, 5, 1) + "
          "STR(STOIM, 9, 2) + STR(RAZN, 8, 2) + STR(IZN_S, 8, 2) + STR(RAZNI, 8, 2) + "
          "STR(K_MOL, 3) + STR(KOD_IF, 3) + STR(NORMA, 5, 1)"));
      run("DBSKIP()");
    }
    run("DBSELECTAREA('KART')");
    return out;
  }
};

TEST_F(HistoryRows, ChangesSpreadOverTheRowsFromTheirDate) {
  run("NKODUCH := 1");
  card("SCH := 1, INV := 100, STOIM := 1000, NORMA := 10, K_MOL := 7, KOD_IF := 3");
  history("DATS := STOD('20240101'), KOL_S := 2, STOIM := 500, IZN_S := 100, K_MOL := 7, KOD_IF := 3");
  history("DATS := STOD('20240601'), KOL_S := 2, STOIM := 600, IZN_S := 150, K_MOL := 7, KOD_IF := 3");
  history("DATS := STOD('20240801'), KOL_S := 2, STOIM := 600, P_U := 1");
  history("INV := 101, DATS := STOD('20240101'), KOL_S := 5, STOIM := 10");
  // One more unit for 300 from March: the March row is a copy of January's.
  EXPECT_TRUE(run("IZM_OST(STOD('20240301'), 1, 300, 0, 8)").as_logical());
  std::vector<std::string> expected = {
      "20240101 1 100 0  2.0   500.00    0.00  100.00    0.00  7  3  0.0",
      "20240301 1 100 0  3.0   433.33    0.01   66.67   -0.01  8  3  0.0",
      "20240601 1 100 0  3.0   500.00    0.00  100.00    0.00  8  3  0.0",
      "20240801 1 100 1  2.0   600.00    0.00    0.00    0.00  0  0  0.0",
      "20240101 1 101 0  5.0    10.00    0.00    0.00    0.00  0  0  0.0",
  };
  EXPECT_EQ(rows(), expected);
  // Every unit gone on the row's own date: unit values 0, the totals remain.
  EXPECT_TRUE(run("IZM_OST(STOD('20240601'), -3, 0, 0)").as_logical());
  EXPECT_EQ(rows()[2], "20240601 1 100 0  0.0     0.00 1500.00    0.00  300.00  8  3  0.0");
  EXPECT_TRUE(errors.empty()) << errors[0];
}

TEST_F(HistoryRows, AFirstChangeStartsTheHistoryFromTheCard) {
  card("SCH := 1, INV := 100, STOIM := 1000, NORMA := 12.5, K_MOL := 7, KOD_IF := 3");
  EXPECT_TRUE(run("IZM_OST(STOD('20240201'), 4, 1000.01, 0)").as_logical());
  std::vector<std::string> expected = {
      "20240201 1 100 0  4.0   250.00    0.01    0.00    0.00  7  3 12.5",
  };
  EXPECT_EQ(rows(), expected);
  // The caller's area is selected again.
  EXPECT_EQ(row_text("ALIAS()"), "KART");
  EXPECT_TRUE(errors.empty()) << errors[0];
  // A change without its date, or without the history open, is refused.
  EXPECT_FALSE(run("IZM_OST('20240301', 1)").as_logical());
  run("DBSELECTAREA('IZM'), DBCLOSEAREA(), DBSELECTAREA('KART')");
  EXPECT_FALSE(run("IZM_OST(STOD('20240301'), 1)").as_logical());
  EXPECT_EQ(errors.size(), 2u);
}

TEST_F(HistoryRows, ARowHeldByAnotherWorkstationStopsTheChangeThere) {
  card("SCH := 1, INV := 100, STOIM := 1000");
  history("DATS := STOD('20240101'), KOL_S := 2, STOIM := 500");
  history("DATS := STOD('20240601'), KOL_S := 2, STOIM := 600");
  // Another workstation, a process of its own, holds the June row until its
  // input ends.
  std::string other = "'" + (test::binary_dir() / "tools" / "kvel-eval").string() + "' >/dev/null";
  FILE* holder = ::popen(other.c_str(), "w");
  ASSERT_NE(holder, nullptr);
  std::fputs(
      "DBUSEAREA(.T., NIL, 'izm', 'IZM', .T.)\nDBGOTO(2)\n"
      "IF(DBRLOCK(), MEMOWRIT('held.txt', 'x'), NIL)\n",
      holder);
  std::fflush(holder);
  for (int i = 0; i < 3000 && !std::filesystem::exists(f.dir() / "held.txt"); ++i) ::usleep(10000);
  ASSERT_TRUE(std::filesystem::exists(f.dir() / "held.txt"));
  // The runner's lock dialog (or the plain message): given up.
  f.keys("checkpoint held\nkey Right Enter");
  Value done = run("IZM_OST(STOD('20240101'), 0, 100, 0)");
  EXPECT_EQ(::pclose(holder), 0);
  EXPECT_FALSE(done.as_logical());
  // January took the change; the June row was not written without its lock.
  std::vector<std::string> expected = {
      "20240101 1 100 0  2.0   550.00    0.00    0.00    0.00  0  0  0.0",
      "20240601 1 100 0  2.0   600.00    0.00    0.00    0.00  0  0  0.0",
  };
  EXPECT_EQ(rows(), expected);
  std::string shown;
  for (int r = 0; r < 25; ++r) shown += f.row("held", r);
  EXPECT_NE(shown.find("другим пользователем"), std::string::npos) << shown;
}

}  // namespace
}  // namespace kvel::domain
