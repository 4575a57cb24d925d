/*
 * Carries out the table store's C++ entry points by calling the work area and the store and
 * turning each failed os::Status into a StoreError for raise_store. The run and run_shaped loops
 * repeat an operation while the handler's answer is retry, and stop at success or the first other
 * answer. Checks such as require_exclusive, require_lock and the read-only test raise before the
 * operation is attempted. Field access by name resolves a 0-based field index and goes through the
 * store's 1-based get and put.
 */
#include "platform/store/api.h"

#include "platform/store/errors.h"
#include "platform/store/table_ops.h"
#include "platform/store/text.h"

namespace kvel::store::api {

namespace {

// The alias a table gets by default: its file name without directory and
// extension.
std::string default_alias(const std::string& name) {
  // Directory separators of both kinds and a drive colon all count: "DATA\\kart.dbf" gives
  // "kart.dbf", then "KART"; rfind keeps inner dots, so "a.b.dbf" gives "A.B".
  size_t slash = name.find_last_of("\\/:");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
  return upper_ascii(base);
}

// Always returns false, so a caller can return its result directly as its own failure.
bool raise_simple(eval::Runtime& rt, int gen, int sub, const char* what, std::string op,
                  const std::string& file) {
  StoreError e;
  e.gen = gen;
  e.sub = sub;
  e.description = what;
  e.operation = std::move(op);
  e.filename = file;
  e.can_default = true;
  raise_store(rt, e);
  return false;
}

// Runs an operation on `file` until it works or the handler gives up;
// `shape` makes the error a failure stands for out of the usual one.
bool run_shaped(eval::Runtime& rt, const char* op, const std::string& file,
                const std::function<os::Status()>& fn,
                const std::function<void(const os::Status&, StoreError&)>& shape) {
  // The attempt count goes into error_of so the raised error knows how often it was retried; shape
  // runs after error_of to override its classification, and the filename is set after shape, so
  // shape cannot change it.
  for (int tries = 0;; ++tries) {
    os::Status s = fn();
    if (s.ok()) return true;
    StoreError e = error_of(s, op, tries);
    shape(s, e);
    e.filename = file;
    if (!raise_store(rt, e).is_retry()) return false;
  }
}

}  // namespace

bool require_exclusive(eval::Runtime& rt, WorkArea& a, const char* op) {
  // A table opened exclusively passes with nothing raised.
  if (!a.shared()) return true;
  return raise_simple(rt, eval::kErrNotExclusive, kSubExclusive, "exclusive required", op,
                      a.dbf().path());
}

std::string path_of(eval::Runtime& rt, const std::string& name, const char* ext) {
  return table_path(rt, name, ext);
}

// Like run_shaped without reshaping or a file name: the error keeps what error_of derived from the
// status.
bool run(eval::Runtime& rt, const char* op, const std::function<os::Status()>& fn) {
  for (int tries = 0;; ++tries) {
    os::Status s = fn();
    if (s.ok()) return true;
    if (!raise_store(rt, error_of(s, op, tries)).is_retry()) return false;
  }
}

bool go_to(eval::Runtime& rt, WorkArea& a, uint32_t rec) {
  // The changed current record is written before moving; a failed flush is returned as the status,
  // so a retry runs the flush again before go_to.
  return run(rt, "GOTO", [&] {
    os::Status s = a.flush(rt);
    return s.ok() ? a.go_to(rec) : s;
  });
}

int open(eval::Runtime& rt, int area, const OpenSpec& spec) {
  Store& st = store(rt);
  // Cleared at every open, so after a failure the flag speaks only for this attempt.
  st.net_err = false;
  // A result outside 1..kMaxAreas, whether from the caller or from lowest_free, is raised as "no
  // free work area".
  if (area == 0) area = st.lowest_free();
  if (area < 1 || area > kMaxAreas) {
    raise_simple(rt, eval::kErrLimit, 1000, "no free work area", spec.op, spec.name);
    return 0;
  }
  // The area is selected before the alias check, so it stays selected even when that check fails.
  st.select(area);
  std::string name = trim_blanks(spec.name);
  std::string path = spec.native ? name : table_path(rt, name, ".dbf");
  std::string alias = trim_blanks(spec.alias);
  // The default alias comes from the language name, not the resolved path.
  alias = alias.empty() ? default_alias(name) : upper_ascii(alias);
  int other = st.area_of(alias);
  // The same alias already open in this very area is allowed.
  if (other && other != area) {
    std::string what = "alias already in use: " + alias;
    raise_simple(rt, eval::kErrAliasInUse, 1011, what.c_str(), spec.op, path);
    return 0;
  }
  bool opened = open_op(rt, spec.op, path,
                        [&] { return st.open(rt, area, path, alias, spec.shared, spec.readonly); });
  return opened ? area : 0;
}

void close(eval::Runtime& rt, int area) { store(rt).close(rt, area); }

bool net_error(eval::Runtime& rt) { return store(rt).net_err; }
void set_net_error(eval::Runtime& rt, bool on) { store(rt).net_err = on; }

int area_of(eval::Runtime& rt, const eval::Value& which) {
  Store& st = store(rt);
  if (which.is_number()) {
    int n = static_cast<int>(which.as_int());
    // Other numbers, negative or past the last area, are returned unchecked.
    return n == 0 ? st.selected() : n;
  }
  if (which.is_string()) {
    std::string s(which.as_string());
    // An all-blank text means the current area, as the header states.
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return st.selected();
    s = s.substr(b, s.find_last_not_of(' ') - b + 1);
    // Only the first three digits are used: " 12345 " gives 123, which keeps stoi within range.
    if (s.find_first_not_of("0123456789") == std::string::npos) return std::stoi(s.substr(0, 3));
    return st.area_of(upper_ascii(s));
  }
  // NIL and any other type fall back to the current area.
  return st.selected();
}

bool try_lock(eval::Runtime& rt, WorkArea& a, LockKind kind, bool keep_others) {
  if (kind == LockKind::Table) return a.lock_table(rt).ok();
  // At the end of the table there is no record to lock; the attempt succeeds only on an exclusive
  // table.
  if (a.eof()) return !a.shared();
  return try_lock_record(rt, a, a.recno(), keep_others);
}

bool try_lock_record(eval::Runtime& rt, WorkArea& a, uint32_t rec, bool keep_others) {
  // Record 0 or one past count() gets the same answer as the end of the table.
  if (rec < 1 || rec > a.count()) return !a.shared();
  return a.lock_record(rt, rec, !keep_others).ok();
}

bool lock_retrying(eval::Runtime& rt, WorkArea& a, LockKind kind,
                   const std::function<bool()>& pause, bool keep_others) {
  // No error is raised here; the loop ends only when the lock is granted or pause answers false.
  for (;;) {
    if (try_lock(rt, a, kind, keep_others)) return true;
    if (!pause()) return false;
  }
}

void unlock_record(eval::Runtime& rt, WorkArea& a, uint32_t rec) {
  // A write failure is raised, but the record's lock is released in either case.
  run(rt, "DBRUNLOCK", [&] { return a.flush(rt); });
  a.unlock_record(rec);
}

// The pending writes first (their failure is reported); the locks go even
// when the handler gives the write up.
void unlock_all(eval::Runtime& rt, WorkArea& a, const char* op) {
  // release_locks drops the locks without writing, so a refused write never leaves locks held.
  if (!run(rt, op, [&] { return a.unlock_all(rt); })) a.release_locks();
}

bool clear_indexes(eval::Runtime& rt, WorkArea& a) {
  return run(rt, "ORDLISTCLEAR", [&] { return a.clear_indexes(); });
}

bool has_field(WorkArea& a, std::string_view name) { return a.dbf().field_index(name) >= 0; }

std::optional<eval::Value> get_field(eval::Runtime& rt, WorkArea& a, std::string_view name) {
  int pos = a.dbf().field_index(name);
  if (pos < 0) {
    raise_simple(rt, eval::kErrNoVar, 1002, "field not found", std::string(name), a.dbf().path());
    return std::nullopt;
  }
  // field_index is 0-based while positions are 1-based, so KART's first field is 1.
  return get_field_at(rt, a, pos + 1);
}

bool put_field(eval::Runtime& rt, WorkArea& a, std::string_view name, const eval::Value& v) {
  int pos = a.dbf().field_index(name);
  if (pos < 0) {
    return raise_simple(rt, eval::kErrNoVar, 1002, "field not found", std::string(name),
                        a.dbf().path());
  }
  return put_field_at(rt, a, pos + 1, v);
}

std::optional<eval::Value> get_field_at(eval::Runtime& rt, WorkArea& a, int pos) {
  eval::Value out;
  if (!store(rt).get(rt, a.number(), pos, out)) return std::nullopt;
  return out;
}

bool put_field_at(eval::Runtime& rt, WorkArea& a, int pos, const eval::Value& v) {
  return store(rt).put(rt, a.number(), pos, v);
}

bool append_blank(eval::Runtime& rt, WorkArea& a, const char* op) {
  // An empty function means no fields are written before the append.
  return append_filled(rt, a, nullptr, op);
}

bool append_filled(eval::Runtime& rt, WorkArea& a, const std::function<void()>& fill,
                   const char* op) {
  // Cleared first, so the flag reflects only this append.
  store(rt).net_err = false;
  if (a.readonly())
    return raise_simple(rt, kGenReadonly, kSubReadonly, "write not allowed", op, a.dbf().path());
  return run_shaped(rt, op, a.dbf().path(), [&] { return a.append_filled(rt, fill); },
                    [](const os::Status& s, StoreError& e) {
                      // Only a lock violation becomes "append lock failed"; every other failure
                      // keeps error_of's error.
                      if (s.dos() != os::kDosLockViolation) return;
                      e.gen = eval::kErrAppendLock;
                      e.sub = kSubAppendLock;
                      e.description = "append lock failed";
                    });
}

bool commit(eval::Runtime& rt, WorkArea& a, const char* op) {
  return run(rt, op, [&] { return a.commit(rt); });
}

bool require_lock(eval::Runtime& rt, WorkArea& a, const char* op) {
  if (a.readonly())
    return raise_simple(rt, kGenReadonly, kSubReadonly, "write not allowed", op, a.dbf().path());
  for (int tries = 0;; ++tries) {
    // Checked again before each raise, so a lock gained while the handler ran ends the loop with
    // true.
    if (a.eof() || a.holds_lock(a.recno())) return true;
    StoreError e{kGenUnlocked, kSubUnlocked, "lock required", op, a.dbf().path(), 0, true,
                 true,         tries};
    if (!raise_store(rt, e).is_retry()) return false;
  }
}

bool mark_deleted(eval::Runtime& rt, WorkArea& a, bool on, const char* op) {
  // Short-circuit order: no change is attempted unless the lock check passes.
  return require_lock(rt, a, op) && run(rt, op, [&] { return a.set_deleted(rt, on); });
}

bool set_deleted(eval::Runtime& rt, WorkArea& a, bool on) {
  // The end of the table has no record, so nothing is raised and the result is false.
  if (a.eof()) return false;
  return mark_deleted(rt, a, on, "DELETE") && run(rt, "DELETE", [&] { return a.flush(rt); });
}

bool pack(eval::Runtime& rt, WorkArea& a) {
  return require_exclusive(rt, a, "PACK") && run(rt, "PACK", [&] { return a.pack(rt); });
}

bool zap(eval::Runtime& rt, WorkArea& a) {
  return require_exclusive(rt, a, "ZAP") && run(rt, "ZAP", [&] { return a.zap(rt); });
}

bool create_index(eval::Runtime& rt, WorkArea& a, const IndexSpec& spec, const char* op) {
  return run_shaped(rt, op, spec.path, [&] { return a.create_index(rt, spec); },
                    [](const os::Status& s, StoreError& e) {
                      // Sharing violation: an open error; lock errors stay as they are; anything
                      // else: a create error. Every case may be retried or defaulted.
                      if (s.dos() == os::kDosSharingViolation) {
                        e.gen = eval::kErrOpen;
                        e.sub = kSubOpen;
                      } else if (e.gen != eval::kErrLock) {
                        e.gen = eval::kErrCreate;
                        e.sub = kSubCreate;
                      }
                      e.can_retry = e.can_default = true;
                    });
}

bool add_index(eval::Runtime& rt, WorkArea& a, const std::string& name) {
  // The index name is resolved with ".ntx" added when it has no extension.
  std::string path = table_path(rt, name, ".ntx");
  return open_op(rt, "ORDLISTADD", path, [&] { return a.add_index(rt, path); });
}

}  // namespace kvel::store::api
