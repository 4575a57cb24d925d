// Printing through a real CUPS scheduler of the test's own: the destinations
// and their ready state, raw jobs carrying the profile's control sequences
// byte for byte, and converter jobs whose PDF holds the report's text.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/cp866_text.h"
#include "common/print_device.h"
#include "common/printcfg.h"
#include "common/publics.h"
#include "common/wprint.h"
#include "common/runner_fixture.h"
#include "platform/eval/eval.h"
#include "print/private_cupsd.h"

namespace kvel::common {
namespace {

namespace fs = std::filesystem;
using eval::Value;

// All tests share the one scheduler from `test::scheduler()`, so they count a queue's jobs before
// acting and wait for that count plus one.
class Cups : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cups->started()) << cups->error(); }
  test::PrivateCupsd* cups = &test::scheduler();
};

// What pdftotext reads from a PDF (UTF-8, pages ended by form feeds), and
// pdfinfo's page size line.
struct PdfText {
  std::string text;
  std::string info;
};
// Writes the job to a temporary PDF and runs pdftotext with layout and pdfinfo through the shell.
// The text and the page-size lines are then read from the files they leave next to it.
PdfText read_pdf(const std::string& pdf) {
  test::TempDir d;
  test::write_file(d / "job.pdf", pdf);
  std::string f = (d / "job.pdf").string();
  std::system(("pdftotext -layout '" + f + "' '" + f + ".txt'").c_str());
  std::system(("pdfinfo '" + f + "' > '" + f + ".info'").c_str());
  return {test::read_file(d / "job.pdf.txt"), test::read_file(d / "job.pdf.info")};
}

TEST_F(Cups, DestinationsAndReadyState) {
  std::vector<std::string> names = printer_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "office"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "second"), names.end());
  EXPECT_EQ(default_printer(), "office");
  EXPECT_TRUE(printer_ready("office"));
  // An empty name stands for the default destination, here "office".
  EXPECT_TRUE(printer_ready("")) << "the default destination";
  EXPECT_FALSE(printer_ready("no-such-queue"));
  // Each disable or reject below is undone at the end, so later tests sharing the scheduler find
  // "second" ready and accepting.
  ASSERT_EQ(cups->admin("cupsdisable second"), 0);
  EXPECT_FALSE(printer_ready("second"));
  ASSERT_EQ(cups->admin("cupsenable second"), 0);
  EXPECT_TRUE(printer_ready("second"));
  ASSERT_EQ(cups->admin("cupsreject second"), 0);
  EXPECT_FALSE(printer_ready("second")) << "a queue that refuses jobs is not ready";
  std::string error;
  // Printing to a queue that refuses jobs fails and fills in the error text.
  EXPECT_FALSE(print_document("second", "t", "x", kRawFormat, &error));
  EXPECT_FALSE(error.empty());
  ASSERT_EQ(cups->admin("cupsaccept second"), 0);
}

TEST_F(Cups, RawJobCarriesTheProfileBytes) {
  test::RunnerFixture f;
  std::string section = ru("[1]\r\nRESET=\x1b@\r\nКНИГА=\x1b" "C0\r\nОТСТУП=\x1bl#CHR(48+MARGIN)#\r\n"
                           "СЖАТИЕ=1;Сжатый;\x0f;137;180\r\nВЫБРОС=\x0c\r\n");
  // The expected start bytes contain "l3", which shows MARGIN is 3 here: CHR(48+3) yields '3'.
  std::string start = start_param(f.rt(), section, false, {0, 1, 3, 0, false});
  std::string doc = ru("Ведомость\r\nИтого 12,50\r\n\f\r\nЛист 2\r\n");
  UnitOptions opt{false, true, get_cfg_prm(ru("ВЫБРОС"), section), false};
  PrintDevice dev("office", "report");
  bool started = false;
  // `started` is shared across both copies, so the start sequence is written once and both copies
  // follow it.
  for (int copy = 0; copy < 2; ++copy) {
    std::string out;
    ASSERT_TRUE(print_units(doc, opt, start, started, out));
    dev.write(out);
  }
  // The count is taken before `close` because the job is submitted at close.
  size_t before = cups->jobs("office").size();
  ASSERT_TRUE(dev.close()) << dev.error();
  std::vector<std::string> jobs = cups->wait_jobs("office", before + 1);
  ASSERT_EQ(jobs.size(), before + 1);
  std::string copy = ru("Ведомость\r\nИтого 12,50\r\n\f\r\nЛист 2\r\n");
  EXPECT_EQ(test::escaped(jobs.back()),
            test::escaped("\x1b@\x1b" "C0\x1bl3\x0f" + copy + copy))
      << "the start sequence once per print command, both copies in one job";
}

TEST_F(Cups, ConverterPrintsTheTextAsPdf) {
  test::RunnerFixture f;
  // Two pages separated by a form feed line.
  f.rt().memvars().declare_public(
      "T", Value::string(ru("Оборотная ведомость\r\nИтого по счёту 42,00\r\n\f\r\nВторой лист\r\n")));
  size_t before = cups->jobs("office").size();
  // The test expects landscape A4 from this control string, which the pdfinfo check below
  // confirms.
  ASSERT_TRUE(eval::evaluate(f.rt(), "WPRINTTXT(T, CHR(27) + '&l1O' + CHR(27) + '(s100H')")
                  .as_logical());
  // No temporary conversion files are left in the working directory.
  EXPECT_FALSE(fs::exists(f.dir() / "tmp00.cvt"));
  EXPECT_FALSE(fs::exists(f.dir() / "tmp00.prn"));
  std::vector<std::string> jobs = cups->wait_jobs("office", before + 1);
  ASSERT_EQ(jobs.size(), before + 1);
  ASSERT_TRUE(jobs.back().starts_with("%PDF"));
  PdfText pdf = read_pdf(jobs.back());
  EXPECT_NE(pdf.text.find("Итого по счёту 42,00"), std::string::npos) << pdf.text;
  // pdftotext ends each page with a form feed, so "\fВторой лист" means that line opens the second
  // page.
  EXPECT_NE(pdf.text.find("\fВторой лист"), std::string::npos) << "a page per form feed: " << pdf.text;
  EXPECT_NE(pdf.info.find("842 x 595"), std::string::npos) << "landscape A4: " << pdf.info;
}

TEST_F(Cups, ConverterPrintsTheViewerDocumentFromALine) {
  test::RunnerFixture f;
  eval::Memvars& mv = f.rt().memvars();
  // The two texts share the line "ОБЩ" at the end of the first and the start of the second.
  mv.declare_public("MBUF", list_of_texts({ru("первая\r\nОБЩ\r\n"), ru("ОБЩ\r\nвторая\r\nтретья\r\n")}));
  mv.declare_public("LMLS", Value::integer(2));
  mv.declare_public("HVOST", Value::integer(5));
  size_t before = cups->jobs("office").size();
  // The expectations show the output starts after "первая" and joins the texts with the shared
  // line printed once.
  ASSERT_TRUE(eval::evaluate(f.rt(), "WPRINTALL(1, 2, HVOST, '')").as_logical());
  // `WPRINTALL(3)` returns false.
  EXPECT_FALSE(eval::evaluate(f.rt(), "WPRINTALL(3)").as_logical());
  std::vector<std::string> jobs = cups->wait_jobs("office", before + 1);
  ASSERT_EQ(jobs.size(), before + 1);
  PdfText pdf = read_pdf(jobs.back());
  EXPECT_EQ(pdf.text.find("первая"), std::string::npos) << pdf.text;
  EXPECT_NE(pdf.text.find("ОБЩ"), std::string::npos) << pdf.text;
  EXPECT_EQ(pdf.text.find("ОБЩ"), pdf.text.rfind("ОБЩ")) << "the overlap once: " << pdf.text;
  EXPECT_NE(pdf.text.find("третья"), std::string::npos) << pdf.text;
  // Without a control string the page is portrait A4.
  EXPECT_NE(pdf.info.find("595 x 842"), std::string::npos) << "portrait A4: " << pdf.info;
}

TEST_F(Cups, ConverterConfigurationNamesTheDestination) {
  test::TempDir d;
  // The PRINTER line in cvt.cfg picks the destination, so the job goes to "second" instead of the
  // default.
  test::write_file(d / "cvt.cfg", "x\r\nPRINTER=second\r\n");
  test::write_file(d / "p.cvt", "\x1b&c1P");
  test::write_file(d / "p.prn", "\xc8\xf2\xee\xe3\xee\r\n");  // "Итого" in code page 1251
  size_t before = cups->jobs("second").size();
  std::string error;
  ASSERT_TRUE(run_converter(d.path().string(), (d / "p.prn").string(), (d / "p.cvt").string(),
                            &error))
      << error;
  std::vector<std::string> jobs = cups->wait_jobs("second", before + 1);
  ASSERT_EQ(jobs.size(), before + 1);
  EXPECT_NE(read_pdf(jobs.back()).text.find("Итого"), std::string::npos);
  // A missing input file makes the converter return false.
  EXPECT_FALSE(run_converter(d.path().string(), (d / "missing.prn").string(),
                             (d / "p.cvt").string(), &error));
}

TEST(Spool, TextGoesToTheSpoolDirectory) {
  test::RunnerFixture f;
  fs::create_directories(f.dir() / "a/b");
  fs::create_directories(f.dir() / "PRINT/SPOOL");
  // The working directory is moved two levels down, yet the files are expected under the runner
  // directory's PRINT/SPOOL.
  fs::current_path(f.dir() / "a/b");
  ASSERT_TRUE(eval::evaluate(f.rt(), "WPRINTTXT('text' + CHR(13) + CHR(10), 'PAR', .T.)").as_logical());
  ASSERT_TRUE(eval::evaluate(f.rt(), "WPRINTTXT('more', 'P2', .T.)").as_logical());
  // The file holds the second argument followed by the text, and successive calls get numbered
  // names tmp00, tmp01.
  EXPECT_EQ(test::read_file(f.dir() / "PRINT/SPOOL/tmp00.cvt"), "PARtext\r\n");
  EXPECT_EQ(test::read_file(f.dir() / "PRINT/SPOOL/tmp01.cvt"), "P2more") << "a second file beside";
  EXPECT_FALSE(fs::exists(f.dir() / "a/b/tmp00.cvt"));
  // Empty text gives false, as does `WPRINTING` with an empty first argument.
  EXPECT_FALSE(eval::evaluate(f.rt(), "WPRINTTXT('', '', .T.)").as_logical());
  EXPECT_FALSE(eval::evaluate(f.rt(), "WPRINTING('', 'x.cvt')").as_logical());
}

}  // namespace
}  // namespace kvel::common
