/*
 * Calls the runtime library's string functions by name with literal arguments and compares each
 * canonical result, or "ERR:gen:BASE/sub" when an argument is refused. Russian texts go in as code
 * page 866 bytes, so lengths, positions and codes count single bytes. The memo layout helpers
 * memo_count and memo_line are also driven directly through a MemoLayout, beside their MEMO* and
 * ML* functions. The last test goes through the evaluator to show that texts built for one call
 * leave variables and shared texts unchanged.
 */
#include <gtest/gtest.h>

#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/strings.h"
#include "rtl_calls.h"
#include "support/test_support.h"

namespace kvel::rtl::test {
namespace {

using eval::Value;

struct Case {
  const char* fn;
  std::vector<Value> args;
  std::string want;
};

// Russian texts are written in UTF-8 here and compared in code page 866.
Value R(const char* utf8) { return Value::string(cp866::from_utf8(utf8)); }
// The expected canonical form of a Russian result, converted to code page 866 like the argument
// made by R.
std::string RC(const char* utf8) { return "C:|" + cp866::from_utf8(utf8) + "|"; }

// All cases share one runtime, so a case could see state an earlier one left; a failure names the
// function and the case's index in the list.
void run_cases(const std::vector<Case>& cases) {
  RtlRuntime r;
  for (const Case& c : cases) {
    EXPECT_EQ(r.run(c.fn, c.args), c.want) << c.fn << " case " << (&c - cases.data());
  }
}

// Trace: a negative start counts from the right, so -3 in "hello" begins at "llo". Start 0 acts as
// 1, a start past the end or a negative length gives "", and -10 clamps to the first character.
// Each function reports its own subcode (1110 for SUBSTR, 1124 for LEFT).
TEST(Strings, SubstrLeftRightCountFromEitherEnd) {
  run_cases({
      {"SUBSTR", {S("hello"), I(2)}, "C:|ello|"},
      {"SUBSTR", {S("hello"), I(-3)}, "C:|llo|"},
      {"SUBSTR", {S("hello"), I(-3), I(2)}, "C:|ll|"},
      {"SUBSTR", {S("hello"), I(0)}, "C:|hello|"},
      {"SUBSTR", {S("hello"), I(6)}, "C:||"},
      {"SUBSTR", {S("hello"), I(2), I(-1)}, "C:||"},
      {"SUBSTR", {S("hello"), I(-10), I(3)}, "C:|hel|"},
      {"SUBSTR", {R("Москва"), I(2), I(3)}, RC("оск")},
      {"SUBSTR", {I(1), I(1)}, "ERR:1:BASE/1110"},
      {"LEFT", {S("hello"), I(2)}, "C:|he|"},
      {"LEFT", {S("hello"), I(-1)}, "C:||"},
      {"LEFT", {S("hello"), I(10)}, "C:|hello|"},
      {"LEFT", {NIL(), I(1)}, "ERR:1:BASE/1124"},
      {"LEFT", {S("abc")}, "ERR:1:BASE/1124"},
      {"RIGHT", {S("hello"), I(2)}, "C:|lo|"},
      {"RIGHT", {S("hello"), I(-1)}, "C:||"},
      {"RIGHT", {S("hello"), I(10)}, "C:|hello|"},
  });
}

// Padding to a shorter width keeps the left part ("abc" to 2 gives "ab"). PADC puts the odd blank
// on the right (6-3=3: one left, two right). Only the first fill character is used. Numbers, dates
// and NIL are converted to text first (NIL gives ""). SPACE and REPLICATE refuse a huge result
// with gen code 3 instead of building it.
TEST(Strings, TrimsPadsAndRepeats) {
  run_cases({
      {"RTRIM", {S("  a  ")}, "C:|  a|"},
      {"LTRIM", {S("  a  ")}, "C:|a  |"},
      {"ALLTRIM", {S("   ")}, "C:||"},
      {"TRIM", {S("a b  ")}, "C:|a b|"},
      // Leading trim takes tabs, CR and LF too; trailing trim only blanks.
      {"LTRIM", {S("\ta")}, "C:|a|"},
      {"ALLTRIM", {S("\r a \n")}, "C:|a \\x0A|"},
      {"TRIM", {I(1)}, "ERR:1:BASE/1100"},
      {"LTRIM", {I(1)}, "ERR:1:BASE/1101"},
      {"PADL", {S("abc"), I(2)}, "C:|ab|"},
      {"PADR", {S("abc"), I(5), S("*")}, "C:|abc**|"},
      {"PADC", {S("abc"), I(6)}, "C:| abc  |"},
      {"PADC", {S("abc"), I(8), S("-")}, "C:|--abc---|"},
      {"PADL", {S(""), I(3), S("x")}, "C:|xxx|"},
      {"PADR", {S("abc"), I(5), S("xy")}, "C:|abcxx|"},
      {"PADR", {F(1.5, 1), I(6), S("0")}, "C:|1.5000|"},
      {"PADL", {I(123), I(5)}, "C:|  123|"},
      {"PADL", {Value::integer(10000000000, 12), I(3)}, "C:|100|"},
      {"PADL", {Value::date(stod("20030201")), I(10)}, "C:|  01/02/03|"},
      {"PADL", {NIL(), I(3)}, "C:||"},
      {"SPACE", {I(0)}, "C:||"},
      {"SPACE", {I(-2)}, "C:||"},
      {"SPACE", {S("a")}, "ERR:1:BASE/1105"},
      {"SPACE", {I(2000000000)}, "ERR:3:BASE/1234"},
      {"REPLICATE", {S("ab"), I(3)}, "C:|ababab|"},
      {"REPLICATE", {S("x"), I(-1)}, "C:||"},
      {"REPLICATE", {S("a"), S("b")}, "ERR:1:BASE/1106"},
      {"REPLICATE", {S("abcd"), I(100000000)}, "ERR:3:BASE/1234"},
  });
}

// STRTRAN's fourth argument is the first occurrence to replace and the fifth is how many. Trace on
// "aaa": from the 2nd gives "abb"; from the 2nd once gives "aba"; a start past the last occurrence
// leaves "aaa". Matches never overlap, so "aaaa" with "aa" gives "bb". STUFF removes count
// characters at start and inserts the new text; a start past the end appends.
TEST(Strings, SearchAndReplace) {
  run_cases({
      {"AT", {S("b"), S("abcb")}, "N:         2          2"},
      {"RAT", {S("b"), S("abcb")}, "N:         4          4"},
      {"AT", {S(""), S("abc")}, "N:         0          0"},
      {"AT", {S("abc"), S("ab")}, "N:         0          0"},
      {"RAT", {S("bc"), S("abcbc")}, "N:         4          4"},
      {"AT", {R("в"), R("абвгв")}, "N:         3          3"},
      {"AT", {I(1), S("1")}, "ERR:1:BASE/1108"},
      {"STRTRAN", {S("aaa"), S("a"), S("b"), I(2)}, "C:|abb|"},
      {"STRTRAN", {S("aaa"), S("a"), S("b"), I(2), I(1)}, "C:|aba|"},
      {"STRTRAN", {S("aaa"), S("a"), S("b"), I(1), I(0)}, "C:||"},
      {"STRTRAN", {S("aaa"), S("a"), S("b"), I(5)}, "C:|aaa|"},
      {"STRTRAN", {S("aaa"), S("a"), S("b"), I(0)}, "C:||"},
      {"STRTRAN", {S("aaa"), S("a")}, "C:||"},
      {"STRTRAN", {S("abc"), S(""), S("x")}, "C:|abc|"},
      {"STRTRAN", {S("aaaa"), S("aa"), S("b")}, "C:|bb|"},
      {"STRTRAN", {R("Мама мыла"), R("ма"), R("па")}, RC("Мапа мыла")},
      {"STUFF", {S("abcdef"), I(2), I(3), S("XY")}, "C:|aXYef|"},
      {"STUFF", {S("abc"), I(2), I(0), S("XY")}, "C:|aXYbc|"},
      {"STUFF", {S("abc"), I(2), I(10), S("")}, "C:|a|"},
      {"STUFF", {S("abc"), I(9), I(1), S("!")}, "C:|abc!|"},
  });
}

// S() builds from a C string, so "a\0b" stops at the NUL and has length 1; only the explicit
// 3-byte string keeps the NUL. CHR takes its code modulo 256 (256 gives 0, -1 gives 255). The Ё
// cases show ё as neither a letter nor changed by UPPER. EMPTY is true for blanks, tabs and line
// ends, zero, NIL and date 0, but false for a NUL byte and a one-element array.
TEST(Strings, CodesClassesAndLength) {
  run_cases({
      {"LEN", {S("a\0b")}, "N:         1          1"},
      {"LEN", {Value::string(std::string("a\0b", 3))}, "N:         3          3"},
      {"LEN", {Value::new_array(2)}, "N:         2          2"},
      {"LEN", {I(5)}, "ERR:1:BASE/1111"},
      {"ASC", {S("")}, "N:         0          0"},
      {"ASC", {R("Ё")}, "N:       240        240"},
      {"ASC", {I(1)}, "ERR:1:BASE/1107"},
      {"CHR", {I(256)}, "C:|\\x00|"},
      {"CHR", {I(-1)}, "C:|" + std::string(1, '\xFF') + "|"},
      {"CHR", {S("A")}, "ERR:1:BASE/1104"},
      {"UPPER", {R("ёжик")}, RC("ёЖИК")},
      {"UPPER", {R("Привет, World!")}, RC("ПРИВЕТ, WORLD!")},
      {"LOWER", {R("ПРИВЕТ, WORLD!")}, RC("привет, world!")},
      {"UPPER", {S("a"), S("b")}, "C:|A|"},
      {"UPPER", {}, "ERR:1:BASE/1102"},
      {"LOWER", {I(1)}, "ERR:1:BASE/1103"},
      {"ISALPHA", {R("а")}, "L:T"},
      {"ISALPHA", {R("ё")}, "L:F"},
      {"ISALPHA", {S("1abc")}, "L:F"},
      {"ISDIGIT", {S("5a")}, "L:T"},
      {"ISDIGIT", {S("")}, "L:F"},
      {"ISUPPER", {R("А")}, "L:T"},
      {"ISUPPER", {R("Ё")}, "L:F"},
      {"ISLOWER", {R("я")}, "L:T"},
      {"ISLOWER", {I(1)}, "L:F"},
      {"EMPTY", {S("\t\r\n ")}, "L:T"},
      {"EMPTY", {Value::string(std::string(1, '\0'))}, "L:F"},
      {"EMPTY", {F(0.0, 1)}, "L:T"},
      {"EMPTY", {F(0.00001, 5)}, "L:F"},
      {"EMPTY", {NIL()}, "L:T"},
      {"EMPTY", {Value::date(0)}, "L:T"},
      {"EMPTY", {Value::new_array(1)}, "L:F"},
      {"DESCEND", {S("20991231")}, "C:|\xCE\xD0\xC7\xC7\xCF\xCE\xCD\xCF|"},
      {"DESCEND", {Value::string(std::string("\0 ", 2))}, "C:|\\x00\xE0|"},
      {"DESCEND", {I(5)}, "N:        -5.00         -5.00"},
      {"DESCEND", {L(true)}, "L:F"},
  });
}

// Each line is padded with blanks to the width. CRLF and a lone LF both end a line, and an empty
// line between two CRLFs counts. The soft pair is dropped, joining "one" and "two". The tab after
// "a" fills out to column 4. A word longer than the width is cut, and the blank after a full line
// starts the next one (" nex").
TEST(Strings, MemoLinesWrapAtBlanksAndKeepHardBreaks) {
  const std::string soft = "\x8D\n";
  struct Row {
    std::string text;
    int width;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"", 10, {}},
      {"one two three", 8, {"one two ", "three   "}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij  "}},
      {"ab\r\n\r\ncd", 4, {"ab  ", "    ", "cd  "}},
      {"ab\ncd", 4, {"ab  ", "cd  "}},
      {"one" + soft + "two", 8, {"onetwo  "}},
      {"a\tb", 6, {"a   b "}},
      {"word  next", 4, {"word", " nex", "t   "}},
  };
  for (const Row& r : rows) {
    MemoLayout lay;
    lay.width = r.width;
    ASSERT_EQ(memo_count(r.text, lay), r.lines.size()) << kvel::test::escaped(r.text);
    for (size_t i = 0; i < r.lines.size(); ++i) {
      EXPECT_EQ(memo_line(r.text, lay, i + 1), r.lines[i])
          << kvel::test::escaped(r.text) << " line " << i + 1;
    }
    // Asking for the line after the last gives a line of width blanks, not an error.
    EXPECT_EQ(memo_line(r.text, lay, r.lines.size() + 1), std::string(r.width, ' '));
  }
  RtlRuntime rt;
  // Hard CRLF turns into ';' and the soft pair into a blank; HARDCR turns the soft pair into CRLF.
  EXPECT_EQ(rt.run("MEMOTRAN", {S("a\r\nb" + soft + "c")}), "C:|a;b c|");
  EXPECT_EQ(rt.run("HARDCR", {S("a" + soft + "b")}), "C:|a\\x0D\\x0Ab|");
  EXPECT_EQ(rt.run("MLCOUNT", {S("one two three"), I(8)}), "N:         2          2");
  EXPECT_EQ(rt.run("MEMOLINE", {S("one two three"), I(8), I(2)}), "C:|three   |");
}

// Offsets and line/column places agree with the lines MemoLine shows.
TEST(Strings, MemoPositionsFollowTheWrappedLines) {
  const std::string soft = "\x8D\n";
  expect_calls({
      {"MLPOS", {S("abc def ghi"), I(4), I(1)}, "N:         1          1"},
      {"MLPOS", {S("abc def ghi"), I(4), I(3)}, "N:         9          9"},
      {"MLPOS", {S("abc def ghi"), I(4), I(7)}, "N:        12         12"},
      {"MLPOS", {S("ab\r\ncd"), I(10), I(2)}, "N:         5          5"},
      {"MLPOS", {I(1), I(10), I(2)}, "N:         0          0"},
      {"MLCTOPOS", {S("abc def ghi"), I(4), I(2), I(1)}, "N:         6          6"},
      {"MLCTOPOS", {S("abc def ghi"), I(4), I(2), I(9)}, "N:         8          8"},
      {"MLCTOPOS", {S("a\tbc"), I(10), I(1), I(4)}, "N:         3          3"},
      {"MLCTOPOS", {S("a\tbc"), I(10), I(1), I(2)}, "N:         2          2"},
      {"MPOSTOLC",
       {S("abc def ghi"), I(4), I(6)},
       "A:2{N:         2          2,N:         1          1}"},
      {"MPOSTOLC",
       {S("ab\r\ncd"), I(10), I(5)},
       "A:2{N:         2          2,N:         0          0}"},
      {"MPOSTOLC",
       {S("a\tbc"), I(10), I(3)},
       "A:2{N:         1          1,N:         4          4}"},
      {"MPOSTOLC", {S("abc"), I(10), I(4)}, "A:2{N:         1          1,N:         3          3}"},
      {"MPOSTOLC",
       {S("one" + soft + "two"), I(10), I(6)},
       "A:2{N:         1          1,N:         3          3}"},
      {"MPOSTOLC", {S(""), I(10), I(1)}, "A:2{N:         1          1,N:         0          0}"},
  });
}

// Functions that build their result in a text made for the call alone
// (RIGHT, UPPER, PADR of an expression) never change a variable's text or a
// text another value shares, such as the one-character texts of CHR.
TEST(Strings, TextsBuiltInPlaceLeaveSharedTextsAlone) {
  RtlRuntime r;
  // evaluate needs the evaluator's own functions in the registry beside the library.
  eval::register_eval(r.rt.registry());
  const std::pair<const char*, const char*> cases[] = {
      {"(c := 'hello world', d := RIGHT(c + '!', 3), c + '|' + d)", "C:|hello world|ld!|"},
      {"(c := 'hello', d := RIGHT(c, 2), c + '|' + d)", "C:|hello|lo|"},
      {"(c := 'abc', d := UPPER(c), e := UPPER(c + 'x'), c + d + e)", "C:|abcABCABCX|"},
      {"(c := CHR(65), c += 'b', d := UPPER(CHR(97)), CHR(65) + c + d + CHR(97))", "C:|AAbAa|"},
      {"(c := 'ab', d := PADR(c + 'c', 5, '*'), e := PADR(c + 'cdef', 3), c + d + e)",
       "C:|ababc**abc|"},
      {"{|c| c := '', AEVAL(ARRAY(30), {|x, i| c := RIGHT(c + CHR(64 + i % 26), 4)}), c}",
       "C:|ABCD|"},
      {"EVAL({|a| UPPER(a) + a}, 'q')", "C:|Qq|"},
      // Trimming a text made for the call cuts it where it is; the
      // variable it came from keeps its blanks.
      {"(c := ' a ', LTRIM(c + ' ') + RTRIM(' ' + c) + ALLTRIM(c + 'b ') + TRIM(SPACE(3) + '') + c)",
       "C:|a    aa b a |"},
      {"LTRIM(STR(12)) + '|' + ALLTRIM(STR(-3.5, 8, 1) + '  ')", "C:|12|-3.5|"},
  };
  // The AEVAL case is a block literal, so its value is called with no arguments. Its 30 rounds
  // keep the last 4 characters, i = 27..30 giving 64+1..64+4, which is "ABCD".
  for (const auto& [text, want] : cases) {
    eval::Value v = eval::evaluate(r.rt, text);
    if (v.is_block()) v = eval::call_block(r.rt, v);
    EXPECT_EQ(canonical(r.rt, v), want) << text;
  }
  // A memo value comes back as a character value, trimmed or not.
  for (const char* fn : {"ALLTRIM", "TRIM", "LTRIM", "RIGHT", "UPPER"})
    EXPECT_EQ(r.run(fn, {Value::memo("ab"), I(5)}),
              std::string(fn) == "UPPER" ? "C:|AB|" : "C:|ab|");
}

}  // namespace
}  // namespace kvel::rtl::test
