// The record card (N31) in the running system: the card drawn from the
// record, fields edited one at a time (the typed key first), fields that may
// not be edited passed over, records changed with PgUp and PgDn, a card of
// variables, another workstation's change shown after 5 quiet seconds, and a
// record held elsewhere left unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "scenarios/described_case.h"

namespace kvel::scenario {
namespace {

// Entry 2 makes a table of three goods and opens it shared; entry 3 is the
// card; entry 4 writes the records to out.txt.
std::string card(const std::string& prepare, const std::string& lines) {
  return "1\n  N10002\n2\n  1N31003\n"
         "  DBCREATE('goods', {{'NAME','C',6,0},{'PRICE','N',8,2},{'QTY','N',5,0}})\n"
         "  DBUSEAREA(.T., NIL, 'goods', 'G', .T.)\n"
         "  AEVAL({{'apple',1.5,10},{'pear',2,20},{'plum',3,30}}, {|r| DBAPPEND(), FIELDPUT(1, r[1]), "
         "FIELDPUT(2, r[2]), FIELDPUT(3, r[3]), DBUNLOCK()})\n"
         "  DBGOTOP()\n" +
         prepare + "3\n" + lines +
         "4\n  0N10000\n  t := ''\n  DBSELECTAREA('G')\n  DBGOTOP()\n"
         "  DBEVAL({|| t := t + TRIM(NAME) + ' ' + LTRIM(STR(PRICE)) + ' ' + LTRIM(STR(QTY)) + '|'})\n"
         "  MEMOWRIT('out.txt', t + IF(TYPE('vname') == 'C', vname, ''))\n";
}

// The goods card: a box at rows 2-10, columns 10-60, texts in COLR[2],
// fields in COLR[53], double frame, area 1.
constexpr const char* kGoodsCard =
    "  1N10004021010600253 201\n"
    "  *;1;2;;'Карточка товара'\n"
    "  S;2;2;;'Запись ' + LTRIM(STR(RECNO()))\n"
    "  *;3;2;;'Наименование'\n"
    "  G;3;16;;NAME;@!\n"
    "  *;4;2;;'Цена'\n"
    "  G;4;16;;PRICE;99999.99;.F.\n"
    "  *;5;2;;'Количество'\n"
    "  G;5;16;;QTY;99999\n"
    "  S;5;24;;'Сумма ' + LTRIM(STR(PRICE * QTY, 10, 2))\n";

TEST(CardScenario, ShownEditedAndMoved) {
  const std::string goods = card("", kGoodsCard);
  const std::string vars = card("  PUBLIC vname\n  vname := 'abc'\n",
                                "  1N1000402101060025320\n  N;1Помощь;0Готово\n  *;1;2;;'Имя'\n  G;1;8;;M->vname\n");
  const Case cases[] = {
      {"the card from the first record, left with Esc", goods.c_str(), ".", "0",
       "run kvel\ncheckpoint shown\n"
       "expect row 2 col 10 \"╔═════\"\n"
       "expect row 3 col 12 \"Карточка товара\"\n"
       "expect row 4 col 12 \"Запись 1\"\n"
       "expect row 5 col 12 \"Наименование  APPLE \"\n"
       "expect row 6 col 26 \"    1.50\"\n"
       "expect row 7 col 26 \"   10   Сумма 15.00\"\n"
       "expect colour 5 26 6 N/BG\n"  // the current field in the field colour
       "expect cursor 5 26\n"
       "expect row 24 \" 1Помощь\"\n"
       "key Esc\nat end\nexpect exit 0\n"
       "expect file out.txt contains \"apple 1.50 10|pear 2.00 20|plum 3.00 30|\"\n"},
      // The typed letter is the edit's first key (inserted: insert mode is
      // on); Enter goes on past the price, which may not be edited, to the
      // quantity (typed over after Ins), whose sum is drawn again when the
      // field is left, covering the longer one before.
      {"typing starts the edit; a field that may not be edited is passed over", goods.c_str(), ".", "0",
       "run kvel\ncheckpoint shown\ntext k\nkey Enter\ncheckpoint qty\n"
       "expect cursor 7 26\n"
       "key Ins\ntext 00004\nkey Up\ncheckpoint up\n"
       "expect row 7 col 26 \"    4   Сумма 6.00 \"\n"
       "expect cursor 5 26\n"
       "key Esc\nat end\nexpect exit 0\n"
       "expect file out.txt contains \"KAPPLE 1.50 4|pear 2.00 20|\"\n"},
      {"PgDn, Ctrl+PgDn, PgUp and Ctrl+PgUp move between records", goods.c_str(), ".", "0",
       "run kvel\ncheckpoint shown\nkey PgDn\ncheckpoint second\n"
       "expect row 4 col 12 \"Запись 2\"\nexpect row 5 col 26 \"PEAR  \"\n"
       "key Ctrl+PgDn\ncheckpoint last\nexpect row 4 col 12 \"Запись 3\"\n"
       "key PgDn\ncheckpoint still\nexpect row 4 col 12 \"Запись 3\"\n"
       "key PgUp\ncheckpoint back\nexpect row 4 col 12 \"Запись 2\"\n"
       "key Ctrl+PgUp\ncheckpoint first\nexpect row 4 col 12 \"Запись 1\"\n"
       "key F10\nat end\nexpect exit 0\n"},
      {"a card of variables: PgDn only draws it again", vars.c_str(), ".", "0",
       "run kvel\ncheckpoint shown\nexpect row 3 col 12 \"Имя   abc\"\n"
       "expect row 24 \" 1Помощь\"\nexpect row 24 col 73 \"0Готово\"\n"
       "key PgDn\ntext z\nkey Enter Esc\nat end\nexpect exit 0\n"
       "expect file out.txt contains \"apple 1.50 10|pear 2.00 20|plum 3.00 30|zab\"\n"},
  };
  for (const Case& c : cases) run_case(c);
}

// Another workstation changes the quantity the first time the card waits; the
// card shows it once no key came for 5 seconds.
TEST(CardScenario, AnotherWorkstationsChangeShowsAfterFiveQuietSeconds) {
  std::string other = "'" + (test::binary_dir() / "tools" / "kvel-eval").string() + "'";
  const std::string change =
      card("  MEMOWRIT('change.txt', \"DBUSEAREA(.T., NIL, 'goods', 'G', .T.)\" + CHR(10) + \"DBRLOCK()\" + CHR(10) + "
           "\"FIELDPUT(3, 77)\" + CHR(10) + \"DBCOMMIT()\" + CHR(10) + \"DBUNLOCK()\" + CHR(10))\n",
           std::string(kGoodsCard).replace(std::string(kGoodsCard).find("G;3;16;;NAME;@!"), 15,
                                           "G;3;16;;NAME;@!;;;IF(FILE('other.done'), NIL, (SWPRUNCMD(\"" +
                                               other + " <change.txt >/dev/null\"), MEMOWRIT('other.done', 'x')))"));
  const Case refresh = {"a change of another workstation shows after 5 quiet seconds", change.c_str(), ".", "0",
                        "run kvel\ncheckpoint first\nexpect row 7 col 26 \"   10\"\n"
                        "pause 6\ncheckpoint later\nexpect row 7 col 26 \"   77   Сумма 115.50\"\n"
                        "key Esc\nat end\nexpect exit 0\nexpect file other.done exists\n"};
  run_case(refresh);
}

}  // namespace
}  // namespace kvel::scenario
