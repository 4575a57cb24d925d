#include <algorithm>
#include <cmath>

#include "domain/domain.h"
#include "domain/refuse.h"
#include "domain/tables.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/numbers.h"

namespace kvel::domain {

using eval::Args;
using eval::Runtime;
using eval::Value;

namespace {

// The first day of month `month` of `year`, a month past December being
// January of the next year (a step or a period never crosses the year end).
int32_t first_of_month(int year, int month) {
  if (month > 12) return rtl::day_number(year + 1, 1, 1);
  return rtl::day_number(year, month, 1);
}

// The arguments the depreciation functions share.
struct Range {
  int32_t from = 0;
  int32_t to = 0;
  double entry = 1;    // factor of the step the asset came into service in
  double current = 1;  // factor of the step holding the working date
  bool current_only = false;
  int months = 1;
};

double factor(const Value& v) { return v.is_number() ? v.as_double() : 1; }

// Reads the shared arguments; false (after the error) when the dates are
// not dates or the step is under one month, which would never advance.
bool read_range(Runtime& rt, std::string_view name, Args args, Range* r) {
  if (!args[0].is_date() || !args[1].is_date()) {
    refuse(rt, name, args, rtl::cp866::from_utf8("Период начисления задаётся двумя датами"), {});
    return false;
  }
  r->from = args[0].as_date();
  r->to = args[1].as_date();
  r->entry = factor(args[2]);
  r->current = factor(args[3]);
  r->current_only = args[4].is_logical() && args[4].as_logical();
  double months = args[5].is_number() ? args[5].as_double() : 1;
  if (!(months >= 1) || months > 1200) {
    refuse(rt, name, args,
           rtl::cp866::from_utf8("Шаг начисления должен быть от 1 до 1200 месяцев"), {});
    return false;
  }
  r->months = static_cast<int>(months);
  return true;
}

int decimals(Runtime& rt) {
  return static_cast<int>(std::clamp(public_number(rt, "NROU_DEN", 2), 0.0, 6.0));
}

// A money result: the decimals of the description, at least kopecks, which
// also clears the float noise of differences such as 1000.10 - 900.05.
Value money(Runtime& rt, double d) {
  int dec = std::max(decimals(rt), 2);
  return rtl::float_value(rtl::round_half(d, dec), dec);
}

// One step's amount as it stands, unrounded, shown with the money decimals.
Value step_value(Runtime& rt, double d) { return rtl::float_value(d, std::max(decimals(rt), 2)); }

double clean(double d) { return rtl::round_half(d, 8); }

int32_t working_date(Runtime& rt) { return public_date(rt, "TEK_DATA", rtl::today()); }

// The entry and current factors applied to one step's amount.
double apply_factors(Runtime& rt, const Record& card, const Range& r, double amount) {
  if (card.date("DAT_EXP") >= r.from) amount *= r.entry;
  if (r.current_only) {
    int32_t tek = working_date(rt);
    if (tek >= r.from && tek <= r.to) amount *= r.current;
    if (tek < r.from) amount = 0;
  }
  return amount;
}

// The cost the rate applies to in one step: the history row in force (or
// the revalued amount), else the card's cost.
double cost_base(Runtime& rt, const Record& card, const Range& r) {
  double stoim = card.number("STOIM");
  int izm = history_area(rt);
  if (izm == 0) return stoim;
  KeepArea keep(rt);
  rt.fields()->select(izm);
  int32_t at = r.entry == 1 ? r.to : r.from - 1;
  if (!seek_row_in_force(rt, card.get("SCH"), card.get("INV"), at, false)) return stoim;
  Record row(rt, izm);
  if (r.entry == 1 && r.to >= working_date(rt)) return stoim;
  double per = card.number("SUMS_PER"), old = card.number("SUMS_OLD");
  Value* l = rt.memvars().find("LDTPR");
  bool revalued = l && l->is_logical() && l->as_logical();
  if (revalued && ((public_date(rt, "DDATPERE", 0) > row.date("DATS") && per != 0) ||
                   clean(stoim) == clean(per + old)))
    return per + old;
  return row.number("STOIM");
}

double iznos1_step(Runtime& rt, const Record& card, const Range& r) {
  if (card.date("DAT_EXP") > r.to) return 0;
  double base = cost_base(rt, card, r);
  double norma = card.number("NORMA"), norma_n = card.number("NORMA_N");
  double n = norma_n != 0 && norma_n != norma ? norma_n : norma;
  bool run = card.text("FLG").starts_with("1");
  double amount = run ? base * n * card.number("PROB_R") / 100000 : base * n * r.months / 1200;
  return apply_factors(rt, card, r, amount);
}

double iznos2_step(Runtime& rt, const Record& card, const Range& r) {
  if (card.date("DAT_EXP") > r.to) return 0;
  double life = card.number("PER_IZN");
  double amount = life == 0 ? 0 : card.number("STOIM_N") * r.months / life;
  return apply_factors(rt, card, r, amount);
}

// The sum of one step's amount over the month steps of the range.
template <class Step>
double over_steps(Runtime& rt, const Record& card, const Range& r, Step step) {
  double total = 0;
  for (int32_t s = r.from; s < r.to;) {
    Range one = r;
    one.from = s;
    one.to = step_end(s, r.to, r.months);
    total += step(rt, card, one);
    s = one.to + 1;
  }
  return total;
}

bool have_card(Runtime& rt, std::string_view name, Args args) {
  if (rt.fields() && rt.fields()->selected() != 0 &&
      rt.fields()->field_pos(rt.fields()->selected(), "STOIM") != 0)
    return true;
  refuse(rt, name, args,
         rtl::cp866::from_utf8("Нет открытой картотеки основных средств (поле STOIM)"), {});
  return false;
}

Value pair(Runtime& rt, double d, double a) {
  Value out = Value::new_array();
  out.as_array()->items = {money(rt, d), money(rt, a)};
  return out;
}

Value iznos1(Runtime& rt, Args args) {
  Range r;
  if (!read_range(rt, "IZNOS1", args, &r) || !have_card(rt, "IZNOS1", args)) return pair(rt, 0, 0);
  Record card(rt, rt.fields()->selected());
  double cost = args[6].is_number() ? args[6].as_double() : card.number("STOIM");
  double residual = args[7].is_number() ? args[7].as_double() : 0;
  double pu = card.number("P_U"), izn = card.number("IZN_S");
  if (pu == 1 || pu == 2 || r.from >= r.to || card.date("DAT_EXP") > r.to || !(clean(cost) > clean(izn)))
    return pair(rt, 0, 0);
  double total = card.text("FLG").starts_with("1") ? iznos1_step(rt, card, r)
                                                   : over_steps(rt, card, r, iznos1_step);
  int dec = decimals(rt);
  double d = std::min(rtl::round_half(total, dec), clean(cost - izn));
  double a = std::min(rtl::round_half(total * card.number("K_USK"), dec), clean(cost - izn - d));
  if (residual != 0 && clean(cost) != clean(izn) && card.number("NORMA") != 0 && d > 0) {
    double rest = clean(cost - (izn + d + a));
    // The last small remainder is written off at once.
    if (rest > 0 && rtl::round_half(rest / d * 100, dec) < residual) d += rest;
  }
  return pair(rt, d, a);
}

Value iznos1_1(Runtime& rt, Args args) {
  Range r;
  if (!read_range(rt, "IZNOS1_1", args, &r) || !have_card(rt, "IZNOS1_1", args)) return money(rt, 0);
  return step_value(rt, iznos1_step(rt, Record(rt, rt.fields()->selected()), r));
}

Value iznos2(Runtime& rt, Args args) {
  Range r;
  if (!read_range(rt, "IZNOS2", args, &r) || !have_card(rt, "IZNOS2", args)) return money(rt, 0);
  Record card(rt, rt.fields()->selected());
  double pu = card.number("P_U"), stoim = card.number("STOIM");
  if (pu == 1 || pu == 2 || pu == 3 || r.from >= r.to || card.date("DAT_EXP") > r.to ||
      stoim == 0 || card.number("PER_IZN") == 0)
    return money(rt, 0);
  double total = rtl::round_half(over_steps(rt, card, r, iznos2_step), decimals(rt));
  return money(rt, std::min(total, stoim));
}

Value iznos2_1(Runtime& rt, Args args) {
  Range r;
  if (!read_range(rt, "IZNOS2_1", args, &r) || !have_card(rt, "IZNOS2_1", args)) return money(rt, 0);
  return step_value(rt, iznos2_step(rt, Record(rt, rt.fields()->selected()), r));
}

Value date_list(int32_t a, int32_t b, int status) {
  Value out = Value::new_array();
  out.as_array()->items = {Value::date(a), Value::date(b), Value::integer(status)};
  return out;
}

Value dl_per_fn(Runtime& rt, Args args) {
  if (!(args[0].is_date() || args[0].is_number()) || !args[1].is_date()) {
    return refuse(rt, "DL_PER", args, rtl::cp866::from_utf8("Нужны начало года и конец периода"),
                  date_list(0, 0, 1));
  }
  int32_t year_start = args[0].is_date() ? args[0].as_date()
                                         : rtl::day_number(static_cast<int>(args[0].as_int()), 1, 1);
  Period p = dl_per(year_start, args[1].as_date(), args[2].is_number() ? args[2].as_double() : 0);
  return date_list(p.start, p.end, p.status);
}

// Failure of an evaluation under LER_FMAC: unwinds to LER_FMAC alone.
struct Abandoned {};

Value ler_fmac(Runtime& rt, Args args) {
  Value failed = Value::new_array();
  failed.as_array()->items = {Value::logical(true), Value::logical(false)};
  if (!args[0].is_string()) return failed;
  std::string text = args[0].as_string();
  try {
    eval::ScopedErrorHandler scoped(rt, [](Runtime&, eval::ErrorObject&) -> eval::Answer {
      throw Abandoned{};
    });
    Value v = eval::evaluate(rt, text);
    Value ok = Value::new_array();
    ok.as_array()->items = {Value::logical(false), v};
    return ok;
  } catch (const Abandoned&) {
    return failed;
  } catch (const eval::Break&) {
    return failed;
  }
}

}  // namespace

Period dl_per(int32_t year_start, int32_t last_end, double per_year) {
  Period none{0, 0, 1};
  rtl::CivilDate ys = rtl::civil(year_start);
  if (last_end == 0 || ys.year == 0) return none;
  int32_t start = last_end + 1;
  rtl::CivilDate s = rtl::civil(start);
  if (s.day != 1 || s.year != ys.year) return none;
  // No periods a year, or more than twelve, give no period at all.
  if (!(per_year >= 1) || per_year > 12) return {0, 0, 2};
  int span = static_cast<int>(12 / per_year);
  int32_t end = first_of_month(s.year, s.month + span) - 1;
  if (end <= start) return {0, 0, 2};
  return {start, end, 0};
}

int32_t step_end(int32_t start, int32_t to, int months) {
  rtl::CivilDate s = rtl::civil(start);
  int month = s.month + months;
  return std::min(to, first_of_month(s.year, month > 12 ? 13 : month) - 1);
}

void register_izm_ost(eval::Registry& reg);

void register_domain(eval::Registry& reg) {
  reg.function("DL_PER", dl_per_fn);      // the next accounting period
  reg.function("IZNOS1", iznos1);         // depreciation by the rate: {charged, accelerated}
  reg.function("IZNOS1_1", iznos1_1);     // one step of it
  reg.function("IZNOS2", iznos2);         // depreciation over the useful life
  reg.function("IZNOS2_1", iznos2_1);     // one step of it
  reg.function("LER_FMAC", ler_fmac);     // {failed, value} of an expression text
  register_izm_ost(reg);
}

}  // namespace kvel::domain
