// Errors and calls through the evaluator: the error action as a block, with
// the runner's handler kept as the default, BREAK, error objects and the
// call stack.
#include <gtest/gtest.h>

#include "platform/eval/eval.h"
#include "platform/eval/memvars.h"
#include "rtl_calls.h"

namespace kvel::rtl::test {
namespace {

using eval::Answer;
using eval::ErrorObject;
using eval::Runtime;
using eval::Value;

// A runtime with the language's own functions, a handler standing for the
// runner's (it substitutes -1 and counts its calls), and one line's result in
// the canonical form, "BREAK:..." for a break.
struct ErrorWorld {
  RtlRuntime r;
  eval::PrivateFrame frame{r.rt.memvars()};  // variables live from line to line
  int runner_calls = 0;
  ErrorWorld() {
    eval::register_eval(r.rt.registry());
    r.rt.set_error_handler([this](Runtime&, ErrorObject& e) {
      ++runner_calls;
      return e.can_substitute ? Answer::substitute(Value::integer(-1)) : Answer::fallback();
    });
  }
  std::string run(const std::string& text) {
    try {
      return canonical(r.rt, eval::evaluate(r.rt, text));
    } catch (const eval::Break& b) {
      return "BREAK:" + canonical(r.rt, b.value);
    }
  }
};

TEST(Errors, ErrorBlockReplacesAndRestoresTheRunnersHandler) {
  ErrorWorld w;
  struct Case {
    const char* text;
    const char* want;
    int runner_calls;
  };
  const Case cases[] = {
      {"1 / 0", "N:        -1         -1", 1},
      {"VALTYPE(ERRORBLOCK())", "C:|B|", 1},
      // A block's value is the substitute; .T. and .F. retry or default where allowed.
      {"(b := ERRORBLOCK({|e| 99}), x := UPPER(1), ERRORBLOCK(b), x)", "N:        99         99",
       1},
      {"(b := ERRORBLOCK({|e| e:subcode}), x := 1 / 0, ERRORBLOCK(b), x)",
       "N:      1340       1340", 1},
      {"(b := ERRORBLOCK({|e| BREAK(e:subcode)}), x := SUBSTR(1), x)",
       "BREAK:N:      1110       1110", 1},
      // That block is still the action: the earlier one comes back only when given back.
      {"1 / 0", "BREAK:N:      1340       1340", 1},
      {"ERRORBLOCK(b), 1 / 0", "N:        -1         -1", 2},
      // The default's block hands the error to the runner's handler.
      {"EVAL(ERRORBLOCK(), ERRORNEW('BASE', 1, 1, 'X', 'x', {}))", "L:F", 3},
      {"(b := ERRORBLOCK(), ERRORBLOCK({|e| ERRORINHANDLER()}), x := LEN(1), ERRORBLOCK(b), x)",
       "L:T", 3},
      {"ERRORINHANDLER()", "L:F", 3},
      {"(b := ERRORBLOCK({|e| 1 / 0}), x := LEN(1), ERRORBLOCK(b), x)", "BREAK:O:", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(w.run(c.text).substr(0, std::string(c.want).size()), c.want) << c.text;
    EXPECT_EQ(w.runner_calls, c.runner_calls) << c.text;
  }
}

// ERRORSYS installs the runner's handler by C++: a block from before it is
// no longer in force, and ERRORBLOCK() then shows the new default.
TEST(Errors, AnInstalledHandlerBecomesTheDefaultAgain) {
  ErrorWorld w;
  w.run("ERRORBLOCK({|e| 7})");
  EXPECT_EQ(w.run("1 / 0"), "N:         7          7");
  int fresh = 0;
  w.r.rt.set_error_handler([&](Runtime&, ErrorObject&) {
    ++fresh;
    return Answer::substitute(Value::integer(0));
  });
  EXPECT_EQ(w.run("1 / 0"), "N:         0          0");
  EXPECT_EQ(w.run("(b := ERRORBLOCK({|e| 5}), ERRORBLOCK(b), 1 / 0)"), "N:         0          0");
  EXPECT_EQ(fresh, 2);
  EXPECT_EQ(w.runner_calls, 0);
}

TEST(Errors, WithoutAHandlerTheDefaultBlockEndsTheEvaluation) {
  RtlRuntime r;
  eval::register_eval(r.rt.registry());
  Value block = r.call("ERRORBLOCK", {});
  Value err = r.call("ERRORNEW", {S("BASE"), I(5), I(1340)});
  try {
    eval::call_block(r.rt, block, {err});
    ADD_FAILURE() << "no break";
  } catch (const eval::Break& b) {
    ASSERT_NE(eval::error_of(b.value), nullptr);
    EXPECT_EQ(eval::error_of(b.value)->sub_code, 1340);
  }
}

TEST(Errors, ObjectsLevelsAndBreaks) {
  ErrorWorld w;
  const char* const cases[][2] = {
      {"ERRORNEW():subsystem", "C:||"},
      {"ERRORNEW():severity", "N:         2          2"},
      {"ERRORNEW('DBFNTX', 21, 1001, 'USE', 'Open error', {1}):args[1]", "N:         1          1"},
      {"(o := ERRORNEW(), o:cargo := 'c', o:cargo)", "C:|c|"},
      {"ERRORNEW('X', 1, 2):gencode + ERRORNEW('X', 1, 2):subcode", "N:         3          3"},
      {"ERRORLEVEL(3)", "N:         0          0"},
      {"ERRORLEVEL()", "N:         3          3"},
      {"DOSERROR(32)", "N:         0          0"},
      {"DOSERROR()", "N:        32         32"},
      {"BREAK(5)", "BREAK:N:         5          5"},
      {"BREAK()", "BREAK:U:NIL"},
  };
  for (const auto& c : cases) EXPECT_EQ(w.run(c[0]), c[1]) << c[0];
  EXPECT_EQ(w.r.rt.exit_code, 3);
}

TEST(Errors, CallStackFromTheCurrentFrameOutwards) {
  ErrorWorld w;
  const char* const empty[][2] = {{"PROCNAME()", "C:||"},
                                  {"PROCLINE()", "N:         0          0"},
                                  {"PCOUNT()", "N:         0          0"}};
  for (const auto& c : empty) EXPECT_EQ(w.run(c[0]), c[1]) << c[0];
  eval::CallFrame outer(w.r.rt, "PROCN10", "procn10", 12);
  eval::CallFrame inner(w.r.rt, "PROCK05", "k05.prg", 40);
  w.r.rt.calls().back().params = 2;
  const char* const cases[][2] = {
      {"PROCNAME()", "C:|PROCK05|"},
      {"PROCNAME(0)", "C:|PROCK05|"},
      {"PROCNAME(1)", "C:|PROCN10|"},
      {"PROCNAME(2)", "C:||"},
      {"PROCNAME(-1)", "C:||"},
      {"PROCLINE()", "N:        40         40"},
      {"PROCLINE(1)", "N:        12         12"},
      {"PROCFILE(1)", "C:|procn10|"},
      {"PCOUNT()", "N:         2          2"},
  };
  for (const auto& c : cases) EXPECT_EQ(w.run(c[0]), c[1]) << c[0];
}

}  // namespace
}  // namespace kvel::rtl::test
