/*
 * Exercises the keyboard layer over the headless backend. It covers the typeahead buffer, waits
 * measured on the backend's virtual clock, script exhaustion, idle and background tasks, key
 * handlers, and screen checkpoints taken when the keyboard reads a key. install_headless attaches
 * the backend to a Runtime, and rt.get<Keyboard>() reaches that runtime's keyboard. The inkey
 * waits follow one rule: -1 looks without waiting, 0 waits without limit, and a positive number
 * waits that many seconds.
 */
#include "platform/screen/keyboard.h"

#include <gtest/gtest.h>

#include "platform/eval/eval.h"
#include "platform/screen/headless_backend.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"

namespace kvel::screen {
namespace {

// A parse failure is recorded as a test failure, and an empty script is returned so the test keeps
// running.
KeyScript script(std::string_view text) {
  auto r = parse_key_script(text);
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? r.value() : KeyScript{};
}

eval::Value block(std::function<eval::Value(eval::Runtime&, eval::Args)> fn) {
  return eval::native_block(std::move(fn));
}

TEST(Keyboard, TypeaheadHoldsTwentyKeys) {
  eval::Runtime rt;
  install_headless(rt);
  Keyboard& k = rt.get<Keyboard>();
  // put refuses keys once 20 are buffered, so keys 121 to 125 are dropped.
  for (int i = 1; i <= 25; ++i) EXPECT_EQ(k.put(100 + i), i <= 20) << i;
  EXPECT_EQ(k.pending(), 20u);
  // next_key only looks at the first key: inkey still returns 101 afterwards.
  EXPECT_EQ(k.next_key(rt), 101);
  EXPECT_EQ(k.inkey(rt, -1), 101);
  EXPECT_EQ(k.last_key(), 101);
  k.clear();
  EXPECT_EQ(k.inkey(rt, -1), 0);
  EXPECT_EQ(k.last_key(), 101) << "no key read: the last key stays";
  // With true, ';' is taken as Enter. Without it, ';' stays a literal key.
  k.put_text("a;b", true);
  k.put_text(";");
  EXPECT_EQ(k.inkey(rt, -1), 'a');
  EXPECT_EQ(k.inkey(rt, -1), kKeyEnter);
  EXPECT_EQ(k.inkey(rt, -1), 'b');
  EXPECT_EQ(k.inkey(rt, -1), ';');
}

TEST(Keyboard, WaitsRunOnTheVirtualClock) {
  eval::Runtime rt;
  // The script holds back F10 until 1.5 seconds of virtual time have passed.
  auto backend = install_headless(rt, script("pause 1.5\nkey F10\n"));
  Keyboard& k = rt.get<Keyboard>();
  EXPECT_EQ(k.inkey(rt, -1), 0) << "no wait: the pause has not passed";
  // The 1-second wait ends empty at clock 1.0. The next wait gets F10, which inkey returns as -9,
  // at 1.5.
  EXPECT_EQ(k.inkey(rt, 1), 0);
  EXPECT_NEAR(backend->now(), 1.0, 0.01);
  EXPECT_EQ(k.inkey(rt, 1), -9);
  EXPECT_NEAR(backend->now(), 1.5, 0.01);
  // A 2-second wait that finds nothing moves the clock from 1.5 to 3.5.
  EXPECT_EQ(k.inkey(rt, 2), 0) << "nothing left: the wait runs out";
  EXPECT_NEAR(backend->now(), 3.5, 0.01);
}

TEST(Keyboard, ExhaustedScriptAnswersWaitsForEverWithEsc) {
  eval::Runtime rt;
  install_headless(rt, script("key Enter\n"));
  Keyboard& k = rt.get<Keyboard>();
  int calls = 0;
  // The callback runs once, when the script has nothing left. The unlimited wait then ends with
  // Esc.
  k.on_exhausted([&](eval::Runtime&) { ++calls; });
  EXPECT_EQ(k.inkey(rt, 0), kKeyEnter);
  EXPECT_EQ(k.inkey(rt, 0), kKeyEsc);
  EXPECT_EQ(calls, 1);
}

TEST(Keyboard, IdleTasksRunWhileWaitingAndSeeTheModifiers) {
  eval::Runtime rt;
  // Modifiers change at 0.3, 0.6 and 0.9 seconds, and the key arrives at 1.0.
  install_headless(rt, script("pause 0.3\nhold shift\npause 0.3\nhold ctrl alt\npause 0.3\nhold "
                              "none\npause 0.1\nkey a\n"));
  Keyboard& k = rt.get<Keyboard>();
  std::vector<int> seen;
  int passes = 0;
  k.idle().add_idle([&](eval::Runtime&) {
    ++passes;
    // Only changes are recorded, so the list holds each modifier state once, in order.
    if (seen.empty() || seen.back() != k.modifiers()) seen.push_back(k.modifiers());
  });
  EXPECT_EQ(k.inkey(rt, 0), 'a');
  EXPECT_EQ(seen, (std::vector<int>{0, kModShift, kModCtrl | kModAlt, 0}));
  EXPECT_GE(passes, 10);
  passes = 0;
  k.put('x');
  EXPECT_EQ(k.inkey(rt, 0), 'x');
  EXPECT_EQ(passes, 0) << "a key already there: no wait, no idle pass";
}

TEST(Keyboard, BackgroundTasksKeepTheirIntervalAndSwitches) {
  eval::Runtime rt;
  auto backend = install_headless(rt);
  IdleTasks& t = rt.get<Keyboard>().idle();
  int fast = 0, slow = 0, off = 0;
  // Background tasks run only when something calls run_background; here the idle task does.
  t.add_idle([&](eval::Runtime& r) { t.run_background(r); });
  // The arguments are the task, its interval in seconds and whether it starts active.
  // add_background returns a handle.
  t.add_background([&](eval::Runtime&) { ++fast; }, 0, true);
  t.add_background([&](eval::Runtime&) { ++slow; }, 0.5, true);
  int h = t.add_background([&](eval::Runtime&) { ++off; }, 0, false);
  rt.get<Keyboard>().inkey(rt, 1);
  EXPECT_EQ(fast, 0) << "background processing is off";
  t.set_background_enabled(true);
  rt.get<Keyboard>().inkey(rt, 1);
  // One second of waiting gives the zero-interval task 20 runs and the 0.5-second task 2. The
  // inactive task stays at 0.
  EXPECT_EQ(fast, 20);
  EXPECT_EQ(slow, 2);
  EXPECT_EQ(off, 0);
  EXPECT_TRUE(t.set_active(h, true));
  EXPECT_TRUE(t.remove_background(h));
  // Once the handle is removed, it is no longer known to set_active.
  EXPECT_FALSE(t.set_active(h, true));
  t.clear_background();
  EXPECT_EQ(t.background_count(), 0u);
}

TEST(Keyboard, HandlersAreBoundToCodes) {
  eval::Runtime rt;
  install_headless(rt);
  Keyboard& k = rt.get<Keyboard>();
  std::vector<std::string> calls;
  eval::Value h = block([&](eval::Runtime& r, eval::Args a) {
    // The handler's arguments carry the procedure name first and the variable name third, for
    // example "PROCN11/FIELD".
    calls.push_back(a[0].as_string() + "/" + a[2].as_string());
    // A handler that reads its own key again does not run itself again.
    EXPECT_FALSE(keyboard_of(r).run_handler(r, -1));
    return eval::Value();
  });
  // set_handler returns the handler it replaces, which is nil the first time.
  EXPECT_TRUE(k.set_handler(-1, h).is_nil());
  EXPECT_FALSE(k.run_handler(rt, -2));
  {
    // The frame names the running procedure for the handler, and it is gone once the block ends.
    eval::CallFrame f(rt, "PROCN11");
    EXPECT_TRUE(k.run_handler(rt, -1, "FIELD"));
  }
  EXPECT_EQ(calls, std::vector<std::string>{"PROCN11/FIELD"});
  EXPECT_TRUE(k.set_handler(-1, eval::Value()).is_block()) << "the previous handler comes back";
  EXPECT_TRUE(k.handler(-1).is_nil());
}

TEST(Keyboard, CheckpointsRecordWhatWasShown) {
  eval::Runtime rt;
  auto backend =
      install_headless(rt, script("checkpoint start\nkey Enter\ncheckpoint after enter\n"));
  Screen& s = rt.get<Screen>();
  // Attribute 0x1F is what the annotated row later shows as {W+/B}.
  s.write(0, 0, "\x8c\xa5\xad\xee", 0x1F);
  Keyboard& k = rt.get<Keyboard>();
  s.begin();  // a read shows what is drawn, even inside a buffered section
  s.write(1, 0, "x");
  // This wait passes the "start" checkpoint first, so the snapshot holds both rows written before
  // it.
  EXPECT_EQ(k.inkey(rt, 0), kKeyEnter);
  s.end();
  s.write(0, 0, "Done");
  EXPECT_EQ(k.inkey(rt, -1), 0) << "only looking for a key passes no checkpoint";
  EXPECT_EQ(backend->checkpoints().size(), 1u);
  // With the script used up, the wait passes the "after enter" checkpoint and ends with Esc.
  EXPECT_EQ(k.inkey(rt, 0), kKeyEsc);
  ASSERT_EQ(backend->checkpoints().size(), 2u);
  const Snapshot& first = backend->checkpoints()[0];
  EXPECT_EQ(first.name, "start");
  // row_text is UTF-8, so the four Cyrillic letters take 8 bytes.
  EXPECT_EQ(first.row_text(0).substr(0, 8), "Меню");
  EXPECT_EQ(first.row_text(1).substr(0, 1), "x");
  // 6 bytes of colour tag, plus 8 of text, plus 5 for the {W/N} that marks the cells after the
  // word, make 19.
  EXPECT_EQ(first.annotated_row(0).substr(0, 19), "{W+/B}Меню{W/N}");
  EXPECT_EQ(backend->checkpoints()[1].name, "after enter");
  EXPECT_EQ(backend->checkpoints()[1].row_text(0).substr(0, 4), "Done");
}

}  // namespace
}  // namespace kvel::screen
