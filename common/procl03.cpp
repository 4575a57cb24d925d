/*
 * Packs tables and handles records marked for deletion. A record is marked when its numeric field
 * P_U holds 1, and DELPACK sets or clears that mark. delete_marked turns the marks into deletion
 * flags, and api::rewrite then writes the table without the deleted records. procl03 does this for
 * each area named in its parameters, and F_PACK does it for one area. Progress windows come from
 * scan and advance through scanir, and build_index and DBCREATEIND build .ntx index files.
 */
#include "common/procl03.h"

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/net.h"
#include "common/net_wait.h"
#include "common/publics.h"
#include "common/scrolbar.h"
#include "platform/eval/eval.h"
#include "platform/rtl/rtl.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/store/api.h"
#include "platform/ui/window.h"

namespace kvel::common {

namespace {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace api = store::api;

// A record counts as marked only when the table has a P_U field holding the number 1; a missing
// field, a non-numeric value or any other number means unmarked.
bool marked(Runtime& rt, store::WorkArea& w) {
  if (!api::has_field(w, "P_U")) return false;
  auto v = api::get_field(rt, w, "P_U");
  return v && v->is_number() && v->as_int() == 1;
}

}  // namespace

// Deletes the records with P_U = 1 in natural order; `step` after each record.
bool delete_marked(Runtime& rt, store::WorkArea& w, const std::function<void()>& step) {
  if (!api::require_exclusive(rt, w, "PACK")) return false;
  // Records are visited by number from 1 to count, so the natural order is used whatever index is
  // active; a failed move or write stops the loop with false.
  for (uint32_t r = 1; r <= w.count(); ++r) {
    if (!api::go_to(rt, w, r)) return false;
    if (!w.deleted() && marked(rt, w) && !api::set_deleted(rt, w, true)) return false;
    // The callback runs for every record, marked or not, so a progress window whose total is the
    // record count advances to its end.
    if (step) step();
  }
  return true;
}

namespace {

// Opens a progress window for `total` steps; the returned state is what scanir advances.
Value progress(Runtime& rt, long total, const std::string& title) {
  ScanSpec s;
  s.total = total;
  s.title = title;
  return scan(rt, s);
}

// PACK_DBT(area): the table rewritten without its deleted records, memo
// file included; the caller's area stays selected.
Value pack_dbt(Runtime& rt, Args a) {
  // The area named by the first argument is selected for the call; the rewrite's result is
  // dropped, so PACK_DBT returns nil either way.
  AreaSelect c(rt, a.size() > 0 ? a[0] : Value());
  if (store::WorkArea* w = c.area()) (void)api::rewrite(rt, *w);
  return {};
}

// F_PACK(area, progress, marked first)
Value f_pack(Runtime& rt, Args a) {
  AreaSelect c(rt, a.size() > 0 ? a[0] : Value());
  store::WorkArea* w = c.area();
  if (!w) return Value::logical(true);
  // The progress switch is on for any value other than nil and .F.; for example 1 or "Y" turn it
  // on.
  bool show = a.size() > 1 && !a[1].is_nil() && !(a[1].is_logical() && !a[1].as_logical());
  std::string title = ru(" Реорганизация информации ");
  // Marked records are deleted only when a third argument is given; a failure there skips the
  // rewrite but still returns .T., as every path does.
  if (a.size() > 2 && !a[2].is_nil()) {
    // This guard is scoped to the block, so its window is gone before the rewrite's guard opens
    // another.
    ui::WindowGuard guard(rt);
    Value state = show ? progress(rt, w->count(), title) : Value();
    if (!delete_marked(rt, *w, [&] {
          if (show) scanir(rt, state);
        }))
      return Value::logical(true);
  }
  ui::WindowGuard guard(rt);
  // The rewrite counts as one step, so its progress window has a total of 1.
  Value state = show ? progress(rt, 1, title) : Value();
  if (api::rewrite(rt, *w) && show) scanir(rt, state);
  return Value::logical(true);
}

// FZAP(area, progress)
Value fzap(Runtime& rt, Args a) {
  AreaSelect c(rt, a.size() > 0 ? a[0] : Value());
  store::WorkArea* w = c.area();
  if (!w) return {};
  bool show = a.size() > 1 && !a[1].is_nil() && !(a[1].is_logical() && !a[1].as_logical());
  ui::WindowGuard guard(rt);
  Value state = show ? progress(rt, 1, ru("Очищается база ") + w->alias()) : Value();
  if (api::zap(rt, *w) && show) scanir(rt, state);
  return {};
}

// DBCREATEIND(index file, key text, key block)
Value dbcreateind(Runtime& rt, Args a) {
  // Works on the current area, not on an argument; both the file name and the key text must be
  // strings, or nothing is done.
  store::WorkArea* w = store::store(rt).current();
  if (!w || a.size() < 2 || !a[0].is_string() || !a[1].is_string()) return {};
  store::IndexSpec spec;
  spec.path = api::path_of(rt, trim_blanks(a[0].as_string()), ".ntx");
  spec.key_text = a[1].as_string();
  if (a.size() > 2 && a[2].is_block()) spec.key_block = a[2];
  (void)api::create_index(rt, *w, spec);
  return {};
}

Value colours(std::initializer_list<int> list) {
  Value v = Value::new_array();
  for (int c : list) v.as_array()->items.push_back(Value::integer(c));
  return v;
}

// Another record not marked for deletion with the key of the current one,
// in the current order; the area stands on the current record again after.
bool key_taken(Runtime& rt, store::WorkArea& w, const Value& key, uint32_t rec) {
  // Without an active order there is no key to compare, so nothing counts as taken.
  store::Order* o = w.order_at(w.order());
  if (!o) return false;
  bool taken = false;
  // A failed seek, or one that finds nothing, means no other record holds the key.
  if (api::run(rt, "DELPACK", [&] { return w.seek(rt, key, false, false); }) && w.found()) {
    store::Store& st = store::store(rt);
    while (!w.eof() && !taken) {
      Value k = st.eval_in(rt, w.number(), o->key_block);
      // Only string keys are compared; a non-string key ends the scan at once, so such a key is
      // never reported as taken.
      if (!(k.is_string() && key.is_string() ? k.as_string() == key.as_string() : false)) break;
      // The record itself and records still marked for deletion don't count.
      if (w.recno() != rec && !marked(rt, w)) taken = true;
      if (!api::run(rt, "DELPACK", [&] { return w.skip(rt, 1); })) break;
    }
  }
  (void)api::go_to(rt, w, rec);
  return taken;
}

// DELPACK(strict): marks the current record for deletion (P_U = 1) or
// restores a marked one, after a question; a restore that would repeat the
// key of an active record is refused with the strict switch.
Value delpack(Runtime& rt, Args a) {
  store::WorkArea* w = store::store(rt).current();
  if (!w || w->eof()) return {};
  screen::Keyboard& kb = screen::keyboard_of(rt);
  const uint32_t rec = w->recno();
  store::Order* o = w->order_at(w->order());
  // The current record's key in the active order, or nil without one; it drives the duplicate
  // check and the repositioning after a deletion.
  Value key = o ? store::store(rt).eval_in(rt, w->number(), o->key_block) : Value();
  Value* ind_ord = rt.memvars().find("IND_ORD");
  // The duplicate check needs an active order; when a private IND_ORD exists, it must also be
  // non-empty.
  bool check = ind_ord ? !rtl::is_empty(*ind_ord) && w->order() != 0 : w->order() != 0;
  bool restore = marked(rt, *w);
  AlertSpec q;
  if (restore) {
    q.lines = {ru(" Восстановить информацию ?")};
    if (check && key_taken(rt, *w, key, rec)) {
      q.colours = colours({13, 2, 77});
      // The strict switch counts as on for any value but nil and .F.; the restore is then refused
      // after the warning.
      if (a.size() > 0 && !a[0].is_nil() && !(a[0].is_logical() && !a[0].as_logical())) {
        q.lines = {ru("ВНИМАНИЕ !"), ru(" Информация уже существует "),
                   ru("Восстановление не допускается")};
        (void)clalert(rt, q);
        return {};
      }
      q.lines = {ru("ВНИМАНИЕ !"), ru(" Информация уже существует "), ru("Восстановить ?")};
    }
  } else {
    q.lines = {ru(" Удалить информацию ? ")};
    q.colours = colours({2, 53, 83});
  }
  q.buttons = {ru("  Да  "), ru("  Нет  ")};
  // Button 1 is "Да"; Esc or "Нет" put Esc into the keyboard and leave the record unchanged.
  if (clalert(rt, q).value_or(0) != 1) {
    kb.put(screen::kKeyEsc);
    return {};
  }
  // Nothing is written unless the record lock is obtained.
  if (!api::try_lock(rt, *w, api::LockKind::Record)) return {};
  if (api::has_field(*w, "STATUS"))
    (void)api::put_field(rt, *w, "STATUS", Value::string(restore ? "" : ru("Удалено")));
  (void)api::put_field(rt, *w, "P_U", Value::integer(restore ? 0 : 1));
  // A restore leaves the area on the record, unlocks it and puts Esc, without the commit or the
  // repositioning below.
  if (restore) {
    api::unlock_all(rt, *w);
    kb.put(screen::kKeyEsc);
    return {};
  }
  (void)api::commit(rt, *w);
  // After marking, the area is placed by a soft seek on the old key, or on the last record when
  // that seek runs past the end; without a key it returns to the record by number.
  if (o && !key.is_nil()) {
    (void)api::run(rt, "DELPACK", [&] { return w->seek(rt, key, true, false); });
    if (w->eof()) (void)api::run(rt, "DELPACK", [&] { return w->skip(rt, -1); });
  } else {
    (void)api::go_to(rt, *w, rec);
  }
  api::unlock_all(rt, *w);
  return {};
}

}  // namespace

void build_index(Runtime& rt, store::WorkArea& a, const std::string& dir, const std::string& name,
                 const std::string& key, int alert_colour, const std::function<void()>& progress) {
  // An empty name does nothing; on a shared table require_exclusive raises the store's error.
  if (name.empty() || !api::require_exclusive(rt, a, "INDEX")) return;
  store::IndexSpec spec;
  spec.path = api::path_of(rt, dir + name, ".ntx");
  spec.key_text = key;
  // With no key given, the existing index file is opened as the only order, so the key expression
  // stored in its header can be reused for the rebuild.
  if (key.empty()) {
    if (!api::clear_indexes(rt, a) || !api::add_index(rt, a, dir + name)) return;
    spec.key_text = a.order_at(1)->ntx->header().key_expr;
  }
  // The store reports two counts with each progress call; they are dropped, and the callback is
  // just called once per report.
  if (progress) spec.progress = [&progress](uint32_t, uint32_t) { progress(); };
  // The network error flag is cleared first, so the message shows only for an error from this
  // build.
  api::set_net_error(rt, false);
  (void)api::create_index(rt, a, spec);
  if (api::net_error(rt)) {
    AlertSpec msg;
    msg.lines = {ru("Ошибка сети при переиндексации")};
    if (alert_colour) {
      // The colour array holds the given colour followed by 77; with a colour of 0 the alert keeps
      // its own colours.
      msg.colours = Value::new_array();
      msg.colours.as_array()->items = {Value::integer(alert_colour), Value::integer(77)};
    }
    (void)clalert(rt, msg);
  }
}

void procl03(Step& step) {
  step.jump();
  Runtime& rt = step.rt();
  const std::string& first = step.param(1);
  // The mode is the last character of the first parameter when it is longer than 7 characters,
  // else '0'. For example, "XXXXXXX1" gives '1'. Mode '0' clears the whole screen in colour 1, any
  // other mode saves the window for restoring, and '1' shows no progress.
  char mode = first.size() > 7 ? first.back() : '0';
  std::optional<ui::WindowGuard> guard;
  if (mode == '0')
    screen::screen_of(rt).clear({0, 0, 24, 79}, step.attr(1));
  else
    guard.emplace(rt);
  Value state;
  if (mode != '1')
    state = progress(rt, static_cast<long>(step.count()) - 1, ru(" Реорганизация информации "));
  store::Store& st = store::store(rt);
  int caller = st.selected();
  for (size_t k = 2; k <= step.count(); ++k) {
    std::string text = trim_blanks(step.param(k));
    // Each parameter is an expression whose value names a work area; a blank parameter or an
    // unknown area is skipped.
    int n = text.empty() ? 0 : api::area_of(rt, eval::evaluate(rt, text));
    store::WorkArea* w = n > 0 ? st.area(n) : nullptr;
    if (w) {
      st.select(n);
      int order = w->order();
      // Packing runs in natural order (order 0), and the saved order is put back afterwards.
      w->set_order(0);
      // After a successful rewrite, the area is fetched again from the store and checked for null
      // before its order is restored.
      if (delete_marked(rt, *w, {}) && api::rewrite(rt, *w)) w = st.area(n);
      if (w) w->set_order(order);
      // The caller's area is selected again after each table.
      st.select(caller);
    }
    if (mode != '1') scanir(rt, state);
  }
}

void register_procl03(eval::Registry& reg) {
  reg.function("PACK_DBT", pack_dbt);        // rewrite a table without its deleted records
  reg.function("F_PACK", f_pack);            // pack, the marked records deleted first
  reg.function("FZAP", fzap);                // empty a table
  reg.function("DBCREATEIND", dbcreateind);  // create an index from a key text
  reg.function("DELPACK", delpack);          // mark or restore the current record
}

}  // namespace kvel::common
