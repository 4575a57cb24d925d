/*
 * Implements the payment-document functions and registers them with the evaluator. KODER
 * dispatches on the account's type: a number goes through the nine-digit scheme and a text through
 * account_key, and both take the bank code's digits from f923. The nine-digit scheme can evaluate
 * a key formula of the caller or of the description against private variables K1..K14 set up for
 * that one call. The wrappers check argument types and pass bad input to domain::refuse with a
 * message, returning whatever it returns. The date helpers work on day numbers, where 0 is the
 * empty date.
 */
#include "common/bank.h"

#include <cmath>

#include "common/cp866_text.h"
#include "domain/refuse.h"
#include "platform/eval/eval.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/numbers.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;

namespace {

// The letters an account may hold at its sixth character, in the order of
// the digit they count as; a Cyrillic letter counts as its Latin twin.
constexpr std::string_view kLatinLetters = "ABCEHKMPTX";
// Kept as a function-local static so the text is built once; each letter's position matches its
// Latin twin in kLatinLetters.
const std::string& cyrillic_letters() {
  static const std::string s = ru("АВСЕНКМРТХ");
  return s;
}

// The digit a letter at the sixth character counts as, -1 for any other.
int letter_value(unsigned char c) {
  // Upper-cased first so lower-case letters count too; a Latin 'K' is found at position 5 and so
  // counts as 5.
  unsigned char up = rtl::cp866::upper(c);
  size_t p = kLatinLetters.find(static_cast<char>(up));
  if (p == std::string_view::npos) p = cyrillic_letters().find(static_cast<char>(up));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

// A bank code given as text is read as a number; any other type counts as 0, which f923 keeps as
// 0.
double code_number(const Value& v) {
  if (v.is_string()) return rtl::val(v.as_string()).as_double();
  return v.is_number() ? v.as_double() : 0;
}

// Left-pads with zeros to the width and leaves a longer number as it stands, so 7 at width 3 gives
// "007".
std::string digits_of(int64_t n, int width) {
  std::string s = std::to_string(n);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

// The check digit of the older nine-digit account: an expression of the
// caller, else the description's FORMULA, else the weights 1, 3 and 9 over
// the private variables K1..K14. -1 when the expression gives no digit.
int numeric_check_digit(Runtime& rt, const std::string& work, const Value& expression) {
  // K1..K14 are declared inside this frame so the formula sees them while it is evaluated.
  eval::PrivateFrame privates(rt.memvars());
  eval::Memvars& mv = rt.memvars();
  int k[15] = {};
  // Positions are 1-based into the 12-character work text (three of the code, nine of the
  // account); a blank from the padding counts as 0.
  auto digit = [&work](size_t pos) { return work[pos - 1] == ' ' ? 0 : work[pos - 1] - '0'; };
  // K3..K11 take work positions 1..9, K12 and K13 positions 11 and 12, and K14 position 10, the
  // digit the key replaces; K1 and K2 stay 0.
  for (int i = 3; i <= 11; ++i) k[i] = digit(static_cast<size_t>(i - 2));
  k[12] = digit(11);
  k[13] = digit(12);
  k[14] = digit(10);
  for (int i = 1; i <= 14; ++i) mv.declare_private("K" + std::to_string(i), Value::integer(k[i]));
  std::string formula;
  if (expression.is_string()) formula = expression.as_string();
  // A blank or non-text expression falls back to a visible FORMULA variable, and a blank FORMULA
  // to the built-in weights.
  if (formula.find_first_not_of(' ') == std::string::npos) {
    Value* f = mv.find("FORMULA");
    formula = f && f->is_string() ? f->as_string() : "";
  }
  if (formula.find_first_not_of(' ') == std::string::npos) {
    // For bank code 1 and account 123456789 the work text is "  1123456789", giving 0+2+5+8 +
    // 3*(0+0+3+6+9) + 9*(0+1+1+4) = 123, so the digit is 3.
    int sum = k[3] + k[7] + k[10] + k[12] + 3 * (k[1] + k[4] + k[8] + k[11] + k[13]) +
              9 * (k[2] + k[5] + k[6] + k[9]);
    return sum % 10;
  }
  Value r = eval::evaluate(rt, formula);
  if (r.is_number()) {
    double d = r.as_double();
    // Only a whole number from 0 to 9 is taken; 10 or 2.5 give -1.
    return d >= 0 && d <= 9 && d == std::trunc(d) ? static_cast<int>(d) : -1;
  }
  std::string t = r.is_string() ? r.as_string() : "";
  size_t first = t.find_first_not_of(' ');
  // A text result counts by its first non-blank character, which must be a digit.
  if (first == std::string::npos || t[first] < '0' || t[first] > '9') return -1;
  return t[first] - '0';
}

Value koder_number(Runtime& rt, Args args) {
  double account = args[1].as_double();
  // A zero account comes back unchanged, with no key.
  if (account == 0) return args[1];
  if (account < 0 || account > 999999999 || account != std::trunc(account)) {
    return domain::refuse(rt, "KODER", args, ru("Номер счёта: не больше девяти цифр"), args[1]);
  }
  // f923 stays within 0..999 and the range check keeps the account within nine digits, so both
  // paddings below are never negative.
  std::string code = std::to_string(f923(code_number(args[0])));
  std::string acc = std::to_string(static_cast<int64_t>(account));
  std::string work = std::string(3 - code.size(), ' ') + code + std::string(9 - acc.size(), ' ') + acc;
  int check = numeric_check_digit(rt, work, args[2]);
  if (check < 0) {
    return domain::refuse(rt, "KODER", args, ru("Формула ключа счёта не дала цифры"), args[1]);
  }
  // The key replaces the account's seventh digit (work position 10): the example above turns
  // 123456789 into 123456389. The bank code's digits only feed the formula and are dropped here.
  std::string out = work.substr(3, 6) + static_cast<char>('0' + check) + work.substr(10, 2);
  // Blanks from the padding become zeros; leading ones vanish again in stoll.
  for (char& c : out) {
    if (c == ' ') c = '0';
  }
  return Value::integer(std::stoll(out));
}

Value koder(Runtime& rt, Args args) {
  // A number takes the nine-digit scheme and a text the 20-character one; any other value comes
  // back unchanged.
  if (args[1].is_number()) return koder_number(rt, args);
  if (!args[1].is_string()) return args[1];
  // The key is written unless a logical false is passed.
  bool write_key = args[2].is_logical() ? args[2].as_logical() : true;
  return Value::string(account_key(code_number(args[0]), args[1].as_string(), write_key));
}

Value f923_fn(Runtime&, Args args) { return Value::integer(f923(code_number(args[0]))); }

Value dekoder_mfo_fn(Runtime& rt, Args args) {
  std::string r = dekoder_mfo(args[0].as_string(), args[1].as_string());
  if (r.empty()) {
    return domain::refuse(rt, "DEKODER_MFO", args,
                          ru("Код банка и веса должны быть цифрами, весов не меньше, чем цифр кода"),
                          args[0]);
  }
  return Value::string(r);
}

Value kol_dney_fn(Runtime& rt, Args args) {
  if (!args[0].is_date() || !args[1].is_date()) {
    return domain::refuse(rt, "KOL_DNEY", args, ru("Число дней считается между двумя датами"),
                          Value::integer(0));
  }
  return Value::integer(kol_dney(args[0].as_date(), args[1].as_date()));
}

Value new_data_fn(Runtime& rt, Args args) {
  if (!args[0].is_date() || !(args[1].is_number() || args[1].is_nil())) {
    return domain::refuse(rt, "NEW_DATA", args, ru("Нужны дата и число дней"), args[0]);
  }
  // NIL means no shift, so the date itself goes through new_data's rule for the 31st.
  int64_t n = args[1].is_number() ? args[1].as_int() : 0;
  return Value::date(new_data(args[0].as_date(), n));
}

}  // namespace

int64_t f923(double n) {
  // Sign and fraction are dropped; infinity, NaN or a value of at least 1e15 gives 0.
  n = std::trunc(std::fabs(n));
  if (!std::isfinite(n) || n >= 1e15) return 0;
  if (n > 999) {
    double low = std::fmod(n, 1000);
    // Codes ending in 000..002 use the two digits before the last three instead: 44525000 gives
    // 44525 % 100 = 25, while 44525593 gives 593. A code up to 999 is used whole.
    if (low < 3) low = std::fmod(std::trunc(n / 1000), 100);
    n = low;
  }
  return static_cast<int64_t>(n);
}

std::string account_key(double bank_code, std::string_view account, bool write_key) {
  size_t a = account.find_first_not_of(' ');
  size_t b = account.find_last_not_of(' ');
  // Surrounding blanks are trimmed; an all-blank account becomes "" and so 20 zeros.
  std::string acc = a == std::string_view::npos ? "" : std::string(account.substr(a, b - a + 1));
  if (acc.size() > 20) return "";
  // The work text has 23 characters: three code digits, then the account right-aligned in 20 with
  // zeros. Work index 8 is the account's sixth character and index 11 its ninth, the key.
  std::string work = digits_of(f923(bank_code), 3) + std::string(20 - acc.size(), '0') + acc;
  static constexpr int kWeights[3] = {7, 1, 3};
  int sum = 0;
  for (size_t i = 0; i < work.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(work[i]);
    int v;
    if (c >= '0' && c <= '9') {
      // The key's own place counts as 0, so an old key there does not change the sum.
      v = i == 11 ? 0 : c - '0';
    } else if (i == 8 && letter_value(c) >= 0) {
      v = letter_value(c);
      // A Cyrillic letter is written back as its Latin twin and counts as its position, e.g. 'K'
      // as 5.
      work[i] = kLatinLetters[static_cast<size_t>(v)];
    } else {
      return "";
    }
    // The weights 7, 1, 3 repeat from the first code digit.
    sum += v * kWeights[i % 3];
  }
  // The key is the last digit of three times the sum's last digit: a sum ending in 7 gives 21, so
  // the key is 1.
  if (write_key) work[11] = static_cast<char>('0' + (sum % 10) * 3 % 10);
  // The three code digits are dropped, leaving the 20-character account.
  return work.substr(3);
}

std::string dekoder_mfo(std::string_view code, std::string_view weights) {
  if (code.size() < 3 || weights.size() < code.size()) return "";
  int sum = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    if (!rtl::cp866::is_digit(static_cast<uint8_t>(code[i])) ||
        !rtl::cp866::is_digit(static_cast<uint8_t>(weights[i])))
      return "";
    // Each product is taken mod 10 before it is added: code "123" with weights "371" gives 3 + 4 +
    // 3 = 10, so the result is "023".
    sum += (code[i] - '0') * (weights[i] - '0') % 10;
  }
  std::string out(code);
  out[out.size() - 3] = static_cast<char>('0' + sum % 10);
  return out;
}

int64_t kol_dney(int32_t d1, int32_t d2) {
  if (d1 == 0 || d2 == 0) return 0;
  rtl::CivilDate a = rtl::civil(d1), b = rtl::civil(d2);
  // Every year counts 360 days and every month 30, whatever the calendar: 15 Jan to 15 Mar gives
  // 60, and 31 Jan to 1 Feb gives 30 - 30 = 0.
  return (b.year - a.year) * 360LL + (b.month - a.month) * 30LL + (b.day - a.day);
}

int32_t new_data(int32_t d, int64_t n) {
  if (d == 0) return 0;
  int64_t r = d + n;
  // A result before day 1 or past 31 Dec 9999 becomes the empty date.
  if (r <= 0 || r > rtl::day_number(9999, 12, 31)) return 0;
  int32_t day = static_cast<int32_t>(r);
  // A result on a 31st steps back one day, so 30 Jan plus 1 gives 30 Jan.
  return rtl::civil(day).day == 31 ? day - 1 : day;
}

void register_bank(eval::Registry& reg) {
  reg.function("KODER", koder);              // account with its control key
  reg.function("F923", f923_fn);             // the bank code's digits for the key
  reg.function("DEKODER_MFO", dekoder_mfo_fn);  // bank code with its check digit
  reg.function("KOL_DNEY", kol_dney_fn);     // days in 30-day months
  reg.function("NEW_DATA", new_data_fn);     // a date n days on, never a 31st
}

}  // namespace kvel::common
