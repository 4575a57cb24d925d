// The report viewer in the running system: a report file written by entry 2
// is shown by the viewer of entry 3, searched, edited and saved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "scenarios/described_case.h"

namespace kvel::scenario {
namespace {

// Entry 2 writes rep.txt (three CP866 lines, CR LF), names it in UPRVIV and goes on to the
// viewer, whose control string is `control`; the window is rows 2-20, columns
// 5-70. Extra statements of entry 2 come in `setup`.
std::string viewer(const std::string& control, const std::string& setup = "") {
  // The description has entries 1, 2 and 3 in turn. `setup` lands after FCLOSE and before entry 3,
  // so its statements run once rep.txt is already written. The window string and the title follow
  // the control string, and the expected frame shows the title after "DOS".
  return "1\n  N10002\n"
         "2\n  1I20003\n"
         "  UPRVIV := 'Frep.txt'\n"
         "  h := FCREATE('rep.txt')\n"
         "  FWRITE(h, 'Отчёт о продажах' + CHR(13) + CHR(10) + 'Итого по А 3.50' + CHR(13) + CHR(10) + 'конец')\n"
         "  FCLOSE(h)\n" +
         setup + "3\n  " + control + "\n  0205207001 02\n  Просмотр\n";
}

// This is the report as the file checks spell it. The CR LF pairs are escapes inside the quoted
// expectation and stand for the CHR(13) + CHR(10) that entry 2 writes, so a file equal to this is
// one the viewer left as written.
const char* const kText = "Отчёт о продажах\\r\\nИтого по А 3.50\\r\\nконец";

TEST(ViewerScenario, ViewSearchHelp) {
  // No print scheduler answers here, so the first print command finds no
  // printer, whatever the machine running the test has installed.
  setenv("CUPS_SERVER", "/nonexistent/kvel-test-cups.sock", 1);
  // plain and keep differ only in the control string's last character. With plain the first script
  // expects rep.txt to be gone at exit; with keep the third expects it unchanged.
  const std::string plain = viewer("0N1000000");
  const std::string keep = viewer("0N1000002");
  std::string odd = viewer("0N1000002");
  // 13 is the length of "0205207001 02". Putting "99999999" in its place gives a window string
  // that the first case expects to fall back to a frame at row 0, column 0.
  odd.replace(odd.find("0205207001 02"), 13, "99999999");
  // Each case holds c_str() pointers into plain, keep and odd, so these strings must stay alive
  // and unchanged while the cases run.
  const Case cases[] = {
      {"a window string that makes no window gives the whole screen", odd.c_str(), ".", "0",
       "run kvel\ncheckpoint shown\nexpect row 0 col 0 \"┌─DOS\"\nexpect row 1 col 1 \"Отчёт о продажах\"\n"
       "key F10\nat end\nexpect exit 0\n"},
      {"the window, the key bar, the help box; the report file goes at the end", plain.c_str(), ".", "0",
       "run kvel\ncheckpoint shown\n"
       "expect row 2 col 5 \"┌─DOS\"\n"
       "expect row 2 col 5 \"┌─DOS────────────────────────Просмотр────\"\n"
       "expect row 3 col 6 \"Отчёт о продажах\"\n"
       "expect row 3 col 70 \"▓\"\nexpect row 4 col 70 \"░\"\nexpect row 20 col 7 \" 1:0 ──────\"\n"
       "expect row 24 \" 1Помощь 2ЗапDOS 3Выброс 4Окно<> 5Печать 6Режим  7Поиск  8кодWin 9Лист  10Выход \"\n"
       "hold alt\ncheckpoint alt\n"
       "expect row 24 \" 1       2ЗапWIN 3       4Редакт 5ПечКур 6ВклПрн 7       8       9Тест\"\n"
       "hold none\n"
       "key F1\ncheckpoint help\n"
       "expect row 2 col 6 \" Просмотр и печать: версия 5.0 ──────────────────── F10 - возврат \"\n"
       "expect row 16 col 5 \"F9 - разбиение на листы - только при включенном режиме\"\n"
       "key Esc\ncheckpoint back\nexpect row 3 col 6 \"Отчёт о продажах\"\n"
       "key F5\ncheckpoint print\nexpect row 11 col 19 \"Печать невозможна, только работа с текстом.\"\n"
       "key Enter\ncheckpoint noprint\nexpect row 24 col 33 \"5       6       7Поиск\"\n"
       "key F10\nat end\nexpect exit 0\nexpect file rep.txt missing\n"},
      {"search finds the text and puts the cursor on it", keep.c_str(), ".", "0",
       "run kvel\ncheckpoint shown\n"
       "key F7\ncheckpoint asked\nexpect row 12 col 18 \"Текст:\"\n"
       "text Итого\nkey Enter\ncheckpoint found\nexpect cursor 4 6\n"
       "key F7\ntext нет такого\nkey Enter\ncheckpoint missing\nexpect row 2 col 55 \" Не найдено \"\n"
       "key Esc\nkey F4\ncheckpoint enlarged\nexpect row 0 col 0 \"┌─DOS\"\nexpect row 24 col 25 \"4Окно><\"\n"
       "key F4\ncheckpoint restored\nexpect row 2 col 5 \"┌─DOS\"\nexpect row 0 \"" + std::string(80, ' ') + "\"\nexpect row 24 col 25 \"4Окно<>\"\n"
       "key Shift+F4\ncheckpoint shrunk\nexpect row 2 \"" + std::string(80, ' ') + "\"\nexpect row 3 col 5 \"┌─DOS\"\n"
       "key F8\ncheckpoint recoded\nexpect row 3 col 7 \"WIN\"\nexpect row 24 col 57 \"8кодDOS\"\n"
       "key F10\nat end\nexpect exit 0\nexpect file rep.txt equals \"" + std::string(kText) + "\"\n"},
  };
  // The cases run in the order listed, each with the CUPS_SERVER value set above.
  for (const Case& c : cases) run_case(c);
}

// A report of 150,000 bytes is held in three pieces; "МЕТКА" stands in the
// overlap of the first two (line 3351) and in the third piece (line 7001).
TEST(ViewerScenario, SearchAcrossPieces) {
  // i runs 0 to 7499. Both kinds of line are 18 characters plus CR LF: "стр " + 6 digits + "
  // -------", or "МЕТКА " + 5 digits + " ------". So 7500 lines give the 150,000 bytes, and i ==
  // 3350 is the 3351st line.
  const std::string desc =
      "1\n  N10002\n2\n  1I20003\n"
      "  UPRVIV := 'Fbig.txt'\n"
      "  h := FCREATE('big.txt')\n"
      "  AEVAL(ARRAY(7500), {|x, n| i := n - 1, FWRITE(h, IF(i == 3350 .OR. i == 7000, 'МЕТКА ' + STRZERO(i, 5) + ' ------', "
      "'стр ' + STRZERO(i, 6) + ' -------') + CHR(13) + CHR(10))})\n"
      "  FCLOSE(h)\n"
      "3\n  0N1000002\n  0205207001 02\n  Просмотр\n";
  // The second and third searches press Enter on the prompt without typing text. The second is
  // still expected to land on МЕТКА 07000, so the prompt is expected to keep МЕТКА. With only two
  // marker lines, the third search has none left ahead and reports Не найдено.
  const Case c = {"search across pieces", desc.c_str(), ".", "0",
                  "run kvel\ncheckpoint shown\n"
                  "key F7\ntext МЕТКА\nkey Enter\ncheckpoint first\nexpect cursor 9 6\nexpect row 9 col 6 \"МЕТКА 03350\"\n"
                  "key F7 Enter\ncheckpoint second\nexpect cursor 8 6\nexpect row 8 col 6 \"МЕТКА 07000\"\n"
                  "key F7 Enter\ncheckpoint none\nexpect row 2 col 55 \" Не найдено \"\n"
                  "key Esc F10\nat end\nexpect exit 0\n"};
  run_case(c);
}

TEST(ViewerScenario, EditAndSave) {
  const std::string ask = viewer("0N1000001");
  // Only copy.txt, written before the viewer starts, sets exists apart from ask. Saving under that
  // name then meets a file already there and asks Переписать?.
  const std::string exists = viewer("0N1000001", "  MEMOWRIT('copy.txt', 'old')\n");
  // In the first case the saved file holds one form feed, after the first line; it comes from the
  // F9 pressed after Alt+F4 and Down. In the third case Right Enter picks Нет, so the exit still
  // asks, and Left Enter there saves the X into rep.txt. No statement creates nodir, so the fourth
  // save fails.
  const Case cases[] = {
      {"a page break only while editing, then saved in place in code page 866", ask.c_str(), ".", "0",
       "run kvel\ncheckpoint shown\n"
       "key F9\nkey F2\ncheckpoint name\nexpect row 12 col 11 \"Введите имя файла:\"\n"
       "key Enter\ncheckpoint saved\nexpect row 12 col 31 \"Изменения записаны\"\n"
       "key Space\nkey Alt+F4 Down F9 F10\ncheckpoint exit\nkey Left Enter\nat end\nexpect exit 0\n"
       "expect file rep.txt equals \"Отчёт о продажах\\r\\n\\f\\r\\nИтого по А 3.50\\r\\nконец\"\n"},
      {"saved under a name in code page 1251", ask.c_str(), ".", "0",
       "run kvel\ncheckpoint shown\n"
       "key Alt+F2\ntext win.txt\nkey Enter\ncheckpoint saved\nkey Space\n"
       "key F10\nat end\nexpect exit 0\n"
       "expect file win.txt equals \"╬Єў╕Є ю яЁюфрцрї\\r\\n╚Єюую яю └ 3.50\\r\\nъюэхЎ\"\n"},
      {"\"Нет\" to overwriting keeps the changed mark: the exit still asks", exists.c_str(), ".", "0",
       "run kvel\ncheckpoint shown\n"
       "key Alt+F4\ntext X\nkey F2\ntext copy.txt\nkey Enter\ncheckpoint overwrite\n"
       "expect row 12 col 35 \"Переписать?\"\n"
       "key Right Enter\nkey F10\ncheckpoint exit\nexpect row 10 col 18 \"Данные были изменены! Сохранить при выходе ?\"\n"
       "key Left Enter\nat end\nexpect exit 0\n"
       "expect file rep.txt equals \"XОтчёт о продажах\\r\\nИтого по А 3.50\\r\\nконец\"\n"},
      {"a failing save says so and loses nothing", ask.c_str(), ".", "0",
       "run kvel\ncheckpoint shown\n"
       "key Alt+F4\ntext Y\nkey F2\ntext nodir/x.txt\nkey Enter\ncheckpoint failed\n"
       "expect row 10 col 28 \"Невозможно записать файл\"\n"
       "key Enter\nkey F10\ncheckpoint exit\nkey Left Enter\nat end\nexpect exit 0\n"
       "expect file rep.txt equals \"YОтчёт о продажах\\r\\nИтого по А 3.50\\r\\nконец\"\n"},
  };
  for (const Case& c : cases) run_case(c);
}

}  // namespace
}  // namespace kvel::scenario
