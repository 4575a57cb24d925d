// The table browse's grid as the description's handlers reach it: the column
// list DB_COLUMNS builds, the grid loop DB_BROWSE runs, the range moves of
// DB_SKIP and the cell and memo edits. PROCN11 builds and runs its window
// through these same functions, so a handler calling them gets what the
// browse does.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"
#include "platform/eval/value.h"
#include "platform/screen/cell.h"
#include "platform/ui/browse.h"

namespace kvel::common::browse {

// The area a computed column remembers.
inline constexpr long kComputedArea = 99;

// A column of the browse (a TBCOLUMN to the language): a field read and
// written in its area on the current row, or a computed expression.
class GridColumn : public ui::BrowseColumn {
 public:
  using BrowseColumn::BrowseColumn;
  bool field = false;
  long area = kComputedArea;
  std::string name;  // the field's name, or the computed expression
  bool memo = false;  // shows "Текст" or blanks; edited in the memo window
};

// DB_COLUMNS: for item i of `exprs`, heading i, area i (a number: 99 a
// computed column, 0 the current area, else the field's area; NIL: a field
// when the current area has one of that name, else computed), colour i (a
// colour callback, or a text giving one) and width i (a number, or a text
// giving one; 0 hides the column). The footing and picture come from the
// private lists AFOOT and APIC when they match. Hidden columns leave the
// grid: their items move after those of the visible columns, in the five
// lists and in the private per-column lists (APOS, APIC, AWHEN, AVALID, AFOOT,
// AGETKEY); a hidden computed expression joins AROPER, and CPOSS (the
// starting column) is lowered past hidden columns. Returns the array of the
// grid's columns.
eval::Value db_columns(eval::Runtime& rt, const eval::Value& exprs, const eval::Value& heads,
                       const eval::Value& areas, const eval::Value& colours,
                       const eval::Value& widths);

// DB_BROWSE's arguments.
struct GridSpec {
  screen::Rect area;  // the grid's cells: inside a frame, down to its bottom line
  int frame = 0;      // 0 none, 1 single, 2 double: the footing separators
  bool narrow = false;
  eval::Value top, bottom;  // blocks to the range's ends; NIL: the table's
  eval::Value condition;    // the range: a block or a text; NIL: the whole table
  bool select = false;      // Enter ends the grid instead of editing
  long fields = 0;          // field columns; without any the range is not kept
};

// The grid loop over the columns in COLUMNS, with the private settings the
// browse keeps (COLORS, CPOSS, NZZ, RATE, AROPER, APOS, SCROL, ASCROLL,
// NORT, MEMO_M) where they exist. KODER is 0 at the start, 99 when the current
// record leaves the range; handlers may set it. Returns KODER.
long db_browse(eval::Runtime& rt, const GridSpec& spec);

// Whether key a orders before key b (values of one type; others never do).
bool key_before(const eval::Value& a, const eval::Value& b);

// Whether the current record lies in the range: not at the end of the table
// and the condition holds (NIL holds; a text is evaluated, a block called).
bool in_range(eval::Runtime& rt, const eval::Value& condition);
// Up to n rows inside the range; the rows moved, negative backwards.
long range_skip(eval::Runtime& rt, long n, const eval::Value& condition);

// The edit of the grid's current cell: a field cell in place (`first_key`
// typed first, 0: none), a memo in its window; a computed column is never
// edited. Nothing when the column is of the other kind.
void edit_current(eval::Runtime& rt, ui::Browse& grid, int first_key, bool memo);

// The grid whose loop runs, for the helpers handlers call; null outside.
ui::Browse* grid_at_work(eval::Runtime& rt);


void register_grid(eval::Registry& reg);
void register_edit(eval::Registry& reg);

}  // namespace kvel::common::browse
