// The viewer's printer commands on the headless screen: the settings dialog
// stores what was changed, a print command sends the document with the
// profile's sequences to the scheduler as one job, and the eject and the
// test page are jobs of their own.
#include <gtest/gtest.h>

#include "common/cp866_text.h"
#include "common/printrun.h"
#include "common/publics.h"
#include "common/runner.h"
#include "common/runner_fixture.h"
#include "print/private_cupsd.h"

namespace kvel::common {
namespace {

using eval::Value;

using test::scheduler;

// Section [1] uses readable tags for its sequences so job bytes can be compared as text. Section
// [2] is the profile whose name contains "WINDOWS-", and selecting it yields a PDF job.
std::string profile() {
  return ru("профили\r\n"
            "[1]\r\n"
            "ИМЯ=Матричный\r\n"
            "RESET=\x1b@\r\n"
            "КНИГА=<P>\r\n"
            "АЛЬБОМ=<L>\r\n"
            "ОТСТУП=<M#LTRIM(STR(MARGIN))#>\r\n"
            "СЖАТИЕ=1;Обычный~;<80>;80;110\r\n"
            "СЖАТИЕ=2;Сжатый~;<137>;137;180\r\n"
            "ВЫБРОС=<FF>\r\n"
            "ПодчеркДа=<U>\r\nПодчеркНет=</U>\r\nВыделитьДа=<B>\r\nВыделитьНет=</B>\r\n"
            "ВсегдаГотов=1\r\n"
            "[2]\r\n"
            "ИМЯ=Лазерный WINDOWS-\r\n");
}

// A viewer on one document of three lines with a form feed, cursor values in NB and NSTR, the
// device set to "office", and CFGFILE pointing at user.cfg.
struct Viewer {
  test::RunnerFixture f;
  explicit Viewer(const std::string& keys, const std::string& cfg) : f(keys) {
    test::write_file(f.dir() / "printer.cfg", profile());
    test::write_file(f.dir() / "user.cfg", cfg);
    make_public(f.rt(), pub::CFGFILE, Value::string("user.cfg"));
    eval::Memvars& mv = f.rt().memvars();
    mv.declare_public("MBUF", list_of_texts({"one\r\ntwo\r\n\f\r\nthree\r\n"}));
    mv.declare_public("LMLS", Value::integer(1));
    mv.declare_public("HVOST", Value::integer(0));
    mv.declare_public("NB", Value::integer(1));
    mv.declare_public("NSTR", Value::integer(2));
    print_state(f.rt()).device = "office";
  }
  std::string cfg() const { return test::read_file(f.dir() / "user.cfg"); }
  // `len` cells of a checkpoint's row from column `col` (UTF-8).
  std::string cells(const std::string& checkpoint, int row, int col, int len) const {
    // Columns are cut in the single-byte form because a Cyrillic cell takes two bytes in UTF-8.
    return from866(to866(f.row(checkpoint, row)).substr(static_cast<size_t>(col), static_cast<size_t>(len)));
  }
};

TEST(PrintSettings, DialogStoresTheChangedValues) {
  // The dialog opens at once, since "checkpoint dialog" comes before any key.
  Viewer v("checkpoint dialog\nkey Up Enter Down Enter Down Down Down Down Enter\ntext 7\n"
           "key Enter Down Enter\ncheckpoint stored\nkey Esc",
           "i20_Printer= 1\r\n");
  runner(v.f.rt()).trace = true;
  printer_command(v.f.rt(), kPrintSettings);
  std::string trace = from866(test::read_file(v.f.dir() / runner(v.f.rt()).trace_file));
  EXPECT_NE(trace.find("Подготовка печати"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Запись параметров"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Mode"), std::string::npos) << "the mode was not written: " << trace;
  EXPECT_EQ(v.cells("dialog", 6, 24, 29), " Настройка параметров печати ");
  EXPECT_EQ(v.cells("dialog", 7, 14, 15), " Принтер       ");
  EXPECT_EQ(v.cells("dialog", 7, 32, 10), "Матричный ");
  EXPECT_EQ(v.cells("stored", 8, 32, 10), "альбом ▄▄ ");
  EXPECT_EQ(v.cells("stored", 12, 32, 2), " 7");
  // Only changed values are appended after the existing line, and the margin is written
  // right-aligned in two places (" 7").
  EXPECT_EQ(test::escaped(v.cfg()),
            test::escaped("i20_Printer= 1\r\ni20_Orientation=1\r\ni20_Margin= 7\r\n"))
      << "the print mode the dialog chose by itself is no change";
}

TEST(PrintSettings, EscapeAsksAndNoPutsTheValuesBack) {
  // Esc with a change asks whether to save; Right then Enter picks the second button, so the file
  // and the orientation stay as they were.
  Viewer v("key Up Enter Down Enter Esc\ncheckpoint asked\nkey Right Enter", "i20_Printer= 1\r\n");
  printer_command(v.f.rt(), kPrintSettings);
  EXPECT_NE((v.f.row("asked", 10) + v.f.row("asked", 11)).find("Сохранить изменения"), std::string::npos)
      ;
  EXPECT_EQ(v.cfg(), "i20_Printer= 1\r\n");
  EXPECT_EQ(print_state(v.f.rt()).orientation, 0);
}

TEST(PrintSettings, MissingPrinterTakesTheLastAndStoresIt) {
  Viewer v("", "");
  printer_command(v.f.rt(), kPrintSettings);
  // With no printer set, the last profile (2) is taken and stored; it is the "WINDOWS-" one, hence
  // the `windows` flag.
  EXPECT_EQ(v.cfg(), "1\r\ni20_Printer= 2\r\n");
  EXPECT_TRUE(print_state(v.f.rt()).windows);
}

TEST(PrintSettings, AFailedWriteIsTold) {
  Viewer v("checkpoint told\nkey Enter", "");
  // The directory does not exist, so writing the settings fails and a message is shown until
  // Enter.
  make_public(v.f.rt(), pub::CFGFILE, Value::string("missing/user.cfg"));
  printer_command(v.f.rt(), kPrintSettings);
  std::string screen;
  for (int r = 0; r < 25; ++r) screen += v.f.row("told", r);
  EXPECT_NE(screen.find("Параметры печати не записаны"), std::string::npos) << screen;
}

TEST(PrintCommand, PrintsFromTheCursorLineAsOneRawJob) {
  // The print item runs at once; Space at the sheet prompt; continuous paper
  // without eject marks the page break; two copies.
  Viewer v("checkpoint sheet\nkey Space", "i20_Printer= 1\r\ni20_ElPause=1\r\ni20_Margin= 3\r\n");
  print_state(v.f.rt()).copies = 2;
  size_t before = scheduler().jobs("office").size();
  printer_command(v.f.rt(), kPrintFromCursor);
  EXPECT_EQ(v.cells("sheet", 6, 30, 19), " Печать от курсора ");
  EXPECT_EQ(v.cells("sheet", 14, 31, 25), " Вставьте лист и нажмите ");
  std::vector<std::string> jobs = scheduler().wait_jobs("office", before + 1);
  ASSERT_EQ(jobs.size(), before + 1);
  // The copy starts at "two" because NSTR is 2, and the start sequence (reset, <P>, <M3>, <80>)
  // comes once before both copies.
  std::string copy = "two\r\n=\r\n\r\nthree\r\n";
  EXPECT_EQ(test::escaped(jobs.back()), test::escaped("\x1b@<P><M3><80>" + copy + copy));
}

TEST(PrintCommand, ConverterPrinterGetsAPdfOfTheWholeDocument) {
  // Profile 2 sends the whole document as a PDF, and the temporary files are removed.
  Viewer v("key Space", "i20_Printer= 2\r\n");
  size_t before = scheduler().jobs("office").size();
  printer_command(v.f.rt(), kPrintAll);
  std::vector<std::string> jobs = scheduler().wait_jobs("office", before + 1);
  ASSERT_EQ(jobs.size(), before + 1);
  EXPECT_TRUE(jobs.back().starts_with("%PDF"));
  EXPECT_FALSE(std::filesystem::exists(v.f.dir() / "tmp00.cvt"));
  EXPECT_FALSE(std::filesystem::exists(v.f.dir() / "tmp00.prn"));
}

TEST(PrintCommand, EjectAndTestPage) {
  Viewer v("", "i20_Printer= 1\r\n");
  size_t before = scheduler().jobs("office").size();
  printer_command(v.f.rt(), kPrintEject);
  printer_command(v.f.rt(), kPrintTestPage);
  std::vector<std::string> jobs = scheduler().wait_jobs("office", before + 2);
  ASSERT_EQ(jobs.size(), before + 2);
  // The eject job is just the profile's ВЫБРОС value.
  EXPECT_EQ(jobs[before], "<FF>");
  std::string sample = ru("<U>подчеркнутая</U><B> выделенная</B>\r\n");
  // The test page shows each compression entry with its name, then the sample at margins 0, 5, 10
  // and 15, ending with an eject.
  EXPECT_EQ(from866(jobs[before + 1]),
            from866("\x1b@<L><M0><80>" + ru("Обычный~ ") + sample + "<M5><137>" + ru("Сжатый~ ") +
                    sample + "<M10>" + sample + "<M15>" + sample + "<FF>"));
  EXPECT_EQ(print_state(v.f.rt()).margin, 0) << "the margin setting is kept";
}

TEST(PrintCommand, ConnectionCommandStoresThePrinter) {
  Viewer v("key Enter", "i20_Printer= 1\r\n");
  test::write_file(v.f.dir() / "printer.cfg",
                   profile() + ru("[3]\r\nПУСК=Подключить?;touch connected\r\n[4]\r\nПУСК=false\r\n"));
  std::string cfg = "x\r\n";
  EXPECT_TRUE(prinit(v.f.rt(), cfg, 3));
  EXPECT_TRUE(std::filesystem::exists(v.f.dir() / "connected"));
  // On success the chosen section is recorded in the text and written to user.cfg; a failing
  // command leaves the text unchanged.
  EXPECT_EQ(cfg, "x\r\ni20_PrInit= 3\r\n");
  EXPECT_EQ(v.cfg(), cfg);
  EXPECT_FALSE(prinit(v.f.rt(), cfg, 4)) << "a failing command";
  EXPECT_EQ(cfg, "x\r\ni20_PrInit= 3\r\n");
}

TEST(PrintCommand, PrinterNotReadyOffersToGoOnOrGiveTheCopyUp) {
  // A stopped queue is never ready: the first check asks and Enter goes on;
  // in the unit loop the box waits for a key: Right then Enter choose
  // " Отказаться " and the copy is given up.
  Viewer v("checkpoint first\nkey Enter\ncheckpoint sheet\nkey Space\ncheckpoint box\nkey Right\n"
           "checkpoint chose\nkey Enter",
           "i20_Printer= 3\r\n");
  test::write_file(v.f.dir() / "printer.cfg", profile() + ru("[3]\r\nИМЯ=Без ответа\r\nRESET=<R>\r\n"));
  print_state(v.f.rt()).device = "second";
  // The queue is enabled again after the command so later tests sharing the scheduler find it
  // ready.
  ASSERT_EQ(scheduler().admin("cupsdisable second"), 0);
  printer_command(v.f.rt(), kPrintAll);
  EXPECT_EQ(scheduler().admin("cupsenable second"), 0);
  EXPECT_EQ(v.cells("box", 10, 27, 27), "Внимание ! Принтер не готов");
  // Each button is drawn with a shadow: a ▄ after its text and a ▀ row beneath it.
  EXPECT_EQ(v.cells("box", 12, 26, 13), " Продолжить ▄");
  EXPECT_EQ(v.cells("box", 13, 27, 12), "▀▀▀▀▀▀▀▀▀▀▀▀");
  EXPECT_EQ(v.cells("box", 12, 42, 13), " Отказаться ▄");
  EXPECT_EQ(v.cells("chose", 10, 27, 27), "Внимание ! Принтер не готов") << "the choice keeps the box";
  EXPECT_NE(v.f.row("first", 11).find(" Внимание ! Принтер не готов "), std::string::npos);
}

}  // namespace
}  // namespace kvel::common
