// Spreadsheet and office-suite exports run for real: LibreOffice from the
// machine, started once for this test process and kept between the tests
// as the runner keeps it between calls. The documents that the macros
// write are read back through the suite and their cells compared.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/cp866_text.h"
#include "common/runner_fixture.h"
#include "office/sample_macros.h"
#include "platform/eval/eval.h"
#include "platform/office/bridge.h"
#include "platform/office/remote.h"
#include "support/test_support.h"

namespace kvel {
namespace {

using common::to866;
using eval::Value;
namespace fs = std::filesystem;

// Points the office finder at a search path for the lifetime of the guard.
class OfficePath {
 public:
  // Remembers any earlier value of KVEL_OFFICE_PATH and then overwrites it, since the third
  // argument 1 forces replacement. The OfficeMissing tests pass "" here and then expect every
  // function to answer as if the suite were absent.
  explicit OfficePath(const char* path) {
    if (const char* old = std::getenv("KVEL_OFFICE_PATH")) old_ = old;
    setenv("KVEL_OFFICE_PATH", path, 1);
  }
  // Puts the saved value back, or removes the variable if it was unset when the guard was made. A
  // variable that was absent before therefore ends up absent again, not set to "".
  ~OfficePath() {
    if (old_) {
      setenv("KVEL_OFFICE_PATH", old_->c_str(), 1);
    } else {
      unsetenv("KVEL_OFFICE_PATH");
    }
  }

 private:
  // Empty when KVEL_OFFICE_PATH was unset at construction; this keeps "unset" apart from "set to
  // an empty string".
  std::optional<std::string> old_;
};

// An error of the expression fails the test with its description.
Value ev(test::RunnerFixture& f, const std::string& utf8_text) {
  // The UTF-8 expression goes through to866 before evaluation, and an error's description comes
  // back through from866 for the failure message. A Break without an error object is reported as
  // BREAK. A NIL Value is then returned, so the caller's comparison still runs and shows "NIL".
  try {
    return eval::evaluate(f.rt(), to866(utf8_text));
  } catch (const eval::Break& b) {
    const eval::ErrorObject* e = eval::error_of(b.value);
    ADD_FAILURE() << utf8_text << ": " << (e ? common::from866(e->description) : "BREAK");
    return Value();
  }
}

// Renders a Value as the short text the case tables compare. Numbers go through as_int, so only
// integer results are meaningful here; cell amounts are compared as Str() text instead. Strings
// are converted back with from866, and any other type becomes the single character from valtype().
std::string shown(const Value& v) {
  switch (v.type()) {
    case eval::Type::Nil:
      return "NIL";
    case eval::Type::Logical:
      return v.as_logical() ? ".T." : ".F.";
    case eval::Type::Number:
      return std::to_string(v.as_int());
    case eval::Type::String:
      return common::from866(v.as_string());
    default:
      return std::string(1, v.valtype());
  }
}

// Decided by usable() on the finder's result; OfficeSuite::SetUp skips every fixture test when
// this is false.
bool suite_installed() { return office::find_office().usable(); }

TEST(OfficeMissing, EveryFunctionAnswersAsWithoutTheProgram) {
  // The empty search path stays in force for the whole test and is restored when the guard goes
  // out of scope.
  OfficePath nowhere("");
  struct Case {
    const char* expr;
    const char* result;
  };
  static const Case cases[] = {
      {"REGISOFFICE(1)", ".F."},        {"REGISOFFICE(2)", ".F."},
      {"REGOFFICETYPE()", "0"},         {"REGAPPNAME(1)", ""},
      {"REGAPPNAME('com.sun.star.ServiceManager')", ""},
      {"MSORUNMACRO('t.xlsx', 'd.txt', 'r.xlsx', 'm.bas')", "NIL"},
      {"OORUNMACRO('t.ods', 'd.txt', 'r.ods', 'm.bas')", "NIL"},
      {"MSOGETAPP()", "NIL"},           {"OOGETSERVICEMANAGER()", "NIL"},
      {"OOGETINSTANCE('com.sun.star.frame.Desktop')", "NIL"},
  };
  // One fixture serves all cases, so anything a call leaves behind in the runtime is visible to
  // the later cases.
  test::RunnerFixture f;
  for (const Case& c : cases) EXPECT_EQ(shown(ev(f, c.expr)), c.result) << c.expr;
  // Besides returning NIL, neither run may create its result file in the fixture directory.
  EXPECT_FALSE(fs::exists(f.dir() / "r.xlsx"));
  EXPECT_FALSE(fs::exists(f.dir() / "r.ods"));
}

// The runs and the getters differ in tracing. MSORUNMACRO and OORUNMACRO only show a dialog and
// leave the trace empty or absent. MSOGETAPP and OOGETSERVICEMANAGER both show the text and write
// it to _trace.log.
TEST(OfficeMissing, RunsTellTheUserWhatIsMissing) {
  OfficePath nowhere("");
  struct Case {
    const char* expr;
    const char* line;  // a line of the dialog
    const char* trace;  // "" when nothing is traced
  };
  static const Case cases[] = {
      {"MSORUNMACRO('t', 'd', 'r', 'm')", "Не установлен Excel.Application", ""},
      {"OORUNMACRO('t', 'd', 'r', 'm')", "Не установлен com.sun.star.ServiceManager", ""},
      {"MSOGETAPP()", "Excel.Application не доступен !", "Excel.Application не доступен !"},
      {"OOGETSERVICEMANAGER()", "com.sun.star.ServiceManager не доступен !",
       "com.sun.star.ServiceManager не доступен !"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh fixture, so the dialog and the trace start empty. The script names a
    // checkpoint "shown", whose screen rows are read below, followed by an Enter key.
    test::RunnerFixture f("checkpoint shown\nkey Enter");
    ev(f, c.expr);
    std::string screen;
    // The 25 captured rows are joined with newlines, and the dialog line is searched for anywhere
    // in that text.
    for (int r = 0; r < 25; ++r) screen += f.row("shown", r) + "\n";
    EXPECT_NE(screen.find(c.line), std::string::npos) << c.expr << "\n" << screen;
    // A missing trace file counts as an empty trace, so the "" cases pass whether or not the file
    // exists.
    std::string trace = fs::exists(f.dir() / "_trace.log") ? test::read_file(f.dir() / "_trace.log") : "";
    // A non-zero first character means a trace text is expected.
    if (*c.trace) {
      // The expected text goes through to866 because the trace file holds the converted bytes,
      // while the screen rows are compared with the UTF-8 line as written.
      EXPECT_NE(trace.find(to866(c.trace)), std::string::npos) << c.expr;
    } else {
      EXPECT_EQ(trace, "") << c.expr;
    }
  }
}

// The cases run in order on one fixture. A positive number is stored; 0 and the text '5' are
// refused with .F. and leave the earlier 77 in place, as the last GETFOREGROUNDWINDOW shows.
TEST(OfficeWindows, ForegroundWindowIsKept) {
  test::RunnerFixture f;
  struct Case {
    const char* expr;
    const char* result;
  };
  static const Case cases[] = {
      {"SETFOREGROUNDWINDOW(77)", ".T."}, {"GETFOREGROUNDWINDOW()", "77"},
      {"SETFOREGROUNDWINDOW(0)", ".F."},  {"SETFOREGROUNDWINDOW('5')", ".F."},
      {"GETFOREGROUNDWINDOW()", "77"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(ev(f, c.expr)), c.result) << c.expr;
}

TEST(OfficeAddress, FileNamesBecomeFileAddresses) {
  test::RunnerFixture f;
  // The expected relative result is built from the test process's current directory, not from the
  // fixture's directory.
  std::string here = fs::current_path().string();
  struct Case {
    std::string expr;
    std::string result;
  };
  const Case cases[] = {
      {"OOCONVERTTOURL('')", "NIL"},
      {"OOCONVERTTOURL(5)", "NIL"},
      {"OOCONVERTTOURL('/r/out.ods')", "file:///r/out.ods"},
      {"OOCONVERTTOURL('/r/a b#1%.ods')", "file:///r/a%20b%231%25.ods"},
      {"OOCONVERTTOURL('sub\\out.ods')", "file://" + here + "/sub/out.ods"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(ev(f, c.expr)), c.result) << c.expr;
}

// The tests below need the suite itself.
class OfficeSuite : public ::testing::Test {
 protected:
  // GTEST_SKIP inside SetUp keeps the test body from running at all.
  void SetUp() override {
    if (!suite_installed()) GTEST_SKIP() << "LibreOffice with python3-uno is not installed";
  }

  // An empty spreadsheet stored in a format of the suite.
  void make_template(test::RunnerFixture& f, const std::string& name, const char* filter) {
    // Opens a new spreadsheet from private:factory/scalc, stores it at the file URL of name with
    // the given FilterName, then closes it. The ASSERTs here return only from this helper, so a
    // caller carries on even if storing failed.
    eval::Runtime& rt = f.rt();
    Value desktop = ev(f, "OOGETINSTANCE('com.sun.star.frame.Desktop')");
    ASSERT_TRUE(office::is_remote(desktop));
    // The function is called directly with args() because desktop is a C++ Value, not a variable
    // an expression could name.
    Value doc = eval::call_function(rt, "OOLOADURL", args({desktop, Value::string("private:factory/scalc")}));
    ASSERT_TRUE(office::is_remote(doc));
    // The FilterName property is wrapped in a one-element array, which is passed as the second
    // argument of storeToURL.
    Value filt = office::property(rt, "FilterName", Value::string(filter)).value;
    Value props = Value::new_array();
    props.as_array()->items.push_back(filt);
    // The URL is made by OOCONVERTTOURL, so relative names resolve the same way they do in the run
    // functions' own tests.
    std::string url = shown(ev(f, "OOCONVERTTOURL('" + name + "')"));
    office::Outcome s = office::remote_call(rt, doc, "storeToURL", {Value::string(url), props});
    ASSERT_TRUE(s.ok()) << s.error;
    office::remote_call(rt, doc, "close", {Value::logical(true)});
  }

  // Cells of the first sheet, read back through the suite: "text|number" per row.
  std::vector<std::string> cells(test::RunnerFixture& f, const std::string& name, int rows) {
    ev(f, "OOGETSERVICEMANAGER(.T.)");  // the kept one may belong to a suite that has ended
    // The document is kept in the variable oDoc so that each per-cell expression below can reach
    // it.
    ev(f, "oDoc := OOLOADURL(OOGETINSTANCE('com.sun.star.frame.Desktop'), OOCONVERTTOURL('" +
              name + "'))");
    std::vector<std::string> out;
    // Each row gives column 0's text and column 1's value, formatted by Str(v, 6, 1) and joined
    // with '|'. For example, 100.5 becomes "Ivanov| 100.5", 42 becomes "Petrov|  42.0", and an
    // untouched row gives "|   0.0".
    for (int r = 0; r < rows; ++r) {
      std::string row = std::to_string(r);
      out.push_back(
          shown(ev(f, "oDoc:getSheets():getByIndex(0):getCellByPosition(0, " + row + "):getString()")) +
          "|" +
          shown(ev(f, "Str(oDoc:getSheets():getByIndex(0):getCellByPosition(1, " + row +
                          "):getValue(), 6, 1)")));
    }
    // Closing with .T. releases the document, so a later cells call or run can open the same file
    // again.
    ev(f, "oDoc:close(.T.)");
    return out;
  }

  // The vector is moved into a function-static, so the pointer and count inside Args stay valid
  // after return. Each call replaces the previous contents, so only the most recent Args from here
  // may be in use.
  static eval::Args args(std::vector<Value> v) {
    static std::vector<Value> keep;
    keep = std::move(v);
    return eval::Args(keep.data(), keep.size());
  }

  // Reads the same 25 screen rows as the missing-suite test, at the named checkpoint.
  std::string screen_text(test::RunnerFixture& f, const std::string& checkpoint) {
    std::string s;
    for (int r = 0; r < 25; ++r) s += f.row(checkpoint, r) + "\n";
    return s;
  }
};

// REGISOFFICE is true only for the numbers 1 and 2. Number 2, or the service manager name in any
// letter case, gives the product name plus " Service Manager". The other application name begins
// with the product's first word plus " Calc". Other numbers and names give "".
TEST_F(OfficeSuite, RegistryNamesTheInstalledSuite) {
  test::RunnerFixture f;
  std::string product = office::find_office().product;
  // Takes the text up to the first space, or the whole product if there is none (npos). For
  // example, with "Abc Def", first is "Abc" and Left takes 3 + 5 = 8 characters, which covers "Abc
  // Calc".
  std::string first = product.substr(0, product.find(' '));
  struct Case {
    std::string expr;
    std::string result;
  };
  const Case cases[] = {
      {"REGISOFFICE(1)", ".T."},
      {"REGISOFFICE(2)", ".T."},
      {"REGISOFFICE(3)", ".F."},
      {"REGISOFFICE('1')", ".F."},
      {"REGOFFICETYPE()", "1"},
      {"REGAPPNAME(2)", product + " Service Manager"},
      {"REGAPPNAME('com.sun.star.servicemanager')", product + " Service Manager"},
      {"Left(REGAPPNAME('Excel.Application'), " + std::to_string(first.size() + 5) + ")",
       first + " Calc"},
      {"REGAPPNAME(3)", ""},
      {"REGAPPNAME('Word.Application')", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(ev(f, c.expr)), c.result) << c.expr;
}

// Each case has a missing macro or data file, an empty result or template name, or an unwritable
// result directory. In every case the call must stop before either "old" result file changes. The
// empty-name cases end without any dialog.
TEST_F(OfficeSuite, FilesAreCheckedBeforeTheResultIsReplaced) {
  struct Case {
    const char* expr;
    const char* line;  // a line of the dialog; "" when the call ends without one
  };
  static const Case cases[] = {
      {"MSORUNMACRO('t.xlsx', 'd.txt', 'r.xlsx', 'none.bas')", "Не найден файл: "},
      {"OORUNMACRO('t.ods', 'none.txt', 'r.ods', 'm.bas')", "Не найден файл: "},
      {"MSORUNMACRO('t.xlsx', 'd.txt', '', 'm.bas')", ""},
      {"OORUNMACRO('', 'd.txt', 'r.ods', 'm.bas')", ""},
      {"MSORUNMACRO('t.xlsx', 'd.txt', 'no/dir/r.xlsx', 'm.bas')", "Ошибка записи файла: "},
      {"OORUNMACRO('t.ods', 'd.txt', 'no/dir/r.ods', 'm.bas')", "Ошибка записи файла: "},
  };
  for (const Case& c : cases) {
    test::RunnerFixture f("checkpoint shown\nkey Enter");
    // The inputs hold only "x", which is not a usable document, so these cases depend on the
    // checks failing first.
    for (const char* name : {"t.xlsx", "t.ods", "d.txt", "m.bas"}) test::write_file(f.dir() / name, "x");
    test::write_file(f.dir() / "r.xlsx", "old");
    test::write_file(f.dir() / "r.ods", "old");
    ev(f, c.expr);
    std::string s = screen_text(f, "shown");
    if (*c.line) {
      EXPECT_NE(s.find(c.line), std::string::npos) << c.expr << "\n" << s;
    } else {
      // A null result from at("shown") is taken to mean the dialog checkpoint was never reached.
      EXPECT_EQ(f.at("shown"), nullptr) << c.expr << ": no dialog\n" << s;
    }
    EXPECT_EQ(test::read_file(f.dir() / "r.xlsx"), "old") << c.expr;
    EXPECT_EQ(test::read_file(f.dir() / "r.ods"), "old") << c.expr;
  }
}

TEST_F(OfficeSuite, BadArgumentsGiveNothing) {
  test::RunnerFixture f;  // the dialogs close with Esc when the keys run out
  // The module file is valid, so the OOADDMODULE case with an empty name can fail only because of
  // the name.
  test::write_file(f.dir() / "m.bas", "Sub X\nEnd Sub\n");
  struct Case {
    const char* expr;
    const char* result;
  };
  static const Case cases[] = {
      {"OOLOADURL(5, 'private:factory/scalc')", "NIL"},
      {"OOLOADURL(OOGETINSTANCE('com.sun.star.frame.Desktop'), 'file:///no/such.ods')", "NIL"},
      {"OOGETINSTANCE('com.sun.star.no.Such')", "NIL"},
      {"OOGETLIB('')", "NIL"},
      {"OOADDMODULE('Standard', '', 'm.bas')", "NIL"},
      {"OOADDMODULE('Standard', 'KvelX', 'none.bas')", "NIL"},
      {"OODELMODULE(NIL, 'KvelX')", ".F."},
      {"OOSCREENOFF(NIL)", ".F."},
      {"OOSCREENON('text')", ".F."},
      {"MSOOPENDOC('none.xlsx')", "NIL"},
      {"MSOGETWINDOW(5)", "NIL"},
      {"MSOADDMODULE(NIL, 'm.bas')", "NIL"},
      {"MSODELMODULE(NIL, 'Module1')", ".F."},
      {"MSORESTSTATE('x')", "NIL"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(ev(f, c.expr)), c.result) << c.expr;
  // At least one case must write the module-import error line to the trace; it is searched for in
  // converted form.
  EXPECT_NE(test::read_file(f.dir() / "_trace.log").find(to866("Ошибка импорта модуля в VBA")),
            std::string::npos);
}

// Calling a member that the remote object lacks raises a Break. Its error object names TOLEAUTO as
// the subsystem and the member, spelled exactly as called, as the operation.
TEST_F(OfficeSuite, UnknownMemberIsAnAutomationError) {
  test::RunnerFixture f;
  Value lib = ev(f, "OOGETLIB('Standard')");
  ASSERT_TRUE(office::is_remote(lib));
  // Declared as a public variable so that eval::evaluate can reach it directly; ev would swallow
  // the Break this test needs to catch.
  f.rt().memvars().declare_public("OLIB", lib);
  try {
    eval::evaluate(f.rt(), "OLIB:noSuchMember(1)");
    ADD_FAILURE() << "no error raised";
  } catch (const eval::Break& b) {
    const eval::ErrorObject* e = eval::error_of(b.value);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->subsystem, "TOLEAUTO");
    // As written: the suite's names are case-sensitive.
    EXPECT_EQ(e->operation, "noSuchMember");
    EXPECT_NE(e->description.find("noSuchMember"), std::string::npos) << e->description;
  }
}

// The order matters here. One OOSCREENOFF locks the controllers and one OOSCREENON unlocks them
// again, so a repeated OFF adds no second lock level. An ON on an unlocked document still answers
// .T.
TEST_F(OfficeSuite, StructuresAndScreenLocks) {
  test::RunnerFixture f;
  ev(f, "oDoc := OOLOADURL(OOGETINSTANCE('com.sun.star.frame.Desktop'), 'private:factory/scalc')");
  struct Case {
    const char* expr;
    const char* result;
  };
  static const Case cases[] = {
      {"OOGETPROP('Hidden', .T.):Name", "Hidden"},
      {"OOGETPROP('Hidden', .T.):Value", ".T."},
      {"OOGETSTRUCTURE('com.sun.star.awt.Point'):X", "0"},
      {"OOGETSTRUCTURE('com.sun.star.no.Such')", "NIL"},
      {"OOSCREENOFF(oDoc)", ".T."},
      {"oDoc:hasControllersLocked()", ".T."},
      {"OOSCREENOFF(oDoc)", ".T."},  // already locked: nothing more
      {"OOSCREENON(oDoc)", ".T."},
      {"oDoc:hasControllersLocked()", ".F."},
      {"OOSCREENON(oDoc)", ".T."},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(ev(f, c.expr)), c.result) << c.expr;
  // Closes the scratch document so it does not stay open in the kept suite.
  ev(f, "oDoc:close(.T.)");
}

TEST_F(OfficeSuite, BasicMacroFillsTheDocument) {
  test::RunnerFixture f;
  make_template(f, "tpl.ods", "calc8");
  test::write_file(f.dir() / "kvel.bas", test::kBasicModule);
  test::write_file(f.dir() / "data.txt", "Ivanov;100.5\nPetrov;42\n");
  // A lock file of an earlier run that did not end well.
  test::write_file(f.dir() / ".~lock.out.ods#", "stale");
  // The run must remove the stale lock file, as checked below, before the result is written.
  ev(f, "OORUNMACRO('tpl.ods', 'data.txt', 'out.ods', 'kvel.bas')");
  // The run drops its service-manager handle, while the suite process stays up for the next call.
  EXPECT_EQ(shown(ev(f, "OSERVICEMANAGER")), "NIL") << "released after the run";
  EXPECT_TRUE(office::Bridge::instance().alive()) << "the suite is kept for the next call";
  EXPECT_FALSE(fs::exists(f.dir() / ".~lock.out.ods#"));
  EXPECT_EQ(cells(f, "out.ods", 3),
            (std::vector<std::string>{"Ivanov| 100.5", "Petrov|  42.0", "|   0.0"}));
  EXPECT_EQ(shown(ev(f, "GETFOREGROUNDWINDOW()")), "2");
  // The module is gone from the application library again.
  EXPECT_EQ(shown(ev(f, "OOGETLIB('Standard'):hasByName('Kvel')")), ".F.");
}

// With empty data, the Basic macro reads no lines, so n stays 0 and it returns a text of three
// ';'-separated parts. The dialog shows the header, the message part and the trace hint. The trace
// holds TOLEAUTO, 12 and 7, each marked as >>>…<<<. Unlike a successful run, a failed one stops
// the suite.
TEST_F(OfficeSuite, BasicMacroErrorIsShownAndTraced) {
  test::RunnerFixture f("checkpoint failed\nkey Enter");
  make_template(f, "tpl.ods", "calc8");
  test::write_file(f.dir() / "kvel.bas", test::kBasicModule);
  test::write_file(f.dir() / "empty.txt", "");
  ev(f, "OORUNMACRO('tpl.ods', 'empty.txt', 'out.ods', 'kvel.bas')");
  std::string s = screen_text(f, "failed");
  EXPECT_NE(s.find("Ошибка при выгрузке данных в "), std::string::npos) << s;
  EXPECT_NE(s.find("Нет данных"), std::string::npos) << s;
  EXPECT_NE(s.find("(см. _trace.log)"), std::string::npos) << s;
  std::string trace = test::read_file(f.dir() / "_trace.log");
  EXPECT_NE(trace.find(to866("Ошибка в работе макроса в ")), std::string::npos);
  EXPECT_NE(trace.find(">>>TOLEAUTO<<<"), std::string::npos) << trace;
  EXPECT_NE(trace.find(">>>12<<<"), std::string::npos) << trace;
  EXPECT_NE(trace.find(">>>7<<<"), std::string::npos) << trace;
  EXPECT_FALSE(office::Bridge::instance().alive()) << "a failed run ends the suite";
}

TEST_F(OfficeSuite, ModuleTextIsTheFileExactly) {
  test::RunnerFixture f;
  // 300 bytes: more than one block of a buffered read, the last one short.
  std::string text = "Sub Nothing()\n" + std::string(277, '\'') + "\nEnd Sub\n";
  ASSERT_EQ(text.size(), 300u);
  test::write_file(f.dir() / "m.bas", text);
  // A result of ValType "O" means the module was added. The source read back must then match the
  // file byte for byte.
  ASSERT_EQ(shown(ev(f, "ValType(OOADDMODULE('Standard', 'KvelT', 'm.bas'))")), "O");
  EXPECT_EQ(shown(ev(f, "OOGETLIB('Standard'):getByName('KvelT')")), text);
  EXPECT_EQ(shown(ev(f, "OODELMODULE('Standard', 'KvelT')")), ".T.");
  EXPECT_EQ(shown(ev(f, "OODELMODULE('Standard', 'KvelT')")), ".T.") << "absent is no failure";
  EXPECT_EQ(shown(ev(f, "OOGETLIB('Standard'):hasByName('KvelT')")), ".F.");
}

// The sheet module counts rows from 1 (Cells(r, 1) and Range("B" & r)), which puts its first line
// on the row that cells() reads as 0. The second run must reuse the very same OAPPLICATION object,
// as checked with identical().
TEST_F(OfficeSuite, SpreadsheetMacroFillsTheWorkbook) {
  test::RunnerFixture f;
  make_template(f, "tpl.xlsx", "Calc MS Excel 2007 XML");
  test::write_file(f.dir() / "export.bas", test::kSheetModule);
  test::write_file(f.dir() / "data.txt", "Sidorov;7.5\nKozlov;3\n");
  ev(f, "MSORUNMACRO('tpl.xlsx', 'data.txt', 'out.xlsx', 'export.bas')");
  EXPECT_EQ(cells(f, "out.xlsx", 2), (std::vector<std::string>{"Sidorov|   7.5", "Kozlov|   3.0"}));
  Value kept = ev(f, "OAPPLICATION");
  ASSERT_TRUE(office::is_remote(kept));
  // A second run reuses the kept application.
  test::write_file(f.dir() / "data.txt", "Orlov;1\n");
  ev(f, "MSORUNMACRO('tpl.xlsx', 'data.txt', 'out2.xlsx', 'export.bas')");
  EXPECT_TRUE(kept.identical(ev(f, "OAPPLICATION")));
  EXPECT_EQ(cells(f, "out2.xlsx", 1), (std::vector<std::string>{"Orlov|   1.0"}));
}

// The sheet module returns its error text as soon as it reads a line named "fail", before writing
// any cell. A failed run also clears OAPPLICATION and stops the bridge.
TEST_F(OfficeSuite, SpreadsheetMacroErrorIsShownAndTraced) {
  test::RunnerFixture f("checkpoint failed\nkey Enter");
  make_template(f, "tpl.xlsx", "Calc MS Excel 2007 XML");
  test::write_file(f.dir() / "export.bas", test::kSheetModule);
  test::write_file(f.dir() / "data.txt", "fail;0\n");
  ev(f, "MSORUNMACRO('tpl.xlsx', 'data.txt', 'out.xlsx', 'export.bas')");
  std::string s = screen_text(f, "failed");
  EXPECT_NE(s.find("Ошибка при выгрузке данных в "), std::string::npos) << s;
  EXPECT_NE(s.find("Нет данных"), std::string::npos) << s;
  std::string trace = test::read_file(f.dir() / "_trace.log");
  EXPECT_NE(trace.find(">>>12<<<"), std::string::npos) << trace;
  EXPECT_NE(trace.find(">>>Main<<<"), std::string::npos) << trace;
  EXPECT_EQ(shown(ev(f, "OAPPLICATION")), "NIL") << "a failed run quits the application";
  EXPECT_FALSE(office::Bridge::instance().alive());
}

// The bridge is stopped while OAPPLICATION still holds the old application. The run must then show
// the open-file error and clear the handle, and the next run starts afresh.
TEST_F(OfficeSuite, ClosedApplicationMakesTheRunGiveUp) {
  test::RunnerFixture f("checkpoint failed\nkey Enter");
  make_template(f, "tpl.xlsx", "Calc MS Excel 2007 XML");
  test::write_file(f.dir() / "export.bas", test::kSheetModule);
  test::write_file(f.dir() / "data.txt", "Orlov;1\n");
  ASSERT_TRUE(office::is_remote(ev(f, "MSOGETAPP()")));
  office::Bridge::instance().stop();  // the user closed the application
  ev(f, "MSORUNMACRO('tpl.xlsx', 'data.txt', 'out.xlsx', 'export.bas')");
  EXPECT_NE(screen_text(f, "failed").find("Ошибка открытия файла"), std::string::npos)
      << screen_text(f, "failed");
  EXPECT_EQ(shown(ev(f, "OAPPLICATION")), "NIL");
  // The next run starts the application again.
  ev(f, "MSORUNMACRO('tpl.xlsx', 'data.txt', 'out.xlsx', 'export.bas')");
  EXPECT_EQ(cells(f, "out.xlsx", 1), (std::vector<std::string>{"Orlov|   1.0"}));
}

// The macro loops forever with Wait 100, so only the timeout can end the run. The timeout is
// lowered for this one run and removed afterwards, whatever value it had before. The next run with
// a working module must get a suite that answers.
TEST_F(OfficeSuite, HangingMacroIsGivenUp) {
  test::RunnerFixture f("checkpoint failed\nkey Enter");
  make_template(f, "tpl.ods", "calc8");
  test::write_file(f.dir() / "loop.bas",
                   "Function Main(sPath As String) As String\n"
                   "  Do\n"
                   "    Wait 100\n"
                   "  Loop\n"
                   "End Function\n");
  test::write_file(f.dir() / "data.txt", "Orlov;1\n");
  {
    // ev catches Break itself, so unsetenv is reached even when the run fails.
    setenv("KVEL_OFFICE_TIMEOUT", "10", 1);
    ev(f, "OORUNMACRO('tpl.ods', 'data.txt', 'out.ods', 'loop.bas')");
    unsetenv("KVEL_OFFICE_TIMEOUT");
  }
  std::string s = screen_text(f, "failed");
  EXPECT_NE(s.find("did not answer in time"), std::string::npos) << s;
  // The next export gets a suite that answers.
  test::write_file(f.dir() / "kvel.bas", test::kBasicModule);
  ev(f, "OORUNMACRO('tpl.ods', 'data.txt', 'out.ods', 'kvel.bas')");
  EXPECT_EQ(cells(f, "out.ods", 1), (std::vector<std::string>{"Orlov|   1.0"}));
}

// One workstation's export, run by the test below in processes of its own:
// the directory and the name of its data come from the environment.
TEST(OfficeWorker, DISABLED_ExportsForAnotherProcess) {
  // The DISABLED_ prefix makes gtest skip this test unless the parent's flags enable it. Every
  // path is built from the directory given, so the worker does not depend on its own current
  // directory.
  const char* dir = std::getenv("KVEL_OFFICE_WORK_DIR");
  const char* name = std::getenv("KVEL_OFFICE_WORK_NAME");
  ASSERT_TRUE(dir && name);
  test::RunnerFixture f;
  std::string d = dir;
  ev(f, "OORUNMACRO('" + d + "/tpl.ods', '" + d + "/" + name + ".txt', '" + d + "/" + name +
            ".ods', '" + d + "/kvel.bas')");
  EXPECT_TRUE(fs::exists(d + "/" + name + ".ods"));
}

// Two children each re-run this binary, filtered down to the worker test, so both exports run
// against the suite at the same time. The parent then waits for both to finish and reads both
// results.
TEST_F(OfficeSuite, TwoWorkstationsExportAtOnce) {
  test::RunnerFixture f;
  make_template(f, "tpl.ods", "calc8");
  test::write_file(f.dir() / "kvel.bas", test::kBasicModule);
  test::write_file(f.dir() / "a.txt", "Alpha;1\n");
  test::write_file(f.dir() / "b.txt", "Beta;2\nGamma;3\n");
  std::vector<pid_t> workers;
  for (const char* name : {"a", "b"}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The variables are set only in the child after fork, so the parent's environment is
      // unchanged.
      setenv("KVEL_OFFICE_WORK_DIR", f.dir().path().c_str(), 1);
      setenv("KVEL_OFFICE_WORK_NAME", name, 1);
      execl("/proc/self/exe", "office_tests", "--gtest_also_run_disabled_tests",
            "--gtest_filter=OfficeWorker.DISABLED_ExportsForAnotherProcess", nullptr);
      // Reached only if execl fails. _exit ends the forked copy without running exit handlers or
      // continuing the parent's test.
      _exit(127);
    }
    workers.push_back(pid);
  }
  for (pid_t pid : workers) {
    int status = 0;
    // Waits for each worker in turn; a worker killed by a signal fails WIFEXITED and so fails the
    // check.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
  }
  // Read in the parent after both workers have ended: one row from a.txt and two from b.txt.
  EXPECT_EQ(cells(f, "a.ods", 1), (std::vector<std::string>{"Alpha|   1.0"}));
  EXPECT_EQ(cells(f, "b.ods", 2), (std::vector<std::string>{"Beta|   2.0", "Gamma|   3.0"}));
}

}  // namespace
}  // namespace kvel
