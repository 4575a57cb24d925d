/*
 * Tests for read_modal, which runs the keyboard loop over a list of GetField objects bound to
 * public memory variables. Each test feeds a scripted key list through UiFixture and then checks
 * three kinds of result: the variables' stored values, what the headless screen shows, and the
 * state left in ui_state (read_key and active). The field helper must be called before read_modal,
 * because it declares the variable that the field's block reads and writes.
 */
#include "platform/ui/form.h"

#include <gtest/gtest.h>

#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/ui/callback.h"
#include "platform/ui/ui_fixture.h"
#include "platform/ui/ui_state.h"
#include "platform/rtl/console_settings.h"

namespace kvel::ui {
namespace {

using eval::Value;
using test::K;
using test::UiFixture;
namespace sc = kvel::screen;

using Fields = std::vector<std::shared_ptr<GetField>>;

// Declares the public variable first so that var_block has something to bind to. Every field
// starts at column 10, which is why the screen checks below look at column 10.
std::shared_ptr<GetField> field(UiFixture& f, int row, const char* var, Value init,
                                const char* pic = "") {
  f.rt.memvars().declare_public(var, std::move(init));
  return std::make_shared<GetField>(row, 10, var_block(f.rt, var), var, pic);
}

// Both helpers read the variable back through memvars, so they see what the read stored and not
// the field's edit buffer.
std::string text(UiFixture& f, const char* var) { return f.rt.memvars().get(var).as_string(); }
double number(UiFixture& f, const char* var) { return f.rt.memvars().get(var).as_double(); }

TEST(Form, KeysMoveBetweenFieldsAndEndTheRead) {
  // Every case reads A (text), B (number), C (text); the read starts on A.
  struct Case {
    const char* what;
    std::initializer_list<K> keys;
    const char* a;
    double b;
    const char* c;
    bool updated;
    // Each row with updated true expects a read_key with 256 added, and each row with false
    // expects one without it.
    int read_key;
  } cases[] = {
      {"Enter through all", {"xy", 13, "12", 13, "q", 13}, "xyc", 12, "q  ", true, 15 + 256},
      {"Esc abandons the field", {"zz", 27}, "abc", 7, "   ", false, 12},
      {"Esc keeps fields already left", {"zz", 13, "5", 27}, "zzc", 7, "   ", true, 12 + 256},
      {"Ctrl+W ends and keeps", {"q", 23}, "qbc", 7, "   ", true, 14 + 256},
      {"PgDn ends", {3}, "abc", 7, "   ", false, 7},
      {"PgUp ends", {24, 18}, "abc", 7, "   ", false, 6},
      {"Up on the first field stays",
       {5, "k", 24, 24, "w", 24, "m", 13},
       "kbc",
       7,
       "m  ",
       true,
       15 + 256},
      {"Ctrl+Home goes to the first",
       {24, 24, 29, "r", 13, 13, 13},
       "rbc",
       7,
       "   ",
       true,
       15 + 256},
  };
  for (const Case& c : cases) {
    // Each case gets a new fixture, so the variables and the key script from one case never carry
    // over into the next.
    UiFixture f(c.keys);
    Fields fs{field(f, 2, "A", Value::string("abc")), field(f, 3, "B", Value::integer(7)),
              field(f, 4, "C", Value::string("   "))};
    bool updated = read_modal(f.rt, fs);
    EXPECT_EQ(text(f, "A"), c.a) << c.what;
    EXPECT_EQ(number(f, "B"), c.b) << c.what;
    EXPECT_EQ(text(f, "C"), c.c) << c.what;
    EXPECT_EQ(updated, c.updated) << c.what;
    EXPECT_EQ(ui_state(f.rt).read_key, c.read_key) << c.what;
  }
}

TEST(Form, FieldWithFalseWhenIsSkippedBothWays) {
  // "1" and Enter fill A, and B is skipped on the way to C. "3" is typed in C, then Up passes B
  // again to reach A, where "9" and Enter follow. The remaining Enters move back to C and end the
  // read.
  UiFixture f({"1", 13, "3", 5, "9", 13, 13, 13});
  Fields fs{field(f, 2, "A", Value::string(" ")), field(f, 3, "B", Value::string(" ")),
            field(f, 4, "C", Value::string(" "))};
  fs[1]->when = Value::logical(false);
  read_modal(f.rt, fs);
  // Up from C passes B and lands on A.
  EXPECT_EQ(text(f, "A"), "9");
  EXPECT_EQ(text(f, "B"), " ");
  // C keeps "3" because leaving a field with Up stores its buffer, just as Enter does.
  EXPECT_EQ(text(f, "C"), "3");
}

TEST(Form, FailingValidKeepsTheCursorInTheField) {
  UiFixture f({"5", 13, "20", 13});
  Fields fs{field(f, 2, "N", Value::integer(0)), field(f, 3, "S", Value::string("  "))};
  int checks = 0;
  // The VALID block gets the field object as its first argument and reads the variable through it.
  // This shows the buffer was stored before the check ran: 5 is refused, then 20 is accepted.
  fs[0]->valid = eval::native_block([&](eval::Runtime& rt, eval::Args a) {
    ++checks;
    auto* g = static_cast<GetField*>(a[0].as_object().get());
    return Value::logical(g->var_get(rt).as_double() > 10);
  });
  read_modal(f.rt, fs);
  // Two checks: the refused Enter on "5" keeps the cursor in N, and the Enter on "20" passes.
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(number(f, "N"), 20);
  // The last Enter left N; S was reached with the script run out (Esc).
  EXPECT_EQ(text(f, "S"), "  ");
}

TEST(Form, PictureWithLiteralsShowsThemAndStoresPerFunctionR) {
  // Ten digits fill the ten 9 positions; the literals in the picture are stepped over as the user
  // types.
  UiFixture f({"4951234567", 13});
  Fields fs{field(f, 5, "T", Value::string("          "), "@R (999) 999-9999")};
  read_modal(f.rt, fs);
  // With @R the stored value holds only the typed characters, without the parentheses, blank and
  // dash.
  EXPECT_EQ(text(f, "T"), "4951234567");
  // The display width is the picture's full width of 14, with the literals in place.
  EXPECT_EQ(f.row(5, 10, 14), "(495) 123-4567");
}

TEST(Form, ConfirmOffMovesOnWhenTheFieldIsFull) {
  // With confirm off, the fourth letter overflows the three-wide A into B, and the Enter then ends
  // the read on the last field.
  UiFixture f({"abcd", 13});
  kvel::rtl::console_settings(f.rt).confirm = false;
  Fields fs{field(f, 2, "A", Value::string("   ")), field(f, 3, "B", Value::string("   "))};
  read_modal(f.rt, fs);
  EXPECT_EQ(text(f, "A"), "abc");
  EXPECT_EQ(text(f, "B"), "d  ");
}

TEST(Form, ConfirmOnKeepsAFullFieldUntilEnter) {
  // The fourth letter finds the field full and is refused; Enter moves on.
  UiFixture f({"abcd", test::shot("full"), 13, "x", 13});
  kvel::rtl::console_settings(f.rt).confirm = true;
  Fields fs{field(f, 2, "A", Value::string("   ")), field(f, 3, "B", Value::string("   "))};
  read_modal(f.rt, fs);
  EXPECT_EQ(f.shot("full").cursor.row, 2) << "the cursor waits in the full field";
  EXPECT_EQ(text(f, "A"), "abc");
  EXPECT_EQ(text(f, "B"), "x  ");
}

TEST(Form, InsToggleChangesModeAndCursorShape) {
  // Insert starts off, and the Ins key (22) turns it on before "x" is typed. The F2 handler (-1)
  // then samples the cursor shape while the read is still running.
  UiFixture f({22, "x", -1, 13});
  kvel::rtl::console_settings(f.rt).insert = false;
  int shape = -1;
  sc::keyboard_of(f.rt).set_handler(-1, eval::native_block([&](eval::Runtime& rt, eval::Args) {
    shape = sc::screen_of(rt).cursor_shape();
    return Value();
  }));
  Fields fs{field(f, 2, "A", Value::string("abc"))};
  read_modal(f.rt, fs);
  // Inserting "x" shifts "ab" right, and the "c" falls off the fixed three-column width.
  EXPECT_EQ(text(f, "A"), "xab");
  EXPECT_EQ(shape, sc::kCursorInsert);
  // The toggle changes the console setting itself, so it lasts after the read ends.
  EXPECT_TRUE(kvel::rtl::console_settings(f.rt).insert);
}

TEST(Form, KeyHandlerSeesTheActiveFieldAndItsText) {
  // F2's handler reads the field being typed (as the calculator does) and
  // stores a new value, which the field shows at once.
  UiFixture f({"15", -1, 13});
  std::string seen_buffer, seen_name;
  sc::keyboard_of(f.rt).set_handler(-1, eval::native_block([&](eval::Runtime& rt, eval::Args) {
    GetField* g = ui_state(rt).active;
    seen_buffer = g->buffer()->text();
    seen_name = g->name;
    // The field shows the value written by var_put at once, and the Enter that follows keeps 300
    // instead of the typed 15.
    g->var_put(rt, Value::integer(300));
    return Value();
  }));
  Fields fs{field(f, 2, "N", Value::integer(0))};
  bool updated = read_modal(f.rt, fs);
  // A number field starting at 0 gets a ten-column buffer, so "15" is followed by eight blanks.
  EXPECT_EQ(seen_buffer, "15        ");
  EXPECT_EQ(seen_name, "N");
  EXPECT_EQ(number(f, "N"), 300);
  EXPECT_TRUE(updated);
  // The active pointer is cleared once read_modal returns.
  EXPECT_EQ(ui_state(f.rt).active, nullptr);
}

TEST(Form, FieldShowsItsColoursFocusedAndNot) {
  UiFixture f({-1, 13});
  sc::Attr during = 0;
  sc::keyboard_of(f.rt).set_handler(-1, eval::native_block([&](eval::Runtime& rt, eval::Args) {
    during = sc::screen_of(rt).attr_at(2, 10);
    return Value();
  }));
  Fields fs{field(f, 2, "A", Value::string("ab"))};
  // The first colour in the pair is used when the field is not focused and the second while it is
  // being edited.
  fs[0]->colour = "W/B,GR+/R";
  read_modal(f.rt, fs);
  EXPECT_EQ(during, sc::parse_colour("GR+/R"));
  EXPECT_EQ(f.attr(2, 10), sc::parse_colour("W/B"));
  EXPECT_EQ(f.row(2, 10, 2), "ab");
}

TEST(Form, ScrollingFieldShowsItsWidthOnly) {
  // End moves to the last character of the ten-character value, so "Z" replaces the "j".
  UiFixture f({6, "Z", 13});
  Fields fs{field(f, 2, "A", Value::string("abcdefghij"), "@S4")};
  read_modal(f.rt, fs);
  EXPECT_EQ(text(f, "A"), "abcdefghiZ");
  // After the read, only the four columns set by @S4 are drawn; column 14 stays blank.
  EXPECT_EQ(f.row(2, 10, 5), "abcd ");
}

TEST(Form, KillReadEndsLikeEsc) {
  UiFixture f({"x", -1, "y", 13});
  sc::keyboard_of(f.rt).set_handler(-1, eval::native_block([](eval::Runtime& rt, eval::Args) {
    ui_state(rt).kill_read = true;
    return Value();
  }));
  Fields fs{field(f, 2, "A", Value::string("ab")), field(f, 3, "B", Value::string("cd"))};
  read_modal(f.rt, fs);
  // The handler saw a changed field: its text was stored before it ran.
  EXPECT_EQ(text(f, "A"), "xb");
  EXPECT_EQ(text(f, "B"), "cd");
  // Only the low part is compared, and 12 is the same value the plain Esc case expects for
  // read_key.
  EXPECT_EQ(ui_state(f.rt).read_key % 256, 12);
}

TEST(Form, NumberFunctionsShowTheirEditForm) {
  // One number field on row 2; "edit" is the screen while the field has the
  // focus, the row after the read shows the value without it.
  struct Case {
    const char* pic;
    Value init;
    std::initializer_list<K> keys;
    const char* editing;
    const char* after;
    double value;
  } cases[] = {
      {"@E 9,999.99",
       Value::number(1234.5, 8, 2),
       {test::shot("edit"), 13},
       "1.234,50",
       "1.234,50",
       1234.5},
      {"@E 9,999.99",
       Value::number(0, 8, 2),
       {"98,7", test::shot("edit"), 13},
       "   98,70",
       "   98,70",
       98.7},
      {"@E 9,999.99",
       Value::number(0, 8, 2),
       {"5.25", test::shot("edit"), 13},
       "    5,25",
       "    5,25",
       5.25},
      {"@Z 999.99", Value::number(0, 6, 2), {test::shot("edit"), 13}, "      ", "      ", 0},
      {"@Z 999.99", Value::number(0, 6, 2), {"5", test::shot("edit"), 13}, "5  .  ", "  5.00", 5},
      {"@Z 999", Value::integer(5, 3), {6, 7, test::shot("edit"), 13}, "   ", "   ", 0},
      // The parentheses and " CR" of the shown form are gone while editing.
      {"@( 9999", Value::integer(-12, 4), {test::shot("edit"), 13}, " -12   ", "( 12)  ", -12},
      {"@( 9999", Value::integer(8, 4), {"-7", test::shot("edit"), 13}, "-7     ", "(  7)  ", -7},
      {"@C 99", Value::integer(7, 2), {test::shot("edit"), 13}, " 7     ", " 7 CR  ", 7},
  };
  for (const Case& c : cases) {
    UiFixture f(c.keys);
    Fields fs{field(f, 2, "N", c.init, c.pic)};
    read_modal(f.rt, fs);
    // The width of each check is taken from the expected edit text, so the shown text after the
    // read is compared over the same columns.
    const size_t w = std::string(c.editing).size();
    EXPECT_EQ(f.shot("edit").row_text(2).substr(10, w), c.editing) << c.pic;
    // "after" is the display once the field has lost focus, for example "( 12)" for -12 under @(.
    EXPECT_EQ(f.row(2, 10, static_cast<int>(w)), c.after) << c.pic;
    EXPECT_DOUBLE_EQ(number(f, "N"), c.value) << c.pic;
  }
}

// No keys are scripted because none is needed: with every WHEN false no field can take the focus,
// and an empty list ends the read the same way.
TEST(Form, AllFieldsWithFalseWhenEndTheRead) {
  UiFixture f;
  Fields fs{field(f, 2, "A", Value::string("a")), field(f, 3, "B", Value::string("b"))};
  for (auto& g : fs) g->when = Value::logical(false);
  EXPECT_FALSE(read_modal(f.rt, fs));
  EXPECT_TRUE(read_modal(f.rt, {}) == false);
}

}  // namespace
}  // namespace kvel::ui
