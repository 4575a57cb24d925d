// Binary packing, number lengths, Soundex codes and times of day.
#include <gtest/gtest.h>

#include "rtl_calls.h"

namespace kvel::rtl::test {
namespace {

using eval::Value;

// Each int is cast to char, so byte values above 127 survive as raw bytes in the string.
Value B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return S(s);
}

TEST(Conversions, BinaryTextsRoundTripLittleEndian) {
  // Bytes are read low byte first: 0x34, 0x12 gives 0x1234 = 4660. BIN2I is signed (FF FF gives
  // -1) and BIN2W is unsigned (65535). Short input reads what is there, and BIN2L uses only the
  // first four bytes. I2BIN keeps the low 16 bits (65537 gives 01 00) and truncates -2.9 to -2.
  // Wrong types give zeros.
  expect_calls({
      {"BIN2I", {B({0x34, 0x12})}, "N:      4660       4660"},
      {"BIN2I", {B({0xFF, 0xFF})}, "N:        -1         -1"},
      {"BIN2W", {B({0xFF, 0xFF})}, "N:     65535      65535"},
      {"BIN2I", {B({0x05})}, "N:         5          5"},
      {"BIN2L", {B({0x00, 0x00, 0x00, 0x80})}, "N:         -2147483648          -2147483648"},
      {"BIN2L", {B({0x01, 0x02, 0x03, 0x04, 0x05})}, "N:  67305985   67305985"},
      {"BIN2I", {S("")}, "N:         0          0"},
      {"BIN2I", {I(7)}, "N:         0          0"},
      {"I2BIN", {I(258)}, "C:|\\x02\\x01|"},
      {"I2BIN", {I(-1)}, "C:|\xFF\xFF|"},
      {"I2BIN", {I(65537)}, "C:|\\x01\\x00|"},
      {"I2BIN", {F(-2.9, 1)}, "C:|\xFE\xFF|"},
      {"L2BIN", {I(-2)}, "C:|\xFE\xFF\xFF\xFF|"},
      {"L2BIN", {S("x")}, "C:|\\x00\\x00\\x00\\x00|"},
  });
  RtlRuntime r;
  // These round trips cover both ends of the signed 16-bit range.
  for (int64_t n : {0LL, 1LL, -32768LL, 32767LL}) {
    Value packed = r.call("I2BIN", {I(n)});
    EXPECT_EQ(r.call("BIN2I", {packed}).as_int(), n);
  }
  Value packed = r.call("L2BIN", {I(-123456789)});
  EXPECT_EQ(r.call("BIN2L", {packed}).as_int(), -123456789);
}

TEST(Conversions, LennumAndSoundex) {
  // LENNUM counts the characters of the number's text, so -12.5 gives 5. SOUNDEX skips leading
  // non-letters (" 12 o'Hara" gives O600) and gives "0000" for empty text. A non-string is an
  // error.
  expect_calls({
      {"LENNUM", {I(5)}, "N:         1          1"},
      {"LENNUM", {F(-12.5, 1)}, "N:         5          5"},
      {"LENNUM", {S("12")}, "N:         0          0"},
      {"SOUNDEX", {S("Robert")}, "C:|R163|"},
      {"SOUNDEX", {S("rupert")}, "C:|R163|"},
      {"SOUNDEX", {S("Tymczak")}, "C:|T522|"},
      {"SOUNDEX", {S("Pfister")}, "C:|P236|"},
      {"SOUNDEX", {S("Ashcraft")}, "C:|A261|"},
      {"SOUNDEX", {S("Lee")}, "C:|L000|"},
      {"SOUNDEX", {S(" 12 o'Hara")}, "C:|O600|"},
      {"SOUNDEX", {S("")}, "C:|0000|"},
      {"SOUNDEX", {I(1)}, "ERR:1:BASE/0"},
  });
}

TEST(Times, TextsAndSecondsOfTheDay) {
  // AMPM keeps hour 0 as "00 am" and pads 13 to " 1 pm". SECS of 01:02:03 is 3600 + 120 + 3 =
  // 3723. TSTRING wraps past a day (90061 - 86400 = 3661, 01:01:01), drops fractions and shows
  // negatives as zero. DAYS divides by 86400 (200000 gives 2). ELAPTIME wraps past midnight, so
  // 23:00 to 01:00 is two hours.
  expect_calls({
      {"AMPM", {S("00:15:00")}, "C:|00:15:00 am|"},
      {"AMPM", {S("11:59:59")}, "C:|11:59:59 am|"},
      {"AMPM", {S("12:00:00")}, "C:|12:00:00 pm|"},
      {"AMPM", {S("13:45:10")}, "C:| 1:45:10 pm|"},
      {"AMPM", {S("23:00:00")}, "C:|11:00:00 pm|"},
      {"AMPM", {NIL()}, "ERR:1:BASE/0"},
      {"SECS", {S("01:02:03")}, "N:      3723       3723"},
      {"SECS", {S("23:59:59")}, "N:     86399      86399"},
      {"SECS", {S("")}, "N:         0          0"},
      {"TSTRING", {I(3723)}, "C:|01:02:03|"},
      {"TSTRING", {I(90061)}, "C:|01:01:01|"},
      {"TSTRING", {F(59.9, 1)}, "C:|00:00:59|"},
      {"TSTRING", {I(-5)}, "C:|00:00:00|"},
      {"DAYS", {I(86399)}, "N:         0          0"},
      {"DAYS", {I(200000)}, "N:         2          2"},
      {"ELAPTIME", {S("10:00:00"), S("12:30:15")}, "C:|02:30:15|"},
      {"ELAPTIME", {S("23:00:00"), S("01:00:00")}, "C:|02:00:00|"},
      {"ELAPTIME", {S("10:00:00"), S("10:00:00")}, "C:|00:00:00|"},
      {"ELAPTIME", {S("10:00:00"), I(1)}, "ERR:1:BASE/0"},
  });
}

}  // namespace
}  // namespace kvel::rtl::test
