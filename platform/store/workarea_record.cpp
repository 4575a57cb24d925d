// The current record: reading and writing fields, appending, and the
// index entries that follow each change of a record.
#include "platform/store/workarea.h"

#include <cstring>

#include "platform/eval/eval.h"
#include "platform/store/codec.h"
#include "platform/store/keys.h"
#include "platform/store/locks.h"
#include "platform/store/store.h"

namespace kvel::store {

os::Result<eval::Value> WorkArea::get(int field) {
  const FieldDef& f = dbf_->fields()[static_cast<size_t>(field)];
  const char* p = buf_.data() + f.offset;
  switch (f.type) {
    case 'C':
      return eval::Value::string(std::string(p, static_cast<size_t>(f.len)));
    case 'N':
    case 'F': {
      double d = parse_number(p, static_cast<size_t>(f.len));
      if (f.dec == 0 && d > -1e15 && d < 1e15 && d == static_cast<double>(static_cast<int64_t>(d)))
        return eval::Value::integer(static_cast<int64_t>(d), f.len);
      return eval::Value::number(d, f.len, f.dec);
    }
    case 'D':
      return eval::Value::date(parse_dtos(p));
    case 'L':
      return eval::Value::logical(*p == 'T' || *p == 't' || *p == 'Y' || *p == 'y');
    case 'M': {
      uint32_t block = 0;
      if (!parse_memo_ref(p, f.len, &block))
        return file_error(dbf_->path(), "broken memo pointer in record " + std::to_string(recno_));
      if (block == 0) return eval::Value::memo(std::string());
      if (!dbt_) return file_error(dbf_->path(), "memo file not open");
      auto text = dbt_->read(block);
      if (!text.ok()) return text.status();
      return eval::Value::memo(std::move(*text));
    }
    default:
      // Types this system does not write are shown as their bytes.
      return eval::Value::string(std::string(p, static_cast<size_t>(f.len)));
  }
}

os::Status WorkArea::note_old_keys(eval::Runtime& rt) {
  if (old_noted_ || appended_) return {};
  old_keys_.assign(orders_.size(), std::string());
  old_in_.assign(orders_.size(), false);
  for (size_t i = 0; i < orders_.size(); ++i) {
    bool in = false;
    os::Status s = index_entry(rt, orders_[i], &old_keys_[i], &in);
    if (!s.ok()) return s;
    old_in_[i] = in;
  }
  old_noted_ = true;
  return {};
}

bool WorkArea::put(eval::Runtime& rt, int field, const eval::Value& v, std::string* why,
                   bool* width) {
  *width = false;
  const FieldDef& f = dbf_->fields()[static_cast<size_t>(field)];
  char tmp[64];
  std::string memo_ref;
  switch (f.type) {
    case 'C':
      if (!v.is_string()) {
        *why = "data type error";
        return false;
      }
      break;
    case 'N':
    case 'F':
      if (!v.is_number()) {
        *why = "data type error";
        return false;
      }
      if (!format_number(v.as_double(), f.len, f.dec, tmp)) {
        *why = "data width error";
        *width = true;
      }
      break;
    case 'D':
      if (!v.is_date()) {
        *why = "data type error";
        return false;
      }
      break;
    case 'L':
      if (!v.is_logical()) {
        *why = "data type error";
        return false;
      }
      break;
    case 'M':
      if (!v.is_string()) {
        *why = "data type error";
        return false;
      }
      break;
    default:
      *why = "field type not supported";
      return false;
  }
  if (eof_ && !filling_) {
    // The blank record past the end takes no values.
    return true;
  }
  if (!dirty_ && !filling_) {
    old_rec_ = buf_;
    os::Status s = note_old_keys(rt);
    if (!s.ok()) {
      *why = s.message();
      return false;
    }
  }
  char* p = buf_.data() + f.offset;
  switch (f.type) {
    case 'C': {
      const std::string& s = v.as_string();
      size_t n = std::min<size_t>(s.size(), static_cast<size_t>(f.len));
      std::memcpy(p, s.data(), n);
      std::memset(p + n, ' ', static_cast<size_t>(f.len) - n);
      break;
    }
    case 'N':
    case 'F':
      std::memcpy(p, tmp, static_cast<size_t>(f.len));
      break;
    case 'D':
      format_dtos(v.as_date(), p);
      break;
    case 'L':
      *p = v.as_logical() ? 'T' : 'F';
      break;
    case 'M': {
      if (!dbt_) {
        *why = "memo file not open";
        return false;
      }
      auto block = dbt_->write(v.as_string());
      if (!block.ok()) {
        *why = block.status().message();
        return false;
      }
      format_memo_ref(*block, p, f.len);
      break;
    }
    default:
      break;
  }
  dirty_ = true;
  return true;
}

os::Status WorkArea::set_deleted(eval::Runtime& rt, bool on) {
  if (eof_) return {};
  if ((buf_[0] == '*') == on) return {};
  if (!dirty_) {
    old_rec_ = buf_;
    os::Status s = note_old_keys(rt);
    if (!s.ok()) return s;
  }
  buf_[0] = on ? '*' : ' ';
  dirty_ = true;
  return {};
}

os::Status WorkArea::append_filled(eval::Runtime& rt, const std::function<void()>& fill) {
  os::Status s = flush(rt);
  if (!s.ok()) return s;
  // The new record and its keys go in as one change of every index.
  std::vector<Ntx*> all;
  for (Order& o : orders_) all.push_back(o.ntx.get());
  size_t begun = 0;
  uint32_t added = 0, counted = 0;
  s = begin_changes(all, &begun);
  if (s.ok()) s = append_marked(rt, fill, &added, &counted);
  if (s.ok()) {
    for (Ntx* x : all) x->note_appended(counted);
  }
  bool adopted = counted > 1;
  bool keep_mark = false;
  if (!s.ok() && added) {
    // A record without its keys is not left behind: it is cut off again.
    // Where that cannot be done (another program appended after it, or
    // records of a dead append were taken over with it) the indexes keep
    // their mark and are built again at the next open.
    bool undone = !adopted && dbf_->undo_append(added).ok();
    keep_mark = !undone;
    if (undone) unlock_record(added);
    phantom();
  }
  os::Status e = end_changes(all, begun, s.ok(), keep_mark);
  return s.ok() ? e : s;
}

os::Status WorkArea::append_marked(eval::Runtime& rt, const std::function<void()>& fill, uint32_t* added,
                                   uint32_t* counted) {
  // The current record's buffer comes back when nothing was appended, so
  // that the filled values never reach the record the area stands on.
  std::vector<char> current = buf_;
  std::fill(buf_.begin(), buf_.end(), ' ');
  if (fill) {
    struct Filling {
      bool& on;
      ~Filling() { on = false; }
    } filling{filling_ = true};
    fill();
  }
  // Shared: the new record is locked before it is written, so that an
  // append refused by another workstation's table lock leaves no record.
  auto claim = [this](uint32_t r) {
    if (table_locked_ || locks_.count(r)) return os::Status();
    os::Status s = store::lock_record(dbf_->fd(), r);
    if (s.ok()) locks_.insert(r);
    return s;
  };
  auto rec = shared() ? dbf_->append(buf_.data(), claim) : dbf_->append(buf_.data());
  if (!rec.ok()) {
    buf_ = std::move(current);
    dirty_ = false;
    return rec.status();
  }
  *added = *rec;
  auto [first, last] = dbf_->take_adopted();
  *counted = *rec - (first ? first : *rec) + 1;
  if (first) {
    std::vector<char> mine = buf_;  // the adopted records are read through the buffer
    os::Status s = index_adopted(rt, first, last);
    buf_ = std::move(mine);
    if (!s.ok()) return s;
  }
  recno_ = *rec;
  eof_ = bof_ = found_ = false;
  appended_ = false;
  dirty_ = false;
  old_noted_ = false;
  if (shared()) {
    // The new record is ours to fill: it is locked, the others released.
    os::Status s = lock_record(rt, recno_, true);
    if (!s.ok()) return s;
  }
  // The blank record is on file already: only its keys go in.
  for (Order& o : orders_) {
    std::string key;
    bool in = false;
    os::Status s = index_entry(rt, o, &key, &in);
    if (s.ok() && in) s = o.ntx->insert(key, recno_);
    if (!s.ok()) return s;
  }
  return {};
}

// Records an append that died left behind, now counted: each gets the
// keys it lacks in the open indexes.
os::Status WorkArea::index_adopted(eval::Runtime& rt, uint32_t first, uint32_t last) {
  for (uint32_t r = first; r <= last; ++r) {
    os::Status s = dbf_->read(r, buf_.data());
    if (!s.ok()) return s;
    recno_ = r;
    for (Order& o : orders_) {
      std::string key;
      bool in = false;
      s = index_entry(rt, o, &key, &in);
      if (!s.ok()) return s;
      if (!in) continue;
      s = o.ntx->begin_update();
      if (!s.ok()) return s;
      auto f = o.ntx->find(key, r);
      s = f.ok() ? (*f ? os::Status{} : o.ntx->insert(key, r)) : f.status();
      os::Status e = o.ntx->end_update(s.ok());
      if (!s.ok()) return s;
      if (!e.ok()) return e;
    }
  }
  return {};
}

os::Status WorkArea::index_entry(eval::Runtime& rt, Order& o, std::string* key, bool* in) {
  Ntx& x = *o.ntx;
  int ks = x.key_size();
  *in = true;
  if (!o.for_block.is_nil()) {
    eval::Value v = store_.eval_in(rt, number_, o.for_block);
    *in = !v.is_logical() || v.as_logical();
  }
  if (o.program && o.program->size() == ks) {
    o.program->run(buf_.data(), key);
    return {};
  }
  if (o.key_field >= 0) {
    const FieldDef& f = dbf_->fields()[static_cast<size_t>(o.key_field)];
    const char* p = buf_.data() + f.offset;
    switch (f.type) {
      case 'N':
      case 'F':
        key->resize(static_cast<size_t>(ks));
        numeric_key(parse_number(p, static_cast<size_t>(f.len)), ks, x.header().key_dec,
                    key->data());
        return {};
      case 'L':
        key->assign(1, (*p == 'T' || *p == 't' || *p == 'Y' || *p == 'y') ? 'T' : 'F');
        key->resize(static_cast<size_t>(ks), ' ');
        return {};
      default:
        key->assign(p, std::min(f.len, ks));
        key->resize(static_cast<size_t>(ks), ' ');
        return {};
    }
  }
  eval::Value v = store_.eval_in(rt, number_, o.key_block);
  if (o.type == 0) o.type = key_type(v);
  if (!encode_key(v, o.type, ks, x.header().key_dec, true, key))
    return file_error(x.path(), "key expression gives a value of another type", 0);
  return {};
}

os::Result<std::string> WorkArea::current_key(eval::Runtime& rt, Order& o) {
  std::string key;
  bool in = false;
  os::Status s = index_entry(rt, o, &key, &in);
  if (!s.ok()) return s;
  return key;
}

// The indexes a change of a record touches are locked and marked as being
// updated before the record is written, and cleared once its keys are in:
// a process killed in between leaves those indexes refused (to be built
// again), never silently missing the record's keys.
os::Status WorkArea::begin_changes(const std::vector<Ntx*>& list, size_t* begun) {
  *begun = 0;
  for (Ntx* x : list) {
    os::Status s = x->begin_update();
    if (!s.ok()) return s;
    ++*begun;
    s = x->mark_updating();
    if (!s.ok()) return s;
  }
  return {};
}

os::Status WorkArea::end_changes(const std::vector<Ntx*>& list, size_t begun, bool done,
                                 bool keep_mark) {
  os::Status first;
  for (size_t i = 0; i < begun; ++i) {
    os::Status e = list[i]->end_update(done, keep_mark);
    if (first.ok() && !e.ok()) first = e;
  }
  return first;
}

os::Status WorkArea::flush(eval::Runtime& rt) {
  if (!dirty_ || eof_) return {};
  struct Change {
    Ntx* ntx;
    std::string old_key, key;
    bool was_in, in;
  };
  std::vector<Change> changes;
  std::vector<Ntx*> touched;
  for (size_t i = 0; i < orders_.size(); ++i) {
    Change c{orders_[i].ntx.get(), {}, {}, false, false};
    os::Status s = index_entry(rt, orders_[i], &c.key, &c.in);
    if (!s.ok()) return s;
    c.was_in = !appended_ && old_noted_ && old_in_[i];
    if (!appended_ && old_noted_ && c.was_in == c.in && old_keys_[i] == c.key) continue;
    if (c.was_in) c.old_key = old_keys_[i];
    touched.push_back(c.ntx);
    changes.push_back(std::move(c));
  }
  size_t begun = 0;
  os::Status s = begin_changes(touched, &begun);
  bool torn = false;
  if (s.ok()) {
    s = dbf_->write(recno_, buf_.data());
    // A write that failed part-way may have left the record half new: the
    // record as it was goes back, and when even that fails the indexes
    // whose keys changed keep their mark, to be built again.
    if (!s.ok()) torn = old_rec_.size() != buf_.size() || !dbf_->write(recno_, old_rec_.data()).ok();
  }
  if (s.ok()) {
    dirty_ = false;
    appended_ = false;
    old_noted_ = false;
  }
  for (Change& c : changes) {
    if (!s.ok()) break;
    if (c.was_in) s = c.ntx->remove(c.old_key, recno_);
    if (s.ok() && c.in) s = c.ntx->insert(c.key, recno_);
  }
  os::Status e = end_changes(touched, begun, s.ok(), torn);
  return s.ok() ? e : s;
}

os::Status WorkArea::commit(eval::Runtime& rt) {
  os::Status s = flush(rt);
  if (!s.ok()) return s;
  for (Order& o : orders_) {
    s = o.ntx->flush();
    if (!s.ok()) return s;
  }
  if (!rt.settings().hardcommit) return dbf_->flush();
  if (dbt_) {
    s = dbt_->sync();
    if (!s.ok()) return s;
  }
  return dbf_->commit();
}

}  // namespace kvel::store
