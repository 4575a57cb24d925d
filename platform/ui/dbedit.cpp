// DBEDIT and BROWSE: the classic table browsers on the browse grid over the
// current work area. DBEDIT shows columns of expressions and hands the keys it
// does not move with to a user function; BROWSE shows every field in a frame,
// edits the current field on Enter and ends on Esc.
#include <memory>
#include <string>
#include <vector>

#include "platform/eval/eval.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/browse.h"
#include "platform/ui/callback.h"
#include "platform/ui/form.h"
#include "platform/ui/ui.h"

namespace kvel::ui {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = kvel::screen;

namespace {

// The user function's modes and answers, numbered as the family numbers them.
enum DbeditMode { kDeIdle = 0, kDeHitTop = 1, kDeHitBottom = 2, kDeEmpty = 3, kDeExcept = 4 };
enum DbeditAnswer { kDeAbort = 0, kDeCont = 1, kDeRefresh = 2 };

// CP866 lines: "═╤═", " │ ", "═╧═".
const char kHeadSep[] = "\xCD\xD1\xCD";
const char kColSep[] = " \xB3 ";
const char kFootSep[] = "\xCD\xCF\xCD";

Value fn(Runtime& rt, const char* name, std::vector<Value> args = {}) {
  return eval::call_function(rt, name, Args(args.data(), args.size()));
}

int field_count(Runtime& rt) {
  Value n = fn(rt, "FCOUNT");
  return n.is_number() ? static_cast<int>(n.as_int()) : 0;
}

bool table_empty(Runtime& rt) {
  Value e = fn(rt, "EOF"), b = fn(rt, "BOF");
  return e.is_logical() && e.as_logical() && b.is_logical() && b.as_logical();
}

// An argument that is one value for every column or an array of them.
Value per_column(const Value& v, size_t i) {
  if (!v.is_array()) return v;
  const auto& items = v.as_array()->items;
  return i < items.size() ? items[i] : Value();
}

std::string text_of(const Value& v, const std::string& fallback) {
  return v.is_string() ? std::string(v.as_string()) : fallback;
}

// The browse over the current work area with one column per expression
// (every field when none are given).
std::shared_ptr<Browse> table_grid(Runtime& rt, Args a, const Value& exprs) {
  Value area[4] = {a[0], a[1], a[2], a[3]};
  auto b = std::static_pointer_cast<Browse>(tbrowsedb(rt, Args(area, 4)).as_object());
  std::vector<std::string> texts;
  if (exprs.is_array()) {
    for (const Value& e : exprs.as_array()->items) {
      if (e.is_string()) texts.emplace_back(e.as_string());
    }
  } else {
    for (int i = 1; i <= field_count(rt); ++i) {
      Value name = fn(rt, "FIELDNAME", {Value::integer(i)});
      if (name.is_string()) texts.emplace_back(name.as_string());
    }
  }
  for (const std::string& t : texts) {
    b->add_column(std::make_shared<BrowseColumn>(t, eval::compile_block(rt, t)));
  }
  return b;
}

// Moves the grid by a key or hands the key to the caller; draws until
// stable or a key is waiting.
void settle(Runtime& rt, Browse& b) {
  while (!b.stabilize_until_key(rt) && sc::keyboard_of(rt).next_key(rt) == 0) {
  }
}

// DBEDIT([top], [left], [bottom], [right], [columns], [user function],
// [pictures], [headings], [heading separators], [column separators],
// [footing separators], [footings]) -> .T. when it ended.
Value dbedit(Runtime& rt, Args a) {
  auto b = table_grid(rt, a, a[4]);
  const auto& cols = b->columns();
  for (size_t i = 0; i < cols.size(); ++i) {
    cols[i]->picture = text_of(per_column(a[6], i), "");
    cols[i]->heading = text_of(per_column(a[7], i), cols[i]->heading);
    cols[i]->footing = text_of(per_column(a[11], i), "");
  }
  b->head_sep = text_of(a[8], kHeadSep);
  b->col_sep = text_of(a[9], kColSep);
  b->foot_sep = text_of(a[10], a[11].is_nil() ? "" : kFootSep);
  for (size_t i = 0; i < cols.size(); ++i) {
    if (a[8].is_array()) {
      cols[i]->has_head_sep = true;
      cols[i]->head_sep = text_of(per_column(a[8], i), kHeadSep);
    }
    if (a[9].is_array()) {
      cols[i]->has_col_sep = true;
      cols[i]->col_sep = text_of(per_column(a[9], i), kColSep);
    }
  }
  b->configure();
  const Value& user = a[5];
  bool has_user = user.is_block() || (user.is_string() && !user.as_string().empty());
  sc::Keyboard& kb = sc::keyboard_of(rt);
  auto ask = [&](int mode) {
    Value r = call_user(rt, user, {Value::integer(mode), Value::integer(b->col_pos() - 1)});
    return r.is_number() ? static_cast<int>(r.as_int()) : kDeCont;
  };
  for (;;) {
    settle(rt, *b);
    if (has_user && kb.next_key(rt) == 0) {
      int mode = table_empty(rt)   ? kDeEmpty
                 : b->hit_top()    ? kDeHitTop
                 : b->hit_bottom() ? kDeHitBottom
                                   : kDeIdle;
      int answer = ask(mode);
      if (answer == kDeAbort) break;
      if (answer == kDeRefresh) {
        b->refresh_all();
        continue;
      }
    }
    int key = kb.inkey(rt, 0);
    if (b->apply_key(rt, key)) continue;
    if (!has_user) {
      if (key == sc::kKeyEsc || key == sc::kKeyEnter || key == 0) break;
      continue;
    }
    int answer = ask(kDeExcept);
    if (answer == kDeAbort) break;
    if (answer == kDeRefresh) b->refresh_all();
  }
  return Value::logical(true);
}

// Edits the current cell's field in place; the record is locked for it when
// the table is shared, and the change shows at once.
void edit_cell(Runtime& rt, Browse& b) {
  const auto& cols = b.columns();
  int c = b.col_pos() - 1;
  if (c < 0 || static_cast<size_t>(c) >= cols.size() || table_empty(rt)) return;
  std::string name = cols[static_cast<size_t>(c)]->heading;
  Value pos = fn(rt, "FIELDPOS", {Value::string(name)});
  if (!pos.is_number() || pos.as_int() == 0) return;
  Value locked = fn(rt, "DBRLOCK", {fn(rt, "RECNO")});
  if (locked.is_logical() && !locked.as_logical()) return;
  auto f = std::make_shared<GetField>(b.cell_row(), b.cell_col(), var_block(rt, name), name);
  read_field(rt, *f);
  fn(rt, "DBUNLOCK");
  b.refresh_current();
}

// BROWSE([top], [left], [bottom], [right]) -> .T.: every field of the current
// work area in a frame; Enter edits the current field, Esc ends.
Value browse(Runtime& rt, Args a) {
  if (field_count(rt) == 0) return Value::logical(false);
  sc::Screen& scr = sc::screen_of(rt);
  sc::Rect r{a[0].is_number() ? static_cast<int>(a[0].as_int()) : 1,
             a[1].is_number() ? static_cast<int>(a[1].as_int()) : 0,
             a[2].is_number() ? static_cast<int>(a[2].as_int()) : scr.max_row(),
             a[3].is_number() ? static_cast<int>(a[3].as_int()) : scr.max_col()};
  std::string saved = scr.save(r);
  scr.box(r, 2, scr.colour());
  Value inner[4] = {Value::integer(r.top + 1), Value::integer(r.left + 1),
                    Value::integer(r.bottom - 1), Value::integer(r.right - 1)};
  auto b = table_grid(rt, Args(inner, 4), Value());
  b->head_sep = kHeadSep;
  b->col_sep = kColSep;
  b->configure();
  sc::Keyboard& kb = sc::keyboard_of(rt);
  for (;;) {
    settle(rt, *b);
    int key = kb.inkey(rt, 0);
    if (b->apply_key(rt, key)) continue;
    if (key == sc::kKeyEsc || key == 0) break;
    if (key == sc::kKeyEnter) edit_cell(rt, *b);
  }
  scr.restore(r, saved);
  return Value::logical(true);
}

}  // namespace

void register_dbedit(eval::Registry& reg) {
  reg.function("DBEDIT", dbedit);
  reg.function("BROWSE", browse);
}

}  // namespace kvel::ui
