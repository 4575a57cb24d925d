/*
 * Work-area fields are read and written by name, the selected area is restored on scope exit, and
 * the IZM history is moved to an asset's row in force at a date. Each Record call looks the field
 * position up again, so a field the table lacks reads as an empty value and a write to it fails.
 * Public variables fall back when absent or of another type.
 */
#include "domain/tables.h"

#include "platform/eval/eval.h"
#include "platform/eval/fields.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/numbers.h"

namespace kvel::domain {

using eval::Runtime;
using eval::Value;

bool Record::has(std::string_view field) const {
  return rt_.fields()->field_pos(area_, field) != 0;
}

Value Record::get(std::string_view field) const {
  eval::FieldAccess* fa = rt_.fields();
  int pos = fa->field_pos(area_, field);
  Value v;
  if (pos != 0 && !fa->get(rt_, area_, pos, v)) v = Value();
  return v;
}

double Record::number(std::string_view field) const {
  Value v = get(field);
  return v.is_number() ? v.as_double() : 0;
}

int32_t Record::date(std::string_view field) const {
  Value v = get(field);
  return v.is_date() ? v.as_date() : 0;
}

std::string Record::text(std::string_view field) const {
  Value v = get(field);
  return v.is_string() ? v.as_string() : "";
}

bool Record::put(std::string_view field, const Value& v) {
  eval::FieldAccess* fa = rt_.fields();
  int pos = fa->field_pos(area_, field);
  return pos != 0 && fa->put(rt_, area_, pos, v);
}

// With no field access installed, area 0 is remembered and the destructor selects nothing.
KeepArea::KeepArea(Runtime& rt) : rt_(rt), area_(rt.fields() ? rt.fields()->selected() : 0) {}

KeepArea::~KeepArea() {
  if (rt_.fields() && area_ != 0) rt_.fields()->select(area_);
}

int history_area(Runtime& rt) { return rt.fields() ? rt.fields()->area_of("IZM") : 0; }

std::string history_key(const Value& sch, const Value& inv, int32_t date) {
  Value s = sch.is_number() ? sch : Value::integer(0);
  Value i = inv.is_number() ? inv : Value::integer(0);
  // Non-numeric parts count as 0; SCH 1 and INV 2 give "1" padded to 9, "2" padded to 10, then the
  // DTOS digits.
  return rtl::str(s, 9, 0) + rtl::str(i, 10, 0) + rtl::dtos(date);
}

bool seek_row_in_force(Runtime& rt, const Value& sch, const Value& inv, int32_t date,
                       bool any_but_one) {
  // The true second argument makes the seek soft, leaving the table on the first greater key when
  // the exact one is absent.
  Value seek_args[2] = {Value::string(history_key(sch, inv, date)), Value::logical(true)};
  Value found = eval::call_function(rt, "DBSEEK", eval::Args(seek_args, 2));
  if (!found.is_logical() || !found.as_logical()) {
    // Past the end the last row is the candidate; otherwise it is the row before the greater key.
    if (eval::call_function(rt, "EOF", {}).as_logical()) {
      eval::call_function(rt, "DBGOBOTTOM", {});
    } else {
      Value back = Value::integer(-1);
      eval::call_function(rt, "DBSKIP", eval::Args(&back, 1));
    }
    if (eval::call_function(rt, "BOF", {}).as_logical() ||
        eval::call_function(rt, "EOF", {}).as_logical())
      return false;
  }
  Record row(rt, rt.fields()->selected());
  if (row.number("SCH") != sch.as_double() || row.number("INV") != inv.as_double()) return false;
  double pu = row.number("P_U");
  // P_U 1 never counts; without any_but_one only P_U 0 does.
  return any_but_one ? pu != 1 : pu == 0;
}

double public_number(Runtime& rt, std::string_view name, double fallback) {
  Value* v = rt.memvars().find(name);
  return v && v->is_number() ? v->as_double() : fallback;
}

int32_t public_date(Runtime& rt, std::string_view name, int32_t fallback) {
  Value* v = rt.memvars().find(name);
  return v && v->is_date() ? v->as_date() : fallback;
}

}  // namespace kvel::domain
