// Amounts in Russian words for payment orders and invoices: PEREVOD writes
// roubles and kopecks ("Одна тысяча двести тридцать четыре рубля 56 копеек"),
// PEREVOD_VAL the whole part in words and the fraction in digits for other
// currencies ("Сто двадцать три и 0.45").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/eval/registry.h"

namespace kvel::common {

// The largest amount that has words: 999 999 999 999 999.99.
inline constexpr int kPerevodMaxDigits = 15;

// An amount as decimal text: optional blanks, an optional sign, digits, an
// optional point and digits. It is rounded half away from zero to two
// decimals (kopecks) before the words are built; `has_point` false keeps a
// whole amount without its kopecks. nullopt when the text is not an amount
// or the whole part has more than kPerevodMaxDigits digits.
struct Amount {
  bool negative = false;
  std::string whole;  // digits without leading zeros ("0" for none)
  std::string kop;    // two digits
  bool has_point = true;
};
std::optional<Amount> parse_amount(std::string_view text);

// The words (CP866), first letter in upper case. `currency` false: roubles
// and kopecks; true: the whole part, then "и 0." and the two kopeck digits.
std::string perevod(const Amount& a, bool currency);

void register_perevod(eval::Registry& reg);

}  // namespace kvel::common
