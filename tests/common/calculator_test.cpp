// What the calculator evaluates and what it refuses, and how it shows values.
#include <gtest/gtest.h>

#include "common/calculator.h"
#include "common/cp866_text.h"
#include "platform/eval/eval.h"
#include "runner_fixture.h"

namespace kvel::common {
namespace {

using eval::Value;

// calculator_refuses gives nothing when the expression may run; otherwise it names the refused
// function (upper case with parentheses) or operator.
TEST(Calculator, ExpressionsWithSideEffectsAreRefused) {
  test::RunnerFixture f;
  struct Case {
    const char* expr;
    const char* refused;  // "" when it may be evaluated
  };
  // Names inside string literals and aliased field reads pass, and so does a plain '='; ':=',
  // '++', '+=', macros and method sends are refused.
  const Case cases[] = {
      {"2+2", ""},
      {"Round(10/3, 2) * 100", ""},
      {"PEREVOD(1234.56) + ' ' + DTOC(DATE())", ""},
      {"IIF(X > 1 .AND. .NOT. Y, 'a', 'b')", ""},
      {"'QUIT()' + \"DBDELETE()\"", ""},
      {"KART->STOIM * 2", ""},
      {"x = 5", ""},
      {"QUIT()", "QUIT()"},
      {"1 + dbDelete ()", "DBDELETE()"},
      {"MEMOWRIT('a', 'b')", "MEMOWRIT()"},
      {"RUN_EXT('rm')", "RUN_EXT()"},
      {"Eval({|| FErase('a')})", "EVAL()"},
      {"X := 5", ":="},
      {"X++", "++"},
      {"X += 1", "+="},
      {"&cmd", "&"},
      {"oGet:varPut(1)", ":"},
      {"F(@X)", "F()"},
  };
  // value_or("") maps "may be evaluated" to the empty expected text.
  for (const Case& c : cases) {
    std::optional<std::string> why = calculator_refuses(f.rt(), c.expr);
    EXPECT_EQ(why.value_or(""), c.refused) << c.expr;
  }
  // The installation's list widens the functions; "*" allows everything.
  eval::evaluate(f.rt(), "CALC_FUNCS := 'memowrit,FErase'");
  EXPECT_FALSE(calculator_refuses(f.rt(), "MEMOWRIT('a', 'b') .AND. FERASE('a') == 0"));
  // The list allows whole function names only: allowing MEMOWRIT does not let MEMO through.
  EXPECT_EQ(calculator_refuses(f.rt(), "MEMO('a')").value_or(""), "MEMO()");
  // A function list leaves assignment refused; only '*' lifts it.
  EXPECT_EQ(calculator_refuses(f.rt(), "X := 1").value_or(""), ":=");
  eval::evaluate(f.rt(), "CALC_FUNCS := '*'");
  EXPECT_FALSE(calculator_refuses(f.rt(), "X := QUIT()"));
}

// calculator_result formats a value for a result line of width 30 and writes a state code through
// the pointer; state starts at -1 so each case proves it was set.
TEST(Calculator, ValuesAsTheResultLineShowsThem) {
  test::RunnerFixture f;
  struct Case {
    const char* expr;
    bool from_field;
    const char* text;
    int state;
  };
  // Here only field-sourced texts get a nonzero state: 2 for a short one, 1 when 31 bytes exceed
  // the width 30, 0 when empty.
  const Case cases[] = {
      {"2+2", false, "4", 0},
      {"10/4", true, "2.5", 0},
      {"-1/8", false, "-0.125", 0},
      {"2/3", false, "0.66666666666667", 0},
      {"10^15", false, "1000000000000000", 0},
      {".F.", false, ".f. - ложь", 0},
      {"NIL", false, "NIL", 0},
      {"{|| 1}", false, "{|| ...} - блок кода", 0},
      {"'abc'", true, "abc", 2},
      {"'abc'", false, "abc", 0},
      {"''", true, "", 0},
      {"REPLICATE('x', 31)", true, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 1},
  };
  for (const Case& c : cases) {
    int state = -1;
    std::string text = calculator_result(f.rt(), eval::evaluate(f.rt(), c.expr), 30, c.from_field, &state);
    // The result is in CP866 and is converted to UTF-8 before comparing with the Russian labels.
    EXPECT_EQ(from866(text), c.text) << c.expr;
    EXPECT_EQ(state, c.state) << c.expr;
  }
}

}  // namespace
}  // namespace kvel::common
