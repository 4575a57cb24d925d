// Small pieces the table and list browses share: calling a library function
// by name, reading its results, running work in another area, and putting
// keys in front of those typed ahead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/eval/eval.h"
#include "platform/eval/runtime.h"
#include "platform/eval/value.h"
#include "platform/screen/keyboard.h"
#include "platform/ui/text.h"

namespace kvel::common::grid {

inline eval::Value fn(eval::Runtime& rt, std::string_view name,
                      std::vector<eval::Value> args = {}) {
  return eval::call_function(rt, name, eval::Args(args.data(), args.size()));
}

inline bool truthy(const eval::Value& v) { return v.is_logical() && v.as_logical(); }
inline long as_long(const eval::Value& v, long fallback = 0) {
  return v.is_number() ? static_cast<long>(v.as_int()) : fallback;
}
inline std::string trimmed(std::string_view s) { return std::string(ui::trim(s, " \t")); }

// A list of texts as the language's array.
inline eval::Value texts(const std::vector<std::string>& items) {
  eval::Value a = eval::Value::new_array();
  for (const std::string& t : items) a.as_array()->items.push_back(eval::Value::string(t));
  return a;
}

// Runs `work` with `area` selected, the caller's area back afterwards.
template <class Work>
auto in_area(eval::Runtime& rt, long area, Work&& work) {
  long was = as_long(fn(rt, "SELECT"));
  if (area != was) fn(rt, "DBSELECTAREA", {eval::Value::integer(area)});
  struct Back {
    eval::Runtime& rt;
    long area, was;
    ~Back() {
      if (area != was) fn(rt, "DBSELECTAREA", {eval::Value::integer(was)});
    }
  } back{rt, area, was};
  return work();
}

// Puts keys in front of those already typed ahead, so that they are read next.
inline void put_first(eval::Runtime& rt, const std::vector<int>& keys) {
  screen::Keyboard& kb = screen::keyboard_of(rt);
  std::vector<int> ahead;
  while (kb.pending() > 0) ahead.push_back(kb.inkey(rt, -1));
  for (int k : keys) kb.put(k);
  for (int k : ahead) kb.put(k);
}

// A text centred in `width` columns, padded with `fill` (a CP866 byte).
inline std::string centred(const std::string& text, int width, char fill) {
  if (static_cast<int>(text.size()) >= width)
    return text.substr(0, static_cast<size_t>(std::max(width, 0)));
  size_t left = (static_cast<size_t>(width) - text.size()) / 2;
  return std::string(left, fill) + text +
         std::string(static_cast<size_t>(width) - text.size() - left, fill);
}

// The editor's text without its soft line breaks (141 and a line feed), as
// the memo field keeps it.
inline std::string without_soft_breaks(const std::string& text) {
  std::string clean;
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 141 && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    clean += text[i];
  }
  return clean;
}

}  // namespace kvel::common::grid
