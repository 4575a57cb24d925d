// Record and table locks of a work area on a shared table.
#include "platform/store/workarea.h"

#include "platform/store/locks.h"

namespace kvel::store {

os::Status WorkArea::lock_record(eval::Runtime& rt, uint32_t rec, bool release_others) {
  if (!shared() || table_locked_) return {};
  if (release_others) {
    for (auto it = locks_.begin(); it != locks_.end();) {
      if (*it != rec) {
        (void)store::unlock_record(dbf_->fd(), *it);
        it = locks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (locks_.count(rec)) return {};
  os::Status s = store::lock_record(dbf_->fd(), rec);
  if (!s.ok()) return s;
  locks_.insert(rec);
  if (rec == recno_ && !dirty_) return reread();
  return {};
}

os::Status WorkArea::lock_table(eval::Runtime& rt) {
  if (!shared() || table_locked_) return {};
  os::Status s = flush(rt);
  if (!s.ok()) return s;
  for (uint32_t r : locks_) (void)store::unlock_record(dbf_->fd(), r);
  locks_.clear();
  s = store::lock_table(dbf_->fd());
  if (!s.ok()) return s;
  table_locked_ = true;
  return reread();
}

void WorkArea::unlock_record(uint32_t rec) {
  if (locks_.erase(rec)) (void)store::unlock_record(dbf_->fd(), rec);
}

os::Status WorkArea::unlock_all(eval::Runtime& rt) {
  // What is written under the locks reaches the files before they go; a
  // failed write keeps them, so that the caller can try again.
  os::Status s = flush(rt);
  for (Order& o : orders_) {
    if (s.ok()) s = o.ntx->flush();
  }
  if (s.ok()) s = dbf_->flush();
  if (!s.ok()) return s;
  release_locks();
  return {};
}

void WorkArea::release_locks() {
  for (uint32_t r : locks_) (void)store::unlock_record(dbf_->fd(), r);
  locks_.clear();
  if (table_locked_) (void)unlock_table(dbf_->fd());
  table_locked_ = false;
}

bool WorkArea::holds_lock(uint32_t rec) const {
  return !shared() || table_locked_ || locks_.count(rec) > 0;
}

std::vector<uint32_t> WorkArea::locked_records() const {
  return std::vector<uint32_t>(locks_.begin(), locks_.end());
}

}  // namespace kvel::store
