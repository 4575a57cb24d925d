// The family's table functions over the store: each one works on the
// selected area unless its arguments name another, and reports failures
// through the error handler as the table store's errors. Opening, locking,
// writing and their failures go through the store's interface (api.h), the
// one the runner's procedures use.
#include <strings.h>

#include <cctype>
#include <functional>
#include <utility>

#include "platform/eval/eval.h"
#include "platform/rtl/files.h"
#include "platform/store/api.h"
#include "platform/store/errors.h"
#include "platform/store/store.h"
#include "platform/store/table_ops.h"
#include "platform/store/text.h"

namespace kvel::store {
namespace {

using eval::Args;
using eval::Runtime;
using eval::Value;


// True only when the last dot comes after the last path separator ('/', '\\' or ':'): "data/x.dbf"
// has an extension, but "my.dir/table" and "C:TABLE" have none.
bool has_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t sep = name.find_last_of("/\\:");
  return dot != std::string::npos && (sep == std::string::npos || dot > sep);
}

}  // namespace

// The name is trimmed first, and `ext` is added only when there is no extension, so "CUST "
// becomes "CUST" plus ext before rtl::resolve_name turns it into a path.
std::string table_path(Runtime& rt, const std::string& name, const char* ext) {
  std::string n = trim_blanks(name);
  if (!has_extension(n)) n += ext;
  return rtl::resolve_name(rt, n).path;
}

namespace {

// Any argument that is not a logical, NIL included, gives the default.
bool logical_arg(const Args& a, size_t i, bool dflt) {
  return a[i].is_logical() ? a[i].as_logical() : dflt;
}

using api::run;

// What a table function that has no result of its own returns after a store
// operation: NIL, whether it worked or not; a failure has been through the
// error handler, which is all the language sees of it.
Value after(bool /*worked*/) { return {}; }

// ---- areas -------------------------------------------------------------------

// DBUSEAREA(new area, driver, table, alias, shared, read-only)
Value dbusearea(Runtime& rt, Args a) {
  Store& st = store(rt);
  // NETERR is cleared before anything else, so it reflects only this open.
  st.net_err = false;
  bool new_area = logical_arg(a, 0, false);
  // Without a new area, the selected area is closed before the arguments are checked, so an
  // argument error still leaves it closed.
  if (!new_area) st.close(rt, st.selected());
  if (!a[2].is_string()) {
    StoreError e{eval::kErrArg, 1003, "argument error", "DBUSEAREA", "", 0, false, true, 0};
    raise_store(rt, e);
    return {};
  }
  api::OpenSpec spec;
  spec.name = a[2].as_string();
  if (a[3].is_string()) spec.alias = a[3].as_string();
  // When the shared argument is not a logical, sharing follows the exclusive setting.
  spec.shared = a[4].is_logical() ? a[4].as_logical() : !rt.settings().exclusive;
  spec.readonly = logical_arg(a, 5, false);
  spec.op = "DBUSEAREA";
  // A new area passes 0 to api::open, and otherwise the selected area's number goes in.
  return after(api::open(rt, new_area ? 0 : st.selected(), spec) != 0);
}

Value dbclosearea(Runtime& rt, Args) {
  Store& st = store(rt);
  st.close(rt, st.selected());
  return {};
}

Value dbcloseall(Runtime& rt, Args) {
  store(rt).close_all(rt);
  return {};
}

Value dbselectarea(Runtime& rt, Args a) {
  Store& st = store(rt);
  // A number 0 selects the lowest free area, and any other number is selected as given. An
  // argument that is neither a number nor a string changes nothing.
  if (a[0].is_number()) {
    int n = static_cast<int>(a[0].as_int());
    st.select(n == 0 ? st.lowest_free() : n);
  } else if (a[0].is_string()) {
    std::string s = trim_blanks(a[0].as_string());
    if (s == "0") {
      st.select(st.lowest_free());
      return {};
    }
    int n = st.area_of(s);
    // A string that names no alias but starts with a digit is taken as an area number, so "3"
    // selects area 3. std::stoi reads only the leading digits.
    if (n == 0 && !s.empty() && std::isdigit(static_cast<unsigned char>(s[0]))) n = std::stoi(s);
    if (n == 0) {
      StoreError e{
          eval::kErrNoAlias, 1002, "alias does not exist", "DBSELECTAREA", "", 0, false, true, 0};
      e.description += ": " + s;
      raise_store(rt, e);
      return {};
    }
    st.select(n);
  }
  return {};
}

Value select_fn(Runtime& rt, Args a) {
  Store& st = store(rt);
  if (a[0].is_string()) {
    std::string s = trim_blanks(a[0].as_string());
    // A blank string and a missing argument both give the selected area. A number is returned as
    // given, without checking that such an area exists.
    if (s.empty()) return Value::integer(st.selected());
    return Value::integer(st.area_of(s));
  }
  if (a[0].is_number()) return Value::integer(a[0].as_int());
  return Value::integer(st.selected());
}

Value alias_fn(Runtime& rt, Args a) {
  Store& st = store(rt);
  int n = a[0].is_number() ? static_cast<int>(a[0].as_int()) : st.selected();
  // An area number of 0 means the selected area. An area with no table gives "".
  if (n == 0) n = st.selected();
  WorkArea* w = st.area(n);
  return Value::string(w ? w->alias() : std::string());
}

Value used(Runtime& rt, Args) { return Value::logical(store(rt).current() != nullptr); }

// ---- position ----------------------------------------------------------------

Value dbgoto(Runtime& rt, Args a) {
  WorkArea* w = need_area(rt, "DBGOTO");
  if (!w) return {};
  // A missing, zero or negative record number goes to go_to as 0.
  uint32_t n = a[0].is_number() && a[0].as_double() > 0 ? static_cast<uint32_t>(a[0].as_int()) : 0;
  run(rt, "DBGOTO", [&] {
    // Pending changes are flushed before the move. The relations are synced afterwards so that
    // child areas follow the new record.
    os::Status s = w->flush(rt);
    if (s.ok()) s = w->go_to(n);
    if (s.ok()) s = w->sync_relations(rt);
    return s;
  });
  return {};
}

Value dbgotop(Runtime& rt, Args) {
  WorkArea* w = need_area(rt, "DBGOTOP");
  if (w) run(rt, "DBGOTOP", [&] { return w->go_top(rt); });
  return {};
}

Value dbgobottom(Runtime& rt, Args) {
  WorkArea* w = need_area(rt, "DBGOBOTTOM");
  if (w) run(rt, "DBGOBOTTOM", [&] { return w->go_bottom(rt); });
  return {};
}

Value dbskip(Runtime& rt, Args a) {
  WorkArea* w = need_area(rt, "DBSKIP");
  // Without an argument the skip is one record forward.
  int64_t n = a[0].is_number() ? a[0].as_int() : 1;
  if (w) run(rt, "DBSKIP", [&] { return w->skip(rt, n); });
  return {};
}

Value dbseek(Runtime& rt, Args a) {
  WorkArea* w = need_area(rt, "DBSEEK");
  if (!w) return Value::logical(false);
  // Seeking needs an order. Without one, the no-order error is raised and false returned, with no
  // seek made.
  if (w->order() == 0) {
    StoreError e{kGenNoOrder,
                 kSubNoOrder,
                 "work area not indexed",
                 "DBSEEK",
                 w->dbf().path(),
                 0,
                 false,
                 true,
                 0};
    raise_store(rt, e);
    return Value::logical(false);
  }
  // Soft seek follows the softseek setting unless the second argument is a logical.
  bool soft = logical_arg(a, 1, rt.settings().softseek);
  bool last = logical_arg(a, 2, false);
  run(rt, "DBSEEK", [&] { return w->seek(rt, a[0], soft, last); });
  // The result is the area's found flag after the seek, also when run() reported a failure.
  return Value::logical(w->found());
}

Value eof_fn(Runtime& rt, Args) {
  WorkArea* w = store(rt).current();
  // With no table in the selected area, EOF and BOF both report true, and FOUND, RECNO and
  // RECCOUNT give false and 0.
  return Value::logical(!w || w->eof());
}

Value bof_fn(Runtime& rt, Args) {
  WorkArea* w = store(rt).current();
  return Value::logical(!w || w->bof());
}

Value found(Runtime& rt, Args) {
  WorkArea* w = store(rt).current();
  return Value::logical(w && w->found());
}

Value recno(Runtime& rt, Args) {
  WorkArea* w = store(rt).current();
  return Value::integer(w ? w->recno() : 0);
}

Value reccount(Runtime& rt, Args) {
  WorkArea* w = store(rt).current();
  return Value::integer(w ? w->count() : 0);
}

Value deleted(Runtime& rt, Args) {
  WorkArea* w = store(rt).current();
  return Value::logical(w && w->deleted());
}

Value dbdelete(Runtime& rt, Args) {
  WorkArea* w = need_area(rt, "DBDELETE");
  return w ? after(api::mark_deleted(rt, *w, true, "DBDELETE")) : Value();
}

Value dbrecall(Runtime& rt, Args) {
  WorkArea* w = need_area(rt, "DBRECALL");
  return w ? after(api::mark_deleted(rt, *w, false, "DBRECALL")) : Value();
}

Value dbappend(Runtime& rt, Args) {
  // NETERR is cleared before the append so that it tells only about this one.
  store(rt).net_err = false;
  WorkArea* w = need_area(rt, "DBAPPEND");
  return w ? after(api::append_blank(rt, *w, "DBAPPEND")) : Value();
}

Value dbcommit(Runtime& rt, Args) {
  // Uses current() rather than need_area, so committing with no table open is not an error.
  WorkArea* w = store(rt).current();
  return w ? after(api::commit(rt, *w, "DBCOMMIT")) : Value();
}

Value dbcommitall(Runtime& rt, Args) {
  Store& st = store(rt);
  // Commits every used area from 1 to kMaxAreas, each failure going through the handler on its
  // own.
  for (int i = 1; i <= kMaxAreas; ++i)
    if (WorkArea* w = st.area(i)) after(api::commit(rt, *w, "DBCOMMITALL"));
  return {};
}

// ---- locks -------------------------------------------------------------------

Value rlock(Runtime& rt, Args) {
  WorkArea* w = store(rt).current();
  return Value::logical(w && api::try_lock(rt, *w, api::LockKind::Record));
}

Value dbrlock(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  if (!w) return Value::logical(false);
  // With a record number the area's other locks stay (a lock list).
  if (a[0].is_number())
    return Value::logical(api::try_lock_record(rt, *w, static_cast<uint32_t>(a[0].as_int()), true));
  // Without a record number, this acts like RLOCK.
  return Value::logical(api::try_lock(rt, *w, api::LockKind::Record));
}

Value dbrunlock(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  if (!w) return {};
  // A number releases only that record, and no argument releases every lock of the area.
  if (a[0].is_number()) {
    api::unlock_record(rt, *w, static_cast<uint32_t>(a[0].as_int()));
  } else {
    api::unlock_all(rt, *w, "DBRUNLOCK");
  }
  return {};
}

Value flock_fn(Runtime& rt, Args) {
  WorkArea* w = store(rt).current();
  return Value::logical(w && api::try_lock(rt, *w, api::LockKind::Table));
}

Value dbunlock(Runtime& rt, Args) {
  if (WorkArea* w = store(rt).current()) api::unlock_all(rt, *w, "DBUNLOCK");
  return {};
}

Value dbunlockall(Runtime& rt, Args) {
  Store& st = store(rt);
  for (int i = 1; i <= kMaxAreas; ++i)
    if (WorkArea* w = st.area(i)) api::unlock_all(rt, *w, "DBUNLOCKALL");
  return {};
}

Value dbrlocklist(Runtime& rt, Args) {
  WorkArea* w = store(rt).current();
  Value out = Value::new_array();
  if (w) {
    for (uint32_t r : w->locked_records()) out.as_array()->items.push_back(Value::integer(r));
  }
  return out;
}

Value neterr(Runtime& rt, Args a) {
  Store& st = store(rt);
  // Returns the flag as it was before. A logical argument sets it, and any other argument only
  // reads it.
  bool old = st.net_err;
  if (a[0].is_logical()) st.net_err = a[0].as_logical();
  return Value::logical(old);
}

// ---- fields ------------------------------------------------------------------

Value fieldpos(Runtime& rt, Args a) {
  Store& st = store(rt);
  if (!a[0].is_string()) return Value::integer(0);
  // The name is looked up in the selected area through the store, and a non-string gives 0.
  return Value::integer(st.field_pos(st.selected(), a[0].as_string()));
}

Value fieldget(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  if (!w || !a[0].is_number()) return {};
  // A field number the area cannot read gives NIL.
  return api::get_field_at(rt, *w, static_cast<int>(a[0].as_int())).value_or(Value());
}

Value fieldput(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  if (!w || !a[0].is_number()) return {};
  // The value put is returned only when the put worked, and NIL otherwise.
  if (api::put_field_at(rt, *w, static_cast<int>(a[0].as_int()), a[1])) return a[1];
  return {};
}

Value fieldname(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  if (!w || !a[0].is_number()) return Value::string("");
  int64_t n = a[0].as_int();
  const auto& f = w->dbf().fields();
  // Field numbers run from 1 to the field count, and anything outside gives "".
  if (n < 1 || n > static_cast<int64_t>(f.size())) return Value::string("");
  return Value::string(f[static_cast<size_t>(n - 1)].name);
}

Value fcount(Runtime& rt, Args) {
  WorkArea* w = store(rt).current();
  return Value::integer(w ? static_cast<int64_t>(w->dbf().fields().size()) : 0);
}

Value dbstruct(Runtime& rt, Args) {
  WorkArea* w = store(rt).current();
  Value out = Value::new_array();
  if (!w) return out;
  // Each row is {name, type letter, length, decimals}, in the table's field order. With no table
  // the array stays empty.
  for (const FieldDef& f : w->dbf().fields()) {
    Value row = Value::new_array();
    auto& items = row.as_array()->items;
    items.push_back(Value::string(f.name));
    items.push_back(Value::string(std::string(1, f.type)));
    items.push_back(Value::integer(f.len));
    items.push_back(Value::integer(f.dec));
    out.as_array()->items.push_back(row);
  }
  return out;
}

Value recsize(Runtime& rt, Args) {
  WorkArea* w = store(rt).current();
  return Value::integer(w ? w->dbf().record_len() : 0);
}

Value header_fn(Runtime& rt, Args) {
  WorkArea* w = store(rt).current();
  return Value::integer(w ? w->dbf().header_len() : 0);
}

// ---- structure ---------------------------------------------------------------

}  // namespace

// Each row needs at least three items: a name string, a non-empty type string and a numeric
// length, with the decimals optional and 0 by default. An empty array gives true and no fields.
// Lengths are not range-checked here.
bool fields_from_array(const Value& v, std::vector<FieldDef>* out, std::string* why) {
  out->clear();
  if (!v.is_array()) {
    *why = "structure is not an array";
    return false;
  }
  for (const Value& row : v.as_array()->items) {
    if (!row.is_array() || row.as_array()->items.size() < 3) {
      *why = "malformed structure entry";
      return false;
    }
    const auto& it = row.as_array()->items;
    if (!it[0].is_string() || !it[1].is_string() || it[1].as_string().empty() ||
        !it[2].is_number()) {
      *why = "malformed structure entry";
      return false;
    }
    FieldDef f;
    // Trims and upper-cases the name, and keeps only the first letter of the type, upper-cased.
    // For example, {" cust ", "character", 10} gives name "CUST", type 'C', length 10 and decimals
    // 0.
    f.name = upper_ascii(trim_blanks(it[0].as_string()));
    f.type = static_cast<char>(std::toupper(static_cast<unsigned char>(it[1].as_string()[0])));
    f.len = static_cast<int>(it[2].as_int());
    f.dec = it.size() > 3 && it[3].is_number() ? static_cast<int>(it[3].as_int()) : 0;
    out->push_back(std::move(f));
  }
  return true;
}

os::Status create_table(const std::string& path, const std::vector<FieldDef>& fields) {
  // The table is written first, and a failure of the memo file afterwards leaves the table file in
  // place.
  os::Status s = Dbf::create(path, fields);
  if (!s.ok()) return s;
  bool memo = false;
  for (const FieldDef& f : fields)
    memo = memo || std::toupper(static_cast<unsigned char>(f.type)) == 'M';
  if (!memo) return {};
  std::string mp = path;
  size_t dot = mp.rfind('.');
  // The extension is removed only when no '/' follows the dot, so "data/cust.dbf" gives
  // "data/cust" and the memo file becomes "data/cust.dbt".
  if (dot != std::string::npos && mp.find('/', dot) == std::string::npos) mp.resize(dot);
  // The memo extension takes the case of the path's last character: "CUST.DBF" gives ".DBT" and
  // "cust.dbf" gives ".dbt".
  bool lower = !path.empty() && std::islower(static_cast<unsigned char>(path.back()));
  return Dbt::create(mp + (lower ? ".dbt" : ".DBT"));
}

namespace {

Value dbcreate(Runtime& rt, Args a) {
  // A non-string name gives false without raising anything.
  if (!a[0].is_string()) return Value::logical(false);
  std::string path = table_path(rt, a[0].as_string(), ".dbf");
  std::vector<FieldDef> fields;
  std::string why;
  if (!fields_from_array(a[1], &fields, &why)) {
    StoreError e{eval::kErrArg, 1003, why, "DBCREATE", path, 0, false, true, 0};
    raise_store(rt, e);
    return Value::logical(false);
  }
  // `tries` counts the handler's retry answers and goes into each create error. Any other answer
  // gives up and returns false.
  for (int tries = 0;; ++tries) {
    os::Status s = create_table(path, fields);
    if (s.ok()) break;
    if (!raise_store(rt, create_error(s, "DBCREATE", path, tries)).is_retry())
      return Value::logical(false);
  }
  if (a[3].is_logical()) {
    // Opens the new table when a new-area flag is given: the original name (not the resolved path)
    // and the alias argument, shared unless the exclusive setting is on, and not read-only.
    // DBCREATE returns true whether or not that open worked.
    Value args[6] = {
        a[3], Value(), a[0], a[4], Value::logical(!rt.settings().exclusive), Value::logical(false)};
    dbusearea(rt, Args(args, 6));
  }
  return Value::logical(true);
}

// ---- filter and relations ----------------------------------------------------

Value dbsetfilter(Runtime& rt, Args a) {
  WorkArea* w = need_area(rt, "DBSETFILTER");
  if (!w) return {};
  std::string text = a[1].is_string() ? a[1].as_string() : std::string();
  Value block = a[0].is_block() ? a[0] : Value();
  // A block argument takes precedence over the text, and the text is compiled only when no block
  // is given. With neither a block nor any non-blank text, the filter is cleared.
  if (block.is_nil() && !trim_blanks(text).empty()) block = eval::compile_block(rt, text);
  if (block.is_nil()) {
    w->clear_filter();
  } else {
    w->set_filter(block, text);
  }
  return {};
}

Value dbclearfilter(Runtime& rt, Args) {
  if (WorkArea* w = store(rt).current()) w->clear_filter();
  return {};
}

Value dbfilter(Runtime& rt, Args) {
  WorkArea* w = store(rt).current();
  return Value::string(w ? w->filter_text() : std::string());
}

Value dbsetrelation(Runtime& rt, Args a) {
  Store& st = store(rt);
  WorkArea* w = need_area(rt, "DBSETRELATION");
  if (!w) return {};
  int child = 0;
  // The child may be given by number or by alias. An unused or unknown area raises the no-alias
  // error and adds no relation.
  if (a[0].is_number()) child = static_cast<int>(a[0].as_int());
  if (a[0].is_string()) child = st.area_of(a[0].as_string());
  if (!st.area(child)) {
    StoreError e{
        eval::kErrNoAlias, 1002, "alias does not exist", "DBSETRELATION", "", 0, false, true, 0};
    raise_store(rt, e);
    return {};
  }
  std::string text = a[2].is_string() ? a[2].as_string() : std::string();
  Value block = a[1].is_block() ? a[1] : eval::compile_block(rt, text);
  w->relations().push_back({child, block, text});
  // The new relation is synced at once so that the child is positioned for the current record.
  run(rt, "DBSETRELATION", [&] { return w->sync_relations(rt); });
  return {};
}

Value dbclearrelation(Runtime& rt, Args) {
  if (WorkArea* w = store(rt).current()) w->relations().clear();
  return {};
}

Value dbrelation(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  size_t n = a[0].is_number() ? static_cast<size_t>(a[0].as_int()) : 1;
  // Relations are numbered from 1, and 1 is the default. A negative number turns into a huge
  // size_t and fails the range check, as does 0.
  if (!w || n < 1 || n > w->relations().size()) return Value::string("");
  return Value::string(w->relations()[n - 1].text);
}

Value dbrselect(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  size_t n = a[0].is_number() ? static_cast<size_t>(a[0].as_int()) : 1;
  if (!w || n < 1 || n > w->relations().size()) return Value::integer(0);
  return Value::integer(w->relations()[n - 1].child);
}

// ---- orders ------------------------------------------------------------------

Value ordlistadd(Runtime& rt, Args a) {
  WorkArea* w = need_area(rt, "ORDLISTADD");
  // A missing or non-string file name gives NIL without an error.
  return w && a[0].is_string() ? after(api::add_index(rt, *w, a[0].as_string())) : Value();
}

Value ordlistclear(Runtime& rt, Args) {
  if (WorkArea* w = store(rt).current()) {
    // The area is flushed before its indexes are dropped, so pending changes reach them first.
    run(rt, "ORDLISTCLEAR", [&] { return w->flush(rt); });
    api::clear_indexes(rt, *w);
  }
  return {};
}

Value create_index(Runtime& rt, const Value& bag, const Value& order_name, const Value& key_text,
                   const Value& key_block, const Value& unique, const char* op) {
  WorkArea* w = need_area(rt, op);
  if (!w || !bag.is_string()) return {};
  IndexSpec spec;
  // The index file name gets ".ntx" when it has no extension.
  spec.path = table_path(rt, bag.as_string(), ".ntx");
  spec.key_text = key_text.is_string() ? trim_blanks(key_text.as_string()) : std::string();
  spec.key_block = key_block.is_block() ? key_block : Value();
  if (order_name.is_string()) spec.order_name = order_name.as_string();
  // An index needs a key as text or as a block. This check and the two before it return before the
  // pending order condition is taken, so that condition survives a refused call.
  if (spec.key_text.empty() && spec.key_block.is_nil()) {
    StoreError e{eval::kErrArg, 1003, "no key expression", op, spec.path, 0, false, true, 0};
    raise_store(rt, e);
    return {};
  }
  // Uniqueness follows the unique setting unless the argument is a logical.
  spec.unique = unique.is_logical() ? unique.as_logical() : rt.settings().unique;
  // The pending condition is taken and reset in one step, so a condition applies to one index
  // creation only, and is used only when it was set.
  Store::OrderCondition cond = std::exchange(store(rt).order_condition, {});
  if (cond.set) {
    spec.for_text = trim_blanks(cond.for_text);
    spec.for_block = cond.for_block;
    spec.descend = cond.descend;
  }
  return after(api::create_index(rt, *w, spec, op));
}

// ORDCREATE(bag, order name, key text, key block, unique)
Value ordcreate(Runtime& rt, Args a) {
  return create_index(rt, a[0], a[1], a[2], a[3], a[4], "ORDCREATE");
}

// DBCREATEINDEX(file, key text, key block, unique)
Value dbcreateindex(Runtime& rt, Args a) {
  // DBCREATEINDEX gives no order name.
  return create_index(rt, a[0], Value(), a[1], a[2], a[3], "DBCREATEINDEX");
}

Value dbreindex(Runtime& rt, Args) {
  WorkArea* w = need_area(rt, "DBREINDEX");
  if (w) run(rt, "DBREINDEX", [&] { return w->reindex(rt); });
  return {};
}

Value indexkey(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  if (!w) return Value::string("");
  int n = a[0].is_number() ? static_cast<int>(a[0].as_int()) : 0;
  // Number 0 or a missing argument means the current order. An order that does not exist gives "".
  Order* o = w->order_at(n == 0 ? w->order() : n);
  return Value::string(o ? o->ntx->header().key_expr : std::string());
}

Value indexord(Runtime& rt, Args) {
  WorkArea* w = store(rt).current();
  return Value::integer(w ? w->order() : 0);
}

Value dbsetorder(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  if (w && a[0].is_number()) {
    // Pending changes are flushed under the old order before the order changes.
    run(rt, "DBSETORDER", [&] { return w->flush(rt); });
    w->set_order(static_cast<int>(a[0].as_int()));
  }
  return {};
}

// An order given by number or by name; 0 when the name is not open.
int order_of(WorkArea& w, const Value& v) {
  // Only called with a number or a string. A name that is not open gives 0.
  if (v.is_string()) return w.order_number(v.as_string());
  return static_cast<int>(v.as_int());
}

// ORDSETFOCUS([order number or name]): the name of the order in force
// before; the new one when given.
Value ordsetfocus(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  if (!w) return Value::string("");
  // The old name is taken before the focus changes, so the result is the order in force before the
  // call.
  std::string old = w->order_name(w->order());
  if (a[0].is_number() || a[0].is_string()) {
    run(rt, "ORDSETFOCUS", [&] { return w->flush(rt); });
    w->set_order(order_of(*w, a[0]));
  }
  return Value::string(old);
}

// ORDNAME(order number): the order's name, "" when there is none.
Value ordname(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  if (!w) return Value::string("");
  int n = a[0].is_number() ? static_cast<int>(a[0].as_int()) : w->order();
  return Value::string(w->order_name(n));
}

// ORDNUMBER(order name): its position in the index list, 0 when not open.
Value ordnumber(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  if (!w) return Value::integer(0);
  // Without a name, the current order number is returned.
  if (!a[0].is_string()) return Value::integer(w->order());
  return Value::integer(w->order_number(a[0].as_string()));
}

// ---- whole table -------------------------------------------------------------

Value dbpack(Runtime& rt, Args) {
  // The operation names passed here are "PACK" and "ZAP", not the function names.
  WorkArea* w = need_area(rt, "PACK");
  return w ? after(api::pack(rt, *w)) : Value();
}

Value dbzap(Runtime& rt, Args) {
  WorkArea* w = need_area(rt, "ZAP");
  return w ? after(api::zap(rt, *w)) : Value();
}

bool truthy(Runtime& rt, const Value& block) {
  // A missing condition counts as true. A block that returns anything but a logical true counts as
  // false.
  if (block.is_nil()) return true;
  Value v = eval::call_block(rt, block);
  return v.is_logical() && v.as_logical();
}

// DBEVAL(block, for, while, next, record, rest)
Value dbeval(Runtime& rt, Args a) {
  WorkArea* w = need_area(rt, "DBEVAL");
  if (!w || !a[0].is_block()) return {};
  const Value block = a[0], cond_for = a[1], cond_while = a[2];
  // With a record number, only that record is visited: the area is flushed, moved there, and the
  // block runs once if the record exists and the for condition holds. The while, next and rest
  // arguments are then ignored.
  if (a[4].is_number()) {
    if (!run(rt, "DBEVAL", [&] {
          os::Status s = w->flush(rt);
          return s.ok() ? w->go_to(static_cast<uint32_t>(a[4].as_int())) : s;
        }))
      return {};
    if (!w->eof() && truthy(rt, cond_for)) eval::call_block(rt, block);
    return {};
  }
  bool rest = logical_arg(a, 5, false);
  int64_t next = a[3].is_number() ? a[3].as_int() : -1;
  // The scan starts at the top only when there is no rest, next or while argument. Otherwise it
  // starts at the current record, so DBEVAL(b, NIL, NIL, 3) visits up to three records from there.
  if (!rest && next < 0 && cond_while.is_nil()) {
    if (!run(rt, "DBEVAL", [&] { return w->go_top(rt); })) return {};
  }
  Store& st = store(rt);
  int area = w->number();
  // A negative `next` means no limit, and 0 visits no record. A failing while condition ends the
  // scan, as does a skip that fails.
  for (int64_t done = 0; !w->eof() && (next < 0 || done < next); ++done) {
    if (!truthy(rt, cond_while)) break;
    if (truthy(rt, cond_for)) eval::call_block(rt, block);
    // The block may have closed the table or selected another area.
    if (st.area(area) != w) return {};
    if (!run(rt, "DBEVAL", [&] { return w->skip(rt, 1); })) break;
  }
  return {};
}

}  // namespace

// Several language names map to one function: LASTREC to RECCOUNT, FIELD to FIELDNAME, DBCLEARREL
// to DBCLEARRELATION, DBCLEARINDEX to ORDLISTCLEAR, ORDLISTREBUILD to DBREINDEX, and both
// __DBPACK/DBPACK and __DBZAP/DBZAP.
void register_store(eval::Registry& reg) {
  reg.function("DBUSEAREA", dbusearea);
  reg.function("DBCLOSEAREA", dbclosearea);
  reg.function("DBCLOSEALL", dbcloseall);
  reg.function("DBSELECTAREA", dbselectarea);
  reg.function("SELECT", select_fn);
  reg.function("ALIAS", alias_fn);
  reg.function("USED", used);
  reg.function("DBGOTO", dbgoto);
  reg.function("DBGOTOP", dbgotop);
  reg.function("DBGOBOTTOM", dbgobottom);
  reg.function("DBSKIP", dbskip);
  reg.function("DBSEEK", dbseek);
  reg.function("EOF", eof_fn);
  reg.function("BOF", bof_fn);
  reg.function("FOUND", found);
  reg.function("RECNO", recno);
  reg.function("RECCOUNT", reccount);
  reg.function("LASTREC", reccount);
  reg.function("DELETED", deleted);
  reg.function("DBDELETE", dbdelete);
  reg.function("DBRECALL", dbrecall);
  reg.function("DBAPPEND", dbappend);
  reg.function("DBCOMMIT", dbcommit);
  reg.function("DBCOMMITALL", dbcommitall);
  reg.function("RLOCK", rlock);
  reg.function("DBRLOCK", dbrlock);
  reg.function("DBRUNLOCK", dbrunlock);
  reg.function("FLOCK", flock_fn);
  reg.function("DBUNLOCK", dbunlock);
  reg.function("DBUNLOCKALL", dbunlockall);
  reg.function("DBRLOCKLIST", dbrlocklist);
  reg.function("NETERR", neterr);
  reg.function("FIELDPOS", fieldpos);
  reg.function("FIELDGET", fieldget);
  reg.function("FIELDPUT", fieldput);
  reg.function("FIELDNAME", fieldname);
  reg.function("FIELD", fieldname);
  reg.function("FCOUNT", fcount);
  reg.function("DBSTRUCT", dbstruct);
  reg.function("RECSIZE", recsize);
  reg.function("HEADER", header_fn);
  reg.function("DBCREATE", dbcreate);
  reg.function("DBSETFILTER", dbsetfilter);
  reg.function("DBCLEARFILTER", dbclearfilter);
  reg.function("DBFILTER", dbfilter);
  reg.function("DBSETRELATION", dbsetrelation);
  reg.function("DBCLEARRELATION", dbclearrelation);
  reg.function("DBCLEARREL", dbclearrelation);
  reg.function("DBRELATION", dbrelation);
  reg.function("DBRSELECT", dbrselect);
  reg.function("ORDLISTADD", ordlistadd);
  reg.function("ORDLISTCLEAR", ordlistclear);
  reg.function("DBCLEARINDEX", ordlistclear);
  reg.function("ORDCREATE", ordcreate);
  reg.function("DBCREATEINDEX", dbcreateindex);
  reg.function("DBREINDEX", dbreindex);
  reg.function("ORDLISTREBUILD", dbreindex);
  reg.function("INDEXKEY", indexkey);
  reg.function("INDEXORD", indexord);
  reg.function("DBSETORDER", dbsetorder);
  reg.function("ORDSETFOCUS", ordsetfocus);
  reg.function("ORDNAME", ordname);
  reg.function("ORDNUMBER", ordnumber);
  reg.function("__DBPACK", dbpack);
  reg.function("__DBZAP", dbzap);
  reg.function("DBPACK", dbpack);
  reg.function("DBZAP", dbzap);
  reg.function("DBEVAL", dbeval);
  register_transfer(reg);
  register_table_info(reg);
  register_commands(reg);
}

}  // namespace kvel::store
