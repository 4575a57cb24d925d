// The common services in the running system: the key bar following the
// modifier keys, external commands and their exit codes, files recoded both
// ways, the marking list and the progress window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "scenarios/described_case.h"

namespace kvel::scenario {
namespace {

// A description whose entry 2 runs the given statements.
std::string statements(const std::string& lines) { return "1\n  N10002\n2\n  0N10000\n" + lines; }

// Entry 2 builds a key bar with sets for no modifier, shift, ctrl and alt, and row 24 is checked
// after each "hold". Shift together with ctrl is expected to show the plain set, just as "hold
// none" does.
TEST(ServicesScenario, KeyBarFollowsTheModifiers) {
  const std::string desc = statements(
      "  PUBLIC nort\n"
      "  nort := ONORTNEW({'1Помощь', '0Выход'}, {'2Копир'}, {'3Удал'}, {'4Меню'})\n"
      "  FNORT(12, .F., 'Да', 'Копия')\n"
      "  ONORTDISP(nort)\n"
      "  EVAL(BOUT, 0, 0, IF(QUICK_HELP(, 'nobar'), 'on', 'off') + ' ' + IF(QUICK_HELP(24, 'nort'), 'on', 'off'), 1)\n"
      "  INKEY(0)\n");
  // The expected bottom row with no modifier held: label 1 shows its text, 10 shows the second
  // entry of the first set, and the other numbers are blank.
  const std::string plain0 = " 1Помощь 2       3       4       5       6       7       8       9      10Выход ";
  const Case c = {"key bar", desc.c_str(), ".", "0",
                  "run kvel\n"
                  "checkpoint plain\n"
                  "expect row 0 \"off on\"\n"
                  "expect row 24 \"" + plain0 + "\"\n"
                  "hold shift\ncheckpoint shift\n"
                  "expect row 24 \" 1       2Копия  3       4       5 \"\n"
                  "hold shift ctrl\ncheckpoint two\n"
                  "expect row 24 \"" + plain0 + "\"\n"
                  "hold ctrl\ncheckpoint ctrl\n"
                  "expect row 24 \" 1       2       3Удал   4 \"\n"
                  "hold alt\ncheckpoint alt\n"
                  "expect row 24 \" 1       2       3       4Меню   5 \"\n"
                  "hold none\ncheckpoint none\n"
                  "expect row 24 \"" + plain0 + "\"\n"
                  "key Enter\nat end\nexpect exit 0\n"};
  run_case(c);
}

// At checkpoint wait, row 0 is expected to read "5 1 0", as the inline comment explains. The first
// task added is expected never to write row 1, the second task's "idle" is expected on row 2, and
// row 24 shows "!" in N/G*.
TEST(ServicesScenario, BackgroundTasksAfterARestart) {
  const std::string desc = statements(
      "  BGSTOPALL()\n"
      "  BGSTARTALL()\n"
      "  BGSTARTALL()\n"
      "  n := BGADDTSK({|| DEVPOS(1, 0), DEVOUT('ran')}, , .T.)\n"
      "  EVAL(BOUT, 0, 0, STR(LEN(NRTSTATUS()), 1) + STR(BGDELTSK(), 2) + STR(BGGETTSK(5), 2), 1)\n"
      "  BGADDTSK({|| DEVPOS(2, 0), DEVOUT('idle')})\n"
      "  GREENZNAK()\n"
      "  INKEY(0)\n");
  const Case c = {"background tasks", desc.c_str(), ".", "0",
                  "run kvel\ncheckpoint wait\n"
                  "expect row 0 \"5 1 0\"\n"  // one scanner task is left after deleting the added one
                  "expect row 1 \"   \"\n"
                  "expect row 2 \"idle\"\n"
                  "expect row 24 \"!\"\n"
                  "expect colour 24 0 N/G*\n"
                  "key Enter\n"};
  run_case(c);
}

// The runner's exit code follows the last external command, unless errorlvl.log holds a
// non-negative code. For example, 'echo 3 > errorlvl.log' exits 3 and the file is expected to be
// gone afterwards, while -1 in the file with 'exit 2' gives 2.
TEST(ServicesScenario, ExternalCommands) {
  const Case cases[] = {
      {"the command's exit code is the runner's",
       "1\n  N10002\n2\n  0N10000\n  EXECUTE('exit 4')\n", ".", "0",
       "run kvel\nat end\nexpect exit 4\n"},
      {"a code in errorlvl.log wins over the process's",
       "1\n  N10002\n2\n  0N10000\n  EXECUTE('echo 3 > errorlvl.log')\n", ".", "0",
       "run kvel\nat end\nexpect exit 3\nexpect file errorlvl.log missing\n"},
      {"a negative code in errorlvl.log is ignored",
       "1\n  N10002\n2\n  0N10000\n  EXECUTE('echo -1 > errorlvl.log; exit 2')\n", ".", "0",
       "run kvel\nat end\nexpect exit 2\n"},
      {"an empty command leaves 0 and traces the failure",
       "1\n  N10002\n2\n  0N10000\n  ERRORLEVEL(9)\n  EXECUTE('')\n", ".", "0",
       "run kvel\nat end\nexpect exit 0\nexpect file _trace.log contains \"1000\"\n"
       "expect file _trace.log contains \"Не задана команда для исполнения\"\n"},
      {"a working directory, then the old one again",
       "1\n  N10002\n2\n  0N10000\n  DIRMAKE('sub')\n"
       "  SWPRUNCMD('pwd > where.txt', , 'sub')\n"
       "  EVAL(BOUT, 0, 0, STR(SWPERRLEV(), 1) + IF(FILE('sub\\where.txt'), ' sub', ' here') + IF(FILE('where.txt'), ' cwd', ''), 1)\n"
       "  KEYB('xyz')\n  SWPRUNCMD('true')\n"
       "  EVAL(BOUT, 1, 0, STR(LASTKEY(), 2) + STR(NEXTKEY(), 2), 1)\n"
       "  INKEY(0)\n",
       ".", "0",
       "run kvel\ncheckpoint w\nexpect row 0 \"0 sub \"\nexpect row 1 \"13 0\"\nkey Enter\n"},
      {"the program path with a blank is quoted up to the program",
       "1\n  N10002\n2\n  0N10000\n  DIRMAKE('my dir')\n"
       "  MEMOWRIT('my dir\\run.sh', '#!/bin/sh' + CHR(10) + 'echo $# $1 > out.txt #')\n"
       "  EXECUTE('chmod +x \"my dir/run.sh\"', , .T.)\n"
       "  EVAL(BOUT, 0, 0, CMDSPLIT('my dir\\run.sh a b')[1] + '|' + CMDSPLIT('my dir\\run.sh a b')[2], 1)\n"
       "  EXECUTE('my dir\\run.sh a b')\n"
       "  INKEY(0)\n",
       ".", "0",
       "run kvel\ncheckpoint w\nexpect row 0 \"my dir\\\\run.sh|a b\"\nkey Enter\nat end\n"
       "expect exit 0\nexpect file out.txt contains \"2 a\"\n"
       "expect file _trace.log contains \"\\\"my dir\\\\run.sh\\\" a b\"\n"},
  };
  // The blank-path case passes through two levels of escaping: the C++ literal "my dir\\\\run.sh"
  // becomes "my dir\\run.sh" in the scenario, and split turns that into the single backslash the
  // runner prints.
  for (const Case& c : cases) run_case(c);
}

// A working directory on a drive letter: the command runs there, and the
// runner is back in its own directory afterwards.
TEST(ServicesScenario, CommandOnAnotherDrive) {
  // The runner is given the temporary directory as drive D through KVEL_DRIVE_D, so 'D:\WORK'
  // names drive/WORK. here.txt must appear there and not in the run's own directory.
  test::TempDir drive;
  std::filesystem::create_directories(drive / "WORK");
  ::setenv("KVEL_DRIVE_D", drive.path().c_str(), 1);
  const Case c = {"D:\\WORK",
                  "1\n  N10002\n2\n  0N10000\n"
                  "  SWPRUNCMD('pwd > here.txt', , 'D:\\WORK')\n"
                  "  MEMOWRIT('back.txt', CURDIR())\n",
                  ".", "0",
                  "run kvel\nat end\nexpect exit 0\nexpect file back.txt exists\nexpect file here.txt missing\n"};
  run_case(c);
  ::unsetenv("KVEL_DRIVE_D");
  EXPECT_TRUE(std::filesystem::exists(drive / "WORK" / "here.txt"));
}

// The text is written in CP866, recoded to UTF-8 and compared with a conversion through the
// Windows code page, then recoded back with a backup. Because check converts the expected text to
// CP866, t.txt must end up in CP866 again, and t.txt.utf8 is expected to be the backup.
TEST(ServicesScenario, RecodeCyrillicBothWays) {
  const std::string desc = statements(
      "  MEMOWRIT('t.txt', 'Ёлка и №5' + CHR(13) + CHR(10))\n"
      "  r1 := RECODE('t.txt', 'dos', 'utf8')\n"
      "  ok1 := MEMOREAD('t.txt') == WIN2UTF8(DOS2WIN('Ёлка и №5' + CHR(13) + CHR(10)))\n"
      "  r2 := RECODE('t.txt', 'UTF8', 'DOS', 'backup')\n"
      "  EVAL(BOUT, 0, 0, IF(r1 .AND. ok1 .AND. r2, 'ok', 'bad'), 1)\n"
      "  INKEY(0)\n");
  const Case c = {"recode", desc.c_str(), ".", "0",
                  "run kvel\ncheckpoint r\nexpect row 0 \"ok\"\nkey Enter\nat end\n"
                  "expect file t.txt contains \"Ёлка и №5\"\n"
                  "expect file t.txt.utf8 exists\n"};
  run_case(c);
}

TEST(ServicesScenario, MarkingList) {
  const char* items = "{'Первый', 'Второй', 'Третий', 'Четвёртый', 'Пятый'}";
  // Builds a description that prints the answer as its count, a colon and up to five digits, or
  // "nil". `before` is inserted ahead of the call so that a key handler can be set up first.
  auto desc = [&](const std::string& form, const std::string& marks, const std::string& before = "") {
    return statements(before + "  PRIVATE m\n  m := MULTIC({'Отметьте'}, " + std::string(items) + ", " + form +
                      ", " + marks + ")\n"
                      "  EVAL(BOUT, 0, 0, IF(m == NIL, 'nil', STR(LEN(m), 1) + ':' + "
                      "IF(LEN(m) > 0, STR(m[1], 1), '') + IF(LEN(m) > 1, STR(m[2], 1), '') + "
                      "IF(LEN(m) > 2, STR(m[3], 1), '') + IF(LEN(m) > 3, STR(m[4], 1), '') + "
                      "IF(LEN(m) > 4, STR(m[5], 1), '')), 1)\n"
                      "  INKEY(0)\n");
  };
  // With .T., the marks are positions, so {2, 4} shows items 2 and 4 checked and Enter prints
  // "2:24". With .F., they are one flag per item and Enter gives "5:01010".
  const std::string positions = desc(".T.", "{2, 4}");
  const std::string flags = desc(".F.", "{0, 1, 0, 1, 0}");
  const std::string none = statements(
      "  EVAL(BOUT, 0, 0, IF(MULTIC({'Пусто'}, {}) == NIL, 'nil', 'marks'), 1)\n  INKEY(0)\n");
  // F1 inside the list shows its variables and marks the third item through them.
  const std::string setkey =
      "  SETKEY(28, {|| DEVPOS(1, 0), DEVOUT(STR(NUM_BUTTONS, 1) + ' ' + STR(LK, 2) + ' ' + STR(SB, 1) + ' ' + "
      "STR(AM[1], 1) + STR(AM[2], 1) + ' ' + BUTTONS[1]), AM[3] := 1, BUTTONS[3] := '[X] Третий'})\n";
  const std::string handler = desc(".T.", "{2}", setkey);
  // The star case starts from {2, 4}. Star is expected to flip every item, leaving 1, 3 and 5
  // marked; Down and Space then mark item 2, so the result is "4:1235".
  const Case cases[] = {
      {"positions kept", positions.c_str(), ".", "0",
       "run kvel\ncheckpoint list\n"
       "expect row 10 col 34 \"[ ] Первый\"\nexpect row 11 col 34 \"[X] Второй\"\n"
       "expect row 13 col 34 \"[X] Четвёртый\"\n"
       "key Enter\ncheckpoint result\nexpect row 0 \"2:24\"\nkey Enter\n"},
      {"flags kept", flags.c_str(), ".", "0",
       "run kvel\ncheckpoint list\nexpect row 11 col 34 \"[X] Второй\"\n"
       "key Enter\ncheckpoint result\nexpect row 0 \"5:01010\"\nkey Enter\n"},
      {"star flips all, space one, the list stays", positions.c_str(), ".", "0",
       "run kvel\ncheckpoint list\nkey *\ncheckpoint flipped\n"
       "expect row 10 col 34 \"[X] Первый\"\nexpect row 11 col 34 \"[ ] Второй\"\n"
       "key Down Space Enter\ncheckpoint result\nexpect row 0 \"4:1235\"\nkey Enter\n"},
      {"plus, minus and Esc", positions.c_str(), ".", "0",
       "run kvel\ncheckpoint list\nkey + -\ncheckpoint cleared\n"
       "expect row 11 col 34 \"[ ] Второй\"\nkey Esc\ncheckpoint result\nexpect row 0 \"nil\"\n"
       "expect row 10 col 34 \"          \"\nkey Enter\n"},
      {"a key handler sees the list's variables", handler.c_str(), ".", "0",
       "run kvel\ncheckpoint list\nkey Space Down\ncheckpoint moved\nkey F1\ncheckpoint seen\n"
       "expect row 1 \"5 24 2 11 [X] Первый\"\nexpect row 12 col 34 \"[X] Третий\"\n"
       "key Enter\ncheckpoint result\nexpect row 0 \"3:123\"\nkey Enter\n"},
      {"no items: no box, nothing chosen", none.c_str(), ".", "0",
       "run kvel\ncheckpoint r\nexpect row 0 \"nil\"\nexpect row 11 \"" + std::string(80, ' ') +
           "\"\nkey Enter\n"},
  };
  for (const Case& c : cases) run_case(c);
}

// Each of the four ANCUSER results in row 0 is one digit of "2022"; LK shows 113, the code of 'q'.
// After RELEASE, the two calls are expected to give "22" and to leave LK undefined.
TEST(ServicesScenario, MarkingAnswerByName) {
  // The list's answer called by name on variables set up by hand: Space flips
  // the current item and goes on, "*" flips all and ends, other keys go on;
  // without the list's variables it only answers.
  const std::string desc = statements(
      "  PRIVATE AM, BUTTONS, NUM_BUTTONS, LK, SB, r\n"
      "  AM := {0, 1, 0}\n  BUTTONS := {'[ ] a', '[X] b', '[ ] c'}\n  NUM_BUTTONS := 3\n"
      "  KEYB(' ')\n  INKEY()\n  r := STR(ANCUSER(3, 2), 1)\n"
      "  KEYB('*')\n  INKEY()\n  r := r + STR(ANCUSER(3, 1), 1)\n"
      "  KEYB('q')\n  INKEY()\n  r := r + STR(ANCUSER(3, 3), 1) + STR(ANCUSER(0, 3), 1)\n"
      "  EVAL(BOUT, 0, 0, r + ' ' + STR(LK, 3) + STR(SB, 2) + ' ' + STR(AM[1], 1) + STR(AM[2], 1) + STR(AM[3], 1) + "
      "' ' + BUTTONS[1] + BUTTONS[2] + BUTTONS[3], 1)\n"
      "  INKEY(0)\n"
      "  RELEASE AM, BUTTONS, NUM_BUTTONS, LK, SB\n"
      "  KEYB(' ')\n  INKEY()\n"
      "  EVAL(BOUT, 1, 0, STR(ANCUSER(3, 1), 1) + STR(ANCUSER(0, 1), 1) + IF(TYPE('LK') == 'U', ' none', ' made'), 1)\n"
      "  INKEY(0)\n");
  const Case c = {"answers by name", desc.c_str(), ".", "0",
                  "run kvel\ncheckpoint r\n"
                  "expect row 0 \"2022 113 3 111 [X] a[X] b[X] c\"\n"
                  "key Enter\ncheckpoint gone\nexpect row 1 \"22 none\"\n"
                  "key Enter\nat end\nexpect exit 0\n"};
  run_case(c);
}

// The bar has a total of 200 and is advanced 100 times, so it is half full. Taking 75 from s[6]
// moves the start time back 75 seconds, so the elapsed time reads 01:15 and the processed count
// reads 101 after one more call.
TEST(ServicesScenario, ProgressWindow) {
  const std::string bar = statements(
      "  PRIVATE s\n  s := SCAN(, , 200)\n"
      "  AEVAL(ARRAY(100), {|| SCANIR(s)})\n"
      "  INKEY(0)\n"
      "  s[6] := s[6] - 75\n  SCANIR(s)\n  INKEY(0)\n");
  const std::string spin = statements(
      "  PRIVATE s\n  s := SCAN(, , 0)\n  INKEY(0)\n"
      "  SCANIR(s)\n  INKEY(0)\n  SCANIR(s)\n  INKEY(0)\n  SCANIR(s)\n  INKEY(0)\n  SCANIR(s)\n  INKEY(0)\n");
  // In the spinner case, "\\\\" in the C++ literal is "\\" in the scenario, which split reduces to
  // the single backslash expected at column 46.
  const Case cases[] = {
      {"a bar half full", bar.c_str(), ".", "0",
       "run kvel\ncheckpoint half\n"
       "expect row 7 col 23 \"┌─────────── Обработка ──────────┐\"\n"
       "expect row 9 col 25 \"               ░░░░░░░░░░░░░░░\"\n"
       "expect row 11 col 25 \"Всего" + std::string(22, ' ') + "200\"\n"
       "expect row 12 col 25 \"Обработано" + std::string(17, ' ') + "100\"\n"
       "expect row 13 col 25 \"Время, мин:сек\"\n"
       "expect row 14 col 25 \"Свободная память, mB\"\n"
       "key Enter\ncheckpoint late\nexpect row 13 col 50 \"01:15\"\n"
       "expect row 12 col 49 \"   101\"\nkey Enter\n"},
      {"a spinner without a total", spin.c_str(), ".", "0",
       "run kvel\ncheckpoint s0\nexpect row 9 col 35 \"Обработка  /\"\n"
       "expect row 11 col 25 \"     \"\n"
       "key Enter\ncheckpoint s1\nexpect row 9 col 46 \"\\\\\"\n"
       "key Enter\ncheckpoint s2\nexpect row 9 col 46 \"|\"\n"
       "key Enter\ncheckpoint s3\nexpect row 9 col 46 \"/\"\n"
       "key Enter\ncheckpoint s4\nexpect row 9 col 46 \"-\"\nkey Enter\n"},
  };
  for (const Case& c : cases) run_case(c);
}

}  // namespace
}  // namespace kvel::scenario

namespace kvel::scenario {
namespace {

// A table of three names, a filter dialog over it, and what it installed.
std::string filter_description(const std::string& before) {
  // Creates table t with three records, O'Brien, Smith and x, and inserts `before` just ahead of
  // SETFILTER. Rows 0 and 1 then show the filter installed and the current record.
  return statements(
      "  DBCREATE('t', {{'NAME', 'C', 10, 0}})\n"
      "  DBUSEAREA(.T., , 't')\n"
      "  DBAPPEND()\n  FIELDPUT(1, \"O'Brien\")\n"
      "  DBAPPEND()\n  FIELDPUT(1, 'Smith')\n"
      "  DBAPPEND()\n  FIELDPUT(1, 'x')\n"
      "  PUBLIC aval\n  aval := {}\n" + before +
      "  SETFILTER(2, 2, {'Имя:'}, {SPACE(10)}, 'TRIM(NAME) == TRIM(aVal[1])')\n"
      "  EVAL(BOUT, 0, 0, DBFILTER(), 1)\n"
      "  EVAL(BOUT, 1, 0, TRIM(FIELDGET(1)) + STR(RECNO(), 2) + IF(EOF(), ' eof', ''), 1)\n"
      "  INKEY(0)\n");
}

// When the typed text has a single quote, the filter is expected to use double quotes. When it has
// both kinds, it is built from '' + ... + CHR(39), matches nothing and leaves record 4 at EOF. An
// earlier filter is combined with the new one through .and.; with FLAG_FUNC set, row 0 stays blank
// and the last appended record, 3, stays current.
TEST(ServicesScenario, FilterDialog) {
  const std::string plain = filter_description("");
  const std::string busy = filter_description("  FLAG_FUNC := 1\n");
  const std::string earlier = filter_description("  SET_FILT('RECNO() > 1')\n");
  const Case cases[] = {
      {"a quote in the text", plain.c_str(), ".", "0",
       "run kvel\ncheckpoint dialog\n"
       "expect row 11 col 17 \"╔════\"\nexpect row 12 col 19 \"Имя:\"\n"
       "text O'Brien\nkey Enter\ncheckpoint set\n"
       "expect row 0 \"TRIM(NAME) == TRIM(\\\"O'Brien   \\\")\"\n"
       "expect row 1 \"O'Brien 1\"\nkey Enter\n"},
      {"both quotes cannot end the text early", plain.c_str(), ".", "0",
       "run kvel\ncheckpoint dialog\ntext x\"+'\nkey Enter\ncheckpoint set\n"
       "expect row 0 \"TRIM(NAME) == TRIM((''+'x\\\"+'+CHR(39)+'      '))\"\n"
       "expect row 1 \" 4 eof\"\nkey Enter\n"},
      {"Esc leaves the filter as it was", earlier.c_str(), ".", "0",
       "run kvel\ncheckpoint dialog\ntext Smith\nkey Esc\ncheckpoint set\n"
       "expect row 0 \"RECNO() > 1\"\nkey Enter\n"},
      {"an earlier filter is kept with the new one", earlier.c_str(), ".", "0",
       "run kvel\ncheckpoint dialog\ntext x\nkey Enter\ncheckpoint set\n"
       "expect row 0 \"(RECNO() > 1).and.(TRIM(NAME) == TRIM('x         '))\"\n"
       "expect row 1 \"x 3\"\nkey Enter\n"},
      {"a dialog already open: nothing happens", busy.c_str(), ".", "0",
       "run kvel\ncheckpoint set\nexpect row 0 \"    \"\nexpect row 1 \"x 3\"\nkey Enter\n"},
  };
  for (const Case& c : cases) run_case(c);
}

// The expected row 0 is built as follows: 45.25 replaces 12.5, DO_WHILE raises x to 3, FMACRO('1 +
// 2') is 3, an empty macro gives NIL, and the list keeps 'ab' and 5. FUPD() is expected to report
// an edit.
TEST(ServicesScenario, ValueEditingAndEvaluation) {
  const std::string desc = statements(
      "  PRIVATE n, x, l\n"
      "  x := 0\n"
      "  DO_WHILE('x < 3', {|| x := x + 1})\n"
      "  l := {'ab', 5}\n"
      "  n := VALEDIT(5, 10, 12.5, '999.99')\n"
      "  VALEDIT({6, 7}, 10, l, , , , {'!EMPTY(g:varGet())', .T.})\n"
      "  EVAL(BOUT, 0, 0, STR(n, 6, 2) + STR(x, 2) + STR(FMACRO('1 + 2'), 2) + IF(FMACRO('') == NIL, ' nil ', ' ? ') + l[1] + STR(l[2], 2) + IF(FUPD(), ' upd', ''), 1)\n"
      "  INKEY(0)\n");
  const Case c = {"VALEDIT", desc.c_str(), ".", "0",
                  "run kvel\ncheckpoint one\nexpect row 5 col 10 \" 12.50\"\n"
                  "text 45.25\nkey Enter\ncheckpoint list\nexpect row 6 col 10 \"ab\"\n"
                  "key Down Enter\ncheckpoint done\nexpect row 0 \" 45.25 3 3 nil ab 5 upd\"\nkey Enter\n"};
  run_case(c);
}

// With tmp00.dbf and tmp01.dbf present, MODIF('tmp00.dbf') is expected to give tmp02.dbf; an
// existing a.txt gives a01.txt, and new.txt, which does not exist, is returned unchanged.
TEST(ServicesScenario, FreeFileNames) {
  const std::string desc = statements(
      "  MEMOWRIT('tmp00.dbf', 'x')\n  MEMOWRIT('tmp01.dbf', 'x')\n  MEMOWRIT('a.txt', 'x')\n"
      "  EVAL(BOUT, 0, 0, MODIF('tmp00.dbf') + ' ' + MODIF('a.txt') + ' ' + MODIF('new.txt'), 1)\n"
      "  INKEY(0)\n");
  const Case c = {"MODIF", desc.c_str(), ".", "0",
                  "run kvel\ncheckpoint m\nexpect row 0 \"tmp02.dbf a01.txt new.txt \"\nkey Enter\n"};
  run_case(c);
}

}  // namespace
}  // namespace kvel::scenario
