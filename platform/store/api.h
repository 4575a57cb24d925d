// The table store for C++ callers (the runner's procedures and functions):
// opening a table by its name in the language, shared or exclusive, record
// and table locks with one attempt or with retries, field access by name,
// append, commit, pack and zap. Every failure goes to the runtime's error
// handler as the language's own table functions raise it, so the user sees
// it and chooses; a table held by another user sets the network-error flag.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/eval/runtime.h"
#include "platform/eval/value.h"
#include "platform/store/store.h"
#include "platform/store/workarea.h"

namespace kvel::store::api {

struct OpenSpec {
  std::string name;   // as the language names a table: "DATA\\KART", "kart.dbf"
  std::string alias;  // empty: the file name
  bool shared = true;
  bool readonly = false;
  bool native = false;    // `name` is a Linux path with its extension already
  const char* op = "USE";  // the operation its errors name
};

// Opens a table into work area `area` (0: the lowest free one) and selects
// that area. A refused open goes to the error handler, which may retry it;
// one held by another user sets the network-error flag. Returns the area
// opened, 0 when the table is not open.
[[nodiscard]] int open(eval::Runtime& rt, int area, const OpenSpec& spec);
void close(eval::Runtime& rt, int area);

// The flag NETERR() reads.
bool net_error(eval::Runtime& rt);
void set_net_error(eval::Runtime& rt, bool on);

// The area named by a number or an alias (NIL, 0 or an empty text: the
// current one); 0 when there is no such alias.
int area_of(eval::Runtime& rt, const eval::Value& which);

enum class LockKind { Record, Table };

// One attempt on the current record or the whole table. A record lock
// releases the area's other record locks unless `keep_others`. Refused:
// false, nothing raised (the caller decides whether to wait).
[[nodiscard]] bool try_lock(eval::Runtime& rt, WorkArea& a, LockKind kind, bool keep_others = false);
// One attempt on record `rec`; a number outside the table (the end of the
// table included) is granted only on a table opened exclusively.
[[nodiscard]] bool try_lock_record(eval::Runtime& rt, WorkArea& a, uint32_t rec, bool keep_others);
// Attempts until granted; between attempts calls `pause`, which waits (the
// callers wait 0.1 s, watching the keyboard) and answers whether to go on.
[[nodiscard]] bool lock_retrying(eval::Runtime& rt, WorkArea& a, LockKind kind,
                                 const std::function<bool()>& pause, bool keep_others = false);
// Writes a changed record back, then releases one record's lock, or all
// (the locks go even when the handler gives the write up).
void unlock_record(eval::Runtime& rt, WorkArea& a, uint32_t rec);
void unlock_all(eval::Runtime& rt, WorkArea& a, const char* op = "DBUNLOCK");
// Closes the area's indexes, writing their pending pages (a failure is raised).
bool clear_indexes(eval::Runtime& rt, WorkArea& a);

// Field access by name on the current record. A missing field or a value
// that does not fit is raised; the results say whether it worked.
[[nodiscard]] std::optional<eval::Value> get_field(eval::Runtime& rt, WorkArea& a,
                                                   std::string_view name);
[[nodiscard]] bool put_field(eval::Runtime& rt, WorkArea& a, std::string_view name,
                             const eval::Value& v);
// The same by field number (1-based), as FIELDGET/FIELDPUT and assignments
// to fields in expressions do.
[[nodiscard]] std::optional<eval::Value> get_field_at(eval::Runtime& rt, WorkArea& a, int pos);
[[nodiscard]] bool put_field_at(eval::Runtime& rt, WorkArea& a, int pos, const eval::Value& v);
bool has_field(WorkArea& a, std::string_view name);

// Appends a blank record and stands on it. A refused append lock sets the
// network-error flag (through the error handler); other failures are raised.
[[nodiscard]] bool append_blank(eval::Runtime& rt, WorkArea& a, const char* op = "APPEND");
// The same with the fields `fill` writes first (WorkArea::append_filled):
// the record and its keys go in at once.
[[nodiscard]] bool append_filled(eval::Runtime& rt, WorkArea& a, const std::function<void()>& fill,
                                 const char* op = "APPEND");
// Writes the record and the header to disk; a failure is raised.
[[nodiscard]] bool commit(eval::Runtime& rt, WorkArea& a, const char* op = "COMMIT");
// Whether the current record may be changed: a read-only table raises
// "write not allowed"; a record not locked on a shared table raises "lock
// required", asked again while the handler answers retry. The end of the
// table needs no lock.
[[nodiscard]] bool require_lock(eval::Runtime& rt, WorkArea& a, const char* op);
// Marks or recalls the current record (DBDELETE, DBRECALL); it is written
// with the record.
[[nodiscard]] bool mark_deleted(eval::Runtime& rt, WorkArea& a, bool on, const char* op);
// The same on a record that exists, written at once.
[[nodiscard]] bool set_deleted(eval::Runtime& rt, WorkArea& a, bool on);
// Pack and zap need the table opened exclusively; on a shared one the
// error "exclusive required" is raised and nothing changes.
[[nodiscard]] bool pack(eval::Runtime& rt, WorkArea& a);
[[nodiscard]] bool zap(eval::Runtime& rt, WorkArea& a);
// True on a table opened exclusively; on a shared one "exclusive required"
// is raised (naming the operation) and the result is false.
[[nodiscard]] bool require_exclusive(eval::Runtime& rt, WorkArea& a, const char* op);
// Rewrites an exclusively opened table without the records marked deleted
// (a filter does not hide any), memo file included: the copy is made beside
// the table under a name of this process, its count checked, and it replaces
// the table by rename, so that a crash leaves the old or the new table
// whole. The area is opened again with its indexes rebuilt. Failures raised.
[[nodiscard]] bool rewrite(eval::Runtime& rt, WorkArea& a);
// Creates an index (it becomes the area's only open one); failures raised,
// a file another user holds as an open error, others as a create error.
[[nodiscard]] bool create_index(eval::Runtime& rt, WorkArea& a, const IndexSpec& spec,
                                const char* op = "INDEX");
// Adds an index file (a language name) to the area's list; failures raised.
[[nodiscard]] bool add_index(eval::Runtime& rt, WorkArea& a, const std::string& name);
// Goes to a record, writing a changed current record first (the work
// area's own go_to drops it); failures raised.
[[nodiscard]] bool go_to(eval::Runtime& rt, WorkArea& a, uint32_t rec);
// Runs a store operation, raising its failure and running it again while the
// handler answers retry. Returns whether it succeeded in the end.
bool run(eval::Runtime& rt, const char* op, const std::function<os::Status()>& fn);

// The Linux path of a language name; `ext` is added when it has none.
std::string path_of(eval::Runtime& rt, const std::string& name, const char* ext);

}  // namespace kvel::store::api
