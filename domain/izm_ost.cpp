// IZM_OST: a change of an asset (quantity, cost, depreciation, responsible
// person, financing source) written into its history from a date on.
#include <cmath>

#include "domain/refuse.h"
#include "domain/tables.h"
#include "platform/eval/eval.h"
#include "platform/eval/fields.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/numbers.h"

namespace kvel::domain {

using eval::Args;
using eval::Runtime;
using eval::Value;

namespace {

double r2(double d) { return rtl::round_half(d, 2); }
Value amount(double d) { return rtl::float_value(r2(d), 2); }

bool call_true(Runtime& rt, std::string_view name, std::vector<Value> args = {}) {
  Value r = eval::call_function(rt, name, eval::Args(args.data(), args.size()));
  return r.is_logical() && r.as_logical();
}

void tell(Runtime& rt, std::string_view utf8) {
  std::vector<Value> a = {Value::string(rtl::cp866::from_utf8(utf8))};
  eval::call_function(rt, "ALERT", eval::Args(a.data(), a.size()));
}

// Locks the current history row: through the description's lock dialog when
// the runner has one (the user may keep trying), else one attempt.
bool lock_row(Runtime& rt, int area) {
  if (rt.registry().find("ASK_LOCK")) return call_true(rt, "ASK_LOCK", {Value::integer(area)});
  if (call_true(rt, "DBRLOCK")) return true;
  tell(rt, "Строка истории изменений занята другим пользователем;изменение остановлено на ней");
  return false;
}

// A new history row (locked by the append); false after telling the user.
bool append_row(Runtime& rt) {
  eval::call_function(rt, "DBAPPEND", {});
  if (!call_true(rt, "NETERR") && !call_true(rt, "EOF")) return true;
  tell(rt, "Не удалось добавить строку в историю изменений");
  return false;
}

// Unit value and rounding remainder after a change: the total (unit value
// times quantity, plus the remainder, plus the change) spread over the new
// quantity; a quantity of 0 leaves the whole total as remainder.
void spread(Record& row, std::string_view unit, std::string_view rest, double quantity,
            double change, double new_quantity, bool* ok) {
  double total = r2(r2(quantity * row.number(unit)) + row.number(rest) + change);
  double each = new_quantity == 0 ? 0 : r2(total / new_quantity);
  *ok = *ok && row.put(unit, amount(each)) &&
        row.put(rest, amount(total - r2(new_quantity * each)));
}

Value izm_ost(Runtime& rt, Args args) {
  int izm = history_area(rt);
  eval::FieldAccess* fa = rt.fields();
  int card_area = fa ? fa->selected() : 0;
  if (!args[0].is_date() || izm == 0 || card_area == 0 || fa->field_pos(card_area, "INV") == 0) {
    return refuse(rt, "IZM_OST", args,
                  rtl::cp866::from_utf8("Изменение записывается на дату в открытую историю IZM "
                                        "для текущей карточки"),
                  Value::logical(false));
  }
  auto num = [&args](size_t i) { return args[i].is_number() ? args[i].as_double() : 0.0; };
  int32_t date = args[0].as_date();
  double dq = num(1), dc = num(2), dd = num(3);
  bool per_unit = public_number(rt, "NKODUCH", 0) == 1;
  KeepArea keep(rt);
  Record card(rt, card_area);
  Value sch = card.get("SCH"), inv = card.get("INV");
  fa->select(izm);
  Record row(rt, izm);
  bool counts = seek_row_in_force(rt, sch, inv, date, true);
  bool ok = true;
  if (counts && row.date("DATS") != date) {
    std::vector<Value> copy(static_cast<size_t>(eval::call_function(rt, "FCOUNT", {}).as_int()));
    for (size_t i = 0; i < copy.size(); ++i) fa->get(rt, izm, static_cast<int>(i + 1), copy[i]);
    if (!append_row(rt)) return Value::logical(false);
    for (size_t i = 0; i < copy.size(); ++i) ok = ok && fa->put(rt, izm, static_cast<int>(i + 1), copy[i]);
    ok = ok && row.put("DATS", Value::date(date));
  } else if (!counts) {
    if (!append_row(rt)) return Value::logical(false);
    ok = row.put("DATS", Value::date(date)) && row.put("SCH", sch) && row.put("INV", inv);
    for (std::string_view f : {"NORMA", "K_MOL", "KOD_IF"}) {
      if (ok && row.has(f) && card.has(f)) ok = row.put(f, card.get(f));
    }
  }
  // A row appended but not written through is not left locked.
  Value appended = eval::call_function(rt, "RECNO", {});
  if (!ok) eval::call_function(rt, "DBRUNLOCK", eval::Args(&appended, 1));
  while (ok && !call_true(rt, "EOF") && row.number("SCH") == sch.as_double() &&
         row.number("INV") == inv.as_double()) {
    if (row.number("P_U") != 1) {
      // A row is never written without its lock: the change stops there.
      if (!lock_row(rt, izm)) return Value::logical(false);
      double quantity = row.number("KOL_S"), q = quantity + dq;
      if (dc != 0 || dq != 0) spread(row, "STOIM", "RAZN", quantity, dc, q, &ok);
      if (per_unit && (dd != 0 || dq != 0)) spread(row, "IZN_S", "RAZNI", quantity, dd, q, &ok);
      if (ok && dq != 0) ok = row.put("KOL_S", rtl::float_value(q, 3));
      if (ok && args[4].is_number() && args[4].as_double() != row.number("K_MOL"))
        ok = row.put("K_MOL", args[4]);
      if (ok && args[5].is_number() && args[5].as_double() != row.number("KOD_IF"))
        ok = row.put("KOD_IF", args[5]);
      Value rec = eval::call_function(rt, "RECNO", {});
      eval::call_function(rt, "DBRUNLOCK", eval::Args(&rec, 1));
    }
    Value one = Value::integer(1);
    eval::call_function(rt, "DBSKIP", eval::Args(&one, 1));
  }
  return Value::logical(ok);
}

}  // namespace

void register_izm_ost(eval::Registry& reg) {
  reg.function("IZM_OST", izm_ost);  // a change of the asset written into its history
}

}  // namespace kvel::domain
