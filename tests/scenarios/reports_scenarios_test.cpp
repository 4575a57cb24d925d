// The banded report writer in the running system: report files compared byte
// for byte (code page 866, CR LF, a page break as a line holding a form feed).
#include <gtest/gtest.h>

#include <string>

#include "scenarios/described_case.h"

namespace kvel::scenario {
namespace {

// Entry 2 makes the table SALES (region, name, amount) with the given records,
// indexed on the region, and goes on to the report of entry 3; entry 4 writes
// UPRVIV to uprviv.txt.
std::string sales(const std::string& records, const std::string& report, const std::string& setup = "") {
  return "1\n  N10002\n"
         "2\n  1I02003\n"
         "  DBCREATE('sales', {{'REG','C',4,0},{'NAME','C',8,0},{'SUM','N',8,2}})\n"
         "  DBUSEAREA(.T., , 'sales')\n" +
         records + "  ORDCREATE('sales', , 'REG')\n  DBGOTOP()\n" + setup +
         "3\n" + report +
         "4\n  0N10000\n  h := FCREATE('uprviv.txt')\n  FWRITE(h, UPRVIV)\n  FCLOSE(h)\n";
}

std::string rec(const char* reg, const char* name, const char* sum) {
  return std::string("  (DBAPPEND(), FIELDPUT(1, '") + reg + "'), FIELDPUT(2, '" + name + "'), FIELDPUT(3, " + sum +
         "))\n";
}

const std::string kThree = rec("A", "x1", "1.5") + rec("B", "y1", "10") + rec("A", "x2", "2");

// Header, column header, three cells (the amount summed), a group footer with
// the group total.
const std::string kGrouped =
    "  1N10004\n\\\n   1  01001 0\n"
    "  x01999,999.99\n"
    "  h0100000Отчёт по продажам\n"
    "  t0100000Рег  Имя        Сумма\n"
    "  p0100000&REG\n  p0100500&NAME\n  s0101501&SUM\n"
    "  f0100000&'Итого по '+KLTH\n  f0101501&SMS[1]\n"
    "  Печатать одну группу?\n  Группа:\n  Freport.txt\n  000\n";

TEST(ReportScenario, ReportFiles) {
  const std::string grouped = sales(kThree, kGrouped, "  PUBLIC LOG\n  LOG := 'n'\n");
  const std::string empty = sales("", kGrouped, "  PUBLIC LOG\n  LOG := 'N'\n");
  // Pages of two records, a separator, a page footer with the page total.
  const std::string paged = sales(kThree + rec("B", "y2", "4"),
                                  "  1N10004\n\\\n   1  00000 2\n"
                                  "  x0199.99\n"
                                  "  h0100000Стр.\n  h0100500&LIST\n"
                                  "  p0100000&NAME\n  s0101001&SUM\n"
                                  "  e0100000Всего\n  e0101001&SUM1[1]\n"
                                  "  l--\n"
                                  "  a\n  b\n  Fpaged.txt\n  000\n");
  // Flag 1 leaves out the form feed at the page ends (the separator stays);
  // a skip condition passes over the records of region B.
  const std::string no_feed = sales(kThree + rec("A", "x3", "7") + rec("A", "x4", "1"),
                                    "  1N10004\n\\\n   1  00000 2REG = 'B'\n"
                                    "  p0100000&TRIM(NAME)\n"
                                    "  l&REPLICATE('=', 3)\n"
                                    "  a\n  b\n  Fpaged.txt\n  100\n");
  // A single form: no main table; the header, column header, the cells once
  // and both footers, separated by the blank-line count; a literal repeated
  // by its format and a "$" line as a page break.
  const std::string form = "1\n  I02002\n2\n  0N10000\n\\\n   0  00002 0\n"
                           "  x0305\n"
                           "  h0100000СПРАВКА\n  h0100000$\n"
                           "  t0100200Кому: Иванову\n"
                           "  p0100003-\n  p0200000&'Дата: ' + STR(1 + 1, 1)\n"
                           "  e0100000Подпись\n"
                           "  f0100000Конец\n"
                           "  a\n  b\n  Fform.txt\n  000\n";
  const std::string chosen = sales(kThree, kGrouped);
  const Case cases[] = {
      {"one chosen group, asked for until Esc", chosen.c_str(), ".", "0",
       "run kvel\ncheckpoint ask\nexpect row 11 col 30 \"Печатать одну группу?\"\n"
       "key Enter\ncheckpoint group\nexpect row 11 col 10 \"Группа: A\"\n"
       "key Del\ntext B\nkey Enter\ncheckpoint again\nexpect row 11 col 10 \"Группа: B\"\nkey Esc\nat end\nexpect exit 0\n"
       "expect file report.txt equals \"Отчёт по продажам\\r\\nРег  Имя        Сумма\\r\\n"
       "B    y1             10.00\\r\\nИтого по B          10.00\\r\\n\"\n"},
      {"Esc at the question writes nothing", chosen.c_str(), ".", "0",
       "run kvel\ncheckpoint ask\nkey Esc\nat end\nexpect exit 0\nexpect file report.txt missing\n"},
      {"groups with totals", grouped.c_str(), ".", "0",
       "run kvel\nat end\nexpect exit 0\n"
       "expect file report.txt equals \"Отчёт по продажам\\r\\nРег  Имя        Сумма\\r\\n"
       "A    x1              1.50\\r\\nA    x2              2.00\\r\\nИтого по A           3.50\\r\\n\\r\\n"
       "Отчёт по продажам\\r\\nРег  Имя        Сумма\\r\\n"
       "B    y1             10.00\\r\\nИтого по B          10.00\\r\\n\"\n"
       "expect file uprviv.txt equals \"Freport.txt\"\n"
       "expect row 11 \"" + std::string(80, ' ') + "\"\n"},  // the progress window is gone
      {"an empty table leaves an empty report", empty.c_str(), ".", "0",
       "run kvel\nat end\nexpect exit 0\nexpect file report.txt equals \"\"\n"},
      {"pages cut with separator, form feed and page totals", paged.c_str(), ".", "0",
       "run kvel\nat end\nexpect exit 0\n"
       "expect file paged.txt equals \"Стр.          1\\r\\nx1         1.50\\r\\nx2         2.00\\r\\n"
       "Всего      3.50\\r\\n--\\r\\n\\f\\r\\n"
       "Стр.          2\\r\\ny1        10.00\\r\\ny2         4.00\\r\\nВсего     14.00\\r\\n--\\r\\n\\f\\r\\n\"\n"},
      {"no form feed at page ends, records passed over", no_feed.c_str(), ".", "0",
       "run kvel\nat end\nexpect exit 0\n"
       "expect file paged.txt equals \"x1\\r\\nx2\\r\\nx3\\r\\n===\\r\\nx4\\r\\n===\\r\\n\\f\\r\\n\"\n"},
      {"a single form", form.c_str(), ".", "0",
       "run kvel\nat end\nexpect exit 0\n"
       "expect file form.txt equals \"СПРАВКА\\r\\n\\f\\r\\n\\r\\n\\r\\n  Кому: Иванову\\r\\n-----\\r\\n"
       "Дата: 2\\r\\n\\r\\n\\r\\nПодпись\\r\\n\\r\\n\\r\\nКонец\\r\\n\"\n"},
  };
  for (const Case& c : cases) run_case(c);
}

// The output name: an expression is evaluated before a free name is sought, so
// an existing report is never overwritten and UPRVIV names the file written.
TEST(ReportScenario, OutputNames) {
  const std::string report = "  1N10004\n\\\n   1  00000 0\n  p0100000&NAME\n  a\n  b\n";
  const std::string by_expr = sales(rec("A", "x1", "1"), report + "  F&'rep' + '.txt'\n  000\n",
                                    "  MEMOWRIT('rep.txt', '')\n");
  const std::string by_uprviv = sales(rec("A", "x1", "1"), report + "  *\n  000\n",
                                      "  UPRVIV := 'Fout.txt'\n  MEMOWRIT('out.txt', '')\n  MEMOWRIT('o01.txt', '')\n");
  const Case cases[] = {
      {"an expression, then a free name", by_expr.c_str(), ".", "0",
       "run kvel\nat end\nexpect exit 0\nexpect file rep.txt equals \"\x1a\"\n"
       "expect file r01.txt equals \"x1      \\r\\n\"\nexpect file uprviv.txt equals \"Fr01.txt\"\n"},
      {"the name in UPRVIV, the next free number", by_uprviv.c_str(), ".", "0",
       "run kvel\nat end\nexpect exit 0\nexpect file out.txt equals \"\x1a\"\n"
       "expect file o02.txt equals \"x1      \\r\\n\"\nexpect file uprviv.txt equals \"Fo02.txt\"\n"},
  };
  for (const Case& c : cases) run_case(c);
}

// Related tables follow the main record through their declared search, and
// "~" takes the page length from the workstation's printer profile.
TEST(ReportScenario, RelatedTablesAndProfilePageLength) {
  // Area 2: the regions with their titles, searched by the sales record's
  // region (entry 5 declares it); region C has no title record.
  const std::string regions =
      "  DBUSEAREA(.T., , 'regs')\n"
      "  (DBAPPEND(), FIELDPUT(1, 'A'), FIELDPUT(2, 'Север'))\n"
      "  (DBAPPEND(), FIELDPUT(1, 'B'), FIELDPUT(2, 'Юг'))\n"
      "  ORDCREATE('regs', , 'REG')\n  DBSELECTAREA(1)\n  PUBLIC LOG\n  LOG := 'N'\n";
  std::string related = sales(kThree + rec("C", "z1", "5"),
                              "  1N10004\n   2\n   1  00000 0\n"
                              "  p0100000&NAME\n  p0100900&REGS->TITLE\n"
                              "  a\n  b\n  Frel.txt\n  000\n",
                              "  DBCREATE('regs', {{'REG','C',4,0},{'TITLE','C',6,0}})\n" + regions);
  related.replace(related.find("1I02003"), 7, "1F04005");
  related += "5\n  1I02003\n  02SALES->REG\n";
  // The profile of printer 1 gives two lines a page.
  const std::string profile = sales(kThree + rec("B", "y2", "4"),
                                    "  1N10004\n\\\n   1  00000~ \n"
                                    "  x0199.99\n"
                                    "  h0100000Стр.\n  h0100500&LIST\n"
                                    "  p0100000&NAME\n  s0101001&SUM\n"
                                    "  e0100000Всего\n  e0101001&SUM1[1]\n"
                                    "  l--\n"
                                    "  a\n  b\n  Fpaged.txt\n  000\n",
                                    "  CFGFILE := 'user.cfg'\n"
                                    "  MEMOWRIT('user.cfg', 'i20_Printer=01' + CHR(13) + CHR(10))\n"
                                    "  MEMOWRIT('printer.cfg', CHR(13) + CHR(10) + '[1]' + CHR(13) + CHR(10) + "
                                    "'СТРОКИКНИГА 2' + CHR(13) + CHR(10))\n");
  const Case cases[] = {
      {"related tables follow the main record", related.c_str(), ".", "0",
       "run kvel\nat end\nexpect exit 0\n"
       "expect file rel.txt equals \"x1       Север \\r\\nx2       Север \\r\\ny1       Юг    \\r\\nz1       Юг    \\r\\n\"\n"},
      {"page length from the printer profile", profile.c_str(), ".", "0",
       "run kvel\nat end\nexpect exit 0\n"
       "expect file paged.txt equals \"Стр.          1\\r\\nx1         1.50\\r\\nx2         2.00\\r\\n"
       "Всего      3.50\\r\\n--\\r\\n\\f\\r\\n"
       "Стр.          2\\r\\ny1        10.00\\r\\ny2         4.00\\r\\nВсего     14.00\\r\\n--\\r\\n\\f\\r\\n\"\n"},
  };
  for (const Case& c : cases) run_case(c);
}

}  // namespace
}  // namespace kvel::scenario
