// What the evaluator needs of the table store: work areas, aliases and the
// fields of the table open in an area. The table store implements it; tests
// of the evaluator use a small in-memory implementation.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/eval/value.h"

namespace kvel::eval {

class FieldAccess {
 public:
  virtual ~FieldAccess() = default;

  // The selected work area (1-based; 0 when none can be selected).
  virtual int selected() const = 0;
  virtual void select(int area) = 0;
  // The area of an alias ("T1", or a number as text), 0 when none is open
  // under that alias.
  virtual int area_of(std::string_view alias) const = 0;
  // A number that changes whenever a different table is opened in the area,
  // so that callers may cache field positions per (area, layout).
  virtual uint32_t layout(int area) const = 0;
  // 1-based position of a field in the area's table (case-insensitive name),
  // 0 when the area has no table or no such field.
  virtual int field_pos(int area, std::string_view name) const = 0;
  // Reads or writes a field of the current record. Errors (a record that is
  // not locked, a wrong type) go through the runtime's error handler; the
  // result is false when the value was not read or written.
  virtual bool get(Runtime& rt, int area, int pos, Value& out) = 0;
  virtual bool put(Runtime& rt, int area, int pos, const Value& v) = 0;

  // A number that changes whenever another area is selected or a table is
  // opened or closed in any area, never the same for two changes of any
  // two implementations: what a name stands for (a field or a memory
  // variable) may be kept while it stays. 0: the implementation does not
  // count its changes, and callers ask each time.
  uint64_t epoch() const { return epoch_; }

 protected:
  // An implementation that counts its changes calls this on each (and once
  // at its start).
  void changed() { epoch_ = next_epoch_.fetch_add(1, std::memory_order_relaxed) + 1; }

 private:
  uint64_t epoch_ = 0;
  static inline std::atomic<uint64_t> next_epoch_{0};
};

}  // namespace kvel::eval
