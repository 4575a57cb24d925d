// What the copying and command functions share: the record scope of a
// command (FOR, WHILE, NEXT, RECORD, REST), a walk over it, field lists,
// a table opened for the length of an operation and the copy of a record.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/eval/runtime.h"
#include "platform/eval/value.h"
#include "platform/store/store.h"

namespace kvel::store {

struct Scope {
  eval::Value cond_for, cond_while;
  int64_t next = -1;
  int64_t record = 0;
  bool rest = false;
};

// The scope from five arguments from `first` on: for, while, next, record, rest.
Scope scope_from(const eval::Args& a, size_t first);
// Whether a condition block holds with area `area` selected (no block: true).
bool holds(eval::Runtime& rt, Store& st, int area, const eval::Value& block);
// Calls fn for each record of the scope in area w; false on a failure
// already reported (as an error of operation `op`) or when fn says so.
bool for_each(eval::Runtime& rt, WorkArea& w, const Scope& sc, const std::function<bool()>& fn,
              const char* op = "COPY");
// Field positions (0-based) named by a list of names, or every field.
std::vector<int> chosen(const Dbf& dbf, const eval::Value& list);
// Reports a table that did not open.
void open_failed(eval::Runtime& rt, const os::Status& s, const std::string& path, const char* op);
// Copies the fields of the same name from the current record of `from`
// into that of `to`; values that do not fit their field are cut.
void copy_record(eval::Runtime& rt, WorkArea& from, WorkArea& to, const std::vector<int>& fields);

// Opens a table in the lowest free area for the length of a copy.
class TempArea {
 public:
  TempArea(eval::Runtime& rt, const std::string& path, bool shared, bool readonly) : rt_(rt) {
    Store& st = store(rt);
    n_ = st.lowest_free();
    if (n_ == 0) {
      status_ = os::Status::failure(os::kDosTooManyOpen, "no free work area");
      return;
    }
    status_ = st.open(rt, n_, path, "__COPY" + std::to_string(n_), shared, readonly);
  }
  ~TempArea() {
    if (n_) store(rt_).close(rt_, n_);
  }
  WorkArea* area() const { return status_.ok() ? store(rt_).area(n_) : nullptr; }
  const os::Status& status() const { return status_; }

 private:
  eval::Runtime& rt_;
  int n_ = 0;
  os::Status status_;
};

}  // namespace kvel::store

