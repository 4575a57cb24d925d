// The demo's report printed from its viewer as a user does it: the runner
// started on the demo, the report chosen from the menu, F5 in the viewer; the
// test's own scheduler receives the job. The demo names no printer for the
// workstation, so the print dialog asks for the sheet first (Space).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "print/private_cupsd.h"
#include "support/test_support.h"

namespace kvel::common {
namespace {

namespace fs = std::filesystem;

TEST(DemoPrint, ReportFromTheViewerReachesThePrinter) {
  test::PrivateCupsd& cups = test::scheduler();
  ASSERT_TRUE(cups.started()) << cups.error();
  fs::path runner = test::binary_dir() / "app" / "kvel";
  if (!fs::exists(runner)) GTEST_SKIP() << "kvel is not built";
  test::TempDir dir;
  fs::copy(test::source_dir() / "examples" / "demo", dir / "demo", fs::copy_options::recursive);
  // A menu drops keys typed ahead of it: a checkpoint after each menu key.
  test::write_file(dir / "keys.txt",
                   "checkpoint login\ntext 2\nkey Enter\ncheckpoint menu\n"
                   "key Enter\ncheckpoint documents\nkey Down Down\ncheckpoint report item\n"
                   "key Enter\ncheckpoint viewer\nkey F5\ncheckpoint sheet\nkey Space\ncheckpoint printed\nkey F10\n"
                   "checkpoint back\nkey Esc\ncheckpoint main\nkey Esc\n");
  size_t before = cups.jobs("office").size();
  // Under the leak checker the font library's own caches, kept until the
  // process ends, are not the runner's leaks (as in this binary's own runs).
  test::write_file(dir / "lsan.supp", "leak:libfontconfig.so\n");
  std::string cmd = "cd '" + dir.path().string() + "' && LSAN_OPTIONS=suppressions=lsan.supp '" +
                    runner.string() + "' cpath=demo //keys=keys.txt //dump=dump.txt >out.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << test::read_file(dir / "out.txt");
  std::vector<std::string> jobs = cups.wait_jobs("office", before + 1);
  ASSERT_EQ(jobs.size(), before + 1) << test::read_file(dir / "dump.txt");
  // The demo's default profile is its "WINDOWS-" printer: the text arrives as a PDF.
  ASSERT_TRUE(jobs.back().starts_with("%PDF")) << test::escaped(jobs.back().substr(0, 200));
  test::write_file(dir / "job.pdf", jobs.back());
  ASSERT_EQ(std::system(("pdftotext -layout '" + (dir / "job.pdf").string() + "'").c_str()), 0);
  std::string text = test::read_file(dir / "job.txt");
  EXPECT_NE(text.find("Итого по клиенту 002"), std::string::npos) << text;
  EXPECT_NE(text.find("19,550.00"), std::string::npos) << text;
}

}  // namespace
}  // namespace kvel::common
