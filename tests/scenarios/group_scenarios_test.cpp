// Group replacement (N01) and transfer between tables (N02) in the running
// system: tables written by the description, the records left afterwards
// checked field by field through a dump file, KODER, the protocol, and the
// description faults that end the run.
#include <gtest/gtest.h>

#include <string>

#include "scenarios/described_case.h"

namespace kvel::scenario {
namespace {

// Entry 2 makes the tables and runs `prepare`; entry 3 is the procedure under
// test (`proc` lines); entry 4 writes every record of the dumped areas to
// out.txt, "|" between records, and KODER at the end.
constexpr const char* kTables =
    "  DBCREATE('goods', {{'NAME','C',6,0},{'PRICE','N',8,2},{'QTY','N',5,0}})\n"
    "  DBUSEAREA(.T., NIL, 'goods', 'G', .F.)\n"
    "  AEVAL({{'a',1,10},{'b',2,20},{'c',3,30},{'d',4,40}}, {|r| DBAPPEND(), FIELDPUT(1, r[1]), "
    "FIELDPUT(2, r[2]), FIELDPUT(3, r[3])})\n"
    "  DBCREATE('docs', {{'ACC','C',3,0},{'AMOUNT','N',8,2}})\n"
    "  DBUSEAREA(.T., NIL, 'docs', 'D', .F.)\n"
    "  AEVAL({{'100',1},{'100',2},{'200',5},{'300',7},{'300',8}}, {|r| DBAPPEND(), FIELDPUT(1, r[1]), "
    "FIELDPUT(2, r[2])})\n"
    "  DBCREATE('sums', {{'ACC','C',3,0},{'TOTAL','N',10,2},{'CNT','N',3,0}})\n"
    "  DBUSEAREA(.T., NIL, 'sums', 'S', .F.)\n"
    "  ORDCREATE('sums', , 'ACC')\n"
    "  DBAPPEND()\n"
    "  FIELDPUT(1, '200')\n"
    "  FIELDPUT(2, 50)\n"
    "  DBCOMMIT()\n"
    "  KODER := 0\n";

// After the walk over G, D and S, out.txt ends with "K=" and KODER, then "L=" and n, the count of
// records G still has locked, taken before the walk. A closed area adds nothing, not even its "/",
// and a table's third field is written only when it has more than two fields.
constexpr const char* kDump =
    "4\n  0N10000\n"
    "  t := ''\n"
    "  n := IF(SELECT('G') > 0, G->(LEN(DBRLOCKLIST())), 0)\n"
    "  AEVAL({'G', 'D', 'S'}, {|a| IF(SELECT(a) > 0, (DBSELECTAREA(a), DBGOTOP(), "
    "DBEVAL({|| t := t + TRIM(FIELDGET(1)) + ' ' + LTRIM(STR(FIELDGET(2))) + "
    "IF(FCOUNT() > 2, ' ' + LTRIM(STR(FIELDGET(3))), '') + '|'}), t := t + '/'), NIL)})\n"
    "  MEMOWRIT('out.txt', t + 'K=' + LTRIM(STR(KODER)) + ' L=' + LTRIM(STR(n)))\n";

// The first three characters of proc (for example "N01") go into entry 2's first string, giving
// "1N01003", and the rest becomes entry 3. A proc shorter than three characters makes substr(3)
// throw std::out_of_range.
std::string description(const std::string& prepare, const std::string& proc) {
  return "1\n  N10002\n2\n  1" + proc.substr(0, 3) + "003\n" + kTables + prepare + "3\n" + proc.substr(3) + kDump;
}

struct GroupCase {
  const char* name;
  const char* prepare;  // statements after the tables are made
  const char* proc;     // procedure code, then the entry's strings
  const char* dump;     // out.txt (MEMOWRIT ends it with its end-of-file mark)
  // Defaults to empty, so most cases add nothing between "run kvel" and "at end".
  const char* after = "";  // further scenario lines after the run
};

void run_group_cases(const GroupCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const GroupCase& g = cases[i];
    std::string desc = description(g.prepare, g.proc);
    // desc stays alive until run_case returns in the same pass, so the c_str() pointer held by
    // Case stays valid. The files go into the working directory's root as offset.0 and control.0.
    Case c{g.name, desc.c_str(), ".", "0",
           std::string("run kvel\n") + g.after + "at end\nexpect exit 0\nexpect file out.txt equals \"" + g.dump +
               "\x1a\"\n"};
    run_case(c);
  }
}

// The last area kTables opens is S, so the first DBCLOSEAREA closes sums and the second closes D.
// Only goods is left open for the procedure and the dump.
constexpr const char* kGoodsOnly = "  DBCLOSEAREA()\n  DBSELECTAREA('D')\n  DBCLOSEAREA()\n  DBSELECTAREA('G')\n";

TEST(GroupScenario, ReplacementOverTheTable) {
  // In the first case, a keeps price 1.00 and its QTY goes from 10 to 11; b's price becomes 20.00;
  // c is left as it was. In the second case, only records 2 and 3 double their QTY, and KODER
  // stays 5.
  const GroupCase cases[] = {
      {"every record, a line by number and one by name, the skip condition", kGoodsOnly,
       "N01  1N100041\n  01NAME = 'c'\n  0\n  02PRICE > 1/PRICE * 10\n  QTY//QTY + 1\n",
       "a 1.00 11|b 20.00 21|c 3.00 30|d 40.00 41|/K=1 L=0"},
      {"from the current record while the condition holds",
       "  DBCLOSEAREA()\n  DBSELECTAREA('D')\n  DBCLOSEAREA()\n  DBSELECTAREA('G')\n  DBGOTO(2)\n  KODER := 5\n",
       "N01  1N100041\n  01\n  1RECNO() <= 3\n  QTY//QTY * 2\n",
       "a 1.00 10|b 2.00 40|c 3.00 60|d 4.00 40|/K=5 L=0"},
      {"no condition ever holds: KODER stays 0", kGoodsOnly,
       "N01  1N100041\n  01\n  0\n  02PRICE > 100/0\n  QTY/.F./0\n",
       "a 1.00 10|b 2.00 20|c 3.00 30|d 4.00 40|/K=0 L=0"},
      {"a shared table: every record locked for its change and none held after",
       "  DBCLOSEALL()\n  DBUSEAREA(.T., NIL, 'goods', 'G', .T.)\n",
       "N01  1N100041\n  01\n  0\n  PRICE/PRICE < 3/PRICE + LEN(DBRLOCKLIST())\n",
       "a 2.00 10|b 3.00 20|c 3.00 30|d 4.00 40|/K=1 L=0"},
  };
  // std::size takes the array's element count, so every case in the table is run.
  run_group_cases(cases, std::size(cases));
}

TEST(GroupScenario, TransferBetweenTables) {
  // In the first case, sums already holds 200 with 50.00. The expected dump adds 100 with 3.00
  // from two records, a new 200 with 5.00, and 300 with 15.00, and leaves 200 with 50.00 as it
  // was.
  const GroupCase cases[] = {
      {"a new target record for each group value, amounts summed", "",
       "N02  1N100040102\n  0203\n  =D->ACC\n  \n  0\n  ACC//D->ACC\n  TOTAL//TOTAL + D->AMOUNT\n  CNT//CNT + 1\n",
       "a 1.00 10|b 2.00 20|c 3.00 30|d 4.00 40|/100 1.00|100 2.00|200 5.00|300 7.00|300 8.00|/100 3.00 2|200 50.00 0|200 5.00 1|300 15.00 2|/K=1 L=0"},
      {"a constant group: one record gets every source record", "",
       "N02  1N10004012\n  0203\n  =1\n  \n  0\n  TOTAL//TOTAL + D->AMOUNT\n",
       "a 1.00 10|b 2.00 20|c 3.00 30|d 4.00 40|/100 1.00|100 2.00|200 5.00|300 7.00|300 8.00|/ 23.00 0|200 50.00 0|/K=1 L=0"},
      // A key that is neither found nor to be added passes the source record
      // over: nothing lands on the record the failed search stopped at.
      {"by key: found records written again, a missing one added or passed over",
       "  PUBLIC OBLAST, POZIC, PROV_USL\n  OBLAST := {'03'}\n  POZIC := {'D->ACC'}\n"
       "  PROV_USL := {\"D->ACC <> '300'\"}\n",
       "N02  1N10004112\n  0203\n  =D->ACC\n  \n  0\n  ACC//D->ACC\n  TOTAL//TOTAL + D->AMOUNT\n  CNT//CNT + 1\n",
       "a 1.00 10|b 2.00 20|c 3.00 30|d 4.00 40|/100 1.00|100 2.00|200 5.00|300 7.00|300 8.00|/100 3.00 2|200 55.00 1|/K=1 L=0",
       "checkpoint told\nexpect row 10 col 33 \"Не выполнено: 2\"\nkey Enter\n"
       "expect file _group.log contains \"запись 4 источника: нет записи назначения с ключом 300\"\n"
       "expect file _group.log contains \"запись 5 источника: нет записи назначения\"\n"
       "expect file _group.log contains \"перенесено записей 5, добавлено 1, не выполнено 2\"\n"},
      {"a source record whose related record is missing adds nothing", "  KVIR[3] := 'D->ACC'\n",
       "N02  1N100040102\n  020103\n  =RECNO()\n  \n  0\n  NAME//D->ACC\n  PRICE//D->AMOUNT + S->TOTAL\n",
       "a 1.00 10|b 2.00 20|c 3.00 30|d 4.00 40|200 55.00 0|/100 1.00|100 2.00|200 5.00|300 7.00|300 8.00|/200 50.00 0|/K=1 L=0"},
      {"the list form: statements, an after-expression, a variable, a while condition",
       "  PUBLIC nrec, last\n  DBSELECTAREA('D')\n  DBGOTO(2)\n",
       "N02  1;N10;4;0;1;0\n  'D';3\n  ;ACC\n  .F.\n  1;D->ACC < '300'\n  #nrec := 100\n"
       "  TOTAL;.T.;TOTAL + D->AMOUNT;nrec := nrec + 1\n  ACC;;D->ACC\n  CNT;.t.;nrec\n  M->last;;D->AMOUNT\n",
       "a 1.00 10|b 2.00 20|c 3.00 30|d 4.00 40|/100 1.00|100 2.00|200 5.00|300 7.00|300 8.00|/100 2.00 101|200 50.00 0|200 5.00 102|/K=1 L=0"},
  };
  // The same driver as the replacement cases. Here the dump also shows the D and S tables, because
  // no prepare closes them.
  run_group_cases(cases, std::size(cases));
}

// Each proc here leaves something out. The run must stop with the fault text on screen row 1 and
// exit status 1, before entry 4 can write out.txt.
TEST(GroupScenario, DescriptionFaultsEndTheRun) {
  struct Fault {
    const char* name;
    const char* proc;
    const char* text;
  };
  const Fault cases[] = {
      {"a replacement line without a slash", "N01  1N100041\n  01\n  0\n  QTY 1\n",
       "Ошибка настройки procs09.Не хватает символа '/'"},
      {"a transfer line without a slash", "N02  1N10004012\n  0203\n  =1\n  \n  0\n  TOTAL 1\n",
       "Ошибка настройки procn02.Не хватает символа '/'"},
      {"by key without a setup entry", "N02  1N10004112\n  0203\n  =1\n  \n  0\n  TOTAL//1\n",
       "Настройте PROCS11 для рабочей области S"},
  };
  // The prepare is empty, so all three tables are open when the faulty procedure starts.
  for (const Fault& f : cases) {
    std::string desc = description("", f.proc);
    Case c{f.name, desc.c_str(), ".", "0",
           std::string("run kvel\ncheckpoint fault\nexpect row 1 \"") + f.text +
               "\"\nkey Enter\nat end\nexpect exit 1\nexpect file out.txt missing\n"};
    // run_case checks the run's failures itself, so this loop adds no assertion of its own.
    run_case(c);
  }
}

}  // namespace
}  // namespace kvel::scenario
