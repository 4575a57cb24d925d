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
      {"last\x1a", "last[]"},
      {"a\x1a b\r\n", "a\x1a b[\r\n]"},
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

std::vector<std::string> g_errors;
eval::Answer capture(Runtime&, eval::ErrorObject& e) {
  g_errors.push_back(std::to_string(e.gen_code) + " " + e.operation);
  return eval::Answer::fallback();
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

// Another workstation that holds kart with a table lock; it is ready on return.
pid_t hold_kart() {
  pid_t pid = workstation("", [](Runtime& rt, auto&) {
    run_all(rt, {"NET_USE('kart')", "F_LOCK()", "MEMOWRIT('held', 'x')"});
    pause();
    return 0;
  });
  for (int i = 0; i < 20000 && !std::filesystem::exists("held"); ++i) usleep(500);
  return pid;
}

// Another workstation holds the table: the import waits, and Esc gives up
// with a message instead of a silent stop.
TEST_F(Move, ImportWaitingForTheAppendLockCanBeGivenUp) {
  test::write_file(f.dir() / "in.txt", "new1\r\nnew2\r\n");
  pid_t pid = hold_kart();
  f.describe(
      "1\n  N10002\n2\n  1I06003\n  NET_USE('kart')\n"
      "3\n  1N10004\n  1 010in.txt\n  001004N\n"
      "4\n  0N10000\n  MEMOWRIT('res.txt', STR(KODER, 2) + STR(RECCOUNT(), 3))\n");
  f.keys("pause 2\nkey Esc\ncheckpoint stopped\nkey Enter");
  EXPECT_EQ(run_description(f.rt()), 0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // Nothing appended, and the record the table stood on unchanged.
  EXPECT_EQ(test::read_file("res.txt").substr(0, 5), "99 10");
  run_all(f.rt(), {"NET_USE('kart')"});
  EXPECT_EQ(at("DBGOTO(10), N"), "r10       ");
  ASSERT_NE(f.at("stopped"), nullptr);
  EXPECT_NE(f.at("stopped")->text().find("Формирование базы данных прервано"), std::string::npos);
}

// An append refused by another workstation's table lock adds no record and
// leaves the record the table stands on as it was.
TEST_F(Move, AnAppendRefusedByATableLockAddsNothing) {
  pid_t pid = hold_kart();
  eval::ScopedErrorHandler h(f.rt(), capture);
  run_all(f.rt(), {"NET_USE('kart')"});
  for (const std::string call : {"ADD_REC(0)", "DBAPPEND()"}) {
    run_all(f.rt(), {"DBGOTO(10)", call, "DBSKIP(0)"});
    EXPECT_EQ(at("STR(RECCOUNT(),2) + STR(RECNO(),3) + N"), "10 10r10       ") << call;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(at("STR(RECCOUNT(),2)"), "10");
}

TEST_F(Move, ImportWithoutATableSaysSo) {
  std::string d = import_desc("in.txt");
  d.replace(d.find("  1 010"), 7, "  7 010");
  f.describe(d);
  f.keys("checkpoint failed\nkey Enter");
  EXPECT_EQ(run_description(f.rt()), 0);
  EXPECT_EQ(test::read_file("res.txt").substr(0, 3), "992");
  ASSERT_NE(f.at("failed"), nullptr);
  EXPECT_NE(f.at("failed")->text().find("Не открыта таблица для загрузки (рабочая область 7)"), std::string::npos);
}

}  // namespace
}  // namespace kvel::common

namespace kvel::common {
namespace {

// ---- the filled template ------------------------------------------------------

TEST_F(Move, TemplatePlaceholdersKeepTheirColumnsInLinesOfAnyLength) {
  const std::string tail(280, 'x');
  test::write_file(f.dir() / "t.txt",
                   "Name: &&0010112...|end\r\n"   // width 12 covers 12 characters
                   "K=~~0030205;\r\n"             // width 5 covers the 9 of the marker
                   "Z=~~0010305; z=&&0010305;\r\n"  // a zero after ~~ is blanks
                   "Expr &&LTRIM(STR(2+3)) and &&(1+1) end &&.T. !\r\n" +
                       tail + " &&0100110.|");  // a long last line without its end
  f.describe(
      "1\n  N10002\n"
      "2\n  1D14003\n  NET_USE('kart')\n  UPRVIV := 'Fd14.out'\n"
      "3\n  0N10000\n  1 t.txt\n  N;K;K*0\n");
  EXPECT_EQ(run_description(f.rt()), 0);
  EXPECT_EQ(test::read_file("d14.out"),
            "Name: r1          |end\r\n"
            "K=    8;\r\n"
            "Z=     ; z=    0;\r\n"
            "Expr 5 and 2 end  !\r\n" +
                tail + " r10       |");
}

TEST_F(Move, TemplateThatCannotBeOpenedSaysSoAndWritesNothing) {
  f.describe(
      "1\n  N10002\n"
      "2\n  1D14003\n  NET_USE('kart')\n  UPRVIV := 'Fd14.out'\n"
      "3\n  1N10004\n  1 none.txt\n  N\n"
      "4\n  0N10000\n  MEMOWRIT('res.txt', 'went on')\n");
  f.keys("checkpoint failed\nkey Enter");
  EXPECT_EQ(run_description(f.rt()), 0);
  ASSERT_NE(f.at("failed"), nullptr);
  EXPECT_NE(f.at("failed")->text().find("Ошибка открытия файла"), std::string::npos);
  EXPECT_NE(f.at("failed")->text().find("none.txt"), std::string::npos);
  EXPECT_FALSE(fs::exists("d14.out"));
  EXPECT_FALSE(fs::exists("res.txt"));  // a return, not its successor
}

// ---- reopening, appending, declarations ----------------------------------------

TEST_F(Move, ReopeningWithDeleteEmptiesTheTableAndKeepsItsIndexes) {
  f.describe(
      "1\n  N10002\n"
      "2\n  1F00003\n  DBCREATE('other', {{'N','C',3,0}})\n  DBUSEAREA(.T., , 'other', , .F.)\n"
      "  AEVAL(ARRAY(10), {|| DBAPPEND()})\n  DBGOTO(4)\n"
      "3\n  1N10004\n  01kart/kart_n,kart_k,DELETE\n  02other\n  05\n"
      "4\n  0N10000\n"
      "  MEMOWRIT('res.txt', STR(KART->(RECCOUNT()),2) + KART->(INDEXKEY(2)) + STR(OTHER->(RECNO()),2) + STR(OTHER->(RECCOUNT()),3) + STR(SELECT(), 2))\n");
  EXPECT_EQ(run_description(f.rt()), 0);
  // The last area named is the one selected.
  EXPECT_EQ(test::read_file("res.txt"), " 0K 1 10 5\x1a");
  // The emptied index takes new keys.
  run_all(f.rt(), {R"(DBUSEAREA(.F., , "data/kart", , .F.))", R"(ORDLISTADD("data/kart_n"))"});
  EXPECT_EQ(at("DBGOTOP(), STR(RECCOUNT(),2) + IF(EOF(), 'E', 'N')"), " 0E");
  EXPECT_EQ(at("DBAPPEND(), FIELDPUT(1, 'zz'), DBGOTOP(), DBSEEK('zz'), STR(RECNO(),1)"), "1");
}

TEST_F(Move, AppendingTakesTheChosenRecordsUntilTheStopAndSetsKoder) {
  struct Case {
    std::string select, want;  // want: KODER and the names added
  };
  const Case cases[] = {
      {"K % 2 == 0", " 5r1 r3 r5 r7 "},  // K 10..3 tested, stops at K = 2
      {".F.", " 0"},
  };
  for (const Case& c : cases) {
    fs::remove("tgt.dbf");
    f.describe(
        "1\n  N10002\n"
        "2\n  1S18003\n"
        "  DBCREATE('tgt', {{'N','C',10,0},{'K','N',3,0},{'X','C',5,0}})\n"
        "  DBUSEAREA(.T., , 'tgt', , .T.)\n  KODER := 5\n"
        "3\n  1N10004K < 3\n  1 kart/" + c.select + ";KART\n  KODER := 9\n"
        "4\n  0N10000\n"
        "  S := STR(KODER, 2)\n  DBEVAL({|| S := S + TRIM(N) + ' '})\n  MEMOWRIT('res.txt', S)\n");
    EXPECT_EQ(run_description(f.rt()), 0) << c.select;
    EXPECT_EQ(test::read_file("res.txt").substr(0, c.want.size() + 1), c.want + "\x1a") << c.select;
  }
}

TEST_F(Move, TransferDeclarationsFillTheListsByTriples) {
  f.describe(
      "1\n  N10002\n"
      "2\n  1S11003\n"
      "3\n  1N10004  проверка\n"
      "  01 DTOS(DAT)+NUM \n  !EMPTY(NUM)\n  TR1\n"
      "  2 KOD\n  .T.\n\\\n"
      "  03X\n  .F.\n"
      "4\n  0N10000\n"
      "  S := LOGPROV + '|'\n"
      "  AEVAL(OBLAST, {|x, i| S := S + x + ',' + POZIC[i] + ',' + PROV_USL[i] + ',' + TRANSP[i] + '|'})\n"
      "  MEMOWRIT('res.txt', S)\n");
  EXPECT_EQ(run_description(f.rt()), 0);
  EXPECT_EQ(from866(test::read_file("res.txt")), "проверка|01,DTOS(DAT)+NUM,!EMPTY(NUM),TR1|2 ,KOD,.T.,|\x1a");
}

// ---- copies and exports --------------------------------------------------------

TEST_F(Move, CopiesAndExportsByLine) {
  test::write_file(f.dir() / "in.txt", "bytes\r\n");
  f.describe(
      "1\n  N10002\n"
      "2\n  1N00003\n  NET_USE('kart')\n  PUBLIC made\n  made := 'early'\n"
      "3\n  0;N10;0;1\n"
      "  D;in.txt;&made + '.txt'\n"
      "  #;made := 'late'\n"
      "  R;1;;all\n"
      "  r;1;{'N'};nfix;;K > 8;1\n"
      "  R;1;;ndel;;K < 3;2\n"
      "  R;1;{'K'};one;;;;;;&(2+1)\n"
      "  R;5;;none\n"
      "  R;NOSUCH;;none\n"
      "  F;1;{'K'};empty\n"
      "  S;KART;struct\n");
  EXPECT_EQ(run_description(f.rt()), 0);
  EXPECT_EQ(test::read_file("early.txt"), "bytes\r\n");
  EXPECT_FALSE(fs::exists("late.txt"));
  EXPECT_EQ(test::read_file("nfix.txt"), "r1        \r\nr2        \r\n\x1a");
  EXPECT_EQ(test::read_file("ndel.txt"), "\"r9\",2\r\n\"r10\",1\r\n\x1a");
  EXPECT_FALSE(fs::exists("none.dbf"));
  run_all(f.rt(), {"DBUSEAREA(.T., , 'all')"});
  EXPECT_EQ(records("TRIM(N)+STR(K,3)"), "r1 10|r2  9|r3  8|r4  7|r5  6|r6  5|r7  4|r8  3|r9  2|r10  1|");
  run_all(f.rt(), {"DBUSEAREA(.T., , 'one')"});
  EXPECT_EQ(records("STR(K,3)"), "  8|");
  run_all(f.rt(), {"DBUSEAREA(.T., , 'empty')"});
  EXPECT_EQ(at("STR(RECCOUNT(),1)+STR(FCOUNT(),1)+FIELDNAME(1)"), "01K");
  run_all(f.rt(), {"DBUSEAREA(.T., , 'struct')"});
  EXPECT_EQ(records("TRIM(FIELD_NAME)+FIELD_TYPE+STR(FIELD_LEN,3)+STR(FIELD_DEC,2)"), "NC 10 0|KN  3 0|");
}


// A copy or an export that cannot be written is told, never dropped.
TEST_F(Move, FailedCopiesAndExportsAreTold) {
  fs::create_symlink("/dev/full", "full.txt");
  eval::ScopedErrorHandler h(f.rt(), capture);
  struct Case {
    std::string call, want;  // want: the error, and the result
  };
  const Case cases[] = {
      {"RTOF(1, , 'full', , , '1')", "24 COPY|NIL"},
      {"RTOF(1, , 'full', , , ';')", "24 COPY|NIL"},
      {"FTOF('setup.dbf', 'nodir/x.dbf')", "20 FTOF|.F."},
      {"FTOF('setup.dbf', 'x.dbf')", "|.T."},
  };
  run_all(f.rt(), {"NET_USE('kart')"});
  for (const Case& c : cases) {
    g_errors.clear();
    std::string got = at(c.call);
    EXPECT_EQ((g_errors.empty() ? std::string() : g_errors[0]) + "|" + got, c.want) << c.call;
  }
}

}  // namespace
}  // namespace kvel::common

namespace kvel::common {
namespace {

// A kill in the middle of an import leaves a table that opens with every
// record it counts whole, and an index the checking tool accepts.
TEST_F(Move, AKilledImportLeavesTheTableAndItsIndexSound) {
  const int kLines = 200000;
  std::string text;
  char line[40];
  for (int i = 1; i <= kLines; ++i) {
    std::snprintf(line, sizeof line, "row%06d %8d\r\n", i, i);
    text += line;
  }
  test::write_file(f.dir() / "big.txt", text);
  run_all(f.rt(), {
      "DBCREATE('big', {{'NAME','C',20,0},{'NUM','N',8,0}})",
      "DBUSEAREA(.T., , 'big', , .F.)",
      "ORDCREATE('big_n', , 'NAME')",
      "DBCLOSEALL()",
  });
  f.describe(
      "1\n  N10002\n"
      "2\n  1I06003\n  DBUSEAREA(.T., , 'big', , .T.)\n  ORDLISTADD('big_n')\n"
      "3\n  0N10000\n  1 100big.txt\n  001009NAME\n  011008NUM\n");
  pid_t pid = workstation("", [](Runtime& rt, auto&) {
    Runner& r = runner(rt);
    r.command_line = parse_command_line({});
    r.start = start_values(r.command_line);
    return run_description(rt);
  });
  // Somewhere in the middle: a tenth of the lines are in.
  const uintmax_t mid = 100 + 29u * kLines / 10;
  for (int i = 0; i < 200000 && fs::file_size("big.dbf") < mid; ++i) usleep(500);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_GE(fs::file_size("big.dbf"), mid);
  // The table counts only whole records. The index is sound, or, when the
  // kill came while a page split was being written, marked as interrupted
  // (so that nobody reads it half made) and sound once built again.
  auto check = [] {
    std::string cmd = "'" + (test::binary_dir() / "tools" / "kvel-dbf").string() + "' check big.dbf big_n.ntx 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    int st = p ? pclose(p) : -1;
    return std::make_pair(st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1, out);
  };
  // Past the counted records the file may hold the one record whose append
  // the kill cut short, whole or in part: the next append takes it over.
  auto [rc, out] = check();
  const bool tail = out.find("(0 whole records)") != std::string::npos ||
                    out.find("(1 whole records)") != std::string::npos;
  EXPECT_TRUE(out.find("file size matches") != std::string::npos || tail) << out;
  if (out.find("an update was interrupted") != std::string::npos) {
    run_all(f.rt(), {"DBUSEAREA(.T., , 'big', , .F.)", "ORDCREATE('big_n', , 'NAME')", "DBCLOSEALL()"});
    std::tie(rc, out) = check();
  }
  EXPECT_NE(out.find("big_n.ntx: index matches the table"), std::string::npos) << out;
  EXPECT_EQ(rc, tail ? 1 : 0) << out;
  run_all(f.rt(), {"DBUSEAREA(.T., , 'big')", "ORDLISTADD('big_n')"});
  long n = std::atol(at("STR(RECCOUNT())").c_str());
  EXPECT_GT(n, kLines / 20);
  EXPECT_LT(n, kLines);
  EXPECT_EQ(at("M := 0, DBSETORDER(0), DBEVAL({|| M := M + IF(TRIM(NAME) == 'row' + STRZERO(RECNO(), 6) .AND. NUM == RECNO(), 0, 1)}), STR(M)"),
            "         0");
}

}  // namespace
}  // namespace kvel::common
