/*
 * Turns an amount into Russian words. parse_amount reads decimal text into a sign, the whole
 * digits and two kopeck digits rounded by hand. perevod splits the whole digits into groups of
 * three from the right, builds each group's words from kWords and adds the group name in the form
 * that group's lowest word calls for. The words are joined in UTF-8 and the feminine thousands are
 * fixed by replacement. Only then does ru give the CP866 result, whose first letter is
 * upper-cased.
 */
#include "common/perevod.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/cp866_text.h"
#include "domain/refuse.h"
#include "platform/eval/runtime.h"
#include "platform/rtl/numbers.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;

namespace {

struct NumberWord {
  std::string_view text;
  std::string_view word;  // UTF-8, ends with a blank
};

// ORDER: a word's place in this list (1-based) chooses the form of the
// group name: 1 one, 2..4 a few, 5 and on many.
constexpr std::array<NumberWord, 36> kWords = {{
    {"1", "один "},         {"2", "два "},           {"3", "три "},
    {"4", "четыре "},       {"5", "пять "},          {"6", "шесть "},
    {"7", "семь "},         {"8", "восемь "},        {"9", "девять "},
    {"10", "десять "},      {"11", "одиннадцать "},  {"12", "двенадцать "},
    {"13", "тринадцать "},  {"14", "четырнадцать "}, {"15", "пятнадцать "},
    {"16", "шестнадцать "}, {"17", "семнадцать "},   {"18", "восемнадцать "},
    {"19", "девятнадцать "}, {"20", "двадцать "},    {"30", "тридцать "},
    {"40", "сорок "},       {"50", "пятьдесят "},    {"60", "шестьдесят "},
    {"70", "семьдесят "},   {"80", "восемьдесят "},  {"90", "девяносто "},
    {"100", "сто "},        {"200", "двести "},      {"300", "триста "},
    {"400", "четыреста "},  {"500", "пятьсот "},     {"600", "шестьсот "},
    {"700", "семьсот "},    {"800", "восемьсот "},   {"900", "девятьсот "},
}};

// Position 1..36 of a number text, 0 when it has no word of its own.
int position(std::string_view text) {
  for (size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i].text == text) return static_cast<int>(i + 1);
  }
  return 0;
}

// The ending of a group name after the form chosen by the lowest word.
std::string_view form(int p, std::string_view one, std::string_view few, std::string_view many) {
  // Example: 3 000 ends in "3", position 3, so "три тысячи". Teens, tens and hundreds all sit past
  // position 4, so 11 000 and 200 000 take "тысяч".
  if (p == 1) return one;
  if (p <= 4) return few;
  return many;
}

std::string group_name(int group, int p) {
  switch (group) {
    case 1:
      return std::string("рубл") + std::string(form(p, "ь ", "я ", "ей "));
    case 2:
      return std::string("тысяч") + std::string(form(p, "а ", "и ", " "));
    default: {
      // parse_amount allows at most 15 whole digits, so group is at most 5 and group - 3 stays
      // within kStems.
      static constexpr std::array<std::string_view, 3> kStems = {"миллион", "миллиард",
                                                                  "триллион"};
      return std::string(kStems[static_cast<size_t>(group - 3)]) +
             std::string(form(p, " ", "а ", "ов "));
    }
  }
}

// The words of one group of three digits (UTF-8) and the position of its
// lowest word (0 when the group is "000").
std::string group_words(std::string_view hundreds_tens_units, int* lowest) {
  std::string g(hundreds_tens_units);
  std::string words;
  *lowest = 0;
  auto take = [&](const std::string& text) {
    int p = position(text);
    if (p == 0) return false;
    words = std::string(kWords[static_cast<size_t>(p - 1)].word) + words;
    if (*lowest == 0) *lowest = p;
    return true;
  };
  // Example "234": "34" has no word, so the units "4" are taken first (lowest becomes 4), then
  // "30", then "200". Words are put in front, giving "двести тридцать четыре ". "015" loses its
  // zero and finds "15" directly; in "200" only the hundreds match, so lowest is the position of
  // "200".
  std::string last_two = g.substr(1, 2);
  if (last_two[0] == '0') last_two.erase(0, 1);
  if (!take(last_two) && take(g.substr(2, 1))) take(g.substr(1, 1) + "0");
  take(g.substr(0, 1) + "00");
  return words;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
}

std::string amount_text(const Value& v) {
  double d = v.as_double();
  // Anything not finite or beyond 15 whole digits becomes "x", which parse_amount rejects, so it
  // gets the limit message.
  if (!std::isfinite(d) || std::fabs(d) >= 1e17) return "x";
  // A whole number without decimals is written with no point, so has_point stays false and PEREVOD
  // leaves out the kopecks.
  bool whole = v.decimals() == 0 && d == std::trunc(d);
  return rtl::fixed_text(d, whole ? 0 : 2);
}

// From 2^46 on, neighbouring numbers lie more than a kopeck apart: a
// fraction there is not the kopecks that were meant.
constexpr double kExactKopecks = 70368744177664.0;

Value perevod_call(Runtime& rt, std::string_view name, Args args, bool currency) {
  std::optional<Amount> a;
  if (args[0].is_number()) {
    double d = args[0].as_double();
    // Fractions from 2^46 up to 1e15 are refused here; from 1e15 on, the whole part has 16 digits
    // and fails parsing anyway.
    if (std::fabs(d) >= kExactKopecks && std::fabs(d) < 1e15 && d != std::trunc(d)) {
      return domain::refuse(
          rt, name, args,
          ru("Сумма прописью: копейки суммы от 70 триллионов в числе не точны, передайте её текстом"),
          Value::string(""));
    }
    a = parse_amount(amount_text(args[0]));
  }
  if (args[0].is_string()) a = parse_amount(args[0].as_string());
  if (!a) {
    bool amount = args[0].is_number() || args[0].is_string();
    return domain::refuse(rt, name, args,
                          ru(amount ? "Сумма прописью пишется до 999 999 999 999 999.99"
                                    : "Сумма прописью: аргумент не число"),
                          Value::string(""));
  }
  return Value::string(perevod(*a, currency));
}

Value perevod_fn(Runtime& rt, Args args) {
  return perevod_call(rt, "PEREVOD", args, args.size() > 1 && !args[1].is_nil());
}

Value perevod_val(Runtime& rt, Args args) { return perevod_call(rt, "PEREVOD_VAL", args, true); }

}  // namespace

// Example "  -12.345 ": whole "12", frac "345", cents "1234"; the third decimal 5 carries to
// "1235", so 12 roubles 35 kopecks. Only the third decimal decides, and the magnitude is rounded,
// so negative amounts round away from zero.
std::optional<Amount> parse_amount(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  Amount a;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) a.negative = text[i++] == '-';
  std::string whole, frac;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') whole += text[i++];
  a.has_point = i < text.size() && text[i] == '.';
  if (a.has_point) {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') frac += text[i++];
  }
  while (i < text.size() && text[i] == ' ') ++i;
  if (i != text.size() || (whole.empty() && frac.empty())) return std::nullopt;
  std::string cents = whole + (frac + "00").substr(0, 2);
  if (frac.size() > 2 && frac[2] >= '5') {
    // One kopeck more, carried through the nines by hand: as a number the
    // amount would lose its kopecks beyond 15 digits.
    size_t last = cents.find_last_not_of('9');
    // All nines carry into a new digit: "9.999" gives "999", then "0999", then "1000", ten
    // roubles.
    if (last == std::string::npos) {
      cents.insert(cents.begin(), '0');
      last = 0;
    }
    ++cents[last];
    std::fill(cents.begin() + static_cast<std::ptrdiff_t>(last) + 1, cents.end(), '0');
  }
  size_t first = cents.find_first_not_of('0');
  cents = first == std::string::npos ? "000" : cents.substr(first);
  if (cents.size() < 3) cents.insert(0, 3 - cents.size(), '0');
  a.whole = cents.substr(0, cents.size() - 2);
  a.kop = cents.substr(cents.size() - 2);
  if (a.whole.size() > static_cast<size_t>(kPerevodMaxDigits)) return std::nullopt;
  // A sum that rounds to nothing is not negative.
  if (cents == "000") a.negative = false;
  return a;
}

std::string perevod(const Amount& a, bool currency) {
  std::string words;
  std::string rouble_name;
  std::string w = a.whole;
  w.insert(0, (3 - w.size() % 3) % 3, '0');
  int groups = static_cast<int>(w.size() / 3);
  for (int g = 1; g <= groups; ++g) {
    int lowest = 0;
    std::string part = group_words(std::string_view(w).substr(w.size() - 3 * g, 3), &lowest);
    // A "000" group adds neither words nor its name, so 1 000 000 reads "один миллион" with no
    // thousands.
    if (lowest == 0) continue;
    if (g == 1) {
      rouble_name = group_name(1, lowest);
    } else {
      part += group_name(g, lowest);
    }
    words = part + words;
  }
  if (words.empty()) words = "ноль ";
  std::string text = a.negative ? "Минус " : "";
  text += words;
  if (currency) {
    text += "и 0." + a.kop;
  } else {
    // The rouble name comes from the lowest group only; when that group is zero "рублей " is used,
    // as in 2 000 → "две тысячи рублей".
    text += rouble_name.empty() ? "рублей " : rouble_name;
    if (a.has_point) {
      text += a.kop + " копе";
      // 10 to 19 kopecks take "копеек"; otherwise the last digit picks "копейка" for 1, "копейки"
      // for 2 to 4 and "копеек" for the rest.
      if (a.kop[0] == '1') {
        text += "ек";
      } else {
        char u = a.kop[1];
        text += u == '1' ? "йка" : (u >= '2' && u <= '4') ? "йки" : "ек";
      }
    }
  }
  // Thousands are feminine: "один тысяча" and "двадцать два тысячи" become "одна тысяча" and
  // "двадцать две тысячи". "одиннадцать" is untouched because a blank must follow "один".
  replace_all(text, "один ты", "одна ты");
  replace_all(text, "два ты", "две ты");
  std::string out = ru(text);
  // Upper-casing one byte with the CP866 table needs the text after ru: in UTF-8 a Cyrillic letter
  // takes two bytes.
  out[0] = static_cast<char>(rtl::cp866::upper(static_cast<uint8_t>(out[0])));
  return out;
}

void register_perevod(eval::Registry& reg) {
  reg.function("PEREVOD", perevod_fn);          // an amount in roubles and kopecks in words
  reg.function("PEREVOD_VAL", perevod_val);     // the whole part in words, "и 0.45"
}

}  // namespace kvel::common
