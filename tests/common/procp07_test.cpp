/*
 * Tests the P07 procedure and the ZAGR_PAR and LOADPAR functions, which read parameter values from
 * the "param" table by numeric code and evaluate them as expressions. Before each test, Params
 * builds that table and its KOD index with codes 101, 102, 105, 107 and 200, and leaves it closed.
 */
#include "common/procp07.h"

#include <gtest/gtest.h>

#include "common/main.h"
#include "net_fixture.h"

namespace kvel::common {
namespace {

std::vector<std::string> g_rec;
Value rec(Runtime& rt, eval::Args a) {
  g_rec.push_back(a[0].is_string() ? a[0].as_string() : "?");
  return {};
}

struct Params : ::testing::Test {
  test::RunnerFixture f;
  void SetUp() override {
    errorsys(f.rt());
    g_rec.clear();
    f.rt().registry().function("REC", rec);
    run_all(f.rt(), {
        R"(DBCREATE("param", {{"KOD", "N", 5, 0}, {"NAME_PAR", "C", 10, 0}, {"ZN_PAR", "C", 40, 0}}))",
        R"(DBUSEAREA(.F., , "param", , .F.))",
        R"(DBAPPEND(), FIELDPUT(1, 101), FIELDPUT(2, "ORG"), FIELDPUT(3, '"Рога"'))",
        R"(DBAPPEND(), FIELDPUT(1, 102), FIELDPUT(2, "RATE"), FIELDPUT(3, "2 * 10"))",
        R"(DBAPPEND(), FIELDPUT(1, 105), FIELDPUT(2, "EMPTY"), FIELDPUT(3, ""))",
        R"(DBAPPEND(), FIELDPUT(1, 107), FIELDPUT(2, "BAD"), FIELDPUT(3, "1 +"))",
        R"(DBAPPEND(), FIELDPUT(1, 200), FIELDPUT(2, "NEXT"), FIELDPUT(3, "'next'"))",
        R"(ORDCREATE("param", , "KOD"))",
        R"(DBCLOSEAREA())",
    });
  }
  std::string at(const std::string& expr) { return text_of(f.rt(), expr); }
};

TEST_F(Params, P07MakesPublicsOfTheCodesFoundAndPassesOverTheRest) {
  // Code 999 is not in the table and is passed over.
  for (const std::string first : {"1N10003", "1N100031"}) {  // with and without the window
    g_rec.clear();
    f.describe("1\n  P07002\n2\n  " + first + "\n  101\n  999\n  102\n" +
               "3\n  0N10000\n  REC(ORG + STR(RATE, 3) + TYPE('EMPTY') + STR(SELECT(), 1) + IF(USED(), 'used', ''))\n");
    EXPECT_EQ(run_description(f.rt()), 0);
    EXPECT_EQ(g_rec, std::vector<std::string>{std::string("Рога") + " 20U1"}) << first;
  }
}

TEST_F(Params, ZagrParAndLoadpar) {
  struct Case {
    std::string expr, want;
  };
  const Case cases[] = {
      {"ZAGR_PAR(1, 5)", ""},              // code 105: an empty value
      {"ZAGR_PAR(102)", "20"},
      {"LOADPAR(102)", "20"},
      {"VALTYPE(LOADPAR(107))", "U"},      // an expression that does not evaluate
      {"VALTYPE(LOADPAR(150))", "U"},      // missing, not asked
      {"ZAGR_PAR(150)", ""},               // missing: " Пропустить " gives an empty value
  };
  // Right Enter picks the skip choice on the one question, which ZAGR_PAR(150) asks.
  f.keys("key Right Enter");
  for (const Case& c : cases) EXPECT_EQ(at(c.expr), c.want) << c.expr;
  // PARAM current: none of them closes it.
  run_all(f.rt(), {R"(NET_USE("param/param"))"});
  EXPECT_EQ(at("ZAGR_PAR(101) + LOADPAR(200) + ALIAS()"), std::string("Рога") + "nextPARAM");
}

}  // namespace
}  // namespace kvel::common
