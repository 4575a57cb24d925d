// Scopes of an order and positions counted in keys: the top and bottom
// keys that bound every move, and the key number of a record that scroll
// bars and ORDKEYNO show. The index pages hold no counts, so a count is a
// walk over the entries within the scopes.
#include <cstring>

#include "platform/store/keys.h"
#include "platform/store/workarea.h"

namespace kvel::store {
namespace {

struct ReadLock {
  Ntx* ntx;
  ~ReadLock() {
    if (ntx) ntx->end_read();
  }
};

int compare_prefix(const Order& o, std::string_view key, const std::string& bound) {
  int c = std::memcmp(key.data(), bound.data(), std::min(key.size(), bound.size()));
  return o.ntx->header().descend ? -c : c;
}

}  // namespace

bool WorkArea::set_scope(int n, bool bottom, const eval::Value& key) {
  Order* o = order_at(n);
  if (!o) return false;
  std::optional<std::string>& slot = bottom ? o->scope_bottom : o->scope_top;
  eval::Value& value = bottom ? o->scope_bottom_value : o->scope_top_value;
  if (key.is_nil()) {
    slot.reset();
    value = {};
    return true;
  }
  // The key type is learnt from the first key evaluated; before that a
  // value of any key type is taken as the index's.
  char type = o->type ? o->type : key_type(key);
  std::string enc;
  if (!encode_key(key, type, o->ntx->key_size(), o->ntx->header().key_dec, false, &enc))
    return false;
  slot = std::move(enc);
  value = key;
  return true;
}

bool WorkArea::in_scope(const Order& o, std::string_view key) {
  if (o.scope_top && compare_prefix(o, key, *o.scope_top) < 0) return false;
  if (o.scope_bottom && compare_prefix(o, key, *o.scope_bottom) > 0) return false;
  return true;
}

os::Result<uint32_t> WorkArea::key_count(eval::Runtime& rt) {
  os::Status s = flush(rt);
  if (s.ok()) s = refresh();
  if (!s.ok()) return s;
  if (order_ == 0) return dbf_->count();
  Order& o = orders_[static_cast<size_t>(order_ - 1)];
  Ntx& x = *o.ntx;
  s = x.begin_read();
  if (!s.ok()) return s;
  ReadLock g{&x};
  uint32_t n = 0;
  auto r = o.scope_top ? x.seek(*o.scope_top) : x.first();
  while (r.ok() && *r) {
    r = in_range(x, true);
    if (!r.ok() || !*r) break;
    ++n;
    r = x.next();
  }
  if (!r.ok()) return r.status();
  return n;
}

os::Result<uint32_t> WorkArea::key_no(eval::Runtime& rt) {
  os::Status s = flush(rt);
  if (!s.ok()) return s;
  if (eof_) return 0u;
  if (order_ == 0) return recno_;
  Order& o = orders_[static_cast<size_t>(order_ - 1)];
  Ntx& x = *o.ntx;
  s = x.begin_read();
  if (!s.ok()) return s;
  ReadLock g{&x};
  auto key = current_key(rt, o);
  if (!key.ok()) return key.status();
  if (!in_scope(o, *key)) return 0u;
  auto r = x.find(*key, recno_);
  if (!r.ok()) return r.status();
  if (!*r) return 0u;  // the record has no entry (its FOR condition)
  uint32_t n = 1;
  for (r = x.prev(); r.ok() && *r; r = x.prev()) {
    r = in_range(x, false);
    if (!r.ok() || !*r) break;
    ++n;
  }
  if (!r.ok()) return r.status();
  return n;
}

os::Status WorkArea::key_goto(eval::Runtime& rt, uint32_t n) {
  if (order_ == 0) return go_to(n);
  os::Status s = flush(rt);
  if (s.ok()) s = refresh();
  if (!s.ok()) return s;
  Order& o = orders_[static_cast<size_t>(order_ - 1)];
  Ntx& x = *o.ntx;
  s = x.begin_read();
  if (!s.ok()) return s;
  ReadLock g{&x};
  bof_ = false;
  found_ = false;
  phantom();
  if (n == 0) return {};
  auto r = o.scope_top ? x.seek(*o.scope_top) : x.first();
  for (uint32_t i = 1; r.ok() && *r; ++i) {
    r = in_range(x, true);
    if (!r.ok() || !*r) break;
    if (i == n) return load(x.rec());
    r = x.next();
  }
  if (!r.ok()) return r.status();
  return {};
}

}  // namespace kvel::store
