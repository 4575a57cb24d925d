// The asset card and its history as the depreciation functions reach them:
// fields of a work area read by name (a field the table lacks reads as 0,
// an empty date or ""), and the history row in force at a date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/eval/runtime.h"
#include "platform/eval/value.h"

namespace kvel::domain {

class Record {
 public:
  // Pre: rt.fields() is installed.
  Record(eval::Runtime& rt, int area) : rt_(rt), area_(area) {}
  int area() const { return area_; }
  bool has(std::string_view field) const;
  eval::Value get(std::string_view field) const;
  double number(std::string_view field) const;
  int32_t date(std::string_view field) const;
  std::string text(std::string_view field) const;
  // Writes through the error handler; false when the value was not written.
  bool put(std::string_view field, const eval::Value& v);

 private:
  eval::Runtime& rt_;
  int area_;
};

// Selects the caller's area again when it goes out of scope.
class KeepArea {
 public:
  explicit KeepArea(eval::Runtime& rt);
  ~KeepArea();
  KeepArea(const KeepArea&) = delete;
  KeepArea& operator=(const KeepArea&) = delete;
  int area() const { return area_; }

 private:
  eval::Runtime& rt_;
  int area_;
};

// The area of the history table, 0 when it is not open.
int history_area(eval::Runtime& rt);

// Moves the history (selected by the caller) to the asset's row in force at
// `date`: the row of that date, else the row before the first greater key,
// else the last row. True when that row belongs to the asset and is not
// cancelled (P_U 0; with `any_but_one`, P_U other than 1).
bool seek_row_in_force(eval::Runtime& rt, const eval::Value& sch, const eval::Value& inv,
                       int32_t date, bool any_but_one);

// The history key of an asset at a date.
std::string history_key(const eval::Value& sch, const eval::Value& inv, int32_t date);

// A public number of the description, `fallback` when it does not exist.
double public_number(eval::Runtime& rt, std::string_view name, double fallback);
int32_t public_date(eval::Runtime& rt, std::string_view name, int32_t fallback);

}  // namespace kvel::domain
