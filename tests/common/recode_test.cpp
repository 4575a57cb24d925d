// Code pages 866, 1251 and UTF-8: texts both ways and files converted in place.
#include "common/recode.h"

#include <gtest/gtest.h>

#include "common/cp866_text.h"
#include "platform/eval/eval.h"
#include "runner_fixture.h"

namespace kvel::common {
namespace {

using eval::Value;
using test::escaped;
using test::read_file;
using test::write_file;

// Runs dos2win over all 256 bytes. win2dos undoes it, and the sorted output equals the sorted
// input, so no two bytes map to the same one.
TEST(Recode, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string win = dos2win(all);
  EXPECT_EQ(win2dos(win), all);
  std::string sorted = win;
  std::sort(sorted.begin(), sorted.end());
  std::string expect = all;
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(sorted, expect) << "not one-to-one";
  // 1251 -> UTF-8 -> 1251 keeps every byte too.
  EXPECT_EQ(utf82win(win2utf8(all)), all);
}

TEST(Recode, Texts) {
  struct Case {
    const char* what;
    std::string got, want;
  };
  const Case cases[] = {
      {"Ё 1251 to 866", win2dos("\xA8"), "\xF0"},
      {"№ 1251 to 866", win2dos("\xB9"), "\xFC"},
      {"А..Я 866 to 1251", dos2win(to866("АЯая рс")), "\xC0\xDF\xE0\xFF \xF0\xF1"},
      {"Ёж 1251 to UTF-8", win2utf8("\xA8\xE6"), "\xD0\x81\xD0\xB6"},
      {"with the mark", win2utf8("A", true), "\xEF\xBB\xBF" "A"},
      {"byte 152", win2utf8("\x98"), "\xE2\x80\x8B"},
      {"Chinese character", utf82win("a\xE4\xB8\xAD" "b"), "a?b"},
      {"stray continuation byte", utf82win("\x80z"), "?z"},
      {"mark dropped", utf82win("\xEF\xBB\xBF\xD0\x81"), "\xA8"},
      {"only the mark", utf82win("\xEF\xBB\xBF"), ""},
      {"euro sign", utf82win("\xE2\x82\xAC"), "\x88"},
      {"cut at the end", utf82win("x\xD0"), "x?"},
      {"empty", dos2win(""), ""},
  };
  // Values are compared escaped so a failure prints readable bytes. utf82win writes '?' for a
  // character with no 1251 byte, for a stray continuation byte and for a sequence cut at the end.
  // It also drops a leading mark, and win2utf8 adds one when asked.
  for (const Case& c : cases) EXPECT_EQ(escaped(c.got), escaped(c.want)) << c.what;
}

// Utf8ToWin keeps a partial sequence between feed calls, and finish settles what is left. So every
// cut, including 0 and the full length, must give the same text as decoding in one go.
TEST(Recode, Utf8SplitAnywhereDecodesAsWhole) {
  // Going through to866, then dos2win, then win2utf8 gives UTF-8 with multi-byte letters
  // throughout.
  std::string text = win2utf8(dos2win(to866("Съешь же ещё этих мягких булок № 5 ─ ") ));
  std::string whole = utf82win(text);
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    Utf8ToWin d;
    std::string out;
    d.feed(std::string_view(text).substr(0, cut), out);
    d.feed(std::string_view(text).substr(cut), out);
    d.finish(out);
    EXPECT_EQ(out, whole) << "cut at " << cut;
  }
}

struct RecodeFile : ::testing::Test {
  test::RunnerFixture f;
  Value run(const std::string& expr) { return eval::evaluate(f.rt(), expr); }
};

TEST_F(RecodeFile, ConvertsBothWaysWithBackupAndMark) {
  // Long enough that letters fall across every block boundary.
  std::string dos;
  for (int i = 0; i < 5000; ++i) dos += to866("Привет, мир! Ёлка №") + std::to_string(i) + "\r\n";
  write_file(f.dir() / "t.txt", dos);
  // Converts from 866 to UTF-8 with a mark, keeping a backup. The mark must appear once even
  // though the file is converted in blocks, and no '?' may appear.
  EXPECT_TRUE(run("RECODE('t.txt', 'DOS', 'utf8b', .t.)").as_logical());
  std::string utf = read_file(f.dir() / "t.txt");
  EXPECT_EQ(utf.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(utf.find("\xEF\xBB\xBF", 3), std::string::npos) << "the mark once only";
  EXPECT_TRUE(utf.substr(3) == from866(dos));
  EXPECT_TRUE(read_file(f.dir() / "t.txt.dos") == dos) << "backup";
  EXPECT_FALSE(utf.find('?') != std::string::npos);

  // Converts back to 866 without the mark, then runs with no page arguments, which converts 866 to
  // 1251.
  EXPECT_TRUE(run("RECODE('t.txt', 'utf8', 'dos')").as_logical());
  EXPECT_TRUE(read_file(f.dir() / "t.txt") == dos);
  EXPECT_TRUE(run("RECODE('t.txt')").as_logical()) << "dos to win by default";
  EXPECT_TRUE(read_file(f.dir() / "t.txt") == dos2win(dos));
  // Only the file, its backup and the trace log remain, so no working file is left behind.
  for (const auto& e : std::filesystem::directory_iterator(f.dir().path()))
    EXPECT_TRUE(e.path().filename() == "t.txt" || e.path().filename() == "t.txt.dos" ||
                e.path().filename() == "_trace.log")
        << "left behind: " << e.path();
}

// Each refusal returns false and leaves the bytes as they were. The cases are a file that is only
// a mark, an empty file, utf8 to utf8b, win to WIN, a missing file and an empty name.
TEST_F(RecodeFile, RefusalsLeaveTheFileAlone) {
  write_file(f.dir() / "bom.txt", "\xEF\xBB\xBF");
  write_file(f.dir() / "empty.txt", "");
  write_file(f.dir() / "a.txt", "abc");
  struct Case {
    const char* expr;
    const char* file;
    std::string bytes;
  };
  const Case cases[] = {
      {"RECODE('bom.txt', 'utf8', 'win')", "bom.txt", "\xEF\xBB\xBF"},
      {"RECODE('empty.txt', 'dos', 'win')", "empty.txt", ""},
      {"RECODE('a.txt', 'utf8', 'utf8b')", "a.txt", "abc"},
      {"RECODE('a.txt', 'win', 'WIN')", "a.txt", "abc"},
      {"RECODE('missing.txt', 'dos', 'win')", "missing.txt", ""},
      {"RECODE('', 'dos', 'win')", "a.txt", "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(run(c.expr).as_logical()) << c.expr;
    // A missing file reads as "", so the missing-file case also checks that no file was created.
    EXPECT_EQ(std::filesystem::exists(f.dir() / c.file) ? read_file(f.dir() / c.file) : "", c.bytes)
        << c.expr;
  }
}

}  // namespace
}  // namespace kvel::common
