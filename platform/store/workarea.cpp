#include "platform/store/workarea.h"

#include "platform/store/store.h"

namespace kvel::store {

WorkArea::WorkArea(Store& store, int number, std::string alias, std::unique_ptr<Dbf> dbf,
                   std::unique_ptr<Dbt> dbt)
    : store_(store),
      number_(number),
      alias_(std::move(alias)),
      dbf_(std::move(dbf)),
      dbt_(std::move(dbt)),
      layout_(store.next_layout()) {
  buf_.assign(static_cast<size_t>(dbf_->record_len()), ' ');
}

WorkArea::~WorkArea() = default;

uint32_t WorkArea::count() {
  if (shared()) (void)dbf_->refresh_count();
  return dbf_->count();
}

os::Status WorkArea::load(uint32_t rec) {
  os::Status s = dbf_->read(rec, buf_.data());
  if (!s.ok()) {
    phantom();
    return s;
  }
  recno_ = rec;
  eof_ = false;
  dirty_ = false;
  appended_ = false;
  old_noted_ = false;
  return {};
}

void WorkArea::phantom() {
  recno_ = dbf_->count() + 1;
  std::fill(buf_.begin(), buf_.end(), ' ');
  eof_ = true;
  dirty_ = false;
  appended_ = false;
  old_noted_ = false;
}

os::Status WorkArea::refresh() {
  if (shared()) return dbf_->refresh_count();
  return {};
}

os::Status WorkArea::reread() {
  if (eof_ || dirty_) return {};
  return load(recno_);
}

bool WorkArea::visible(eval::Runtime& rt) {
  if (eof_) return false;
  if (rt.settings().deleted && deleted()) return false;
  if (filter_.is_nil()) return true;
  eval::Value v = store_.eval_in(rt, number_, filter_);
  return !v.is_logical() || v.as_logical();
}

void WorkArea::set_filter(eval::Value block, std::string text) {
  filter_ = std::move(block);
  filter_text_ = std::move(text);
}

void WorkArea::clear_filter() {
  filter_ = {};
  filter_text_.clear();
}

os::Status WorkArea::sync_relations(eval::Runtime& rt) {
  for (const Relation& r : relations_) {
    WorkArea* child = store_.area(r.child);
    if (!child) continue;
    if (eof_) {
      os::Status s = child->go_to(0);
      if (!s.ok()) return s;
      continue;
    }
    eval::Value k = store_.eval_in(rt, number_, r.key_block);
    os::Status s;
    if (child->order() > 0) {
      s = child->seek(rt, k, false, false);
    } else if (k.is_number()) {
      s = child->go_to(static_cast<uint32_t>(k.as_int() < 0 ? 0 : k.as_int()));
      if (s.ok()) s = child->sync_relations(rt);
    }
    if (!s.ok()) return s;
  }
  return {};
}

}  // namespace kvel::store
