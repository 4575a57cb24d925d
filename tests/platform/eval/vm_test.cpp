// The compiled code's own mechanics: errors that resume in the middle of an
// expression, breaks through nested blocks, functions registered or replaced
// after the code was compiled, and block parameters kept alive by the blocks
// made inside them. Block bodies run compiled from their first call.
#include <gtest/gtest.h>

#include <string>

#include "eval_test_support.h"
#include "platform/eval/eval.h"
#include "platform/eval/state.h"

namespace kvel::eval {
namespace {

using test::run;
using test::setup;

struct Case {
  const char* expr;
  const char* expect;
};

Value answer_one(Runtime&, Args) { return Value::integer(1); }
Value answer_two(Runtime&, Args) { return Value::integer(2); }
Value break_with(Runtime&, Args a) { throw Break{a[0]}; }

// Substitutes for the failing operation, and the evaluation goes on from
// there: the substitute takes the failed operation's place on the stack.
TEST(Vm, ErrorsResumeInTheMiddleOfAnExpression) {
  Runtime rt;
  setup(rt);
  ScopedErrorHandler h(rt, [](Runtime& r, ErrorObject& e) {
    switch (e.sub_code) {
      case 1083:  // 'x' * 2
        return Answer::substitute(Value::integer(5));
      case 1066:  // IIF of a non-logical
        return Answer::substitute(Value::logical(false));
      case 1132:  // index out of range
        return Answer::substitute(Value::integer(7));
      case 1003:  // an unknown variable: made, then tried again
        r.memvars().declare_public(e.operation, Value::integer(40));
        return Answer::retry();
      default:
        return Answer::fallback();
    }
  });
  static const Case cases[] = {
      {"EVAL({|a| a + 'x' * 2 + 10}, 1)", "I:16/10"},
      {"EVAL({|a| IIF(a, 1, 2) * 3}, 'no')", "I:6/10"},
      {"EVAL({|a| {1, 2}[a] + 1}, 9)", "I:8/10"},
      {"EVAL({|a| a + zzMadeLater}, 2)", "I:42/10"},
      {"EVAL({|a| (a += 'y' * 2) + 1}, 1)", "I:7/10"},
      {"EVAL({|a| ISNIL(a / 0) .AND. a > 3}, 4)", "L:T"},  // default: the division gives NIL
  };
  for (const Case& c : cases) EXPECT_EQ(run(rt, c.expr), c.expect) << "expr: " << c.expr;
}

// A break leaves every frame it passes; what those frames held is let go,
// and the runtime runs on.
TEST(Vm, BreaksUnwindThroughNestedBlocks) {
  Runtime rt;
  setup(rt);
  rt.registry().function("BREAK", break_with);
  Value text = Value::string(std::string(100, 'x'));
  Value b = compile_block(rt, "{|t| AEVAL({1, 2, 3}, {|x| IIF(x == 2, BREAK(t + 'y'), t)})}");
  try {
    call_block(rt, b, {text});
    ADD_FAILURE() << "no break";
  } catch (const Break& brk) {
    EXPECT_EQ(brk.value.as_string().size(), 101u);
  }
  EXPECT_TRUE(text.unshared_string()) << "a frame still holds the argument";
  static const Case cases[] = {
      {"EVAL({|a| EVAL({|b| EVAL({|| BREAK(a + b)})}, 2)}, 1)", "BREAK:I:3/10"},
      {"EVAL({|a| a * 2}, 21)", "I:42/10"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(rt, c.expr), c.expect) << "expr: " << c.expr;
}

// A function found once is kept, yet replacing it or registering one that
// was missing takes effect at the next call of the same code.
TEST(Vm, CallsFollowTheRegistry) {
  Runtime rt;
  setup(rt);
  rt.registry().function("ZZF", answer_one);
  Value known = compile_block(rt, "{|a| ZZF() + a}");
  Value missing = compile_block(rt, "{|a| ISNIL(ZZG()) .OR. a}");
  EXPECT_EQ(test::show(call_block(rt, known, {Value::integer(10)})), "I:11/10");
  ScopedErrorHandler h(rt, [](Runtime&, ErrorObject&) { return Answer::fallback(); });
  EXPECT_EQ(test::show(call_block(rt, missing, {Value::integer(0)})), "L:T");
  // Without a logical substitute IIF gives NIL and the code goes on after it.
  EXPECT_EQ(run(rt, "EVAL({|a| {ISNIL(IIF(a, 1, 2)), a}}, 'no')[2]"), "C:|no|");
  rt.registry().function("ZZF", answer_two);
  rt.registry().function("ZZG", answer_two);
  EXPECT_EQ(test::show(call_block(rt, known, {Value::integer(10)})), "I:12/10");
  EXPECT_EQ(test::show(call_block(rt, missing, {Value::integer(0)})), "I:0/10");
}

// EVAL from compiled code runs a block of the language on the arguments it
// has on the stack: missing ones are NIL, extra ones are dropped, the
// caller's variables are not touched, and a replaced EVAL is the one called.
TEST(Vm, EvalOfABlockTakesItsArgumentsFromTheStack) {
  static const Case cases[] = {
      {"EVAL({|a, b| {a, b}}, 1)", "A:{I:1/10,U}"},
      {"EVAL({|a| a}, 1, 2, 3)", "I:1/10"},
      {"(x := 'k', EVAL({|a| a := a + 'z'}, x) + x)", "C:|kzk|"},
      {"(x := 1, EVAL({|a| a := 5}, @x), x)", "I:5/10"},
      {"EVAL(EVAL({|a| {|| a * 2}}, 21))", "I:42/10"},
      {"EVAL({|| EVAL({|a, b| a + b}, 'p', 'q')})", "C:|pq|"},
      {"EVAL(7)", "ERR:13/1004"},
  };
  Runtime rt;
  setup(rt);
  for (const Case& c : cases) EXPECT_EQ(run(rt, c.expr), c.expect) << "expr: " << c.expr;
  rt.registry().function("EVAL", answer_two);
  EXPECT_EQ(run(rt, "EVAL({|| 5})"), "I:2/10");
}

// A date moves by whole days in the instruction loop, held between day 0
// and the last day a date can hold, as the operators do.
TEST(Vm, DatesMoveByWholeDays) {
  static const Case cases[] = {
      {"EVAL({|d, n| d - n}, DAY1(), 31)", "D:2460280"},
      {"EVAL({|d, n| d + n}, DAY1(), -1)", "D:2460310"},
      {"EVAL({|d, n| d - n}, DAY1(), 3000000)", "D:0"},
      {"EVAL({|d, n| d + n}, DAY1(), 5000000000)", "D:2147483647"},
      {"EVAL({|d, n| d - n}, DAY1(), -5000000000)", "D:2147483647"},
      {"EVAL({|d, n| d - n}, DAY1(), 0.5)", "D:2460311"},
      {"EVAL({|d, n| d * n}, DAY1(), 2)", "ERR:1/1083"},
  };
  Runtime rt;
  setup(rt);
  rt.registry().function("DAY1", [](Runtime&, Args) { return Value::date(2460311); });
  for (const Case& c : cases) EXPECT_EQ(run(rt, c.expr), c.expect) << "expr: " << c.expr;
}

// Blocks made inside a block keep its parameters after it returned, share
// them with each other, and each call of the outer block makes new ones.
TEST(Vm, BlocksKeepTheParametersOfTheBlocksTheyWereMadeIn) {
  Runtime rt;
  setup(rt);
  static const Case cases[] = {
      {"(mk := {|x| {|| x := x + 1}}, b := EVAL(mk, 10), EVAL(b), EVAL(b))", "I:12/10"},
      {"(mk := {|x| {{|| x}, {|v| x := v}}}, p := EVAL(mk, 1), EVAL(p[2], 5), EVAL(p[1]))",
       "I:5/10"},
      {"(mk := {|x| {|| x}}, b1 := EVAL(mk, 'a'), b2 := EVAL(mk, 'b'), EVAL(b1) + EVAL(b2))",
       "C:|ab|"},
      {"EVAL(EVAL(EVAL({|x| {|y| {|| x * 10 + y}}}, 3), 4))", "I:34/10"},
      {"(s := 0, AEVAL({1, 2, 3}, {|n| AEVAL({10, 20}, {|m| s += n * m})}), s)", "I:180/10"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(rt, c.expr), c.expect) << "expr: " << c.expr;
}

}  // namespace
}  // namespace kvel::eval
