// The widgets' functions called from expressions, as the application
// description calls them.
#include <gtest/gtest.h>

#include "platform/eval/eval.h"
#include "platform/platform.h"
#include "platform/rtl/rtl.h"
#include "platform/store/store.h"
#include "platform/ui/ui_fixture.h"
#include "platform/ui/ui_state.h"
#include "support/test_support.h"

namespace kvel::ui {
namespace {

using eval::Value;
using test::K;
using test::UiFixture;

// Converts a Break raised by the expression into a "break:" string with the error's description
// and operation, or "?" when the value is not an error object. This lets a failing case show the
// error in the comparison instead of aborting the test.
std::string canon(UiFixture& f, const char* expr) {
  try {
    return rtl::canonical(f.rt, eval::evaluate(f.rt, expr));
  } catch (const eval::Break& b) {
    const eval::ErrorObject* e = eval::error_of(b.value);
    return "break: " + (e ? e->description + " " + e->operation : std::string("?"));
  }
}

TEST(UiFunctions, CallableFromExpressions) {
  struct Case {
    const char* what;
    std::initializer_list<K> keys;
    const char* expr;
    const char* result;
  } cases[] = {
      {"ALERT", {4, 13}, "ALERT('Save?;Really', {'Yes', 'No'})", "N:         2          2"},
      {"ALERT Esc", {27}, "ALERT('Message')", "N:         0          0"},
      {"ACHOICE",
       {24, 13},
       "ACHOICE(5, 10, 8, 20, {'one', 'two', 'three'})",
       "N:         2          2"},
      {"ACHOICE with flags",
       {24, 13},
       "ACHOICE(5, 10, 8, 20, {'one', 'two', 'three'}, {.T., .F., '1 = 1'})",
       "N:         3          3"},
      {"ACHOICE all disabled",
       {13},
       "ACHOICE(5, 10, 8, 20, {'one', 'two'}, .F.)",
       "N:         0          0"},
      {"ACHOICE user function block",
       {13},
       "ACHOICE(5, 10, 8, 20, {'one', 'two'}, .T., {|m, i, r| IIF(m == 3, 1, 2)}, 2)",
       "N:         2          2"},
      {"MEMOEDIT saves (overwrite)", {"ab", 23}, "MEMOEDIT('xyz', 5, 10, 10, 40)", "C:|abz|"},
      {"MEMOEDIT saves (insert)", {22, "ab", 23}, "MEMOEDIT('xy', 5, 10, 10, 40)", "C:|abxy|"},
      {"MEMOEDIT Esc", {"ab", 27}, "MEMOEDIT('xy', 5, 10, 10, 40)", "C:|xy|"},
      {"MEMOEDIT read-only", {"ab", 23}, "MEMOEDIT('xy', 5, 10, 10, 40, .F.)", "C:|xy|"},
      {"menu of prompts",
       {4, 13},
       "(n := 1, __ATPROMPT(10, 5, ' One '), __ATPROMPT(10, 12, ' Two '), __MENUTO({|x| IIF(x == "
       "NIL, n, n := x)}, 'n'), n)",
       "N:         2          2"},
      {"GET and READ",
       {"Z", 13, "7", 13},
       "(s := 'abc', v := 0, g := {GETNEW(5, 5, {|x| IIF(x == NIL, s, s := x)}, 's'), GETNEW(6, "
       "5,, 'v')}, "
       "READMODAL(g), s + STR(v, 3))",
       "C:|Zbc  7|"},
      {"READKEY and UPDATED",
       {"Q", 23},
       "(s := 'abc', READMODAL({GETNEW(5, 5,, 's')}), STR(READKEY(), 3) + IIF(UPDATED(), 'U', "
       "'-'))",
       "C:|270U|"},
      {"the field object in VALID",
       {"5", 13, "50", 13},
       "(v := 0, o := GETNEW(5, 5,, 'v'), o:postBlock := {|g| g:varGet() > 10}, READMODAL({o}), v)",
       "N:        50         50"},
      {"GETLIST read and discarded",
       {"x", 13},
       "(s := 'ab', GETLIST := {GETNEW(5, 5,, 's')}, __READ(), STR(LEN(GETLIST)) + s)",
       "C:|         0xb|"},
      {"GETREADER reads one field",
       {"Z", 13},
       "(s := 'abc', GETREADER(GETNEW(5, 5,, 's')), s)",
       "C:|Zbc|"},
      {"GETREADER skips a field its WHEN refuses",
       {"Z", 13},
       "(s := 'abc', g := GETNEW(5, 5,, 's'), g:preBlock := {|| .F.}, GETREADER(g), "
       "s + STR(g:exitState, 2))",
       "C:|abc 8|"},
      {"GETPOSTVALIDATE stores the buffer and asks VALID",
       {},
       "(v := 1, g := GETNEW(5, 5,, 'v'), g:postBlock := {|o| o:varGet() < 5}, g:setFocus(), "
       "GETAPPLYKEY(g, ASC('9')), a := GETPOSTVALIDATE(g), g:postBlock := {|| .T.}, "
       "IIF(a, 'y', 'n') + IIF(GETPOSTVALIDATE(g), 'y', 'n') + STR(v, 2))",
       "C:|ny 9|"},
      {"GETDOSETKEY runs a handler between stores",
       {},
       "(s := 'ab', g := GETNEW(5, 5,, 's'), g:setFocus(), GETAPPLYKEY(g, ASC('Q')), "
       "GETDOSETKEY({|p, l, v| s := s + v}, g), g:buffer)",
       "C:|Qbs|"},
      {"READKILL ends a read",
       {"x", 13, "y", 13},
       "(a := 'a', b := 'b', o := GETNEW(6, 5,, 'b'), o:postBlock := {|| READKILL(.T.), .T.}, "
       "READMODAL({GETNEW(5, 5,, 'a'), o}), a + b + IIF(READKILL(), 'k', '-'))",
       "C:|xy-|"},
      {"READFORMAT runs as the read starts",
       {13},
       "(n := 0, READFORMAT({|| n++}), s := 'a', READMODAL({GETNEW(5, 5,, 's')}), "
       "f := READFORMAT(NIL), STR(n, 1) + IIF(f == NIL, 'U', 'B') + IIF(READFORMAT() == NIL, 'U', "
       "'B'))",
       "C:|1BU|"},
      {"READUPDATED and SETCANCEL keep and give flags",
       {},
       "(a := READUPDATED(.T.), b := READUPDATED(), c := SETCANCEL(.F.), d := SETCANCEL(), "
       "IIF(a, 'T', 'F') + IIF(b, 'T', 'F') + IIF(c, 'T', 'F') + IIF(d, 'T', 'F'))",
       "C:|FTTF|"},
      {"GETLIST kept with READ SAVE",
       {13},
       "(s := 'ab', GETLIST := {GETNEW(5, 5,, 's')}, __READ(.T.), LEN(GETLIST))",
       "N:         1          1"},
  };
  for (const Case& c : cases) {
    UiFixture f(c.keys);
    // GETLIST is declared fresh for every fixture, because the __READ cases read and reset it.
    f.rt.memvars().declare_public("GETLIST", Value::new_array());
    EXPECT_EQ(canon(f, c.expr), c.result) << c.what;
  }
}

TEST(UiFunctions, BrowseObjectsFromExpressions) {
  UiFixture f;
  // skipBlock clamps the requested step so n stays between 1 and LEN(a), and returns the step it
  // actually took, as the browser expects.
  const char* expr =
      "(a := {'x', 'y', 'z'}, n := 1, b := TBROWSENEW(2, 0, 6, 20), "
      "b:goTopBlock := {|| n := 1}, b:goBottomBlock := {|| n := LEN(a)}, "
      "b:skipBlock := {|k| k := MAX(1 - n, MIN(LEN(a) - n, k)), n += k, k}, "
      "b:addColumn(TBCOLUMNNEW('Letter', {|| a[n]})), b:headSep := '-', "
      "b:forceStable(), b:down(), b:forceStable(), STR(b:rowPos, 2) + a[n])";
  EXPECT_EQ(canon(f, expr), "C:| 2y|");
  // Row 2 holds the heading and row 3 the '-' separator, so the data rows start at row 4, and the
  // third item lands on row 6.
  EXPECT_EQ(f.row(2, 0, 6), "Letter");
  EXPECT_EQ(f.row(4, 0, 6), "x     ");
  EXPECT_EQ(f.row(6, 0, 6), "z     ");
}

// DBEDIT and BROWSE on a copy of the shared table: keys move the grid, a
// user function sees the keys it does not move with, BROWSE edits in place.
TEST(UiFunctions, TableBrowsersOnTheCurrentWorkArea) {
  // The tables are copied into a temporary directory because BROWSE writes to them.
  kvel::test::TempDir dir;
  dir.copy_fixture("fix1.dbf");
  dir.copy_fixture("fix1.dbt");
  // Adds the platform functions and the table store on top of the UI fixture, so DBUSEAREA, RECNO
  // and field names can be used in expressions.
  auto with_tables = [](UiFixture& f) {
    register_platform(f.rt.registry());
    store::install_store(f.rt);
  };
  std::string open = "DBUSEAREA(.T.,, '" + (dir.path() / "fix1").string() + "', 'T1', .T., .F.)";
  {
    UiFixture f({24, 24, 13});
    with_tables(f);
    EXPECT_EQ(canon(f, (open + ", DBEDIT(0, 0, 10, 40, {'NAME', 'QTY * 2'}), RECNO()").c_str()),
              "N:         4          4");  // record 3 is deleted
    EXPECT_EQ(f.row(0, 0, 10), "NAME      ");
    EXPECT_EQ(f.row(1, 10, 3), "═╤═");
  }
  {
    // The user function logs each mode it is called with, and the letter for mode 4. The result "
    // 404x4q" means mode 0 came first, then "x" and "q" each came with mode 4. Returning 0 on "q"
    // ends DBEDIT at record 4.
    UiFixture f({test::pause(), 24, "x", 24, "q"});
    with_tables(f);
    const char* expr =
        "(m := '', DBEDIT(0, 0, 10, 40, {'NAME'}, {|mode, col| m += STR(mode, 1) + "
        "IIF(mode == 4, CHR(LASTKEY()), ''), IIF(mode == 4 .AND. LASTKEY() == ASC('q'), 0, 1)}), "
        "STR(RECNO(), 2) + m)";
    EXPECT_EQ(canon(f, (open + ", " + expr).c_str()), "C:| 404x4q|");
  }
  {
    UiFixture f({13, 25, "Smith", 13, 27});
    with_tables(f);
    // After Esc ends BROWSE, the first record's NAME holds the typed "Smith", so the edit went to
    // the table itself.
    EXPECT_EQ(canon(f, (open + ", BROWSE(), DBGOTOP(), TRIM(NAME)").c_str()), "C:|Smith|");
  }
}

}  // namespace
}  // namespace kvel::ui
