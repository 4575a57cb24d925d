/*
 * Holds the shared frame that generic procedures run on. Transition reads and writes the
 * seven-character "DCCCNNN" spec, and apply stores a move into PRSTK, SMP[1] and SMP[2]. The field
 * helpers turn parameter-string fields into literal text, numbers or evaluated expressions. Step
 * takes its SMP entry, PRSTK state and parameter strings when it is built, and puts the
 * error-report line back when it ends. ErrorAction installs a handler that is given the one it
 * replaced.
 */
#include "common/procedure.h"

#include "common/manager.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "platform/screen/colour.h"
#include "platform/screen/screen.h"

namespace kvel::common {

using eval::Runtime;
using eval::Value;

namespace {

// The number in s[from, from + n): leading blanks, then digits. Digits past
// the 18th are not taken, so that no text can overflow the number.
long digits(std::string_view s, size_t from, size_t n) {
  long v = 0;
  size_t i = from, end = std::min(s.size(), from + n);
  while (i < end && s[i] == ' ') ++i;
  // Every digit is consumed, but only the first 18 add to the value, so "  12x" gives 12 and a
  // long digit run cannot overflow.
  for (int taken = 0; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (taken++ < 18) v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Transition Transition::parse(std::string_view spec) {
  Transition t;
  // Example: "2N10005" gives code 2, proc "N10" and entry 5. An empty spec gives 0, "" and 0,
  // because each read is clamped to the spec's size.
  t.code = digits(spec, 0, 1);
  t.proc = std::string(spec.substr(std::min<size_t>(1, spec.size()), 3));
  t.entry = digits(spec, 4, 3);
  return t;
}

Transition Transition::start_record(std::string_view record) {
  // Example: the record "N10005" becomes "1N10005", a replace move to N10, entry 5.
  return parse("1" + std::string(record.substr(0, 6)));
}

std::string Transition::format() const {
  // This keeps a negative code to a single digit: -3 gives (-3 + 10) % 10 = 7.
  std::string s(1, static_cast<char>('0' + ((code % 10) + 10) % 10));
  s += proc.substr(0, 3);
  s.resize(4, ' ');
  std::string n = std::to_string(entry);
  // Entry 5 is written as "  5"; an entry above 999 makes the spec longer than seven characters.
  if (n.size() < 3) n.insert(0, 3 - n.size(), ' ');
  return s + n;
}

void apply(Runtime& rt, const Transition& t) {
  set(rt, pub::PRSTK, Value::integer(t.code));
  set_smp(rt, 1, Value::string(t.proc));
  set_smp(rt, 2, Value::integer(t.entry));
}

Value field_value(Runtime& rt, std::string_view field) {
  // A field that does not start with "&" is returned unchanged as text, so an "&" later in it is
  // kept.
  if (field.empty() || field[0] != '&') return Value::string(std::string(field));
  std::string expr;
  for (char c : field) {
    if (c != '&') expr += c;
  }
  return eval::evaluate(rt, expr);
}

std::string field_text(Runtime& rt, std::string_view field) {
  return text_of(field_value(rt, field));
}

long field_number(Runtime& rt, std::string_view field, long fallback) {
  size_t a = field.find_first_not_of(' ');
  if (a == std::string_view::npos) return fallback;
  // A field that begins with a digit is never evaluated: "4a" gives 4.
  if (is_digit(field[a])) return digits(field, a, field.size());
  std::string expr;
  for (char c : field.substr(a)) {
    if (c != '&') expr += c;
  }
  return number_of(eval::evaluate(rt, expr), fallback);
}

std::string colr(Runtime& rt, long n) {
  Value* list = rt.memvars().find(pub::COLR.name);
  // A missing COLR, a COLR that is not an array, or n below 1 gives "".
  if (!list || !list->is_array() || n < 1) return "";
  const auto& items = list->as_array()->items;
  if (static_cast<size_t>(n) > items.size()) return "";
  return text_of(items[static_cast<size_t>(n - 1)]);
}

// frame_ is set to the largest size_t when there are no calls, so set_line, which checks it
// against calls().size(), then does nothing. resumed_ is false when PRSTK is not a number, because
// the fallback is -1.
Step::Step(Runtime& rt)
    : rt_(rt),
      frame_(rt.calls().empty() ? static_cast<size_t>(-1) : rt.calls().size() - 1),
      entry_line_(rt.calls().empty() ? 0 : rt.calls().back().line),
      entry_(smp_number(rt, 2)),
      resumed_(number_of(get(rt, pub::PRSTK), -1) == 0),
      params_(entry_params(rt)),
      privates_(rt.memvars()) {}

Step::~Step() { set_line(entry_line_); }

const std::string& Step::param(size_t n) const {
  static const std::string kNone;
  return n >= 1 && n <= params_.size() ? params_[n - 1] : kNone;
}

std::string Step::options() const {
  const std::string& first = param(1);
  // Example: "2N10005AB" gives the options "AB".
  return first.size() > 7 ? first.substr(7) : std::string();
}

screen::Attr colr_attr(eval::Runtime& rt, long n) {
  return screen::parse_colour(colr(rt, n), screen::screen_of(rt).colour());
}

screen::Attr Step::attr(long index) const { return colr_attr(rt_, index); }

void Step::jump() { leave(Transition::parse(param(1))); }

void Step::set_code(long code) { set(rt_, pub::PRSTK, Value::integer(code)); }

void Step::set_chosen(Value v) { set_smp(rt_, 5, std::move(v)); }

void Step::set_line(int line) {
  if (frame_ < rt_.calls().size()) rt_.calls()[frame_].line = line;
}

ErrorAction::ErrorAction(Runtime& rt, Action action) : rt_(rt), previous_(rt.error_handler()) {
  // The lambda captures this and reads previous_ when it is called, so the guard must outlive the
  // handler; the destructor puts the old handler back.
  rt.set_error_handler([this, act = std::move(action)](Runtime& r, eval::ErrorObject& e) {
    return act(r, e, previous_);
  });
}

ErrorAction::~ErrorAction() { rt_.set_error_handler(std::move(previous_)); }

BreakKind break_kind(const Value& v) {
  // 999 and "" are aborts; 1000 and "ab" end the work.
  if (v.is_number() && v.as_double() < 1000) return BreakKind::Abort;
  if (v.is_string() && v.as_string().size() < 2) return BreakKind::Abort;
  return BreakKind::EndWork;
}

}  // namespace kvel::common
