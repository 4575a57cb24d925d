// Missing and wrong-typed arguments: the family's argument errors (generic
// code 1, subsystem BASE, the function's own subcode) where the family
// raises them, and the quiet results where it gives one.
#include <gtest/gtest.h>

#include "platform/eval/eval.h"
#include "rtl_calls.h"

namespace kvel::rtl::test {
namespace {

using eval::Value;

TEST(Arguments, ErrorsWhereTheFamilyRaisesThem) {
  RtlRuntime r;
  eval::register_eval(r.rt.registry());
  Value block = eval::compile_block(r.rt, "{|x| x}");
  expect_calls(r, {
                      {"AEVAL", {I(1), block}, "ERR:1:BASE/2017"},
                      {"AEVAL", {Value::new_array(1)}, "ERR:1:BASE/2017"},
                      {"AEVAL", {Value::new_array(1), block}, "A:1{U:NIL}"},
                      {"ARRAY", {I(-1)}, "ERR:2:BASE/1131"},
                      {"ARRAY", {I(2), I(-3)}, "ERR:2:BASE/1131"},
                      {"AADD", {}, "ERR:1:BASE/1123"},
                      {"SUBSTR", {S("abc")}, "ERR:1:BASE/1110"},
                      {"STRTRAN", {S("a")}, "ERR:1:BASE/1126"},
                      {"REPLICATE", {S("a")}, "ERR:1:BASE/1106"},
                      {"CTOD", {}, "ERR:1:BASE/1119"},
                      {"DTOS", {S("x")}, "ERR:1:BASE/1120"},
                      {"MAX", {L(true), I(1)}, "ERR:1:BASE/1093"},
                      {"MIN", {L(true)}, "ERR:1:BASE/1092"},
                      {"TRANSFORM", {}, "ERR:1:BASE/1122"},
                      {"VAL", {I(1)}, "ERR:1:BASE/1098"},
                      {"STR", {}, "ERR:1:BASE/1099"},
                      // Where the family gives a result instead.
                      {"PADL", {S("a")}, "C:||"},
                      {"STUFF", {I(1)}, "C:||"},
                      {"ISALPHA", {}, "L:F"},
                      {"RAT", {I(1), S("a")}, "N:         0          0"},
                      {"ASCAN", {I(1), I(1)}, "N:         0          0"},
                      {"ATAIL", {S("x")}, "U:NIL"},
                  });
}

// A handler's substitute becomes the result, as for the operators.
TEST(Arguments, TheHandlersSubstituteIsTheResult) {
  RtlRuntime r;
  r.rt.set_error_handler([](eval::Runtime&, eval::ErrorObject& e) {
    return eval::Answer::substitute(Value::string(e.operation + "?"));
  });
  expect_calls(r, {
                      {"AEVAL", {I(1)}, "C:|AEVAL?|"},
                      {"UPPER", {I(1)}, "C:|UPPER?|"},
                      {"ARRAY", {I(-1)}, "C:|array dimension?|"},
                  });
}

}  // namespace
}  // namespace kvel::rtl::test
