#include "common/procn11.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/grid_util.h"
#include "common/field_edit.h"
#include "common/keys.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/screen/scrollbar.h"
#include "platform/ui/browse.h"
#include "platform/ui/callback.h"
#include "platform/ui/editor.h"
#include "platform/ui/form.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_state.h"
#include "platform/ui/window.h"
#include "platform/rtl/console_settings.h"

namespace kvel::common {

using eval::Runtime;
using eval::Value;
namespace sc = screen;

namespace {

using grid::as_long;
using grid::centred;
using grid::fn;
using grid::in_area;
using grid::put_first;
using grid::trimmed;
using grid::truthy;

// The record lock of an edit: one attempt, and when another workstation
// holds the record the lock dialog, which keeps trying or gives up.
bool lock_record(Runtime& rt, long area) { return truthy(fn(rt, "ASK_LOCK", {Value::integer(area)})); }
// The edit's changes written and the area's locks released.
void commit_unlock(Runtime& rt, long area) { fn(rt, "ULOCKC", {Value::integer(area)}); }

// One column of the definition lines: a field (F) or a computed value (M).
struct Column {
  bool field = true;
  int line = 0;  // definition-line number
  std::string heading, expr, picture, when, valid, footing;
  long area = 0;
  Value colour_block, after_keys;
  long width = -1;
  bool freeze = false;
  bool memo = false;
};

struct Settings {
  sc::Rect rect;
  bool restore = false, shadow = false, select = false, narrow = false;
  int frame = 0;
  long rate = 5, frozen = 0, scroll = 0, start_col = 1;
};

// The area each browse of the procedure stack was started on, by level, so
// that the browse takes its own area up again when an entry it called
// returns having selected another.
struct Running;
struct BrowseHomes : eval::Service {
  std::map<long, long> area;
  Running* running = nullptr;  // the innermost browse at work, for its helpers
};

BrowseHomes& homes_of(Runtime& rt) {
  if (!rt.find<BrowseHomes>()) rt.install(std::make_unique<BrowseHomes>());
  return *rt.find<BrowseHomes>();
}

void select_home(Step& step) {
  Runtime& rt = step.rt();
  std::map<long, long>& homes = homes_of(rt).area;
  long level = as_long(rt.memvars().get("USTK"));
  auto it = homes.find(level);
  if (step.resumed() && it != homes.end()) {
    if (as_long(fn(rt, "SELECT")) != it->second) fn(rt, "DBSELECTAREA", {Value::integer(it->second)});
    return;
  }
  // A fresh browse at this level: those above it are gone.
  homes.erase(homes.lower_bound(level), homes.end());
  homes[level] = as_long(fn(rt, "SELECT"));
}

// A refresh period other than 0 is at least 5 seconds.
long refresh_period(long n) { return n == 0 ? 0 : std::max(5L, n); }

Settings read_string0(Step& step) {
  Runtime& rt = step.rt();
  Settings s;
  const std::string& p = step.param(1);
  if (p.find(';') != std::string::npos) {
    std::vector<std::string> f = ui::split(p, ';');
    f.resize(std::max<size_t>(f.size(), 16));
    auto num = [&](size_t i, long dflt) {
      std::string t = trimmed(f[i - 1]);
      return t.empty() ? dflt : as_long(eval::evaluate(rt, t), dflt);
    };
    Transition t;
    t.code = num(1, 0);
    std::string code = trimmed(f[1]);
    t.proc = !code.empty() && code[0] == '&' ? step.text(code) : code;
    t.entry = num(3, 0);
    step.leave(t);
    s.rect = {static_cast<int>(num(4, 0)), static_cast<int>(num(5, 0)),
              static_cast<int>(num(6, 24)), static_cast<int>(num(7, 79))};
    s.restore = num(8, 0) == 1;
    s.shadow = num(9, 0) == 1;
    s.frame = static_cast<int>(num(10, 0));
    s.select = num(11, 0) == 1;
    s.narrow = num(12, 0) == 1;
    s.rate = refresh_period(num(13, 5));
    s.frozen = num(14, 0);
    s.scroll = num(15, 0);
    s.start_col = num(16, 1);
    return s;
  }
  step.jump();
  std::string q = p;
  q.resize(std::max<size_t>(q.size(), 25), ' ');
  auto digits = [&](size_t pos, size_t len) { return field_number(rt, q.substr(pos - 1, len), 0); };
  s.rect = {static_cast<int>(digits(8, 2)), static_cast<int>(digits(10, 2)),
            static_cast<int>(digits(12, 2)), static_cast<int>(digits(14, 2))};
  s.restore = q[15] == '1';
  s.shadow = q[16] == '1';
  s.frame = q[17] >= '0' && q[17] <= '9' ? q[17] - '0' : 0;
  s.select = q[18] == '1';
  s.narrow = q[19] == '1';
  std::string r = q.substr(20, 2);
  s.rate = trimmed(r).empty() ? 5 : refresh_period(digits(21, 2));
  s.frozen = q[22] >= '0' && q[22] <= '9' ? q[22] - '0' : 0;
  s.scroll = digits(24, 2);
  return s;
}

// The selection's transition (string 1): "code;proc;entry" or a spec.
Transition read_string1(Step& step) {
  const std::string& p = step.param(2);
  if (p.find(';') == std::string::npos) return Transition::parse(p);
  std::vector<std::string> f = ui::split(p, ';');
  f.resize(std::max<size_t>(f.size(), 3));
  Transition t;
  t.code = step.number(trimmed(f[0]), 0);
  t.proc = step.text(trimmed(f[1]));
  t.entry = step.number(trimmed(f[2]), 0);
  return t;
}

// The colour list (string 2): COLR strings joined with ",".
std::string read_colours(Step& step) {
  const std::string& p = step.param(3);
  std::vector<long> idx;
  if (p.find(';') != std::string::npos) {
    for (const std::string& e : ui::split(p, ';')) {
      if (!trimmed(e).empty()) idx.push_back(as_long(eval::evaluate(step.rt(), e)));
    }
  } else {
    for (size_t i = 0; i + 1 < p.size() + 1 && i + 2 <= p.size(); i += 2) {
      idx.push_back(field_number(step.rt(), p.substr(i, 2), 0));
    }
  }
  std::string out;
  for (long n : idx) out += (out.empty() ? "" : ",") + step.colour(n);
  return out;
}

struct Definition {
  std::vector<Column> cols;
  std::vector<std::vector<std::string>> bar;  // key-bar items: plain, Shift, Ctrl, Alt
  std::vector<std::string> statements, at_rest;
  std::string start_key, end_key, condition;
  bool has_start = false, has_end = false;
  std::array<int, 6> memo_window = {10, 3, 22, 75, 2, 80};
};

Value texts(const std::vector<std::string>& items) {
  Value a = Value::new_array();
  for (const std::string& t : items) a.as_array()->items.push_back(Value::string(t));
  return a;
}

std::string item(const std::vector<std::string>& f, size_t i) { return i < f.size() ? f[i] : ""; }

Definition read_definitions(Step& step) {
  Runtime& rt = step.rt();
  Definition d;
  for (size_t n = 4; n <= step.count(); ++n) {
    std::vector<std::string> f = ui::split(step.param(n), ';');
    if (f.empty()) continue;
    std::string type = trimmed(f[0]);
    if (!type.empty() && type[0] == '&') type = step.text(type);
    type = rtl::cp866::upper(type);
    if (type == "N") {
      if (d.bar.size() < 4)
        d.bar.emplace_back(f.begin() + 1,
                           f.begin() + static_cast<long>(std::min<size_t>(f.size(), 11)));
    } else if (type == "B") {
      d.start_key = item(f, 1), d.has_start = true;
    } else if (type == "E") {
      d.end_key = item(f, 1), d.has_end = true;
    } else if (type == "I") {
      d.condition = item(f, 1);
      if (!d.condition.empty() && d.condition[0] == '&') d.condition = step.text(d.condition);
    } else if (type == "#") {
      d.statements.push_back(item(f, 1));
    } else if (type == "O") {
      d.at_rest.push_back(item(f, 1));
    } else if (type == "T") {
      for (size_t i = 0; i < 6; ++i) {
        if (!trimmed(item(f, i + 1)).empty())
          d.memo_window[i] = static_cast<int>(step.number(item(f, i + 1)));
      }
    } else if (type == "F" || type == "M") {
      Column c;
      c.field = type == "F";
      c.line = static_cast<int>(n - 3);
      c.heading = step.text(item(f, 1));
      std::string e = item(f, 2);
      c.expr = trimmed(!e.empty() && e[0] == '&' ? step.text(e) : e);
      size_t k = 3;
      if (c.field) {
        std::string a = trimmed(item(f, 3));
        c.area = a.empty() ? as_long(fn(rt, "SELECT")) : step.number(a, 0);
        k = 4;
      }
      if (!trimmed(item(f, k)).empty()) c.colour_block = eval::evaluate(rt, item(f, k));
      if (!trimmed(item(f, k + 1)).empty()) {
        Value w = eval::evaluate(rt, item(f, k + 1));
        if (w.is_number()) c.width = static_cast<long>(w.as_int());
      }
      if (c.field) {
        c.picture = item(f, 6);
        c.when = trimmed(item(f, 7));
        c.valid = trimmed(item(f, 8));
        c.freeze = trimmed(item(f, 9)) == "1";
        c.footing = trimmed(item(f, 10)).empty() ? "" : step.text("&" + item(f, 10));
        if (!trimmed(item(f, 11)).empty()) c.after_keys = eval::evaluate(rt, item(f, 11));
      } else {
        c.freeze = trimmed(item(f, 5)) == "1";
        c.footing = trimmed(item(f, 6)).empty() ? "" : step.text("&" + item(f, 6));
      }
      d.cols.push_back(std::move(c));
    }
  }
  return d;
}

// Whether key a orders before key b (values of one type; others never do).
bool smaller(const Value& a, const Value& b) {
  if (a.is_string() && b.is_string()) return a.as_string() < b.as_string();
  if (a.is_number() && b.is_number()) return a.as_double() < b.as_double();
  if (a.is_date() && b.is_date()) return a.as_date() < b.as_date();
  return false;
}

// The range of the current index and the moves inside it.
struct Range {
  explicit Range(Runtime& r) : rt(r) {}
  Runtime& rt;
  bool indexed = false;
  Value start, end;
  bool has_start = false, has_end = false;
  std::string condition;

  // In the range: the condition holds, and the key lies from the start key
  // up to the end key, so that a range given by its keys alone holds no
  // record past them.
  bool inside() {
    if (truthy(fn(rt, "EOF"))) return false;
    if (indexed && (has_start || has_end)) {
      Value k = key();
      if ((has_start && smaller(k, start)) || (has_end && !smaller(k, end))) return false;
    }
    if (condition.empty()) return true;
    return truthy(eval::evaluate(rt, condition));
  }
  void top() {
    if (indexed && has_start) {
      fn(rt, "DBSEEK", {start, Value::logical(true)});
    } else {
      fn(rt, "DBGOTOP");
    }
  }
  void bottom() {
    if (indexed && has_end) {
      fn(rt, "DBSEEK", {end, Value::logical(true)});
      fn(rt, "DBSKIP", {Value::integer(-1)});
    } else {
      fn(rt, "DBGOBOTTOM");
    }
  }
  // The current record's key in the index (its number without one).
  Value key() {
    std::string expr = indexed ? fn(rt, "INDEXKEY", {Value::integer(0)}).as_string() : "";
    return trimmed(expr).empty() ? fn(rt, "RECNO") : eval::evaluate(rt, expr);
  }
  // Up to n rows inside the range; the rows moved, negative backwards.
  long skip(long n) {
    if (n == 0 || as_long(fn(rt, "LASTREC")) == 0) return 0;
    long moved = 0;
    while (n > 0 && moved < n && inside()) {
      fn(rt, "DBSKIP", {Value::integer(1)});
      if (truthy(fn(rt, "EOF")) || !inside()) {
        fn(rt, "DBSKIP", {Value::integer(-1)});
        break;
      }
      ++moved;
    }
    while (n < 0 && moved > n && inside()) {
      fn(rt, "DBSKIP", {Value::integer(-1)});
      if (truthy(fn(rt, "BOF"))) break;
      if (!inside()) {
        fn(rt, "DBSKIP", {Value::integer(1)});
        break;
      }
      --moved;
    }
    return moved;
  }
};

Value make_field_block(const Column& c) {
  long area = c.area;
  std::string name = c.expr;
  bool memo = c.memo;
  return eval::native_block([area, name, memo](Runtime& rt, eval::Args a) {
    return in_area(rt, area, [&]() -> Value {
      Value pos = fn(rt, "FIELDPOS", {Value::string(name)});
      if (a.size() > 0 && !a[0].is_nil()) {
        fn(rt, "FIELDPUT", {pos, a[0]});
        return a[0];
      }
      Value v = fn(rt, "FIELDGET", {pos});
      if (memo) return Value::string(trimmed(v.as_string()).empty() ? "     " : ru("Текст"));
      return v;
    });
  });
}

// The width of a computed column without width, heading or footing: that of
// its value (a number without trailing zeros, a date as shown); other types
// hide it.
long value_width(Runtime& rt, const Value& v) {
  if (v.is_string()) return static_cast<long>(v.as_string().size());
  if (v.is_date()) return static_cast<long>(fn(rt, "DTOC", {v}).as_string().size());
  if (!v.is_number()) return 0;
  std::string t = trimmed(fn(rt, "STR", {v}).as_string());
  if (t.find('.') != std::string::npos) {
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
  }
  return static_cast<long>(t.size());
}

std::shared_ptr<ui::BrowseColumn> grid_column(const Column& c) {
  std::string expr = c.expr;
  Value block = c.field ? make_field_block(c) : eval::native_block([expr](Runtime& rr, eval::Args) {
    return eval::evaluate(rr, expr);
  });
  auto col = std::make_shared<ui::BrowseColumn>(c.heading, block);
  col->width = static_cast<int>(std::max(c.width, c.width == 0 ? 0L : -1L));
  col->footing = c.footing;
  col->picture = c.picture;
  col->colour_block = c.colour_block;
  col->def_colour = {5, 4, 3, 5};
  return col;
}

// The private lists handlers see: the grid's columns, and per column in grid
// order (the visible ones, then the hidden) its definition-line number,
// picture, WHEN, VALID, footing and after-edit keys; the expressions at rest.
void publish_lists(Runtime& rt, ui::Browse& b, const std::vector<const Column*>& shown,
                   const std::vector<const Column*>& hidden, const std::vector<std::string>& at_rest) {
  eval::Memvars& mv = rt.memvars();
  Value cols = Value::new_array();
  for (const auto& c : b.columns()) cols.as_array()->items.push_back(Value::object(c));
  std::vector<const Column*> all = shown;
  all.insert(all.end(), hidden.begin(), hidden.end());
  std::vector<std::string> pic, when, valid, foot;
  Value pos = Value::new_array(), keys = Value::new_array();
  for (const Column* c : all) {
    pic.push_back(c->picture), when.push_back(c->when), valid.push_back(c->valid), foot.push_back(c->footing);
    pos.as_array()->items.push_back(Value::integer(c->line));
    keys.as_array()->items.push_back(c->after_keys);
  }
  mv.declare_private("COLUMNS", cols);
  mv.declare_private("APOS", pos);
  mv.declare_private("APIC", texts(pic));
  mv.declare_private("AWHEN", texts(when));
  mv.declare_private("AVALID", texts(valid));
  mv.declare_private("AFOOT", texts(foot));
  mv.declare_private("AGETKEY", keys);
  mv.declare_private("AROPER", texts(at_rest));
}

// Item n (1-based) of the private list `name` when it is a text, else `dflt`:
// a handler may change a column's picture, WHEN or VALID through the lists.
std::string list_text(Runtime& rt, std::string_view name, int n, const std::string& dflt) {
  Value v = rt.memvars().get(name);
  if (!v.is_array() || n < 1 || static_cast<size_t>(n) > v.as_array()->items.size()) return dflt;
  const Value& item = v.as_array()->items[static_cast<size_t>(n) - 1];
  return item.is_string() ? std::string(item.as_string()) : dflt;
}

// The column as the edit sees it: picture, WHEN and VALID from the lists.
Column editable(Runtime& rt, const Column& c, int pos) {
  Column e = c;
  e.picture = list_text(rt, "APIC", pos, c.picture);
  e.when = trimmed(list_text(rt, "AWHEN", pos, c.when));
  e.valid = trimmed(list_text(rt, "AVALID", pos, c.valid));
  return e;
}

using MemoWindow = std::array<int, 6>;

// The memo window from MEMO_M (top, left, bottom, right, COLR index, line
// length); items that are not numbers keep those of the definition.
MemoWindow memo_window(Runtime& rt, const MemoWindow& dflt) {
  MemoWindow w = dflt;
  Value v = rt.memvars().get("MEMO_M");
  if (!v.is_array()) return w;
  const auto& items = v.as_array()->items;
  for (size_t i = 0; i < w.size() && i < items.size(); ++i) {
    if (items[i].is_number()) w[i] = static_cast<int>(items[i].as_int());
  }
  return w;
}

// The cell edit of a field column: one lock attempt, the field read with its
// picture, WHEN and VALID, then commit and unlock.
void edit_cell(Runtime& rt, ui::Browse& b, const Column& c, const std::string& colours, int first_key) {
  if (!c.when.empty() && !truthy(eval::evaluate(rt, c.when))) return;
  // Refused and given up: the typed character goes with the edit. An area
  // without a table is said so by the lock dialog.
  if (!lock_record(rt, c.area)) return;
  // A column naming no field of its area has nothing to edit.
  Value block = make_field_block(c);
  Value current = eval::call_block(rt, block, {});
  if (current.is_nil()) {
    commit_unlock(rt, c.area);
    return;
  }
  std::vector<std::string> cl = ui::split(colours, ',');
  cl.resize(std::max<size_t>(cl.size(), 5));
  // Without a picture a value wider than the cell scrolls inside it; a
  // narrower one is edited at the cell's right end, the cell cleared first.
  const int width = b.cell_width();
  std::string picture = c.picture;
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
  auto g = std::make_shared<ui::GetField>(b.cell_row(), col, block, c.expr, picture, cl[3] + "," + cl[1]);
  if (!c.valid.empty()) g->valid = Value::string(c.valid);
  Value before = g->var_get(rt);
  rt.memvars().declare_private("GET_OB", Value::object(g));
  // Up and Down leave the field; F10 leaves it as Esc does.
  int last = read_alone(rt, g, first_key);
  rt.memvars().assign("GET_OB", Value());
  // The field holds the typed value while VALID judges it; a field left with
  // Esc (after VALID refused the value, say) gets its value back.
  if (last == sc::kKeyEsc || last == -9) g->var_put(rt, before);
  commit_unlock(rt, c.area);
  if (last == sc::kKeyUp || last == sc::kKeyDown || last == sc::kKeyPgUp || last == sc::kKeyPgDn) {
    put_first(rt, {last});
  }
  if (last == sc::kKeyEnter && !c.after_keys.is_nil()) {
    std::vector<int> keys;
    if (c.after_keys.is_number()) keys.push_back(static_cast<int>(c.after_keys.as_int()));
    for (unsigned char ch : c.after_keys.as_string()) keys.push_back(ch);
    put_first(rt, keys);
  }
}

// The memo of the current row in the memo window. The record is locked
// before the window opens, so that no other workstation changes the memo
// while it is edited here and nothing is overwritten when it is written.
void edit_memo(Runtime& rt, const Column& c, const std::array<int, 6>& win) {
  if (!lock_record(rt, c.area)) return;
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  const std::string original = in_area(rt, c.area, [&] {
    return std::string(fn(rt, "FIELDGET", {fn(rt, "FIELDPOS", {Value::string(c.expr)})}).as_string());
  });
  std::string text = original;
  const sc::Rect window{win[0], win[1], win[2], win[3]};
  const sc::Rect whole{0, 0, scr.max_row() - 1, scr.max_col()};
  // F4 switches to the whole screen and back, unless the window is that already.
  const bool offer_f4 = window.top > whole.top || window.left > whole.left || window.bottom < whole.bottom ||
                        window.right < whole.right;
  bool saved = false;
  {
    ui::WindowGuard guard(rt);
    const std::string under = scr.save(sc::Rect{});
    otmena_push(rt);
    Value items = texts({"2" + ru("Запись"), offer_f4 ? "4" + ru("Окно") : "4", "0" + ru("Выход")});
    Value bar = eval::call_function(rt, "ONORTNEW", eval::Args(&items, 1));
    rt.memvars().declare_private("NRT", bar);
    sc::Attr colour = sc::parse_colour(colr(rt, win[4]));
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
      bool switch_view = false;
      ui::EditorSpec spec;
      spec.area = {box.top + 1, box.left + 1, box.bottom - 1, box.right - 1};
      spec.line_length = win[5];
      spec.user = [&](int mode, int, int) -> int {
        int key = kb.last_key();
        if (mode != ui::kMeUnkey && mode != ui::kMeUnkeyX) return ui::kMeDefault;
        if (key == sc::kKeyIns) return ui::kMeIgnore;
        if (key == -1 || key == -9) return 23;  // F2, F10: save and end
        if (key == -3) {                        // F4: the text kept, the view switched
          if (!offer_f4) return ui::kMeIgnore;
          switch_view = true;
          return 23;
        }
        // A change made before a switch of the view counts too.
        if (key == sc::kKeyEsc && (mode == ui::kMeUnkeyX || text != original)) {
          AlertSpec a;
          a.lines = {ru("Записать изменения ? ")};
          a.buttons = {ru("  Да  "), ru("  Нет  "), ru(" Возврат ")};
          a.colours = list_of_colours({13, 2, 77});
          long answer = clalert(rt, a).value_or(0);
          return answer == 1 ? 23 : answer == 2 ? sc::kKeyEsc : ui::kMeIgnore;
        }
        return ui::kMeDefault;
      };
      ui::EditorResult r = ui::edit_text(rt, text, spec);
      if (switch_view) {
        text = r.text;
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
    in_area(rt, c.area, [&] { return fn(rt, "FIELDPUT", {fn(rt, "FIELDPOS", {Value::string(c.expr)}), Value::string(text)}); });
  }
  commit_unlock(rt, c.area);
}

// Off a zero-width column: on past them in the direction `dir` (1 right, -1
// left), or one column back the other way when none follows. Returns the
// column reached.
int step_off_hidden(ui::Browse& b, int dir) {
  const auto& cols = b.columns();
  int n = static_cast<int>(cols.size());
  auto hidden = [&](int p) { return cols[static_cast<size_t>(p) - 1]->width == 0; };
  int p = b.col_pos();
  if (n == 0 || !hidden(p)) return p;
  int q = p;
  while (q + dir >= 1 && q + dir <= n && hidden(q)) q += dir;
  if (!hidden(q)) {
    b.set_col_pos(q);
  } else if (p - dir >= 1 && p - dir <= n) {
    b.set_col_pos(p - dir);
  }
  return b.col_pos();
}

// After a column key the cursor steps off zero-width columns.
void after_column_key(ui::Browse& b, int key, int before) {
  int last = static_cast<int>(b.columns().size());
  bool to_right = ((key == sc::kKeyRight || key == sc::kKeyCtrlRight) && before != last) ||
                  ((key == sc::kKeyHome || key == sc::kKeyCtrlHome) && before != 1);
  bool to_left = ((key == sc::kKeyLeft || key == sc::kKeyCtrlLeft) && before != 1) ||
                 ((key == sc::kKeyEnd || key == sc::kKeyCtrlEnd) && before != last);
  if (to_right) step_off_hidden(b, 1);
  if (to_left) step_off_hidden(b, -1);
}

// The browse at work, for the helpers a handler may call.
struct Running {
  ui::Browse& grid;
  const std::vector<const Column*>& shown;
  const std::string& colours;
  const std::array<int, 6>& memo;
};

// Makes `r` the browse at work while it lives.
class RunningGuard {
 public:
  RunningGuard(Runtime& rt, Running& r) : h_(homes_of(rt)), was_(h_.running) { h_.running = &r; }
  ~RunningGuard() { h_.running = was_; }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

 private:
  BrowseHomes& h_;
  Running* was_;
};

// The grid an argument names, else the browse at work's.
ui::Browse* grid_of(Runtime& rt, const Value& v) {
  if (v.is_object()) {
    if (auto* b = dynamic_cast<ui::Browse*>(v.as_object().get())) return b;
  }
  Running* r = homes_of(rt).running;
  return r ? &r->grid : nullptr;
}

// The cell edit of the current column of the browse at work: a field cell in
// place, a memo in its window; a computed column is never edited.
void edit_current(Runtime& rt, Running& r, int first_key, bool memo) {
  int pos = r.grid.col_pos();
  if (pos < 1 || static_cast<size_t>(pos) > r.shown.size()) return;
  const Column& c = *r.shown[static_cast<size_t>(pos) - 1];
  if (!c.field || c.width == 0 || c.memo != memo) return;
  if (memo) {
    edit_memo(rt, c, memo_window(rt, r.memo));
  } else {
    edit_cell(rt, r.grid, editable(rt, c, pos), r.colours, first_key);
  }
  r.grid.refresh_current();
}

Value db_goto(Runtime& rt, eval::Args a) {
  fn(rt, "DBSEEK", {a[0], Value::logical(true)});
  if (truthy(a[1])) fn(rt, "DBSKIP", {Value::integer(-1)});
  return {};
}

Value db_skip(Runtime& rt, eval::Args a) {
  Range r(rt);
  if (a[1].is_string()) r.condition = trimmed(a[1].as_string());
  return Value::integer(r.skip(as_long(a[0])));
}

Value db_forcestable(Runtime& rt, eval::Args a) {
  if (ui::Browse* b = grid_of(rt, a[0])) b->force_stable(rt);
  return {};
}

Value db_freshorder(Runtime& rt, eval::Args a) {
  if (ui::Browse* b = grid_of(rt, a[0])) {
    fn(rt, "DBSKIP", {Value::integer(0)});
    b->refresh_all();
    b->force_stable(rt);
  }
  return {};
}

Value db_colors(Runtime& rt, eval::Args a) {
  std::shared_ptr<ui::BrowseColumn> col;
  if (a[0].is_object()) col = std::dynamic_pointer_cast<ui::BrowseColumn>(a[0].as_object());
  ui::Browse* b = grid_of(rt, Value());
  if (!col && a[0].is_number() && b) {
    long n = as_long(a[0]);
    if (n >= 1 && static_cast<size_t>(n) <= b->columns().size()) col = b->columns()[static_cast<size_t>(n) - 1];
  }
  if (!col) return Value::logical(false);
  col->colour_block = a[1];
  if (b) b->refresh_all();
  return Value::logical(true);
}

Value move_right(Runtime& rt, eval::Args a) {
  ui::Browse* b = grid_of(rt, a[0]);
  return Value::integer(b ? step_off_hidden(*b, 1) : 0);
}

Value move_left(Runtime& rt, eval::Args a) {
  ui::Browse* b = grid_of(rt, a[0]);
  return Value::integer(b ? step_off_hidden(*b, -1) : 0);
}

Value db_doget(Runtime& rt, eval::Args) {
  if (Running* r = homes_of(rt).running) edit_current(rt, *r, 0, false);
  return {};
}

Value db_memo(Runtime& rt, eval::Args) {
  if (Running* r = homes_of(rt).running) edit_current(rt, *r, 0, true);
  return {};
}

// Insert mode flipped; the cursor normal when inserting, a block when
// overwriting.
Value instoggle(Runtime& rt, eval::Args) {
  bool& insert = rtl::console_settings(rt).insert;
  insert = !insert;
  sc::screen_of(rt).set_cursor_shape(insert ? sc::kCursorNormal : sc::kCursorInsert);
  return {};
}

void set_separators(ui::Browse& b, bool narrow, int frame) {
  if (narrow) {
    b.head_sep = "┬─", b.col_sep = "│";
    b.foot_sep = frame == 2 ? "╧═" : frame == 0 ? " " : "┴─";
  } else {
    b.head_sep = "─┬─", b.col_sep = " │ ";
    b.foot_sep = frame == 2 ? "═╧═" : frame == 0 ? "   " : "─┴─";
  }
  for (std::string* s : {&b.head_sep, &b.col_sep, &b.foot_sep}) *s = ru(*s);
}

}  // namespace

void procn11(Step& step) {
  Runtime& rt = step.rt();
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  eval::Memvars& mv = rt.memvars();
  select_home(step);
  Settings s = read_string0(step);
  Transition on_enter = s.select ? read_string1(step) : Transition{};
  std::string colours = read_colours(step);
  Definition d = read_definitions(step);
  if (s.frozen == 0) {
    s.frozen =
        std::count_if(d.cols.begin(), d.cols.end(), [](const Column& c) { return c.freeze; });
  }
  mv.declare_private("COLORS", Value::string(colours));
  mv.declare_private("CPOSS", Value::integer(1));
  mv.declare_private("CPOS", Value::integer(0));
  mv.declare_private("RATE", Value::integer(s.rate));
  mv.declare_private("NZZ", Value::integer(s.frozen));
  {
    Value memo = Value::new_array();
    for (int v : d.memo_window) memo.as_array()->items.push_back(Value::integer(v));
    mv.declare_private("MEMO_M", memo);
  }
  if (!mv.exists("KODER")) mv.declare_public("KODER");
  ui::WindowGuard guard(rt, s.restore ? std::optional<sc::Rect>(sc::Rect{}) : std::nullopt);
  long result = 0;
  until_break([&] {
    for (const std::string& st : d.statements) eval::evaluate(rt, st);
    Range range(rt);
    range.indexed = as_long(fn(rt, "INDEXORD")) > 0;
    if (d.has_start) range.start = eval::evaluate(rt, d.start_key), range.has_start = true;
    if (d.has_end) range.end = eval::evaluate(rt, d.end_key), range.has_end = true;
    range.condition = range.indexed ? d.condition : "";
    if (range.indexed && !range.inside()) range.top();

    std::vector<std::string> cl = ui::split(colours, ',');
    sc::Attr window = cl.empty() ? scr.colour() : sc::parse_colour(cl[0]);
    sc::Rect r = s.rect;
    scr.clear(s.scroll > 0 ? sc::Rect{r.top, r.left, r.bottom - 1, r.right} : r, window);
    if (s.frame > 0) scr.box(r, s.frame, window);
    if (s.shadow && r.bottom < scr.max_row() && r.right < scr.max_col()) scr.shadow(r);
    // The grid's last row is the frame's bottom line, where the footing
    // separator joins it; footings take one row above it instead, so that
    // they never cover the frame, and a scroll bar takes the bottom row.
    bool footings = std::any_of(d.cols.begin(), d.cols.end(), [](const Column& c) { return !c.footing.empty(); });
    sc::Rect inner = s.frame > 0 ? sc::Rect{r.top + 1, r.left + 1, r.bottom, r.right - 1} : r;
    if (s.scroll > 0 || (footings && s.frame > 0)) inner.bottom = r.bottom - 1;
    sc::ScrollBar hbar;
    if (s.scroll > 0) {
      hbar.rect = {r.bottom, r.left, r.bottom, r.right};
      hbar.colour = cl.empty() ? std::string("W/N") : cl[0];
      hbar.total = static_cast<int>(s.scroll);
      sc::draw(scr, hbar);
    }
    mv.declare_private("SCROL", Value::integer(s.scroll));
    mv.declare_private("ASCROLL", s.scroll > 0 ? sc::to_value(hbar) : Value());
    auto b = std::make_shared<ui::Browse>(inner);
    b->colour_spec = colours;
    set_separators(*b, s.narrow, footings && s.frame > 0 ? 1 : s.frame);
    b->go_top_block = eval::native_block([&range](Runtime&, eval::Args) { return range.top(), Value(); });
    b->go_bottom_block = eval::native_block([&range](Runtime&, eval::Args) { return range.bottom(), Value(); });
    b->skip_block = eval::native_block([&range](Runtime&, eval::Args a) {
      return Value::integer(range.skip(a.size() > 0 ? as_long(a[0]) : 0));
    });
    // Hidden columns (width 0) leave the grid; their attributes follow those
    // of the visible ones in the per-column lists. When no field column is
    // visible at all, the first hidden one keeps its place with width 0.
    std::vector<const Column*> shown, hidden;
    long start_col = s.start_col;
    const Column* placeholder = nullptr;
    size_t placeholder_at = 0;
    bool visible_field = false;
    for (Column& c : d.cols) {
      if (c.field) {
        Value t = in_area(rt, c.area, [&] {
          return fn(rt, "VALTYPE",
                    {fn(rt, "FIELDGET", {fn(rt, "FIELDPOS", {Value::string(c.expr)})})});
        });
        c.memo = t.as_string() == "M";
      } else if (c.width < 0 && c.heading.empty() && c.footing.empty()) {
        c.width = value_width(rt, eval::evaluate(rt, c.expr));
      }
      if (c.width == 0) {
        if (!c.field) d.at_rest.push_back(c.expr);
        if (c.field && !visible_field && !placeholder) placeholder = &c, placeholder_at = shown.size();
        if (start_col > static_cast<long>(shown.size())) --start_col;
        hidden.push_back(&c);
        continue;
      }
      visible_field = visible_field || c.field;
      shown.push_back(&c);
    }
    if (!visible_field && placeholder) {
      shown.insert(shown.begin() + static_cast<long>(placeholder_at), placeholder);
      hidden.erase(std::find(hidden.begin(), hidden.end(), placeholder));
    }
    for (const Column* c : shown) b->add_column(grid_column(*c));
    publish_lists(rt, *b, shown, hidden, d.at_rest);
    mv.declare_private("DB", Value::object(b));
    Value bar;
    if (!d.bar.empty()) {
      std::vector<Value> lists;
      for (const auto& items : d.bar) {
        Value a = Value::new_array();
        for (const std::string& it : items)
          a.as_array()->items.push_back(Value::string(step.text(it)));
        lists.push_back(a);
      }
      bar = eval::call_function(rt, "ONORTNEW", eval::Args(lists.data(), lists.size()));
    }
    mv.declare_private("NORT", bar);
    if (shown.empty()) return;
    b->set_freeze(static_cast<int>(s.frozen));
    b->set_col_pos(static_cast<int>(std::clamp<long>(start_col, 1, static_cast<long>(shown.size()))));
    step_off_hidden(*b, 1);
    Running running{*b, shown, colours, d.memo_window};
    RunningGuard at_work(rt, running);
    bool refresh = false;
    // A handler or an entry it called may leave another area selected: the
    // grid and its range belong to the area it was started on.
    const long home = as_long(fn(rt, "SELECT"));
    auto reselect = [&] {
      if (as_long(fn(rt, "SELECT")) != home) fn(rt, "DBSELECTAREA", {Value::integer(home)});
    };
    for (;;) {
      reselect();
      if (range.indexed && !range.inside()) {
        result = 99;
        break;
      }
      if (!b->stabilize_until_key(rt)) continue;
      mv.assign("CPOSS", Value::integer(b->col_pos()));
      mv.assign("CPOS", Value::integer(shown[b->col_pos() - 1]->line));
      for (const std::string& e : d.at_rest) eval::evaluate(rt, e);
      if (s.scroll > 0) {
        hbar.current = std::clamp(b->col_pos(), 1, hbar.total);
        sc::draw(scr, hbar);
        mv.assign("ASCROLL", sc::to_value(hbar));
      }
      if (!bar.is_nil()) {
        fn(rt, "ONORTDISP", {mv.get("NORT")});
        fn(rt, "QUICK_HELP", {Value::integer(scr.max_row()), Value::string("NORT")});
      }
      scr.set_pos(b->cell_row(), b->cell_col());
      int key = 0;
      while (key == 0) {
        if (refresh) {
          // The current record is read again too: another workstation may
          // have changed it since.
          refresh = false;
          fn(rt, "DBSKIP", {Value::integer(0)});
          b->refresh_all();
          b->force_stable(rt);
          for (const std::string& e : d.at_rest) eval::evaluate(rt, e);
        }
        key = kb.inkey(rt, s.rate > 0 ? static_cast<double>(s.rate) : 0.0);
        if (key == 0) refresh = true;
      }
      if (key == -9) {  // F10: the handler it had, if any, then as Esc
        if (!kb.handler(key).is_nil()) kb.run_handler(rt, key);
        break;
      }
      if (!kb.handler(key).is_nil()) {
        b->force_stable(rt);
        Value before = range.key();
        kb.run_handler(rt, key);
        reselect();
        refresh = true;
        if (range.indexed && !range.inside()) {
          if (smaller(range.key(), before)) {
            b->go_top(rt);
          } else {
            b->go_bottom(rt);
          }
        }
        long cposs = as_long(mv.get("CPOSS"), b->col_pos());
        if (cposs != b->col_pos()) b->set_col_pos(static_cast<int>(cposs));
        b->refresh_all();
        continue;
      }
      if (key == sc::kKeyEsc) break;
      const Column& c = *shown[b->col_pos() - 1];
      if (key == sc::kKeyEnter) {
        if (s.select) break;
        edit_current(rt, running, 0, c.memo);
        continue;
      }
      if (key >= 32 && key <= 255 && !s.select) {
        if (!c.memo) edit_current(rt, running, key, false);
        continue;
      }
      int before = b->col_pos();
      if (b->apply_key(rt, key)) {
        after_column_key(*b, key, before);
      } else {
        refresh = true;
      }
    }
    if (s.select && kb.last_key() == sc::kKeyEnter) {
      step.leave(on_enter);
      step.set_chosen(fn(rt, "RECNO"));
    }
  });
  mv.assign("KODER", Value::integer(result));
  kb.clear();
}

void register_procn11(eval::Registry& reg) {
  reg.function("DB_GOTO", db_goto);                // soft seek; with .T. one record back
  reg.function("DB_SKIP", db_skip);                // move inside a range condition
  reg.function("DB_FORCESTABLE", db_forcestable);  // draw the grid completely
  reg.function("DB_FRESHORDER", db_freshorder);    // all rows again, the record kept
  reg.function("DB_COLORS", db_colors);            // a column's colour callback
  reg.function("MOVERIGHT", move_right);           // off zero-width columns
  reg.function("MOVELEFT", move_left);
  reg.function("DB_DOGET", db_doget);  // edit the current cell
  reg.function("DB_MEMO", db_memo);    // edit the current memo cell
  reg.function("INSTOGGLE", instoggle);
}

}  // namespace kvel::common
