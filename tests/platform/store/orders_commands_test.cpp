// Order scopes and key positions, the table and order information
// functions, and the functions behind the table commands (LOCATE, SORT,
// TOTAL, UPDATE, JOIN, LIST, record transfer), on small tables the tests
// write.
#include <gtest/gtest.h>

#include "session.h"
#include "support/test_support.h"

namespace kvel::test {
namespace {

class OrdersCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.rt.settings().deleted = false;
    // Ten records: CODE "A01".."A10", GRP cycling 2 3 1, AMT = record * 1.5,
    // NAME "abc" and "ABD" in turn; an index on CODE.
    s.run("DBCREATE(" + q("t") +
          ", {{\"CODE\", \"C\", 4, 0}, {\"GRP\", \"N\", 2, 0}, {\"AMT\", \"N\", 8, 2}, "
          "{\"NAME\", \"C\", 6, 0}})");
    s.run("DBUSEAREA(.T.,, " + q("t") + ", \"T\", .F.)");
    for (int i = 1; i <= 10; ++i) {
      std::string n = std::to_string(i);
      s.run("(DBAPPEND(), T->CODE := \"A\" + PADL(\"" + n + "\", 2, \"0\"), T->GRP := " +
            std::to_string(i % 3 + 1) + ", T->AMT := " + n + " * 1.5, T->NAME := " +
            (i % 2 ? "\"abc\"" : "\"ABD\"") + ")");
    }
    s.run("ORDCREATE(" + q("code") + ",, \"CODE\")");
  }
  std::string p(const std::string& name) const { return (tmp / name).string(); }
  std::string q(const std::string& name) const { return "\"" + p(name) + "\""; }
  // The value of an expression as text: numbers as STR shows them without
  // blanks, logicals as .T./.F.
  std::string v(const std::string& expr) {
    eval::Value r = s.run("(X__ := " + expr +
                          ", IF(VALTYPE(X__) == \"N\", LTRIM(STR(X__)), IF(VALTYPE(X__) == "
                          "\"L\", IF(X__, \".T.\", \".F.\"), X__)))");
    return r.is_string() ? r.as_string() : "(" + s.canon(expr) + ")";
  }
  // Record numbers from the top of the order to its end.
  std::string walk() {
    return s.run("(R := \"\", DBGOTOP(), DBEVAL({|| R += LTRIM(STR(RECNO())) + \" \"},,, , , .T.), "
                 "TRIM(R))")
        .as_string();
  }
  TempDir tmp;
  Session s;
};

TEST_F(OrdersCommandsTest, ScopesBoundEveryMoveSeekAndCount) {
  s.run("ORDSCOPE(0, \"A03\")");
  s.run("ORDSCOPE(1, \"A06\")");
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {"(DBGOTOP(), RECNO())", "3"},
      {"(DBGOBOTTOM(), RECNO())", "6"},
      {"(DBGOTOP(), DBSKIP(-1), STR(RECNO(), 2) + IF(BOF(), \"B\", \"-\"))", " 3B"},
      {"(DBGOBOTTOM(), DBSKIP(), EOF())", ".T."},
      {"(DBSEEK(\"A08\"), FOUND() .OR. !EOF())", ".F."},
      {"(DBSEEK(\"A05\"), RECNO())", "5"},
      {"ORDKEYCOUNT()", "4"},
      {"(DBGOTO(5), ORDKEYNO())", "3"},
      {"(DBGOTO(9), ORDKEYNO())", "0"},
      {"(ORDKEYGOTO(2), RECNO())", "4"},
      {"ORDSCOPE(0)", "A03"},
  };
  for (const Case& c : cases) EXPECT_EQ(v(c.expr), c.want) << c.expr;
  EXPECT_EQ(walk(), "3 4 5 6");
  // Clearing the scopes gives the whole order back.
  s.run("ORDSCOPE(0, NIL)");
  s.run("ORDSCOPE(1, NIL)");
  EXPECT_EQ(v("ORDKEYCOUNT()"), "10");
  EXPECT_EQ(v("(DBGOTOP(), RECNO())"), "1");
  // Without an order the key number is the record number.
  EXPECT_EQ(v("(DBSETORDER(0), DBGOTO(7), ORDKEYNO())"), "7");
  EXPECT_TRUE(s.errors.empty()) << s.errors.front();
}

TEST_F(OrdersCommandsTest, ConditionsDirectionAndOrderFacts) {
  s.run("ORDCONDSET(\"GRP == 2\", {|| GRP == 2},,,,,,,,, .T.)");
  s.run("ORDCREATE(" + q("grp2") + ", \"G2\", \"CODE\")");
  EXPECT_EQ(v("ORDFOR()"), "GRP == 2");
  EXPECT_EQ(v("ORDDESCEND()"), ".T.");
  EXPECT_EQ(v("ORDKEYCOUNT()"), "4");
  EXPECT_EQ(walk(), "10 7 4 1");
  EXPECT_EQ(v("DBORDERINFO(11)"), ".T.");  // has a condition
  // A new index is the only one open afterwards; the others come back by name.
  EXPECT_EQ(v("ORDCOUNT()"), "1");
  EXPECT_EQ(v("(ORDLISTADD(" + q("code") + "), ORDBAGNAME(2))"), "code.ntx");
  // The condition was for that index only.
  s.run("ORDCREATE(" + q("amt") + ",, \"AMT\")");
  EXPECT_EQ(v("ORDFOR()"), "");
  EXPECT_EQ(v("ORDKEYCOUNT()"), "10");
  EXPECT_EQ(v("(DBGOTO(4), ORDKEYVAL())"), "6.00");
  s.run("ORDLISTADD(" + q("grp2") + ")");
  s.run("ORDLISTADD(" + q("code") + ")");
  EXPECT_EQ(v("ORDCOUNT()"), "3");
  EXPECT_EQ(v("ORDDESTROY(\"G2\")"), ".T.");
  EXPECT_EQ(v("ORDCOUNT()"), "2");
  EXPECT_EQ(v("DBEXISTS(" + q("t") + ", " + q("grp2") + ")"), ".F.");
  EXPECT_EQ(v("DBEXISTS(" + q("t") + ", " + q("amt") + ")"), ".T.");
  // The order in focus stays in focus when another is destroyed.
  EXPECT_EQ(v("ORDKEY()"), "AMT");
  // Wildcard seek, forward and on from the current record.
  EXPECT_EQ(v("(ORDSETFOCUS(\"CODE\"), ORDWILDSEEK(\"A?7*\"), RECNO())"), "7");
  EXPECT_EQ(v("(ORDWILDSEEK(\"*1*\", .T.), RECNO())"), "10");
  EXPECT_EQ(v("(ORDWILDSEEK(\"Z*\"), IF(EOF(), \"E\", \"-\") + IF(FOUND(), \"F\", \"-\"))"),
            "E-");
  EXPECT_TRUE(s.errors.empty()) << s.errors.front();
}

TEST_F(OrdersCommandsTest, FieldsBlocksAndTableFacts) {
  EXPECT_EQ(v("(N := ARRAY(2), L := ARRAY(4), STR(AFIELDS(N,, L), 1) + N[2] + STR(L[2], 2) + "
              "VALTYPE(L[3]))"),
            "2GRP 2U");  // as far as the shortest array given
  EXPECT_EQ(v("(DBGOTO(2), B := FIELDBLOCK(\"AMT\"), EVAL(B))"), "3.00");
  s.run("EVAL(B, 7.25)");
  EXPECT_EQ(v("AMT"), "7.25");
  EXPECT_EQ(v("FIELDTYPE(3) + STR(FIELDLEN(3), 2) + STR(FIELDDEC(3), 2)"), "N 8 2");
  EXPECT_EQ(v("(PRIVATE_V := 5, EVAL(MEMVARBLOCK(\"PRIVATE_V\")))"), "5");
  EXPECT_EQ(s.canon("MEMVARBLOCK(\"NO_SUCH_VAR\")"), "U:NIL");
  EXPECT_EQ(v("DBINFO(7)"), "21");
  EXPECT_EQ(v("DBINFO(33)"), "T");
  EXPECT_EQ(v("DBFIELDINFO(1, 4)"), "NAME");
  EXPECT_EQ(v("(DBGOTO(3), DBDELETE(), DBRECORDINFO(1, 3))"), ".T.");
  EXPECT_EQ(v("RDDNAME() + DBTABLEEXT() + ORDBAGEXT()"), "DBFNTX.dbf.ntx");
  EXPECT_TRUE(s.errors.empty()) << s.errors.front();
  s.run("RDDSETDEFAULT(\"XYZ\")");
  ASSERT_EQ(s.errors.size(), 1u);
  // Table files: an open table is not dropped; a closed one is renamed
  // with its indexes left as they were, then dropped.
  EXPECT_EQ(v("DBDROP(" + q("t") + ")"), ".F.");
  s.run("DBCLOSEAREA()");
  EXPECT_EQ(v("DBRENAME(" + q("t") + ", " + q("u") + ")"), ".T.");
  EXPECT_EQ(v("DBEXISTS(" + q("t") + ")"), ".F.");
  EXPECT_EQ(v("DBDROP(" + q("u") + ")"), ".T.");
  EXPECT_EQ(v("DBEXISTS(" + q("u") + ")"), ".F.");
}

TEST_F(OrdersCommandsTest, LocateAndContinue) {
  s.run("__DBLOCATE({|| GRP == 3})");
  EXPECT_EQ(v("STR(RECNO(), 3) + IF(FOUND(), \"F\", \"-\")"), "  2F");
  s.run("__DBCONTINUE()");
  EXPECT_EQ(v("STR(RECNO(), 3) + IF(FOUND(), \"F\", \"-\")"), "  5F");
  s.run("(__DBCONTINUE(), __DBCONTINUE())");
  EXPECT_EQ(v("IF(FOUND(), \"F\", \"-\") + IF(EOF(), \"E\", \"-\")"), "-E");
  // A WHILE condition stops the search where it fails, not at the end.
  s.run("(DBGOTO(1), __DBLOCATE({|| GRP == 1}, {|| RECNO() < 3}))");
  EXPECT_EQ(v("STR(RECNO(), 3) + IF(FOUND(), \"F\", \"-\")"), "  3-");
  EXPECT_TRUE(s.errors.empty()) << s.errors.front();
}

TEST_F(OrdersCommandsTest, SortTotalJoinTransferAndList) {
  s.run("DBSETORDER(0)");
  s.run("__DBSORT(" + q("sorted") + ", {\"GRP /D\", \"NAME/C\", \"CODE\"})");
  s.run("__DBTOTAL(" + q("total") + ", {|| GRP}, {\"AMT\"}, NIL, NIL, NIL, NIL, .F.)");
  s.run("DBUSEAREA(.T.,, " + q("sorted") + ", \"S\", .F.)");
  EXPECT_EQ(walk(), "1 2 3 4 5 6 7 8 9 10");
  EXPECT_EQ(s.run("(R := \"\", DBEVAL({|| R += TRIM(CODE) + \" \"}), R)").as_string(),
            "A05 A02 A08 A01 A07 A04 A10 A03 A09 A06 ");
  // Totals: runs of equal GRP in record order (1 2 3 1 2 3 ...) are
  // single records, so TOTAL keeps every record; over the sorted table the
  // groups are whole.
  s.run("(DBSELECTAREA(\"S\"), __DBTOTAL(" + q("bygrp") +
        ", {|| GRP}, {\"AMT\"}, NIL, NIL, NIL, NIL, .F.))");
  s.run("DBUSEAREA(.T.,, " + q("bygrp") + ", \"G\", .F.)");
  EXPECT_EQ(s.run("(R := \"\", DBEVAL({|| R += STR(GRP, 2) + STR(AMT, 7, 2)}), R)").as_string(),
            " 3  22.50 2  33.00 1  27.00");
  s.run("DBUSEAREA(.T.,, " + q("total") + ", \"TT\", .F.)");
  EXPECT_EQ(v("LASTREC()"), "10");
  // Transfer into an open area, and a join of two areas.
  s.run("(DBSELECTAREA(\"T\"), __DBTRANS(SELECT(\"G\"), {\"GRP\", \"AMT\"}, {|| GRP == 1}))");
  EXPECT_EQ(v("(DBSELECTAREA(\"G\"), LASTREC())"), "6");
  s.run("(DBSELECTAREA(\"G\"), __DBJOIN(\"T\", " + q("joined") +
        ", {\"GRP\", \"AMT\", \"T->CODE\"}, {|| G->GRP == T->GRP .AND. G->AMT > 20}))");
  s.run("DBUSEAREA(.T.,, " + q("joined") + ", \"J\", .F.)");
  EXPECT_EQ(v("(FCOUNT() * 100 + LASTREC())"), "310");
  // LIST to a file: record numbers and the blocks' values.
  s.run("(DBSELECTAREA(\"G\"), __DBLIST(.F., {{|| GRP}, {|| CODE}}, .T., {|| RECNO() < 3},,,,,, " +
        q("list.txt") + "))");
  EXPECT_EQ(read_file(p("list.txt")), "      1  3 A05 \r\n      2  2 A01 \r\n");
  EXPECT_TRUE(s.errors.empty()) << s.errors.front();
}

TEST_F(OrdersCommandsTest, UpdateFromAnotherTableByKey) {
  s.run("DBCREATE(" + q("chg") + ", {{\"CODE\", \"C\", 4, 0}, {\"AMT\", \"N\", 8, 2}})");
  s.run("DBUSEAREA(.T.,, " + q("chg") + ", \"C\", .F.)");
  for (const char* c : {"A03", "A07", "B99"}) {
    s.run(std::string("(DBAPPEND(), C->CODE := \"") + c + "\", C->AMT := 100)");
  }
  s.run("DBSELECTAREA(\"T\")");
  // Random: each change record is looked up in T's order on CODE.
  s.run("__DBUPDATE(\"C\", {|| CODE}, .T., {|| T->AMT := T->AMT + C->AMT})");
  EXPECT_EQ(v("(DBSEEK(\"A03\"), AMT)"), "104.50");
  EXPECT_EQ(v("(DBSEEK(\"A07\"), AMT)"), "110.50");
  EXPECT_EQ(v("(DBSEEK(\"A04\"), AMT)"), "6.00");
  // In key order: both walked together.
  s.run("__DBUPDATE(\"C\", {|| CODE}, .F., {|| T->AMT := 0})");
  EXPECT_EQ(v("(DBSEEK(\"A07\"), AMT)"), "0.00");
  EXPECT_EQ(v("(DBSEEK(\"A05\"), AMT)"), "7.50");
  EXPECT_TRUE(s.errors.empty()) << s.errors.front();
}

}  // namespace
}  // namespace kvel::test
