// The procedures that move data: fixed-width import, the filled template,
// reopening and emptying, appending from another table, the transfer
// declarations and the batch of copies, each run from a description.
#include <gtest/gtest.h>
#include <signal.h>

#include "common/command_line.h"
#include "common/cp866_text.h"
#include "common/main.h"
#include "common/recode.h"
#include "common/text_lines.h"
#include "net_fixture.h"

namespace kvel::common {
namespace {

namespace fs = std::filesystem;

struct Move : ::testing::Test {
  test::RunnerFixture f;
  void SetUp() override {
    errorsys(f.rt());
    make_tables(f.rt());
  }
  std::string at(const std::string& expr) { return text_of(f.rt(), expr); }
  // Every record of the current table through `expr`, "|" after each.
  std::string records(const std::string& expr) {
    std::string out;
    long n = std::atol(at("STR(RECCOUNT())").c_str());
    for (long r = 1; r <= n; ++r) out += at("DBGOTO(" + std::to_string(r) + "), " + expr) + "|";
    return out;
  }
};

// Lines and their ends as the file holds them; a CR LF split by the reader's
// block is still one end.
TEST(LineReader, LinesOfAnyLengthAndTheirEnds) {
  const std::string block(64 * 1024 - 1, 'x');
  struct Case {
    std::string bytes, want;  // want: each line, its end in brackets
  };
  const Case cases[] = {
      {"a\r\nb\r\n", "a[\r\n]b[\r\n]"},
      {"a\nb", "a[\n]b[]"},
      {"a\rb\r", "a[\r]b[\r]"},
      {"\r\n\r\n", "[\r\n][\r\n]"},
      {"last\x1a", "last\x1a[]"},
      {"a\r\n\x1a", "a[\r\n]"},
      {"", ""},
      {block + "\r\nz", block + "[\r\n]z[]"},
      {block + "y" + std::string(70000, 'w') + "\r\n", block + "y" + std::string(70000, 'w') + "[\r\n]"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    test::write_file(dir / "t.txt", c.bytes);
    auto file = os::File::open((dir / "t.txt").string(), {});
    ASSERT_TRUE(file.ok());
    LineReader in(file.value());
    std::string got, line, end;
    while (in.next(line, &end)) got += line + "[" + end + "]";
    EXPECT_TRUE(in.status().ok());
    EXPECT_EQ(got, c.want) << c.bytes.substr(0, 40);
  }
}

// ---- fixed-width import -------------------------------------------------------

// The import table: name, sum, date, flag and note; lines beginning with "#"
// and blank lines are skipped, the sum's decimal comma made a point.
constexpr const char* kImport =
    "1\n  N10002\n"
    "2\n  1I06003\n"
    "  DBCREATE('imp', {{'NAME','C',12,0},{'SUM','N',10,2},{'DAT','D',8,0},{'OK','L',1,0},{'NOTE','C',20,0}})\n"
    "  DBUSEAREA(.T., , 'imp', , .F.)\n"
    "  ORDCREATE('imp_n', , 'NAME')\n"
    "  SET(4, 'dd.mm.yyyy')\n"
    "  DBSELECTAREA(2)\n"
    "4\n  0N10000\n  MEMOWRIT('res.txt', STR(KODER, 2) + STR(SELECT(), 1))\n"
    "3\n  1N10004EMPTY(buf_txt) .OR. LEFT(buf_txt, 1) == '#'\n"
    "  1 010%FILE%\n"
    "  001012NAME\n"
    "  013010SUM\n"
    "  *STRTRAN(per_buf, ',', '.')\n"
    "  023010DAT\n"
    "  033001OK\n"
    "  034020NOTE\n";

std::string import_desc(const std::string& file) {
  std::string d = kImport;
  d.replace(d.find("%FILE%"), 6, file);
  return d;
}

TEST_F(Move, ImportTakesWholeLinesOfAnyLengthAndEveryEnd) {
  const std::string first = ru("Иванов      1234,50   01.02.2024T");
  std::string text = first + "\r\n" + "\r\n" + "# header\r\n" +
                     ru("Петров         7,25   31.12.2023Fпримечание к платежу") +
                     std::string(300, '*') + "\n" + "Short";
  const std::string want = ru(
      "Иванов|1234.50|20240201|T||"
      "Петров|7.25|20231231|F|примечание к платежу|"
      "Short|0.00|        |F||");
  struct Case {
    const char* name;
    std::string file, suffix;
  };
  const Case cases[] = {
      {"866", text, ""},
      {"1251", dos2win(text), ";1251"},
  };
  for (const Case& c : cases) {
    test::write_file(f.dir() / "in.txt", c.file);
    fs::remove("imp.dbf");
    f.describe(import_desc("in.txt" + c.suffix));
    EXPECT_EQ(run_description(f.rt()), 0) << c.name;
    // KODER, and the caller's area selected again.
    EXPECT_EQ(test::read_file("res.txt").substr(0, 3), " 02") << c.name;
    run_all(f.rt(), {"DBCLOSEALL()", "DBUSEAREA(.T., , 'imp')", "ORDLISTADD('imp_n')"});
    EXPECT_EQ(records("TRIM(NAME)+'|'+LTRIM(STR(SUM,10,2))+'|'+DTOS(DAT)+'|'+IF(OK,'T','F')+'|'+TRIM(NOTE)"),
              want)
        << c.name;
    EXPECT_EQ(at("DBSEEK('Short'), STR(RECNO(),1)"), "3") << c.name;
    run_all(f.rt(), {"DBCLOSEALL()"});
  }
}

TEST_F(Move, ImportOfAFileThatCannotBeOpenedSaysSoAndSetsKoder) {
  f.describe(import_desc("missing.txt"));
  f.keys("checkpoint failed\nkey Enter");
  EXPECT_EQ(run_description(f.rt()), 0);
  EXPECT_EQ(test::read_file("res.txt").substr(0, 3), "992");
  ASSERT_NE(f.at("failed"), nullptr);
  EXPECT_NE(f.at("failed")->text().find("Ошибка открытия файла missing.txt"), std::string::npos);
  run_all(f.rt(), {"DBCLOSEALL()", "DBUSEAREA(.T., , 'imp')"});
  EXPECT_EQ(at("STR(RECCOUNT(),1)"), "0");
}

}  // namespace
}  // namespace kvel::common
