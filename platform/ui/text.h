// Small text helpers shared by the widgets and the runner: CP866 letter case
// and classes as data entry needs them, blank trimming, the first-letter match
// of menus and buttons, and fitting a text into a number of columns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvel::ui {

// CP866 letter case and letters, as UPPER(), LOWER() and ISALPHA() see them.
unsigned char upper(unsigned char c);
unsigned char lower(unsigned char c);
bool is_alpha(unsigned char c);

// The text without the leading and trailing characters of `blanks`.
std::string_view trim(std::string_view s, std::string_view blanks = " ");
// Whether a menu item or button is the one a letter key chooses: the item's
// first character after leading blanks is that letter, case ignored. Keys
// outside 33..255 (blank, movement and function keys) match nothing.
bool starts_with_letter(std::string_view item, int key);

// Cut or padded with blanks to exactly `width` bytes (nothing for width <= 0).
std::string fit(std::string_view s, int width);
// The text split at every `sep`.
std::vector<std::string> split(std::string_view s, char sep);
// UTF-8 source text to CP866 bytes (for the system's own Russian texts).
std::string cp866(std::string_view utf8);

}  // namespace kvel::ui
