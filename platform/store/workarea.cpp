/*
 * Keeps one open table and its state: the current record in a buffer, position flags, open indexes
 * with a controlling order, a filter, relations to child areas and, when shared, the locks held.
 * Every move (go_top, go_bottom, skip, seek) first flushes pending edits and rereads a shared
 * table's count. It then steps with skip_raw inside an index read bracket, settles on a visible
 * record or on the phantom past the end, and finishes in after_move. put changes only the buffer,
 * noting the old index keys first; flush then writes the record and swaps its keys between
 * begin_changes and end_changes. Index builds, pack and zap write complete new files, which then
 * take the old files' places.
 */
#include "platform/store/workarea.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "platform/eval/eval.h"
#include "platform/os/file.h"
#include "platform/store/codec.h"
#include "platform/store/keys.h"
#include "platform/store/locks.h"
#include "platform/store/ntx_build.h"
#include "platform/store/replace.h"
#include "platform/store/store.h"

namespace kvel::store {
namespace {

// Ends the read bracket of an index on every way out.
struct ReadGuard {
  // Null during a move in record order, in which case nothing is ended.
  Ntx* ntx;
  ~ReadGuard() {
    if (ntx) ntx->end_read();
  }
};

// How an open index was made, to make it again.
IndexSpec spec_of(const Order& o) {
  // The result carries no code blocks; callers that rebuild an index set key_block and for_block
  // themselves.
  const NtxHeader& h = o.ntx->header();
  IndexSpec spec;
  spec.path = o.ntx->path();
  spec.key_text = h.key_expr;
  spec.for_text = h.for_expr;
  spec.unique = h.unique;
  spec.descend = h.descend;
  spec.order_name = h.order_name;
  return spec;
}

// Only spaces are trimmed, at both ends.
std::string trimmed_upper(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

WorkArea::WorkArea(Store& store, int number, std::string alias, std::unique_ptr<Dbf> dbf,
                   std::unique_ptr<Dbt> dbt)
    : store_(store),
      number_(number),
      alias_(std::move(alias)),
      dbf_(std::move(dbf)),
      dbt_(std::move(dbt)),
      layout_(store.next_layout()) {
  // The buffer starts blank, one byte per record byte, until a record is loaded.
  buf_.assign(static_cast<size_t>(dbf_->record_len()), ' ');
}

WorkArea::~WorkArea() = default;

uint32_t WorkArea::count() {
  // A failed reread of the count is ignored, and the last known count is returned.
  if (shared()) (void)dbf_->refresh_count();
  return dbf_->count();
}

os::Status WorkArea::load(uint32_t rec) {
  // A failed read leaves the area on the phantom record rather than on a half-loaded one.
  os::Status s = dbf_->read(rec, buf_.data());
  if (!s.ok()) {
    phantom();
    return s;
  }
  // A freshly loaded record has no pending edits and no noted old keys.
  recno_ = rec;
  eof_ = false;
  dirty_ = false;
  appended_ = false;
  old_noted_ = false;
  return {};
}

void WorkArea::phantom() {
  // The phantom stands one past the last record: with 10 records, recno_ becomes 11, with a blank
  // buffer.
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
  // On the phantom, or with unsaved edits, the buffer is kept as it is so that the edits are not
  // lost.
  if (eof_ || dirty_) return {};
  return load(recno_);
}

bool WorkArea::visible(eval::Runtime& rt) {
  if (eof_) return false;
  // Deleted records are hidden only under SET DELETED. A filter that gives a non-logical value
  // lets the record through.
  if (rt.settings().deleted && deleted()) return false;
  if (filter_.is_nil()) return true;
  eval::Value v = store_.eval_in(rt, number_, filter_);
  return !v.is_logical() || v.as_logical();
}

os::Status WorkArea::go_to(uint32_t rec) {
  os::Status s = refresh();
  if (!s.ok()) return s;
  bof_ = false;
  found_ = false;
  // Any number outside 1..count, 0 included, gives the phantom with a good status; sync_relations
  // relies on go_to(0) for this.
  if (rec < 1 || rec > dbf_->count()) {
    phantom();
    return {};
  }
  return load(rec);
}

os::Status WorkArea::position_index(eval::Runtime& rt, Order& o) {
  Ntx& n = *o.ntx;
  // Nothing to do when the cursor already stands on this record's entry.
  if (n.cursor_valid() && n.rec() == recno_) return {};
  auto key = current_key(rt, o);
  if (!key.ok()) return key.status();
  auto f = n.find(*key, recno_);
  if (!f.ok()) return f.status();
  // When the record has no entry, seek leaves the cursor on the first entry at or after its key.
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
  // In record order, a step back from the phantom lands on the last record; stepping past either
  // end reports no move.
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
  // From the phantom, only a backward step to the last entry is possible.
  if (eof_) {
    if (forward) return {};
    r = x.last();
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
  // Entries pointing outside the table are passed over before anything is loaded.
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
      // The entry belongs to a record counted only now, so it is kept.
      if (x.rec() <= n) break;
    }
    damaged_entry_ = x.rec();
    damaged_index_ = x.path();
    auto r = forward ? x.next() : x.prev();
    if (!r.ok() || !*r) return r;
  }
  return true;
}

os::Status WorkArea::after_move(eval::Runtime& rt) {
  // Relations follow the new position first. A damaged entry is reported afterwards, and the area
  // stays where it moved.
  os::Status s = sync_relations(rt);
  if (!s.ok() || !damaged_entry_) return s;
  uint32_t rec = damaged_entry_;
  damaged_entry_ = 0;
  return file_error(damaged_index_, "corrupt index (an entry for record " + std::to_string(rec) +
                                        ", past the last record, passed over)");
}

os::Status WorkArea::settle(eval::Runtime& rt, bool forward) {
  // Invisible records are passed in the direction of travel; running off the end leaves the
  // phantom.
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
    // The phantom comes first, so an index with no usable entry leaves the area at the end.
    phantom();
    auto r = o.ntx->first();
    if (r.ok() && *r) r = in_range(*o.ntx, true);
    if (!r.ok()) return r.status();
    if (*r) s = load(o.ntx->rec());
  }
  if (s.ok()) s = settle(rt, true);
  if (!s.ok()) return s;
  // BOF is set together with EOF when nothing is visible, as in an empty table.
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
  // From the phantom, one backward step reaches the last record or index entry.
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
  // SKIP 0 rereads the current record and refreshes the children without moving.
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
    // Each counted step ends on a visible record; hidden records passed on the way cost no step.
    do {
      s = skip_raw(rt, forward, &moved);
      if (!s.ok()) return s;
    } while (moved && !visible(rt));
    if (!moved) {
      // A forward step past the last visible record lands on the phantom.
      if (forward) {
        phantom();
      } else {
        // Before the first record: back on the first one, BOF set.
        if (from_eof) {
          phantom();
        } else {
          // The starting record comes back, and if it is no longer visible the area settles
          // forward. For example, SKIP -1 on the first visible record stays there with BOF set.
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
  // A key that cannot be encoded for this index finds nothing: the area goes to the phantom with
  // found_ false.
  if (!encode_key(key, o.type, x.key_size(), x.header().key_dec, false, &enc)) {
    phantom();
    return sync_relations(rt);
  }
  s = x.begin_read();
  if (!s.ok()) return s;
  ReadGuard g{&x};
  // With last, the seek asks for the last entry of the key, and the loop below walks backward past
  // invisible records instead of forward.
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
    // The comparison covers the shorter of the two lengths, so a short key finds a longer one it
    // begins: seeking "SM" finds "SMITH".
    found_ = std::memcmp(x.key().data(), enc.data(), std::min(enc.size(), x.key().size())) == 0;
    // Without a soft seek, a miss ends on the phantom; with one, the area stays on the next key.
    if (!found_ && !soft) phantom();
  }
  // Nothing to stand on in an empty table: both ends at once.
  if (eof_ && dbf_->count() == 0) bof_ = true;
  return after_move(rt);
}

os::Result<eval::Value> WorkArea::get(int field) {
  const FieldDef& f = dbf_->fields()[static_cast<size_t>(field)];
  const char* p = buf_.data() + f.offset;
  switch (f.type) {
    case 'C':
      return eval::Value::string(std::string(p, static_cast<size_t>(f.len)));
    case 'N':
    case 'F': {
      double d = parse_number(p, static_cast<size_t>(f.len));
      // Whole numbers in fields without decimals come back as integers of the field's width: "
      // 42" gives 42. Magnitudes of 1e15 or more stay doubles.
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
      // Block 0 means an empty memo, and no memo file is read.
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
  // Old keys are noted once per edit. An appended record has no old entries to remove.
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
  // All type checks come before any change, so a wrong type leaves the record untouched.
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
      // A width error is flagged in *why and *width, yet the call goes on to store the value and
      // returns true.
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
  // filling_ is on only while append_marked runs its fill, which lets values reach the new
  // record's buffer.
  if (eof_ && !filling_) {
    // The blank record past the end takes no values.
    return true;
  }
  // Keys are noted before the first change since the last flush, so that flush knows which entries
  // to remove.
  if (!dirty_ && !filling_) {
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
      // Text is cut or space-padded to the field width: "ABC" in a C(5) field is stored as "ABC
      // ".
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
      // The memo text is written at once; the field keeps only its block reference.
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
  // Byte 0 of the record is the deletion flag, and setting it to its present state is not a
  // change.
  if ((buf_[0] == '*') == on) return {};
  if (!dirty_) {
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
  s = begin_changes(all, &begun);
  if (s.ok()) s = append_marked(rt, fill);
  os::Status e = end_changes(all, begun, s.ok());
  // The append's own error takes precedence over an error from closing the updates.
  return s.ok() ? e : s;
}

os::Status WorkArea::append_marked(eval::Runtime& rt, const std::function<void()>& fill) {
  // The current record's buffer comes back when nothing was appended, so
  // that the filled values never reach the record the area stands on.
  std::vector<char> current = buf_;
  // fill writes through put into this blank buffer, which becomes the new record.
  std::fill(buf_.begin(), buf_.end(), ' ');
  if (fill) {
    // The guard turns filling_ off when fill returns or throws.
    struct Filling {
      bool& on;
      ~Filling() { on = false; }
    } filling{filling_ = true};
    fill();
  }
  // Shared: the new record is locked before it is written, so that an
  // append refused by another workstation's table lock leaves no record.
  auto claim = [this](uint32_t r) {
    // A record already locked, or a table lock, needs no new lock.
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
  // take_adopted yields the range of leftover records that this append brought into the count, or
  // 0 when there are none.
  auto [first, last] = dbf_->take_adopted();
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
  // Each leftover record is read into the buffer, so recno_ and buf_ change here.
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
      // Each key goes in under its own update bracket.
      s = o.ntx->begin_update();
      if (!s.ok()) return s;
      // The lookup comes first, so a record already indexed gets no second entry.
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
  // A FOR value that is not logical counts the record in.
  if (!o.for_block.is_nil()) {
    eval::Value v = store_.eval_in(rt, number_, o.for_block);
    *in = !v.is_logical() || v.as_logical();
  }
  // A compiled key program is used only when it makes keys of this index's size.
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
        // A logical key is T or F, padded to the key size.
        key->assign(1, (*p == 'T' || *p == 't' || *p == 'Y' || *p == 'y') ? 'T' : 'F');
        key->resize(static_cast<size_t>(ks), ' ');
        return {};
      default:
        // Other field types copy their bytes, cut or padded to the key size.
        key->assign(p, std::min(f.len, ks));
        key->resize(static_cast<size_t>(ks), ' ');
        return {};
    }
  }
  eval::Value v = store_.eval_in(rt, number_, o.key_block);
  // The key type is fixed by the first value evaluated; a later value of another type is an error.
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
    // begun is counted even if the mark then fails, so end_changes still closes this update.
    if (!s.ok()) return s;
    ++*begun;
    s = x->mark_updating();
    if (!s.ok()) return s;
  }
  return {};
}

os::Status WorkArea::end_changes(const std::vector<Ntx*>& list, size_t begun, bool done) {
  os::Status first;
  // Every begun update is closed, even after a failure, and the first error is kept.
  for (size_t i = 0; i < begun; ++i) {
    os::Status e = list[i]->end_update(done);
    if (first.ok() && !e.ok()) first = e;
  }
  return first;
}

os::Status WorkArea::flush(eval::Runtime& rt) {
  // Nothing is written on the phantom or when there are no edits.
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
    // Old keys count only for a record read from file whose keys were noted before the edit.
    c.was_in = !appended_ && old_noted_ && old_in_[i];
    // An index whose key and membership are both unchanged is left alone.
    if (!appended_ && old_noted_ && c.was_in == c.in && old_keys_[i] == c.key) continue;
    if (c.was_in) c.old_key = old_keys_[i];
    touched.push_back(c.ntx);
    changes.push_back(std::move(c));
  }
  size_t begun = 0;
  os::Status s = begin_changes(touched, &begun);
  // The record is written only after every touched index has been marked.
  if (s.ok()) s = dbf_->write(recno_, buf_.data());
  if (s.ok()) {
    dirty_ = false;
    appended_ = false;
    old_noted_ = false;
  }
  for (Change& c : changes) {
    if (!s.ok()) break;
    // The old entry goes out before the new one goes in: a key changed from "A" to "B" becomes
    // remove A, then insert B.
    if (c.was_in) s = c.ntx->remove(c.old_key, recno_);
    if (s.ok() && c.in) s = c.ntx->insert(c.key, recno_);
  }
  os::Status e = end_changes(touched, begun, s.ok());
  return s.ok() ? e : s;
}

os::Status WorkArea::commit(eval::Runtime& rt) {
  os::Status s = flush(rt);
  if (!s.ok()) return s;
  for (Order& o : orders_) {
    s = o.ntx->flush();
    if (!s.ok()) return s;
  }
  // SET HARDCOMMIT chooses dbf_->commit over the plain flush.
  return rt.settings().hardcommit ? dbf_->commit() : dbf_->flush();
}

os::Status WorkArea::open_order(eval::Runtime& rt, std::unique_ptr<Ntx> ntx,
                                const eval::Value& key_block, const eval::Value& for_block) {
  Order o;
  o.ntx = std::move(ntx);
  o.ntx->set_cache_pages(store_.index_cache_pages);
  std::string k = trimmed_upper(o.ntx->header().key_expr);
  int fi = dbf_->field_index(k);
  // A bare field name is used directly without evaluating the key, and float fields key as
  // numbers.
  if (fi >= 0 && k.find_first_of("()+-*/ ") == std::string::npos) {
    const FieldDef& f = dbf_->fields()[static_cast<size_t>(fi)];
    if (f.type == 'C' || f.type == 'N' || f.type == 'F' || f.type == 'D' || f.type == 'L') {
      o.key_field = fi;
      o.type = f.type == 'F' ? 'N' : f.type;
    }
  }
  if (o.key_field < 0) {
    // Otherwise a key program compiled from the expression, when one can be made, gives character
    // keys.
    o.program = KeyProgram::compile(o.ntx->header().key_expr, *dbf_);
    if (o.program) o.type = 'C';
  }
  o.key_block = key_block.is_nil() ? eval::compile_block(rt, o.ntx->header().key_expr) : key_block;
  if (!for_block.is_nil()) {
    o.for_block = for_block;
  } else if (!o.ntx->header().for_expr.empty()) {
    o.for_block = eval::compile_block(rt, o.ntx->header().for_expr);
  }
  orders_.push_back(std::move(o));
  // The first index opened becomes the controlling order.
  if (order_ == 0) order_ = 1;
  return {};
}

os::Status WorkArea::add_index(eval::Runtime& rt, const std::string& path) {
  // Pending edits are written under the old index set before the new index joins.
  os::Status s = flush(rt);
  if (!s.ok()) return s;
  auto ntx = Ntx::open(path, shared(), readonly());
  if (!ntx.ok()) return ntx.status();
  return open_order(rt, std::move(*ntx), {}, {});
}

os::Status WorkArea::clear_indexes() {
  os::Status first;
  for (Order& o : orders_) {
    // Every order is dropped even when a flush fails, and the first failure is returned.
    os::Status s = o.ntx->flush();
    if (first.ok() && !s.ok()) first = s;
  }
  orders_.clear();
  order_ = 0;
  return first;
}

Order* WorkArea::order_at(int n) {
  if (n < 1 || n > static_cast<int>(orders_.size())) return nullptr;
  return &orders_[static_cast<size_t>(n - 1)];
}

std::string WorkArea::order_name(int n) {
  Order* o = order_at(n);
  if (!o) return {};
  // Without a stored name, the file's base name serves: "/x/cust.ntx" gives "CUST".
  if (!o->ntx->header().order_name.empty()) return trimmed_upper(o->ntx->header().order_name);
  std::string base = o->ntx->path();
  if (size_t slash = base.rfind('/'); slash != std::string::npos) base.erase(0, slash + 1);
  if (size_t dot = base.rfind('.'); dot != std::string::npos) base.erase(dot);
  return trimmed_upper(base);
}

int WorkArea::order_number(std::string_view name) {
  std::string want = trimmed_upper(name);
  for (int n = 1; n <= static_cast<int>(orders_.size()); ++n) {
    // An empty name matches nothing and gives 0.
    if (!want.empty() && order_name(n) == want) return n;
  }
  return 0;
}

void WorkArea::set_order(int n) {
  // Out-of-range numbers are ignored; 0 means record order.
  if (n >= 0 && n <= static_cast<int>(orders_.size())) order_ = n;
}

namespace {

// Builds an index file at `out` over every record in record order, or
// over the records `keep` numbered anew from 1 (a pack). The builder
// holds the new file until it goes.
os::Status build_index(WorkArea& wa, const IndexSpec& spec, const NtxHeader& h,
                       const std::function<os::Status(uint32_t)>& load,
                       const std::function<os::Status(std::string*, bool*)>& key_of,
                       const std::vector<uint32_t>* keep, const std::string& out,
                       std::unique_ptr<NtxBuilder>* builder) {
  uint32_t n = keep ? static_cast<uint32_t>(keep->size()) : wa.dbf().count();
  *builder = std::make_unique<NtxBuilder>(h, spec.path);
  NtxBuilder& b = **builder;
  b.expect(n);
  std::string key;
  for (uint32_t i = 1; i <= n; ++i) {
    // With keep, entry i points at the new record number i: keep {2, 5} indexes old record 2 as 1
    // and old record 5 as 2.
    os::Status s = load(keep ? (*keep)[i - 1] : i);
    if (!s.ok()) return s;
    bool in = true;
    s = key_of(&key, &in);
    if (!s.ok()) return s;
    if (in) {
      s = b.add(key.data(), i);
      if (!s.ok()) return s;
    }
    if (spec.progress) spec.progress(i, n);
  }
  os::Status s = b.finish(out);
  // A failed finish removes the partial file.
  if (!s.ok()) ::unlink(out.c_str());
  return s;
}

}  // namespace

os::Status WorkArea::create_index(eval::Runtime& rt, const IndexSpec& spec) {
  os::Status s = flush(rt);
  if (!s.ok()) return s;
  if (readonly()) return file_error(dbf_->path(), "table opened read-only", os::kDosAccessDenied);
  eval::Value key_block =
      spec.key_block.is_nil() ? eval::compile_block(rt, spec.key_text) : spec.key_block;
  eval::Value for_block;
  if (!spec.for_block.is_nil()) {
    for_block = spec.for_block;
  } else if (!spec.for_text.empty()) {
    for_block = eval::compile_block(rt, spec.for_text);
  }
  // Every open order is closed, so after this call only the new index is open; reindex relies on
  // this.
  s = clear_indexes();
  if (!s.ok()) return s;
  // Another program using the old file keeps it: the new one may not
  // replace it under them.
  if (::access(spec.path.c_str(), F_OK) == 0) {
    // The new file replaces the old one: not one marked read-only.
    if (os::read_only_attribute(spec.path))
      return file_error(spec.path, "index file is read-only", os::kDosAccessDenied);
    auto old = File::open(spec.path, false);
    if (old.ok()) {
      os::Status l = share_lock(old->fd(), false);
      if (!l.ok())
        return os::Status::failure(l.dos(), "open " + spec.path + ": " + l.message(), l.err_no());
    }
  }
  remove_leftovers(spec.path);
  std::unique_ptr<NtxBuilder> builder;
  // The build goes to a temporary name, so a failed build leaves the old file as it was.
  const std::string tmp = temp_name(spec.path);
  s = write_index(rt, spec, key_block, for_block, nullptr, tmp, &builder);
  if (!s.ok()) return s;
  // One rename puts the complete file in place of the old one.
  if (::rename(tmp.c_str(), spec.path.c_str()) != 0) {
    s = os::Status::from_errno("rename " + tmp);
    ::unlink(tmp.c_str());
    return s;
  }
  // The builder is kept until the rename has put the file in place.
  builder.reset();
  auto ntx = Ntx::open(spec.path, shared(), readonly());
  if (!ntx.ok()) return ntx.status();
  s = open_order(rt, std::move(*ntx), key_block, for_block);
  if (!s.ok()) return s;
  return go_top(rt);
}

os::Status WorkArea::write_index(eval::Runtime& rt, const IndexSpec& spec,
                                 const eval::Value& key_block, const eval::Value& for_block,
                                 const std::vector<uint32_t>* keep, const std::string& out,
                                 std::unique_ptr<NtxBuilder>* builder) {
  os::Status s;
  // The key's type and size from the first record (or the blank one).
  if (dbf_->count() > 0) {
    s = load(1);
    if (!s.ok()) return s;
  } else {
    phantom();
  }
  eval::Value probe = store_.eval_in(rt, number_, key_block);
  char type = key_type(probe);
  if (type == 0)
    return file_error(spec.path, "the key expression gives no character, number, date or logical",
                      os::kDosAccessDenied);
  int size = 0, dec = 0;
  key_geometry(probe, &size, &dec);
  NtxHeader h = make_ntx_header(spec.key_text, spec.for_text, size, dec, spec.unique, spec.descend);
  // Order names are kept in upper case and cut to ten characters.
  h.order_name = trimmed_upper(spec.order_name).substr(0, 10);
  Order tmp;
  tmp.key_block = key_block;
  tmp.for_block = for_block;
  tmp.type = type;
  std::string k = trimmed_upper(spec.key_text);
  int fi = dbf_->field_index(k);
  // This is the same bare-field test as in open_order.
  if (fi >= 0 && k.find_first_of("()+-*/ ") == std::string::npos) tmp.key_field = fi;
  if (tmp.key_field < 0 && spec.key_block.is_nil()) {
    tmp.program = KeyProgram::compile(spec.key_text, *dbf_);
    // The program is dropped unless it makes character keys of the probed size.
    if (tmp.program && (type != 'C' || tmp.program->size() != size)) tmp.program.reset();
  }
  // A stand-in index object only carries the geometry for index_entry().
  struct Probe {
    int size, dec;
  } geom{size, dec};
  auto key_of = [&](std::string* key, bool* in) -> os::Status {
    *in = true;
    if (!tmp.for_block.is_nil()) {
      eval::Value v = store_.eval_in(rt, number_, tmp.for_block);
      *in = !v.is_logical() || v.as_logical();
    }
    if (tmp.program) {
      tmp.program->run(buf_.data(), key);
      return {};
    }
    if (tmp.key_field >= 0) {
      const FieldDef& f = dbf_->fields()[static_cast<size_t>(tmp.key_field)];
      const char* p = buf_.data() + f.offset;
      // Logical fields take the evaluated path below.
      if (f.type == 'C' || f.type == 'D') {
        key->assign(p, static_cast<size_t>(std::min(f.len, geom.size)));
        key->resize(static_cast<size_t>(geom.size), ' ');
        return {};
      }
      if (f.type == 'N' || f.type == 'F') {
        key->resize(static_cast<size_t>(geom.size));
        numeric_key(parse_number(p, static_cast<size_t>(f.len)), geom.size, geom.dec, key->data());
        return {};
      }
    }
    eval::Value v = store_.eval_in(rt, number_, tmp.key_block);
    if (!encode_key(v, type, geom.size, geom.dec, true, key))
      return file_error(spec.path, "key expression gives values of different types", 0);
    return {};
  };
  auto load_rec = [&](uint32_t rec) { return load(rec); };
  return build_index(*this, spec, h, load_rec, key_of, keep, out, builder);
}

os::Status WorkArea::reindex(eval::Runtime& rt) {
  os::Status s = flush(rt);
  if (!s.ok()) return s;
  std::vector<IndexSpec> specs;
  std::vector<std::pair<eval::Value, eval::Value>> blocks;
  for (Order& o : orders_) {
    specs.push_back(spec_of(o));
    blocks.emplace_back(o.key_block, o.for_block);
  }
  int keep_order = order_;
  s = clear_indexes();
  if (!s.ok()) return s;
  std::vector<Order> built;
  for (size_t i = 0; i < specs.size(); ++i) {
    specs[i].key_block = blocks[i].first;
    specs[i].for_block = blocks[i].second;
    // create_index leaves only the new order in orders_, so that order is moved out before the
    // next build.
    s = create_index(rt, specs[i]);
    if (!s.ok()) return s;
    built.push_back(std::move(orders_.back()));
    orders_.clear();
  }
  orders_ = std::move(built);
  // The controlling order number comes back as it was.
  order_ = orders_.empty() ? 0 : keep_order;
  return go_top(rt);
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
    // A parent at the end sends each child to its phantom.
    if (eof_) {
      os::Status s = child->go_to(0);
      if (!s.ok()) return s;
      continue;
    }
    eval::Value k = store_.eval_in(rt, number_, r.key_block);
    os::Status s;
    if (child->order() > 0) {
      // An ordered child is sought by the key value without a soft seek, so a miss leaves it at
      // the end.
      s = child->seek(rt, k, false, false);
    } else if (k.is_number()) {
      // An unordered child takes the key as a record number, and negative values go to the
      // phantom. A non-number key leaves the child where it is.
      s = child->go_to(static_cast<uint32_t>(k.as_int() < 0 ? 0 : k.as_int()));
      // go_to does not follow relations, so the child's own children are synced here.
      if (s.ok()) s = child->sync_relations(rt);
    }
    if (!s.ok()) return s;
  }
  return {};
}

os::Status WorkArea::lock_record(eval::Runtime& rt, uint32_t rec, bool release_others) {
  // Unshared tables, or a table already locked, need no record locks.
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
  // A clean current record is reread once it is locked, to pick up changes others wrote before the
  // lock.
  if (rec == recno_ && !dirty_) return reread();
  return {};
}

os::Status WorkArea::lock_table(eval::Runtime& rt) {
  if (!shared() || table_locked_) return {};
  os::Status s = flush(rt);
  if (!s.ok()) return s;
  // Record locks give way to the table lock.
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
  // In an unshared table, every record counts as held.
  return !shared() || table_locked_ || locks_.count(rec) > 0;
}

std::vector<uint32_t> WorkArea::locked_records() const {
  return std::vector<uint32_t>(locks_.begin(), locks_.end());
}

os::Status WorkArea::pack(eval::Runtime& rt) {
  os::Status s = flush(rt);
  if (!s.ok()) return s;
  std::vector<uint32_t> keep;
  uint32_t n = dbf_->count();
  std::vector<char> rec(static_cast<size_t>(dbf_->record_len()));
  for (uint32_t r = 1; r <= n; ++r) {
    s = dbf_->read(r, rec.data());
    if (!s.ok()) return s;
    // Records whose first byte is '*', that is deleted records, are left out.
    if (rec[0] != '*') keep.push_back(r);
  }
  return replace_files(rt, keep, false);
}

os::Status WorkArea::zap(eval::Runtime& rt) {
  os::Status s = flush(rt);
  if (!s.ok()) return s;
  // An empty keep list leaves no records, and the memo file starts empty too.
  return replace_files(rt, {}, true);
}

// The table with the records `keep`, its open indexes built over them and
// (`new_memo`) an empty memo file are written complete beside the old
// files and then take their places as one step (replace.h).
os::Status WorkArea::replace_files(eval::Runtime& rt, const std::vector<uint32_t>& keep,
                                   bool new_memo) {
  if (readonly()) return file_error(dbf_->path(), "table opened read-only", os::kDosAccessDenied);
  Replacement rep(dbf_->path());
  // The builders hold the new index files until rep.commit has moved them into place; they are
  // released after that.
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
  // dbf_ takes over the new file and its record count.
  dbf_->install(std::move(*copy), static_cast<uint32_t>(keep.size()));
  builders.clear();
  for (Order& o : orders_) {
    // Indexes are reopened from their paths, which now hold the new files.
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
  // The old position no longer means anything, so the area goes to the top.
  phantom();
  return go_top(rt);
}

}  // namespace kvel::store
