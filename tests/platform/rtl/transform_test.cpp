/*
 * Checks TRANSFORM's picture formatting against expected text for numbers (templates and @
 * functions), character strings, dates and logicals, then checks which argument types it refuses.
 * Each table row gives a value, a picture and the exact output. run_cases formats every row in one
 * shared runtime. A few checks call transform with their own Settings to see how the date format
 * shapes the output.
 */
#include "platform/rtl/transform.h"

#include <gtest/gtest.h>

#include "platform/rtl/cp866.h"
#include "platform/rtl/dates.h"
#include "rtl_calls.h"

namespace kvel::rtl::test {
namespace {

using eval::Value;

// One row: the value to format, the picture applied to it, and the exact text expected back.
struct Case {
  Value v;
  std::string picture;
  std::string want;
};

// Every row runs in the same RtlRuntime, so settings left by one row reach the next. A failure
// names the row by its index, taken as the pointer distance from the vector's start.
void run_cases(const std::vector<Case>& cases) {
  RtlRuntime r;
  for (const Case& c : cases) {
    EXPECT_EQ(transform(r.rt, c.v, c.picture), c.want)
        << "picture \"" << c.picture << "\" case " << (&c - cases.data());
  }
}

TEST(Transform, NumbersThroughTemplatesAndFunctions) {
  // When the value does not fit, digit and comma positions turn to '*' while the decimal point
  // keeps its place. For example, 1234567.891 in "@E 999,999.99" gives "*******,**": @E swaps the
  // two separators, so the point prints as a comma.
  run_cases({
      {F(-12.3, 1), "999.99", "-12.30"},
      {I(0), "@Z 999", "   "},
      {I(0), "@Z 9.99", "    "},
      {F(1234.5, 1), "@E 999,999.99", "  1.234,50"},
      {F(1234567.891, 3), "@E 999,999.99", "*******,**"},
      {F(123.456, 3), "@E 999.99", "123,46"},
      {I(1234), "9,999", "1,234"},
      {I(123), "9,999", "  123"},
      {F(-1234.5, 1), "9,999.99", "*****.**"},
      {I(5), "@( 999", "  5"},
      {F(-1234.5, 1), "@( 9,999.99", "(,***.**)"},
      {I(-5), "@( 999", "( 5)"},
      {I(-5), "@) 999", " (5)"},
      {I(5), "@B 999", "5  "},
      {F(1234.5, 1), "@B 9999.99", "1234.50"},
      {I(5), "@X 999", "  5"},
      {I(-5), "@X 999", "  5 DB"},
      {I(5), "@C 999", "  5 CR"},
      {F(0.5, 1), "9.99", "0.50"},
      {F(-0.5, 1), "9.99", "*.**"},
      {F(-0.001, 3), "9.99", "0.00"},
      {I(0), "999.99", "  0.00"},
      {F(1.25, 2), "", "         1.25"},
      {I(1234), "$9,999", "$1,234"},
      {I(34), "$9,999", "$   34"},
      {I(12), "*999", "* 12"},
      {I(12), "**99", "**12"},
      {I(12), "@R 9-9", "1-2"},
      {I(7), "999.", "  7."},
      {F(2.5, 1), "@E", "         2,5"},
      // The sign stays next to the amount across separators and literals.
      {F(-134.24, 2), "999,999.99", "   -134.24"},
      {I(-123), "@R 999-999", "  --123"},
      {I(-7), "@L 99,999", "-0,007"},
      {F(-1234.5, 1), "@L 99.9", "**.*"},
      {F(-34.5, 1), "@B) 9,999.99", "(34.50)  "},
      {F(-12345.5, 1), "@) 9,999.99", "(****.**)"},
      {F(-1234.5, 1), "@) 9,999.99", "(,***.**)"},
      {F(0.25, 2), ".99", ".25"},
  });
}

TEST(Transform, TextsDatesAndLogicals) {
  // The runtime works on CP866 bytes, so both the input and the expected text are converted from
  // UTF-8. The expectation keeps ё lower case under "@!".
  std::string ab = cp866::from_utf8("абв ёж");
  run_cases({
      {S("abc"), "@!", "ABC"},
      {S(ab), "@!", cp866::from_utf8("АБВ ёЖ")},
      {S("123456"), "@R 999-999", "123-456"},
      {S("12345"), "@R 999-999", "123-45 "},
      {S("abcdefgh"), "@S5", "abcde"},
      {S("abc"), "@R !!!", "ABC"},
      {S("abc"), "!!", "AB"},
      {S("abcd"), "!XA9", "Abcd"},
      {S("abc"), "", "abc"},
      {S("ab"), "XXXX", "ab"},
      {S("abcdef"), "@!S3", "ABC"},
      {Value::date(stod("20240315")), "@D", "15/03/24"},
      {Value::date(stod("20240315")), "", "15/03/24"},
      {Value::date(stod("20240315")), "@E", "15/03/24"},
      {Value::date(stod("20240315")), "99/99/99", "15/03/24"},
      {Value::date(0), "", "  /  /  "},
      {L(true), "", "T"},
      {L(false), "", "F"},
      {L(true), "L", "T"},
      {L(true), "Y", "Y"},
      {L(false), "Y", "N"},
      {L(true), "@!", "T"},
      {L(false), "@R L", "F"},
      {L(true), "@R [Y]", "[Y]"},
      {L(false), "@R YY", "NY"},
      {L(true), "@Z", " "},
      {S("abc"), "@BZ", "   "},
      {S("  abc"), "@B!", "ABC  "},
      {Value::date(stod("20240315")), "@R 9999", "15/03/24"},
  });
  // A plain Settings replaces the runtime here, so only the date format differs from the defaults.
  eval::Settings mdy;
  mdy.date_format = "mm/dd/yyyy";
  EXPECT_EQ(transform(mdy, Value::date(stod("20240315")), "@E"), "15/03/2024");
  // A character value under "@D" is not read as a date. The expected text shows its characters
  // placed into the date template.
  EXPECT_EQ(transform(mdy, S("03152024"), "@D"), "03/52/24");
  eval::Settings dots;
  dots.date_format = "dd.mm.yyyy";
  EXPECT_EQ(transform(dots, Value::date(stod("20240315")), "@R 99-99"), "15..03.2024");
}

// Nil values, arrays and non-character pictures are argument errors. A nil picture is accepted and
// gives the default layout, where 1 is right-aligned in ten columns.
TEST(Transform, WrongTypesAreArgumentErrors) {
  RtlRuntime r;
  EXPECT_EQ(r.run("TRANSFORM", {NIL(), S("")}), "ERR:1:BASE/1122");
  EXPECT_EQ(r.run("TRANSFORM", {Value::new_array(0), S("")}), "ERR:1:BASE/1122");
  EXPECT_EQ(r.run("TRANSFORM", {I(1), I(2)}), "ERR:1:BASE/1122");
  EXPECT_EQ(r.run("TRANSFORM", {I(1), NIL()}), "C:|         1|");
  // Called directly with a nil value, transform returns an empty optional and raises no error.
  EXPECT_FALSE(transform(r.rt.settings(), Value(), "").has_value());
}

}  // namespace
}  // namespace kvel::rtl::test
