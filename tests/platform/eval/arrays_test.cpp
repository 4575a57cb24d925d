// The array functions where blocks misbehave or arrays hold themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "eval_test_support.h"

namespace kvel::eval {
namespace {

using test::run;
using test::setup;

struct Case {
  const char* expr;
  const char* expect;
};

TEST(ArrayFunctions, SurviveBlocksThatMisbehave) {
  static const Case cases[] = {
      // An inconsistent order still ends, with every element kept.
      {"(n := 0, a := ASort({3, 1, 2, 5, 4, 1, 2}, , , {|x, y| (n := n + 1) % 2 == 0}), Len(a))",
       ""},
      {"(a := {1, 2, 3}, ASort(a, , , {|x, y| ASize(a, 0), x < y}), Len(a))", "I:0/10"},
      {"(a := {1, 2, 3, 4}, AEval(a, {|x| ASize(a, 2)}), Len(a))", "I:2/10"},
      {"(a := {1, 2, 3}, AScan(a, {|x| ASize(a, 1), .F.}))", "I:0/10"},
      {"ASort({'b', 'a', 'C'}, 2)", "A:{C:|b|,C:|C|,C:|a|}"},
      {"AFill(Array(3), 7, 2)", "A:{U,I:7/10,I:7/10}"},
      {"(a := {1}, AAdd(a, a), b := AClone(a), b[2] == b .AND. !(b[2] == a))", "L:T"},
      {"ACopy({1, 2, 3}, Array(2), 2, , 1)", "A:{I:2/10,I:3/10}"},
      {"ATail({})", "U"},
      {"Array(2000, 2000)", "ERR:2/1131"},
      {"ASize({1}, 'x')", "ERR:1/2023"},
  };
  Runtime rt;
  setup(rt);
  rt.registry().function("LEN", [](Runtime&, Args a) {
    return Value::integer(a[0].is_array() ? static_cast<int64_t>(a[0].as_array()->items.size())
                                          : -1);
  });
  for (const auto& c : cases) {
    std::string got = run(rt, c.expr);
    if (*c.expect)
      EXPECT_EQ(got, c.expect) << "expr: " << c.expr;
    else
      EXPECT_EQ(got, "I:7/10") << "expr: " << c.expr;
  }
}

// ASort's natural order: texts byte by byte, a shorter text before the longer
// one it starts (the first eight bytes decide most comparisons), integers by
// value, and ranges of mixed values in the order of their types.
TEST(ArrayFunctions, SortInNaturalOrder) {
  static const Case cases[] = {
      {"ASort({'b', 'abcdefghij', 'ab', 'abcdefgh', 'a', 'abcdefghi', '', 'abcdefgh' + 'a'})",
       "A:{C:||,C:|a|,C:|ab|,C:|abcdefgh|,C:|abcdefgha|,C:|abcdefghi|,C:|abcdefghij|,C:|b|}"},
      {"ASort({'\xe0', 'z', '\x80', 'Z'})", "A:{C:|Z|,C:|z|,C:|\x80|,C:|\xe0|}"},
      // Every text begins alike: one is only the shared part, one differs
      // past the eight bytes after it.
      {"ASort({'pre-abcdefghiz', 'pre-', 'pre-abcdefghia', 'pre-b', 'pre-a'})",
       "A:{C:|pre-|,C:|pre-a|,C:|pre-abcdefghia|,C:|pre-abcdefghiz|,C:|pre-b|}"},
      {"ASort({'       100', '        -3', '        25', '         7'})", "A:{C:|         7|,C:|        -3|,C:|        25|,C:|       100|}"},
      {"ASort({3, -1, 2, -5000000000, 0})", "A:{I:-5000000000/20,I:-1/10,I:0/10,I:2/10,I:3/10}"},
      {"ASort({2, 'b', .T., 1, 'a'})", "A:{C:|a|,C:|b|,L:T,I:1/10,I:2/10}"},
      {"ASort({5, 4, 3, 2, 1}, 2, 3)", "A:{I:5/10,I:2/10,I:3/10,I:4/10,I:1/10}"},
  };
  Runtime rt;
  setup(rt);
  for (const auto& c : cases) EXPECT_EQ(run(rt, c.expr), c.expect) << "expr: " << c.expr;
}

// Long ranges are sorted by their keys in passes: the order must still be
// the byte order of the texts (alike in their first bytes, long, short,
// empty, above 0x7F) and the value order of integers (negative, beyond 32
// bits); elements outside the range stay where they are.
TEST(ArrayFunctions, SortLongRangesInNaturalOrder) {
  std::mt19937_64 g(20261213);
  auto pick = [&g](size_t n) { return static_cast<size_t>(g() % n); };
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    switch (pick(5)) {
      case 0:  // as STR() makes them
        t = std::to_string(static_cast<int64_t>(pick(200000)) - 1000);
        t.insert(0, 10 - std::min<size_t>(10, t.size()), ' ');
        break;
      case 1:  // alike in the eight bytes after a shared start
        t = "pre-abcdefgh" + std::string(pick(3), static_cast<char>('a' + pick(3)));
        break;
      case 2:
        t = std::string(pick(12), static_cast<char>(pick(256)));
        break;
      case 3:
        t = "pre-" + std::to_string(pick(50));
        break;
      default:
        for (size_t k = pick(20); k > 0; --k) t += static_cast<char>(pick(256));
    }
    texts.push_back(t);
  }
  std::vector<int64_t> ints;
  for (int i = 0; i < 3000; ++i) {
    int64_t n = static_cast<int64_t>(g() % 2000001) - 1000000;
    ints.push_back(i % 7 == 0 ? n * 10000000 : n);
  }
  Runtime rt;
  setup(rt);
  Value a = Value::new_array(), b = Value::new_array();
  for (const std::string& t : texts) a.as_array()->items.push_back(Value::string(t));
  for (int64_t n : ints) b.as_array()->items.push_back(Value::integer(n));
  rt.memvars().declare_private("A", a);
  rt.memvars().declare_private("B", b);
  ASSERT_EQ(run(rt, "ASort(a), ASort(b, 11, 2500), 0"), "I:0/10");

  std::vector<std::string> want_texts = texts;
  std::sort(want_texts.begin(), want_texts.end());
  std::vector<int64_t> want_ints = ints;
  std::sort(want_ints.begin() + 10, want_ints.begin() + 2510);
  for (size_t i = 0; i < texts.size(); ++i)
    ASSERT_EQ(a.as_array()->items[i].as_string(), want_texts[i]) << "text " << i;
  for (size_t i = 0; i < ints.size(); ++i)
    ASSERT_EQ(b.as_array()->items[i].as_int(), want_ints[i]) << "integer " << i;
}

// Texts come from blocks of holders shared by many texts: letting them go in
// any order, beyond what is kept for reuse, and making new ones in between
// leaves every text still alive intact.
TEST(Values, ManyTextsMadeAndLetGoInAnyOrder) {
  std::mt19937 g(13);
  auto text_of = [](size_t i) { return std::to_string(i) + std::string(i % 40, 'x'); };
  std::vector<Value> texts;
  std::vector<size_t> ids;
  size_t next = 0;
  for (int round = 0; round < 6; ++round) {
    for (int k = 0; k < 3000; ++k) {
      texts.push_back(Value::string(text_of(next)));
      ids.push_back(next++);
    }
    // Every other one goes, then a random half of the rest.
    for (size_t i = round % 2; i < texts.size(); i += 2) texts[i] = Value();
    for (size_t i = 0; i < texts.size(); ++i) {
      if (g() % 2) texts[i] = Value();
    }
    size_t kept = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].is_nil()) continue;
      ASSERT_EQ(texts[i].as_string(), text_of(ids[i])) << "round " << round;
      texts[kept] = std::move(texts[i]);
      ids[kept++] = ids[i];
    }
    texts.resize(kept);
    ids.resize(kept);
  }
}

// A value assigned from inside what it held (v := v[1]) takes its new
// contents before the old ones go; texts shared by copies change only for
// the one that writes.
TEST(Values, AssignmentFromInsideAndSharedTexts) {
  for (bool move : {false, true}) {
    Value v = Value::new_array(1);
    v.as_array()->items[0] = Value::new_array(1);
    v.as_array()->items[0].as_array()->items[0] = Value::string(std::string(40, 'x'));
    if (move)
      v = std::move(v.as_array()->items[0]);
    else
      v = v.as_array()->items[0];
    v = v.as_array()->items[0];
    ASSERT_TRUE(v.is_string());
    EXPECT_EQ(v.as_string(), std::string(40, 'x'));
  }
  Value a = Value::memo("abc");
  Value b = a;
  b.mutable_string() += "d";
  EXPECT_EQ(a.as_string(), "abc");
  EXPECT_TRUE(a.is_memo());
  EXPECT_EQ(b.as_string(), "abcd");
  EXPECT_FALSE(a.same_data(b));
  Value c = a;
  EXPECT_TRUE(c.same_data(a));
  EXPECT_FALSE(a.unshared_string());
  c = Value();
  EXPECT_TRUE(a.unshared_string());
  EXPECT_EQ(sizeof(Value), 16u);
}

TEST(ArrayFunctions, RecursionThatBranchesStopsQuickly) {
  Runtime rt;
  setup(rt);
  int errors = 0;
  ScopedErrorHandler h(rt, [&](Runtime&, ErrorObject& e) {
    ++errors;
    return Answer::fallback();
  });
  // Each level calls itself twice: after the first limit error the rest of
  // the evaluation fails at once instead of 2^depth times.
  EXPECT_EQ(run(rt, "(b := {|| Eval(b), Eval(b)}, Eval(b), 'done')"), "C:|done|");
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(run(rt, "(b := {|x| x + 1}, Eval(b, 1))"), "I:2/10");
}

// AEVAL and ASCAN run a block of the language on one frame for all their
// calls: each call starts from the arguments given (parameters the block
// changed or was not given are fresh), blocks made inside keep their own
// parameters, and a break or the nesting limit leaves the frame usable.
TEST(ArrayFunctions, BlocksCalledOverAndOverStartAfresh) {
  static const Case cases[] = {
      {"(a := {}, AEval({5, 6, 7}, {|x, i, z| AAdd(a, {x, i, z}), z := i, x := 0}), a)",
       "A:{A:{I:5/10,I:1/10,U},A:{I:6/10,I:2/10,U},A:{I:7/10,I:3/10,U}}"},
      {"(bs := {}, AEval({1, 2}, {|x| AAdd(bs, {|| x * 10})}), Eval(bs[1]) + Eval(bs[2]))",
       "I:30/10"},
      {"AScan({1, 2, 3}, {|x, i| x := 9, i == 3})", "I:3/10"},
      {"AEval({1, 2}, {|x| 'a' + STOP(x)})", "BREAK:I:1/10"},
      {"(n := 0, AEval({1, 2, 3}, {|x| n += x}), n)", "I:6/10"},
      {"(b := {|| AEval({1, 2}, b)}, Eval(b), 'done')", "C:|done|"},
  };
  Runtime rt;
  setup(rt);
  int errors = 0;
  ScopedErrorHandler h(rt, [&](Runtime&, ErrorObject&) {
    ++errors;
    return Answer::fallback();
  });
  rt.registry().function("STOP", [](Runtime&, Args a) -> Value { throw Break{a[0]}; });
  for (const auto& c : cases) EXPECT_EQ(run(rt, c.expr), c.expect) << "expr: " << c.expr;
  EXPECT_EQ(errors, 1);  // the nesting limit, once
}

}  // namespace
}  // namespace kvel::eval
