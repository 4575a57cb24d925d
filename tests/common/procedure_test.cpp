// The frame of the generic procedures: transitions, fields, colours, the
// step context, the error-action guard, the kinds of break and the table of
// procedure codes.
#include "common/procedure.h"

#include <gtest/gtest.h>

#include "common/color.h"
#include "common/manager.h"
#include "common/procedures.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "runner_fixture.h"

namespace kvel::common {
namespace {

using eval::Args;
using eval::Runtime;
using eval::Value;

// Transition::parse reads a one-digit code, a three-character procedure and a three-digit entry,
// and ignores whatever follows. "3Z00012.2" gives entry 12 because the digits stop at the dot, and
// "1N11x07" gives 0 because the 'x' comes first. format writes the reverse, keeping only the
// code's last digit and three characters of the procedure.
TEST(Transition, ParseAndFormat) {
  struct Case {
    std::string_view spec;
    Transition t;
  };
  const Case cases[] = {
      {"1N11007;a;b", {1, "N11", 7}},  // the procedure's own options are left alone
      {"2M01  3", {2, "M01", 3}},     {"0D05 12", {0, "D05", 12}},
      {"3Z00012.2", {3, "Z00", 12}},  {" N11007", {0, "N11", 7}},  // a blank code is 0: a return
      {"1N11x07", {1, "N11", 0}},  // digits end at the first other character
      {"1N1", {1, "N1", 0}},          {"", {0, "", 0}},
  };
  for (const Case& c : cases) {
    Transition t = Transition::parse(c.spec);
    EXPECT_EQ(t, c.t) << c.spec << " -> " << t.code << "," << t.proc << "," << t.entry;
  }
  struct Out {
    Transition t;
    std::string spec;
  };
  const Out outs[] = {
      {{1, "M01", 3}, "1M01  3"},
      {{0, "N11", 123}, "0N11123"},
      {{12, "N", 5}, "2N    5"},  // the last digit of the code; the code padded to 3
      {{-1, "D05LONG", 7}, "9D05  7"},
  };
  for (const Out& o : outs) {
    EXPECT_EQ(o.t.format(), o.spec);
    // The round trip checks only the entry. {12, "N", 5} comes back with code 2, and {-1,
    // "D05LONG", 7} comes back with code 9 and procedure D05.
    Transition back = Transition::parse(o.spec);
    EXPECT_EQ(back.entry, o.t.entry) << o.spec;
  }
  // start_record reads the procedure from the first character, with no code digit before it, and
  // always sets code 1. "N11  5" shows that a blank-padded entry is read too.
  EXPECT_EQ(Transition::start_record("M01002 anything"), (Transition{1, "M01", 2}));
  EXPECT_EQ(Transition::start_record("N11  5"), (Transition{1, "N11", 5}));
}

// field_number takes the leading digits when the field starts with them, so "5;x" gives 5;
// otherwise it evaluates the field, dropping a leading &. Blank fields and non-numeric results
// give the default, and 23 nines are clamped to 18. field_text returns text without & as written
// and evaluates text with it, giving "" for a non-string result.
TEST(Fields, ExpressionsNumbersAndColours) {
  test::RunnerFixture f;
  // color runs before any colr call, and the three colour expectations at the end rely on it.
  color(f.rt());
  Runtime& rt = f.rt();
  struct Num {
    std::string_view field;
    long want;
  };
  const Num nums[] = {
      {"12", 12},
      {"  7", 7},
      {"5;x", 5},
      {"LEN('abc')", 3},
      {"&2 + 3", 5},
      {"&&1+&1", 2},
      {"", -1},
      {"   ", -1},
      {"'x'", -1},
      {"-4", -4},
      {"99999999999999999999999", 999999999999999999},
  };
  for (const Num& n : nums) EXPECT_EQ(field_number(rt, n.field, -1), n.want) << n.field;
  EXPECT_EQ(field_text(rt, "plain & simple"), "plain & simple");
  EXPECT_EQ(field_text(rt, "&'of' + 'fset'"), "offset");
  EXPECT_EQ(field_text(rt, "&1 + 1"), "");  // no text
  EXPECT_EQ(field_value(rt, "&1 + 1").as_int(), 2);
  // Index 13 names a colour pair, while 0 and 90 give an empty text.
  EXPECT_EQ(colr(rt, 13), "W+/R");
  EXPECT_EQ(colr(rt, 0), "");
  EXPECT_EQ(colr(rt, 90), "");
}

// break_kind calls integers below 1000 and any string but "ok" an Abort, and calls 1000, "ok", NIL
// and logicals an EndWork. until_break swallows EndWork breaks and lets Abort ones through, which
// the loop checks for each value.
TEST(Breaks, WhatABreakValueIsFor) {
  struct Case {
    Value v;
    BreakKind kind;
  };
  const Case cases[] = {
      {Value::integer(1), BreakKind::Abort},
      {Value::integer(999), BreakKind::Abort},
      {Value::integer(1000), BreakKind::EndWork},
      {Value::string("x"), BreakKind::Abort},
      {Value::string(""), BreakKind::Abort},
      {Value::string("ok"), BreakKind::EndWork},
      {Value(), BreakKind::EndWork},
      {Value::logical(true), BreakKind::EndWork},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(break_kind(c.v), c.kind) << c.v.valtype();
    bool passed_on = false;
    try {
      until_break([&] { throw eval::Break{c.v}; });
    } catch (const eval::Break&) {
      passed_on = true;
    }
    EXPECT_EQ(passed_on, c.kind == BreakKind::Abort) << c.v.valtype();
  }
}

// SMP and SPAR of an entry of the given strings, the first at SPAR[3].
void running_entry(Runtime& rt, const std::vector<std::string>& strings, long prstk) {
  // Two filler items come first so that the given strings start at SPAR[3], the position SMP slot
  // 3 names.
  std::vector<std::string> spar{"below", "below"};
  spar.insert(spar.end(), strings.begin(), strings.end());
  make_public(rt, pub::SPAR, list_of_texts(spar));
  // The SMP slots, as the tests read them, are: 1 the procedure, 2 the entry, 3 where its strings
  // start in SPAR, 4 how many there are, and 5 the chosen value.
  Value smp = Value::new_array(6);
  smp.as_array()->items = {Value::string("N10"), Value::integer(9),
                           Value::integer(3),    Value::integer(static_cast<long>(strings.size())),
                           Value::integer(0),    Value::integer(0)};
  make_public(rt, pub::SMP, smp);
  // PRSTK 0 makes a Step report resumed, and 1 does not, as the Step test shows.
  make_public(rt, pub::PRSTK, Value::integer(prstk));
}

TEST(Step, StringsOptionsLineAndPrivates) {
  test::RunnerFixture f;
  Runtime& rt = f.rt();
  color(rt);
  // Parameter 1 is a transition with options, and parameter 2 is a plain string.
  running_entry(rt, {"2D05004;opt", "second"}, 0);
  {
    eval::CallFrame frame(rt, "PROCN10", "CONTROL.0", 9);
    Step step(rt);
    EXPECT_TRUE(step.resumed());
    EXPECT_EQ(step.entry(), 9);
    EXPECT_EQ(step.count(), 2u);
    // Parameters are 1-based, so 0 and anything past count() give "".
    EXPECT_EQ(step.param(2), "second");
    EXPECT_EQ(step.param(3), "");
    EXPECT_EQ(step.param(0), "");
    EXPECT_EQ(step.options(), ";opt");
    EXPECT_EQ(step.colour(2), "N/W");
    step.set_line(5);
    EXPECT_EQ(rt.calls().back().line, 5);
    rt.memvars().declare_private("MINE", Value::integer(1));
    // jump follows the transition in parameter 1, "2D05004": PRSTK becomes 2, and SMP names D05
    // with entry 4.
    step.jump();
    EXPECT_EQ(number_of(get(rt, pub::PRSTK)), 2);
    EXPECT_EQ(text_of(smp(rt, 1)), "D05");
    EXPECT_EQ(smp_number(rt, 2), 4);
    step.set_chosen(Value::integer(17));
    // set_code changes PRSTK alone, leaving the procedure and entry that jump wrote.
    step.set_code(0);
    EXPECT_EQ(number_of(get(rt, pub::PRSTK)), 0);
    EXPECT_EQ(smp_number(rt, 2), 4);  // a code alone leaves the entry
  }
  // Checked after the step is gone, the chosen value stands in SMP slot 5.
  EXPECT_EQ(smp_number(rt, 5), 17);
  EXPECT_FALSE(rt.memvars().exists("MINE"));  // the procedure's privates are gone
  // A second run uses no strings and PRSTK 1, under a frame that outlives the step.
  running_entry(rt, {}, 1);
  eval::CallFrame frame(rt, "PROCN10", "CONTROL.0", 9);
  {
    Step step(rt);
    EXPECT_FALSE(step.resumed());
    EXPECT_EQ(step.count(), 0u);
    step.set_line(3);
  }
  // The 3 set inside the step does not outlive it.
  EXPECT_EQ(rt.calls().back().line, 9);  // the entry number again
}

// ErrorAction installs a handler that receives the one in force before it, and puts that one back
// when it goes, here by an exception.
TEST(ErrorAction, SeesThePreviousActionWhichIsBackOnEveryWayOut) {
  test::RunnerFixture f;
  Runtime& rt = f.rt();
  std::vector<std::string> seen;
  rt.set_error_handler([&seen](Runtime&, eval::ErrorObject&) {
    seen.push_back("outer");
    return eval::Answer::substitute(Value::integer(0));
  });
  try {
    ErrorAction action(
        rt, [&seen](Runtime& r, eval::ErrorObject& e, const eval::ErrorHandler& previous) {
          seen.push_back("own");
          return previous(r, e);
        });
    // The own handler runs and hands the error to the outer one, whose substituted 0 lets
    // evaluation go on.
    eval::evaluate(rt, "1 + 'a'");
    // Leaving the scope by exception is the way out the restore must survive.
    throw eval::Break{Value()};
  } catch (const eval::Break&) {
  }
  // Only the outer handler is in force now.
  eval::evaluate(rt, "1 + 'a'");
  EXPECT_EQ(seen, (std::vector<std::string>{"own", "outer", "outer"}));
}

// The REC callback below has no capture, so it fills this global.
std::vector<std::string> g_rec;

TEST(Procedures, OneTableAnyCaseAndCallsByName) {
  EXPECT_NE(find_procedure("N10"), nullptr);
  EXPECT_EQ(find_procedure("z00"), find_procedure("Z00"));
  EXPECT_EQ(find_procedure("M99"), nullptr);
  // PROCN10() in an expression runs the entry in SMP as the manager does,
  // under a call frame of its own.
  test::RunnerFixture f;
  Runtime& rt = f.rt();
  g_rec.clear();
  // REC records the innermost call's name and line together with its argument, showing which frame
  // each statement runs under.
  rt.registry().function("REC", [](Runtime& r, Args a) -> Value {
    g_rec.push_back(r.calls().back().name + "/" + std::to_string(r.calls().back().line) + "/" +
                    text_of(a[0]));
    return {};
  });
  running_entry(rt, {"1N11007", "REC('a')", "PRIVATE LOCALV", "REC(TYPE('LOCALV'))"}, 1);
  eval::evaluate(rt, "procn10()");
  EXPECT_EQ(g_rec, (std::vector<std::string>{"PROCN10/2/a", "PROCN10/4/U"}));
  // The entry's transition set PRSTK to 1 and SMP to N11, and the call frame PROCN10 ran under is
  // gone again.
  EXPECT_EQ(number_of(get(rt, pub::PRSTK)), 1);
  EXPECT_EQ(text_of(smp(rt, 1)), "N11");
  EXPECT_TRUE(rt.calls().empty());
}

}  // namespace
}  // namespace kvel::common
