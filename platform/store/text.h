// Text helpers for the names the store handles (fields, aliases, orders,
// files): ASCII letter case and blank trimming. Names in table headers
// are ASCII; other bytes (code page 866 letters) are left as they are.
#pragma once

#include <string>
#include <string_view>

namespace kvel::store {

inline std::string upper_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Without blanks and tabs at either end.
inline std::string trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

inline std::string trimmed_upper(std::string_view s) { return upper_ascii(trim_blanks(s)); }

}  // namespace kvel::store
