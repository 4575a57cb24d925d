#include "common/obl.h"

#include <gtest/gtest.h>

#include "platform/eval/eval.h"
#include "runner_fixture.h"

namespace kvel::common {
namespace {

using eval::Value;

std::string text_of(eval::Runtime& rt, const Value& block) {
  if (block.is_nil()) return "NIL";
  Value v = eval::call_block(rt, block);
  if (v.is_logical()) return v.as_logical() ? "T" : "F";
  if (v.is_number()) return std::to_string(v.as_int());
  return v.is_string() ? v.as_string() : "?";
}

// How a replacement line of the fixed form is cut: the number of "/" decides
// between a field number and a field name; a condition may hold "/" of its
// own when a name comes first, the value never does.
TEST(ReplacementLines, FixedFormIsCutAtItsSlashes) {
  struct Case {
    const char* line;
    const char* name;
    int number;
    const char* cond;  // its value with X = 5, "NIL" for none
    const char* value;
  };
  const Case cases[] = {
      {"02X > 1/X * 10", "", 2, "T", "50"},
      {"7/X", "", 7, "NIL", "5"},
      {"QTY//X + 1", "QTY", 0, "NIL", "6"},
      {"QTY/X < 3/0", "QTY", 0, "F", "0"},
      {"SUM/X / 5 == 1/X", "SUM", 0, "T", "5"},  // the condition keeps its "/"
      {"&'Q' + 'TY'/.T./X", "QTY", 0, "T", "5"},  // the name evaluated
      {"&NM/&('.T.')/X", "PRICE", 0, "T", "5"},     // the macro operator in the condition
  };
  test::RunnerFixture f;
  eval::Runtime& rt = f.rt();
  rt.memvars().declare_public("X");
  rt.memvars().assign("X", Value::integer(5));
  rt.memvars().declare_public("NM");
  rt.memvars().assign("NM", Value::string("PRICE"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<ReplLine> l = parse_fixed_line(rt, c.line);
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(l->name, c.name);
    EXPECT_EQ(l->number, c.number);
    EXPECT_EQ(text_of(rt, l->cond), c.cond);
    EXPECT_EQ(text_of(rt, l->value), c.value);
  }
  EXPECT_FALSE(parse_fixed_line(rt, "QTY 1").has_value());
}

}  // namespace
}  // namespace kvel::common
