// The family's functions that describe and steer tables and orders: field
// details and blocks, table files (drop, rename, exists), the information
// functions (DBINFO, DBORDERINFO, DBRECORDINFO, DBFIELDINFO), order bags,
// scopes and key positions, and the driver names. The one driver is the
// table-and-index format of this store ("DBFNTX").
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/eval/eval.h"
#include "platform/rtl/dates.h"
#include "platform/store/errors.h"
#include "platform/store/store.h"
#include "platform/store/table_ops.h"

namespace kvel::store {
namespace {

using eval::Args;
using eval::Runtime;
using eval::Value;

constexpr const char* kDriver = "DBFNTX";

WorkArea* current(Runtime& rt) { return store(rt).current(); }

Value text(std::string s) { return Value::string(std::move(s)); }

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string memo_path(const std::string& table) {
  std::filesystem::path p(table);
  p.replace_extension(".dbt");
  return p.string();
}

// ---- fields ---------------------------------------------------------------------

const FieldDef* field_at(Runtime& rt, const Value& n) {
  WorkArea* w = current(rt);
  if (!w || !n.is_number()) return nullptr;
  int64_t i = n.as_int();
  if (i < 1 || i > static_cast<int64_t>(w->dbf().fields().size())) return nullptr;
  return &w->dbf().fields()[static_cast<size_t>(i - 1)];
}

Value fieldlen(Runtime& rt, Args a) {
  const FieldDef* f = field_at(rt, a[0]);
  return Value::integer(f ? f->len : 0);
}

Value fielddec(Runtime& rt, Args a) {
  const FieldDef* f = field_at(rt, a[0]);
  return Value::integer(f ? f->dec : 0);
}

Value fieldtype(Runtime& rt, Args a) {
  const FieldDef* f = field_at(rt, a[0]);
  return text(f ? std::string(1, f->type) : "U");
}

// AFIELDS(names, types, lengths, decimals): fills the arrays given, as far
// as each is long; returns how many fields were described.
Value afields(Runtime& rt, Args a) {
  WorkArea* w = current(rt);
  if (!w) return Value::integer(0);
  const auto& fields = w->dbf().fields();
  size_t n = fields.size();
  bool any = false;
  for (size_t k = 0; k < 4; ++k) {
    if (!a[k].is_array()) continue;
    any = true;
    n = std::min(n, a[k].as_array()->items.size());
  }
  if (!any) return Value::integer(0);
  for (size_t i = 0; i < n; ++i) {
    const FieldDef& f = fields[i];
    Value v[4] = {text(f.name), text(std::string(1, f.type)), Value::integer(f.len),
                  Value::integer(f.dec)};
    for (size_t k = 0; k < 4; ++k) {
      if (a[k].is_array()) a[k].as_array()->items[i] = v[k];
    }
  }
  return Value::integer(static_cast<int64_t>(n));
}

// A block that reads the field when called without an argument and
// assigns it with one. With `area` 0 the field is looked up in whatever
// area is selected at the call.
Value field_block(const std::string& name, int area) {
  return eval::native_block([name, area](Runtime& rt, Args a) -> Value {
    Store& st = store(rt);
    int n = area ? area : st.selected();
    int pos = st.field_pos(n, name);
    if (pos < 0) {
      StoreError e{eval::kErrArg, 1449, "field not found: " + name, "FIELDBLOCK", "", 0, false,
                   true, 0};
      raise_store(rt, e);
      return {};
    }
    Value out;
    if (a.size() > 0) {
      st.put(rt, n, pos, a[0]);
      return a[0];
    }
    st.get(rt, n, pos, out);
    return out;
  });
}

Value fieldblock(Runtime&, Args a) {
  if (!a[0].is_string()) return {};
  return field_block(a[0].as_string(), 0);
}

Value fieldwblock(Runtime&, Args a) {
  if (!a[0].is_string() || !a[1].is_number() || a[1].as_int() < 1) return {};
  return field_block(a[0].as_string(), static_cast<int>(a[1].as_int()));
}

Value memvarblock(Runtime& rt, Args a) {
  if (!a[0].is_string() || !rt.memvars().exists(a[0].as_string())) return {};
  std::string name = a[0].as_string();
  return eval::native_block([name](Runtime& r, Args b) -> Value {
    if (b.size() > 0) return r.memvars().assign(name, b[0]);
    return r.memvars().get(name);
  });
}

// ---- table files ----------------------------------------------------------------

Value dbexists(Runtime& rt, Args a) {
  if (!a[0].is_string()) return Value::logical(false);
  const std::string& index = a[1].is_string() ? a[1].as_string() : std::string();
  std::string path = index.empty() ? table_path(rt, a[0].as_string(), ".dbf")
                                   : table_path(rt, index, ".ntx");
  return Value::logical(::access(path.c_str(), F_OK) == 0);
}

// DBDROP(table [, index]): removes the table and its memo file, or only
// the index when one is named. A table open in an area is not removed.
Value dbdrop(Runtime& rt, Args a) {
  if (!a[0].is_string()) return Value::logical(false);
  if (a[1].is_string() && !a[1].as_string().empty()) {
    std::string index = table_path(rt, a[1].as_string(), ".ntx");
    return Value::logical(std::remove(index.c_str()) == 0);
  }
  std::string path = table_path(rt, a[0].as_string(), ".dbf");
  Store& st = store(rt);
  for (int n = 1; n <= kMaxAreas; ++n) {
    WorkArea* w = st.area(n);
    if (w && w->dbf().path() == path) return Value::logical(false);
  }
  if (std::remove(path.c_str()) != 0) return Value::logical(false);
  std::string memo = memo_path(path);
  if (::access(memo.c_str(), F_OK) == 0) (void)std::remove(memo.c_str());  // a table may have none
  return Value::logical(true);
}

// DBRENAME(table, [index,] new name): renames the table with its memo file,
// or the index when three arguments name one.
Value dbrename(Runtime& rt, Args a) {
  bool index = a.size() >= 3 && a[1].is_string() && !a[1].as_string().empty();
  const Value& to = index || a.size() >= 3 ? a[2] : a[1];
  if (!a[0].is_string() || !to.is_string()) return Value::logical(false);
  const char* ext = index ? ".ntx" : ".dbf";
  std::string from = table_path(rt, index ? a[1].as_string() : a[0].as_string(), ext);
  std::string dest = table_path(rt, to.as_string(), ext);
  if (::access(dest.c_str(), F_OK) == 0) return Value::logical(false);
  if (std::rename(from.c_str(), dest.c_str()) != 0) return Value::logical(false);
  if (!index && ::access(memo_path(from).c_str(), F_OK) == 0 &&
      std::rename(memo_path(from).c_str(), memo_path(dest).c_str()) != 0) {
    // Without its memo file the table cannot be read: put the table back.
    if (std::rename(dest.c_str(), from.c_str()) != 0) {
      raise_store(rt, error_of(os::Status::failure(os::kDosWriteFault,
                                                   from + ": renamed without its memo file"),
                               "DBRENAME"));
    }
    return Value::logical(false);
  }
  return Value::logical(true);
}

Value dbf_fn(Runtime& rt, Args) {
  WorkArea* w = current(rt);
  return text(w ? w->alias() : std::string());
}

Value lupdate(Runtime& rt, Args) {
  WorkArea* w = current(rt);
  if (!w) return Value::date(0);
  int y = 0, m = 0, d = 0;
  w->dbf().last_update(&y, &m, &d);
  return Value::date(rtl::day_number(y, m, d));
}

Value table_ext(Runtime&, Args) { return text(".dbf"); }
Value index_ext(Runtime&, Args) { return text(".ntx"); }

// ---- orders ---------------------------------------------------------------------

// The order an argument names (number or name; NIL or 0: the current one)
// within the bag named, if any. 0 when none.
int order_arg(WorkArea& w, const Value& order, const Value& bag) {
  int n = 0;
  if (order.is_number()) {
    n = static_cast<int>(order.as_int());
  } else if (order.is_string() && !order.as_string().empty()) {
    n = w.order_number(order.as_string());
  }
  if (n == 0 && (order.is_nil() || order.is_number())) {
    n = w.order();
    if (bag.is_string() && !bag.as_string().empty()) {
      // Only the bag named: its (one) order.
      n = 0;
      std::string want = file_name(bag.as_string());
      for (int i = 1; i <= static_cast<int>(w.index_count()); ++i) {
        std::string have = file_name(w.order_at(i)->ntx->path());
        if (strncasecmp(have.c_str(), want.c_str(), want.size()) == 0) n = i;
      }
    }
  }
  return w.order_at(n) ? n : 0;
}

Order* order_of(Runtime& rt, const Value& order, const Value& bag, int* n = nullptr) {
  WorkArea* w = current(rt);
  if (!w) return nullptr;
  int k = order_arg(*w, order, bag);
  if (n) *n = k;
  return w->order_at(k);
}

Value ordkey(Runtime& rt, Args a) {
  Order* o = order_of(rt, a[0], a[1]);
  return text(o ? o->ntx->header().key_expr : std::string());
}

Value ordfor(Runtime& rt, Args a) {
  Order* o = order_of(rt, a[0], a[1]);
  return text(o ? o->ntx->header().for_expr : std::string());
}

Value ordisunique(Runtime& rt, Args a) {
  Order* o = order_of(rt, a[0], a[1]);
  return Value::logical(o && o->ntx->header().unique);
}

// ORDDESCEND(order, bag): whether the order runs from the highest key. The
// direction is the index file's own: it is made so (ORDCONDSET, INDEX ...
// DESCENDING) and not turned round while open.
Value orddescend(Runtime& rt, Args a) {
  Order* o = order_of(rt, a[0], a[1]);
  return Value::logical(o && o->ntx->header().descend);
}

Value ordbagname(Runtime& rt, Args a) {
  Order* o = order_of(rt, a[0], Value());
  return text(o ? file_name(o->ntx->path()) : std::string());
}

Value ordcount(Runtime& rt, Args a) {
  WorkArea* w = current(rt);
  if (!w) return Value::integer(0);
  if (!a[0].is_string() || a[0].as_string().empty())
    return Value::integer(static_cast<int64_t>(w->index_count()));
  return Value::integer(order_arg(*w, Value(), a[0]) ? 1 : 0);
}

// ORDBAGCLEAR(bag): closes the orders of that bag (every order without one).
Value ordbagclear(Runtime& rt, Args a) {
  WorkArea* w = current(rt);
  if (!w) return Value::logical(false);
  if (!a[0].is_string() || a[0].as_string().empty())
    return Value::logical(reported(rt, w->clear_indexes(), "ORDBAGCLEAR"));
  int n = order_arg(*w, Value(), a[0]);
  if (!n) return Value::logical(false);
  // Close them all and open again the others, in their order.
  std::vector<std::string> keep;
  for (int i = 1; i <= static_cast<int>(w->index_count()); ++i) {
    if (i != n) keep.push_back(w->order_at(i)->ntx->path());
  }
  int focus = w->order();
  std::string focus_name = focus && focus != n ? w->order_name(focus) : std::string();
  if (!reported(rt, w->flush(rt), "ORDBAGCLEAR") || !reported(rt, w->clear_indexes(), "ORDBAGCLEAR"))
    return Value::logical(false);
  for (const std::string& p : keep) {
    if (!reported(rt, w->add_index(rt, p), "ORDBAGCLEAR")) return Value::logical(false);
  }
  w->set_order(focus_name.empty() ? 0 : w->order_number(focus_name));
  return Value::logical(true);
}

// ORDDESTROY(order): closes the order and removes its index file.
Value orddestroy(Runtime& rt, Args a) {
  Order* o = order_of(rt, a[0], a[1]);
  if (!o) return Value::logical(false);
  std::string path = o->ntx->path();
  Value bag = text(file_name(path));
  if (!ordbagclear(rt, Args(&bag, 1)).as_logical()) return Value::logical(false);
  return Value::logical(std::remove(path.c_str()) == 0);
}

// ORDCONDSET(for text, for block, all, while, eval, interval, start, next,
// record, rest, descend): the condition and direction of the next index
// made. The index file keeps a FOR condition and the direction; the
// record scope of the build is not kept (every record is looked at).
Value ordcondset(Runtime& rt, Args a) {
  Store::OrderCondition& c = store(rt).order_condition;
  c = {};
  c.set = true;
  if (a[0].is_string()) c.for_text = a[0].as_string();
  if (a[1].is_block()) c.for_block = a[1];
  c.descend = a[10].is_logical() && a[10].as_logical();
  return Value::logical(true);
}

// Custom orders (keys added by hand) are not part of this index format.
Value ordcustom(Runtime&, Args) { return Value::logical(false); }

// ORDSCOPE(which, [value]): the top (0) or bottom (1) scope of the current
// order; with a second argument the scope is set (NIL clears it). Returns
// the scope in force before.
Value ordscope(Runtime& rt, Args a) {
  WorkArea* w = current(rt);
  if (!w || !a[0].is_number()) return {};
  bool bottom = a[0].as_int() == 1;
  Order* o = w->order_at(w->order());
  if (!o) return {};
  Value before = bottom ? o->scope_bottom_value : o->scope_top_value;
  if (a.size() >= 2 && !w->set_scope(w->order(), bottom, a[1])) {
    StoreError e{eval::kErrArg, 1003, "scope of another type than the key", "ORDSCOPE",
                 o->ntx->path(), 0, false, true, 0};
    raise_store(rt, e);
  }
  return before;
}

// Runs fn with order n the current one for a moment.
template <class Fn>
auto with_order(WorkArea& w, int n, Fn fn) {
  int was = w.order();
  w.set_order(n);
  auto r = fn();
  w.set_order(was);
  return r;
}

Value ordkeycount(Runtime& rt, Args a) {
  WorkArea* w = current(rt);
  if (!w) return Value::integer(0);
  int n = order_arg(*w, a[0], a[1]);
  auto r = with_order(*w, n, [&] { return w->key_count(rt); });
  return Value::integer(reported(rt, r.status(), "ORDKEYCOUNT") ? *r : 0);
}

Value ordkeyno(Runtime& rt, Args a) {
  WorkArea* w = current(rt);
  if (!w) return Value::integer(0);
  int n = order_arg(*w, a[0], a[1]);
  auto r = with_order(*w, n, [&] { return w->key_no(rt); });
  return Value::integer(reported(rt, r.status(), "ORDKEYNO") ? *r : 0);
}

Value ordkeygoto(Runtime& rt, Args a) {
  WorkArea* w = current(rt);
  if (!w || !a[0].is_number() || a[0].as_int() < 1) return Value::logical(false);
  if (!reported(rt, w->key_goto(rt, static_cast<uint32_t>(a[0].as_int())), "ORDKEYGOTO"))
    return Value::logical(false);
  reported(rt, w->sync_relations(rt), "ORDKEYGOTO");
  return Value::logical(!w->eof());
}

// ORDKEYRELPOS([position]): where the current record stands in the order
// as a fraction from 0 to 1; with a fraction, moves there.
Value ordkeyrelpos(Runtime& rt, Args a) {
  WorkArea* w = current(rt);
  if (!w) return Value::number(0, 10, 2);
  auto count = w->key_count(rt);
  if (!reported(rt, count.status(), "ORDKEYRELPOS") || *count == 0) return Value::number(0, 10, 2);
  if (a[0].is_number()) {
    double f = std::clamp(a[0].as_double(), 0.0, 1.0);
    auto n = static_cast<uint32_t>(f * (*count - 1) + 1.5);
    reported(rt, w->key_goto(rt, std::min(n, *count)), "ORDKEYRELPOS");
    return a[0];
  }
  auto no = w->key_no(rt);
  if (!reported(rt, no.status(), "ORDKEYRELPOS") || *no == 0) return Value::number(0, 10, 2);
  double rel = *count == 1 ? 0.0 : static_cast<double>(*no - 1) / (*count - 1);
  return Value::number(rel, 10, 2);
}

// The key value of the current record in the current order.
Value ordkeyval(Runtime& rt, Args) {
  WorkArea* w = current(rt);
  Order* o = w ? w->order_at(w->order()) : nullptr;
  if (!o || w->eof()) return {};
  if (o->key_block.is_nil()) {
    auto key = w->current_key(rt, *o);
    return reported(rt, key.status(), "ORDKEYVAL") ? text(*key) : Value();
  }
  return store(rt).eval_in(rt, w->number(), o->key_block);
}

// ORDFINDREC(record): stands on the record when the current order has an
// entry for it.
Value ordfindrec(Runtime& rt, Args a) {
  WorkArea* w = current(rt);
  if (!w || !a[0].is_number() || a[0].as_int() < 1) return Value::logical(false);
  if (!reported(rt, w->go_to(static_cast<uint32_t>(a[0].as_int())), "ORDFINDREC"))
    return Value::logical(false);
  if (w->eof()) return Value::logical(false);
  auto no = w->key_no(rt);
  if (!reported(rt, no.status(), "ORDFINDREC")) return Value::logical(false);
  reported(rt, w->sync_relations(rt), "ORDFINDREC");
  return Value::logical(*no > 0);
}

// ORDSKIPUNIQUE([direction]): the next record (or the previous one with a
// negative direction) whose key differs from the current one.
Value ordskipunique(Runtime& rt, Args a) {
  WorkArea* w = current(rt);
  Order* o = w ? w->order_at(w->order()) : nullptr;
  if (!w) return Value::logical(false);
  int step = a[0].is_number() && a[0].as_int() < 0 ? -1 : 1;
  if (!o || w->eof()) return Value::logical(reported(rt, w->skip(rt, step), "ORDSKIPUNIQUE"));
  auto start = w->current_key(rt, *o);
  if (!reported(rt, start.status(), "ORDSKIPUNIQUE")) return Value::logical(false);
  while (true) {
    if (!reported(rt, w->skip(rt, step), "ORDSKIPUNIQUE")) return Value::logical(false);
    if (w->eof() || w->bof()) break;
    auto key = w->current_key(rt, *o);
    if (!reported(rt, key.status(), "ORDSKIPUNIQUE")) return Value::logical(false);
    if (*key != *start) break;
  }
  return Value::logical(true);
}

// Whether a text matches a pattern of "*" (any run) and "?" (any one).
bool wild_match(std::string_view s, std::string_view p) {
  size_t si = 0, pi = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++si;
      ++pi;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// ORDWILDSEEK(pattern, [continue], [backward]): the first record of the
// current order (or the next one from the current record with `continue`)
// whose key matches the pattern.
Value ordwildseek(Runtime& rt, Args a) {
  WorkArea* w = current(rt);
  Order* o = w ? w->order_at(w->order()) : nullptr;
  if (!o || !a[0].is_string()) return Value::logical(false);
  std::string pattern = a[0].as_string();
  bool cont = a[1].is_logical() && a[1].as_logical();
  bool back = a[2].is_logical() && a[2].as_logical();
  int step = back ? -1 : 1;
  os::Status s = cont ? w->skip(rt, step) : (back ? w->go_bottom(rt) : w->go_top(rt));
  while (reported(rt, s, "ORDWILDSEEK") && !w->eof() && !(back && w->bof())) {
    auto key = w->current_key(rt, *o);
    if (!reported(rt, key.status(), "ORDWILDSEEK")) break;
    if (wild_match(rtrim(*key), pattern)) {
      w->set_found(true);
      return Value::logical(true);
    }
    s = w->skip(rt, step);
  }
  if (back && w->bof() && !w->eof()) {
    // Nothing matched going back: off the end as a failed seek leaves it.
    reported(rt, w->go_to(0), "ORDWILDSEEK");
  }
  w->set_found(false);
  return Value::logical(false);
}

// ORDSKIPRAW(n) moves as DBSKIP does; ORDSETRELATION as DBSETRELATION.
Value ordskipraw(Runtime& rt, Args a) {
  Value n = a[0].is_number() ? a[0] : Value::integer(1);
  return eval::call_function(rt, "DBSKIP", Args(&n, 1));
}

Value ordsetrelation(Runtime& rt, Args a) { return eval::call_function(rt, "DBSETRELATION", a); }

// Custom keys: an index of this format holds the keys of its expression only.
Value ordkeyadd(Runtime&, Args) { return Value::logical(false); }

// ---- information ----------------------------------------------------------------

Value lock_list(WorkArea& w) {
  Value arr = Value::new_array();
  for (uint32_t r : w.locked_records()) arr.as_array()->items.push_back(Value::integer(r));
  return arr;
}

// DBINFO(what): facts about the table of the current area.
Value dbinfo(Runtime& rt, Args a) {
  WorkArea* w = current(rt);
  if (!w || !a[0].is_number()) return {};
  Dbf& d = w->dbf();
  switch (a[0].as_int()) {
    case 1:  // is a table of this format
      return Value::logical(true);
    case 2:  // records may be written
      return Value::logical(!w->readonly());
    case 3:
      return Value::integer(d.header_len());
    case 4:
      return lupdate(rt, Args());
    case 7:
      return Value::integer(d.record_len());
    case 8:
      return lock_list(*w);
    case 9:
      return table_ext(rt, Args());
    case 10:
      return text(d.path());
    case 20:
      return Value::logical(w->table_locked());
    case 23:
      return Value::integer(d.fd());
    case 26:
      return Value::logical(w->bof());
    case 27:
      return Value::logical(w->eof());
    case 28:
      return text(w->filter_text());
    case 29:
      return Value::logical(w->found());
    case 30:
      return Value::integer(static_cast<int64_t>(d.fields().size()));
    case 31:
      return Value::integer(static_cast<int64_t>(w->locked_records().size()));
    case 33:
      return text(w->alias());
    case 36:
      return Value::logical(w->shared());
    case 37:
      return text(".dbt");
    case 38:
      return Value::integer(w->dbt() ? 1 : 0);
    case 39:
      return Value::integer(w->dbt() ? 512 : 0);
    case 101:
    case 102:
      return text(kDriver);
    default:
      return {};
  }
}

// DBORDERINFO(what, bag, order): facts about an order.
Value dborderinfo(Runtime& rt, Args a) {
  WorkArea* w = current(rt);
  if (!w || !a[0].is_number()) return {};
  int n = order_arg(*w, a[2], a[1]);
  Order* o = w->order_at(n);
  Value order = Value::integer(n);
  Args one(&order, 1);
  switch (a[0].as_int()) {
    case 1:  // condition
      return ordfor(rt, one);
    case 2:  // key expression
      return ordkey(rt, one);
    case 3:  // position
      return ordkeyno(rt, one);
    case 4:  // record number of the current key
      return Value::integer(w->eof() ? 0 : w->recno());
    case 5:
      return text(o ? w->order_name(n) : std::string());
    case 6:
      return Value::integer(n);
    case 7:
      return ordbagname(rt, one);
    case 8:
      return index_ext(rt, Args());
    case 9:
      return Value::integer(static_cast<int64_t>(w->index_count()));
    case 11:
      return Value::logical(o && !o->ntx->header().for_expr.empty());
    case 12:
      return Value::logical(o && o->ntx->header().descend);
    case 13:
      return Value::logical(o && o->ntx->header().unique);
    case 26:  // key count
      return ordkeycount(rt, one);
    default:
      return {};
  }
}

// DBRECORDINFO(what, [record]): facts about a record (the current one by
// default); the current record stays where it was.
Value dbrecordinfo(Runtime& rt, Args a) {
  WorkArea* w = current(rt);
  if (!w || !a[0].is_number()) return {};
  uint32_t rec = a[1].is_number() ? static_cast<uint32_t>(a[1].as_int()) : w->recno();
  switch (a[0].as_int()) {
    case 1: {  // deleted
      if (rec == w->recno()) return Value::logical(!w->eof() && w->deleted());
      uint32_t was = w->eof() ? 0 : w->recno();
      if (!reported(rt, w->go_to(rec), "DBRECORDINFO")) return {};
      bool del = !w->eof() && w->deleted();
      reported(rt, w->go_to(was), "DBRECORDINFO");
      return Value::logical(del);
    }
    case 2:
      return Value::logical(w->holds_lock(rec));
    case 3:
      return Value::integer(w->dbf().record_len());
    case 4:
      return Value::integer(rec);
    default:
      return {};
  }
}

// DBFIELDINFO(what, field): name (1), type (2), length (3), decimals (4).
Value dbfieldinfo(Runtime& rt, Args a) {
  const FieldDef* f = field_at(rt, a[1]);
  if (!f || !a[0].is_number()) return {};
  switch (a[0].as_int()) {
    case 1:
      return text(f->name);
    case 2:
      return text(std::string(1, f->type));
    case 3:
      return Value::integer(f->len);
    case 4:
      return Value::integer(f->dec);
    default:
      return {};
  }
}

// ---- drivers --------------------------------------------------------------------

Value rddlist(Runtime&, Args) {
  Value arr = Value::new_array();
  arr.as_array()->items.push_back(text("DBF"));
  arr.as_array()->items.push_back(text(kDriver));
  return arr;
}

Value rddname(Runtime&, Args) { return text(kDriver); }

// RDDSETDEFAULT / DBSETDRIVER([name]): the driver tables open with. There
// is one; naming another is an error the user sees.
Value rddsetdefault(Runtime& rt, Args a) {
  if (a[0].is_string() && !a[0].as_string().empty() &&
      strcasecmp(a[0].as_string().c_str(), kDriver) != 0 &&
      strcasecmp(a[0].as_string().c_str(), "DBF") != 0) {
    StoreError e{eval::kErrArg, 1015, "table driver not available: " + a[0].as_string(),
                 "RDDSETDEFAULT", "", 0, false, true, 0};
    raise_store(rt, e);
  }
  return text(kDriver);
}

Value rddregister(Runtime&, Args) { return {}; }

// RDDINFO(what): the driver's table and index extensions and its name.
Value rddinfo(Runtime& rt, Args a) {
  if (!a[0].is_number()) return {};
  switch (a[0].as_int()) {
    case 5:
      return table_ext(rt, Args());
    case 7:
      return index_ext(rt, Args());
    case 6:
      return text(".dbt");
    default:
      return {};
  }
}

Value dbsetindex(Runtime& rt, Args a) { return eval::call_function(rt, "ORDLISTADD", a); }

}  // namespace

void register_table_info(eval::Registry& reg) {
  reg.function("AFIELDS", afields);
  reg.function("FIELDLEN", fieldlen);
  reg.function("FIELDDEC", fielddec);
  reg.function("FIELDTYPE", fieldtype);
  reg.function("FIELDBLOCK", fieldblock);
  reg.function("FIELDWBLOCK", fieldwblock);
  reg.function("MEMVARBLOCK", memvarblock);
  reg.function("DBEXISTS", dbexists);
  reg.function("DBDROP", dbdrop);
  reg.function("DBRENAME", dbrename);
  reg.function("DBF", dbf_fn);
  reg.function("LUPDATE", lupdate);
  reg.function("DBTABLEEXT", table_ext);
  reg.function("INDEXEXT", index_ext);
  reg.function("ORDBAGEXT", index_ext);
  reg.function("ORDBAGNAME", ordbagname);
  reg.function("ORDBAGCLEAR", ordbagclear);
  reg.function("ORDCONDSET", ordcondset);
  reg.function("ORDCOUNT", ordcount);
  reg.function("ORDCUSTOM", ordcustom);
  reg.function("ORDDESCEND", orddescend);
  reg.function("ORDDESTROY", orddestroy);
  reg.function("ORDFINDREC", ordfindrec);
  reg.function("ORDFOR", ordfor);
  reg.function("ORDISUNIQUE", ordisunique);
  reg.function("ORDKEY", ordkey);
  reg.function("ORDKEYADD", ordkeyadd);
  reg.function("ORDKEYDEL", ordkeyadd);
  reg.function("ORDKEYCOUNT", ordkeycount);
  reg.function("ORDKEYGOTO", ordkeygoto);
  reg.function("ORDKEYNO", ordkeyno);
  reg.function("ORDKEYRELPOS", ordkeyrelpos);
  reg.function("ORDKEYVAL", ordkeyval);
  reg.function("ORDSCOPE", ordscope);
  reg.function("ORDSETRELATION", ordsetrelation);
  reg.function("ORDSKIPRAW", ordskipraw);
  reg.function("ORDSKIPUNIQUE", ordskipunique);
  reg.function("ORDWILDSEEK", ordwildseek);
  reg.function("DBINFO", dbinfo);
  reg.function("DBORDERINFO", dborderinfo);
  reg.function("DBRECORDINFO", dbrecordinfo);
  reg.function("DBFIELDINFO", dbfieldinfo);
  reg.function("RDDLIST", rddlist);
  reg.function("RDDNAME", rddname);
  reg.function("RDDSETDEFAULT", rddsetdefault);
  reg.function("DBSETDRIVER", rddsetdefault);
  reg.function("RDDREGISTER", rddregister);
  reg.function("RDDINFO", rddinfo);
  reg.function("DBSETINDEX", dbsetindex);
}

}  // namespace kvel::store
