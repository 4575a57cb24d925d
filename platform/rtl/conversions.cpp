// Numbers packed into binary texts (BIN2I BIN2W BIN2L I2BIN L2BIN, little
// endian as the family's files store them), the length of a number's text
// (LENNUM) and the Soundex code of a name (SOUNDEX).
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/numbers.h"
#include "platform/rtl/rtl.h"
#include "platform/rtl/support.h"

namespace kvel::rtl {

using eval::Args;
using eval::Runtime;
using eval::Value;

namespace {

// The first n bytes of the text as an unsigned little-endian number; missing
// bytes count as zero, a non-text as no bytes.
uint32_t unpack(const Value& v, size_t n) {
  if (!v.is_string()) return 0;
  std::string_view s = v.as_string();
  uint32_t r = 0;
  for (size_t i = 0; i < n && i < s.size(); ++i)
    r |= uint32_t{static_cast<uint8_t>(s[i])} << (8 * i);
  return r;
}

std::string pack(uint32_t u, size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  return out;
}

// A number argument truncated to 32 bits, as the family stores it (the low
// bits of the whole number; NaN and non-numbers give 0).
uint32_t low_bits(const Value& v) {
  if (!v.is_number()) return 0;
  if (v.is_integer()) return static_cast<uint32_t>(v.as_int());
  double d = std::trunc(v.as_double());
  if (!std::isfinite(d)) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(std::fmod(d, 4294967296.0)));
}

Value bin2i(Runtime&, Args args) { return int_value(static_cast<int16_t>(unpack(args[0], 2))); }
Value bin2w(Runtime&, Args args) { return int_value(unpack(args[0], 2)); }
Value bin2l(Runtime&, Args args) { return int_value(static_cast<int32_t>(unpack(args[0], 4))); }
Value i2bin(Runtime&, Args args) { return Value::string(pack(low_bits(args[0]), 2)); }
Value l2bin(Runtime&, Args args) { return Value::string(pack(low_bits(args[0]), 4)); }

// LENNUM(n) -> the length of Str(n) without its leading blanks; 0 for a non-number.
Value lennum(Runtime&, Args args) {
  if (!args[0].is_number()) return Value::integer(0);
  std::string t = str(args[0]);
  size_t first = t.find_first_not_of(' ');
  return Value::integer(first == std::string::npos ? 0 : static_cast<int64_t>(t.size() - first));
}

// The Soundex digit of a Latin letter (upper case): 0 for the vowels and Y,
// which separate equal digits, -1 for H and W, which do not.
int soundex_digit(char c) {
  switch (c) {
    case 'B':
    case 'F':
    case 'P':
    case 'V':
      return 1;
    case 'C':
    case 'G':
    case 'J':
    case 'K':
    case 'Q':
    case 'S':
    case 'X':
    case 'Z':
      return 2;
    case 'D':
    case 'T':
      return 3;
    case 'L':
      return 4;
    case 'M':
    case 'N':
      return 5;
    case 'R':
      return 6;
    case 'H':
    case 'W':
      return -1;
    default:
      return 0;
  }
}

// SOUNDEX(text) -> the first Latin letter and three digits of the sounds
// after it ("Robert" and "Rupert" are both "R163"); other characters are
// passed over. "0000" for a text without Latin letters.
Value soundex(Runtime& rt, Args args) {
  if (!args[0].is_string()) return arg_error(rt, 0, "SOUNDEX", args);
  std::string out;
  int last = 0;
  for (char ch : args[0].as_string()) {
    char c = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    if (c < 'A' || c > 'Z') continue;
    int d = soundex_digit(c);
    if (out.empty()) {
      out += c;
      last = d;
      continue;
    }
    if (d > 0 && d != last) {
      out += static_cast<char>('0' + d);
      if (out.size() == 4) break;
    }
    if (d >= 0) last = d;
  }
  if (out.empty()) return Value::string("0000");
  out.resize(4, '0');
  return Value::string(std::move(out));
}

}  // namespace

void register_conversions(eval::Registry& reg) {
  reg.function("BIN2I", bin2i);
  reg.function("BIN2W", bin2w);
  reg.function("BIN2L", bin2l);
  reg.function("I2BIN", i2bin);
  reg.function("L2BIN", l2bin);
  reg.function("LENNUM", lennum);
  reg.function("SOUNDEX", soundex);
}

}  // namespace kvel::rtl
