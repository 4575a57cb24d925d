// Pack and zap: the table and its indexes written anew beside the old
// files and put in their places as one step.
#include "platform/store/workarea.h"

#include "platform/store/dbt.h"
#include "platform/store/replace.h"
#include "platform/store/store.h"
#include "platform/store/workarea_parts.h"

namespace kvel::store {

os::Status WorkArea::pack(eval::Runtime& rt) {
  os::Status s = flush(rt);
  if (!s.ok()) return s;
  std::vector<uint32_t> keep;
  uint32_t n = dbf_->count();
  std::vector<char> rec(static_cast<size_t>(dbf_->record_len()));
  for (uint32_t r = 1; r <= n; ++r) {
    s = dbf_->read(r, rec.data());
    if (!s.ok()) return s;
    if (rec[0] != '*') keep.push_back(r);
  }
  return replace_files(rt, keep, false);
}

os::Status WorkArea::zap(eval::Runtime& rt) {
  os::Status s = flush(rt);
  if (!s.ok()) return s;
  return replace_files(rt, {}, true);
}

// The table with the records `keep`, its open indexes built over them and
// (`new_memo`) an empty memo file are written complete beside the old
// files and then take their places as one step (replace.h).
os::Status WorkArea::replace_files(eval::Runtime& rt, const std::vector<uint32_t>& keep,
                                   bool new_memo) {
  if (readonly()) return file_error(dbf_->path(), "table opened read-only", os::kDosAccessDenied);
  Replacement rep(dbf_->path());
  std::vector<std::unique_ptr<NtxBuilder>> builders(orders_.size());
  for (size_t i = 0; i < orders_.size(); ++i) {
    Order& o = orders_[i];
    IndexSpec spec = spec_of(o);
    spec.key_block = o.key_block;
    os::Status s =
        write_index(rt, spec, o.key_block, o.for_block, &keep, rep.add(spec.path), &builders[i]);
    if (!s.ok()) return s;
  }
  if (new_memo && dbt_) {
    os::Status s = Dbt::create(rep.add(dbt_->path()));
    if (!s.ok()) return s;
  }
  auto copy = dbf_->write_copy(keep, rep.add(dbf_->path()));
  if (!copy.ok()) return copy.status();
  os::Status s = rep.commit();
  if (!s.ok()) return s;
  dbf_->install(std::move(*copy), static_cast<uint32_t>(keep.size()));
  builders.clear();
  for (Order& o : orders_) {
    auto x = Ntx::open(o.ntx->path(), shared(), readonly());
    if (!x.ok()) return x.status();
    o.ntx = std::move(*x);
    o.ntx->set_cache_pages(store_.index_cache_pages);
  }
  if (new_memo && dbt_) {
    auto m = Dbt::open(dbt_->path(), shared(), readonly());
    if (!m.ok()) return m.status();
    dbt_ = std::move(*m);
  }
  phantom();
  return go_top(rt);
}

}  // namespace kvel::store
