// CLALERT, the key services, the colour table and the failure dialogs of the
// description files, on the headless screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/clalert.h"
#include "common/color.h"
#include "common/cp866_text.h"
#include "common/keys.h"
#include "common/main.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "platform/screen/colour.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/window.h"
#include "runner_fixture.h"

namespace kvel::common {
namespace {

using eval::Value;
namespace sc = kvel::screen;

// n cells of a row from a column, as UTF-8.
std::string cells(const sc::Snapshot& s, int row, int col, int n) {
  // Each cell is drawn alone at column 0 of an otherwise blank row, so the UTF-8 length of its
  // character can be measured. If byte 1 is already a blank, the character took one byte.
  // Otherwise its length is the text size less the 79 one-byte blanks; a three-byte box corner,
  // for example, gives 82 - 79.
  sc::Snapshot one = s;
  std::string out;
  for (int c = col; c < col + n; ++c) {
    for (auto& x : one.cells) x.ch = ' ';
    one.cells[row * sc::kCols] = s.at(row, c);
    std::string t = one.row_text(row);
    out += t.substr(0, t.find(' ', 1) == 1 ? 1 : t.size() - (sc::kCols - 1));
  }
  return out;
}

// The attribute of one cell in colour-string form, such as W+/R.
std::string colour_at(const sc::Snapshot& s, int row, int col) {
  return sc::colour_string(s.at(row, col).attr);
}

struct Dialog : ::testing::Test {
  test::RunnerFixture f;
  void SetUp() override {
    // color and loadvar set up the colour table and the publics the dialog reads, as the
    // ColourTable tests check.
    color(f.rt());
    loadvar(f.rt());
  }
  std::optional<int> show(const AlertSpec& a, const std::string& keys) {
    // The checkpoint comes before the keys, so f.at("shown") captures the drawn dialog before any
    // key is handled; clalert returns the chosen button number or nothing.
    f.keys("checkpoint shown\n" + keys);
    return clalert(f.rt(), a);
  }
};

TEST_F(Dialog, GeometryOfTheBoxAndButtons) {
  struct Case {
    const char* name;
    AlertSpec spec;
    sc::Rect box;
    int bw, button_row, button_col;
  };
  AlertSpec lines_only;
  lines_only.lines = {"Hello"};
  AlertSpec yes_no;
  yes_no.lines = {ru("Удалить?")};
  yes_no.buttons = {ru(" Да "), ru(" Нет ")};
  AlertSpec raised = yes_no;
  raised.raised = true;
  AlertSpec wide;
  wide.lines = {std::string(90, 'x')};
  AlertSpec no_room = lines_only;
  no_room.room = false;
  no_room.shadow = false;
  AlertSpec vertical = yes_no;
  vertical.across = false;
  AlertSpec placed = lines_only;
  placed.bottom = 20;
  placed.right = 70;
  const Case cases[] = {
      // W 6 ("  Ok  "), H 2: top INT((24-2)/2)-1, left INT((79-6)/2)-1, centre 40
      {"lines only", lines_only, {10, 35, 13, 44}, 6, 12, 37},
      // " Да " 4 + 3 + " Нет " 5 = 12 columns
      {"yes/no across", yes_no, {10, 32, 13, 47}, 12, 12, 34},
      // raised: 4 + 4 + 5 = 13 and a shadow row: H 3
      {"raised", raised, {9, 31, 13, 48}, 13, 11, 33},
      // a line longer than the screen allows: the fixed width, left 4 with room
      {"too wide", wide, {10, 4, 13, 70}, 6, 12, 35},
      {"no room, no shadow", no_room, {10, 35, 13, 44}, 6, 12, 37},
      {"one under another", vertical, {9, 34, 13, 45}, 5, 11, 38},
      {"given bottom and right", placed, {17, 61, 20, 70}, 6, 19, 63},
  };
  for (const Case& c : cases) {
    AlertGeometry g = alert_geometry(f.rt(), c.spec);
    EXPECT_EQ(g.box, c.box) << c.name << ": " << g.box.top << "," << g.box.left << ","
                            << g.box.bottom << "," << g.box.right;
    EXPECT_EQ(g.buttons_width, c.bw) << c.name;
    EXPECT_EQ(g.button_row, c.button_row) << c.name;
    EXPECT_EQ(g.button_col, c.button_col) << c.name;
  }
  // the margin and the shadow rule
  AlertGeometry g = alert_geometry(f.rt(), lines_only);
  // The cleared area is the box grown by one row and three columns on each side: 10,35,13,44
  // becomes 9,32,14,47.
  EXPECT_EQ(g.cleared, (sc::Rect{9, 32, 14, 47}));
  EXPECT_TRUE(g.shadow);
  // The wide box 10,4,13,70 grows the same way to 9,1,14,73.
  EXPECT_EQ(alert_geometry(f.rt(), wide).cleared, (sc::Rect{9, 1, 14, 73}));
}

TEST_F(Dialog, ColourRules) {
  struct Case {
    Value colours;
    bool raised;
    std::vector<std::string> want;  // box, buttons, highlighted, disabled
  };
  const Case cases[] = {
      {Value(), false, {"N/W", "N/W", "N/BG", "BG/W"}},
      {Value(), true, {"N/W", "N/BG", "N/BG*", "B/BG"}},
      // two parts: the buttons in the box colour, highlighted in the second
      {Value::string("w+/r, n/w*"), false, {"w+/r", "", "n/w*", "w+/r"}},
      {list_of_colours({13, 2, 77}), false, {"W+/R", "N/W", "N/W*", "W+/R"}},
      // five parts: the fifth in place of the third
      {Value::string("a,b,c,d,e"), false, {"a", "b", "e", "d"}},
  };
  for (const Case& c : cases) {
    AlertSpec a;
    a.colours = c.colours;
    a.raised = c.raised;
    // The escaped colour text identifies the failing case.
    EXPECT_EQ(alert_geometry(f.rt(), a).colours, c.want) << test::escaped(text_of(c.colours));
  }
}

TEST_F(Dialog, LinesOnlyOkButtonEnterAndEsc) {
  AlertSpec a;
  a.lines = {"Hello"};
  a.colours = list_of_colours({13, 2, 77});
  EXPECT_EQ(show(a, "key Enter"), 1);
  const sc::Snapshot* s = f.at("shown");
  ASSERT_NE(s, nullptr);
  // The box sits where the geometry test puts it: rows 10 to 13 from column 35.
  EXPECT_EQ(cells(*s, 10, 35, 10), "┌────────┐");
  EXPECT_EQ(cells(*s, 11, 35, 10), "│  Hello │");
  EXPECT_EQ(cells(*s, 12, 35, 10), "│   Ok   │");
  EXPECT_EQ(colour_at(*s, 11, 36), "W+/R");
  EXPECT_EQ(colour_at(*s, 12, 37), "N/W*");  // the highlighted button
  EXPECT_EQ(colour_at(*s, 9, 32), "W+/R");   // the cleared margin
  EXPECT_EQ(colour_at(*s, 15, 34), "N+/N");  // the shadow below
  // the screen comes back afterwards
  EXPECT_EQ(cells(f.screen().snapshot(), 11, 35, 10), std::string(10, ' '));
  // Esc gives 0.
  EXPECT_EQ(show(a, "key Esc"), 0);
}

TEST_F(Dialog, ButtonsKeysLettersAndDisabled) {
  AlertSpec a;
  a.lines = {"?"};
  a.buttons = {ru(" Да "), ru(" Нет "), ru(" Отмена ")};
  struct Case {
    std::string keys;
    int want;
  };
  const Case cases[] = {
      {"key Right Enter", 2},
      {"key Left Enter", 3},  // wraps from the first to the last
      {"key End Home Enter", 1},
      {"key PgDn", 1},
      {"text н", 2},  // a letter chooses at once, without regard to case
      {"key Esc", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(show(a, c.keys), c.want) << c.keys;
  // A text assigned to F10 is taken away: F10 must not type the letter of a button.
  sc::Keyboard& kb = sc::keyboard_of(f.rt());
  // Gives F10 the letter of the second button; the dialog must clear it rather than let F10 choose
  // that button.
  kb.set_key_text(sc::function_key(10), ru("н"));
  EXPECT_NE(show(a, "key F10 Enter"), 2);
  EXPECT_EQ(kb.key_text(sc::function_key(10)), "");
  // A disabled button is passed over by the cursor and by its letter.
  a.enabled = {Value::logical(true), Value::string("1 == 2")};
  EXPECT_EQ(show(a, "key Right Enter"), 3);
  // The letter of the disabled button is ignored, so Enter picks the first button.
  EXPECT_EQ(show(a, "text Н\nkey Enter"), 1);
  const sc::Snapshot& s = f.screen().checkpoints().back();
  // The second button's column: the first button is 4 wide, and buttons across are 3 columns
  // apart.
  int col = alert_geometry(f.rt(), a).button_col + 4 + 3;  // " Нет "
  // The disabled colour, the fourth of the default set.
  EXPECT_EQ(colour_at(s, alert_geometry(f.rt(), a).button_row, col), "BG/W");
}

TEST_F(Dialog, OneUnderAnotherForms) {
  AlertSpec list;
  list.lines = {"?"};
  list.buttons = {"one", "two", "three"};
  list.across = false;
  EXPECT_EQ(show(list, "key Down Enter"), 2);
  EXPECT_EQ(show(list, "key Esc"), 0);
  // raised: pages of the buttons that fit; PgDn shows the next page, no wrapping
  AlertSpec paged = list;
  paged.raised = true;
  paged.buttons.clear();
  for (int i = 1; i <= 12; ++i) paged.buttons.push_back("b" + std::to_string(i));
  AlertGeometry g = alert_geometry(f.rt(), paged);
  // Each button one under another takes two rows, so a page holds as many as fit between the
  // button row and the box bottom.
  int per_page = (g.box.bottom - g.button_row) / 2;
  ASSERT_LT(per_page, 12);
  // Up on the first button does not wrap in this form.
  EXPECT_EQ(show(paged, "key Up Enter"), 1);
  // PgDn moves to the first button of the next page.
  EXPECT_EQ(show(paged, "key PgDn Enter"), per_page + 1);
  // PgUp returns to the top of the first page, and Down then reaches button 2.
  EXPECT_EQ(show(paged, "key PgDn PgUp Down Enter"), 2);
}

TEST_F(Dialog, RaisedButtonsHaveHalfBlockShadows) {
  AlertSpec a;
  a.lines = {"?"};
  a.buttons = {" A ", " B "};
  a.raised = true;
  a.colours = list_of_colours({13, 2, 77});
  EXPECT_EQ(show(a, "key Enter"), 1);
  const sc::Snapshot* s = f.at("shown");
  AlertGeometry g = alert_geometry(f.rt(), a);
  std::string row = s->row_text(g.button_row);
  std::string below = s->row_text(g.button_row + 1);
  // " A " then "▄" right after it; "▀" under it from one column to the right
  EXPECT_EQ(s->at(g.button_row, g.button_col + 3).ch, 0xDC);
  EXPECT_EQ(s->at(g.button_row + 1, g.button_col).ch, ' ');
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(s->at(g.button_row + 1, g.button_col + k).ch, 0xDF);
  EXPECT_EQ(colour_at(*s, g.button_row + 1, g.button_col + 1), "N/R");
  // The second label begins after the first button's 3 columns, its shadow column and the gap.
  EXPECT_EQ(s->at(g.button_row, g.button_col + 7).ch, ' ');  // " B " starts 3 + 4 further
  EXPECT_EQ(s->at(g.button_row, g.button_col + 8).ch, 'B');
}

TEST_F(Dialog, NoButtonsLeavesTheNoticeOnTheScreen) {
  AlertSpec a;
  a.lines = {ru(" Изменение структур "), ru("Ждите ...")};
  // A single empty button string means no buttons: clalert returns no value at once and leaves the
  // box drawn.
  a.buttons = {""};
  EXPECT_FALSE(clalert(f.rt(), a).has_value());
  EXPECT_NE(f.screen().snapshot().row_text(11).find("Изменение структур"), std::string::npos);
}

TEST_F(Dialog, FunctionKeysRestAndComeBack) {
  // Key code -1 is F2; its block would set the exit code if it ran during the dialog.
  eval::evaluate(f.rt(), "SETKEY(-1, {|| ERRORLEVEL(42)})");
  AlertSpec a;
  a.lines = {"x"};
  EXPECT_EQ(show(a, "key F2 Enter"), 1);
  EXPECT_EQ(f.rt().exit_code, 0);  // F2 did nothing while the dialog was open
  // The F2 binding is put back after the dialog.
  EXPECT_TRUE(sc::keyboard_of(f.rt()).handler(-1).is_block());
  // OTMENA popped once too often: a message, nothing changed
  f.keys("checkpoint extra\nkey Enter");
  // One pop more than was pushed shows a message, needing Enter, and leaves the handler in place.
  otmena_pop(f.rt());
  ASSERT_NE(f.at("extra"), nullptr);
  EXPECT_NE(f.at("extra")->text().find("Лишний раз восстанавливаются"), std::string::npos);
  EXPECT_TRUE(sc::keyboard_of(f.rt()).handler(-1).is_block());
}

TEST_F(Dialog, AKeyHandlerThatBreaksOutGivesEverythingBack) {
  // F1 is not among the suspended keys: its handler runs inside the dialog
  // and leaves it with an abort.
  eval::evaluate(f.rt(), "SETKEY(-1, {|| ERRORLEVEL(42)})");
  // Key 28 is F1; its block calls FBRK, and the test expects that to throw eval::Break out of
  // clalert.
  eval::evaluate(f.rt(), "SETKEY(28, {|| FBRK(, , , 1)})");
  sc::Screen& scr = sc::screen_of(f.rt());
  // State set before the dialog: a filled row, a cursor position and shape, and the colours, all
  // compared after the break.
  scr.write(11, 0, std::string(80, 'x'));
  scr.set_pos(4, 7);
  scr.set_cursor_shape(sc::kCursorInsert);
  std::string colours = scr.colour_text();
  AlertSpec a;
  a.lines = {"x"};
  f.keys("checkpoint shown\nkey F1");
  EXPECT_THROW(clalert(f.rt(), a), eval::Break);
  ASSERT_NE(f.at("shown"), nullptr);
  EXPECT_NE(f.at("shown")->row_text(11).find("│ "), std::string::npos);
  EXPECT_EQ(f.screen().snapshot().row_text(11), std::string(80, 'x'));
  EXPECT_EQ(scr.row(), 4);
  EXPECT_EQ(scr.col(), 7);
  EXPECT_EQ(scr.cursor_shape(), sc::kCursorInsert);
  EXPECT_EQ(scr.colour_text(), colours);
  // The CLAR1 variable does not survive the break.
  EXPECT_FALSE(f.rt().memvars().exists("CLAR1"));
  // The keys of the procedure underneath work again; nothing is left to pop.
  EXPECT_TRUE(sc::keyboard_of(f.rt()).handler(-1).is_block());
  EXPECT_EQ(ui::suspended_key_sets(f.rt()), 0u);
}

TEST_F(Dialog, KeybAndBkey) {
  sc::Keyboard& kb = sc::keyboard_of(f.rt());
  // KEYB queues a code and each character of a string, three keys here; with .T. as the second
  // argument the next call adds to the queue, giving four.
  eval::evaluate(f.rt(), "KEYB({65, 'bc'})");
  EXPECT_EQ(kb.pending(), 3u);
  eval::evaluate(f.rt(), "KEYB(68, .T.)");
  EXPECT_EQ(kb.pending(), 4u);
  // BKEY with 27 makes it the last key and empties the queue.
  eval::evaluate(f.rt(), "EVAL(BKEY, 27)");
  EXPECT_EQ(kb.last_key(), 27);
  EXPECT_EQ(kb.pending(), 0u);
  // Without an argument BKEY clears the queue and the last key becomes 0.
  eval::evaluate(f.rt(), "KEYB(5), EVAL(BKEY)");
  EXPECT_EQ(kb.pending(), 0u);
  EXPECT_EQ(kb.last_key(), 0);
}

TEST(ColourTable, FlagOfTheConfigurationFile) {
  struct Case {
    const char* name;
    std::string bytes;
    bool writable;
    char flag;
  };
  // A COLOR= key in any letter case wins even when the file is read-only. Otherwise the first byte
  // counts only if the file is writable, and the flag falls back to '1'.
  const Case cases[] = {
      {"missing or empty", "", false, '1'},
      {"first byte 0, no key", "0\r\ni20_Printer=x\r\n", true, '0'},
      {"the key wins over the first byte", "1\r\ncolor=0\r\n", true, '0'},
      {"read-only without key", "0\r\n", false, '1'},
      {"key in upper case", "x COLOR=2", false, '2'},
  };
  for (const Case& c : cases) EXPECT_EQ(colour_flag(c.bytes, c.writable), c.flag) << c.name;
  // The boolean selects between two forms of the same entry.
  EXPECT_STREQ(colour_set(13, true), "W+/R");
  EXPECT_STREQ(colour_set(13, false), "W+/W");
  EXPECT_STREQ(colour_set(89, true), "W+/N*");
}

TEST(ColourTable, ColorAndLoadvarMakeThePublics) {
  test::RunnerFixture f;
  // mono.txt holds the flag 0, which gives the second form of entry 13.
  test::write_file(f.dir() / "mono.txt", "0");
  struct Case {
    std::string cfg;
    std::string colr13;
  };
  const Case cases[] = {{"flagco.txt", "W+/R"}, {"mono.txt", "W+/W"}};
  for (const Case& c : cases) {
    set(f.rt(), pub::CFGFILE, Value::string(c.cfg));
    color(f.rt());
    loadvar(f.rt());
    EXPECT_EQ(text_of(eval::evaluate(f.rt(), "COLR[13]")), c.colr13) << c.cfg;
  }
  EXPECT_EQ(text_of(eval::evaluate(f.rt(), "INDCOL")), "N/W,W+/W");
  EXPECT_EQ(text_of(eval::evaluate(f.rt(), "UPRVIV")), "FForma.out");
  EXPECT_EQ(text_of(eval::evaluate(f.rt(), "MMES[1] + MMES1[12]")), ru(" января  декабрь "));
  // BSAYDAT writes the day, the month word from the genitive table and the year.
  EXPECT_EQ(text_of(eval::evaluate(f.rt(), "EVAL(BSAYDAT, STOD('20240105'))")),
            ru("5 января 2024 г."));
  eval::evaluate(f.rt(), "TEK_DATA := STOD('20240105')");
  // With an empty date and 1, BSAYDAT takes TEK_DATA and appends its weekday.
  EXPECT_EQ(text_of(eval::evaluate(f.rt(), "EVAL(BSAYDAT, CTOD(''), 1)")),
            ru("5 января 2024, ") + text_of(eval::evaluate(f.rt(), "CDOW(TEK_DATA)")));
  // BZERO pads to the width with leading zeros: 5 to 005 and '12' to 00012.
  EXPECT_EQ(text_of(eval::evaluate(f.rt(), "EVAL(BZERO, 5, 3) + EVAL(BZERO, '12', 5)")),
            "00500012");
}

struct FileDialog : ::testing::Test {
  // The queued keys take a checkpoint named shown and then press Enter, so each error dialog is
  // captured and dismissed.
  test::RunnerFixture f{"checkpoint shown\nkey Enter"};
};

TEST_F(FileDialog, FailuresOfTheDescriptionFilesEndTheRun) {
  struct Case {
    const char* name;
    std::string offset;  // "-": no file
    std::string control;
    std::string first_line;
    std::string second_line;
    std::string third_line;
  };
  const Case cases[] = {
      {"no offset file", "-", "-", "Ошибка при открытии файла смещения", "OFFSET.0",
       "(код ошибки  2)"},
      {"empty offset file", "", "-", "Ошибка при чтении файла смещения", "OFFSET.0",
       "(код ошибки  0)"},
      {"entry above N",
       "00000001000"
       "00200000001",
       "x", "Ошибка при чтении файла смещения", "OFFSET.0", "(код ошибки 13)"},
      {"entry 0",
       "00000001000"
       "00000000001",
       "x", "Ошибка при чтении файла смещения", "OFFSET.0", "(код ошибки 13)"},
      {"no control file",
       "00000001000"
       "00100000001",
       "-", "Ошибка при открытии файла управления", "CONTROL.0", ""},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case, so the files written for one case never reach the next.
    test::RunnerFixture g{"checkpoint shown\nkey Enter"};
    if (c.offset != "-") test::write_file(g.dir() / "offset.0", c.offset);
    if (c.control != "-") test::write_file(g.dir() / "control.0", c.control);
    // These failures end the run with 0 once the dialog is closed.
    EXPECT_EQ(run_description(g.rt()), 0) << c.name;
    const sc::Snapshot* s = g.at("shown");
    ASSERT_NE(s, nullptr) << c.name;
    std::string all = s->text();
    EXPECT_NE(all.find(c.first_line), std::string::npos) << c.name << "\n" << all;
    EXPECT_NE(all.find(c.second_line), std::string::npos) << c.name;
    EXPECT_NE(all.find(c.third_line), std::string::npos) << c.name;
    // Each failure dialog carries an Ok button.
    EXPECT_NE(all.find("Ok"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace kvel::common
