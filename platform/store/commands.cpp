// The functions behind the family's table commands: LOCATE and CONTINUE,
// SORT, TOTAL, UPDATE, JOIN, LIST and the record transfer of COPY/APPEND
// between open areas. Each walks the scope of the command (FOR, WHILE,
// NEXT, RECORD, REST) over the current area and reports failures through
// the error handler.
#include <algorithm>
#include <fstream>

#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/store/errors.h"
#include "platform/store/scope.h"
#include "platform/store/store.h"
#include "platform/store/table_ops.h"

namespace kvel::store {
namespace {

using eval::Args;
using eval::Runtime;
using eval::Value;

void argument_error(Runtime& rt, const char* op, const std::string& what) {
  StoreError e{eval::kErrArg, 1003, what, op, "", 0, false, true, 0};
  raise_store(rt, e);
}

// ---- LOCATE / CONTINUE -----------------------------------------------------------

using Locate = Store::Locate;

Locate& locate_of(Runtime& rt, int area) {
  Store& st = store(rt);
  Locate& l = st.locates[area];
  if (l.area != st.area(area)) l = {st.area(area), {}, {}};
  return l;
}

// Moves on from the current record (`first`: it is looked at too) to the
// first that meets the condition, while the WHILE condition holds and
// within `next` records. FOUND() tells.
void search(Runtime& rt, WorkArea& w, const Locate& l, bool first, int64_t next) {
  Store& st = store(rt);
  bool found = false;
  if (!first && !w.eof() && !reported(rt, w.skip(rt, 1), "__DBCONTINUE")) return;
  for (int64_t n = 0; !w.eof() && (next < 0 || n < next); ++n) {
    if (!holds(rt, st, w.number(), l.cond_while)) break;
    if (holds(rt, st, w.number(), l.cond_for)) {
      found = true;
      break;
    }
    if (!reported(rt, w.skip(rt, 1), "__DBLOCATE")) return;
  }
  // Not found: the area stands at the end, as the family's LOCATE leaves it.
  if (!found && !w.eof() && l.cond_while.is_nil() && next < 0) {
    reported(rt, w.go_to(0), "__DBLOCATE");
  }
  w.set_found(found);
}

// __DBLOCATE(for, while, next, record, rest)
Value dblocate(Runtime& rt, Args a) {
  WorkArea* w = need_area(rt, "__DBLOCATE");
  if (!w) return {};
  Locate& l = locate_of(rt, w->number());
  l.cond_for = a[0];
  l.cond_while = a[1];
  Scope sc = scope_from(a, 0);
  if (sc.record > 0) {
    if (!reported(rt, w->go_to(static_cast<uint32_t>(sc.record)), "__DBLOCATE")) return {};
    w->set_found(!w->eof() && holds(rt, store(rt), w->number(), l.cond_for));
    return {};
  }
  if (!sc.rest && sc.next < 0 && !sc.cond_while.is_block() &&
      !reported(rt, w->go_top(rt), "__DBLOCATE"))
    return {};
  search(rt, *w, l, true, sc.next);
  return {};
}

Value dbsetlocate(Runtime& rt, Args a) {
  WorkArea* w = store(rt).current();
  if (!w) return {};
  Locate& l = locate_of(rt, w->number());
  Value before = l.cond_for;
  if (a.size() > 0) {
    l.cond_for = a[0];
    l.cond_while = {};
  }
  return before;
}

Value dbcontinue(Runtime& rt, Args) {
  WorkArea* w = need_area(rt, "__DBCONTINUE");
  if (!w) return {};
  const Locate& l = locate_of(rt, w->number());
  if (!l.cond_for.is_block()) {
    w->set_found(false);
    return {};
  }
  search(rt, *w, l, false, -1);
  return {};
}

// ---- SORT -------------------------------------------------------------------------

struct SortKey {
  int field = -1;
  bool descend = false, nocase = false;
};

int compare(const Value& a, const Value& b, bool nocase) {
  if (a.is_number() && b.is_number()) {
    double x = a.as_double(), y = b.as_double();
    return (x > y) - (x < y);
  }
  if (a.is_date() && b.is_date()) return (a.as_date() > b.as_date()) - (a.as_date() < b.as_date());
  if (a.is_logical() && b.is_logical()) return int(a.as_logical()) - int(b.as_logical());
  if (a.is_string() && b.is_string()) {
    int c = nocase ? rtl::cp866::upper(a.as_string()).compare(rtl::cp866::upper(b.as_string()))
                   : a.as_string().compare(b.as_string());
    return (c > 0) - (c < 0);
  }
  return 0;
}

// "NAME", "NAME/D", "NAME/DC", "NAME /A": the field and how it sorts.
bool sort_keys(const Dbf& dbf, const Value& list, std::vector<SortKey>* out, std::string* bad) {
  if (!list.is_array()) return false;
  for (const Value& v : list.as_array()->items) {
    if (!v.is_string()) continue;
    std::string spec = rtl::cp866::upper(v.as_string());
    SortKey k;
    size_t slash = spec.find('/');
    std::string name = spec.substr(0, slash);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    size_t arrow = name.find("->");
    if (arrow != std::string::npos) name = name.substr(arrow + 2);
    if (slash != std::string::npos) {
      std::string opts = spec.substr(slash);
      k.descend = opts.find('D') != std::string::npos;
      k.nocase = opts.find('C') != std::string::npos;
    }
    k.field = dbf.field_index(name);
    if (k.field < 0) {
      *bad = name;
      return false;
    }
    out->push_back(k);
  }
  return !out->empty();
}

// Creates the target with the structure of w's fields `fields` (all by
// default) and opens it exclusively; nullptr after a reported failure.
std::unique_ptr<TempArea> new_target(Runtime& rt, WorkArea& w, const Value& file,
                                     const std::vector<FieldDef>& defs, const char* op) {
  if (!file.is_string() || file.as_string().empty()) {
    argument_error(rt, op, "no target table");
    return nullptr;
  }
  std::string path = table_path(rt, file.as_string(), ".dbf");
  if (path == w.dbf().path()) {
    argument_error(rt, op, "the target is the table itself");
    return nullptr;
  }
  os::Status s = create_table(path, defs);
  if (!s.ok()) {
    raise_store(rt, create_error(s, op, path));
    return nullptr;
  }
  auto out = std::make_unique<TempArea>(rt, path, false, false);
  if (!out->area()) {
    open_failed(rt, out->status(), path, op);
    return nullptr;
  }
  return out;
}

std::vector<int> every_field(const Dbf& dbf) { return chosen(dbf, Value()); }

// Appends a record to `to` holding the fields of the same name of the
// current record of `from`.
bool append_copy(Runtime& rt, WorkArea& from, WorkArea& to, const std::vector<int>& fields,
                 const char* op) {
  if (!reported(rt, to.append_blank(rt), op)) return false;
  copy_record(rt, from, to, fields);
  return true;
}

// __DBSORT(target, fields, for, while, next, record, rest)
Value dbsort(Runtime& rt, Args a) {
  WorkArea* w = need_area(rt, "__DBSORT");
  if (!w) return {};
  std::vector<SortKey> keys;
  std::string bad;
  if (!sort_keys(w->dbf(), a[1], &keys, &bad)) {
    argument_error(rt, "__DBSORT", bad.empty() ? "no sort fields" : "no such field: " + bad);
    return {};
  }
  struct Row {
    std::vector<Value> key;
    uint32_t rec;
  };
  std::vector<Row> rows;
  bool ok = for_each(
      rt, *w, scope_from(a, 2),
      [&] {
        Row r{{}, w->recno()};
        for (const SortKey& k : keys) {
          auto v = w->get(k.field);
          if (!reported(rt, v.status(), "__DBSORT")) return false;
          r.key.push_back(*v);
        }
        rows.push_back(std::move(r));
        return true;
      },
      "__DBSORT");
  if (!ok) return {};
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& x, const Row& y) {
    for (size_t i = 0; i < keys.size(); ++i) {
      int c = compare(x.key[i], y.key[i], keys[i].nocase);
      if (c != 0) return keys[i].descend ? c > 0 : c < 0;
    }
    return false;
  });
  auto out = new_target(rt, *w, a[0], w->dbf().fields(), "__DBSORT");
  if (!out) return {};
  std::vector<int> fields = every_field(w->dbf());
  for (const Row& r : rows) {
    if (!reported(rt, w->go_to(r.rec), "__DBSORT")) return {};
    if (!append_copy(rt, *w, *out->area(), fields, "__DBSORT")) return {};
  }
  reported(rt, out->area()->commit(rt), "__DBSORT");
  return {};
}

// ---- TOTAL ------------------------------------------------------------------------

// __DBTOTAL(target, key block, fields, for, while, next, record, rest): one
// record per run of equal keys, the first of the run with the numeric
// fields named summed over the run. Memo fields are left out.
Value dbtotal(Runtime& rt, Args a) {
  WorkArea* w = need_area(rt, "__DBTOTAL");
  if (!w) return {};
  if (!a[1].is_block()) {
    argument_error(rt, "__DBTOTAL", "no key expression");
    return {};
  }
  std::vector<FieldDef> defs;
  for (const FieldDef& f : w->dbf().fields()) {
    if (f.type != 'M') defs.push_back(f);
  }
  std::vector<int> sums = chosen(w->dbf(), a[2].is_array() ? a[2] : Value::new_array());
  if (!a[2].is_array() || a[2].as_array()->items.empty()) sums.clear();
  auto out = new_target(rt, *w, a[0], defs, "__DBTOTAL");
  if (!out) return {};
  WorkArea& t = *out->area();
  std::vector<int> copy = chosen(w->dbf(), Value());
  copy.erase(std::remove_if(copy.begin(), copy.end(),
                            [&](int f) { return w->dbf().fields()[size_t(f)].type == 'M'; }),
             copy.end());
  Store& st = store(rt);
  Value group;
  bool open = false;
  std::vector<double> total;
  auto close_group = [&] {
    for (size_t i = 0; i < sums.size(); ++i) {
      int tf = t.dbf().field_index(w->dbf().fields()[size_t(sums[i])].name);
      const FieldDef& f = t.dbf().fields()[size_t(tf)];
      std::string why;
      bool width = false;
      if (!t.put(rt, tf, Value::number(total[i], f.len, f.dec), &why, &width) && !width)
        argument_error(rt, "__DBTOTAL", f.name + ": " + why);
    }
  };
  bool ok = for_each(
      rt, *w, scope_from(a, 3),
      [&] {
        Value key = st.eval_in(rt, w->number(), a[1]);
        if (!open || compare(key, group, false) != 0 || key.is_string() != group.is_string()) {
          if (open) close_group();
          if (!append_copy(rt, *w, t, copy, "__DBTOTAL")) return false;
          group = key;
          open = true;
          total.assign(sums.size(), 0.0);
        }
        for (size_t i = 0; i < sums.size(); ++i) {
          auto v = w->get(sums[i]);
          if (!reported(rt, v.status(), "__DBTOTAL")) return false;
          if (v->is_number()) total[i] += v->as_double();
        }
        return true;
      },
      "__DBTOTAL");
  if (ok && open) close_group();
  reported(rt, t.commit(rt), "__DBTOTAL");
  return {};
}

// ---- UPDATE -----------------------------------------------------------------------

// __DBUPDATE(alias, key block, random, replace block): for each record of
// the other area, the record of the current area with the same key is
// changed by the replace block (evaluated with the current area selected,
// the other one reachable by its alias). Without `random` both tables are
// taken to run in key order; with it the current area is searched by key
// in its order.
Value dbupdate(Runtime& rt, Args a) {
  WorkArea* w = need_area(rt, "__DBUPDATE");
  if (!w) return {};
  Store& st = store(rt);
  int from = a[0].is_string() ? st.area_of(a[0].as_string())
                              : (a[0].is_number() ? static_cast<int>(a[0].as_int()) : 0);
  WorkArea* src = from > 0 ? st.area(from) : nullptr;
  if (!src || !a[1].is_block() || !a[3].is_block()) {
    argument_error(rt, "__DBUPDATE", src ? "no key or replace expression" : "no such alias");
    return {};
  }
  bool random = a[2].is_logical() && a[2].as_logical();
  int here = w->number();
  if (!reported(rt, src->go_top(rt), "__DBUPDATE")) return {};
  if (!random && !reported(rt, w->go_top(rt), "__DBUPDATE")) return {};
  while (!src->eof()) {
    Value key = st.eval_in(rt, from, a[1]);
    if (random) {
      Value k = key;
      eval::call_function(rt, "DBSEEK", Args(&k, 1));
      if (w->found()) st.eval_in(rt, here, a[3]);
    } else {
      while (!w->eof() && compare(st.eval_in(rt, here, a[1]), key, false) < 0) {
        if (!reported(rt, w->skip(rt, 1), "__DBUPDATE")) return {};
      }
      if (!w->eof() && compare(st.eval_in(rt, here, a[1]), key, false) == 0)
        st.eval_in(rt, here, a[3]);
    }
    if (st.area(from) != src || st.area(here) != w) return {};  // the block closed one
    if (!reported(rt, src->skip(rt, 1), "__DBUPDATE")) return {};
  }
  return {};
}

// ---- JOIN -------------------------------------------------------------------------

// __DBJOIN(alias, target, fields, for): a record in the target for every
// pair of a record of the current area and one of the other area for which
// the condition holds. Fields named "ALIAS->NAME" come from the other area.
Value dbjoin(Runtime& rt, Args a) {
  WorkArea* w = need_area(rt, "__DBJOIN");
  if (!w) return {};
  Store& st = store(rt);
  int other = a[0].is_string() ? st.area_of(a[0].as_string()) : 0;
  WorkArea* o = other > 0 ? st.area(other) : nullptr;
  if (!o) {
    argument_error(rt, "__DBJOIN", "no such alias");
    return {};
  }
  struct Pick {
    WorkArea* from;
    int field;
  };
  std::vector<Pick> picks;
  std::vector<FieldDef> defs;
  auto add = [&](WorkArea* from, int f) {
    const FieldDef& d = from->dbf().fields()[size_t(f)];
    for (const FieldDef& have : defs) {
      if (have.name == d.name) return;
    }
    picks.push_back({from, f});
    defs.push_back(d);
  };
  if (a[2].is_array() && !a[2].as_array()->items.empty()) {
    for (const Value& v : a[2].as_array()->items) {
      if (!v.is_string()) continue;
      std::string name = rtl::cp866::upper(v.as_string());
      size_t arrow = name.find("->");
      WorkArea* from = w;
      if (arrow != std::string::npos) {
        int n = st.area_of(name.substr(0, arrow));
        from = n == other ? o : w;
        name = name.substr(arrow + 2);
      }
      int f = from->dbf().field_index(name);
      if (f < 0 && from == w) {
        from = o;
        f = o->dbf().field_index(name);
      }
      if (f < 0) {
        argument_error(rt, "__DBJOIN", "no such field: " + name);
        return {};
      }
      add(from, f);
    }
  } else {
    for (int f : every_field(w->dbf())) add(w, f);
    for (int f : every_field(o->dbf())) add(o, f);
  }
  auto out = new_target(rt, *w, a[1], defs, "__DBJOIN");
  if (!out) return {};
  WorkArea& t = *out->area();
  if (!reported(rt, w->go_top(rt), "__DBJOIN")) return {};
  while (!w->eof()) {
    if (!reported(rt, o->go_top(rt), "__DBJOIN")) return {};
    while (!o->eof()) {
      if (holds(rt, st, w->number(), a[3])) {
        if (!reported(rt, t.append_blank(rt), "__DBJOIN")) return {};
        for (size_t i = 0; i < picks.size(); ++i) {
          auto v = picks[i].from->get(picks[i].field);
          if (!reported(rt, v.status(), "__DBJOIN")) return {};
          std::string why;
          bool width = false;
          (void)t.put(rt, static_cast<int>(i), *v, &why, &width);  // same field definition
        }
      }
      if (!reported(rt, o->skip(rt, 1), "__DBJOIN")) return {};
    }
    if (!reported(rt, w->skip(rt, 1), "__DBJOIN")) return {};
  }
  reported(rt, t.commit(rt), "__DBJOIN");
  return {};
}

// ---- LIST -------------------------------------------------------------------------

std::string shown(Runtime& rt, const Value& v) {
  if (v.is_nil()) return "NIL";
  if (v.is_logical()) return v.as_logical() ? ".T." : ".F.";
  if (v.is_string()) return v.as_string();
  Value args[2] = {v, Value::string("")};
  Value t = eval::call_function(rt, "TRANSFORM", Args(args, 2));
  return t.is_string() ? t.as_string() : std::string();
}

// __DBLIST(no record numbers, blocks, all, for, while, next, record, rest,
// to printer, to file): one line per record: the record number and each
// block's value, separated by blanks; to the console (through QOUT, which
// also feeds the printer and alternate channels) or appended to a file.
Value dblist(Runtime& rt, Args a) {
  WorkArea* w = need_area(rt, "__DBLIST");
  if (!w) return {};
  bool numbers = !(a[0].is_logical() && a[0].as_logical());
  std::vector<Value> blocks;
  if (a[1].is_array()) blocks = a[1].as_array()->items;
  std::ofstream file;
  if (a[9].is_string() && !a[9].as_string().empty()) {
    std::string path = table_path(rt, a[9].as_string(), ".txt");
    file.open(path, std::ios::binary | std::ios::app);
    if (!file) {
      raise_store(rt, create_error(os::Status::failure(os::kDosWriteFault, "cannot open " + path),
                                   "__DBLIST", path));
      return {};
    }
  }
  Scope sc = scope_from(a, 3);
  bool all = a[2].is_logical() && a[2].as_logical();
  if (!all && sc.next < 0 && sc.record == 0 && !sc.rest && !sc.cond_while.is_block() &&
      !sc.cond_for.is_block())
    sc.next = 1;  // LIST without a scope: every record; DISPLAY: the current one
  if (all) sc.rest = false;
  for_each(
      rt, *w, sc,
      [&] {
        std::string line;
        if (numbers) {
          std::string n = std::to_string(w->recno());
          line = std::string(n.size() < 7 ? 7 - n.size() : 0, ' ') + n;
        }
        for (const Value& b : blocks) {
          if (!line.empty()) line += ' ';
          line += shown(rt, b.is_block() ? eval::call_block(rt, b) : b);
        }
        if (file.is_open()) {
          file << line << "\r\n";
          if (!file) {
            raise_store(rt, error_of(os::Status::failure(os::kDosWriteFault, "write failed"),
                                     "__DBLIST"));
            return false;
          }
        } else {
          Value l = Value::string(line);
          eval::call_function(rt, "QOUT", Args(&l, 1));
        }
        return true;
      },
      "__DBLIST");
  return {};
}

// ---- transfer between areas -------------------------------------------------------

// __DBTRANS(target area, fields, for, while, next, record, rest): appends to
// the target area a record for each record of the scope, with the fields
// of the same name.
Value dbtrans(Runtime& rt, Args a) {
  WorkArea* w = need_area(rt, "__DBTRANS");
  if (!w) return {};
  Store& st = store(rt);
  WorkArea* t = a[0].is_number() ? st.area(static_cast<int>(a[0].as_int())) : nullptr;
  if (!t || t == w) {
    argument_error(rt, "__DBTRANS", "no target area");
    return {};
  }
  std::vector<int> fields = chosen(w->dbf(), a[1]);
  for_each(
      rt, *w, scope_from(a, 2), [&] { return append_copy(rt, *w, *t, fields, "__DBTRANS"); },
      "__DBTRANS");
  reported(rt, t->commit(rt), "__DBTRANS");
  return {};
}

}  // namespace

void register_commands(eval::Registry& reg) {
  reg.function("__DBLOCATE", dblocate);
  reg.function("__DBSETLOCATE", dbsetlocate);
  reg.function("__DBCONTINUE", dbcontinue);
  reg.function("__DBSORT", dbsort);
  reg.function("__DBTOTAL", dbtotal);
  reg.function("__DBUPDATE", dbupdate);
  reg.function("__DBJOIN", dbjoin);
  reg.function("__DBLIST", dblist);
  reg.function("__DBTRANS", dbtrans);
}

}  // namespace kvel::store
