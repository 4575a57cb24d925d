// Texts compiled straight from their tokens against the same texts through
// the node tree: the same values, the same errors, the same syntax errors;
// and the compile cache that keeps them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "eval_test_support.h"
#include "platform/eval/eval.h"
#include "platform/eval/state.h"

namespace kvel::eval {
namespace {

using test::run;
using test::setup;

// Two runtimes alike but for the short way.
struct Pair {
  Runtime direct, tree;
  Pair() {
    for (Runtime* rt : {&direct, &tree}) {
      setup(*rt);
      rt->memvars().declare_private("PV", Value::integer(7));
      rt->memvars().declare_private("PA", Value::new_array(3));
      rt->memvars().declare_private("PT", Value::string("PV * 2"));
      rt->memvars().declare_private("PN", Value::string("V"));
    }
    state(tree).direct = false;
  }
};

TEST(TokenCompiler, GivesWhatTheTreeGives) {
  struct Row {
    const char* text;
    bool whole;  // compiled from its tokens
  };
  static const Row rows[] = {
      {"1 + 2 * 3 - 4", true},
      {"2 ** 3 ** 2 + -2 ** 2", true},
      {"9223372036854775807 + 1", true},  // not folded past 64 bits
      {"2147483648 + 0 - 1", true},
      {"(2 * 3) + (4) * 5 % 3 / 2", true},
      {"'ab' + 'cd' - 'e' + 1", true},
      {"1 = 1 .AND. 2 > 1 .OR. .F.", true},
      {".T. .AND. 1", true},
      {".F. .OR. 'x' .OR. .T.", true},
      {".NOT. 1 > 2 .AND. .NOT. .F.", true},
      {"IIF(1 > 2, 'a')", true},
      {"IIF(.T., , 3)", true},
      {"IF(1, 2, 3)", true},
      {"LEN('abc') + TWICE(4) + NARGS(1, , 3)", true},
      {"NOSUCH(1) + 1", true},
      {"TWICE(9223372036854775807) > 0", true},  // past 64 bits: a floating number
      {"PV * 2 + M->PV", true},
      {"PA[2] == NIL, PA[4]", true},
      {"EVAL({|a, b| a * 10 + b}, 4, 2)", true},
      {"EVAL(EVAL({|x| {|y| x + y}}, 3), 4)", true},
      {"EVAL({|a| a -= 2, a *= 3, a ^= 2}, 10)", true},
      {"EVAL({|a, b| (a) := b, a}, 1, 7)", true},
      {"EVAL({||}) == NIL", true},
      {"VALTYPE({|| 1})", true},
      {"EVAL({|a| a := a + 'x'}, 'y')", false},  // grows in place: the nodes' form
      {"EVAL({|a| a += 1}, 1)", false},
      {"{1, 2}[2]", true},
      {"LEN({}) + LEN({, }) + LEN({1, {2, 3}, })", true},
      {"VALTYPE({1}[1]), {'a', {|x| x}}[2]", true},
      {"&('PV') + 1", true},
      {"&PT + 1, P&PN. + &('P' + PN)", true},
      {"&(1) + 1", true},                   // not a text
      {"&PV", true},                        // nor this
      {"&('1 +')", true},                   // a syntax error in the macro
      {"&('NOSUCH(1)')", true},             // an error in the macro's run
      {"&('&(\"PV * 3\")') + &('{1, 2}')[2]", true},
      {"EVAL({|n| &(LTRIM(STR(n)) + \" * 2 + LEN('abc')\")}, 5)", true},
      {"EVAL({|PV| &('PV')}, 99)", true},  // the text sees no block parameters
      {"EVAL({|x| &x}, 'PV + 1')", true},  // but the macro's variable is one
      {"EVAL({|PT| &PT + 1}, 'PV')", true},
      {"EVAL({|x| &('x')}, 1)", true},
      {"&PN&PN", false},  // two variables: the nodes keep their order
      {"&PN(1)", false},
      {"&('PV') := 3", false},
      {"PV := PV + 1", false},
      {"'&PV.'", false},
      {"SETREF(@PV, 3), PV", false},
  };
  Pair p;
  for (const Row& r : rows) {
    std::shared_ptr<Program> prog = state(p.direct).program(p.direct, r.text);
    EXPECT_EQ(prog->code != nullptr, r.whole) << "text: " << r.text;
    EXPECT_EQ(prog->root == nullptr, r.whole) << "text: " << r.text;
    EXPECT_EQ(run(p.direct, r.text), run(p.tree, r.text)) << "text: " << r.text;
  }
}

// Random texts of what the token compiler translates, some broken by a
// dropped or doubled token: both ways give the same result or error.
class TextMaker {
 public:
  explicit TextMaker(uint32_t seed) : state_(seed) {}

  std::string text() {
    std::string t = expr(0, 0);
    if (pick(5) == 0) t = mangle(t);
    return t;
  }

 private:
  uint32_t pick(uint32_t n) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 16) % n;
  }
  template <size_t N>
  const char* one(const char* const (&xs)[N]) {
    return xs[pick(N)];
  }

  std::string operand(int depth, int params) {
    static const char* const atoms[] = {"0", "7", "-3", "2.5", "9223372036854775807", "2147483648",
                                        "'ab'", "\"x y\"", ".T.", ".F.", "NIL", "PV", "M->PV"};
    uint32_t k = pick(depth > 3 ? 3 : 12);
    if (k < 2 && params > 0) return std::string(1, static_cast<char>('a' + pick(params)));
    if (k < 3) return one(atoms);
    switch (k) {
      case 3:
        return "(" + expr(depth + 1, params) + ")";
      case 4:
        return std::string(one({"LEN", "ISNIL", "NARGS", "UPPERT", "NOSUCH", "VALTYPE"})) + "(" +
               expr(depth + 1, params) + (pick(2) ? ", " + expr(depth + 1, params) : "") + ")";
      case 5:
        return "IIF(" + expr(depth + 1, params) + ", " + expr(depth + 1, params) + ", " +
               (pick(3) ? expr(depth + 1, params) : "") + ")";
      case 6:
        return "PA[" + expr(depth + 1, params) + "]";
      case 7:
        return ".NOT. " + operand(depth + 1, params);
      case 8:
        return "-" + operand(depth + 1, params);
      case 9:
        return "{" + expr(depth + 1, params) + (pick(2) ? ", " : ", , ") + expr(depth + 1, params) +
               "}" + (pick(2) ? "[" + expr(depth + 1, params) + "]" : "");
      case 10: {
        std::string t = one({"'pv'", "'pv * 2'", "'a'", "'1 +'", "PT", "7", "'{1}[1]'"});
        return pick(2) ? "&(" + t + ")" : "&(UPPERT(" + t + "))";
      }
      default:
        return "EVAL({|a, b| " + body(depth + 1) + "}, " + expr(depth + 1, params) + ", " +
               expr(depth + 1, params) + ")";
    }
  }

  std::string body(int depth) {
    std::string b = expr(depth, 2);
    if (pick(3) == 0) b = std::string(pick(2) ? "a" : "b") + one({" := ", " -= ", " *= "}) + b;
    if (pick(3) == 0) b += ", " + expr(depth, 2);
    return b;
  }

  std::string expr(int depth, int params) {
    static const char* const ops[] = {" + ",  " - ",  " * ", " / ",  " % ",   " ** ",  " = ",
                                      " == ", " != ", " < ", " >= ", " $ ",   " .AND. ", " .OR. "};
    std::string e = operand(depth, params);
    for (uint32_t n = pick(depth > 3 ? 1 : 4); n > 0; --n) e += one(ops) + operand(depth, params);
    return e;
  }

  // Drops or doubles one space-separated piece.
  std::string mangle(const std::string& t) {
    size_t at = pick(static_cast<uint32_t>(t.size()));
    size_t end = t.find(' ', at);
    if (end == std::string::npos) end = t.size();
    std::string piece = t.substr(at, end - at);
    return pick(2) ? t.substr(0, at) + t.substr(end) : t.substr(0, end) + " " + piece + t.substr(end);
  }

  uint32_t state_;
};

TEST(TokenCompiler, RandomTextsGiveWhatTheTreeGives) {
  Pair p;
  TextMaker maker(20261213);
  int whole = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string t = maker.text();
    std::shared_ptr<Program> a = state(p.direct).program(p.direct, t);
    std::shared_ptr<Program> b = state(p.tree).program(p.tree, t);
    ASSERT_EQ(a->error, b->error) << "text: " << t;
    ASSERT_EQ(run(p.direct, t), run(p.tree, t)) << "text: " << t;
    whole += a->code != nullptr;
  }
  EXPECT_GT(whole, 800) << "most texts compile whole";
}

// A macro's errors resume through the handler: its substitute is the
// macro's value and the code goes on, as the walker does.
TEST(TokenCompiler, MacroErrorsResumeWithTheSubstitute) {
  Pair p;
  auto answer = [](Runtime&, ErrorObject& e) {
    if (e.gen_code == kErrArg || e.gen_code == kErrSyntax) return Answer::substitute(Value::integer(40));
    return Answer::fallback();
  };
  ScopedErrorHandler hd(p.direct, answer), ht(p.tree, answer);
  static const char* const texts[] = {
      "&(1) + 2",                        // not a text
      "&('1 +') + 2",                    // a syntax error in the text
      "EVAL({|x| &x + 2}, 5)",           // the variable is not a text
      "EVAL({|x| &(x) * 2}, '1 +')",     // the text does not compile
      "EVAL({|x| {&(x), &x}[2]}, 'PV')",  // both forms, then on
  };
  for (const char* t : texts) {
    EXPECT_NE(state(p.direct).program(p.direct, t)->code, nullptr) << "text: " << t;
    EXPECT_EQ(run(p.direct, t), run(p.tree, t)) << "text: " << t;
  }
  EXPECT_EQ(run(p.direct, texts[2]), "I:42/10");
}

TEST(TokenCompiler, SyntaxErrorsReadAsBefore) {
  static const char* const texts[] = {
      "1 +",        "(1", "IIF(1)",  "IIF(, 1, 2)", "IIF(1, 2, 3, 4)", "{|a, a| a}", "f(1,",
      "1 2",        ")",  "x :=",    "1 := 2",      "{|| 1",           "a[1",        "M->",
      "IIF(@x, 1)", "",   "{|1| 2}", "-",
  };
  Pair p;
  for (const char* t : texts) {
    std::string a = state(p.direct).program(p.direct, t)->error;
    EXPECT_FALSE(a.empty()) << "text: " << t;
    EXPECT_EQ(a, state(p.tree).program(p.tree, t)->error) << "text: " << t;
    EXPECT_EQ(run(p.direct, t), "ERR:7/1449") << "text: " << t;
  }
}

// A text compiled whole has no tree until an assignment through a macro
// needs one.
TEST(TokenCompiler, MacrosAssignThroughTextsCompiledWhole) {
  Runtime rt;
  setup(rt);
  rt.memvars().declare_private("X", Value::integer(1));
  rt.memvars().declare_private("A", Value::new_array(2));
  rt.memvars().declare_private("N", Value::string("x"));
  rt.memvars().declare_private("E", Value::string("a[2]"));
  EXPECT_EQ(run(rt, "x + 0, a[2]"), "U");
  EXPECT_EQ(run(rt, "&n := 5, &e := 9, x * 10 + a[2]"), "I:59/10");
  EXPECT_EQ(run(rt, "&('x + 1') := 3"), "ERR:7/1449");
}

// Dropping the oldest of many texts closes the gaps it leaves: every text
// kept is found again as it was, none compiled twice.
TEST(TokenCompiler, TheCacheFindsEveryTextItKeeps) {
  Runtime rt;
  setup(rt);
  EvalState& st = state(rt);
  const size_t extra = 700;
  std::vector<std::shared_ptr<Program>> kept;
  for (size_t i = 0; i < EvalState::kCacheLimit + extra; ++i) {
    std::shared_ptr<Program> p = st.program(rt, std::to_string(i * 7919) + " + 1");
    if (i >= extra) kept.push_back(p);
  }
  EXPECT_EQ(st.cached(), EvalState::kCacheLimit);
  for (size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(st.program(rt, kept[i]->text), kept[i]) << "text: " << kept[i]->text;
  }
  EXPECT_NE(st.program(rt, "0 + 1")->code, nullptr);
  EXPECT_EQ(st.cached(), EvalState::kCacheLimit);
}

}  // namespace
}  // namespace kvel::eval
