// Amounts in words: the texts of payment orders, the endings of every number
// in every group, and the amounts that have no words.
#include <gtest/gtest.h>

#include "common/cp866_text.h"
#include "common/perevod.h"
#include "platform/eval/eval.h"
#include "runner_fixture.h"

namespace kvel::common {
namespace {

using eval::Value;

// Error descriptions are collected in cp866-decoded form. Answering with a fallback lets the
// function return, which the refusal test expects to be an empty string. `words` evaluates an
// expression and decodes its cp866 result.
struct Words : ::testing::Test {
  test::RunnerFixture f;
  std::vector<std::string> errors;
  void SetUp() override {
    f.rt().set_error_handler([this](eval::Runtime&, eval::ErrorObject& e) {
      errors.push_back(from866(e.description));
      return eval::Answer::fallback();
    });
  }
  std::string words(const std::string& expr) {
    Value v = eval::evaluate(f.rt(), expr);
    return from866(v.as_string());
  }
};

TEST_F(Words, PaymentOrderTexts) {
  struct Case {
    const char* expr;
    const char* text;
  };
  // The ruble word follows the last number: 1 and 21 take "рубль", 2 to 4 take "рубля", and 0, 5
  // and up and 11 to 14 take "рублей". Kopecks always take two digits, with their own ending.
  // Strings carry up to 15 integer digits, while numbers keep kopecks only within 16 significant
  // digits. For example, 1.994 gives 99 kopecks, 1.999 rounds up to 2 rubles 00, and 1.005 rounds
  // up to 01.
  const Case cases[] = {
      {"PEREVOD(1234.56)", "Одна тысяча двести тридцать четыре рубля 56 копеек"},
      {"PEREVOD(2000.00)", "Две тысячи рублей 00 копеек"},
      {"PEREVOD(1000000.00)", "Один миллион рублей 00 копеек"},
      {"PEREVOD(21.01)", "Двадцать один рубль 01 копейка"},
      {"PEREVOD(3.12)", "Три рубля 12 копеек"},
      {"PEREVOD(5.22)", "Пять рублей 22 копейки"},
      {"PEREVOD(2.03)", "Два рубля 03 копейки"},
      {"PEREVOD(0.00)", "Ноль рублей 00 копеек"},
      {"PEREVOD(-15.00)", "Минус пятнадцать рублей 00 копеек"},
      {"PEREVOD(11000.00)", "Одиннадцать тысяч рублей 00 копеек"},
      {"PEREVOD(101.11)", "Сто один рубль 11 копеек"},
      {"PEREVOD_VAL(123.45)", "Сто двадцать три и 0.45"},
      {"PEREVOD_VAL(123)", "Сто двадцать три и 0.00"},
      {"PEREVOD(123.45, 1)", "Сто двадцать три и 0.45"},
      {"PEREVOD(0.01)", "Ноль рублей 01 копейка"},
      {"PEREVOD(0.10)", "Ноль рублей 10 копеек"},
      {"PEREVOD(0.13)", "Ноль рублей 13 копеек"},
      {"PEREVOD(0.24)", "Ноль рублей 24 копейки"},
      {"PEREVOD(0.99)", "Ноль рублей 99 копеек"},
      {"PEREVOD(1000001.00)", "Один миллион один рубль 00 копеек"},
      {"PEREVOD(1002003.00)", "Один миллион две тысячи три рубля 00 копеек"},
      {"PEREVOD(21000.00)", "Двадцать одна тысяча рублей 00 копеек"},
      {"PEREVOD(22000.00)", "Двадцать две тысячи рублей 00 копеек"},
      {"PEREVOD(100000.00)", "Сто тысяч рублей 00 копеек"},
      {"PEREVOD(1000000000.50)", "Один миллиард рублей 50 копеек"},
      // A whole number keeps the older form without kopecks.
      {"PEREVOD(2000)", "Две тысячи рублей "},
      // Kopecks are the amount rounded to two decimals, not its first digits.
      {"PEREVOD(12.5)", "Двенадцать рублей 50 копеек"},
      {"PEREVOD(1.999)", "Два рубля 00 копеек"},
      {"PEREVOD(1.994)", "Один рубль 99 копеек"},
      {"PEREVOD(1.005)", "Один рубль 01 копейка"},
      {"PEREVOD(-0.001)", "Ноль рублей 00 копеек"},
      {"PEREVOD_VAL(7.5)", "Семь и 0.50"},
      // Numbers keep their kopecks up to 16 significant digits.
      {"PEREVOD(12345678901234.56)",
       "Двенадцать триллионов триста сорок пять миллиардов шестьсот семьдесят восемь миллионов "
       "девятьсот одна тысяча двести тридцать четыре рубля 56 копеек"},
      {"PEREVOD(70368744177663.99)",
       "Семьдесят триллионов триста шестьдесят восемь миллиардов семьсот сорок четыре миллиона "
       "сто семьдесят семь тысяч шестьсот шестьдесят три рубля 99 копеек"},
      {"PEREVOD(99999999999999.00)",
       "Девяносто девять триллионов девятьсот девяносто девять миллиардов девятьсот девяносто "
       "девять миллионов девятьсот девяносто девять тысяч девятьсот девяносто девять рублей 00 "
       "копеек"},
      // Texts carry amounts beyond the precision of numbers.
      {"PEREVOD('999999999999999.99')",
       "Девятьсот девяносто девять триллионов девятьсот девяносто девять миллиардов девятьсот "
       "девяносто девять миллионов девятьсот девяносто девять тысяч девятьсот девяносто девять "
       "рублей 99 копеек"},
      {"PEREVOD('  -0012.345 ')", "Минус двенадцать рублей 35 копеек"},
      {"PEREVOD('999.995')", "Одна тысяча рублей 00 копеек"},
  };
  // Every amount here must be worded without raising an error.
  for (const Case& c : cases) EXPECT_EQ(words(c.expr), c.text) << c.expr;
  EXPECT_TRUE(errors.empty());
}

// n, its words before a masculine and a feminine group name, and the form of
// the name it takes (0 one, 1 a few, 2 many).
struct Number {
  const char* digits;
  const char* masculine;
  const char* feminine;
  // `form` indexes the group's three names: 0, 1 or 2.
  int form;
};
// Last digit 1 takes form 0, 2 to 4 take form 1, and the rest take form 2, except that 11 to 14
// take form 2 even after 100. Feminine groups change only one and two.
const Number kNumbers[] = {
    {"1", "один", "одна", 0},
    {"2", "два", "две", 1},
    {"3", "три", "три", 1},
    {"4", "четыре", "четыре", 1},
    {"5", "пять", "пять", 2},
    {"10", "десять", "десять", 2},
    {"11", "одиннадцать", "одиннадцать", 2},
    {"12", "двенадцать", "двенадцать", 2},
    {"13", "тринадцать", "тринадцать", 2},
    {"14", "четырнадцать", "четырнадцать", 2},
    {"20", "двадцать", "двадцать", 2},
    {"21", "двадцать один", "двадцать одна", 0},
    {"22", "двадцать два", "двадцать две", 1},
    {"25", "двадцать пять", "двадцать пять", 2},
    {"100", "сто", "сто", 2},
    {"101", "сто один", "сто одна", 0},
    {"102", "сто два", "сто две", 1},
    {"111", "сто одиннадцать", "сто одиннадцать", 2},
    {"112", "сто двенадцать", "сто двенадцать", 2},
    {"113", "сто тринадцать", "сто тринадцать", 2},
    {"114", "сто четырнадцать", "сто четырнадцать", 2},
    {"999", "девятьсот девяносто девять", "девятьсот девяносто девять", 2},
};

TEST_F(Words, EndingsOfEveryGroup) {
  struct Group {
    const char* names[3];
    bool feminine;
  };
  const Group groups[] = {
      {{"рубль", "рубля", "рублей"}, false},
      {{"тысяча", "тысячи", "тысяч"}, true},
      {{"миллион", "миллиона", "миллионов"}, false},
      {{"миллиард", "миллиарда", "миллиардов"}, false},
      {{"триллион", "триллиона", "триллионов"}, false},
  };
  for (size_t g = 0; g < std::size(groups); ++g) {
    for (const Number& n : kNumbers) {
      // The number is followed by 3·g zeros, so it lands in group g. For example, "21" with g = 1
      // gives "21000.07", which must read "двадцать одна тысяча рублей 07 копеек". With g = 0 the
      // group name is the ruble word itself. Otherwise the ruble group is zero and "рублей" is
      // added. Seven kopecks always take "копеек".
      std::string amount = std::string(n.digits) + std::string(3 * g, '0') + ".07";
      std::string text = std::string(groups[g].feminine ? n.feminine : n.masculine) + " " +
                         groups[g].names[n.form] + (g == 0 ? " " : " рублей ") + "07 копеек";
      std::string got = words("PEREVOD('" + amount + "')");
      // An empty result stops this test here, so one failure does not flood the output with
      // mismatches.
      ASSERT_FALSE(got.empty()) << amount;
      // Only the first letter changes case.
      EXPECT_EQ(from866(rtl::cp866::lower(to866(got))), text) << amount;
    }
  }
}

// Each amount must give "" and exactly one error naming "Сумма прописью". The cases are: amounts
// of 10^15 and more, a comma decimal, empty or date input, a non-number string, and text that
// rounds up past the largest amount. The last is a number with more than 16 significant digits.
TEST_F(Words, AmountsWithoutWordsAreRefusedWithAMessage) {
  const char* cases[] = {
      "PEREVOD(1000000000000000.00)", "PEREVOD('1000000000000000')", "PEREVOD(-(10^16))",
      "PEREVOD('12,50')",             "PEREVOD('')",                 "PEREVOD(CTOD(''))",
      "PEREVOD_VAL('abc')",           "PEREVOD(10^300)",            "PEREVOD('999999999999999.995')",
      "PEREVOD(99999999999999.99)",
  };
  for (const char* expr : cases) {
    errors.clear();
    EXPECT_EQ(words(expr), "") << expr;
    ASSERT_EQ(errors.size(), 1u) << expr;
    EXPECT_NE(errors[0].find("Сумма прописью"), std::string::npos) << expr;
  }
}

}  // namespace
}  // namespace kvel::common
