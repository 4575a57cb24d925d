// The kvel executable on the headless screen: the command line, the exit
// codes, the error handler's end with its log, and the description-file
// dialogs. Each case builds its description from text, then runs a scenario.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scenarios/described_case.h"

namespace kvel::scenario {
namespace {

// Shows the start-up publics, then waits in a dialog.
constexpr const char* kProbe =
    "1\n  N10002\n"
    "2\n  0N10000\n"
    "  EVAL(BOUT, 0, 0, 'D=' + DOSPAR + ' K=' + CKPRIL + ' A=' + LTRIM(STR(LEN(ADOSPAR))), 13)\n"
    "  EVAL(BOUT, 1, 0, 'O=' + OFFSET + ' C=' + CONTROL, 1)\n"
    "  EVAL(BOUT, 2, 0, 'S=' + SET_UP + ' G=' + CFGFILE, 1)\n"
    "  CLALERT({'probe'})\n";

// All four cases use the same probe, so a change in how arguments are read shows up as a mismatch
// in one of rows 0 to 2 at checkpoint p. In the keyword case, EXT=5 and Cpath=app are expected to
// give app/offset.5 and app/control.5, and the ^d05,i20 option part to give the list [D05],[I20],
// counted as A=3.
TEST(RunnerScenario, CommandLine) {
  const Case cases[] = {
      {"no arguments", kProbe, ".", "0",
       "run kvel\ncheckpoint p\nexpect row 0 \"D= K=[] A=0 \"\n"
       "expect row 1 \"O=offset.0 C=control.0 \"\nexpect row 2 \"S=Setup G=flagco.txt \"\n"
       "expect colour 0 0 3 W+/R\nkey Enter\nat end\nexpect exit 0\n"},
      {"keywords in any case, option string, // switch", kProbe, "app", "5",
       "run kvel EXT=5 Cpath=app /net/fast^d05,i20/x //frob cfg=mono.txt\ncheckpoint p\n"
       "expect row 0 \"D=net/fast^d05,i20/x K=[D05],[I20] A=3 \"\n"
       "expect row 1 \"O=app/offset.5 C=app/control.5 \"\n"
       "expect row 2 \"S=Setup G=mono.txt \"\n"
       // the configuration file's first byte "0" selects the monochrome set
       "expect colour 0 0 3 W+/W\nkey Enter\nat end\nexpect exit 0\n"},
      {"positional values and a Linux path keyword", kProbe, "app", "2",
       "run kvel 2 app set my.cfg ignored\ncheckpoint p\n"
       "expect row 1 \"O=app/offset.2 C=app/control.2 \"\n"
       "expect row 2 \"S=set/Setup G=my.cfg \"\nkey Enter\n"},
      {"doubled caret", kProbe, ".", "0",
       "run kvel /x^^d05\ncheckpoint p\nexpect row 0 \"D=x^d05 K=[D05] A=1 \"\nkey Enter\n"},
  };
  // Each case is run on its own by run_case with the same four table fields: name, description,
  // directory and the fourth value.
  for (const Case& c : cases) run_case(c);
}

// These cases check the runner's exit code: 7 from ERRORLEVEL; 99 from the error handler, with
// _error.log holding the marker and file lines shown; 99 again when the start entry breaks off on
// every run; and 0, after a dialog, when the offset file is missing because the description is
// nullptr.
TEST(RunnerScenario, ExitCodesAndTheErrorLog) {
  const Case cases[] = {
      {"the exit code set last", "1\n  N10002\n2\n  0N10000\n  ERRORLEVEL(7)\n", ".", "0",
       "run kvel\nat end\nexpect exit 7\n"},
      {"the error handler ends with 99 and writes its log",
       "1\n  N10002\n2\n  0N10000\n  X := 1 + 'a'\n", ".", "0",
       "run kvel\ncheckpoint err\nexpect row 9 col 21 \"Ошибка BASE/1081 Неверный аргумент: +\"\n"
       "expect row 10 col 19 \"│             X := 1 + 'a'              │\"\n"
       "key Enter\ncheckpoint report\nkey Enter\nat end\nexpect exit 99\n"
       "expect file _error.log exists\n"
       "expect file _error.log contains \"Информация об ошибке\"\n"
       "expect file _error.log contains \"Метка...............: 002\"\n"
       "expect file _error.log contains \"Файл параметров.....: CONTROL.0\"\n"},
      {"a start entry that breaks off at once every time",
       "1\n  N10002\n2\n  0N10000\n  FBRK(1, 'N10', 2, 1)\n", ".", "0",
       "run kvel\ncheckpoint stuck\nexpect row 9 col 14 "
       "\"│ Описание прерывается сразу после каждого запуска │\"\n"
       "key Enter\nat end\nexpect exit 99\n"},
      {"no offset file", nullptr, ".", "0",
       "run kvel\ncheckpoint d\nexpect row 9 col 21 \"│ Ошибка при открытии файла смещения │\"\n"
       "expect row 10 col 21 \"│              OFFSET.0              │\"\n"
       "expect row 11 col 21 \"│           (код ошибки  2)          │\"\n"
       "expect colour 9 22 36 W+/R\nkey Enter\nat end\nexpect exit 0\n"},
  };
  for (const Case& c : cases) run_case(c);
}

// Key 28 is bound as F1 while CLALERT waits, so the handler runs with the dialog still on the
// screen.
TEST(RunnerScenario, AKeyHandlerThatLeavesADialog) {
  // F1 is no key the dialog suspends: its handler runs inside CLALERT.
  const char* leave =
      "1\n  N10002\n2\n  0N10000\n  EVAL(BOUT, 5, 0, 'under', 1)\n"
      "  SETKEY(28, {|| FBRK(0, , , 'leave')})\n  CLALERT({'press F1'})\n  ERRORLEVEL(3)\n";
  // Entry 2 adds 'x' to DOSPAR each time it runs, and DOSPAR starts empty when there are no
  // arguments. The screen therefore shows "run x" on the first pass and "run xx" after one
  // restart, which is what checkpoint "again" expects.
  const char* restart =
      "1\n  N10002\n2\n  0N10000\n  DOSPAR := DOSPAR + 'x'\n"
      "  EVAL(BOUT, 5, 0, 'run ' + DOSPAR, 1)\n"
      "  SETKEY(28, {|| FBRK(1, 'N10', 2, 1)})\n  CLALERT({'press F1'})\n";
  // The first case expects row 5 to keep "under" while the dialog's area on row 11 is blank again.
  // The second expects the dialog to be shown anew after the restart.
  const Case cases[] = {
      {"a long break value ends the statement list, the screen given back", leave, ".", "0",
       "run kvel\ncheckpoint d\nexpect row 11 col 34 \"│ press F1 │\"\nkey F1\nat end\n"
       "expect row 5 \"under\"\nexpect row 11 col 30 \"                    \"\n"
       "expect exit 0\n"},
      {"an abort restarts the description on the picture it had", restart, ".", "0",
       "run kvel\ncheckpoint d\nkey F1\ncheckpoint again\nexpect row 5 \"run xx\"\n"
       "expect row 11 col 34 \"│ press F1 │\"\nkey Enter\nat end\nexpect exit 0\n"},
  };
  for (const Case& c : cases) run_case(c);
}

}  // namespace
}  // namespace kvel::scenario
