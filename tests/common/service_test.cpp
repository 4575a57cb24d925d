// Table and text helpers: wrapping and splitting, number texts, free file
// names, reference-table look-ups, structure widening and record copies.
#include "common/service.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "common/color.h"
#include "common/errorlog.h"
#include "common/cp866_text.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "platform/platform.h"
#include "platform/screen/screen.h"
#include "runner_fixture.h"

namespace kvel::common {
namespace {

using eval::Value;
using test::write_file;

// SetUp runs color and loadvar before each test. run converts the UTF-8 source to 866 before
// evaluating, turns an escaping Break into a test failure and returns NIL; text converts a result
// back.
struct Service : ::testing::Test {
  test::RunnerFixture f;
  void SetUp() override {
    color(f.rt());
    loadvar(f.rt());
  }
  Value run(const std::string& expr) {
    try {
      return eval::evaluate(f.rt(), to866(expr));
    } catch (const eval::Break& b) {
      ADD_FAILURE() << expr << ": " << from866(strvalue(f.rt(), b.value, false));
      return {};
    }
  }
  std::string text(const std::string& expr) { return from866(text_of(run(expr))); }
  void all(std::initializer_list<const char*> exprs) {
    for (const char* e : exprs) run(e);
  }
};

// ctot wraps at blanks where it can, otherwise cuts at the width, and pads each line to the width.
// A line limit cuts the text ("three fou") or adds blank lines. ctoa splits on ";" by default; a
// trailing separator leaves an empty last item, and empty text gives one empty item.
TEST(ServiceText, WrapAndSplit) {
  struct Case {
    std::vector<std::string> got, want;
  };
  const Case cases[] = {
      {ctot("abcdefghijklmnopqrstuvwxy", 10), {"abcdefghij", "klmnopqrst", "uvwxy     "}},
      {ctot("one two three four", 9), {"one two  ", "three    ", "four     "}},
      {ctot("one two three four", 9, 2), {"one two  ", "three fou"}},
      {ctot("short", 6, 3), {"short ", "      ", "      "}},
      {ctoa("a;b;"), {"a", "b", ""}},
      {ctoa("a::b", "::"), {"a", "b"}},
      {ctoa(""), {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// free_name tries the given name first, then counts up in the last two digits, wrapping from 99 to
// 00, and returns "" once all hundred are taken. A name without the digits gets them: "a.txt"
// gives "a01.txt", but "report.txt" gives "repo01.txt". Dots in a directory part do not count as
// the extension.
TEST(ServiceText, FreeNames) {
  struct Case {
    std::string name;
    std::set<std::string> taken;
    std::string want;
  };
  std::set<std::string> every;
  for (int i = 0; i < 100; ++i) every.insert("tmp" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".dbf");
  const Case cases[] = {
      {"tmp00.dbf", {"tmp00.dbf", "tmp01.dbf"}, "tmp02.dbf"},
      {"tmp00.dbf", {}, "tmp00.dbf"},
      {"tmp98.dbf", {"tmp98.dbf", "tmp99.dbf"}, "tmp00.dbf"},
      {"tmp00.dbf", every, ""},
      {"a.txt", {"a.txt"}, "a01.txt"},
      {"my.dir\\tmp00", {"my.dir\\tmp00"}, "my.dir\\tmp01"},
      {"d.x\\r.txt", {"d.x\\r.txt", "d.x\\r01.txt"}, "d.x\\r02.txt"},
      {"report.txt", {"report.txt"}, "repo01.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(free_name(c.name, [&](const std::string& n) { return c.taken.count(n) > 0; }), c.want) << c.name;
  }
}

// FZERO pads with zeros to the width, 10 by default, after trimming a string, and a logical or no
// argument gives "". CUT0 drops trailing zeros and then a bare point. CFERROR describes the last
// file error, so the FOPEN of a missing file changes its text.
TEST_F(Service, NumbersAndErrors) {
  struct Case {
    const char* expr;
    const char* want;
  };
  const Case cases[] = {
      {"FZERO(5, 3)", "005"},          {"FZERO('12', 5)", "00012"},  {"FZERO(' 7 ')", "7"},
      {"FZERO(.T., 3)", ""},           {"FZERO()", ""},              {"FZERO(5)", "0000000005"},
      {"CUT0(2.50)", "2.5"},           {"CUT0(3)", "3"},             {"CUT0(-0.125)", "-0.125"},
      {"CUT0(10.00)", "10"},           {"CFERROR()", "Завершение успешное"},
      {"(FOPEN('nofile'), CFERROR())", "Файл не найден"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.expr), c.want) << c.expr;
  // A code with no text of its own is shown by number.
  EXPECT_EQ(from866(file_error_text(77)), "Ошибка N 77");
}

TEST_F(Service, ReferenceTables) {
  // spr_sign holds the signature lines of code A1, and cfg holds a base path and sub-paths for
  // ZRP. Both are closed again, so the functions must open them.
  all({"DBCREATE('spr_sign', {{'KOD', 'C', 3, 0}, {'STR1', 'C', 20, 0}, {'STR2', 'C', 20, 0}, "
       "{'STR3', 'C', 20, 0}, {'STR4', 'C', 20, 0}, {'STR5', 'C', 20, 0}})",
       "DBUSEAREA(.T., , 'spr_sign')", "DBAPPEND()", "FIELDPUT(1, 'A1')", "FIELDPUT(2, ' Директор')",
       "FIELDPUT(3, '')", "FIELDPUT(4, 'Иванов')", "ORDCREATE('spr_sign', , 'KOD')", "DBCLOSEAREA()",
       "DBCREATE('cfg', {{'KOD', 'C', 3, 0}, {'PATH', 'C', 20, 0}, {'P_RUN', 'C', 10, 0}, "
       "{'P_CON', 'C', 10, 0}, {'P_SET', 'C', 10, 0}, {'P_PRV', 'C', 10, 0}})",
       "DBUSEAREA(.T., , 'cfg')", "DBAPPEND()", "FIELDPUT(1, 'ZRP')", "FIELDPUT(2, 'D:\\APP\\')",
       "FIELDPUT(3, '\\RUN\\')", "ORDCREATE('cfg', , 'KOD')", "DBCLOSEAREA()"});
  struct Case {
    const char* expr;
    std::string want;
  };
  const Case cases[] = {
      {"SIGNATURE('A1')", "Директор\r\n\r\nИванов\r\n"},
      {"SIGNATURE('ZZ')", ""},
      {"CFG_PATH('ZRP', 1)", "D:\\APP\\RUN"},
      {"CFG_PATH('ZRP', 1, .T.)", "D:\\APP\\RUN\\"},
      {"CFG_PATH('ZRP', 2)", "D:\\APP\\"},
      {"CFG_PATH('XXX', 1)", ""},
  };
  // SIGNATURE trims each line and ends it with CR LF. An empty STR3 between filled lines stays as
  // an empty line, while the empty STR5 after them adds nothing. CFG_PATH joins PATH with the
  // sub-path of the given number, merging the backslashes where they meet and dropping the last
  // one unless the third argument is .T. With an empty sub-path, PATH comes back as stored.
  for (const Case& c : cases) EXPECT_EQ(text(c.expr), c.want) << c.expr;
  EXPECT_EQ(run("SELECT()").as_int(), 1) << "the caller's area again";
  // Moved to a directory of their own that the setup table names, they are
  // found there.
  std::filesystem::create_directory("ref");
  // Moves the tables out of the working directory.
  for (const char* f : {"cfg.dbf", "cfg.ntx", "spr_sign.dbf", "spr_sign.ntx"})
    std::filesystem::rename(f, std::string("ref/") + f);
  EXPECT_EQ(text("CFG_PATH('ZRP', 1)"), "") << "not where the setup table points yet";
  // Each setup row points a table name at ref. Once these rows exist, both functions find their
  // tables there.
  all({"DBCREATE('setup', {{'NAMEF', 'C', 10, 0}, {'PATH', 'C', 20, 0}, {'PRIZNAK', 'N', 1, 0}, "
       "{'P_U', 'N', 1, 0}, {'BASE', 'C', 8, 0}})",
       "DBUSEAREA(.T., , 'setup')", "DBAPPEND()", "FIELDPUT(1, 'cfg'), FIELDPUT(2, 'ref'), FIELDPUT(3, 1)",
       "DBAPPEND()", "FIELDPUT(1, 'spr_sign'), FIELDPUT(2, 'ref'), FIELDPUT(3, 1)",
       "ORDCREATE('setup', , 'lower(NAMEF)')", "DBCLOSEAREA()", "DBSELECTAREA(1)"});
  EXPECT_EQ(text("CFG_PATH('ZRP', 1)"), "D:\\APP\\RUN");
  EXPECT_EQ(text("SIGNATURE('A1')"), "Директор\r\n\r\nИванов\r\n");
}

// DBWIDE only widens. 'name' asks for 3 but NAME keeps 5, SUM goes from 8 to 10, and NEW is added,
// giving 3 fields. The field name matches in any case, and the index t is rebuilt on the new file.
TEST_F(Service, WidenOnlyAndRebuildTheIndex) {
  all({"DBCREATE('t', {{'NAME', 'C', 5, 0}, {'SUM', 'N', 8, 2}})", "DBUSEAREA(.T., , 't')",
       "DBAPPEND()", "FIELDPUT(1, 'Борис')", "FIELDPUT(2, 12.5)", "DBAPPEND()", "FIELDPUT(1, 'Анна')",
       "ORDCREATE('t', , 'NAME')", "DBCLOSEAREA()"});
  // Enter answers the notice DBWIDE shows.
  f.keys("key Enter\n");
  run("DBWIDE('t.DBF', {{'name', 'C', 3, 0}, {'SUM', 'N', 10, 2}, {'NEW', 'C', 4, 0}})");
  run("DBUSEAREA(.T., , 't')");
  run("ORDLISTADD('t')");
  EXPECT_EQ(text("STR(LEN(DBSTRUCT()), 1) + STR(DBSTRUCT()[1][3], 2) + STR(DBSTRUCT()[2][3], 3)"), "3 5 10");
  EXPECT_EQ(text("(DBGOTOP(), FIELDGET(1))"), "Анна ") << "the index rebuilt";
  EXPECT_EQ(text("(DBSKIP(), STR(FIELDGET(2), 10, 2))"), "     12.50");
  run("DBCLOSEAREA()");
  // No working copy whose name starts with tmp is left in the directory.
  for (const auto& e : std::filesystem::directory_iterator(f.dir().path()))
    EXPECT_EQ(e.path().filename().string().rfind("tmp", 0), std::string::npos) << e.path();
  // The same structure again: nothing to do, no notice.
  std::string before = test::read_file(f.dir() / "t.dbf");
  // Fields not listed are kept as they are, so this asks for nothing new and the file stays
  // unchanged byte for byte.
  run("DBWIDE('t', {{'NAME', 'C', 5, 0}})");
  EXPECT_EQ(test::read_file(f.dir() / "t.dbf"), before);
}

// An index the caller had open on the table, under another name and keyed on
// the widened field, is rebuilt too: a seek finds the record afterwards.
TEST_F(Service, WideningRebuildsTheCallersOpenIndexes) {
  all({"DBCREATE('t', {{'NAME', 'C', 5, 0}, {'SUM', 'N', 8, 2}})", "DBUSEAREA(.T., , 't')",
       "DBAPPEND()", "FIELDPUT(1, 'Борис')", "DBAPPEND()", "FIELDPUT(1, 'Анна')",
       "ORDCREATE('byname', , 'NAME')"});
  f.keys("key Enter\n");
  // t is still open here with byname, which the widening has to rebuild on the 8-character field.
  run("DBWIDE('t', {{'NAME', 'C', 8, 0}})");
  run("DBUSEAREA(.T., , 't')");
  run("ORDLISTADD('byname')");
  EXPECT_EQ(text("STR(DBSTRUCT()[1][3], 1)"), "8");
  // Keys of the whole new width: a name longer than the old field is found
  // as itself, not as its first five letters.
  all({"DBAPPEND()", "FIELDPUT(1, 'Борис12')", "DBCOMMIT()"});
  // A seek for the full 'Борис12' finds it, and a seek for 'Борис ' finds the padded original.
  EXPECT_EQ(text("IF(DBSEEK('Борис12'), FIELDGET(1), 'missing')"), "Борис12 ");
  EXPECT_EQ(text("IF(DBSEEK('Борис '), FIELDGET(1), 'missing')"), "Борис   ");
  EXPECT_EQ(text("(DBGOTOP(), FIELDGET(1))"), "Анна    ");
}

// Another workstation (a process of its own) has the table open: the
// structure is left alone and the user is told.
TEST_F(Service, WideningWaitsForExclusiveUse) {
  all({"DBCREATE('shared', {{'NAME', 'C', 5, 0}})", "DBUSEAREA(.T., , 'shared')", "DBAPPEND()",
       "FIELDPUT(1, 'abc')", "DBCLOSEAREA()"});
  std::string before = test::read_file(f.dir() / "shared.dbf");
  // ready tells the parent that the child has the table open, and done tells the child it may
  // exit.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  if (child == 0) {
    eval::Runtime other;
    setup_headless(other);
    // The fifth argument .T. opens the table shared in the child, so this process cannot get it
    // exclusively.
    eval::evaluate(other, "DBUSEAREA(.T., , 'shared', , .T.)");
    char c = eval::evaluate(other, "USED()").as_logical() ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  f.keys("checkpoint busy\nkey Enter\n");
  run("DBWIDE('shared', {{'NAME', 'C', 9, 0}})");
  // Row 11 of the notice names the busy table, and Enter dismisses it.
  EXPECT_NE(f.row("busy", 11).find("Таблица занята: shared"), std::string::npos) << f.row("busy", 11);
  (void)!::write(done[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  // While the child held the table, its bytes did not change.
  EXPECT_EQ(test::read_file(f.dir() / "shared.dbf"), before);
  // With the child gone, the same call widens NAME to 9 and keeps the data: "9", then 'abc' padded
  // to 9.
  run("DBWIDE('shared', {{'NAME', 'C', 9, 0}})");
  run("DBUSEAREA(.T., , 'shared')");
  EXPECT_EQ(text("STR(DBSTRUCT()[1][3], 1) + FIELDGET(1)"), "9abc      ");
}

// RECCOPY copies fields by name from a into b's current record. X and Y are copied although their
// positions differ, Z has no match, and W keeps 'ww'. The work area stays at a.
TEST_F(Service, RecordCopyByCommonNames) {
  all({"DBCREATE('a', {{'X', 'C', 3, 0}, {'Y', 'N', 3, 0}, {'Z', 'C', 2, 0}})",
       "DBCREATE('b', {{'Y', 'N', 3, 0}, {'X', 'C', 3, 0}, {'W', 'C', 2, 0}})",
       "DBUSEAREA(.T., , 'a')", "DBAPPEND()", "FIELDPUT(1, 'abc')", "FIELDPUT(2, 7)", "FIELDPUT(3, 'zz')",
       "DBUSEAREA(.T., , 'b')", "DBAPPEND()", "FIELDPUT(3, 'ww')", "DBSELECTAREA('a')",
       "RECCOPY('a', 'b')"});
  EXPECT_EQ(text("ALIAS()"), "A");
  EXPECT_EQ(text("b->X + STR(b->Y, 2) + b->W"), "abc 7ww");
}

TEST_F(Service, MemoryWindowComesAndGoes) {
  f.keys("checkpoint mem\nkey Enter\n");
  // MEMSIZE shows its window until a key is pressed, here Enter.
  run("MEMSIZE()");
  EXPECT_NE(f.row("mem", 2).find("ОПЕРАТИВНАЯ ПАМЯТЬ"), std::string::npos) << f.row("mem", 2);
  EXPECT_NE(f.row("mem", 7).find("Доступный объем:"), std::string::npos) << f.row("mem", 7);
  EXPECT_NE(f.row("mem", 7).find("B"), std::string::npos);
  screen::Screen& scr = screen::screen_of(f.rt());
  // A cell the window covered is blank again once the window closes.
  EXPECT_EQ(scr.cell(2, 60).ch, ' ') << "the screen given back";
  EXPECT_EQ(run("LASTKEY()").as_int(), 32);
}

// EXTCREATE writes the structure of the open src into the table st. DBFCREATE makes a table from
// such a structure table and returns false when the source does not exist.
TEST_F(Service, StructureTables) {
  all({"DBCREATE('src', {{'X', 'C', 3, 0}, {'Y', 'N', 6, 2}})", "DBUSEAREA(.T., , 'src')",
       "EXTCREATE('src', 'st')", "DBCLOSEAREA()"});
  EXPECT_TRUE(run("DBFCREATE('st', 'made')").as_logical());
  EXPECT_FALSE(run("DBFCREATE('nost', 'made2')").as_logical());
  run("DBUSEAREA(.T., , 'made')");
  EXPECT_EQ(text("FIELDNAME(2) + STR(DBSTRUCT()[2][3], 2)"), "Y 6");
}

}  // namespace
}  // namespace kvel::common
