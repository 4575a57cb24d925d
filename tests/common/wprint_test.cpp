// The unit loop of a print run: what goes to the printer for each way of
// handling page breaks, the start sequence once per print command, pauses and
// abandoned copies, and the document taken from overlapping pieces.
#include <gtest/gtest.h>

#include "common/wprint.h"
#include "support/test_support.h"

namespace kvel::common {
namespace {

// The line "\f\r\n" is the page break: two lines before it and one after, so each mode below shows
// what replaces it.
const std::string kDoc = "l1\r\nl2\r\n\f\r\nl3\r\n";

TEST(UnitLoop, PageBreaks) {
  struct Case {
    const char* what;
    std::string doc;
    UnitOptions opt;
    std::string out;
  };
  // Every expected output opens with "S" because each case starts with started false. Line-end
  // handling: a last line without "\r\n" gets one, a form feed leading a line is dropped and the
  // line kept, and LF line ends are kept around the replacement.
  const Case cases[] = {
      {"no page breaks", "a\r\nb\r\n", {true, false, "E", false}, "S" "a\r\nb\r\n"},
      {"last line without line end", "a\r\nb", {true, false, "E", false}, "S" "a\r\nb\r\n"},
      {"continuous, no eject: a line \"=\"", kDoc, {true, false, "E", false},
       "S" "l1\r\nl2\r\n=\r\n\r\nl3\r\n"},
      {"automatic eject after the page's last line", kDoc, {false, true, "\f", false},
       "S" "l1\r\nl2\r\n\f\r\nl3\r\n"},
      {"sheet pauses, no eject", kDoc, {false, false, "E", false}, "S" "l1\r\nl2\r\n\r\nl3\r\n"},
      {"a page break first: the eject alone", "\f\r\na\r\n", {false, true, "\f", false},
       "S" "\f" "a\r\n"},
      {"a form feed inside a line keeps the line", "\fab\r\n", {true, false, "E", false},
       "S" "ab\r\n"},
      {"LF line ends at a page break", "a\n\f\nb\r\n", {true, true, "E", false}, "S" "a\nE\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    // Fresh per case; print_units sets it once the start sequence is written.
    bool started = false;
    EXPECT_TRUE(print_units(c.doc, c.opt, "S", started, out)) << c.what;
    EXPECT_EQ(test::escaped(out), test::escaped(c.out)) << c.what;
  }
}

TEST(UnitLoop, FarPageBreakPrintsLineByLine) {
  std::string doc;
  for (int i = 0; i < 200; ++i) doc += "line " + std::to_string(i) + "\r\n";
  doc += "\f\r\nend\r\n";
  int units = 0;
  PrintHooks hooks;
  // Returning true after every unit keeps printing; the stop_at_sheet hook below shows that false
  // ends the call with print_units returning false.
  hooks.after_unit = [&](bool) { return ++units, true; };
  std::string out;
  // Already started, so the empty start sequence is never written.
  bool started = true;
  ASSERT_TRUE(print_units(doc, {true, true, "E", false}, "", started, out, hooks));
  // 200 lines come back as more than 50 units, so the lines ahead of the distant page break are
  // not sent as one unit.
  EXPECT_GT(units, 50) << "lines one by one until the page break is near";
  EXPECT_NE(out.find("line 199\r\nE\r\nend\r\n"), std::string::npos);
}

TEST(UnitLoop, StartOnceAcrossCopiesAndAbandonedCopies) {
  std::string out;
  bool started = false;
  UnitOptions pause{false, false, "", false};
  PrintHooks stop_at_sheet;
  stop_at_sheet.after_unit = [](bool sheet_end) { return !sheet_end; };
  // The copy stops after its first sheet: "Sl1\r\nl2\r\n\r\n" is written and the call fails.
  EXPECT_FALSE(print_units(kDoc, pause, "S", started, out, stop_at_sheet));
  // started is still true from the abandoned copy, so this copy gets no "S".
  EXPECT_TRUE(print_units("x\r\n", pause, "S", started, out));
  EXPECT_EQ(test::escaped(out), test::escaped("Sl1\r\nl2\r\n\r\nx\r\n"))
      << "the first copy stops at its sheet end, the second has no start";

  PrintHooks not_ready;
  // A printer that is not ready gets nothing, not even the start sequence.
  not_ready.ready = [] { return false; };
  std::string none;
  bool s2 = false;
  EXPECT_FALSE(print_units(kDoc, pause, "S", s2, none, not_ready));
  EXPECT_EQ(none, "");
}

TEST(UnitLoop, ConverterPrinterGetsOneJobPerPage) {
  std::vector<std::string> jobs;
  PrintHooks hooks;
  hooks.flush = [&](std::string_view t) { jobs.emplace_back(t); };
  std::string out;
  bool started = false;
  // With the fourth option true, each page goes to flush and the page-break line ends the first
  // job.
  ASSERT_TRUE(print_units(kDoc, {false, true, "\f", true}, "S", started, out, hooks));
  EXPECT_EQ(out, "") << "nothing goes to the raw device";
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(test::escaped(jobs[0]), test::escaped("l1\r\nl2\r\n\f\r\n"));
  EXPECT_EQ(jobs[1], "l3\r\n");
}

TEST(Pieces, DocumentFromTheCursorSkipsOverlaps) {
  // Three pieces with an overlap of 4 bytes: each piece ends with the 4
  // bytes that begin the next.
  std::vector<std::string> pieces = {"p1a\r\nOV1\r\n", "OV1\r\np2a\r\nOV2\r\n", "OV2\r\np3a\r\np3b\r\n"};
  // "OV1\r\n" is 5 bytes, the overlap each following piece repeats at its start.
  size_t hvost = 5;
  EXPECT_EQ(document_from(pieces, hvost, 0, 0), "p1a\r\nOV1\r\np2a\r\nOV2\r\np3a\r\np3b\r\n");
  EXPECT_EQ(document_from(pieces, hvost, 2, line_offset(pieces[2], 3)), "p3b\r\n");
  EXPECT_EQ(document_from(pieces, hvost, 1, line_offset(pieces[1], 2)), "p2a\r\nOV2\r\np3a\r\np3b\r\n");
  // A line number past the end gives the text's length.
  EXPECT_EQ(line_offset("a\r\nb", 9), 4u);
  // A piece index past the last piece gives an empty document.
  EXPECT_EQ(document_from(pieces, hvost, 3, 0), "");
}

TEST(Converter, Parameters) {
  struct Case {
    std::string params;
    ConverterParams c;
  };
  const Case cases[] = {
      {"\x1b@\x1b&l1O\x1b(s132H\x1b&c1P", {132, true, true}},
      {"\x1b&l0O\x1b(s80H", {80, false, false}},
      {"\x1b(sxH\x1b(s", {0, false, false}},
      {"", {0, false, false}},
  };
  // Malformed or empty parameter text gives 0 characters per line and both flags false.
  for (const Case& c : cases) {
    ConverterParams p = parse_converter_params(c.params);
    EXPECT_EQ(p.chars_per_line, c.c.chars_per_line) << test::escaped(c.params);
    EXPECT_EQ(p.landscape, c.c.landscape) << test::escaped(c.params);
    EXPECT_EQ(p.cp1251, c.c.cp1251) << test::escaped(c.params);
  }
}

}  // namespace
}  // namespace kvel::common
