// What the menus keep between their runs, while the entries they call run:
// per level of the procedure stack the screen a pop-up menu was opened on and
// its item last chosen, and the menu bar's structure with its current items.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/procedure.h"
#include "platform/eval/runtime.h"
#include "platform/eval/value.h"

namespace kvel::common {

// F10, which leaves a menu as Esc does.
inline constexpr int kKeyF10 = -9;

struct MenuLevel {
  std::string screen;  // the cells when the level was opened
  long item = 1;       // the item last chosen (1-based)
};

// One item of a menu bar's list, as read from its line.
struct BarListItem {
  std::string code, proc, entry;
  std::string text;  // evaluated when the bar is built
  std::string condition;
};

struct BarItem {
  std::string title;
  std::string column;  // expression, evaluated each time the bar is drawn
  std::string left;    // expression: the left column of the list
  bool own = false;    // the bar item carries a transition of its own
  std::string code, proc, entry;
  std::vector<BarListItem> list;
  std::vector<std::string> open, close;  // ">" and "<" statements
  long current = 1;                      // the list's current item (1-based)
};

struct MenuBar {
  std::vector<BarItem> items;
  long current = 1;        // the current bar item (1-based)
  bool list_open = false;  // a list was open when the bar called an entry
  bool wraps = false;      // the open list fits its box, so it wraps around
};

struct MenuState : eval::Service {
  // Keyed by the level of the procedure stack (USTK) that runs the menu.
  std::map<long, MenuLevel> levels;
  // Per level too: a bar kept while the entry it called runs. Shared, so that
  // a run holds its bar even when an expression it runs starts another one.
  std::map<long, std::shared_ptr<MenuBar>> bars;
  // The bar whose list is open now, for FA; null when none runs.
  MenuBar* running = nullptr;
};

// A field that is an expression: its "&" signs are dropped and the rest is
// evaluated; a blank field gives NIL.
eval::Value menu_expression(eval::Runtime& rt, std::string_view text);

// A condition of a menu line: empty holds; one beginning with "&" is first
// evaluated to the condition's text. A condition that yields no logical
// value does not hold.
bool menu_condition(eval::Runtime& rt, std::string_view condition);

// The move a ";" line spells in three fields: the transition code, the
// procedure code and the entry number (blanks around them do not count).
Transition transition(eval::Runtime& rt, std::string_view code, std::string_view proc,
                      std::string_view entry);

// The runtime's menu state (installed with the runner's state).
MenuState& menu_state(eval::Runtime& rt);

}  // namespace kvel::common
