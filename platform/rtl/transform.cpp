// TRANSFORM and the picture formatting behind data-entry fields and reports.
#include "platform/rtl/transform.h"

#include <cmath>

#include "platform/rtl/cp866.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/rtl.h"
#include "platform/rtl/support.h"

namespace kvel::rtl {

using eval::Args;
using eval::Runtime;
using eval::Value;

namespace {

bool is_digit_slot(char c) { return c == '9' || c == '#' || c == '$' || c == '*'; }

bool is_text_slot(char c) {
  switch (c) {
    case 'A':
    case 'N':
    case 'X':
    case '9':
    case '#':
    case '!':
    case 'L':
    case 'Y':
    case 'a':
    case 'n':
    case 'x':
    case 'l':
    case 'y':
      return true;
    default:
      return false;
  }
}

// The numeric template's shape: digit places and the decimals after the point.
struct NumShape {
  int width = 0;  // digit places, plus one for the point when decimals follow it
  int dec = 0;
  bool point = false;
};

NumShape shape_of(std::string_view tmpl) {
  NumShape s;
  int slots = 0;
  for (char c : tmpl) {
    if (is_digit_slot(c)) {
      ++slots;
      if (s.point) ++s.dec;
    } else if (c == '.' && !s.point) {
      s.point = true;
    }
  }
  s.width = slots + (s.dec > 0 ? 1 : 0);
  return s;
}

// Lays the digits text (as wide as the template's places) into the template:
// digit places take its characters in turn, the point shows as the decimal
// separator and other characters stay. A comma shows the thousands separator
// once a digit has been laid; before that it repeats the fill ("*", "$") of
// the place before it or stays blank; in an overflow it is one more "*".
// Each template character lays exactly one character.
std::string lay_digits(std::string_view tmpl, const NumShape& shape, std::string_view digits,
                       bool european, bool overflow) {
  const char point = european ? ',' : '.';
  const char thousands = european ? '.' : ',';
  std::string out(tmpl.size(), ' ');
  size_t k = 0;
  bool point_seen = false;
  bool started = false;
  for (size_t j = 0; j < tmpl.size(); ++j) {
    char c = tmpl[j];
    char& o = out[j];
    if (is_digit_slot(c)) {
      char ch = k < digits.size() ? digits[k++] : ' ';
      if (ch == ' ' && (c == '$' || c == '*')) ch = c;
      if (ch != ' ' && ch != '$' && !(ch == '*' && c == '*' && !overflow)) started = true;
      o = ch;
    } else if (c == '.' && !point_seen) {
      point_seen = true;
      o = point;
      if (shape.dec > 0) ++k;
      started = true;
    } else if (c == ',') {
      char prev = j == 0 ? ' ' : out[j - 1];
      if (overflow) {
        o = '*';
      } else if (started) {
        o = thousands;
      } else {
        o = (prev == '*' || prev == '$') ? prev : ' ';
      }
    } else {
      o = c;
    }
  }
  return out;
}

// Whether the template's character at i is a place the sign may take: a
// digit place or a comma.
bool sign_place(std::string_view tmpl, size_t i) {
  return is_digit_slot(tmpl[i]) || tmpl[i] == ',';
}

bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

// Puts the minus sign of a negative number back into the laid text: in the
// first place when leading zeros fill it, else next to the first digit, so a
// comma or fill between them never separates sign and amount.
void place_minus(std::string& out, std::string_view tmpl, bool zero_fill) {
  size_t first = 0;
  while (first < out.size() && !(is_digit_slot(tmpl[first]) && is_digit_char(out[first]))) ++first;
  if (first == out.size()) return;
  size_t at = first;
  if (zero_fill) {
    at = 0;
    while (at < first && !sign_place(tmpl, at)) ++at;
  } else {
    while (at > 0 && !sign_place(tmpl, at - 1)) --at;
    if (at == 0) return;
    --at;
  }
  out[at] = '-';
}

// Leading blanks of a number text become zeros, the minus sign goes first.
std::string zero_filled(std::string t) {
  size_t minus = t.find('-');
  if (minus != std::string::npos) t[minus] = ' ';
  for (char& c : t) {
    if (c != ' ') break;
    c = '0';
  }
  if (minus != std::string::npos) t[0] = '-';
  return t;
}

void swap_separators(std::string& t) {
  for (char& c : t) {
    if (c == '.')
      c = ',';
    else if (c == ',')
      c = '.';
  }
}

bool is_zero(const Value& v) { return v.is_integer() ? v.as_int() == 0 : v.as_double() == 0; }

Value negated(const Value& v) {
  if (v.is_integer()) return Value::integer(-v.as_int(), v.width());
  return Value::number(-v.as_double(), v.width(), v.decimals());
}

// Whether the value shows a minus sign at dec decimals (-0.001 at 2 does not).
bool shows_negative(const Value& v, int dec) {
  if (v.is_integer()) return v.as_int() < 0;
  double d = v.as_double();
  if (!std::isfinite(d)) return d < 0;
  return fixed_text(d, dec)[0] == '-';
}

bool all_stars(std::string_view t) { return !t.empty() && t.find_first_not_of('*') == t.npos; }

// The digits of a template: Str() at the template's width, where an amount
// below one that misses the width only by its leading zero drops that zero
// (".99" shows 0.004 as ".00").
std::string template_digits(const Value& v, const NumShape& shape) {
  std::string digits = str(v, shape.width, shape.dec);
  if (all_stars(digits) && shape.dec > 0) {
    std::string t = str(v, shape.width + 1, shape.dec);
    if (t.size() > 1 && t[0] == '0' && t[1] == '.') digits = t.substr(1);
  }
  return digits;
}

// The text laid into the template, with the minus sign kept apart from the
// digits until the separators are in place.
std::string templated_number(const Picture& p, const NumShape& shape, const Value& v) {
  std::string digits = template_digits(v, shape);
  bool overflow = all_stars(digits);
  bool minus = false;
  if (!overflow) {
    size_t at = digits.find('-');
    if (at != std::string::npos) {
      minus = true;
      digits[at] = ' ';
    }
    if (p.zero_fill) digits = zero_filled(std::move(digits));
  }
  std::string out = lay_digits(p.tmpl, shape, digits, p.european, overflow);
  if (minus) place_minus(out, p.tmpl, p.zero_fill);
  return out;
}

// "(" for a negative amount: in the first column (@(), or next to the first
// digit (@) and @B). Where the amount fills the first column it gives way to
// "(" and its digits show as "*", as an amount too wide does.
void open_paren(std::string& out, bool tight, bool has_template) {
  size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) first = out.size();
  size_t at = tight ? (first > 0 ? first - 1 : 0) : 0;
  if (out.empty()) {
    out = "(";
  } else if (out[at] == ' ') {
    out[at] = '(';
  } else if (!has_template) {
    out.insert(out.begin(), '(');
  } else {
    out[at] = '(';
    for (size_t i = at + 1; i < out.size(); ++i) {
      if (is_digit_char(out[i])) out[i] = '*';
    }
  }
}

std::string number_picture(const Picture& p, const Value& v) {
  NumShape shape = shape_of(p.tmpl);
  bool has_template = shape.width > 0;
  // The sign matters only to the functions that mark negatives or positives.
  bool neg = (p.paren || p.paren_tight || p.debit || p.credit) &&
             shows_negative(v, has_template ? shape.dec : v.decimals());
  // Parentheses and DB show the amount without its sign.
  bool wrap = neg && (p.paren || p.paren_tight);
  Value shown = (wrap || (neg && p.debit)) ? negated(v) : v;

  std::string out;
  if (has_template) {
    out = templated_number(p, shape, shown);
  } else {
    out = str(shown);
    if (p.zero_fill && !all_stars(out)) out = zero_filled(std::move(out));
    if (p.european) swap_separators(out);
  }
  if (wrap) {
    open_paren(out, p.paren_tight || p.left, has_template);
    out += ')';
  }
  if (p.left) {
    size_t first = out.find_first_not_of(' ');
    if (first != std::string::npos && first > 0) {
      out = out.substr(first) + std::string(first, ' ');
    }
  }
  if (p.credit && !neg && !is_zero(v)) out += " CR";
  if (p.debit && neg) out += " DB";
  if (p.blank_zero && is_zero(v)) out.assign(out.size(), ' ');
  return out;
}

// Moves leading blanks to the end (@B).
void left_justify(std::string& out) {
  size_t first = out.find_first_not_of(' ');
  if (first != std::string::npos && first > 0) out = out.substr(first) + std::string(first, ' ');
}

// The template runs over the text: without @R character by character,
// ending with the shorter of the two; with @R its literals are inserted and
// the slots take the text's characters in turn.
std::string lay_text(std::string_view tmpl, bool literals, std::string_view s) {
  std::string out;
  if (literals) {
    size_t k = 0;
    for (char c : tmpl) {
      if (is_text_slot(c)) {
        char ch = k < s.size() ? s[k++] : ' ';
        out += c == '!' ? static_cast<char>(cp866::upper(static_cast<uint8_t>(ch))) : ch;
      } else {
        out += c;
      }
    }
    return out;
  }
  for (size_t i = 0; i < tmpl.size() && i < s.size(); ++i) {
    char c = tmpl[i];
    if (c == '!') {
      out += static_cast<char>(cp866::upper(static_cast<uint8_t>(s[i])));
    } else {
      out += is_text_slot(c) ? s[i] : c;
    }
  }
  return out;
}

// The date format as a text template: its letters become places ("99/99/99").
std::string date_template(const eval::Settings& s) {
  std::string t = s.date_format;
  for (char& c : t) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = '9';
  }
  return t;
}

std::string text_picture(const eval::Settings& settings, const Picture& p, std::string_view s) {
  std::string out;
  if (!p.tmpl.empty()) {
    out = lay_text(p.tmpl, p.literals, s);
  } else if (p.date) {
    out = lay_text(date_template(settings), false, s);
  } else {
    out = s;
  }
  if (p.upper) cp866::upper_in_place(out);
  if (p.left) left_justify(out);
  if (p.scroll > 0 && out.size() > static_cast<size_t>(p.scroll))
    out.resize(static_cast<size_t>(p.scroll));
  if (p.blank_zero) out.assign(out.size(), ' ');
  return out;
}

// The separator of the date format ("/" in dd/mm/yy).
char date_separator(const eval::Settings& s) {
  for (char c : s.date_format) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return c;
  }
  return '/';
}

std::string date_picture(const eval::Settings& s, const Picture& p, int32_t jd) {
  std::string out;
  if (p.european) {
    eval::Settings british = s;
    bool century = s.date_format.find("yyyy") != std::string::npos ||
                   s.date_format.find("YYYY") != std::string::npos;
    british.date_format = century ? "dd/mm/yyyy" : "dd/mm/yy";
    out = dtoc(british, jd);
  } else {
    out = dtoc(s, jd);
  }
  if (!p.tmpl.empty() && !p.european) {
    // The template's literals stand for the date separator; with @R what the
    // template leaves of the date follows it.
    std::string tmpl = p.tmpl;
    size_t places = 0;
    for (char& c : tmpl) {
      if (is_text_slot(c)) {
        ++places;
      } else {
        c = date_separator(s);
      }
    }
    std::string laid = lay_text(tmpl, p.literals, out);
    if (p.literals && places < out.size()) laid += out.substr(places);
    out = std::move(laid);
  }
  if (p.blank_zero) out.assign(out.size(), ' ');
  return out;
}

// A logical shows as one character: T/F, or Y/N for a "Y" place; with @R the
// template's other characters stay around it.
std::string logical_picture(const Picture& p, bool b) {
  std::string out;
  bool shown = false;
  for (char c : p.tmpl) {
    char u = static_cast<char>(cp866::upper(static_cast<uint8_t>(c)));
    bool place = u == 'L' || u == '#' || u == 'Y';
    if (place && !shown) {
      out += u == 'Y' ? (b ? 'Y' : 'N') : (b ? 'T' : 'F');
      shown = true;
      if (!p.literals) break;
    } else if (p.literals) {
      out += c;
    }
  }
  if (!shown) out += b ? 'T' : 'F';
  if (p.blank_zero) out.assign(out.size(), ' ');
  return out;
}

}  // namespace

Picture parse_picture(std::string_view pic) {
  Picture p;
  size_t i = 0;
  if (!pic.empty() && pic[0] == '@') {
    for (i = 1; i < pic.size() && pic[i] != ' '; ++i) {
      switch (cp866::upper(static_cast<uint8_t>(pic[i]))) {
        case '!':
          p.upper = true;
          break;
        case 'R':
          p.literals = true;
          break;
        case 'Z':
          p.blank_zero = true;
          break;
        case 'B':
          p.left = true;
          break;
        case 'E':
          p.european = true;
          break;
        case '(':
          p.paren = true;
          break;
        case ')':
          p.paren_tight = true;
          break;
        case 'C':
          p.credit = true;
          break;
        case 'X':
          p.debit = true;
          break;
        case 'K':
          p.clear = true;
          break;
        case 'D':
          p.date = true;
          break;
        case 'L':
        case '0':
          p.zero_fill = true;
          break;
        case 'S': {
          int n = 0;
          while (i + 1 < pic.size() && pic[i + 1] >= '0' && pic[i + 1] <= '9') {
            if (n < 100000) n = n * 10 + (pic[i + 1] - '0');
            ++i;
          }
          p.scroll = n;
          break;
        }
        default:
          break;
      }
    }
    if (i < pic.size()) ++i;  // the blank before the template
  }
  p.tmpl = std::string(pic.substr(i));
  return p;
}

namespace {

// The picture parsed last: a report column or a field shows every value
// through the same one.
const Picture& parsed(std::string_view picture) {
  thread_local std::string text;
  thread_local Picture p;
  thread_local bool ready = false;
  if (!ready || text != picture) {
    ready = false;
    p = parse_picture(picture);
    text.assign(picture);
    ready = true;
  }
  return p;
}

}  // namespace

std::optional<std::string> transform(const eval::Settings& s, const Value& v,
                                     std::string_view picture) {
  const Picture& p = parsed(picture);
  switch (v.type()) {
    case eval::Type::Number:
      return number_picture(p, v);
    case eval::Type::String:
      return text_picture(s, p, v.as_string());
    case eval::Type::Date:
      return date_picture(s, p, v.as_date());
    case eval::Type::Logical:
      return logical_picture(p, v.as_logical());
    default:
      return std::nullopt;
  }
}

std::string transform(Runtime& rt, const Value& v, std::string_view picture) {
  if (auto r = transform(rt.settings(), v, picture)) return *std::move(r);
  Value args[2] = {v, Value::string(picture)};
  Value sub = arg_error(rt, 1122, "TRANSFORM", Args(args, 2));
  return sub.is_string() ? sub.as_string() : std::string();
}

namespace {

Value transform_(Runtime& rt, Args args) {
  if (!(args[1].is_nil() || args[1].is_string())) return arg_error(rt, 1122, "TRANSFORM", args);
  std::string_view pic =
      args[1].is_string() ? std::string_view(args[1].as_string()) : std::string_view();
  if (auto r = transform(rt.settings(), args[0], pic)) return Value::string(*std::move(r));
  return arg_error(rt, 1122, "TRANSFORM", args);
}

}  // namespace

void register_transform(eval::Registry& reg) { reg.function("TRANSFORM", transform_); }

}  // namespace kvel::rtl
