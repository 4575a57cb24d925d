// The menus' boxes by frame style, cell by cell: the pop-up menu's styles
// 0-3 (the area cleared and shadowed, the line drawn) and the menu bar's
// list styles 0-6; and the key answers the menus give the list chooser.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/main.h"
#include "common/menu_state.h"
#include "common/proci00.h"
#include "common/procm01.h"
#include "platform/eval/eval.h"
#include "platform/platform.h"
#include "platform/rtl/files.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/ui/chooser.h"
#include "runner_fixture.h"

namespace kvel::common {
namespace {

struct BoxCase {
  const char* name;
  const char* description;
  std::vector<std::pair<int, const char*>> rows;        // row, text from column 0
  std::vector<std::pair<int, int>> cleared, untouched;  // cells in the box colour, or left W/N
};

void run_box_case(const BoxCase& c, const char* keys) {
  test::RunnerFixture f(keys);
  f.describe(c.description);
  EXPECT_EQ(run_description(f.rt()), 0) << c.name;
  const screen::Snapshot* s = f.at("box");
  ASSERT_NE(s, nullptr) << c.name;
  for (const auto& [row, text] : c.rows)
    EXPECT_EQ(s->row_text(row).substr(0, std::string(text).size()), text)
        << c.name << " row " << row;
  for (const auto& [row, col] : c.cleared)
    EXPECT_EQ(s->at(row, col).attr, 0x1B) << c.name << " at " << row << "," << col;
  for (const auto& [row, col] : c.untouched)
    EXPECT_EQ(s->at(row, col).attr, 0x07) << c.name << " at " << row << "," << col;
}

// Three items, box from row 5, column 10, items in COLR[3] (BG+/B): four
// columns wide, so the box spans columns 10-17 and rows 5-9.
std::string popup(char frame) {
  return std::string("1\n  M01002\n2\n  051000000302001") + frame +
         "\n  0N10000Один\n  0N10000Два\n  0N10000Три\n";
}

// The menus' state and the file facility are installed at start, once; a
// runtime without them is a fault of the program, not a silent new state.
TEST(MenuState, InstalledOnceWithTheRunner) {
  eval::Runtime rt;
  EXPECT_THROW(menu_state(rt), std::logic_error);
  EXPECT_THROW(rtl::files(rt), std::logic_error);
  install_runner(rt);
  install_services(rt);
  MenuState& m = menu_state(rt);
  m.levels[1].item = 3;
  install_runner(rt);
  EXPECT_EQ(menu_state(rt).levels[1].item, 3);
  EXPECT_EQ(&rtl::install_rtl(rt), &rtl::files(rt));
}

TEST(MenuBoxes, PopupFrameStyles) {
  const std::string d0 = popup('0'), d1 = popup('1'), d2 = popup('2'), d3 = popup('3');
  const BoxCase cases[] = {
      {"style 0: single line, area three columns and a row larger",
       d0.c_str(),
       {{4, "                    "},
        {5, "          ┌──────┐"},
        {6, "          │ Один │"},
        {9, "          └──────┘"}},
       {{4, 7}, {10, 20}, {5, 8}},
       {{4, 6}, {3, 10}, {11, 7}}},
      {"style 1: single line, the box alone",
       d1.c_str(),
       {{5, "          ┌──────┐"}, {8, "          │ Три  │"}},
       {{5, 10}, {9, 17}},
       {{4, 10}, {5, 9}, {5, 18}}},
      {"style 2: double line, area larger",
       d2.c_str(),
       {{5, "          ╔══════╗"}, {7, "          ║ Два  ║"}, {9, "          ╚══════╝"}},
       {{4, 7}, {10, 20}},
       {{4, 6}}},
      {"style 3: double line, the box alone",
       d3.c_str(),
       {{5, "          ╔══════╗"}},
       {{5, 10}},
       {{4, 10}, {5, 9}}},
  };
  for (const auto& c : cases) run_box_case(c, "checkpoint box\nkey Esc\n");
}

// A bar on row 0 whose one list ("Один", "Два", left column 4) starts at row 3.
std::string bar(const std::string& frame) {
  return "1\n  I00002\n2\n  0;N10;0\n  0;3;-3;" + frame +
         ";0;1\n  53;3;3;53;3;5\n  #;\"Файл\";1;4\n  2;N10;3;\"Один\"\n  2;N10;3;\"Два\"\n";
}

TEST(MenuBoxes, BarListFrameStyles) {
  const std::string d0 = bar("0"), d1 = bar("1"), d2 = bar("2"), d3 = bar("3*=*!*=*!"),
                    d4 = bar("4"), d6 = bar("6*=*!*=*!");
  const BoxCase cases[] = {
      {"style 0: the items alone",
       d0.c_str(),
       {{2, "          "}, {3, "    Один"}, {4, "    Два "}},
       {{4, 4}},
       {{2, 2}, {3, 2}}},
      {"style 1: a single frame a row and two columns out",
       d1.c_str(),
       {{2, "  ┌──────┐"}, {3, "  │ Один │"}, {5, "  └──────┘"}},
       {{2, 2}, {5, 9}},
       {{1, 2}, {2, 1}, {2, 10}}},
      {"style 2: a double frame", d2.c_str(), {{2, "  ╔══════╗"}, {5, "  ╚══════╝"}}, {}, {}},
      {"style 3: the frame characters given",
       d3.c_str(),
       {{2, "  *======*"}, {4, "  ! Два  !"}, {5, "  *======*"}},
       {},
       {}},
      {"style 4: a single frame inside a larger one",
       d4.c_str(),
       {{1, "┌──────────┐"},
        {2, "│ ┌──────┐ │"},
        {3, "│ │ Один │ │"},
        {5, "│ └──────┘ │"},
        {6, "└──────────┘"}},
       {{1, 0}, {6, 11}},
       {{7, 0}, {1, 12}}},
      {"style 6: the given frame inside a single one",
       d6.c_str(),
       {{1, "┌──────────┐"}, {2, "│ *======* │"}, {4, "│ ! Два  ! │"}},
       {},
       {}},
  };
  for (const auto& c : cases) run_box_case(c, "key Enter\ncheckpoint box\nkey Esc Esc\n");
}

// The answers to the list chooser after a key, with the list wrapping or not.
TEST(MenuKeys, PopupAnswers) {
  struct Case {
    int mode;
    int key;
    int wrap;
    int answer;
    int queued;  // the key put for the chooser; 0: none
  } cases[] = {
      {ui::kAcException, screen::kKeyEsc, 1, ui::kAcAbort, 0},
      {ui::kAcException, -9, 1, ui::kAcAbort, 0},  // F10
      {ui::kAcException, screen::kKeyLeft, 1, ui::kAcAbort, 0},
      {ui::kAcException, screen::kKeyRight, 1, ui::kAcAbort, 0},
      {ui::kAcException, screen::kKeyEnter, 1, ui::kAcSelect, 0},
      {ui::kAcException, screen::kKeyHome, 1, ui::kAcContinue, screen::kKeyCtrlPgUp},
      {ui::kAcException, screen::kKeyEnd, 0, ui::kAcContinue, screen::kKeyCtrlPgDn},
      {ui::kAcException, 'a', 1, ui::kAcGoto, 0},
      {ui::kAcException, 0xE0, 1, ui::kAcGoto, 0},  // a Cyrillic letter
      {ui::kAcException, ';', 1, ui::kAcContinue, 0},
      {ui::kAcException, 219, 1, ui::kAcContinue, 0},
      {ui::kAcException, 249, 1, ui::kAcContinue, 0},
      {ui::kAcHitTop, 0, 1, ui::kAcContinue, screen::kKeyCtrlPgDn},
      {ui::kAcHitBottom, 0, 1, ui::kAcContinue, screen::kKeyCtrlPgUp},
      {ui::kAcHitTop, 0, 0, ui::kAcContinue, 0},
      {ui::kAcIdle, 0, 1, ui::kAcContinue, 0},
  };
  for (const auto& c : cases) {
    test::RunnerFixture f;
    eval::Runtime& rt = f.rt();
    rt.memvars().declare_public("WRAP", eval::Value::integer(c.wrap));
    screen::Keyboard& kb = screen::keyboard_of(rt);
    kb.set_last_key(c.key);
    kb.put('x');  // typed ahead: a key put for the chooser replaces it
    EXPECT_EQ(processkey(rt, c.mode), c.answer) << "mode " << c.mode << " key " << c.key;
    int next = kb.inkey(rt, -1);
    EXPECT_EQ(next, c.queued ? c.queued : 'x') << "mode " << c.mode << " key " << c.key;
  }
}

}  // namespace
}  // namespace kvel::common
