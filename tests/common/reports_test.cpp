// The pieces of the report viewer, the report writer's output device and the
// replacing write, without a screen.
#include <gtest/gtest.h>

#include <string>

#include "common/proci02.h"
#include "common/proci20.h"
#include "support/test_support.h"

namespace kvel::common {
namespace {

// Numbered CR LF lines up to `bytes` bytes.
std::string report_text(size_t bytes) {
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) s += "строка " + std::to_string(i) + " итого 12.50\r\n";
  s.resize(bytes);
  return s;
}

TEST(ReportDocument, PiecesOverlapAndComeBackWhole) {
  const std::string text = report_text(150000);
  ReportDocument d = ReportDocument::split(text);
  ASSERT_EQ(d.pieces(), 3u);
  // Piece 2 begins with the last 5,500 bytes of piece 1.
  const std::string p1 = d.piece(0), p2 = d.piece(1);
  EXPECT_EQ(p1.size(), 65535u + 5500u);
  EXPECT_EQ(p1.substr(p1.size() - 5500), p2.substr(0, 5500));
  EXPECT_EQ(d.whole(), text);  // saving it unchanged writes the same bytes
  // Pieces given back unchanged change nothing.
  for (size_t k = 0; k < d.pieces(); ++k) d.replace_piece(k, d.piece(k));
  EXPECT_EQ(d.whole(), text);
  EXPECT_EQ(ReportDocument::split("").pieces(), 1u);
  EXPECT_EQ(ReportDocument::split(report_text(65536)).pieces(), 1u);
}

TEST(ReportDocument, EditsKeepTheOverlapInStep) {
  const std::string text = report_text(150000);
  struct Case {
    const char* name;
    size_t at;  // where piece 1 is edited (from its end when above its length)
  };
  const Case cases[] = {
      {"in the piece's own bytes", 100},
      {"in the overlap at its end", 65535 + 2000},
      {"on the overlap's last byte", 65535 + 5499},
  };
  for (const Case& c : cases) {
    ReportDocument d = ReportDocument::split(text);
    std::string p = d.piece(0);
    p.insert(c.at, "ПРАВКА");
    d.replace_piece(0, p);
    std::string want = text;
    want.insert(c.at, "ПРАВКА");
    EXPECT_EQ(d.whole(), want) << c.name;
    // The next piece shows the same bytes as the edited one where they meet.
    const std::string a = d.piece(0), b = d.piece(1);
    const size_t h = std::min<size_t>(5500, d.segments[1].size());
    EXPECT_EQ(a.substr(a.size() - h), b.substr(0, h)) << c.name;
  }
}

TEST(ReportViewer, LongestLine) {
  struct Case {
    const char* text;
    const char* sep;
    size_t want;
  };
  const Case cases[] = {
      {"", "\r\n", 0},
      {"abc", "\r\n", 3},
      {"ab\r\nabcde\r\n", "\r\n", 5},
      {"a;bbb;cc", ";", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(max_line_length(c.text, c.sep), c.want) << c.text;
}

TEST(ReportViewer, ReplacingWriteKeepsTheOldFileOnFailure) {
  test::TempDir dir;
  const std::string path = (dir / "rep.txt").string();
  test::write_file(path, "old");
  EXPECT_EQ(write_replacing(path, "new\r\n"), "");
  EXPECT_EQ(test::read_file(path), "new\r\n");
  EXPECT_NE(write_replacing((dir / "no" / "rep.txt").string(), "x"), "");
  // A directory in the file's place cannot be replaced: the failure is told.
  std::filesystem::create_directory(dir / "d");
  EXPECT_NE(write_replacing((dir / "d").string(), "x"), "");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "d"));
}

TEST(ReportOutput, RowsAndColumns) {
  struct Case {
    const char* name;
    void (*fill)(ReportOutput&);
    const char* want;
  };
  const Case cases[] = {
      {"later rows end lines, later columns pad",
       [](ReportOutput& o) {
         o.put(0, 2, "ab");
         o.put(2, 1, "c");
       },
       "  ab\r\n\r\n c\r\n"},
      {"an earlier column on the row overwrites",
       [](ReportOutput& o) {
         o.put(0, 0, "abcdef");
         o.put(0, 2, "XY");
       },
       "abXYef\r\n"},
      {"an earlier row is the current one", [](ReportOutput& o) {
         o.put(1, 0, "a");
         o.put(0, 3, "b");
       },
       "\r\na  b\r\n"},
      {"a form feed stands on a line of its own",
       [](ReportOutput& o) {
         o.put(0, 0, "x");
         o.form_feed(0);
         o.put(2, 0, "y");
       },
       "x\r\n\f\r\ny\r\n"},
      {"nothing written, an empty file", [](ReportOutput&) {}, ""},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string path = (dir / "r.txt").string();
    ReportOutput o;
    ASSERT_EQ(o.open(path), "");
    c.fill(o);
    EXPECT_EQ(o.close(), "") << c.name;
    EXPECT_EQ(test::read_file(path), c.want) << c.name;
  }
  ReportOutput bad;
  EXPECT_NE(bad.open((std::filesystem::temp_directory_path() / "no-such-dir" / "r.txt").string()), "");
}

}  // namespace
}  // namespace kvel::common
