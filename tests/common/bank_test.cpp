// Account control keys, bank code check digits and 30-day-month day counts,
// called as the description's expressions call them.
#include <gtest/gtest.h>

#include "common/cp866_text.h"
#include "platform/eval/eval.h"
#include "platform/rtl/numbers.h"
#include "runner_fixture.h"

namespace kvel::common {
namespace {

using eval::Value;

struct Bank : ::testing::Test {
  test::RunnerFixture f;
  std::vector<std::string> errors;
  void SetUp() override {
    f.rt().set_error_handler([this](eval::Runtime&, eval::ErrorObject& e) {
      errors.push_back(e.operation + ": " + from866(e.description));
      return eval::Answer::fallback();
    });
  }
  // The value as text: texts in UTF-8, numbers by Str(), dates as yyyymmdd.
  std::string show(const std::string& expr) {
    Value v = eval::evaluate(f.rt(), to866(expr));
    if (v.is_string()) return from866(v.as_string());
    if (v.is_date()) return from866(eval::evaluate(f.rt(), "DTOS(" + expr + ")").as_string());
    if (v.is_number()) {
      std::string s = rtl::str(v);
      return s.substr(s.find_first_not_of(' '));
    }
    return "?";
  }
  void check(const char* expr, const char* expected) {
    EXPECT_EQ(show(expr), expected) << expr;
  }
};

TEST_F(Bank, AccountKeysOfTwentyDigitAccounts) {
  struct Case {
    const char* expr;
    const char* expected;
  };
  const Case cases[] = {
      // A client's account at a bank whose code ends in 225: key 9.
      {"KODER(44525225, '40702810038000000001')", "40702810938000000001"},
      {"KODER(44525225, '40702810938000000001')", "40702810938000000001"},
      {"KODER('044525225', '40702810538000000001')", "40702810938000000001"},
      // Without the write-key flag the account is checked, not changed.
      {"KODER(44525225, '40702810538000000001', .F.)", "40702810538000000001"},
      // A code ending in 001 uses its fifth and sixth digits, "025".
      {"KODER(44525001, '30101810000000000001')", "30101810200000000001"},
      {"KODER(40349974, '40817810000000123456')", "40817810600000123456"},
      // Short accounts are padded with zeros on the left; blanks around are dropped.
      {"KODER(44525225, '12345')", "00000000600000012345"},
      {"KODER(44525225, '  12345  ')", "00000000600000012345"},
      // A letter at the sixth character counts as its place in the list and
      // comes back as the Latin capital; Cyrillic letters as their twins.
      {"KODER(44525225, '40702a10038000000001')", "40702A10738000000001"},
      {"KODER(44525225, '40702А10038000000001')", "40702A10738000000001"},
      {"KODER(44525225, '40702х10038000000001')", "40702X10838000000001"},
      // Any other character, or more than 20, gives "".
      {"KODER(44525225, '40702810038000000O01')", ""},
      {"KODER(44525225, '4070Z810038000000001')", ""},
      {"KODER(44525225, '40702Ж10038000000001')", ""},
      {"KODER(44525225, '40702-10038000000001')", ""},
      {"KODER(44525225, '407028100380000000011')", ""},
      {"F923(44525225)", "225"},
      {"F923(44525001)", "25"},
      {"F923(44525000)", "25"},
      {"F923(44525003)", "3"},
      {"F923(774)", "774"},
      {"F923('044525225')", "225"},
  };
  for (const Case& c : cases) check(c.expr, c.expected);
  EXPECT_TRUE(errors.empty());
}

TEST_F(Bank, LetterKeysFollowTheirDigit) {
  // X is the tenth letter: it counts as 9, so the key is that of a 9 there.
  std::string with_letter = show("KODER(44525225, '40702X10038000000001')");
  std::string with_digit = show("KODER(44525225, '40702910038000000001')");
  ASSERT_EQ(with_letter.size(), 20u);
  EXPECT_EQ(with_letter[8], with_digit[8]);
}

TEST_F(Bank, NineDigitAccountsAndCheckDigits) {
  struct Case {
    const char* expr;
    const char* expected;
  };
  const Case cases[] = {
      {"KODER(44525225, 400123456)", "400123256"},
      {"KODER(44525001, 987654321)", "987654721"},
      {"KODER(44525225, 1234)", "1134"},
      {"KODER(12, 555000111)", "555000011"},
      {"KODER(44525225, 0)", "0"},
      // The check digit from an expression over K1..K14, or from FORMULA.
      {"KODER(44525225, 400123456, 'STR(K14, 1)')", "400123456"},
      {"KODER(44525225, 400123456, 'MOD(K3 + K13, 10)')", "400123856"},
      {"DEKODER_MFO('044525225', '713713713')", "044525925"},
      {"DEKODER_MFO('000', '000')", "000"},
  };
  for (const Case& c : cases) check(c.expr, c.expected);
  eval::evaluate(f.rt(), "FORMULA := '3'");
  check("KODER(44525225, 400123456)", "400123356");
  EXPECT_TRUE(errors.empty());
}

TEST_F(Bank, MalformedArgumentsAreReported) {
  const char* cases[] = {
      "KODER(44525225, 1234567890)",
      "KODER(44525225, -5)",
      "KODER(44525225, 400123456, \"'x'\")",
      "DEKODER_MFO('04452A225', '713713713')",
      "DEKODER_MFO('044525225', '71371')",
      "KOL_DNEY(1, 2)",
      "NEW_DATA('x', 1)",
  };
  for (const char* expr : cases) {
    errors.clear();
    show(expr);
    EXPECT_EQ(errors.size(), 1u) << expr;
  }
}

TEST_F(Bank, DayCountsOfThirtyDayMonths) {
  struct Case {
    const char* d1;
    const char* d2;
    int days;
  };
  const Case cases[] = {
      {"20240131", "20240301", 30},
      {"20240101", "20250101", 360},
      {"20240115", "20240215", 30},
      {"20230228", "20230301", 3},  // February counts as 30 days
      {"20240229", "20240301", 2},  // leap year
      {"20240228", "20240229", 1},
      {"20240130", "20240131", 1},  // the 31st counts as day 31
      {"20240131", "20240228", 27},
      {"20231231", "20240101", 0},
      {"20231130", "20231231", 31},
      {"20240315", "20240315", 0},
      {"20240301", "20240131", -30},
      {"20000229", "20040229", 1440},
  };
  for (const Case& c : cases) {
    std::string expr = std::string("KOL_DNEY(STOD('") + c.d1 + "'), STOD('" + c.d2 + "'))";
    check(expr.c_str(), std::to_string(c.days).c_str());
  }
  check("KOL_DNEY(CTOD(''), STOD('20240101'))", "0");
}

TEST_F(Bank, DatesThatNeverFallOnTheThirtyFirst) {
  struct Case {
    const char* date;
    int days;
    const char* expected;
  };
  const Case cases[] = {
      {"20240130", 1, "20240130"},  {"20240130", 2, "20240201"}, {"20240228", 1, "20240229"},
      {"20231230", 1, "20231230"},  {"20240331", 0, "20240330"}, {"20240201", -1, "20240130"},
      {"20230228", 1, "20230301"},  {"20241201", 30, "20241230"},
  };
  for (const Case& c : cases) {
    std::string expr = std::string("NEW_DATA(STOD('") + c.date + "'), " + std::to_string(c.days) + ")";
    check(expr.c_str(), c.expected);
  }
}

}  // namespace
}  // namespace kvel::common
