/*
 * Runs the table browse: it reads its settings, selection transition, colours and definition lines
 * from the step's strings, then publishes them as private variables that the grid loop and the key
 * handlers read. The order matters: select_home picks the area first, then the strings are read,
 * the lists are declared, and db_browse runs inside until_break. BrowseHomes keeps, for each
 * procedure-stack level, the area its browse started on, so a resumed browse gets that area back.
 * A shared Range supplies the grid's top, bottom and condition blocks when an index is active.
 */
#include "common/procn11.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/errorlog.h"
#include "common/grid_util.h"
#include "common/procn11_grid.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/screen/scrollbar.h"
#include "platform/ui/callback.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"

namespace kvel::common {

using eval::Runtime;
using eval::Value;
namespace sc = screen;

namespace {

using grid::as_long;
using grid::fn;
using grid::texts;
using grid::trimmed;
using grid::truthy;

// One column of the definition lines: a field (F) or a computed value (M),
// its colour and width expressions kept as texts for DB_COLUMNS.
struct Column {
  // True for an F line, a field of some area; false for an M line, a computed expression.
  bool field = true;
  int line = 0;  // definition-line number
  std::string heading, expr, colour, width, picture, when, valid, footing;
  long area = browse::kComputedArea;
  // NIL unless item 11 of an F line is non-blank, in which case it holds that item's evaluated
  // value.
  Value after_keys;
  bool freeze = false;
};

struct Settings {
  sc::Rect rect;
  bool restore = false, shadow = false, select = false, narrow = false;
  int frame = 0;
  // A frozen value of 0 is replaced later by the count of freeze columns; start_col is 1-based.
  long rate = 5, frozen = 0, scroll = 0, start_col = 1;
};

// The area each browse of the procedure stack was started on, by level, so
// that the browse takes its own area up again when an entry it called
// returns having selected another.
struct BrowseHomes : eval::Service {
  // Keyed by the USTK level, valued by the SELECT area number.
  std::map<long, long> area;
};

BrowseHomes& homes_of(Runtime& rt) {
  if (!rt.find<BrowseHomes>()) rt.install(std::make_unique<BrowseHomes>());
  return *rt.find<BrowseHomes>();
}

// On resume, the area stored for this level is selected again if it differs; otherwise the level
// is recorded as new.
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

// Two layouts are accepted: ';'-separated expressions, or fixed character positions when no ';' is
// present.
Settings read_string0(Step& step) {
  Runtime& rt = step.rt();
  Settings s;
  const std::string& p = step.param(1);
  if (p.find(';') != std::string::npos) {
    std::vector<std::string> f = ui::split(p, ';');
    // Padding to 16 items makes num(16) read an empty item, which gives the default instead of
    // going out of range.
    f.resize(std::max<size_t>(f.size(), 16));
    auto num = [&](size_t i, long dflt) {
      std::string t = trimmed(f[i - 1]);
      return t.empty() ? dflt : as_long(eval::evaluate(rt, t), dflt);
    };
    Transition t;
    // Items 1 to 3 form the transition handed to step.leave; an item 2 starting with '&' is
    // resolved through step.text, otherwise it is kept literally.
    t.code = num(1, 0);
    std::string code = trimmed(f[1]);
    t.proc = !code.empty() && code[0] == '&' ? step.text(code) : code;
    t.entry = num(3, 0);
    step.leave(t);
    // Items 4 to 7 give top, left, bottom and right, which default to 0, 0, 24 and 79.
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
  // Padding to 25 keeps every index and substr below within the string.
  q.resize(std::max<size_t>(q.size(), 25), ' ');
  // Positions are 1-based, so digits(8, 2) reads q[7] and q[8].
  auto digits = [&](size_t pos, size_t len) { return field_number(rt, q.substr(pos - 1, len), 0); };
  s.rect = {static_cast<int>(digits(8, 2)), static_cast<int>(digits(10, 2)),
            static_cast<int>(digits(12, 2)), static_cast<int>(digits(14, 2))};
  // q[15] is position 16; the flags at positions 16 to 20 count only when the character is '1'.
  s.restore = q[15] == '1';
  s.shadow = q[16] == '1';
  s.frame = q[17] >= '0' && q[17] <= '9' ? q[17] - '0' : 0;
  s.select = q[18] == '1';
  s.narrow = q[19] == '1';
  std::string r = q.substr(20, 2);
  // Positions 21 and 22 hold the rate; blanks give 5 without going through refresh_period.
  s.rate = trimmed(r).empty() ? 5 : refresh_period(digits(21, 2));
  s.frozen = q[22] >= '0' && q[22] <= '9' ? q[22] - '0' : 0;
  s.scroll = digits(24, 2);
  return s;
}

// The selection's transition (string 1): "code;proc;entry" or a spec.
Transition read_string1(Step& step) {
  const std::string& p = step.param(2);
  // Without ';' the whole string is parsed as a transition spec.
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
    // Each two-character group is one colour index, and an odd last character is dropped.
    for (size_t i = 0; i + 1 < p.size() + 1 && i + 2 <= p.size(); i += 2) {
      idx.push_back(field_number(step.rt(), p.substr(i, 2), 0));
    }
  }
  std::string out;
  // Indexes 3 and 12, for example, give "colour(3),colour(12)".
  for (long n : idx) out += (out.empty() ? "" : ",") + step.colour(n);
  return out;
}

struct Definition {
  std::vector<Column> cols;
  std::vector<std::vector<std::string>> bar;  // key-bar items: plain, Shift, Ctrl, Alt
  std::vector<std::string> statements, at_rest;
  std::string start_key, end_key, condition;
  bool has_start = false, has_end = false;
  // These are top, left, bottom, right, colour index and line length; item 4 becomes a colour
  // string when MEMO_M is built.
  std::array<int, 6> memo_window = {10, 3, 22, 75, 2, 80};
};

std::string item(const std::vector<std::string>& f, size_t i) { return i < f.size() ? f[i] : ""; }

// An F line has its area at item 3, so its colour and width sit at items 4 and 5; an M line has
// them at items 3 and 4, and its freeze and footing at items 5 and 6.
Column read_column(Step& step, const std::vector<std::string>& f, bool field, int line) {
  Column c;
  c.field = field;
  c.line = line;
  c.heading = step.text(item(f, 1));
  std::string e = item(f, 2);
  c.expr = trimmed(!e.empty() && e[0] == '&' ? step.text(e) : e);
  size_t k = 3;
  if (field) {
    std::string a = trimmed(item(f, 3));
    // A blank area means the area selected now, which select_home has already set.
    c.area = a.empty() ? as_long(fn(step.rt(), "SELECT")) : step.number(a, 0);
    k = 4;
  }
  c.colour = item(f, k);
  c.width = item(f, k + 1);
  if (field) {
    c.picture = item(f, 6);
    c.when = trimmed(item(f, 7));
    c.valid = trimmed(item(f, 8));
    c.freeze = trimmed(item(f, 9)) == "1";
    // The footing item is resolved as a '&' text reference.
    c.footing = trimmed(item(f, 10)).empty() ? "" : step.text("&" + item(f, 10));
    if (!trimmed(item(f, 11)).empty()) c.after_keys = eval::evaluate(step.rt(), item(f, 11));
  } else {
    c.freeze = trimmed(item(f, 5)) == "1";
    c.footing = trimmed(item(f, 6)).empty() ? "" : step.text("&" + item(f, 6));
  }
  return c;
}

Definition read_definitions(Step& step) {
  Definition d;
  for (size_t n = 4; n <= step.count(); ++n) {
    std::vector<std::string> f = ui::split(step.param(n), ';');
    if (f.empty()) continue;
    std::string type = trimmed(f[0]);
    if (!type.empty() && type[0] == '&') type = step.text(type);
    // Type letters are upper-cased under CP866, so lower-case letters also match.
    type = rtl::cp866::upper(type);
    if (type == "N") {
      // Only the first four N lines count, each keeping at most items 1 to 10.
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
      d.cols.push_back(read_column(step, f, type == "F", static_cast<int>(n - 3)));
    }
  }
  return d;
}

// The range of the current index: from the start key up to the end key, and
// the condition holding.
struct Range {
  explicit Range(Runtime& r) : rt(r) {}
  Runtime& rt;
  Value start, end;
  bool has_start = false, has_end = false;
  std::string condition;

  // In the range: the condition holds, and the key lies from the start key
  // up to the end key, so that a range given by its keys alone holds no
  // record past them.
  bool inside() {
    // A record at EOF is never in range.
    if (truthy(fn(rt, "EOF"))) return false;
    if (has_start || has_end) {
      Value k = key();
      // The start key is inclusive and the end key exclusive: with start "A" and end "C", a record
      // keyed "C" is outside. A key whose type differs from the end key's also falls outside,
      // because key_before returns false.
      if ((has_start && browse::key_before(k, start)) || (has_end && !browse::key_before(k, end))) return false;
    }
    if (condition.empty()) return true;
    return truthy(eval::evaluate(rt, condition));
  }
  void top() {
    if (has_start) {
      // A soft seek lands on the first key that is not below start.
      fn(rt, "DBSEEK", {start, Value::logical(true)});
    } else {
      fn(rt, "DBGOTOP");
    }
  }
  void bottom() {
    if (has_end) {
      // A soft seek to end followed by one step back lands on the last record below the exclusive
      // end key.
      fn(rt, "DBSEEK", {end, Value::logical(true)});
      fn(rt, "DBSKIP", {Value::integer(-1)});
    } else {
      fn(rt, "DBGOBOTTOM");
    }
  }
  // Evaluates the index's key expression on the current record.
  Value key() { return eval::evaluate(rt, fn(rt, "INDEXKEY", {Value::integer(0)}).as_string()); }
};

// The per-column lists handlers see, in definition order (DB_COLUMNS puts
// those of hidden columns after the visible ones), and the expressions run
// at rest.
void declare_lists(Runtime& rt, const Definition& d) {
  // Every list is in definition order; db_columns reorders those whose length matches the column
  // count.
  eval::Memvars& mv = rt.memvars();
  std::vector<std::string> pic, when, valid, foot;
  Value pos = Value::new_array(), keys = Value::new_array();
  for (const Column& c : d.cols) {
    pic.push_back(c.picture), when.push_back(c.when), valid.push_back(c.valid), foot.push_back(c.footing);
    // APOS holds definition-line numbers, which at_rest copies into CPOS for the current column.
    pos.as_array()->items.push_back(Value::integer(c.line));
    keys.as_array()->items.push_back(c.after_keys);
  }
  mv.declare_private("APOS", pos);
  mv.declare_private("APIC", texts(pic));
  mv.declare_private("AWHEN", texts(when));
  mv.declare_private("AVALID", texts(valid));
  mv.declare_private("AFOOT", texts(foot));
  mv.declare_private("AGETKEY", keys);
  // db_columns appends the expressions of hidden computed columns to AROPER.
  mv.declare_private("AROPER", texts(d.at_rest));
}

// The column list through DB_COLUMNS, from the definition's columns.
Value build_columns(Runtime& rt, const Definition& d) {
  std::vector<std::string> exprs, heads, colours, widths;
  Value areas = Value::new_array();
  for (const Column& c : d.cols) {
    exprs.push_back(c.expr), heads.push_back(c.heading), colours.push_back(c.colour), widths.push_back(c.width);
    // M lines always pass kComputedArea, so make_column treats them as computed.
    areas.as_array()->items.push_back(Value::integer(c.field ? c.area : browse::kComputedArea));
  }
  return browse::db_columns(rt, texts(exprs), texts(heads), areas, texts(colours), texts(widths));
}

// The key bar of the N lines, NIL without any.
Value key_bar(Step& step, const Definition& d) {
  // A NIL NORT makes at_rest skip showing the key bar.
  if (d.bar.empty()) return {};
  std::vector<Value> lists;
  for (const auto& items : d.bar) {
    Value a = Value::new_array();
    for (const std::string& it : items) a.as_array()->items.push_back(Value::string(step.text(it)));
    lists.push_back(a);
  }
  return eval::call_function(step.rt(), "ONORTNEW", eval::Args(lists.data(), lists.size()));
}

}  // namespace

void procn11(Step& step) {
  Runtime& rt = step.rt();
  // The browse and what it runs are traced; the setting is back at the end.
  TraceOn tracing(rt);
  sc::Screen& scr = sc::screen_of(rt);
  sc::Keyboard& kb = sc::keyboard_of(rt);
  eval::Memvars& mv = rt.memvars();
  select_home(step);
  Settings s = read_string0(step);
  // String 1 is read only when Enter selects a record.
  Transition on_enter = s.select ? read_string1(step) : Transition{};
  std::string colours = read_colours(step);
  Definition d = read_definitions(step);
  // When no count is given, it is the number of columns marked freeze: two marked columns give NZZ
  // 2.
  if (s.frozen == 0) {
    s.frozen =
        std::count_if(d.cols.begin(), d.cols.end(), [](const Column& c) { return c.freeze; });
  }
  mv.declare_private("DB");
  mv.declare_private("COLUMNS");
  mv.declare_private("COLORS", Value::string(colours));
  mv.declare_private("CPOSS", Value::integer(s.start_col));
  mv.declare_private("CPOS", Value::integer(0));
  mv.declare_private("RATE", Value::integer(s.rate));
  mv.declare_private("NZZ", Value::integer(s.frozen));
  {
    Value memo = Value::new_array();
    for (size_t i = 0; i < d.memo_window.size(); ++i) {
      int v = d.memo_window[i];
      // Item 4 is turned into a colour string, which memo_window reads as such.
      memo.as_array()->items.push_back(i == 4 ? Value::string(step.colour(v)) : Value::integer(v));
    }
    mv.declare_private("MEMO_M", memo);
  }
  declare_lists(rt, d);
  // KODER is made public so that it outlives this procedure's privates; it is reset to 0.
  if (!mv.exists("KODER")) mv.declare_public("KODER");
  mv.assign("KODER", Value::integer(0));
  ui::WindowGuard guard(rt, s.restore ? std::optional<sc::Rect>(sc::Rect{}) : std::nullopt);
  until_break([&] {
    // The statements run on every pass, before the range keys are evaluated, so they can set what
    // those keys use.
    for (const std::string& st : d.statements) eval::evaluate(rt, st);
    const long fields = std::count_if(d.cols.begin(), d.cols.end(), [](const Column& c) { return c.field; });
    // Without a current index (or without field columns) the range is the
    // whole table.
    browse::GridSpec g;
    g.fields = fields;
    // A range exists only when there are field columns and an index is active.
    if (fields > 0 && as_long(fn(rt, "INDEXORD")) > 0) {
      auto range = std::make_shared<Range>(rt);
      if (d.has_start) range->start = eval::evaluate(rt, d.start_key), range->has_start = true;
      if (d.has_end) range->end = eval::evaluate(rt, d.end_key), range->has_end = true;
      range->condition = d.condition;
      // A current record outside the range is moved to the range's top before the grid starts.
      if (!range->inside()) range->top();
      // All three blocks share one Range through the shared_ptr, which stays alive as long as the
      // grid holds the blocks.
      g.top = eval::native_block([range](Runtime&, eval::Args) { return range->top(), Value(); });
      g.bottom = eval::native_block([range](Runtime&, eval::Args) { return range->bottom(), Value(); });
      g.condition = eval::native_block([range](Runtime&, eval::Args) { return Value::logical(range->inside()); });
    }

    std::vector<std::string> cl = ui::split(colours, ',');
    sc::Attr window = cl.empty() ? scr.colour() : sc::parse_colour(cl[0]);
    sc::Rect r = s.rect;
    // With a scroll bar, the bottom row is left uncleared because the bar is drawn there.
    scr.clear(s.scroll > 0 ? sc::Rect{r.top, r.left, r.bottom - 1, r.right} : r, window);
    if (s.frame > 0) scr.box(r, s.frame, window);
    if (s.shadow && r.bottom < scr.max_row() && r.right < scr.max_col()) scr.shadow(r);
    // The grid's last row is the frame's bottom line, where the footing
    // separator joins it; footings take one row above it instead, so that
    // they never cover the frame, and a scroll bar takes the bottom row.
    bool footings = std::any_of(d.cols.begin(), d.cols.end(), [](const Column& c) { return !c.footing.empty(); });
    // A framed rect of 2,5,20,70 gives a grid of 3,6,20,69, its bottom row on the frame line.
    g.area = s.frame > 0 ? sc::Rect{r.top + 1, r.left + 1, r.bottom, r.right - 1} : r;
    if (s.scroll > 0 || (footings && s.frame > 0)) g.area.bottom = r.bottom - 1;
    // With footings inside a frame, frame 1 is passed, which makes set_separators use the
    // single-line footing separator.
    g.frame = footings && s.frame > 0 ? 1 : s.frame;
    g.narrow = s.narrow;
    g.select = s.select;
    sc::ScrollBar hbar;
    if (s.scroll > 0) {
      hbar.rect = {r.bottom, r.left, r.bottom, r.right};
      hbar.colour = cl.empty() ? std::string("W/N") : cl[0];
      hbar.total = static_cast<int>(s.scroll);
      sc::draw(scr, hbar);
    }
    mv.declare_private("SCROL", Value::integer(s.scroll));
    // ASCROLL is NIL without a scroll bar; at_rest draws the bar only when SCROL is above 0.
    mv.declare_private("ASCROLL", s.scroll > 0 ? sc::to_value(hbar) : Value());
    mv.declare_private("NORT", key_bar(step, d));
    // The column list is rebuilt on every pass, because db_columns evaluates areas and widths
    // again.
    mv.assign("COLUMNS", build_columns(rt, d));
    // db_browse returns KODER, which it sets to 99 when the current record leaves the range.
    mv.assign("KODER", Value::integer(browse::db_browse(rt, g)));
    // In select mode Enter leaves through the string-1 transition, with RECNO as the chosen value.
    if (s.select && kb.last_key() == sc::kKeyEnter) {
      step.leave(on_enter);
      step.set_chosen(fn(rt, "RECNO"));
    }
  });
  // Keys still waiting are discarded once the browse ends.
  kb.clear();
}

void register_procn11(eval::Registry& reg) {
  browse::register_grid(reg);
  browse::register_edit(reg);
}

}  // namespace kvel::common
