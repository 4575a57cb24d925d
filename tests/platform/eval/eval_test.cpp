/*
 * Drives the expression evaluator through the helpers run, setup and show. Each test builds its
 * own Runtime, registers functions with setup, then feeds source texts to run and compares the
 * printed result against an expected string in show's format. Results appear as values with width
 * and decimals, and errors as two codes. Some tests go beyond plain evaluation: the exact setting,
 * memory variables, an in-memory field provider, error handlers, the compile cache, installed
 * services and cycle collection.
 */
#include "platform/eval/eval.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "eval_test_support.h"
#include "platform/eval/state.h"
#include "platform/rtl/rtl.h"

namespace kvel::eval {
namespace {

using test::run;
using test::setup;
using test::show;

// One expression and the string run must give for it; both point at literals, so the tables can
// stay static.
struct Case {
  const char* expr;
  const char* expect;
};

// All cases share one runtime in table order. EXPECT_EQ lets the loop go on past a mismatch, and
// the streamed text names the expression that failed.
void check(Runtime& rt, const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c)
    EXPECT_EQ(run(rt, c->expr), c->expect) << "expr: " << c->expr;
}

// Deduces N from the array type, so a static table is passed without a separate count.
template <size_t N>
void check(Runtime& rt, const Case (&cases)[N]) {
  check(rt, cases, cases + N);
}

// Expected strings read as kind, value, width and, for non-integers, decimals. For example, 10 / 4
// gives 2.50 with width 13 and 2 decimals, while 10 / 2 stays the integer 5 with width 10.
TEST(Evaluate, NumbersCarryTheFamilysWidthsAndDecimals) {
  static const Case cases[] = {
      {"(1 + 2) * 3", "I:9/10"},
      {"12", "I:12/10"},
      {"1.50", "N:1.50/13/2"},
      {".5", "N:0.5/12/1"},
      {"10 / 4", "N:2.50/13/2"},  // division: SET DECIMALS
      {"10 / 2", "I:5/10"},       // unless whole
      {"3.0 / 1.5", "N:2.00/13/2"},
      {"2 ** 3", "N:8.00/13/2"},
      {"-2 ** 2", "N:4.00/13/2"},  // unary minus binds tighter
      {"2 ^ 3 ^ 2", "N:64.00/13/2"},
      {"7.5 % 2", "N:1.50/13/2"},
      {"-10 % 3", "I:-1/10"},
      {"12.50 + 1", "N:13.50/13/2"},
      {"100 * 1.1", "N:110.0/12/1"},  // products add decimals
      {"0.1 * 0.1", "N:0.01/13/2"},
      {"99999 * 99999", "I:9999800001/11"},
      {"123456789 * 1000", "I:123456789000/13"},
      {"10000000000", "I:10000000000/12"},
      {"-10000000000", "I:-10000000000/20"},
      {"-1234567890", "I:-1234567890/20"},
      {"100000000000000000000", "N:100000000000000000000/22/0"},
      {"9223372036854775807 + 1", "N:9223372036854775808/20/0"},
      {"(x := 5, x /= 2)", "N:2.50/13/2"},
  };
  Runtime rt;
  setup(rt);
  check(rt, cases);
}

// .AND. and .OR. return the deciding operand without checking its type: .T. .AND. 1 gives 1. The
// right side is skipped once the left decides, so .F. .AND. NoSuchFunction() never looks the
// function up.
TEST(Evaluate, TextsDatesAndLogicals) {
  static const Case cases[] = {
      {"\"abc  \" - \"def\"", "C:|abcdef  |"},
      {"\"  \" - \"x\"", "C:|x  |"},
      {"'a' + [b] + \"c\"", "C:|abc|"},
      {"{1, 2}[2] + 1", "I:3/10"},
      {"\"ab\"[1]", "ERR:1/1068"},
      {"(d := 2460311, d)", "I:2460311/10"},
      {".T. .AND. 1", "I:1/10"},  // the deciding operand, unchecked
      {"(l := 1, l .OR. .T.)", "L:T"},
      {"(l := 1, .F. .OR. l)", "I:1/10"},
      {".F. .AND. NoSuchFunction()", "L:F"},
      {".NOT. .F. .OR. .F.", "L:T"},
      {"2 * 3 > 5 .AND. .NOT. 2 > 3", "L:T"},
      {"!1", "ERR:1/1077"},
      {".Y. == .T. .AND. .N. == .F.", "L:T"},
      {"\"abc\" $ \"xxabcxx\"", "L:T"},
      {"\"\" $ \"abc\"", "L:F"},
      {"1 $ \"1\"", "ERR:1/1109"},
  };
  Runtime rt;
  setup(rt);
  check(rt, cases);
}

TEST(Evaluate, ComparisonsFollowSetExact) {
  struct ExactCase {
    const char* expr;
    const char* on;
    const char* off;
  };
  // Each row holds the result with exact on, then with exact off. For example, "abc" = "ab" is
  // false with exact on but true with it off, while == and the ordering operators give the same
  // answer either way.
  static const ExactCase cases[] = {
      {"\"abc\" = \"ab\"", "L:F", "L:T"},
      {"\"ab\" = \"abc\"", "L:F", "L:F"},
      {"\"abc\" = \"abc  \"", "L:T", "L:F"},
      {"\"abc  \" = \"abc\"", "L:T", "L:T"},
      {"\"abc\" = \"\"", "L:F", "L:T"},
      {"\"\" = \"   \"", "L:T", "L:F"},
      {"\"ab \" == \"ab\"", "L:F", "L:F"},
      {"\"ab \" < \"ab\"", "L:F", "L:F"},
      {"\"ab\" >= \"abc\"", "L:F", "L:F"},
      {"\"abc\" != \"ab\"", "L:T", "L:F"},
      {"NIL = NIL", "L:T", "L:T"},
      {"NIL = 1", "L:F", "L:F"},
      {"1 == 1.0", "L:T", "L:T"},
      {"0 = -0", "L:T", "L:T"},
      {"{1} == {1}", "L:F", "L:F"},
      {"(a := {1}, a == a)", "L:T", "L:T"},
      {"{1} = {1}", "ERR:1/1071", "ERR:1/1071"},
      {"NIL < 1", "ERR:1/1073", "ERR:1/1073"},
      {"1 = \"1\"", "ERR:1/1071", "ERR:1/1071"},
      {".F. < .T.", "L:T", "L:T"},
  };
  Runtime rt;
  setup(rt);
  for (const auto& c : cases) {
    // The setting is flipped per row rather than per table, so each expression is checked under
    // both settings back to back; the runtime ends with exact off.
    rt.settings().exact = true;
    EXPECT_EQ(run(rt, c.expr), c.on) << "exact on: " << c.expr;
    rt.settings().exact = false;
    EXPECT_EQ(run(rt, c.expr), c.off) << "exact off: " << c.expr;
  }
}

// Every failure comes back from run as ERR:gen/sub. All the malformed texts, from an empty one to
// two adjacent operands or an assignment to a sum, share one pair of codes.
TEST(Evaluate, OperatorErrorsCarryTheFamilysCodes) {
  static const Case cases[] = {
      {"1 + \"1\"", "ERR:1/1081"},
      {"\"abc\" - 1", "ERR:1/1082"},
      {"\"abc\" * 2", "ERR:1/1083"},
      {"\"a\" / 2", "ERR:1/1084"},
      {"\"a\" % 2", "ERR:1/1085"},
      {"\"a\" ** 2", "ERR:1/1088"},
      {"-\"abc\"", "ERR:1/1080"},
      {"1 / 0", "ERR:5/1340"},
      {"1 % 0", "ERR:5/1341"},
      {"(x := 'a', x++)", "ERR:1/1086"},
      {"(x := 'a', --x)", "ERR:1/1087"},
      {"IIf(NIL, 1, 2)", "ERR:1/1066"},
      {"zzNoVar", "ERR:14/1003"},
      {"zzNoFunc()", "ERR:12/1001"},
      {"{1, 2}[3]", "ERR:2/1132"},
      {"{1, 2}[0]", "ERR:2/1132"},
      {"{1, 2}['a']", "ERR:1/1068"},
      {"(a := {1}, a[2] := 1)", "ERR:2/1133"},
      {"(a := {1}, a['x'] := 1)", "ERR:1/1069"},
      {"&(1)", "ERR:1/1065"},
      {"1 +", "ERR:7/1449"},
      {"", "ERR:7/1449"},
      {"(1", "ERR:7/1449"},
      {"1 2", "ERR:7/1449"},
      {"'abc", "ERR:7/1449"},
      {"1 + 1 := 2", "ERR:7/1449"},
      {"Eval(1)", "ERR:13/1004"},
      {"(1):x", "ERR:13/1004"},
      {"Array(-1)", "ERR:2/1131"},
      {"AAdd(1, 2)", "ERR:1/1123"},
  };
  Runtime rt;
  setup(rt);
  check(rt, cases);
}

TEST(Evaluate, AssignmentsListsAndIncrements) {
  // The a[i++] += 10 row shows the index is evaluated once: a[1] becomes 11 and i becomes 2, not
  // 3. The IIf row shows only the chosen branch runs, so n stays 0.
  static const Case cases[] = {
      {"(x := 5, x++)", "I:5/10"},
      {"(x := 5, x++, x)", "I:6/10"},
      {"(x := 5, ++x)", "I:6/10"},
      {"(x := 5, x += 3, x -= 1, x *= 2, x)", "I:14/10"},
      {"(x := 7, x %= 4)", "I:3/10"},
      {"(x := 2, x ^= 3)", "N:8.00/13/2"},
      {"(x := y := 3, x + y)", "I:6/10"},
      {"(a := {1, {2, 3}}, a[2][1] := 9, a[2, 1] += 1, a)", "A:{I:1/10,A:{I:10/10,I:3/10}}"},
      {"(a := {1, 2}, i := 1, a[i++] += 10, {a, i})", "A:{A:{I:11/10,I:2/10},I:2/10}"},  // once
      {"(a := Array(2, 2), a[1, 2] := 5, a)", "A:{A:{U,I:5/10},A:{U,U}}"},
      {"{1, , 3}", "A:{I:1/10,U,I:3/10}"},
      {"{}", "A:{}"},
      {"{1, 2, 3}[2.7]", "I:2/10"},
      {"(s := 'a', s += 'b', s)", "C:|ab|"},
      {"(n := 0, IIf(.T., 1, n := 1), n)", "I:0/10"},  // only the chosen branch
      {"IIf(.F., 1)", "U"},
      {"NArgs(1, , 3)", "I:3/10"},
      {"NArgs()", "I:0/10"},
      {"IsNil(NArgs(1,,3) + 0 - 3 + NIL)", "ERR:1/1081"},
  };
  Runtime rt;
  setup(rt);
  check(rt, cases);
}

// "v := v + e" and "v += e" grow the text in place when nothing else holds it;
// every other holder keeps its own value, and a piece that changes the
// variable is seen as the plain assignment sees it.
TEST(Evaluate, TextsGrowInPlaceWithoutTouchingOtherHolders) {
  // In c := c + (c := 'zz') + c, the first c is read before the inner assignment, so 'ab' + 'zz' +
  // 'zz' gives abzzzz.
  static const Case cases[] = {
      {"(c := 'ab', d := c, c := c + 'x', {c, d})", "A:{C:|abx|,C:|ab|}"},
      {"(c := 'ab', d := c, c += 'x', {c, d})", "A:{C:|abx|,C:|ab|}"},
      {"(c := 'ab', a := {c}, c += 'x', {c, a[1]})", "A:{C:|abx|,C:|ab|}"},
      {"(c := 'ab', c := c + (c := 'zz') + c)", "C:|abzzzz|"},
      {"(c := 'ab', c += (c := 'zz'), c)", "C:|abzz|"},
      {"(c := 'a', c += c, c += c, c)", "C:|aaaa|"},
      {"(c := 'a', d := (c := c + 'b'), d += 'c', {c, d})", "A:{C:|ab|,C:|abc|}"},
      {"Eval({|p, q| q := p, p += 'x', p := p + 'y' + q, {p, q}}, 'a')",
       "A:{C:|axya|,C:|a|}"},
      {"Eval({|p| Eval({|| p := p + 'x'}), p}, 'a')", "C:|ax|"},
      {"(c := 'a', x := 'a', Eval({|| c := x + 'b'}), c)", "C:|ab|"},
      {"(c := 'ab', c := c - 'x')", "C:|abx|"},
      {"(c := 'ab', c := c + 1)", "ERR:1/1081"},
      {"(c := 1, c := c + 2 + 3, c += 4)", "I:10/10"},
      {"(nosuch := nosuch + 'x')", "ERR:14/1003"},
  };
  Runtime rt;
  setup(rt);
  check(rt, cases);
  // A memo value stays a memo value only where it was never appended to.
  rt.memvars().declare_private("MM", Value::memo("m"));
  EXPECT_EQ(run(rt, "(mm += 'x', mm)"), "C:|mx|");
}

// Extra arguments are dropped and missing ones are NIL, so ValType(b) gives U. Two calls of one
// inner block share the captured x, so the second call returns 2. A parameter passed with @ writes
// back to the caller's variable.
TEST(Evaluate, CodeBlocks) {
  static const Case cases[] = {
      {"Eval({|a, b| a + b}, 1, 2)", "I:3/10"},
      {"Eval({|| 1, 2, 3})", "I:3/10"},
      {"Eval({|a, b| ValType(b)}, 1)", "C:|U|"},
      {"Eval({|x| x * 2}, 5, 6)", "I:10/10"},
      {"Eval({||})", "U"},
      {"(b := {|x| {|y| x + y}}, Eval(Eval(b, 10), 5))", "I:15/10"},           // captured parameter
      {"(b := {|x| {|| x++}}, c := Eval(b, 1), Eval(c), Eval(c))", "I:2/10"},  // shared frame
      {"(b := {|a| {|b| {|| a + b}}}, Eval(Eval(Eval(b, 1), 2)))", "I:3/10"},
      {"(x := 1, Eval({|x| x := 5}, 2), x)", "I:1/10"},  // parameters are local
      {"(x := 1, Eval({|v| x := v}, 7), x)", "I:7/10"},
      {"(x := 1, Eval({|p| p := 9}, @x), x)", "I:9/10"},
      {"(x := 1, SetRef(@x, 'r'), x)", "C:|r|"},
      {"(x := 1, SetRef(x, 'r'), x)", "I:1/10"},
      {"Eval({|x| IIf(x > 0, 'pos', 'neg')}, -1)", "C:|neg|"},
      {"ValType({|| 1})", "C:|B|"},
      {"Eval({|| 1 / 0})", "ERR:5/1340"},
  };
  Runtime rt;
  setup(rt);
  check(rt, cases);
}

// Inside a quoted text, &m expands only when m holds text. An undefined or numeric m leaves the
// literal as it is. A dot ends the name and is dropped, while a space ends it and is kept.
TEST(Evaluate, Macros) {
  static const Case cases[] = {
      {"(m := '1+2', &m)", "I:3/10"},
      {"(m := '1+2', &(m) * 2)", "I:6/10"},
      {"(v := 'abc', n := 'v', &n)", "C:|abc|"},
      {"(n := 'w', &n := 5, w)", "I:5/10"},
      {"(n := 'w', &n. := 5, &n.x := 6, {w, wx})", "A:{I:5/10,I:6/10}"},
      {"(s := 'x', x1 := 'one', &s.1)", "C:|one|"},
      {"(p := 'Twice', &p(21))", "I:42/10"},
      {"(m := 'XYZ', 'a&m.b')", "C:|aXYZb|"},
      {"(m := 'XYZ', 'a&m b')", "C:|aXYZ b|"},
      {"'a&zzUndef.b'", "C:|a&zzUndef.b|"},
      {"(m := 5, 'a&m.b')", "C:|a&m.b|"},
      {"(a := 'b', b := '1+1', &(&a))", "I:2/10"},
      {"(m := '{|x| x * 2}', Eval(&m, 21))", "I:42/10"},
      {"(m := 'x := 10', &m, x)", "I:10/10"},
      {"(m := 'Str(', &m)", "ERR:7/1449"},
      {"(m := 5, &m)", "ERR:1/1065"},
      {"(m := 'zzUndef', &m)", "ERR:14/1003"},
      {"(m := '1+2', &m := 1)", "ERR:7/1449"},
  };
  Runtime rt;
  setup(rt);
  check(rt, cases);
}

// Type runs its argument and never raises for it: an undefined name gives U, and any run error or
// syntax failure gives UE. Only an argument that is not text is an error itself.
TEST(Evaluate, TypeReportsUndefinedAndErrors) {
  static const Case cases[] = {
      {"Type('1 + 1')", "C:|N|"},
      {"Type('{|| 1}')", "C:|B|"},
      {"Type('zzUndef')", "C:|U|"},
      {"Type('zzUndef()')", "C:|U|"},
      {"Type('&zzUndef')", "C:|U|"},
      {"Type('1 + \"a\"')", "C:|UE|"},
      {"Type('1 / 0')", "C:|UE|"},
      {"Type('   ')", "C:|UE|"},
      {"Type('1 +')", "C:|UE|"},
      {"(t := {1}, Type('t[1]'))", "C:|N|"},
      {"(t := 'u', u := .T., Type(t))", "C:|L|"},
      {"Type(1)", "ERR:1/1121"},
  };
  Runtime rt;
  setup(rt);
  check(rt, cases);
  // The caller's handler is back afterwards.
  EXPECT_FALSE(rt.error_handler());
}

TEST(Evaluate, FieldsAndAliases) {
  Runtime rt;
  setup(rt);
  test::MemoryFields f;
  f.areas[1] = {"T1", {{"NAME", Value::string("ivanov")}, {"SUMMA", Value::integer(10)}}};
  f.areas[2] = {"T2", {{"NAME", Value::string("petrov")}, {"M", Value::integer(7)}}};
  // Plain names now look in the current area's fields before memory variables.
  rt.set_fields(&f);
  // NAME is both a field and a public variable, and M is a field of T2 as well as a public. The
  // aliases therefore decide which one is meant: M->M reads the variable, and T2->M the field.
  rt.memvars().declare_public("NAME", Value::string("memvar"));
  rt.memvars().declare_public("M", Value::string("private m"));
  static const Case cases[] = {
      {"name", "C:|ivanov|"},  // a field of the selected area hides a memvar
      {"M->name", "C:|memvar|"},
      {"MEMVAR->name", "C:|memvar|"},
      {"M->M", "C:|private m|"},
      {"FIELD->name", "C:|ivanov|"},
      {"T2->name", "C:|petrov|"},
      {"t2->NAME + T1->name", "C:|petrovivanov|"},
      {"(2)->name", "C:|petrov|"},
      {"('T2')->name", "C:|petrov|"},
      {"(a := 'T2', &a->name)", "C:|petrov|"},
      {"T2->(name + Str2())", "ERR:12/1001"},
      {"T2->(name)", "C:|petrov|"},
      {"FIELD->T2->name", "C:|petrov|"},
      {"T9->name", "ERR:15/1002"},
      {"T2->nofield", "ERR:14/1003"},
      {"FIELD->nofield", "ERR:14/1003"},
      {"summa := summa + 5", "I:15/10"},
      {"T1->summa += 1", "I:16/10"},
      {"T2->M := 8", "I:8/10"},
      {"{summa, T2->M, M->name}", "A:{I:16/10,I:8/10,C:|memvar|}"},
      // By reference through M-> and MEMVAR->: the memory variable, never the field.
      {"(SetRef(@M->name, 'by m'), {name, M->name})", "A:{C:|ivanov|,C:|by m|}"},
      {"(SetRef(@memvar->name, 'memvar'), M->name)", "C:|memvar|"},
      {"SetRef(@M->nosuch, 1)", "ERR:14/1003"},
  };
  check(rt, cases);
  // Three writes reach the provider: summa := summa + 5, T1->summa += 1 and T2->M := 8. The SetRef
  // rows write memory variables only.
  EXPECT_EQ(f.current, 1) << "alias->(expr) selects the area back";
  EXPECT_EQ(f.puts, 3);
  // A different table in the area: field positions are looked up again.
  f.areas[1] = {"T1", {{"SUMMA", Value::integer(1)}, {"NAME", Value::string("sidorov")}}, 2};
  EXPECT_EQ(run(rt, "name"), "C:|sidorov|");
  // Changing the provider's current area, with no alias in the text, sends a plain name to T2.
  f.current = 2;
  EXPECT_EQ(run(rt, "name"), "C:|petrov|");
  // With no provider, name falls back to the public variable, and any alias becomes the
  // unknown-area error.
  rt.set_fields(nullptr);
  EXPECT_EQ(run(rt, "name"), "C:|memvar|");
  EXPECT_EQ(run(rt, "T1->name"), "ERR:15/1002");
}

TEST(Evaluate, FunctionsAndVariablesHaveSeparateNames) {
  Runtime rt;
  setup(rt);
  // TWICE is both a registered function and a public variable. The call form picks the function
  // and the bare name the variable, giving 2 * 100.
  rt.memvars().declare_public("TWICE", Value::integer(100));
  EXPECT_EQ(run(rt, "Twice(twice)"), "I:200/10");
}

// A small object for message tests. get answers only value or VALUE and raises for anything else.
// set stores the integer whatever the name. call adds its first argument only for add, and returns
// the count for any message.
class Counter : public ObjectData {
 public:
  std::string_view class_name() const override { return "COUNTER"; }
  Value get(Runtime& rt, std::string_view name) override {
    if (name == "value" || name == "VALUE") return Value::integer(n);
    ErrorObject e;
    e.gen_code = kErrNoMethod;
    e.sub_code = 1004;
    rt.raise(e);
    // If raise returns, the caller gets NIL.
    return {};
  }
  void set(Runtime& rt, std::string_view name, const Value& v) override { n = v.as_int(); }
  Value call(Runtime& rt, std::string_view name, Args args) override {
    if (name == "add") n += args[0].as_int();
    return Value::integer(n);
  }
  // The count, read back directly by the test after the messages.
  int64_t n = 0;
};

TEST(Evaluate, ObjectMessages) {
  Runtime rt;
  setup(rt);
  auto obj = std::make_shared<Counter>();
  rt.memvars().declare_public("G", Value::object(obj));
  static const Case cases[] = {
      {"g:value", "I:0/10"},       {"g:value := 5", "I:5/10"},  {"g:add(3)", "I:8/10"},
      {"g:value += 2", "I:10/10"}, {"g:nosuch", "ERR:13/1004"}, {"ValType(g)", "C:|O|"},
  };
  check(rt, cases);
  // The count goes 0, 5, 8, 10 across the rows; value += 2 reads through get and writes through
  // set.
  EXPECT_EQ(obj->n, 10);
}

TEST(Evaluate, HandlerAnswersResumeTheOperation) {
  Runtime rt;
  setup(rt);
  // Division by zero is answered with 0, so 1 / 0 + 5 continues to 5. An unknown variable is
  // created and retried only on its first try, so zzMade reads back made. Everything else falls
  // back, and run then shows U.
  ScopedErrorHandler h(rt, [](Runtime& r, ErrorObject& e) {
    if (e.gen_code == kErrZeroDiv) return Answer::substitute(Value::integer(0));
    if (e.gen_code == kErrNoVar && e.tries == 1) {
      r.memvars().declare_public(e.operation, Value::string("made"));
      return Answer::retry();
    }
    return Answer::fallback();
  });
  static const Case cases[] = {
      {"1 / 0 + 5", "I:5/10"}, {"zzMade", "C:|made|"}, {"'x' + 1", "U"},
      {"zzNoFunc(1)", "U"},    {"&('1 +')", "U"},
  };
  check(rt, cases);
}

TEST(Evaluate, ErrorsInsideTheHandlerDoNotRecurse) {
  Runtime rt;
  setup(rt);
  int calls = 0;
  rt.set_error_handler([&](Runtime& r, ErrorObject& e) {
    ++calls;
    evaluate(r, "1 / 0");  // unwinds: no handler runs inside the handler
    return Answer::fallback();
  });
  // The nested 1 / 0 escapes the handler and becomes the outer result, seen as its codes instead
  // of the missing-variable codes. The handler ran once.
  EXPECT_EQ(run(rt, "zzNoVar"), "ERR:5/1340");
  EXPECT_EQ(calls, 1);
}

TEST(Evaluate, CompiledTextsAreCached) {
  Runtime rt;
  setup(rt);
  rt.memvars().declare_public("N", Value::integer(0));
  // Three runs raise N to 3, so the block N * 2 later gives 6. b1 and b2 come from one text and
  // report the same source: the text wrapped as a block with no parameters.
  for (int i = 0; i < 3; ++i) evaluate(rt, "N := N + 1");
  Value b1 = compile_block(rt, "N * 2");
  Value b2 = compile_block(rt, "N * 2");
  EXPECT_EQ(show(call_block(rt, b1)), "I:6/10");
  EXPECT_EQ(b1.as_block()->source(), b2.as_block()->source());
  EXPECT_EQ(b1.as_block()->source(), "{||N * 2}");
  // A text already in block form keeps its parameters: a = 1 plus N = 3 gives 4.
  EXPECT_EQ(show(call_block(rt, compile_block(rt, "{|a| a + N}"), {Value::integer(1)})), "I:4/10");
}

// New texts without end (macros of computed texts) keep the cache at its
// bound; the texts in use stay, and a program in use outlives its entry.
TEST(Evaluate, TheCompileCacheKeepsTheTextsInUse) {
  Runtime rt;
  setup(rt);
  EvalState& st = state(rt);
  Value held = compile_block(rt, "{|a| a * 3}");
  // Each round makes a new macro text, kCacheLimit + 100 of them in all, so at least 100 entries
  // must be dropped. 1 + 2 is evaluated every 1000 rounds.
  for (size_t i = 0; i < EvalState::kCacheLimit + 100; ++i) {
    EXPECT_EQ(run(rt, "&('" + std::to_string(i) + " + 1')"), "I:" + std::to_string(i + 1) + "/10");
    if (i % 1000 == 0) evaluate(rt, "1 + 2");  // used again and again: never the oldest
  }
  // The cache is exactly at its bound, not over it.
  EXPECT_EQ(st.cached(), EvalState::kCacheLimit);
  std::shared_ptr<Program> p = st.program(rt, "1 + 2");
  // Equal shared_ptr values mean the same Program object came back.
  EXPECT_EQ(st.program(rt, "1 + 2"), p) << "kept, not compiled again";
  // The block compiled before the flood still runs: 2 * 3 gives 6.
  EXPECT_EQ(show(call_block(rt, held, {Value::integer(2)})), "I:6/10");
}

TEST(Evaluate, HostileTextsGiveErrorsNotCrashes) {
  Runtime rt;
  setup(rt);
  // Ten thousand nested parentheses, braces, minus signs or index brackets must each end as the
  // syntax error instead of unbounded recursion.
  std::string deep = std::string(10000, '(') + "1" + std::string(10000, ')');
  EXPECT_EQ(run(rt, deep), "ERR:7/1449");
  std::string braces = std::string(10000, '{') + std::string(10000, '}');
  EXPECT_EQ(run(rt, braces), "ERR:7/1449");
  std::string minus(10000, '-');
  EXPECT_EQ(run(rt, minus + "1"), "ERR:7/1449");
  std::string index = "{1}" + std::string(0, ' ');
  for (int i = 0; i < 5000; ++i) index += "[1]";
  EXPECT_EQ(run(rt, index), "ERR:7/1449");
  std::string big = "1";
  while (big.size() < 1024 * 1024) big += "+1";
  // A text of the same flat shape is refused at about a mebibyte, yet accepted below at 5001
  // terms.
  EXPECT_EQ(run(rt, big), "ERR:7/1449");
  std::string sum = "1";
  for (int i = 0; i < 5000; ++i) sum += "+1";  // long but flat: fine
  EXPECT_EQ(run(rt, sum), "I:5001/10");
  // The explicit length 7 keeps the NUL byte inside the text; it is a syntax error, not an early
  // end.
  EXPECT_EQ(run(rt, std::string("1 + \0 2", 7)), "ERR:7/1449");
}

TEST(Evaluate, RunawayRecursionIsALimitError) {
  Runtime rt;
  setup(rt);
  // A block that evaluates itself and a macro that expands to itself both end in the same limit
  // error.
  EXPECT_EQ(run(rt, "(b := {|| Eval(b)}, Eval(b))"), "ERR:31/1");
  EXPECT_EQ(run(rt, "(m := '&m', &m)"), "ERR:31/1");
  // Still usable afterwards.
  EXPECT_EQ(run(rt, "1 + 1"), "I:2/10");
}

// Running out of memory is the memory error: a handler may answer it, and
// the run goes on. A child process gets little address space and asks for
// large texts and arrays within the language's own limits.
TEST(Evaluate, RunningOutOfMemoryIsAnErrorAndTheRunGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs the address space a limit takes away";
#endif
  // The child reports its results through a pipe, since nothing it does in gtest reaches the
  // parent.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    Runtime rt;
    setup(rt);
    // Adds the runtime library, so Space, Replicate and Len resolve.
    rtl::register_rtl(rt.registry());
    std::string out;
    {
      // Reads the current virtual size from the VmSize line, so the limit can leave only 4 MiB of
      // headroom. For example, 100000 kB gives a cap of (100000 + 4096) * 1024 bytes.
      std::ifstream status("/proc/self/status");
      std::string line;
      long vm_kb = 0;
      while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stol(line.substr(7));
      }
      rlimit lim{};
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(vm_kb + 4 * 1024) * 1024;
      // Exit code 2 tells the parent the limit could not be set.
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(2);
    }
    // Each of the first three asks for roughly 60 MB or a million elements, far past the headroom,
    // so each must fail as ERR:11/0. The final 1 + 1 shows evaluation still works.
    for (const char* text : {"Len(Space(60000000))", "Len(Replicate('ab', 30000000))",
                             "Len(Array(1000, 1000))", "1 + 1"}) {
      out += run(rt, text) + ";";
    }
    {
      // A memory error is answered with the text low, so the sum becomes low! instead of an error.
      ScopedErrorHandler h(rt, [](Runtime&, ErrorObject& e) {
        return e.gen_code == kErrMem ? Answer::substitute(Value::string("low")) : Answer::fallback();
      });
      out += run(rt, "Space(60000000) + '!'") + ";";
    }
    // A short write exits with 3, so the parent sees a failed status rather than partial text.
    if (write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(3);
    // _exit skips destructors and atexit handlers, so the child's copy of gtest neither runs nor
    // reports.
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[256];
  // Reads until end of file, which comes once the child's end of the pipe is closed by its exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Checked before the text, so a crashed or failed child reports its status rather than a
  // confusing mismatch.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(got, "ERR:11/0;ERR:11/0;ERR:11/0;I:2/10;C:|low!|;");
}

// Facilities are fetched by type; one never installed is a fault of the
// program, not a default made on the spot. They go in reverse order of
// installation.
TEST(Runtime, FacilitiesAreInstalledFetchedByTypeAndDestroyedInReverse) {
  // Static, so the local structs' destructors can append to it without a capture; it records
  // destruction order.
  static std::string gone;
  struct First : Service {
    ~First() override { gone += "1"; }
  };
  struct Second : Service {
    ~Second() override { gone += "2"; }
  };
  {
    Runtime rt;
    EXPECT_EQ(rt.find<First>(), nullptr);
    // get throws std::logic_error for a type never installed, while find returns nullptr.
    EXPECT_THROW(rt.get<First>(), std::logic_error);
    auto* f = new First;
    rt.install(std::unique_ptr<First>(f));
    rt.install(std::make_unique<Second>());
    EXPECT_EQ(&rt.get<First>(), f);
    EXPECT_EQ(rt.find<Second>(), &rt.get<Second>());
  }
  // Second was installed last, so it is destroyed first, giving 21.
  EXPECT_EQ(gone, "21");
}

TEST(Evaluate, SelfContainingArraysAreFreed) {
  size_t freed = 0;
  {
    Runtime rt;
    setup(rt);
    // a holds itself, so once run returns only the cycle keeps it alive.
    EXPECT_EQ(run(rt, "(a := {}, AAdd(a, a), Len2 := 1, a[1] == a)"), "L:T");
    Value kept = evaluate(rt, "(k := {1}, AAdd(k, k), k)");
    freed = rt.collect_cycles();
    EXPECT_EQ(freed, 1u);  // the first; the one still held survives with its elements
    EXPECT_EQ(kept.as_array()->items.size(), 2u);
    // Clearing k's items breaks its self-reference, so releasing kept afterwards leaves no cycle
    // behind.
    kept.as_array()->items.clear();
  }
  Runtime rt;
  setup(rt);
  // a[2] holds a, so a cycle is still referenced by variables when this runtime is destroyed.
  evaluate(rt, "(a := {1, {2}}, AAdd(a[2], a), b := AClone(a))");
  // Runtime teardown breaks the remaining cycles (LeakSanitizer would report them).
}

// Two runtimes on one thread keep their arrays apart; one that ends hands the
// arrays still held elsewhere to the runtime alive after it.
TEST(Evaluate, EachRuntimeCollectsItsOwnArrays) {
  Runtime a;
  setup(a);
  // g is made self-containing and then dropped, leaving an unreachable cycle in a.
  evaluate(a, "(g := {}, AAdd(g, g), g := NIL)");
  Value held;
  {
    Runtime b;
    setup(b);
    // b is new, so it has nothing to collect.
    EXPECT_EQ(b.collect_cycles(), 0u);
    // held keeps k's cycle alive past the end of b.
    held = evaluate(b, "(k := {1}, AAdd(k, k), k)");
  }
  // k is intact after b ended: its item and itself.
  EXPECT_EQ(held.as_array()->items.size(), 2u);
  // Dropping the last outside holder makes the handed-on cycle unreachable.
  held = Value();
  EXPECT_EQ(a.collect_cycles(), 2u);  // a's own cycle and the one b handed on
}

}  // namespace
}  // namespace kvel::eval
