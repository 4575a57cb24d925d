// The light-bar key loop's rules and the window guard's ways out, on the
// headless screen.
#include <gtest/gtest.h>

#include "platform/eval/error.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/ui/callback.h"
#include "platform/ui/lightbar.h"
#include "platform/ui/menu.h"
#include "platform/ui/ui_fixture.h"
#include "platform/ui/window.h"

namespace kvel::ui {
namespace {

using eval::Value;
using test::cp;
using test::K;
using test::UiFixture;
namespace sc = kvel::screen;

// Five items at row 5, each 8 columns wide; "off" marks disabled ones.
struct Bar {
  // The first letter of " Alpha", " Beta" and " alpine" comes after a leading blank; the letter
  // cases rely on that blank being passed over.
  std::vector<std::string> texts{" Alpha", " Beta", "Gamma", " alpine", "Delta"};
  std::string off;  // "01000": item 2 disabled
  std::vector<int> draws;
  LightBar make(UiFixture& f) {
    LightBar b;
    b.count = static_cast<int>(texts.size());
    b.text = [this](int i) { return texts[static_cast<size_t>(i)]; };
    // Items past the end of off count as enabled, so an empty string enables all five.
    b.enabled = [this](int i) { return off.size() <= static_cast<size_t>(i) || off[i] != '1'; };
    // Each draw call is recorded, so the handler test can count how often the bar was repainted.
    b.draw = [this, &f](int i, bool current) {
      draws.push_back(i);
      f.scr().write(5, 8 * i, texts[static_cast<size_t>(i)], current ? 0x70 : 0x07);
    };
    return b;
  }
};

TEST(LightBar, Rules) {
  struct Case {
    const char* what;
    std::initializer_list<K> keys;
    std::string off;
    bool wrap;
    PageKeys page;
    int start;
    int item;  // -1: none chosen
    int key;
  };
  // Keys used here: 4 and 24 go on, 19 and 5 go back, 6 and 1 go to the ends, 3 and 18 are the
  // page keys, 13 is Enter and 27 is Esc.
  const Case cases[] = {
      {"Enter chooses the start", {13}, "", true, PageKeys::Choose, 2, 2, 13},
      {"Right and Down go on", {4, 24, 13}, "", true, PageKeys::Choose, 0, 2, 13},
      {"Left wraps to the last", {19, 13}, "", true, PageKeys::Choose, 0, 4, 13},
      {"Up stays without wrap", {5, 13}, "", false, PageKeys::Choose, 0, 0, 13},
      {"Down stays at the end without wrap", {24, 13}, "", false, PageKeys::Choose, 4, 4, 13},
      {"disabled items are passed over", {4, 13}, "01000", true, PageKeys::Choose, 0, 2, 13},
      {"a disabled start moves to the first enabled",
       {13},
       "10000",
       true,
       PageKeys::Choose,
       0,
       1,
       13},
      {"Home and End reach the enabled ends",
       {6, 1, 13},
       "10001",
       true,
       PageKeys::Choose,
       2,
       1,
       13},
      {"End then Home", {1, 6, 13}, "10001", true, PageKeys::Choose, 2, 3, 13},
      {"a letter counts from the top, case ignored", {"A"}, "", true, PageKeys::Choose, 4, 0, 'A'},
      {"a letter skips a disabled item", {"a"}, "10000", true, PageKeys::Choose, 4, 3, 'a'},
      {"a letter no item starts with does nothing",
       {"z", 13},
       "",
       true,
       PageKeys::Choose,
       1,
       1,
       13},
      {"a blank is no letter", {" ", 13}, "", true, PageKeys::Choose, 1, 1, 13},
      {"Esc chooses nothing", {4, 27}, "", true, PageKeys::Choose, 0, -1, 27},
      {"PgDn chooses", {4, 3}, "", true, PageKeys::Choose, 0, 1, 3},
      {"PgUp leaves for a page turn", {18}, "", true, PageKeys::Leave, 0, -1, 18},
      {"page keys ignored", {3, 18, 13}, "", true, PageKeys::Ignore, 0, 0, 13},
      {"nothing enabled: Enter does nothing, Esc leaves",
       {13, "a", 27},
       "11111",
       true,
       PageKeys::Choose,
       0,
       -1,
       27},
  };
  for (const Case& c : cases) {
    // Every case starts a new Bar and fixture, so off and the draw log start empty.
    UiFixture f(c.keys);
    Bar bar;
    bar.off = c.off;
    LightBar b = bar.make(f);
    b.wrap = c.wrap;
    b.page_keys = c.page;
    LightBarEnd end = light_bar(f.rt, b, c.start);
    EXPECT_EQ(end.item, c.item) << c.what;
    EXPECT_EQ(end.key, c.key) << c.what;
  }
}

TEST(LightBar, HandlersRunInsteadOfTheKeyAndEverythingIsDrawnAgain) {
  // -1 is the handler key, and the script is fed twice, the second time through f.keys.
  UiFixture f({-1, 13});
  int runs = 0;
  std::string var;
  // The third handler argument is the bar's variable name, "CHOICE".
  sc::keyboard_of(f.rt).set_handler(-1, eval::native_block([&](eval::Runtime&, eval::Args a) {
    ++runs;
    var = a[2].as_string();
    return Value();
  }));
  // A handler on Enter too: with handlers off, Enter keeps its meaning.
  Bar bar;
  LightBar b = bar.make(f);
  b.var = "CHOICE";
  b.handlers = false;
  sc::keyboard_of(f.rt).set_handler(13, eval::native_block([&](eval::Runtime&, eval::Args) {
                                      ADD_FAILURE() << "Enter's handler ran with handlers off";
                                      return Value();
                                    }));
  // F2 has no meaning of its own: the first run ignores it, Enter chooses.
  EXPECT_EQ(light_bar(f.rt, b, 1).item, 1);
  EXPECT_EQ(runs, 0);
  sc::keyboard_of(f.rt).set_handler(13, Value());
  f.keys({-1, 13});
  b.handlers = true;
  bar.draws.clear();
  // With handlers on, the -1 handler runs once and Enter then chooses item 1.
  EXPECT_EQ(light_bar(f.rt, b, 1).item, 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(var, "CHOICE");
  EXPECT_EQ(bar.draws.size(), 10u);  // all five at the start and again after the handler
}

// A key handler that breaks out of a window: each window gives back what it
// changed. The screen starts with a row of 'x' in W/B, the cursor at 3,4 in
// its normal shape, and one key set suspended by the caller.
struct BreakOut : ::testing::Test {
  // The fixture feeds a single -1 key, which calls the throwing handler.
  UiFixture f{{-1}};
  std::string colours;
  void SetUp() override {
    f.scr().write(12, 0, std::string(80, 'x'), 0x17);
    f.scr().write(10, 0, std::string(80, 'y'), 0x17);
    f.scr().set_pos(3, 4);
    f.scr().set_cursor_shape(sc::kCursorNormal);
    f.scr().set_colour("W/B,N/W");
    colours = f.scr().colour_text();
    // This one suspended set is the state the caller owns, so exactly one set must remain after
    // the guard unwinds.
    static const int keys[] = {-5};
    suspend_keys(f.rt, keys);
    // The handler suspends two more key sets, opens a screen batch with begin, moves the cursor
    // and changes the colour before it throws. These are the changes each guard must undo.
    sc::keyboard_of(f.rt).set_handler(-1, eval::native_block([](eval::Runtime& rt, eval::Args) -> Value {
      // What a handler may leave behind before it breaks out.
      static const int more[] = {-2, -3};
      suspend_keys(rt, more);
      sc::screen_of(rt).begin();
      sc::screen_of(rt).set_colour("R/G");
      sc::screen_of(rt).set_pos(20, 20);
      throw eval::Break{Value::integer(1)};
    }));
  }
  void expect_given_back(const char* what) {
    EXPECT_EQ(f.row(12), std::string(80, 'x')) << what;
    EXPECT_EQ(f.attr(12, 40), 0x17) << what;
    EXPECT_EQ(f.scr().row(), 3) << what;
    EXPECT_EQ(f.scr().col(), 4) << what;
    EXPECT_EQ(f.scr().cursor_shape(), sc::kCursorNormal) << what;
    EXPECT_EQ(f.scr().colour_text(), colours) << what;
    // The count must be 1, meaning the two sets the handler suspended were resumed while the
    // caller's set stayed.
    EXPECT_EQ(suspended_key_sets(f.rt), 1u) << what;
    // Depth 0 shows that the begin left open by the handler was closed as well.
    EXPECT_EQ(f.scr().depth(), 0) << what;
  }
};

TEST_F(BreakOut, OfAWindowThroughItsGuard) {
  EXPECT_THROW(
      {
        WindowGuard guard(f.rt, sc::Rect{11, 10, 13, 70});
        f.scr().set_cursor_shape(sc::kCursorNone);
        f.scr().fill(sc::Rect{11, 10, 13, 70}, ' ', 0x4F);
        Bar bar;
        light_bar(f.rt, bar.make(f), 0);
      },
      eval::Break);
  expect_given_back("window of the rows 11 to 13");
}

TEST_F(BreakOut, OfTheMenuOfPrompts) {
  std::vector<Prompt> prompts{{10, 5, "One", ""}, {10, 12, "Two", ""}};
  EXPECT_THROW(menu_to(f.rt, prompts, {}), eval::Break);
  expect_given_back("menu");
  // The prompts were drawn outside any saved region, so they stay on row 10 between the 'y's after
  // the menu is left.
  EXPECT_EQ(f.row(10, 5, 10), "OneyyyyTwo");  // the prompts stay
}

TEST(WindowGuard, KeptPictureAndKeySets) {
  UiFixture f;
  f.scr().set_cursor_shape(sc::kCursorNormal);
  static const int keys[] = {-1, 5};
  sc::keyboard_of(f.rt).set_handler(-1,
                                    eval::native_block([](eval::Runtime&, eval::Args) { return Value(); }));
  {
    // With no rectangle given, the guard saves the whole screen.
    WindowGuard guard(f.rt);
    suspend_keys(f.rt, keys);
    // Suspending a set that includes -1 removes its handler for as long as the set is suspended.
    EXPECT_TRUE(sc::keyboard_of(f.rt).handler(-1).is_nil());
    f.scr().set_cursor_shape(sc::kCursorNone);
    f.scr().write(0, 0, "notice");
    // keep_picture tells the guard to leave the screen and cursor shape as they are on exit, but
    // it still resumes the key sets.
    guard.keep_picture();
  }
  // A notice stays, the cursor stays hidden; the key handlers are back.
  EXPECT_EQ(f.row(0, 0, 6), "notice");
  EXPECT_EQ(f.scr().cursor_shape(), sc::kCursorNone);
  EXPECT_TRUE(sc::keyboard_of(f.rt).handler(-1).is_block());
  EXPECT_EQ(suspended_key_sets(f.rt), 0u);
  // Nothing is left to resume, so resume_keys reports false.
  EXPECT_FALSE(resume_keys(f.rt));
}

}  // namespace
}  // namespace kvel::ui
