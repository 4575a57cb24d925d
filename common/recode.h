// Code pages of the outside world: code page 866 (the system's own), 1251
// (Windows programs and office suites) and UTF-8, for texts (DOS2WIN,
// WIN2DOS, WIN2UTF8, UTF82WIN) and whole files converted in place (RECODE).
#pragma once

#include <string>
#include <string_view>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

// One-to-one over all 256 byte values: a text survives the round trip.
std::string dos2win(std::string_view cp866);
std::string win2dos(std::string_view cp1251);
// With `mark` the byte-order mark goes first.
std::string win2utf8(std::string_view cp1251, bool mark = false);
// A leading byte-order mark is dropped; a sequence that no 1251 byte
// encodes becomes "?".
std::string utf82win(std::string_view utf8);

// UTF-8 to 1251 in pieces: a sequence cut by the end of one piece is
// completed by the next, so a file converts block by block exactly as whole.
class Utf8ToWin {
 public:
  void feed(std::string_view bytes, std::string& out);
  // Ends the pending sequence (the end of the text).
  void finish(std::string& out);

 private:
  void flush(std::string& out);
  unsigned char pending_[8] = {};
  size_t n_ = 0;
};

enum class CodePage { Dos, Win, Utf8, Utf8Bom };

// Converts a file in place: the new contents are written to a temporary
// beside the file and renamed over it, so a failure leaves the file as it
// was. With `backup` the old contents are kept as file + "." + `backup`.
// False (and `why` says so) when nothing was converted.
bool recode_file(const std::string& path, CodePage from, CodePage to, const std::string& backup,
                 std::string* why = nullptr);

void register_recode(eval::Registry& reg);

}  // namespace kvel::common
