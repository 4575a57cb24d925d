// The output channels: QOUT and QQOUT on the console, the printer and the
// alternate file as the settings turn them on, DEVOUT/DEVPOS to the screen or
// the printer with its row and column, and a printer that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/eval/eval.h"
#include "platform/eval/memvars.h"
#include "platform/rtl/rtl.h"
#include "platform/ui/ui_fixture.h"
#include "support/test_support.h"

namespace kvel::ui {
namespace {

using test::UiFixture;

struct OutputWorld {
  kvel::test::TempDir dir;
  UiFixture f;
  eval::PrivateFrame frame{f.rt.memvars()};
  std::string run(const std::string& text) {
    try {
      return rtl::canonical(f.rt, eval::evaluate(f.rt, text));
    } catch (const eval::Break& b) {
      const eval::ErrorObject* e = eval::error_of(b.value);
      return e ? "ERR:" + std::to_string(e->gen_code) + ":" + e->operation : "BREAK";
    }
  }
  std::string path(const char* name) { return (dir.path() / name).string(); }
  std::string file(const char* name) { return kvel::test::read_file(dir.path() / name); }
};

TEST(Output, QoutGoesToEachChannelTheSettingsTurnOn) {
  OutputWorld w;
  w.run("SETPOS(3, 0)");
  w.run("QQOUT('a', 1, .T.)");
  EXPECT_EQ(w.f.row(3, 0, 14), "a          1 T");
  w.run("QOUT('next')");
  EXPECT_EQ(w.f.row(4, 0, 4), "next");
  EXPECT_EQ(w.run("ROW() * 100 + COL()"), "N:       404        404");

  w.run("SET(24, '" + w.path("print.prn") + "')");  // SET PRINTER TO
  w.run("SET(23, .T.)");                            // SET PRINTER ON
  w.run("SET(19, '" + w.path("alt") + "')");        // SET ALTERNATE TO (".TXT" added)
  w.run("SET(18, .T.)");                            // SET ALTERNATE ON
  w.run("SET(17, .F.)");                            // SET CONSOLE OFF
  w.run("QOUT('x'), QQOUT('y')");
  EXPECT_EQ(w.f.row(5, 0, 2), "  ");
  EXPECT_EQ(w.file("print.prn"), "\r\nxy");
  EXPECT_EQ(w.file("alt.TXT"), "\r\nxy");
  EXPECT_EQ(w.run("PROW() * 100 + PCOL()"), "N:       102        102");
  w.run("SET(23, .F.), SET(18, .F.), SET(17, .T.), QQOUT('z')");
  EXPECT_EQ(w.file("print.prn"), "\r\nxy");
  EXPECT_EQ(w.file("alt.TXT"), "\r\nxy");
  EXPECT_EQ(w.f.row(4, 4, 1), "z");
}

TEST(Output, ConsoleWrapsAndScrollsAtTheBottom) {
  OutputWorld w;
  w.run("SETPOS(23, 0), QQOUT('top')");
  w.run("SETPOS(24, 78), QQOUT('abcd')");
  EXPECT_EQ(w.f.row(22, 0, 3), "top");
  EXPECT_EQ(w.f.row(23, 78, 2), "ab");
  EXPECT_EQ(w.f.row(24, 0, 2), "cd");
  EXPECT_EQ(w.run("ROW() * 100 + COL()"), "N:      2402       2402");
}

TEST(Output, DeviceOutputToScreenOrPrinter) {
  OutputWorld w;
  w.run("DEVPOS(2, 5), DEVOUT('abc'), DEVOUTPICT(-1234.5, '@E 99,999.99')");
  EXPECT_EQ(w.f.row(2, 5, 12), "abc-1.234,50");
  w.run("SETPOS(0, 0), DISPOUTAT(7, 1, 42)");
  EXPECT_EQ(w.f.row(7, 1, 10), "        42");
  EXPECT_EQ(w.run("ROW() + COL()"), "N:         0          0");

  w.run("SET(24, '" + w.path("dev.prn") + "'), SET(20, 'PRINTER')");  // SET DEVICE TO PRINTER
  w.run("DEVPOS(1, 3), DEVOUT('ab'), DEVPOS(1, 8), DEVOUT('c'), DEVPOS(0, 1), DEVOUT('d')");
  EXPECT_EQ(w.file("dev.prn"), "\r\n   ab   c\f d");
  EXPECT_EQ(w.run("PROW() * 100 + PCOL()"), "N:         2          2");
  w.run("SETPRC(5, 0), DEVPOS(5, 2), DEVOUT('e')");
  EXPECT_EQ(w.file("dev.prn"), "\r\n   ab   c\f d  e");
  EXPECT_EQ(w.f.row(1, 0, 10), std::string(10, ' '));  // nothing of it on the screen
}

// A printer that cannot be written is reported, never skipped in silence.
TEST(Output, APrinterThatCannotBeWrittenIsAnError) {
  OutputWorld w;
  EXPECT_EQ(w.run("SET(24, '" + w.path("p.prn") + "'), ISPRINTER()"), "L:T");
  EXPECT_EQ(w.run("SET(24, '" + w.path("none/p.prn") + "'), ISPRINTER()"), "L:F");
  EXPECT_EQ(w.run("SET(23, .T.), QOUT('lost?')"), "ERR:25:PRINT");
  EXPECT_EQ(w.run("SET(23, .F.), SET(20, 'PRINTER'), DEVOUT('x')"), "ERR:25:PRINT");
}

}  // namespace
}  // namespace kvel::ui
