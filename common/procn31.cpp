/*
 * Shows one record of a table, or a set of memory variables, as a card of labels and fields and
 * lets the user edit one field at a time. Card::run reads the box, the colours and the work area
 * from the first parameter, and read_lines reads the other lines. Each pass of the outer loop
 * calls build(), which rereads the record and makes one GetField per "G" line. The inner loop then
 * waits on the current field and sends editing keys to edit() and movement keys to move(). Setting
 * refresh_ (on a timeout or a record move) starts a new build; leave_ ends both loops.
 */
#include "common/procn31.h"

#include <memory>
#include <string>
#include <vector>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/field_edit.h"
#include "common/obl.h"
#include "common/service.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/screen/colour.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/store/api.h"
#include "platform/store/store.h"
#include "platform/ui/callback.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"
#include "platform/rtl/console_settings.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace api = store::api;
namespace sc = screen;

namespace {

// How long the card waits for a key; a wait that ends with no key rereads the record and draws the
// card again.
constexpr double kRefreshSeconds = 5;

std::string trim(std::string_view s) { return std::string(ui::trim(s, " \t")); }
// Only a logical true counts, so a number, a string or NIL makes a condition fail.
bool truthy(const Value& v) { return v.is_logical() && v.as_logical(); }

// An expression field: "&" first means its value is evaluated once more.
Value eval_field(Runtime& rt, const std::string& text) {
  std::string t = trim(text);
  if (t.empty()) return {};
  if (t[0] == '&') {
    Value v = eval::evaluate(rt, t.substr(1));
    return v.is_string() ? eval::evaluate(rt, v.as_string()) : v;
  }
  return eval::evaluate(rt, t);
}
bool condition(Runtime& rt, const std::string& text) {
  // An empty condition holds, so a card line with no edit, check or display condition is always
  // allowed.
  return trim(text).empty() || truthy(eval_field(rt, text));
}

// A line of the card: a text ("*", "S") or a field ("G").
struct Item {
  char kind = 0;
  // row and col are offsets from the box's top and left. colour is either a number in digits or an
  // expression that yields a colour string. For "G" lines, expr names the field or variable that
  // is shown.
  std::string row, col, colour, expr, picture, cond;
  std::string edit, check, on_enter;  // fields
  int after = -1;                     // "S": the field it follows (-1: none)
  size_t drawn = 0;                   // columns written last time
};

// Holds one run of the card: the layout lines, the GetFields rebuilt from the record, and the
// cursor state shared by run, move and edit.
class Card {
 public:
  Card(Step& step) : step_(step), rt_(step.rt()), scr_(sc::screen_of(rt_)), kb_(sc::keyboard_of(rt_)) {}
  void run();

 private:
  void read_lines();
  FieldPlace place_of(const std::string& name);
  int coordinate(const std::string& f, int origin);
  sc::Attr colour_of(const std::string& f, sc::Attr fallback);
  void draw_text(Item& it);
  void draw_texts(int after);
  void build();
  void show_field(size_t i, bool current);
  bool move(int key);
  bool edit(size_t i, int key);
  // Null when no area was given, or when the given area has no table open; fields then refer to
  // memory variables.
  store::WorkArea* table() { return area_ ? store::store(rt_).area(area_) : nullptr; }

  Step& step_;
  Runtime& rt_;
  sc::Screen& scr_;
  sc::Keyboard& kb_;
  // Filled by run from the first parameter. A box whose corners coincide is neither cleared nor
  // framed.
  sc::Rect box_{};
  sc::Attr text_attr_ = sc::kDefaultAttr, field_attr_ = sc::kDefaultAttr;
  std::string text_colour_, field_colour_;
  int area_ = 0;
  std::vector<Item> fixed_, texts_, fields_;
  // One list of labels per "N" line, at most four; each list becomes one argument of ONORTNEW.
  std::vector<std::vector<std::string>> bar_;
  std::vector<std::string> statements_;
  // Parallel to fields_. build() fills both again from scratch, so an index into fields_ also
  // indexes these.
  std::vector<std::shared_ptr<ui::GetField>> gets_;
  std::vector<FieldPlace> places_;
  // current_ is an index into gets_. direction_ is +1 or -1 after the last move and decides which
  // way fields that may not be edited are passed over.
  size_t current_ = 0;
  int direction_ = 1;
  bool refresh_ = false, leave_ = false;
};

void Card::read_lines() {
  for (size_t n = 2; n <= step_.count(); ++n) {
    std::vector<std::string> f = ctoa(step_.param(n), ";");
    auto part = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
    std::string kind = trim(part(0));
    if (!kind.empty() && kind[0] == '&') kind = field_text(rt_, kind);
    kind = rtl::cp866::upper(trim(kind));
    if (kind == "N") {
      std::vector<std::string> labels;
      for (size_t i = 1; i < f.size(); ++i) labels.push_back(trim(f[i]));
      // A fifth or later "N" line is dropped.
      if (bar_.size() < 4) bar_.push_back(labels);
    } else if (kind == "#") {
      statements_.push_back(part(1));
    } else if (kind == "*" || kind == "S" || kind == "G") {
      Item it;
      it.kind = kind[0];
      it.row = part(1);
      it.col = part(2);
      it.colour = part(3);
      it.expr = trim(part(4));
      it.picture = part(5);
      if (kind == "G") {
        it.edit = part(6);
        it.check = part(7);
        it.on_enter = part(8);
        fields_.push_back(it);
      } else {
        it.cond = part(6);
        it.after = static_cast<int>(fields_.size()) - 1;
        (kind == "*" ? fixed_ : texts_).push_back(it);
      }
    }
  }
}

// The name may be given as an "&" expression. It is resolved with the card's area as the default;
// a resolved area of 0 is treated by build's block as a memory variable.
FieldPlace Card::place_of(const std::string& raw) {
  std::string name = trim(raw);
  if (!name.empty() && name[0] == '&') name = field_text(rt_, name);
  return field_place(rt_, name, area_);
}

// The text is read as a number relative to the origin: a row of "3" in a box whose top is 5 gives
// screen row 8.
int Card::coordinate(const std::string& f, int origin) {
  return origin + static_cast<int>(field_number(rt_, f, 0));
}

sc::Attr Card::colour_of(const std::string& f, sc::Attr fallback) {
  std::string t = trim(f);
  if (t.empty()) return fallback;
  // A text made only of digits, such as "14", is a colour number turned into a colour string by
  // colr. Anything else is evaluated, and a result that is not a string keeps the fallback.
  if (t.find_first_not_of("0123456789") == std::string::npos) return sc::parse_colour(colr(rt_, std::stol(t)));
  Value v = eval_field(rt_, t);
  return v.is_string() ? sc::parse_colour(v.as_string(), fallback) : fallback;
}

// A text drawn again covers what it showed before: a shorter value, or none
// when its condition no longer holds, leaves no characters of the old one.
void Card::draw_text(Item& it) {
  std::string text;
  if (condition(rt_, it.cond)) {
    Value v = eval_field(rt_, it.expr);
    std::vector<Value> a{v, Value::string(trim(it.picture))};
    Value shown = eval::call_function(rt_, "TRANSFORM", Args(a.data(), a.size()));
    if (shown.is_string()) text = shown.as_string();
  }
  size_t width = text.size();
  // Example: a text last drawn 10 columns wide that now gives "abc" is padded to 10 with spaces,
  // so the old tail is blanked; drawn becomes 3, so the next draw covers only those.
  if (text.size() < it.drawn) text.resize(it.drawn, ' ');
  it.drawn = width;
  // When the text is empty and nothing was drawn before, nothing is written.
  if (!text.empty()) {
    scr_.write(coordinate(it.row, box_.top), coordinate(it.col, box_.left), text, colour_of(it.colour, text_attr_));
  }
}

void Card::draw_texts(int after) {
  for (Item& it : texts_) {
    if (it.after == after) draw_text(it);
  }
}

// The fields from the current record, each with its own texts after it.
void Card::build() {
  if (store::WorkArea* w = table()) {
    // Read again from the disk: another workstation may have changed it.
    if (!w->eof()) (void)api::go_to(rt_, *w, w->recno());
  }
  // The texts that come before the first field, which have after equal to -1.
  draw_texts(-1);
  gets_.clear();
  places_.clear();
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Item& it = fields_[i];
    FieldPlace p = place_of(it.expr);
    places_.push_back(p);
    // The GetField's block. A non-NIL argument is stored first, and then the current value is read
    // back. With area 0 the value goes to the memory variable; otherwise it goes into the record's
    // field, and position 0 reads nothing, giving NIL.
    Value block = eval::native_block([p](Runtime& rt, Args a) -> Value {
      store::Store& st = store::store(rt);
      if (p.area == 0) {
        if (a.size() > 0 && !a[0].is_nil()) rt.memvars().assign(p.variable, a[0]);
        Value* v = rt.memvars().find(p.variable);
        return v ? *v : Value();
      }
      if (a.size() > 0 && !a[0].is_nil()) (void)st.put(rt, p.area, p.pos, a[0]);
      Value out;
      if (p.pos > 0) (void)st.get(rt, p.area, p.pos, out);
      return out;
    });
    std::string picture = trim(it.picture);
    if (!picture.empty() && picture[0] == '&') picture = field_text(rt_, picture);
    sc::Attr own = colour_of(it.colour, text_attr_);
    // The colour pair is the field's own colour when not selected and the card's field colour when
    // selected.
    auto g = std::make_shared<ui::GetField>(coordinate(it.row, box_.top), coordinate(it.col, box_.left), block,
                                            trim(it.expr), picture, sc::colour_string(own) + "," + field_colour_);
    gets_.push_back(g);
    // Every field is first drawn unselected; run highlights the current one when it waits on it.
    show_field(i, false);
    draw_texts(static_cast<int>(i));
  }
}

// The current field uses the card's field colour; the others use their own colour, or the text
// colour when they have none.
void Card::show_field(size_t i, bool current) {
  ui::GetField& g = *gets_[i];
  sc::Attr a = current ? field_attr_ : colour_of(fields_[i].colour, text_attr_);
  scr_.write(g.row, g.col, g.shown_text(rt_), a);
}

// Movement keys; false for any other key.
bool Card::move(int key) {
  // With no fields this is 0, so the moves within the card stay at index 0.
  size_t last = gets_.empty() ? 0 : gets_.size() - 1;
  store::WorkArea* w = table();
  // Record moves run only when there is a table. refresh_ is set either way, so build() runs again
  // and rereads the record.
  auto go = [&](auto op) {
    if (w) (void)api::run(rt_, "DBSKIP", op);
    refresh_ = true;
  };
  switch (key) {
    case sc::kKeyDown:
    // Enter acts as Down. Both record the direction used when passing over fields that may not be
    // edited.
    case sc::kKeyEnter:
      if (current_ < last) ++current_;
      direction_ = 1;
      return true;
    case sc::kKeyUp:
      if (current_ > 0) --current_;
      direction_ = -1;
      return true;
    case sc::kKeyPgDn:
      go([&] {
        os::Status s = w->skip(rt_, 1);
        // A skip past the last record lands on the bottom record, so PgDn never leaves the card at
        // end of file.
        return s.ok() && w->eof() ? w->go_bottom(rt_) : s;
      });
      return true;
    case sc::kKeyPgUp:
      go([&] { return w->skip(rt_, -1); });
      return true;
    case sc::kKeyCtrlPgUp:
      go([&] { return w->go_top(rt_); });
      return true;
    case sc::kKeyCtrlPgDn:
      go([&] { return w->go_bottom(rt_); });
      return true;
    case sc::kKeyCtrlHome:
      current_ = 0;
      return true;
    case sc::kKeyCtrlEnd:
      current_ = last;
      return true;
    case sc::kKeyIns:
      // Toggles the console's insert mode, which the field editor works in.
      rtl::console_settings(rt_).insert = !rtl::console_settings(rt_).insert;
      return true;
    default:
      return false;
  }
}

// Keys that start editing the field: the cursor keys, Del, and the listed character code ranges.
bool editing_key(int k) {
  return k == sc::kKeyHome || k == sc::kKeyEnd || k == sc::kKeyLeft || k == sc::kKeyRight || k == sc::kKeyDel ||
         (k >= 32 && k <= 127) || (k >= 128 && k <= 175) || (k >= 224 && k <= 242);
}

// The field edited alone under its record's lock. False when the card is to
// be left (F10).
bool Card::edit(size_t i, int key) {
  const FieldPlace& p = places_[i];
  store::WorkArea* w = p.area ? store::store(rt_).area(p.area) : nullptr;
  if (p.area && (!w || w->eof())) return true;  // no table there, or no record to edit
  bool lock = w && w->shared() && !w->table_locked() && !w->holds_lock(w->recno());
  if (lock && !api::try_lock(rt_, *w, api::LockKind::Record, true)) {
    AlertSpec m;
    m.lines = {ru("Запись занята другим пользователем")};
    m.colours = list_of_colours({13, 2, 77});
    clalert(rt_, m);
    return true;  // the key is dropped, the field stays as it is
  }
  if (w) (void)api::go_to(rt_, *w, w->recno());  // edited as it stands now
  ui::GetField& g = *gets_[i];
  g.colour = field_colour_ + "," + field_colour_;
  // The when clause is cleared so the field is always entered; the card's edit condition was
  // already checked in run.
  g.when = Value();
  g.valid = trim(fields_[i].check).empty() ? Value() : Value::string(trim(fields_[i].check));
  int last = read_alone(rt_, gets_[i], key);
  if (w) {
    if (api::commit(rt_, *w) && lock) api::unlock_record(rt_, *w, w->recno());
  }
  // The key that ended the edit is handled as the card's own. Esc only ends the edit, and F10
  // leaves the card; any other key goes to move(), so ending with Enter or Down goes to the next
  // field.
  if (last == kKeyF10) return false;
  if (last != sc::kKeyEsc) move(last);
  return true;
}

// The first parameter holds fixed positions, counted from offset 0. Two characters each at offsets
// 7, 9, 11 and 13 give top, left, bottom and right. Offsets 15 and 17 give the text and field
// colour numbers. Offset 19 is the keep flag "1", offset 20 the frame, and two characters at
// offset 21 the area.
void Card::run() {
  Runtime& rt = rt_;
  const std::string& s = step_.param(1);
  auto chars = [&](size_t from, size_t n) { return s.size() > from ? s.substr(from, n) : std::string(); };
  box_ = {static_cast<int>(field_number(rt, chars(7, 2), 0)), static_cast<int>(field_number(rt, chars(9, 2), 0)),
          static_cast<int>(field_number(rt, chars(11, 2), 0)), static_cast<int>(field_number(rt, chars(13, 2), 0))};
  text_colour_ = colr(rt, field_number(rt, chars(15, 2), 1));
  field_colour_ = colr(rt, field_number(rt, chars(17, 2), 1));
  text_attr_ = sc::parse_colour(text_colour_);
  field_attr_ = sc::parse_colour(field_colour_);
  bool keep = chars(19, 1) == "1";
  std::string frame = trim(chars(20, 1));
  std::string area = trim(chars(21, 2));
  if (!area.empty()) {
    // An area in digits is a number; anything else is an alias or an "&" expression evaluated into
    // an area. An area with no table becomes 0, and the card then works on memory variables.
    area_ = area.find_first_not_of("0123456789") == std::string::npos
                ? std::stoi(area)
                : api::area_of(rt, field_value(rt, area[0] == '&' ? area : "&" + area));
    if (area_ && !table()) area_ = 0;
  }
  // A table left past its last record (after a loop over it) shows its
  // first record rather than an empty card.
  if (store::WorkArea* w = table(); w && w->eof()) (void)api::run(rt, "DBGOTOP", [&] { return w->go_top(rt); });
  read_lines();

  // The card's table is selected while it runs, so that its fields need no
  // alias in the card's expressions; the caller's area comes back after.
  store::Store& st = store::store(rt);
  // The destructor runs on any exit from run, including an exception, so the caller's area is
  // always selected again.
  struct Reselect {
    store::Store& st;
    int was;
    ~Reselect() { st.select(was); }
  } reselect{st, st.selected()};
  if (area_) st.select(area_);
  ui::WindowGuard guard(rt);
  if (keep) guard.keep_picture();
  // The "#" lines are evaluated once, in order, before anything is drawn.
  for (const std::string& statement : statements_) eval::evaluate(rt, statement);
  std::vector<Value> lists;
  // Without "N" lines the bar gets two default labels.
  if (bar_.empty()) bar_.push_back({ru("1Помощь"), ru("0Выход")});
  for (const auto& labels : bar_) {
    Value l = Value::new_array();
    for (const std::string& t : labels) l.as_array()->items.push_back(Value::string(step_.text(t)));
    lists.push_back(l);
  }
  Value nort = eval::call_function(rt, "ONORTNEW", Args(lists.data(), lists.size()));
  // NORT and IGET are private, so they last for this run. IGET is kept at the 1-based number of
  // the current field, so expressions can test which field is current.
  rt.memvars().declare_private("NORT", nort);
  rt.memvars().declare_private("IGET", Value::integer(1));
  eval::call_function(rt, "ONORTDISP", Args(&nort, 1));
  if (box_.top != box_.bottom || box_.left != box_.right) {
    scr_.clear(box_, text_attr_);
    // Frame "0" draws no frame, "2" a double one, and anything else a single one.
    if (frame != "0") scr_.box(box_, frame == "2" ? 2 : 1, text_attr_);
  }
  // Fixed texts are drawn once only; they are not redrawn on refresh.
  for (Item& it : fixed_) draw_text(it);

  while (!leave_) {
    refresh_ = false;
    build();
    // With no fields, any key is passed to move(), so PgUp and PgDn still change the record. Each
    // pass ends with continue, so the card is rebuilt after every key or timeout.
    if (gets_.empty()) {
      // Nothing to edit: the card is shown until it is left.
      int key = kb_.inkey(rt, kRefreshSeconds);
      if (key == sc::kKeyEsc || key == kKeyF10) leave_ = true;
      move(key);
      continue;
    }
    // Limited to twice the number of fields. When no field may be edited, skipping stops and the
    // card waits on the current field, where editing keys then do nothing.
    size_t passed = 0;  // fields passed over in a row because they may not be edited
    while (!refresh_ && !leave_) {
      current_ = std::min(current_, gets_.size() - 1);
      rt.memvars().assign("IGET", Value::integer(static_cast<int64_t>(current_) + 1));
      const Item& it = fields_[current_];
      // Evaluated on every pass that waits on this field, including after a key that leaves the
      // cursor where it is.
      if (!trim(it.on_enter).empty()) eval_field(rt, it.on_enter);
      bool editable = condition(rt, it.edit);
      if (!editable && passed < 2 * gets_.size()) {
        ++passed;
        // The skip reverses at either end. Example with 3 fields: moving down onto field 2 (the
        // last), which may not be edited, flips the direction to -1 and lands on field 1.
        if ((direction_ > 0 && current_ + 1 >= gets_.size()) || (direction_ < 0 && current_ == 0)) {
          direction_ = -direction_;
        }
        // Passed over without looking at the keyboard: keys typed ahead are
        // for the field the move lands on.
        if (gets_.size() > 1) current_ += direction_ > 0 ? 1 : static_cast<size_t>(-1);
        continue;
      }
      passed = 0;
      show_field(current_, true);
      scr_.set_pos(gets_[current_]->row, gets_[current_]->col);
      std::vector<Value> wait{Value::number(kRefreshSeconds, 0, 0)};
      Value got = eval::call_function(rt, "INKEYWAIT", Args(wait.data(), wait.size()));
      // A timeout, or a result that is not a number, gives 0, which triggers a refresh.
      int key = got.is_number() ? static_cast<int>(got.as_int()) : 0;
      size_t was = current_;
      if (key == 0) {
        refresh_ = true;
      } else if (key == sc::kKeyEsc || key == kKeyF10) {
        leave_ = true;
      } else if (editing_key(key)) {
        if (editable && !edit(current_, key)) leave_ = true;
      } else if (key == sc::kKeyDown || key == sc::kKeyEnter || key == sc::kKeyUp || key == sc::kKeyPgDn ||
                 key == sc::kKeyPgUp || key == sc::kKeyCtrlPgUp || key == sc::kKeyCtrlPgDn ||
                 key == sc::kKeyCtrlHome || key == sc::kKeyCtrlEnd || key == sc::kKeyIns) {
        // Movement is allowed only while the field's check condition holds, so an invalid value
        // keeps the cursor on the field.
        if (condition(rt, it.check)) move(key);
      }
      // The field that was left is drawn unselected with its texts. If the cursor did not move,
      // the next pass highlights it again.
      if (was < gets_.size()) {
        show_field(was, false);
        draw_texts(static_cast<int>(was));
      }
    }
  }
}

}  // namespace

void procn31(Step& step) {
  step.jump();
  Card card(step);
  card.run();
}

}  // namespace kvel::common
