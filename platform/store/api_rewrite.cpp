// Rewriting a table without its deleted records through a copy beside it.
#include <unistd.h>

#include <filesystem>

#include "platform/store/api.h"
#include "platform/store/errors.h"
#include "platform/store/table_ops.h"

namespace kvel::store::api {

namespace {

namespace fs = std::filesystem;

// A name beside the table that no other process uses (the process id) and
// no file has yet.
std::string copy_base(const std::string& table) {
  unsigned counter = 0;
  fs::path dir = fs::path(table).parent_path();
  for (;;) {
    std::string name = "_pk" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    fs::path base = dir / name;
    std::error_code ec;
    if (!fs::exists(base.string() + ".dbf", ec) && !fs::exists(base.string() + ".dbt", ec))
      return base.string();
  }
}

void remove_copy(const std::string& base) {
  std::error_code ec;
  fs::remove(base + ".dbf", ec);
  fs::remove(base + ".dbt", ec);
}

bool fail(eval::Runtime& rt, const os::Status& s, const std::string& file) {
  StoreError e = error_of(s, "PACK");
  e.filename = file;
  e.can_default = true;
  raise_store(rt, e);
  return false;
}

// Copies the records not marked deleted of `from` into the open area `to`;
// returns how many were copied, or -1 after a failure was raised.
long copy_records(eval::Runtime& rt, WorkArea& from, WorkArea& to) {
  Store& st = store(rt);
  long kept = 0;
  size_t nfields = from.dbf().fields().size();
  for (uint32_t r = 1; r <= from.count(); ++r) {
    if (!go_to(rt, from, r)) return -1;
    if (from.deleted()) continue;
    if (!append_blank(rt, to)) return -1;
    for (size_t i = 0; i < nfields; ++i) {
      eval::Value v;
      if (!st.get(rt, from.number(), static_cast<int>(i + 1), v)) return -1;
      if (!st.put(rt, to.number(), static_cast<int>(i + 1), v)) return -1;
    }
    if (!run(rt, "PACK", [&] { return to.flush(rt); })) return -1;
    ++kept;
  }
  return kept;
}

}  // namespace

bool rewrite(eval::Runtime& rt, WorkArea& a) {
  if (!require_exclusive(rt, a, "PACK") || !commit(rt, a)) return false;
  Store& st = store(rt);
  int caller = st.selected();
  const std::string path = a.dbf().path();
  const std::string memo = a.dbt() ? a.dbt()->path() : std::string();
  const std::string base = copy_base(path);
  os::Status made = create_table(base + ".dbf", a.dbf().fields());
  if (!made.ok()) return fail(rt, made, base + ".dbf");
  int copy = open(rt, 0, {base + ".dbf", "_PK" + std::to_string(a.number()), false, false, true});
  st.select(caller);
  if (!copy) {
    remove_copy(base);
    return false;
  }
  WorkArea& to = *st.area(copy);
  long kept = copy_records(rt, a, to);
  bool whole = kept >= 0 && commit(rt, to) && to.count() == static_cast<uint32_t>(kept);
  close(rt, copy);
  st.select(caller);
  if (!whole) {
    remove_copy(base);
    if (kept >= 0) fail(rt, os::Status::failure(os::kDosWriteFault, "copy incomplete"), path);
    return false;
  }
  // What the area had open, to open it again over the new table.
  std::vector<std::string> indexes;
  for (int i = 1; i <= static_cast<int>(a.index_count()); ++i) indexes.push_back(a.order_at(i)->ntx->path());
  const int n = a.number(), order = a.order();
  const std::string alias = a.alias();
  const bool readonly = a.readonly();
  st.close(rt, n);
  // Each rename is atomic: a table without memos is always old or new whole.
  // With memos the memo file goes first; only a crash in the instant between
  // the two renames would pair the old table with the new memo file.
  std::error_code ec;
  if (!memo.empty()) fs::rename(base + ".dbt", memo, ec);
  if (!ec) fs::rename(base + ".dbf", path, ec);
  if (ec) {
    remove_copy(base);
    fail(rt, os::Status::from_errno(ec.value(), "rename " + path), path);
  }
  os::Status s = st.open(rt, n, path, alias, false, readonly);
  if (!s.ok()) return fail(rt, s, path);
  st.select(caller);
  WorkArea& again = *st.area(n);
  for (const std::string& ix : indexes) {
    if (!run(rt, "PACK", [&] { return again.add_index(rt, ix); })) return false;
  }
  if (!indexes.empty() && !run(rt, "PACK", [&] { return again.reindex(rt); })) return false;
  again.set_order(order);
  return !ec && run(rt, "PACK", [&] { return again.go_top(rt); });
}

}  // namespace kvel::store::api
