// The lock functions of the shared drive (R_LOCK, F_LOCK, ASK_LOCK, ADD_REC,
// UN_LOCK, ULOCKC) and field access in another area (PUTFIELD, GETFIELD,
// PTFIELD, GTFIELD, DBSEEKK). Each works on the area it is given and
// reselects the caller's area before it returns. Every wait can be left
// with Esc.
#include <cmath>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/net.h"
#include "common/net_wait.h"
#include "common/procedure.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/rtl.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/store/api.h"
#include "platform/store/locks.h"

namespace kvel::common {

namespace {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace api = store::api;
using api::LockKind;

constexpr int kKeyF10 = -9;

Value arg(Args a, size_t i) { return a.size() > i ? a[i] : Value(); }

// Tries, then keeps trying every `step` seconds: with a limit until that many
// seconds are used (0: one attempt), without one until it works or Esc.
template <class Attempt>
bool keep_trying(Runtime& rt, const Value& limit, double step, Attempt attempt) {
  if (attempt()) return true;
  bool limited = limit.is_number();
  double seconds = limited ? limit.as_double() : 0;
  if (limited && seconds <= 0) return false;
  double deadline = clock_now(rt) + seconds;
  for (;;) {
    if (limited && clock_now(rt) >= deadline) return false;
    if (!pause_or_escape(rt, step)) return false;
    if (attempt()) return true;
  }
}

Value lock_with_limit(Runtime& rt, Args a, LockKind kind) {
  AreaSelect sel(rt, arg(a, 0));
  store::WorkArea* w = sel.area();
  if (!w) return Value::logical(false);
  return Value::logical(keep_trying(rt, arg(a, 1), 0.1, [&] { return api::try_lock(rt, *w, kind); }));
}

Value r_lock(Runtime& rt, Args a) { return lock_with_limit(rt, a, LockKind::Record); }
Value f_lock(Runtime& rt, Args a) { return lock_with_limit(rt, a, LockKind::Table); }

// The text assigned to F10 is put aside while the dialog runs, and back after.
class KeyTextAside {
 public:
  KeyTextAside(Runtime& rt, int key)
      : kb_(screen::keyboard_of(rt)), key_(key), text_(kb_.set_key_text(key, "")) {}
  ~KeyTextAside() { kb_.set_key_text(key_, text_); }
  KeyTextAside(const KeyTextAside&) = delete;
  KeyTextAside& operator=(const KeyTextAside&) = delete;

 private:
  screen::Keyboard& kb_;
  int key_;
  std::string text_;
};

std::string centred(const std::string& s, size_t width) {
  if (s.size() >= width) return s;
  size_t left = (width - s.size()) / 2;
  return std::string(left, ' ') + s + std::string(width - s.size() - left, ' ');
}

std::string table_name(store::WorkArea& w) {
  std::string p = w.dbf().path();
  size_t slash = p.find_last_of('/');
  std::string name = rtl::cp866::lower(slash == std::string::npos ? p : p.substr(slash + 1));
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  return name;
}

// ASK_LOCK(area, text colour, second colour, @flag, table switch)
Value ask_lock(Runtime& rt, Args a) {
  if (a.size() > 3) a.assign(3, Value::integer(0));
  LockKind kind = a.size() > 4 && !a[4].is_nil() ? LockKind::Table : LockKind::Record;
  AreaSelect sel(rt, arg(a, 0));
  store::WorkArea* w = sel.area();
  if (!w) {
    AlertSpec msg;
    int n = api::area_of(rt, arg(a, 0));
    msg.lines = {ru("Нет открытой базы в ") + std::to_string(n) + ru("-й области")};
    msg.colours = Value::new_array();
    msg.colours.as_array()->items = {Value::integer(13), Value::integer(77)};
    (void)clalert(rt, msg);
    return Value::logical(false);
  }
  if (api::try_lock(rt, *w, kind)) return Value::logical(true);
  KeyTextAside f10(rt, kKeyF10);
  BusyDialog d;
  d.box = {9, 10, 16, 69};
  d.text_colour = a.size() > 1 && a[1].is_string() && !a[1].as_string().empty() ? a[1].as_string()
                                                                                : colr(rt, 13);
  std::string what = kind == LockKind::Record
                         ? ru("Запись в файле ") + table_name(*w) + ru(".dbf захвачена другим пользователем")
                         : ru("Файл ") + table_name(*w) + ru(".dbf захвачен другим пользователем");
  d.lines = {{11, 12, centred(what, 57)}, {12, 30, ru("Продолжать попытки ?")}};
  // Whose lock it is, when the file system tells.
  std::string holder = kind == LockKind::Record
                           ? holder_text(w->dbf().fd(), store::kLockBase + w->recno(), 1)
                           : holder_text(w->dbf().fd(), store::kTableLockOffset, store::kTableLockLength);
  if (!holder.empty()) d.lines.push_back({13, 12, centred(holder, 57)});
  d.buttons = {{14, 16, ru(" Продолжать ... секунд(ы) ")}, {14, 50, ru("  Отказаться  ")}};
  d.seconds_col = 28;
  d.seconds = 5;
  screen::Keyboard& kb = screen::keyboard_of(rt);
  for (;;) {
    int choice = ask_busy(rt, d);
    if (choice == 1) return Value::logical(false);
    if (choice != 0) continue;  // Esc: the menu again
    double until = clock_now(rt) + (d.seconds - 1);
    for (;;) {
      if (api::try_lock(rt, *w, kind)) {
        granted_tone(rt);
        return Value::logical(true);
      }
      if (clock_now(rt) > until) break;
      int key = kb.inkey(rt, 0.1);
      if (key == screen::kKeyEsc || key == kKeyF10) break;
    }
  }
}

// ADD_REC(limit): appends a blank record, retrying every half second while
// another workstation holds the append lock.
Value add_rec(Runtime& rt, Args a) {
  store::WorkArea* w = store::store(rt).current();
  if (!w) return Value::logical(false);
  bool appended = false;
  (void)keep_trying(rt, arg(a, 0), 0.5, [&] {
    appended = api::append_blank(rt, *w);
    // Only a refused append lock is worth another attempt.
    return appended || !api::net_error(rt);
  });
  return Value::logical(appended);
}

Value un_lock(Runtime& rt, Args a) {
  AreaSelect sel(rt, arg(a, 0));
  if (store::WorkArea* w = sel.area()) api::unlock_all(rt, *w);
  return {};
}

Value ulockc(Runtime& rt, Args a) {
  AreaSelect sel(rt, arg(a, 0));
  if (store::WorkArea* w = sel.area()) {
    if (api::commit(rt, *w)) api::unlock_all(rt, *w);
  }
  return Value::logical(true);
}

std::string field_name(Args a, size_t i) {
  return a.size() > i && a[i].is_string() ? std::string(a[i].as_string()) : std::string();
}

// PUTFIELD(area, field, value): writes under a record lock of its own when
// the record is not locked already; only that lock is released after, the
// caller's other locks stay.
Value putfield(Runtime& rt, Args a) {
  AreaSelect sel(rt, arg(a, 0));
  store::WorkArea* w = sel.area();
  if (!w) return Value::logical(false);
  uint32_t rec = w->recno();
  bool held = !w->shared() || w->table_locked() || w->holds_lock(rec);
  if (!held && !api::try_lock(rt, *w, LockKind::Record, true)) return Value::logical(false);
  bool ok = api::put_field(rt, *w, field_name(a, 1), arg(a, 2));
  if (!held) api::unlock_record(rt, *w, rec);
  return Value::logical(ok);
}

// GETFIELD(area, field): the field as it stands on disk now.
Value getfield(Runtime& rt, Args a) {
  AreaSelect sel(rt, arg(a, 0));
  store::WorkArea* w = sel.area();
  if (!w) return {};
  if (!w->eof() && !api::go_to(rt, *w, w->recno())) return {};
  return api::get_field(rt, *w, field_name(a, 1)).value_or(Value());
}

Value ptfield(Runtime& rt, Args a) {
  AreaSelect sel(rt, arg(a, 0));
  if (store::WorkArea* w = sel.area()) (void)api::put_field(rt, *w, field_name(a, 1), arg(a, 2));
  return Value::logical(true);
}

Value gtfield(Runtime& rt, Args a) {
  AreaSelect sel(rt, arg(a, 0));
  store::WorkArea* w = sel.area();
  if (!w) return {};
  return api::get_field(rt, *w, field_name(a, 1)).value_or(Value());
}

bool same_key(const Value& found, const Value& want) {
  if (found.is_string() && want.is_string()) {
    std::string f = found.as_string(), k = want.as_string();
    while (!f.empty() && f.back() == ' ') f.pop_back();
    while (!k.empty() && k.back() == ' ') k.pop_back();
    return f == k;
  }
  if (found.is_number() && want.is_number()) return found.as_double() == want.as_double();
  if (found.is_date() && want.is_date()) return found.as_date() == want.as_date();
  return false;
}

// DBSEEKK(area, key): found with exactly that whole key.
Value dbseekk(Runtime& rt, Args a) {
  AreaSelect sel(rt, arg(a, 0));
  store::WorkArea* w = sel.area();
  Value key = arg(a, 1);
  if (!w || rtl::is_empty(key) || w->order() == 0) return Value::logical(false);
  if (!api::run(rt, "DBSEEKK", [&] { return w->seek(rt, key, false, false); }) || !w->found())
    return Value::logical(false);
  store::Order* o = w->order_at(w->order());
  if (!o || o->key_block.is_nil()) return Value::logical(true);
  Value found = store::store(rt).eval_in(rt, w->number(), o->key_block);
  return Value::logical(same_key(found, key));
}

}  // namespace

void register_net_lock(eval::Registry& reg) {
  reg.function("R_LOCK", r_lock);       // lock the current record, retrying for a while
  reg.function("F_LOCK", f_lock);       // lock the table, retrying for a while
  reg.function("ASK_LOCK", ask_lock);   // lock with the waiting dialog
  reg.function("ADD_REC", add_rec);     // append, retrying while the append lock is taken
  reg.function("UN_LOCK", un_lock);     // release the area's locks
  reg.function("ULOCKC", ulockc);       // commit and release
  reg.function("PUTFIELD", putfield);   // write a field under a lock of its own
  reg.function("GETFIELD", getfield);   // read a field as it is on disk
  reg.function("PTFIELD", ptfield);     // write a field in another area
  reg.function("GTFIELD", gtfield);     // read a field in another area
  reg.function("DBSEEKK", dbseekk);     // seek the exact whole key
}

}  // namespace kvel::common
