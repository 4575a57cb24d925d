/*
 * Tests the FI indexing utility, which reads the REIND table and builds the listed index files.
 * Each REIND row names a data table and, optionally, an index file name, a key expression and a
 * path. SetUp creates the test tables through make_tables and writes three REIND rows. Each test
 * then runs FI with some arguments and checks the files left on disk, the index keys, the FI.LOG
 * problem list and screens captured at key-script checkpoints. File paths are relative to the
 * current directory.
 */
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
    // The three rows are: kart with index kart_z and key STR(K,3); SETUP with no index name and
    // key lower(NAMEF); and KART with index kart_n and no key.
    run_all(f.rt(), {
        R"(DBCREATE("reind", {{"DBF", "C", 8, 0}, {"NTX", "C", 8, 0}, {"KEY", "C", 40, 0}, {"PATHNTX", "C", 20, 0}}))",
        R"(DBUSEAREA(.F., , "reind", , .F.))",
        R"(DBAPPEND(), FIELDPUT(1, "kart"), FIELDPUT(2, "kart_z"), FIELDPUT(3, 'STR(K,3)'))",
        R"(DBAPPEND(), FIELDPUT(1, "SETUP"), FIELDPUT(3, 'lower(NAMEF)'))",
        R"(DBAPPEND(), FIELDPUT(1, "KART"), FIELDPUT(2, "kart_n"))",
        R"(DBCLOSEAREA())",
    });
  }
  // Text of an expression evaluated in the fixture's runtime.
  std::string at(const std::string& expr) { return text_of(f.rt(), expr); }
};

// With no arguments and nothing wrong, FI writes no FI.LOG, builds data/kart_z.ntx, removes its
// work file and gives the index the key listed in REIND.
TEST_F(Fi, IndexesEveryListedTableOnceAndLeavesNoLogWithoutProblems) {
  run_all(f.rt(), {R"(FI())"});
  EXPECT_FALSE(fs::exists("FI.LOG"));
  EXPECT_TRUE(fs::exists("data/kart_z.ntx"));
  // rfind(prefix, 0) == 0 is the starts-with test, so no entry left in the directory may start
  // with "_ri".
  for (const auto& e : fs::directory_iterator("."))  // the work index is gone
    EXPECT_NE(e.path().filename().string().rfind("_ri", 0), 0u) << e.path();
  run_all(f.rt(), {R"(NET_USE("kart/kart_z"))"});
  EXPECT_EQ(at("INDEXKEY(1)"), "STR(K,3)");
  // The setup index took the key of the SETUP record.
  run_all(f.rt(), {R"(DBUSEAREA(.T., , "setup"))", R"(ORDLISTADD("setup"))"});
  EXPECT_EQ(at("INDEXKEY(1)"), "lower(NAMEF)");
}

TEST_F(Fi, TheDialogSwitchLetsTheUserPickTheIndexes) {
  // The form of the three names starts with an empty first field; names
  // left empty take the defaults. Then the first index, kart_z, is left out.
  f.keys("checkpoint form\nkey Enter Enter Enter\ncheckpoint pick\nkey Space Enter");
  run_all(f.rt(), {R"(FI("/d"))"});
  ASSERT_NE(f.at("form"), nullptr);
  // Each "▒" is three bytes in UTF-8, so the form's frame, after 13 of them, starts at byte 39.
  EXPECT_EQ(f.row("form", 7).find("│  Полное (с путем) имя файла setup[.dbf]"), 13u * 3u);  // after 13 "▒"
  EXPECT_NE(f.row("form", 8).find("│" + std::string(52, ' ') + "│"), std::string::npos);
  EXPECT_EQ(f.row("form", 0).find("Утилита Индексации Файлов  v 6.06"), 2u);
  ASSERT_NE(f.at("pick"), nullptr);
  EXPECT_NE(f.at("pick")->text().find("Файлы для переиндексации"), std::string::npos);
  EXPECT_NE(f.at("pick")->text().find("kart     -> kart_z"), std::string::npos) << f.at("pick")->text();
  EXPECT_FALSE(fs::exists("data/kart_z.ntx"));
  EXPECT_EQ(at("SET_UP"), "SETUP");  // "/d" in the first argument: the default setup table
}

TEST_F(Fi, AQuestionMarkShowsTheUsageAndIndexesNothing) {
  f.keys("checkpoint help");
  // INKEY(0) waits after FI returns, so the help checkpoint can capture the usage screen.
  run_all(f.rt(), {R"(FI("/?"))", "INKEY(0)"});
  ASSERT_NE(f.at("help"), nullptr);
  std::string screen = f.at("help")->text();
  EXPECT_NE(screen.find("Утилита Индексации Файлов  v 6.06"), std::string::npos) << screen;
  EXPECT_NE(screen.find("FI [path_setup isetup path_reind] [/d] | /?"), std::string::npos) << screen;
  EXPECT_FALSE(fs::exists("data/kart_z.ntx"));
}

TEST_F(Fi, ProblemsGoToTheLogAndTheRunGoesOn) {
  // Three problem rows are added: a table with no DBF, a kart row without an index name, and a
  // kart row naming kart_q with no key. Enter on the missing-table dialog continues the run.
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
  // The log must start with the heading line, and each problem must be written as a CRLF-ended
  // line after it.
  EXPECT_EQ(log.rfind(ru("\r\n               Список ошибок при индексации "), 0), 0u);
  ASSERT_NE(f.at("missing"), nullptr);
  EXPECT_NE(f.at("missing")->text().find("GONE.DBF"), std::string::npos);
  // kart_z is still built: the problems above do not stop the other rows.
  EXPECT_TRUE(fs::exists("data/kart_z.ntx"));
}

TEST_F(Fi, TheLineOfTheTableBeingIndexedWithItsSizeMark) {
  // 250 records get the mark "∙" (no FLAGCO.TXT: marks on); the missing
  // table after it stops the run while that line is on the screen.
  run_all(f.rt(), {
      R"(DBUSEAREA(.T., , "data/kart", , .F.))",
      R"(AEVAL(ARRAY(240), {|| DBAPPEND()}))",
      R"(DBCLOSEAREA())",
      R"(DBUSEAREA(.T., , "reind", , .F.))",
      R"(DBAPPEND(), FIELDPUT(1, "zzz"), FIELDPUT(2, "zzz"))",
      R"(DBCLOSEAREA())",
  });
  f.keys("checkpoint missing\nkey Enter");
  // The zzz row has no table, so its dialog stops the run while row 18 still names KART and row 19
  // names the kart_n index being created.
  run_all(f.rt(), {R"(FI(, , , "1"))"});
  ASSERT_NE(f.at("missing"), nullptr);
  EXPECT_NE(f.row("missing", 0).find("Переиндексация файлов"), std::string::npos);
  EXPECT_NE(f.row("missing", 18).find("Индексируется файл   ∙KART        "), std::string::npos)
      << f.row("missing", 18);
  EXPECT_NE(f.row("missing", 19).find("Создается индекс      KART_N      "), std::string::npos)
      << f.row("missing", 19);
}

}  // namespace
}  // namespace kvel::common
