// Moving in a work area: by record number, in index order, seeking keys.
#include "platform/store/workarea.h"

#include <cstring>

#include "platform/store/keys.h"
#include "platform/store/workarea_parts.h"

namespace kvel::store {

os::Status WorkArea::go_to(uint32_t rec) {
  os::Status s = refresh();
  if (!s.ok()) return s;
  bof_ = false;
  found_ = false;
  if (rec < 1 || rec > dbf_->count()) {
    phantom();
    return {};
  }
  return load(rec);
}

os::Status WorkArea::position_index(eval::Runtime& rt, Order& o) {
  Ntx& n = *o.ntx;
  if (n.cursor_valid() && n.rec() == recno_) return {};
  auto key = current_key(rt, o);
  if (!key.ok()) return key.status();
  auto f = n.find(*key, recno_);
  if (!f.ok()) return f.status();
  if (!*f) {
    auto r = n.seek(*key);
    if (!r.ok()) return r.status();
  }
  return {};
}

// One step in the current order; *moved is false at either end.
os::Status WorkArea::skip_raw(eval::Runtime& rt, bool forward, bool* moved) {
  *moved = false;
  uint32_t n = dbf_->count();
  if (order_ == 0) {
    uint32_t rec;
    if (eof_) {
      if (forward || n == 0) return {};
      rec = n;
    } else if (forward) {
      if (recno_ >= n) return {};
      rec = recno_ + 1;
    } else {
      if (recno_ <= 1) return {};
      rec = recno_ - 1;
    }
    *moved = true;
    return load(rec);
  }
  Order& o = orders_[static_cast<size_t>(order_ - 1)];
  Ntx& x = *o.ntx;
  os::Result<bool> r = false;
  if (eof_) {
    if (forward) return {};
    r = o.scope_bottom ? x.seek(*o.scope_bottom, true) : x.last();
  } else {
    bool was_on = x.cursor_valid() && x.rec() == recno_;
    os::Status s = position_index(rt, o);
    if (!s.ok()) return s;
    if (!was_on && x.positioned() && x.rec() != recno_) {
      // The record has no entry (FOR condition): the cursor already stands
      // on the entry after its key.
      r = forward ? os::Result<bool>(true) : x.prev();
    } else {
      r = forward ? x.next() : x.prev();
    }
  }
  if (!r.ok()) return r.status();
  if (!*r) return {};
  r = in_range(x, forward);
  if (!r.ok()) return r.status();
  if (!*r) return {};
  *moved = true;
  return load(x.rec());
}

// Stands the cursor on an entry of a record the table has. An entry past
// the count may be a record another program appended since the count was
// read: the count is read again. One still out of range is a damaged
// entry, passed over from where the cursor stands (going back to the
// current record would find it again and never end) and reported once
// the move is done.
os::Result<bool> WorkArea::in_range(Ntx& x, bool forward) {
  uint32_t n = dbf_->count();
  while (x.rec() < 1 || x.rec() > n) {
    if (x.rec() > n) {
      os::Status s = dbf_->refresh_count();
      if (!s.ok()) return s;
      n = dbf_->count();
      if (x.rec() <= n) break;
    }
    damaged_entry_ = x.rec();
    damaged_index_ = x.path();
    auto r = forward ? x.next() : x.prev();
    if (!r.ok() || !*r) return r;
  }
  for (const Order& o : orders_) {
    if (o.ntx.get() == &x) return in_scope(o, x.key());
  }
  return true;
}

os::Status WorkArea::after_move(eval::Runtime& rt) {
  os::Status s = sync_relations(rt);
  if (!s.ok() || !damaged_entry_) return s;
  uint32_t rec = damaged_entry_;
  damaged_entry_ = 0;
  return file_error(damaged_index_, "corrupt index (an entry for record " + std::to_string(rec) +
                                        ", past the last record, passed over)");
}

os::Status WorkArea::settle(eval::Runtime& rt, bool forward) {
  while (!eof_ && !visible(rt)) {
    bool moved = false;
    os::Status s = skip_raw(rt, forward, &moved);
    if (!s.ok()) return s;
    if (!moved) {
      phantom();
      return {};
    }
  }
  return {};
}

os::Status WorkArea::go_top(eval::Runtime& rt) {
  os::Status s = flush(rt);
  if (s.ok()) s = refresh();
  if (!s.ok()) return s;
  found_ = false;
  if (order_ == 0) {
    if (dbf_->count() == 0) {
      phantom();
    } else {
      s = load(1);
    }
  } else {
    Order& o = orders_[static_cast<size_t>(order_ - 1)];
    s = o.ntx->begin_read();
    if (!s.ok()) return s;
    ReadGuard g{o.ntx.get()};
    phantom();
    auto r = o.scope_top ? o.ntx->seek(*o.scope_top) : o.ntx->first();
    if (r.ok() && *r) r = in_range(*o.ntx, true);
    if (!r.ok()) return r.status();
    if (*r) s = load(o.ntx->rec());
  }
  if (s.ok()) s = settle(rt, true);
  if (!s.ok()) return s;
  bof_ = eof_;
  return after_move(rt);
}

os::Status WorkArea::go_bottom(eval::Runtime& rt) {
  os::Status s = flush(rt);
  if (s.ok()) s = refresh();
  if (!s.ok()) return s;
  found_ = false;
  Ntx* x = order_ ? orders_[static_cast<size_t>(order_ - 1)].ntx.get() : nullptr;
  if (x) {
    s = x->begin_read();
    if (!s.ok()) return s;
  }
  ReadGuard g{x};
  phantom();
  bool moved = false;
  s = skip_raw(rt, false, &moved);
  if (s.ok()) s = settle(rt, false);
  if (!s.ok()) return s;
  bof_ = eof_;
  return after_move(rt);
}

os::Status WorkArea::skip(eval::Runtime& rt, int64_t n) {
  os::Status s = flush(rt);
  if (s.ok()) s = refresh();
  if (!s.ok()) return s;
  found_ = false;
  if (n == 0) {
    s = reread();
    if (!s.ok()) return s;
    return sync_relations(rt);
  }
  bool forward = n > 0;
  uint64_t steps = forward ? static_cast<uint64_t>(n) : static_cast<uint64_t>(-n);
  Ntx* x = order_ ? orders_[static_cast<size_t>(order_ - 1)].ntx.get() : nullptr;
  if (x) {
    s = x->begin_read();
    if (!s.ok()) return s;
  }
  ReadGuard g{x};
  bof_ = false;
  for (uint64_t i = 0; i < steps; ++i) {
    if (forward && eof_) break;
    uint32_t from = recno_;
    bool from_eof = eof_;
    bool moved = false;
    do {
      s = skip_raw(rt, forward, &moved);
      if (!s.ok()) return s;
    } while (moved && !visible(rt));
    if (!moved) {
      if (forward) {
        phantom();
      } else {
        // Before the first record: back on the first one, BOF set.
        if (from_eof) {
          phantom();
        } else {
          s = load(from);
          if (!s.ok()) return s;
          if (!visible(rt)) {
            s = settle(rt, true);
            if (!s.ok()) return s;
          }
        }
        bof_ = true;
      }
      break;
    }
  }
  return after_move(rt);
}

os::Status WorkArea::seek(eval::Runtime& rt, const eval::Value& key, bool soft, bool last) {
  os::Status s = flush(rt);
  if (s.ok()) s = refresh();
  if (!s.ok()) return s;
  bof_ = false;
  found_ = false;
  if (order_ == 0) return os::Status::failure(0, dbf_->path() + ": work area not indexed");
  Order& o = orders_[static_cast<size_t>(order_ - 1)];
  Ntx& x = *o.ntx;
  std::string enc;
  if (!encode_key(key, o.type, x.key_size(), x.header().key_dec, false, &enc)) {
    phantom();
    return sync_relations(rt);
  }
  s = x.begin_read();
  if (!s.ok()) return s;
  ReadGuard g{&x};
  auto r = x.seek(enc, last);
  if (!r.ok()) return r.status();
  phantom();
  while (*r) {
    r = in_range(x, !last);
    if (!r.ok()) return r.status();
    if (!*r) break;
    s = load(x.rec());
    if (!s.ok()) return s;
    if (visible(rt)) break;
    r = last ? x.prev() : x.next();
    if (!r.ok()) return r.status();
    phantom();
  }
  if (!eof_) {
    found_ = std::memcmp(x.key().data(), enc.data(), std::min(enc.size(), x.key().size())) == 0;
    if (!found_ && !soft) phantom();
  }
  // Nothing to stand on in an empty table: both ends at once.
  if (eof_ && dbf_->count() == 0) bof_ = true;
  return after_move(rt);
}

}  // namespace kvel::store
