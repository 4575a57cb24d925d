/*
 * Letter case and letter tests forward to the runtime library's CP866 rules. The other helpers
 * work on byte strings.
 */
#include "platform/ui/text.h"

#include "platform/rtl/cp866.h"
#include "platform/screen/cp866.h"

namespace kvel::ui {

// The runtime library's rules, so that "@!" gives what UPPER() gives.
unsigned char upper(unsigned char c) { return rtl::cp866::upper(c); }
unsigned char lower(unsigned char c) { return rtl::cp866::lower(c); }
bool is_alpha(unsigned char c) { return rtl::cp866::is_alpha(c); }

std::string_view trim(std::string_view s, std::string_view blanks) {
  size_t a = s.find_first_not_of(blanks);
  if (a == std::string_view::npos) return {};
  // Once a non-blank exists the last one does too: "  ab " gives a = 2, last = 3, length 2.
  return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

bool starts_with_letter(std::string_view item, int key) {
  if (key < 33 || key > 255) return false;
  size_t p = item.find_first_not_of(' ');
  // Both sides go through upper, so key 'a' matches an item " Apple".
  return p != std::string_view::npos &&
         upper(static_cast<unsigned char>(item[p])) == upper(static_cast<unsigned char>(key));
}

std::string fit(std::string_view s, int width) {
  if (width <= 0) return {};
  std::string out(s.substr(0, static_cast<size_t>(width)));
  // Cuts to width first, then pads: "abc" at width 5 gives "abc  ".
  out.resize(static_cast<size_t>(width), ' ');
  return out;
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    // An empty text or a trailing separator still yields a final empty piece: "a," gives "a" and
    // "".
    out.emplace_back(s.substr(start, p == std::string_view::npos ? s.npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

std::string cp866(std::string_view utf8) { return screen::utf8_to_cp866(utf8); }

}  // namespace kvel::ui
