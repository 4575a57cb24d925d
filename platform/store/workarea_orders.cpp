// The indexes of a work area: adding, checking against the table,
// building and rebuilding them.
#include "platform/store/workarea.h"

#include <unistd.h>

#include "platform/eval/eval.h"
#include "platform/os/file.h"
#include "platform/store/codec.h"
#include "platform/store/keys.h"
#include "platform/store/locks.h"
#include "platform/store/ntx_build.h"
#include "platform/store/replace.h"
#include "platform/store/store.h"
#include "platform/store/text.h"
#include "platform/store/workarea_parts.h"

namespace kvel::store {

// Sets up how each record's key will be computed for this index. A key text that is a bare field
// name of type C, N, F, D or L reads the field bytes directly (F keys are treated as N). Otherwise
// a compiled key program is tried, which marks the key as character. Blocks passed in win over
// ones compiled from the header's text. The first index opened on an area with no current order
// becomes the current one; later ones leave the choice alone.
os::Status WorkArea::open_order(eval::Runtime& rt, std::unique_ptr<Ntx> ntx,
                                const eval::Value& key_block, const eval::Value& for_block) {
  Order o;
  o.ntx = std::move(ntx);
  o.ntx->set_cache_pages(store_.index_cache_pages);
  o.ntx->set_stamp_source([this] { return table_stamp(); });
  std::string k = trimmed_upper(o.ntx->header().key_expr);
  int fi = dbf_->field_index(k);
  // The key must be a bare name to use the field directly: "NAME" qualifies, "UPPER(NAME)" fails
  // on '(' and "A+B" on '+'.
  if (fi >= 0 && k.find_first_of("()+-*/ ") == std::string::npos) {
    const FieldDef& f = dbf_->fields()[static_cast<size_t>(fi)];
    if (f.type == 'C' || f.type == 'N' || f.type == 'F' || f.type == 'D' || f.type == 'L') {
      o.key_field = fi;
      o.type = f.type == 'F' ? 'N' : f.type;
    }
  }
  if (o.key_field < 0) {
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
  if (order_ == 0) order_ = 1;
  return {};
}

// The pending record is written first, so the index is opened against the table as it stands on
// file.
os::Status WorkArea::add_index(eval::Runtime& rt, const std::string& path) {
  os::Status s = flush(rt);
  if (!s.ok()) return s;
  auto ntx = Ntx::open(path, shared(), readonly());
  // Only a file whose header says an update was interrupted is built again; any other open failure
  // is returned as it is.
  if (!ntx.ok()) {
    // Left half-written by a process that died: built again.
    bool interrupted = false;
    auto h = read_ntx_header(path, &interrupted);
    if (!h.ok() || !interrupted) return ntx.status();
    return rebuild_index(rt, path, *h, "an update was interrupted");
  }
  auto stale = index_stale(**ntx);
  if (!stale.ok()) return stale.status();
  if (*stale) {
    NtxHeader h = (*ntx)->header();
    // For example "written for 90 records, the table has 95", taken from the header's stamp and
    // the current count.
    std::string why = "written for " + std::to_string(h.stamp.count) + " records, the table has " +
                      std::to_string(dbf_->count());
    // The open index is closed before a new file is built under the same path.
    ntx->reset();
    return rebuild_index(rt, path, h, why);
  }
  return open_order(rt, std::move(*ntx), {}, {});
}

// In shared mode the count is read again first, since other processes may have appended. The stamp
// is the count plus the header and record lengths, so a change of layout also shows.
os::Result<TableStamp> WorkArea::table_stamp() {
  if (shared()) {
    os::Status s = dbf_->refresh_count();
    if (!s.ok()) return s;
  }
  return TableStamp{dbf_->count(), static_cast<uint16_t>(dbf_->header_len()),
                    static_cast<uint16_t>(dbf_->record_len())};
}

// The read bracket is begun before the stamp is taken, and ReadGuard ends it on each return path,
// including the failure of table_stamp.
os::Result<bool> WorkArea::index_stale(Ntx& x) {
  // Under the index lock: appenders that keep this index hold it until
  // the count and the stamp agree again.
  os::Status s = x.begin_read();
  if (!s.ok()) return s;
  ReadGuard g{&x};
  auto t = table_stamp();
  if (!t.ok()) return t.status();
  return x.stale_for(*t);
}

// Rebuilding loads every record into the area's buffer, so the current position is saved and
// restored around it. A read-only table is refused with a read-fault code, and a sharing violation
// from build_file gets its own explanation.
os::Status WorkArea::rebuild_index(eval::Runtime& rt, const std::string& path, const NtxHeader& h,
                                   const std::string& why) {
  auto refused = [&](const std::string& reason) {
    return file_error(path, "index does not match its table (" + why + "); " + reason,
                      os::kDosReadFault);
  };
  if (readonly()) return refused("it must be built again, which a read-only table does not allow");
  IndexSpec spec = spec_of(path, h);
  eval::Value key_block = eval::compile_block(rt, spec.key_text);
  eval::Value for_block;
  if (!spec.for_text.empty()) for_block = eval::compile_block(rt, spec.for_text);
  // At end of file there is no record to return to, so 0 is kept and the blank record is set up
  // again afterwards.
  uint32_t at = eof_ ? 0 : recno_;
  os::Status s = build_file(rt, spec, key_block, for_block);
  // The record is read back before any build error is returned, so the buffer never stays on the
  // last record the build loaded.
  os::Status back = at ? load(at) : os::Status{};
  if (!at) phantom();
  if (!s.ok()) {
    if (s.dos() == os::kDosSharingViolation)
      return refused("another program has it open, so it cannot be built again now");
    return s;
  }
  if (!back.ok()) return back;
  auto ntx = Ntx::open(path, shared(), readonly());
  if (!ntx.ok()) return ntx.status();
  return open_order(rt, std::move(*ntx), key_block, for_block);
}

// Every index is flushed and the first error kept, but all orders are dropped and the order reset
// to 0 even when a flush failed.
os::Status WorkArea::clear_indexes() {
  os::Status first;
  for (Order& o : orders_) {
    os::Status s = o.ntx->flush();
    if (first.ok() && !s.ok()) first = s;
  }
  orders_.clear();
  order_ = 0;
  return first;
}

// Order numbers are 1-based; 0 or anything past the count gives null.
Order* WorkArea::order_at(int n) {
  if (n < 1 || n > static_cast<int>(orders_.size())) return nullptr;
  return &orders_[static_cast<size_t>(n - 1)];
}

// Falls back to the file's base name without directory or extension, upper-cased: "/data/cust.ntx"
// gives "CUST".
std::string WorkArea::order_name(int n) {
  Order* o = order_at(n);
  if (!o) return {};
  if (!o->ntx->header().order_name.empty()) return trimmed_upper(o->ntx->header().order_name);
  std::string base = o->ntx->path();
  if (size_t slash = base.rfind('/'); slash != std::string::npos) base.erase(0, slash + 1);
  if (size_t dot = base.rfind('.'); dot != std::string::npos) base.erase(dot);
  return trimmed_upper(base);
}

int WorkArea::order_number(std::string_view name) {
  std::string want = trimmed_upper(name);
  for (int n = 1; n <= static_cast<int>(orders_.size()); ++n) {
    // An empty name never matches, so it gives 0; with duplicate names the lowest number wins.
    if (!want.empty() && order_name(n) == want) return n;
  }
  return 0;
}

void WorkArea::set_order(int n) {
  // 0 means no index order; numbers out of range are ignored without error.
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
  // When packing, n is the number of kept records, and entry i points to new record number i even
  // though keep[i-1] is what is loaded.
  uint32_t n = keep ? static_cast<uint32_t>(keep->size()) : wa.dbf().count();
  *builder = std::make_unique<NtxBuilder>(h, spec.path);
  NtxBuilder& b = **builder;
  b.expect(n);
  std::string key;
  for (uint32_t i = 1; i <= n; ++i) {
    os::Status s = load(keep ? (*keep)[i - 1] : i);
    if (!s.ok()) return s;
    bool in = true;
    s = key_of(&key, &in);
    if (!s.ok()) return s;
    if (in) {
      s = b.add(key.data(), i);
      if (!s.ok()) return s;
    }
    // Progress counts every record visited, including those the condition leaves out.
    if (spec.progress) spec.progress(i, n);
  }
  os::Status s = b.finish(out);
  // A failed finish removes the partly written output so no broken index is left under that name.
  if (!s.ok()) ::unlink(out.c_str());
  return s;
}

}  // namespace

// All open indexes are closed first, so the new one becomes the only and current order, and the
// cursor goes to its top.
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
  s = clear_indexes();
  if (!s.ok()) return s;
  s = build_file(rt, spec, key_block, for_block);
  if (!s.ok()) return s;
  auto ntx = Ntx::open(spec.path, shared(), readonly());
  if (!ntx.ok()) return ntx.status();
  s = open_order(rt, std::move(*ntx), key_block, for_block);
  if (!s.ok()) return s;
  return go_top(rt);
}

// An existing file must not be marked read-only and must take the share lock. A failed lock
// returns its own DOS code, which rebuild_index tests for a sharing violation.
os::Status WorkArea::build_file(eval::Runtime& rt, const IndexSpec& spec,
                                const eval::Value& key_block, const eval::Value& for_block) {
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
  const std::string tmp = temp_name(spec.path);
  // The index is written under a temporary name, so a failure leaves the old file untouched.
  os::Status s = write_index(rt, spec, key_block, for_block, nullptr, tmp, &builder);
  if (!s.ok()) return s;
  // One rename puts the complete file in place of the old one.
  if (::rename(tmp.c_str(), spec.path.c_str()) != 0) {
    // The temporary file is removed when it cannot be renamed into place.
    s = os::Status::from_errno("rename " + tmp);
    ::unlink(tmp.c_str());
    return s;
  }
  return {};
}

os::Status WorkArea::write_index(eval::Runtime& rt, const IndexSpec& spec,
                                 const eval::Value& key_block, const eval::Value& for_block,
                                 const std::vector<uint32_t>* keep, const std::string& out,
                                 std::unique_ptr<NtxBuilder>* builder) {
  // A full build reads the table's state again first; a pack works from the list of records it was
  // given and skips this.
  os::Status s = keep ? os::Status{} : refresh();
  if (!s.ok()) return s;
  // The key's type and size from the first record (or the blank one).
  if (dbf_->count() > 0) {
    s = load(1);
    if (!s.ok()) return s;
  } else {
    phantom();
  }
  eval::Value probe = store_.eval_in(rt, number_, key_block);
  // Type and size come from evaluating the key on one record, so every later key must match them.
  char type = key_type(probe);
  if (type == 0)
    return file_error(spec.path, "the key expression gives no character, number, date or logical",
                      os::kDosAccessDenied);
  int size = 0, dec = 0;
  key_geometry(probe, &size, &dec);
  NtxHeader h = make_ntx_header(spec.key_text, spec.for_text, size, dec, spec.unique, spec.descend);
  // The order name is stored upper-cased and cut to 10 characters.
  h.order_name = trimmed_upper(spec.order_name).substr(0, 10);
  h.stamped = true;
  // When packing, the stamp counts the kept records, which is the count of the new table.
  h.stamp = TableStamp{keep ? static_cast<uint32_t>(keep->size()) : dbf_->count(),
                       static_cast<uint16_t>(dbf_->header_len()),
                       static_cast<uint16_t>(dbf_->record_len())};
  Order tmp;
  tmp.key_block = key_block;
  tmp.for_block = for_block;
  tmp.type = type;
  std::string k = trimmed_upper(spec.key_text);
  int fi = dbf_->field_index(k);
  // No type check here: a field of a type not handled below falls through to evaluating the key
  // block.
  if (fi >= 0 && k.find_first_of("()+-*/ ") == std::string::npos) tmp.key_field = fi;
  // A key program is only used when no block was supplied, and is dropped unless the key is
  // character and the program's output has the probed size.
  if (tmp.key_field < 0 && spec.key_block.is_nil()) {
    tmp.program = KeyProgram::compile(spec.key_text, *dbf_);
    if (tmp.program && (type != 'C' || tmp.program->size() != size)) tmp.program.reset();
  }
  // A stand-in index object only carries the geometry for index_entry().
  struct Probe {
    int size, dec;
  } geom{size, dec};
  // Tried in order: key program, direct field, then the key block. A condition that gives a
  // non-logical value counts as included.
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
      if (f.type == 'C' || f.type == 'D') {
        // For example, a 10-byte field under an 8-byte key keeps its first 8 bytes, and a shorter
        // field is padded with spaces.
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
    // Fails when a record's key has a type other than the one probed on the first record.
    if (!encode_key(v, type, geom.size, geom.dec, true, key))
      return file_error(spec.path, "key expression gives values of different types", 0);
    return {};
  };
  auto load_rec = [&](uint32_t rec) { return load(rec); };
  return build_index(*this, spec, h, load_rec, key_of, keep, out, builder);
}

// Each index is rebuilt from its own header and blocks. create_index leaves only the new order in
// orders_, so it is moved out each time and the set is put back together at the end, with the
// former order number.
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
    s = create_index(rt, specs[i]);
    if (!s.ok()) return s;
    built.push_back(std::move(orders_.back()));
    orders_.clear();
  }
  orders_ = std::move(built);
  // With no indexes the order is 0; otherwise the number saved before the rebuild is kept.
  order_ = orders_.empty() ? 0 : keep_order;
  return go_top(rt);
}

}  // namespace kvel::store
