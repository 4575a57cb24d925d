// File utilities: handles and lines, copying and appending without losing a
// file, comparing, directory trees and splitting a file by marker lines.
#include "common/fileio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "common/color.h"
#include "common/cp866_text.h"
#include "platform/eval/eval.h"
#include "platform/screen/screen.h"
#include "runner_fixture.h"

namespace kvel::common {
namespace {

using eval::Value;
using test::read_file;
using test::write_file;

// run() converts the expression text to CP866 before evaluating it, and text() converts the string
// result back. row0() rebuilds the top screen row from its cells, trims trailing spaces and
// decodes it; this is where POSTOFFICE reports its errors. age() sets both the access and the
// modification time.
struct FileIo : ::testing::Test {
  test::RunnerFixture f;
  void SetUp() override { color(f.rt()); }
  Value run(const std::string& expr) { return eval::evaluate(f.rt(), to866(expr)); }
  std::string text(const std::string& expr) { return from866(run(expr).as_string()); }
  long num(const std::string& expr) { return static_cast<long>(run(expr).as_int()); }
  std::string row0() {
    screen::Screen& scr = screen::screen_of(f.rt());
    std::string r;
    for (int c = 0; c < screen::kCols; ++c) r += static_cast<char>(scr.cell(0, c).ch);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return from866(r);
  }
  void age(const std::string& name, time_t mtime) {
    struct utimbuf t {mtime, mtime};
    ::utime((f.dir() / name).c_str(), &t);
  }
};

// The file is 25 + 2 + 6 + 2 + 5 + 2 = 42 bytes. FREADLN(h, 1, 10) reads at most 10 characters and
// resumes inside the same line on the next call. FREADLN(h, 2) joins two lines with no separator.
// At the end of the file FREADLN returns "".
TEST_F(FileIo, ReadAndSkipLines) {
  std::string line25 = "abcdefghijklmnopqrstuvwxy";
  write_file(f.dir() / "l.txt", line25 + "\r\nsecond\r\nthird\r\n");
  run("h := FOPEN('l.txt')");
  struct Case {
    const char* expr;
    std::string want;
  };
  const Case cases[] = {
      {"FREADLN(h, 1, 10)", "abcdefghij"},
      {"FREADLN(h, 1, 10)", "klmnopqrst"},
      {"FREADLN(h)", "uvwxy"},
      {"FREADLN(h, 2)", "secondthird"},
      {"FREADLN(h)", ""},
      {"Str(FILEPOS(h), 3)", " 42"},
      {"Str(FILETOP(h), 1)", "0"},
      {"Str(FSKIPLN(h, 2), 1)", "2"},
      {"FREADLN(h)", "third"},
      {"Str(FILESIZE(h), 2) + Str(FILEPOS(h), 3)", "42 42"},
      {"Str(FILEBOTTOM(h), 2)", "42"},
      {"Str(FILEPOS(99), 2)", "-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.expr), c.want) << c.expr;
}

TEST_F(FileIo, SkipFindsALineEndCutByTheBlock) {
  std::string s(127, 'x');
  s += "\r\nnext\r\n";  // CR is byte 128 of the first block, LF the first of the next
  write_file(f.dir() / "b.txt", s);
  run("h := FOPEN('b.txt')");
  // 127 x's plus CR plus LF make 129 bytes. Skipping one line must also consume the LF that falls
  // in the next block, so the position becomes 129 and not 128.
  EXPECT_EQ(num("FSKIPLN(h, 1)"), 1);
  EXPECT_EQ(num("FILEPOS(h)"), 129);
  EXPECT_EQ(num("FSKIPLN(h, 5)"), 1) << "one more line end, then the end";
  // The position stops at the end, 135 bytes, after "next\r\n".
  EXPECT_EQ(num("FILEPOS(h)"), static_cast<long>(s.size()));
}

// FILECOPY with .t. gives the copy the source's modification time, so FILECOMP then reports the
// two files as equal.
TEST_F(FileIo, CopyKeepsTimeAndNeverTruncatesTheSource) {
  write_file(f.dir() / "a.txt", "source");
  age("a.txt", 1'000'000'000);
  write_file(f.dir() / "old.txt", "older");
  age("old.txt", 900'000'000);
  EXPECT_TRUE(run("FILECOPY('a.txt', 'old.txt', .t.)").as_logical());
  EXPECT_EQ(read_file(f.dir() / "old.txt"), "source");
  EXPECT_EQ(num("FILECOMP('a.txt', 'old.txt')"), 0) << "the copy carries the date";
  // An identical copy is not touched.
  write_file(f.dir() / "old.txt", "sourcX");
  age("old.txt", 1'000'000'000);
  // "sourcX" has the same 6-byte size and the same time as the source, so FILECOPY leaves it
  // unchanged: equality is decided without reading the contents.
  EXPECT_TRUE(run("FILECOPY('a.txt', 'old.txt', .t.)").as_logical());
  EXPECT_EQ(read_file(f.dir() / "old.txt"), "sourcX");
  // Onto itself, under the same name or another one: refused, the file kept.
  ASSERT_EQ(::link((f.dir() / "a.txt").c_str(), (f.dir() / "b.txt").c_str()), 0);
  for (const char* e : {"FILECOPY('a.txt', 'a.txt')", "FILECOPY('a.txt', 'B.TXT')",
                        "FILECOPY('a.txt', './a.txt')", "FILECOPY('nofile', 'c.txt')"}) {
    EXPECT_FALSE(run(e).as_logical()) << e;
    EXPECT_EQ(read_file(f.dir() / "a.txt"), "source") << e;
  }
  EXPECT_FALSE(std::filesystem::exists(f.dir() / "c.txt"));
}

TEST_F(FileIo, Compare) {
  write_file(f.dir() / "a", "12");
  write_file(f.dir() / "b", "12");
  write_file(f.dir() / "c", "123");
  age("a", 2000);
  age("b", 2000);
  age("c", 1000);
  struct Case {
    const char* expr;
    long want;
  };
  // Equal size and time give 0. The pair (a, c) gives 1 and the reversed pair gives 2. A missing
  // first file gives -1, and a missing second file gives -2.
  const Case cases[] = {
      {"FILECOMP('a', 'a')", 0}, {"FILECOMP('a', 'b')", 0}, {"FILECOMP('a', 'c')", 1},
      {"FILECOMP('c', 'a')", 2}, {"FILECOMP('x', 'a')", -1}, {"FILECOMP('a', 'x')", -2},
  };
  for (const Case& c : cases) EXPECT_EQ(num(c.expr), c.want) << c.expr;
}

TEST_F(FileIo, Append) {
  write_file(f.dir() / "a", "one\r\n");
  write_file(f.dir() / "b", "two\r\n");
  // FILEAPPEND adds the first file at the end of the second, and creates the second when it is
  // missing.
  EXPECT_TRUE(run("FILEAPPEND('a', 'b')").as_logical());
  EXPECT_EQ(read_file(f.dir() / "b"), "two\r\none\r\n");
  EXPECT_TRUE(run("FILEAPPEND('a', 'new')").as_logical());
  EXPECT_EQ(read_file(f.dir() / "new"), "one\r\n");
  EXPECT_FALSE(run("FILEAPPEND('missing', 'b')").as_logical());
  // 'A' names the same file as 'a', so the append is refused, 'a' keeps its text and FERROR()
  // returns 5.
  EXPECT_FALSE(run("FILEAPPEND('a', 'A')").as_logical()) << "onto itself";
  EXPECT_EQ(read_file(f.dir() / "a"), "one\r\n");
  EXPECT_EQ(num("FERROR()"), 5);
}

TEST_F(FileIo, RenameAndDelete) {
  write_file(f.dir() / "a", "x");
  // Trailing blanks in both names are ignored. The second rename fails because 'a' is gone.
  EXPECT_TRUE(run("FILERENAME('a  ', 'b  ')").as_logical());
  EXPECT_FALSE(run("FILERENAME('a', 'c')").as_logical());
  run("FILEDELETE('b')");
  // A second delete of a missing file is harmless.
  run("FILEDELETE('b')");
  EXPECT_FALSE(std::filesystem::exists(f.dir() / "b"));
}

TEST_F(FileIo, DirectoryTrees) {
  std::filesystem::create_directories(f.dir() / "src/sub/deeper");
  write_file(f.dir() / "src/a.dbf", "12345");
  write_file(f.dir() / "src/b.txt", "12");
  write_file(f.dir() / "src/sub/c.dbf", "123");
  write_file(f.dir() / "src/sub/deeper/d", "1");
  // DIRSIZE adds file sizes across the whole tree: 5 + 2 + 3 + 1 = 11.
  EXPECT_EQ(num("DIRSIZE('src')"), 11);
  EXPECT_TRUE(run("DIRCOPY('src', 'dst')").as_logical());
  EXPECT_EQ(read_file(f.dir() / "dst/sub/deeper/d"), "1");
  EXPECT_EQ(read_file(f.dir() / "dst/a.dbf"), "12345");
  EXPECT_TRUE(run("DIRCOPY('src', 'only', 5, '*.dbf')").as_logical());
  EXPECT_TRUE(std::filesystem::exists(f.dir() / "only/a.dbf"));
  EXPECT_FALSE(std::filesystem::exists(f.dir() / "only/b.txt"));
  EXPECT_FALSE(std::filesystem::exists(f.dir() / "only/sub")) << "the mask holds for directories too";
  // Copying the parent into the current directory, or a directory onto itself, is refused.
  // Backslashes are accepted as path separators.
  EXPECT_FALSE(run("DIRCOPY('..\\', '.\\')").as_logical());
  EXPECT_FALSE(run("DIRCOPY('src', 'src\\')").as_logical());
  // A target inside the source is not copied into itself.
  EXPECT_TRUE(run("DIRCOPY('src', 'src\\sub\\copy')").as_logical());
  // The new copy is not copied again into itself.
  EXPECT_FALSE(std::filesystem::exists(f.dir() / "src/sub/copy/sub/copy"));
  EXPECT_TRUE(std::filesystem::exists(f.dir() / "src/sub/copy/a.dbf"));
}

// Lines starting with the marker begin a new output file, whose name may be wrapped in extra
// markers ("@@ one.txt", "@ two.txt @"). The lines that follow, empty ones included, go to that
// file. An existing file is appended to, so two.txt keeps "kept".
TEST_F(FileIo, PostOffice) {
  write_file(f.dir() / "in.txt",
             "@@ one.txt\r\n"
             "first\r\n"
             "\r\n"
             "after an empty line\r\n"
             "@ two.txt @\r\n"
             "second\r\n"
             "@ ..\\escape.txt\r\n"
             "lost\r\n");
  write_file(f.dir() / "two.txt", "kept\r\n");
  run("POSTOFFICE('in.txt', '@')");
  EXPECT_EQ(read_file(f.dir() / "one.txt"), "first\r\n\r\nafter an empty line\r\n");
  EXPECT_EQ(read_file(f.dir() / "two.txt"), "kept\r\nsecond\r\n");
  // A name that leads upward with ".." is refused. The top row shows the error with code 5, and
  // that part's lines are dropped.
  EXPECT_FALSE(std::filesystem::exists(f.dir() / "../escape.txt"));
  EXPECT_EQ(row0(), "Ошибка создания файла ..\\escape.txt 5");
  run("POSTOFFICE('none.txt', '@')");
  // A missing input file is reported with code 2.
  EXPECT_EQ(row0(), "Ошибка открытия файла none.txt 2");
}

}  // namespace
}  // namespace kvel::common
