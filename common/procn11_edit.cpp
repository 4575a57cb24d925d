// The browse's edits: a field cell in place under a record lock, a memo in
// its window with YMEMO as the editor's key callback, and the insert switch.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/errorlog.h"
#include "common/field_edit.h"
#include "common/grid_util.h"
#include "common/keys.h"
#include "common/procedure.h"
#include "common/procn11_grid.h"
#include "platform/eval/eval.h"
#include "platform/rtl/console_settings.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/editor.h"
#include "platform/ui/form.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"

namespace kvel::common::browse {

using eval::Runtime;
using eval::Value;
namespace sc = screen;

// The small helpers the table and list browses share.
using namespace grid;

namespace {

// The record lock of an edit: one attempt, and when another workstation
// holds the record the lock dialog, which keeps trying or gives up.
bool lock_record(Runtime& rt, long area) { return truthy(fn(rt, "ASK_LOCK", {Value::integer(area)})); }
// The edit's changes written and the area's locks released.
void commit_unlock(Runtime& rt, long area) { fn(rt, "ULOCKC", {Value::integer(area)}); }

// Item n (1-based) of the private list `name`; NIL when there is none.
Value list_item(Runtime& rt, std::string_view name, int n) {
  Value v = rt.memvars().get(name);
  if (!v.is_array() || n < 1 || static_cast<size_t>(n) > v.as_array()->items.size()) return {};
  return v.as_array()->items[static_cast<size_t>(n) - 1];
}

// A handler may change a column's picture, WHEN, VALID and after-edit keys
// through the private lists; the edit reads them at the column's place.
struct CellRules {
  std::string picture, when, valid;
  Value after_keys;
};

CellRules rules_of(Runtime& rt, const GridColumn& c, int pos) {
  auto text = [&](std::string_view name, const std::string& dflt) {
    Value v = list_item(rt, name, pos);
    return v.is_string() ? std::string(v.as_string()) : dflt;
  };
  return {text("APIC", c.picture), trimmed(text("AWHEN", "")), trimmed(text("AVALID", "")),
          list_item(rt, "AGETKEY", pos)};
}

// The browse's colour list, else the screen's colours.
std::vector<std::string> colours_of(Runtime& rt) {
  Value v = rt.memvars().get("COLORS");
  std::string spec = v.is_string() ? std::string(v.as_string()) : fn(rt, "SETCOLOR").as_string();
  std::vector<std::string> cl = ui::split(spec, ',');
  cl.resize(std::max<size_t>(cl.size(), 5));
  return cl;
}

// The cell edit of a field column: one lock attempt, the field read with its
// picture, WHEN and VALID, then commit and unlock.
void edit_cell(Runtime& rt, ui::Browse& b, const GridColumn& c, const CellRules& rules, int first_key) {
  if (!rules.when.empty() && !truthy(eval::evaluate(rt, rules.when))) return;
  // Refused and given up: the typed character goes with the edit. An area
  // without a table is said so by the lock dialog.
  if (!lock_record(rt, c.area)) return;
  // A column naming no field of its area has nothing to edit.
  Value current = eval::call_block(rt, c.block, {});
  if (current.is_nil()) {
    commit_unlock(rt, c.area);
    return;
  }
  std::vector<std::string> cl = colours_of(rt);
  // Without a picture a value wider than the cell scrolls inside it; a
  // narrower one is edited at the cell's right end, the cell cleared first.
  const int width = b.cell_width();
  std::string picture = rules.picture;
  int value_width = static_cast<int>(fn(rt, "TRANSFORM", {current, Value::string(picture)}).as_string().size());
  if (trimmed(picture).empty() && current.is_string() && value_width > width && width > 0) {
    picture = "@S" + std::to_string(width);
    value_width = width;
  }
  int col = b.cell_col();
  if (value_width < width) {
    sc::screen_of(rt).write(b.cell_row(), col, std::string(static_cast<size_t>(width), ' '),
                            sc::parse_colour(cl[1]));
    col += width - value_width;
  }
  auto g = std::make_shared<ui::GetField>(b.cell_row(), col, c.block, c.name, picture, cl[3] + "," + cl[1]);
  if (!rules.valid.empty()) g->valid = Value::string(rules.valid);
  Value before = g->var_get(rt);
  rt.memvars().declare_private("GET_OB", Value::object(g));
  int last = 0;
  {
    TraceOn tracing(rt);
    // Up and Down leave the field; F10 leaves it as Esc does.
    last = read_alone(rt, g, first_key);
  }
  rt.memvars().assign("GET_OB", Value());
  // The field holds the typed value while VALID judges it; a field left with
  // Esc (after VALID refused the value, say) gets its value back.
  if (last == sc::kKeyEsc || last == kKeyF10) g->var_put(rt, before);
  commit_unlock(rt, c.area);
  if (last == sc::kKeyUp || last == sc::kKeyDown || last == sc::kKeyPgUp || last == sc::kKeyPgDn) {
    grid::put_first(rt, {last});
  }
  if (last == sc::kKeyEnter && !rules.after_keys.is_nil()) {
    std::vector<int> keys;
    if (rules.after_keys.is_number()) keys.push_back(static_cast<int>(rules.after_keys.as_int()));
    if (rules.after_keys.is_string())
      for (unsigned char ch : rules.after_keys.as_string()) keys.push_back(ch);
    grid::put_first(rt, keys);
  }
}

// The memo window: top, left, bottom, right, colour and line length, from
// MEMO_M (the colour a COLR string, or its index); items of another kind
// keep the defaults.
struct MemoWindow {
  std::array<int, 4> box = {10, 3, 22, 75};
  std::string colour;
  int line_length = 80;
};

MemoWindow memo_window(Runtime& rt) {
  MemoWindow w;
  w.colour = colr(rt, 2);
  Value v = rt.memvars().get("MEMO_M");
  if (!v.is_array()) return w;
  const auto& items = v.as_array()->items;
  for (size_t i = 0; i < 4 && i < items.size(); ++i) {
    if (items[i].is_number()) w.box[i] = static_cast<int>(items[i].as_int());
  }
  if (items.size() > 4 && items[4].is_string()) w.colour = std::string(items[4].as_string());
  if (items.size() > 4 && items[4].is_number()) w.colour = colr(rt, static_cast<long>(items[4].as_int()));
  if (items.size() > 5 && items[5].is_number()) w.line_length = static_cast<int>(items[5].as_int());
  return w;
}

// The memo edit YMEMO answers for: whether F4 may switch the view, whether
// it asked to, and whether the text changed before an earlier switch.
struct MemoAtWork : eval::Service {
  bool offer_f4 = false;
  bool switch_view = false;
  bool changed = false;
};

MemoAtWork& memo_at_work(Runtime& rt) {
  if (!rt.find<MemoAtWork>()) rt.install(std::make_unique<MemoAtWork>());
  return *rt.find<MemoAtWork>();
}

// Its state for one memo edit, that of an outer one back afterwards.
class MemoGuard {
 public:
  MemoGuard(Runtime& rt, bool offer_f4) : m_(memo_at_work(rt)), was_(m_) {
    m_ = MemoAtWork{};
    m_.offer_f4 = offer_f4;
  }
  ~MemoGuard() { m_ = was_; }
  MemoGuard(const MemoGuard&) = delete;
  MemoGuard& operator=(const MemoGuard&) = delete;
  MemoAtWork& state() { return m_; }

 private:
  MemoAtWork& m_;
  MemoAtWork was_;
};

// The editor's answer that saves and ends, as Ctrl+W.
constexpr int kSaveAndEnd = 23;

void set_insert_cursor(Runtime& rt) {
  sc::screen_of(rt).set_cursor_shape(rtl::console_settings(rt).insert ? sc::kCursorNormal : sc::kCursorInsert);
}

// YMEMO(mode, row, col): Ins flips insert mode and is dropped; F2 and F10
// save and end; F4, where the window offers it, ends keeping the text so that
// the view switches; Esc after a change asks whether to save.
Value ymemo(Runtime& rt, eval::Args a) {
  const int mode = static_cast<int>(as_long(a[0]));
  MemoAtWork& m = memo_at_work(rt);
  if (mode == ui::kMeInit) {
    set_insert_cursor(rt);
    return Value::integer(ui::kMeDefault);
  }
  if (mode != ui::kMeUnkey && mode != ui::kMeUnkeyX) return Value::integer(ui::kMeDefault);
  const int key = sc::keyboard_of(rt).last_key();
  int answer = ui::kMeDefault;
  if (key == sc::kKeyIns) {
    rtl::console_settings(rt).insert = !rtl::console_settings(rt).insert;
    set_insert_cursor(rt);
    answer = ui::kMeIgnore;
  } else if (key == -1 || key == kKeyF10) {
    answer = kSaveAndEnd;
  } else if (key == -3) {
    m.switch_view = m.offer_f4;
    answer = m.offer_f4 ? kSaveAndEnd : ui::kMeIgnore;
  } else if (key == sc::kKeyEsc && (mode == ui::kMeUnkeyX || m.changed)) {
    AlertSpec q;
    q.lines = {ru("Записать изменения ? ")};
    q.buttons = {ru("  Да  "), ru("  Нет  "), ru(" Возврат ")};
    q.colours = list_of_colours({13, 2, 77});
    long choice = clalert(rt, q).value_or(0);
    answer = choice == 1 ? kSaveAndEnd : choice == 2 ? sc::kKeyEsc : ui::kMeIgnore;
  }
  return Value::integer(answer);
}

// The memo of the current row in the memo window. The record is locked
// before the window opens, so that no other workstation changes the memo
// while it is edited here and nothing is overwritten when it is written.
void edit_memo(Runtime& rt, const GridColumn& c, const MemoWindow& win) {
  if (!lock_record(rt, c.area)) return;
  sc::Screen& scr = sc::screen_of(rt);
  const std::string original = in_area(rt, c.area, [&] {
    return std::string(fn(rt, "FIELDGET", {fn(rt, "FIELDPOS", {Value::string(c.name)})}).as_string());
  });
  std::string text = original;
  const sc::Rect window{win.box[0], win.box[1], win.box[2], win.box[3]};
  const sc::Rect whole{0, 0, scr.max_row() - 1, scr.max_col()};
  // F4 switches to the whole screen and back, unless the window is that already.
  const bool offer_f4 = window.top > whole.top || window.left > whole.left || window.bottom < whole.bottom ||
                        window.right < whole.right;
  MemoGuard memo(rt, offer_f4);
  bool saved = false;
  {
    ui::WindowGuard guard(rt);
    const std::string under = scr.save(sc::Rect{});
    otmena_push(rt);
    Value items = texts({"2" + ru("Запись"), offer_f4 ? "4" + ru("Окно") : "4", "0" + ru("Выход")});
    Value bar = eval::call_function(rt, "ONORTNEW", eval::Args(&items, 1));
    rt.memvars().declare_private("NRT", bar);
    sc::Attr colour = sc::parse_colour(win.colour);
    const char line = static_cast<char>(0xC4);  // "─"
    bool full = false;
    sc::Rect box = window;
    for (;;) {
      box = full ? whole : window;
      scr.restore(sc::Rect{}, under);
      fn(rt, "ONORTDISP", {bar});
      fn(rt, "QUICK_HELP", {Value::integer(scr.max_row()), Value::string("NRT")});
      scr.clear(box, colour);
      scr.box(box, 1, colour);
      scr.write(box.top, box.left + 1, centred("  " + c.heading + "  ", box.right - box.left - 1, line), colour);
      ui::EditorSpec spec;
      spec.area = {box.top + 1, box.left + 1, box.bottom - 1, box.right - 1};
      spec.line_length = win.line_length;
      spec.user = [&rt](int mode, int row, int col) -> int {
        std::array<Value, 3> args = {Value::integer(mode), Value::integer(row), Value::integer(col)};
        return static_cast<int>(as_long(eval::call_function(rt, "YMEMO", eval::Args(args.data(), args.size()))));
      };
      memo.state().switch_view = false;
      ui::EditorResult r = ui::edit_text(rt, text, spec);
      if (memo.state().switch_view) {
        text = r.text;
        // A change made before a switch of the view is asked about on Esc too.
        memo.state().changed = text != original;
        full = !full;
        continue;
      }
      saved = r.saved;
      if (saved) text = r.text;
      break;
    }
    fn(rt, "QUICK_HELP");
    if (saved) {
      text = grid::without_soft_breaks(text);
      scr.write(box.bottom, box.left + 1, centred(ru(" < Запись > "), box.right - box.left - 1, line), colour);
    }
  }
  if (saved) {
    in_area(rt, c.area, [&] {
      return fn(rt, "FIELDPUT", {fn(rt, "FIELDPOS", {Value::string(c.name)}), Value::string(text)});
    });
  }
  commit_unlock(rt, c.area);
}

Value db_doget(Runtime& rt, eval::Args) {
  if (ui::Browse* b = grid_at_work(rt)) edit_current(rt, *b, 0, false);
  return {};
}

Value db_memo(Runtime& rt, eval::Args) {
  if (ui::Browse* b = grid_at_work(rt)) edit_current(rt, *b, 0, true);
  return {};
}

// Insert mode flipped; the cursor normal when inserting, a block when
// overwriting.
Value instoggle(Runtime& rt, eval::Args) {
  rtl::console_settings(rt).insert = !rtl::console_settings(rt).insert;
  set_insert_cursor(rt);
  return {};
}

}  // namespace

void edit_current(Runtime& rt, ui::Browse& b, int first_key, bool memo) {
  const int pos = b.col_pos();
  const auto& cols = b.columns();
  if (pos < 1 || static_cast<size_t>(pos) > cols.size()) return;
  auto c = std::dynamic_pointer_cast<GridColumn>(cols[static_cast<size_t>(pos) - 1]);
  if (!c || !c->field || c->width == 0 || c->memo != memo) return;
  if (memo) {
    edit_memo(rt, *c, memo_window(rt));
  } else {
    edit_cell(rt, b, *c, rules_of(rt, *c, pos), first_key);
  }
  b.refresh_current();
}

void register_edit(eval::Registry& reg) {
  reg.function("DB_DOGET", db_doget);  // edit the current cell
  reg.function("DB_MEMO", db_memo);    // edit the current memo cell
  reg.function("YMEMO", ymemo);        // the memo editor's key callback
  reg.function("INSTOGGLE", instoggle);
}

}  // namespace kvel::common::browse
