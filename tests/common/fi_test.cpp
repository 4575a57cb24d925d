#include "common/fi.h"

#include <gtest/gtest.h>

#include "common/cp866_text.h"
#include "net_fixture.h"

namespace kvel::common {
namespace {

namespace fs = std::filesystem;

struct Fi : ::testing::Test {
  test::RunnerFixture f;
  void SetUp() override {
    errorsys(f.rt());
    make_tables(f.rt());
    run_all(f.rt(), {
        R"(DBCREATE("reind", {{"DBF", "C", 8, 0}, {"NTX", "C", 8, 0}, {"KEY", "C", 40, 0}, {"PATHNTX", "C", 20, 0}}))",
        R"(DBUSEAREA(.F., , "reind", , .F.))",
        R"(DBAPPEND(), FIELDPUT(1, "kart"), FIELDPUT(2, "kart_z"), FIELDPUT(3, 'STR(K,3)'))",
        R"(DBAPPEND(), FIELDPUT(1, "SETUP"), FIELDPUT(3, 'lower(NAMEF)'))",
        R"(DBAPPEND(), FIELDPUT(1, "KART"), FIELDPUT(2, "kart_n"))",
        R"(DBCLOSEAREA())",
    });
  }
  std::string at(const std::string& expr) { return text_of(f.rt(), expr); }
};

TEST_F(Fi, IndexesEveryListedTableOnceAndLeavesNoLogWithoutProblems) {
  run_all(f.rt(), {R"(FI())"});
  EXPECT_FALSE(fs::exists("FI.LOG"));
  EXPECT_TRUE(fs::exists("data/kart_z.ntx"));
  for (const auto& e : fs::directory_iterator("."))  // the work index is gone
    EXPECT_NE(e.path().filename().string().rfind("_ri", 0), 0u) << e.path();
  run_all(f.rt(), {R"(NET_USE("kart/kart_z"))"});
  EXPECT_EQ(at("INDEXKEY(1)"), "STR(K,3)");
  // The setup index took the key of the SETUP record.
  run_all(f.rt(), {R"(DBUSEAREA(.T., , "setup"))", R"(ORDLISTADD("setup"))"});
  EXPECT_EQ(at("INDEXKEY(1)"), "lower(NAMEF)");
}

TEST_F(Fi, TheDialogSwitchLetsTheUserPickTheIndexes) {
  f.keys("checkpoint pick\nkey Space Enter");  // the first, kart_z, left out
  run_all(f.rt(), {R"(FI("/d"))"});
  ASSERT_NE(f.at("pick"), nullptr);
  EXPECT_NE(f.at("pick")->text().find("kart     -> kart_z"), std::string::npos) << f.at("pick")->text();
  EXPECT_FALSE(fs::exists("data/kart_z.ntx"));
  EXPECT_EQ(at("SET_UP"), "SETUP");  // "/d" in the first argument: the default setup table
}

TEST_F(Fi, AQuestionMarkShowsTheUsageAndIndexesNothing) {
  f.keys("checkpoint help");
  run_all(f.rt(), {R"(FI("/?"))", "INKEY(0)"});
  ASSERT_NE(f.at("help"), nullptr);
  std::string screen = f.at("help")->text();
  EXPECT_NE(screen.find("Утилита Индексации Файлов  v 6.06"), std::string::npos) << screen;
  EXPECT_NE(screen.find("FI [path_setup isetup path_reind] [/d] | /?"), std::string::npos) << screen;
  EXPECT_FALSE(fs::exists("data/kart_z.ntx"));
}

TEST_F(Fi, ProblemsGoToTheLogAndTheRunGoesOn) {
  run_all(f.rt(), {
      R"(DBUSEAREA(.F., , "reind", , .F.))",
      R"(DBAPPEND(), FIELDPUT(1, "gone"), FIELDPUT(2, "gone_n"), FIELDPUT(3, "N"))",
      R"(DBAPPEND(), FIELDPUT(1, "kart"))",
      R"(DBAPPEND(), FIELDPUT(1, "kart"), FIELDPUT(2, "kart_q"))",
      R"(DBCLOSEAREA())",
  });
  f.keys("checkpoint missing\nkey Enter");  // " Продолжить "
  run_all(f.rt(), {R"(FI())"});
  ASSERT_TRUE(fs::exists("FI.LOG"));
  std::string log = test::read_file("FI.LOG");
  for (const char* line : {"Не найден файл GONE.DBF\r\n",
                                  "Нет наименования индексного файла базы kart в базе REIND.DBF\r\n",
                                  "Не найден файл kart_q.NTX и нет информации об индексном выражении в базе REIND.DBF\r\n"})
    EXPECT_NE(log.find(ru(line)), std::string::npos) << line;
  EXPECT_EQ(log.rfind(ru("\r\n               Список ошибок при индексации "), 0), 0u);
  ASSERT_NE(f.at("missing"), nullptr);
  EXPECT_NE(f.at("missing")->text().find("GONE.DBF"), std::string::npos);
  EXPECT_TRUE(fs::exists("data/kart_z.ntx"));
}

}  // namespace
}  // namespace kvel::common
