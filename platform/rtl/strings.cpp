// SUBSTR LEFT RIGHT TRIM RTRIM LTRIM ALLTRIM UPPER LOWER PADL PADR PADC SPACE
// REPLICATE AT RAT STRTRAN STUFF LEN ASC CHR ISALPHA ISDIGIT ISUPPER ISLOWER
// MEMOLINE MLCOUNT MEMOTRAN HARDCR DESCEND.
#include "platform/rtl/strings.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/eval/runtime.h"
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

// This byte directly followed by LF is a soft line break. Line layout skips it without using a
// column, MEMOTRAN replaces it with the soft text, and HARDCR turns it into CR LF.
constexpr uint8_t kSoftCr = 0x8D;

// One laid-out line: [begin, end) is the text it shows, and next is where the following line
// starts, past a CR LF, an LF or a blank the break consumed.
struct LineSpan {
  size_t begin = 0, end = 0, next = 0;
};

// Pre: i < s.size(). The LF must follow at once, so this byte at the very end of a text counts as
// an ordinary character.
bool soft_break_at(std::string_view s, size_t i) {
  return static_cast<uint8_t>(s[i]) == kSoftCr && i + 1 < s.size() && s[i + 1] == '\n';
}

// The line that starts at pos. Pre: pos < s.size().
LineSpan next_line(std::string_view s, size_t pos, const MemoLayout& lay) {
  // Counts columns character by character. A tab fills up to the next multiple of lay.tab, so with
  // tab 4 a tab at column 2 takes 2 columns. The line ends at a hard break or before the first
  // character that would pass lay.width.
  size_t n = s.size(), i = pos, space = std::string_view::npos;
  int col = 0;
  while (i < n) {
    char c = s[i];
    // A CR without a following LF is no break; it counts as one column like any other character.
    if (c == '\r' && i + 1 < n && s[i + 1] == '\n') return {pos, i, i + 2};
    if (c == '\n') return {pos, i, i + 1};
    if (soft_break_at(s, i)) {
      i += 2;
      continue;
    }
    int w = c == '\t' ? lay.tab - col % lay.tab : 1;
    if (col + w > lay.width) {
      if (i == pos) return {pos, i + 1, i + 1};  // one character wider than the line
      // A blank that overflows ends the line and is consumed, so the next line does not start with
      // it.
      if (c == ' ') return {pos, i, i + 1};
      // With wrap on, the break moves back to the last blank on this line: "ab cd ef" at width 4
      // gives "ab", "cd" and "ef", each blank consumed. A blank at pos itself is not used, since
      // it would leave an empty line.
      if (lay.wrap && space != std::string_view::npos && space > pos)
        return {pos, space, space + 1};
      // When there is no blank to break at, or wrap is off, the word is cut and the next line
      // starts at the character that did not fit.
      return {pos, i, i};
    }
    if (c == ' ') space = i;
    col += w;
    ++i;
  }
  return {pos, n, n};
}

// Clamps width to 1..65535 and tab to 1..width. The modulo by lay.tab then never divides by zero,
// and one tab always fits on an empty line; a width of 0 becomes 1, with tab 1.
MemoLayout sane(MemoLayout lay) {
  lay.width = std::clamp(lay.width, 1, 65535);
  lay.tab = std::clamp(lay.tab, 1, lay.width);
  return lay;
}

// The text PadL/PadR/PadC pad: numbers as Str() without leading blanks,
// dates as DToC(). Other values give an empty result. A text is viewed;
// `keep` holds a text made here.
std::string_view pad_source(Runtime& rt, const Value& v, std::string& keep) {
  if (v.is_string()) return v.as_string();
  if (v.is_number()) {
    keep = str(v);
    // Skips Str()'s leading blanks. The std::min keeps an all-blank result, where find gives npos,
    // from cutting past the end.
    return std::string_view(keep).substr(std::min(keep.find_first_not_of(' '), keep.size()));
  }
  // Only dates reach this line, because pad_fn lets through texts, numbers and dates alone.
  keep = dtoc(rt.settings(), v.as_date());
  return keep;
}

Value pad_fn(Runtime& rt, Args args, Pad where, std::string_view name) {
  const Value& v = args[0];
  // A missing or non-numeric width, or a value of any other type, gives an empty text instead of
  // an argument error.
  if (!args[1].is_number() || !(v.is_string() || v.is_number() || v.is_date())) {
    return Value::string("");
  }
  int64_t n = to_int(args[1]);
  if (n <= 0) return Value::string("");
  Value sub;
  // When text_fits refuses the width, the value it left in `sub` becomes the result.
  if (!text_fits(rt, n, name, args, &sub)) return sub;
  // An empty fill text pads with NUL bytes, its first byte being none.
  char fill = ' ';
  if (args[2].is_string()) {
    std::string_view f = args[2].as_string();
    fill = f.empty() ? '\0' : f[0];
  }
  size_t width = static_cast<size_t>(n);
  // Only PADR can work in place, because resize pads or cuts at the end exactly as pad() does for
  // Pad::Right. Memo values take the copying path, which yields a plain text.
  if (Value* own = args.spare(0); own && where == Pad::Right && !own->is_memo()) {
    // A text made for this call alone is padded or cut where it is.
    own->mutable_string().resize(width, fill);
    return std::move(*own);
  }
  std::string keep;
  return Value::string(pad(pad_source(rt, args[0], keep), width, fill, where));
}

Value padl(Runtime& rt, Args args) { return pad_fn(rt, args, Pad::Left, "PADL"); }
Value padr(Runtime& rt, Args args) { return pad_fn(rt, args, Pad::Right, "PADR"); }
Value padc(Runtime& rt, Args args) { return pad_fn(rt, args, Pad::Center, "PADC"); }

// Start is 1-based, 0 acts as 1, and a negative start counts from the end: SUBSTR("abcde", -2)
// gives "de", and SUBSTR("abcde", 2, 10) gives "bcde" because the count is cut to the 4 bytes
// left.
Value substr(Runtime& rt, Args args) {
  if (!args[0].is_string() || !args[1].is_number() || !(args[2].is_nil() || args[2].is_number())) {
    return arg_error(rt, 1110, "SUBSTR", args);
  }
  const std::string& s = args[0].as_string();
  int64_t n = static_cast<int64_t>(s.size());
  int64_t start = to_int(args[1]);
  if (start > 0) {
    --start;
  } else if (start < 0) {
    // A negative start larger than the text begins at the first byte.
    start = std::max<int64_t>(0, n + start);
  }
  if (start >= n) return Value::string("");
  int64_t count = args[2].is_number() ? to_int(args[2]) : n - start;
  if (count <= 0) return Value::string("");
  count = std::min(count, n - start);
  return Value::string(s.substr(static_cast<size_t>(start), static_cast<size_t>(count)));
}

Value left(Runtime& rt, Args args) {
  if (!args[0].is_string() || !args[1].is_number()) return arg_error(rt, 1124, "LEFT", args);
  int n = to_int(args[1]);
  if (n <= 0) return Value::string("");
  // substr cuts the count to the text's length, so LEFT("ab", 5) gives "ab".
  return Value::string(args[0].as_string().substr(0, static_cast<size_t>(n)));
}

Value right(Runtime& rt, Args args) {
  if (!args[0].is_string() || !args[1].is_number()) return arg_error(rt, 1124, "RIGHT", args);
  int n = to_int(args[1]);
  const std::string& s = args[0].as_string();
  if (n <= 0) return Value::string("");
  // Asking for the whole text or more returns the argument itself; a memo is made into a plain
  // text.
  if (static_cast<size_t>(n) >= s.size()) return args[0].is_memo() ? Value::string(s) : args[0];
  size_t cut = s.size() - static_cast<size_t>(n);
  // A text made for this call alone loses its first `cut` bytes in place instead of being copied.
  if (Value* own = args.spare(0); own && !own->is_memo()) {
    own->mutable_string().erase(0, cut);
    return std::move(*own);
  }
  return Value::string(std::string_view(s).substr(cut));
}

// Trailing trim removes blanks (spaces) only; leading trim also tabs, CR and LF.
std::string_view rtrim_view(std::string_view s) {
  size_t e = s.find_last_not_of(' ');
  // An empty or all-blank text gives npos, hence the empty view.
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string_view ltrim_view(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && cp866::is_blank(static_cast<uint8_t>(s[b]))) ++b;
  return s.substr(b);
}

// The trimmed part of the text argument: the argument itself (shared) when
// nothing was cut and it is no memo value; the argument cut where it is when
// it is a text made for this call alone (LTRIM(STR(n))); a new text otherwise.
Value trimmed(Args args, std::string_view part) {
  const Value& v = args[0];
  // When nothing was cut, the argument itself is the result.
  if (part.size() == v.as_string().size() && !v.is_memo()) return v;
  if (Value* own = args.spare(0); own && !own->is_memo()) {
    std::string& s = own->mutable_string();  // unshared: the text part views
    if (part.empty()) {
      s.clear();  // an empty part may view nothing at all
    } else {
      // `part` views own's text, so its offset is found by pointer difference. The tail is erased
      // before the head so that `from` still points at the right byte.
      size_t from = static_cast<size_t>(part.data() - s.data());
      s.erase(from + part.size());
      s.erase(0, from);
    }
    return std::move(*own);
  }
  return Value::string(part);
}

Value trim(Runtime& rt, Args args) {
  if (!args[0].is_string()) return arg_error(rt, 1100, "TRIM", args);
  return trimmed(args, rtrim_view(args[0].as_string()));
}

Value rtrim(Runtime& rt, Args args) {
  if (!args[0].is_string()) return arg_error(rt, 1100, "RTRIM", args);
  return trimmed(args, rtrim_view(args[0].as_string()));
}

Value ltrim(Runtime& rt, Args args) {
  if (!args[0].is_string()) return arg_error(rt, 1101, "LTRIM", args);
  return trimmed(args, ltrim_view(args[0].as_string()));
}

Value alltrim(Runtime& rt, Args args) {
  if (!args[0].is_string()) return arg_error(rt, 2022, "ALLTRIM", args);
  return trimmed(args, ltrim_view(rtrim_view(args[0].as_string())));
}

Value upper(Runtime& rt, Args args) {
  if (!args[0].is_string()) return arg_error(rt, 1102, "UPPER", args);
  // UPPER changes a text made for this call in place; LOWER always builds a new text.
  if (Value* own = args.spare(0); own && !own->is_memo()) {
    cp866::upper_in_place(own->mutable_string());
    return std::move(*own);
  }
  return Value::string(cp866::upper(args[0].as_string()));
}

Value lower(Runtime& rt, Args args) {
  if (!args[0].is_string()) return arg_error(rt, 1103, "LOWER", args);
  return Value::string(cp866::lower(args[0].as_string()));
}

Value space(Runtime& rt, Args args) {
  if (!args[0].is_number()) return arg_error(rt, 1105, "SPACE", args);
  int64_t n = to_int(args[0]);
  if (n <= 0) return Value::string("");
  Value sub;
  if (!text_fits(rt, n, "SPACE", args, &sub)) return sub;
  return Value::string(std::string(static_cast<size_t>(n), ' '));
}

Value replicate(Runtime& rt, Args args) {
  if (!args[0].is_string() || !args[1].is_number()) return arg_error(rt, 1106, "REPLICATE", args);
  const std::string& s = args[0].as_string();
  int64_t n = to_int(args[1]);
  if (n <= 0 || s.empty()) return Value::string("");
  Value sub;
  // The limit is checked on the full result length, n times the text's length: REPLICATE("ab", 3)
  // needs 6 bytes.
  if (!text_fits(rt, n * static_cast<int64_t>(s.size()), "REPLICATE", args, &sub)) return sub;
  std::string r;
  r.reserve(static_cast<size_t>(n) * s.size());
  for (int64_t i = 0; i < n; ++i) r += s;
  return Value::string(std::move(r));
}

Value at(Runtime& rt, Args args) {
  if (!args[0].is_string() || !args[1].is_string()) return arg_error(rt, 1108, "AT", args);
  const std::string& needle = args[0].as_string();
  // An empty search text is never found and gives 0.
  if (needle.empty()) return Value::integer(0);
  size_t p = args[1].as_string().find(needle);
  return Value::integer(p == std::string::npos ? 0 : static_cast<int64_t>(p) + 1);
}

Value rat(Runtime& rt, Args args) {
  // Wrong argument types give 0 here, where AT raises an argument error.
  if (!args[0].is_string() || !args[1].is_string()) return Value::integer(0);
  const std::string& needle = args[0].as_string();
  if (needle.empty()) return Value::integer(0);
  size_t p = args[1].as_string().rfind(needle);
  return Value::integer(p == std::string::npos ? 0 : static_cast<int64_t>(p) + 1);
}

// StrTran(text, find, [replace], [first], [count]): occurrences are counted
// from 1 left to right without overlapping; those from `first` on are
// replaced, at most `count` of them. A first occurrence or a count below 1
// gives an empty text.
Value strtran(Runtime& rt, Args args) {
  if (!args[0].is_string() || !args[1].is_string()) return arg_error(rt, 1126, "STRTRAN", args);
  const std::string& s = args[0].as_string();
  const std::string& find = args[1].as_string();
  std::string_view repl = args[2].is_string() ? std::string_view(args[2].as_string()) : "";
  int64_t first = args[3].is_number() ? to_int(args[3]) : 1;
  int64_t count = args[4].is_number() ? to_int(args[4]) : -1;
  // These checks come before the empty-find test, so STRTRAN(x, "", , 0) still gives an empty
  // text. With no count given, count is -1 and every occurrence from `first` on is replaced.
  if (first < 1 || count == 0) return Value::string("");
  if (find.empty()) return args[0];
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  int64_t seen = 0, done = 0;
  while (true) {
    size_t p = s.find(find, pos);
    // The count limit is tested only when another occurrence is found. Everything after the last
    // handled occurrence is appended unchanged below.
    if (p == std::string::npos || (count > 0 && done >= count)) break;
    ++seen;
    out.append(s, pos, p - pos);
    // Traced for STRTRAN("aXbXcX", "X", "-", 2, 1): the first X is copied, the second is replaced,
    // and the count of 1 stops the search, giving "aXb-cX".
    if (seen >= first) {
      // The kMaxText limit is checked before each replacement is added, so an oversized result is
      // never built.
      if (static_cast<int64_t>(out.size() + repl.size()) > kMaxText) {
        return func_error(rt, eval::kErrStrOverflow, 1234, "String overflow", "STRTRAN", args);
      }
      out += repl;
      ++done;
    } else {
      out += find;
    }
    // The search resumes after the whole match, so occurrences never overlap: "aaa" holds one
    // "aa".
    pos = p + find.size();
  }
  out.append(s, pos, std::string::npos);
  return Value::string(std::move(out));
}

Value stuff(Runtime& rt, Args args) {
  if (!args[0].is_string()) return Value::string("");
  const std::string& s = args[0].as_string();
  int64_t n = static_cast<int64_t>(s.size());
  // Start is clamped to 1..length+1, so 0 or a missing start inserts at the front and a large
  // start at the end. STUFF("abcdef", 3, 2, "XY") gives "abXYef".
  int64_t start = std::clamp<int64_t>(args[1].is_number() ? to_int(args[1]) : 0, 1, n + 1);
  // A negative count removes everything from the start on.
  int64_t del = args[2].is_number() ? to_int(args[2]) : 0;
  // A count past the end also removes just the rest of the text.
  if (del < 0 || del > n - (start - 1)) del = n - (start - 1);
  std::string ins = args[3].is_string() ? args[3].as_string() : std::string();
  std::string r = s.substr(0, static_cast<size_t>(start - 1));
  r += ins;
  r.append(s, static_cast<size_t>(start - 1 + del), std::string::npos);
  return Value::string(std::move(r));
}

Value len(Runtime& rt, Args args) {
  const Value& v = args[0];
  if (v.is_string()) return Value::integer(static_cast<int64_t>(v.as_string().size()));
  if (v.is_array()) return Value::integer(static_cast<int64_t>(v.as_array()->items.size()));
  return arg_error(rt, 1111, "LEN", args);
}

Value asc(Runtime& rt, Args args) {
  if (!args[0].is_string()) return arg_error(rt, 1107, "ASC", args);
  const std::string& s = args[0].as_string();
  // An empty text gives 0.
  return Value::integer(s.empty() ? 0 : static_cast<uint8_t>(s[0]));
}

Value chr(Runtime& rt, Args args) {
  if (!args[0].is_number()) return arg_error(rt, 1104, "CHR", args);
  int64_t n = args[0].is_integer() ? args[0].as_int() : to_int(args[0]);
  // The 256 one-character texts are made once (per thread: a text's count is
  // not atomic) and shared.
  thread_local const std::vector<Value> kChars = [] {
    std::vector<Value> v;
    v.reserve(256);
    for (int c = 0; c < 256; ++c) v.push_back(Value::string(std::string(1, static_cast<char>(c))));
    return v;
  }();
  // Wraps into 0..255 for negatives too: CHR(-1) gives byte 255 and CHR(256) gives byte 0.
  return kChars[static_cast<size_t>(((n % 256) + 256) % 256)];
}

template <bool (*Test)(uint8_t)>
Value char_class(Runtime&, Args args) {
  // Only the first byte is tested; an empty text or a non-text gives .F.
  if (!args[0].is_string() || args[0].as_string().empty()) return Value::logical(false);
  return Value::logical(Test(static_cast<uint8_t>(args[0].as_string()[0])));
}

bool test_alpha(uint8_t c) { return cp866::is_alpha(c); }
bool test_digit(uint8_t c) { return cp866::is_digit(c); }
bool test_upper(uint8_t c) { return cp866::is_upper(c); }
bool test_lower(uint8_t c) { return cp866::is_lower(c); }

// Reads width, tab and wrap from argument positions that differ between the functions. An argument
// of the wrong type keeps the MemoLayout default, and sane() clamps the result.
MemoLayout layout_from(Args args, size_t width_at, size_t tab_at, size_t wrap_at) {
  MemoLayout lay;
  if (args[width_at].is_number()) lay.width = to_int(args[width_at]);
  if (args[tab_at].is_number()) lay.tab = to_int(args[tab_at]);
  if (args[wrap_at].is_logical()) lay.wrap = args[wrap_at].as_logical();
  return sane(lay);
}

Value mlcount(Runtime&, Args args) {
  if (!args[0].is_string()) return Value::integer(0);
  return Value::integer(
      static_cast<int64_t>(memo_count(args[0].as_string(), layout_from(args, 1, 2, 3))));
}

Value memoline(Runtime&, Args args) {
  if (!args[0].is_string()) return Value::string("");
  // MEMOLINE's third argument is the line number, so tab and wrap come from the fourth and fifth.
  int64_t n = args[2].is_number() ? to_int(args[2]) : 1;
  if (n < 1) return Value::string("");
  return Value::string(
      memo_line(args[0].as_string(), layout_from(args, 1, 3, 4), static_cast<size_t>(n)));
}

// MLPOS(text, width, line, [tab], [wrap]) -> the 1-based offset where the line starts.
Value mlpos(Runtime&, Args args) {
  if (!args[0].is_string()) return Value::integer(0);
  // Line numbers below 1 are taken as 1.
  size_t n = static_cast<size_t>(std::max(1, args[2].is_number() ? to_int(args[2]) : 1));
  return Value::integer(
      static_cast<int64_t>(memo_line_start(args[0].as_string(), layout_from(args, 1, 3, 4), n)) +
      1);
}

// MLCTOPOS(text, width, line, col, [tab], [wrap]) -> the 1-based offset of
// that line (1-based) and column (0-based).
Value mlctopos(Runtime&, Args args) {
  if (!args[0].is_string()) return Value::integer(0);
  size_t n = static_cast<size_t>(std::max(1, args[2].is_number() ? to_int(args[2]) : 1));
  size_t col = static_cast<size_t>(std::max(0, args[3].is_number() ? to_int(args[3]) : 0));
  return Value::integer(
      static_cast<int64_t>(memo_offset(args[0].as_string(), layout_from(args, 1, 4, 5), n, col)) +
      1);
}

// MPOSTOLC(text, width, pos, [tab], [wrap]) -> {line, col} of the 1-based offset.
Value mpostolc(Runtime&, Args args) {
  // A non-text first argument leaves the place at MemoPlace's defaults, still returned as a
  // two-element array.
  MemoPlace p;
  if (args[0].is_string()) {
    // The 1-based position, at least 1, becomes the 0-based offset that memo_place works with.
    size_t pos = static_cast<size_t>(std::max(1, args[2].is_number() ? to_int(args[2]) : 1));
    p = memo_place(args[0].as_string(), layout_from(args, 1, 3, 4), pos - 1);
  }
  Value out = Value::new_array();
  out.as_array()->items.push_back(Value::integer(static_cast<int64_t>(p.line)));
  out.as_array()->items.push_back(Value::integer(static_cast<int64_t>(p.col)));
  return out;
}

Value memotran(Runtime&, Args args) {
  if (!args[0].is_string()) return Value::string("");
  std::string hard = args[1].is_string() ? args[1].as_string() : std::string(";");
  std::string soft = args[2].is_string() ? args[2].as_string() : std::string(" ");
  const std::string& s = args[0].as_string();
  std::string out;
  out.reserve(s.size());
  // Only CR LF pairs and soft breaks are translated; a lone CR or LF is copied as it is. By
  // default a hard break becomes ";" and a soft break a blank.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      out += hard;
      ++i;
    } else if (soft_break_at(s, i)) {
      out += soft;
      ++i;
    } else {
      out += s[i];
    }
  }
  return Value::string(std::move(out));
}

Value hardcr(Runtime&, Args args) {
  if (!args[0].is_string()) return Value::string("");
  std::string s = args[0].as_string();
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    // Turning the soft byte into CR makes each soft break a CR LF hard break. The loop stops one
    // short of the end because a soft break needs its LF.
    if (soft_break_at(s, i)) s[i] = '\r';
  }
  return Value::string(std::move(s));
}

// Descend(): a key that sorts in reverse. Texts take each byte's complement
// to 256 (0 stays 0), as descending index keys are stored; numbers negate,
// dates become a day count that falls as the date rises, logicals flip.
Value descend(Runtime& rt, Args args) {
  const Value& v = args[0];
  switch (v.type()) {
    case eval::Type::String: {
      std::string s = v.as_string();
      // 0 stays 0 because 256 & 0xFF is 0; "A" (65) becomes byte 191.
      for (char& c : s) c = static_cast<char>((256 - static_cast<uint8_t>(c)) & 0xFF);
      return Value::string(std::move(s));
    }
    case eval::Type::Number:
      // Worked out as 0 - n in floating point, with the decimals setting.
      return float_value(-v.as_double(), rt.settings().decimals);
    case eval::Type::Date:
      // The day number is subtracted from a fixed constant, so a later date gives a smaller
      // result.
      return Value::integer(5231808 - static_cast<int64_t>(v.as_date()));
    case eval::Type::Logical:
      return Value::logical(!v.as_logical());
    // Any other type gives NIL.
    default:
      return {};
  }
}

}  // namespace

size_t memo_count(std::string_view text, const MemoLayout& layout) {
  MemoLayout lay = sane(layout);
  size_t count = 0;
  // Each line adds one. A text that ends with a line break gets no extra empty line, so "ab\r\n"
  // counts 1 and an empty text counts 0.
  for (size_t pos = 0; pos < text.size(); pos = next_line(text, pos, lay).next) ++count;
  return count;
}

std::string memo_line(std::string_view text, const MemoLayout& layout, size_t n) {
  // Line numbers start at 1; 0 gives an empty text, not a blank line.
  if (n < 1) return {};
  MemoLayout lay = sane(layout);
  std::string out;
  size_t pos = 0;
  // Lines before n are only skipped. When the text has fewer than n lines, `out` stays empty and
  // the result is all blanks.
  for (size_t k = 1; pos < text.size(); ++k) {
    LineSpan span = next_line(text, pos, lay);
    if (k == n) {
      for (size_t i = span.begin; i < span.end; ++i) {
        if (soft_break_at(text, i)) {
          ++i;
        } else if (text[i] == '\t') {
          // The tab fills to the next stop. out.size() serves as the column because every other
          // kept byte takes one column, which matches the widths next_line counted.
          out.append(static_cast<size_t>(lay.tab - static_cast<int>(out.size()) % lay.tab), ' ');
        } else {
          out += text[i];
        }
      }
      break;
    }
    pos = span.next;
  }
  // Pads with blanks to exactly the width, or cuts anything longer, so MEMOLINE("ab", 5) gives
  // "ab" and three blanks.
  out.resize(static_cast<size_t>(lay.width), ' ');
  return out;
}

namespace {

// The columns the text from begin to end takes on a line starting at begin,
// and the offset where `limit` columns are reached (end when they are not).
struct Columns {
  size_t cols = 0;
  size_t at = 0;
};
// Counts columns as next_line does and stops before the character that would pass `limit`. A limit
// of 0 gives begin, and in "abcdef" a limit of 3 gives begin + 3.
Columns columns(std::string_view s, size_t begin, size_t end, const MemoLayout& lay, size_t limit) {
  size_t col = 0;
  for (size_t i = begin; i < end; ++i) {
    if (soft_break_at(s, i)) {
      ++i;
      continue;
    }
    size_t w = s[i] == '\t' ? static_cast<size_t>(lay.tab) - col % static_cast<size_t>(lay.tab) : 1;
    if (col + w > limit) return {col, i};
    col += w;
  }
  return {col, end};
}

}  // namespace

size_t memo_line_start(std::string_view text, const MemoLayout& layout, size_t n) {
  MemoLayout lay = sane(layout);
  size_t pos = 0;
  // Skips n - 1 lines. An n of 0 or 1 gives 0, and a line past the last gives the text's length.
  for (size_t k = 1; pos < text.size() && k < n; ++k) pos = next_line(text, pos, lay).next;
  return std::min(pos, text.size());
}

size_t memo_offset(std::string_view text, const MemoLayout& layout, size_t n, size_t col) {
  MemoLayout lay = sane(layout);
  size_t start = memo_line_start(text, lay, n);
  // A line past the last, or an empty text, gives the text's length, one past its end.
  if (start >= text.size()) return text.size();
  LineSpan span = next_line(text, start, lay);
  return columns(text, span.begin, span.end, lay, col).at;
}

MemoPlace memo_place(std::string_view text, const MemoLayout& layout, size_t offset) {
  MemoLayout lay = sane(layout);
  MemoPlace p;
  size_t start = 0;
  while (start < text.size()) {
    LineSpan span = next_line(text, start, lay);
    // The last line takes any offset at or past its end, so positions beyond the text land on the
    // final line.
    bool last = span.next >= text.size() && span.end == text.size();
    if (offset < span.next || last) {
      // An offset inside the line's break characters is cut to span.end, so it gets the column
      // after the line's last character. SIZE_MAX as the limit lets every column count.
      p.col = columns(text, span.begin, std::min(offset, span.end), lay, SIZE_MAX).cols;
      return p;
    }
    start = span.next;
    // p.line counts up from its MemoPlace default, one for each line passed.
    ++p.line;
  }
  return p;
}

std::string pad(std::string_view text, size_t n, char fill, Pad where) {
  // A longer text is cut to its first n bytes, whatever the side.
  if (text.size() >= n) return std::string(text.substr(0, n));
  size_t extra = n - text.size();
  // Centring puts the smaller half first: "ab" padded to 5 gets one fill byte before it and two
  // after.
  size_t before = where == Pad::Left ? extra : (where == Pad::Center ? extra / 2 : 0);
  std::string r(before, fill);
  r += text;
  r.append(extra - before, fill);
  return r;
}

void register_strings(eval::Registry& reg) {
  reg.function("SUBSTR", substr);
  reg.function("LEFT", left);
  reg.function("RIGHT", right);
  reg.function("TRIM", trim);
  reg.function("RTRIM", rtrim);
  reg.function("LTRIM", ltrim);
  reg.function("ALLTRIM", alltrim);
  reg.function("UPPER", upper);
  reg.function("LOWER", lower);
  reg.function("PADL", padl);
  reg.function("PADR", padr);
  reg.function("PADC", padc);
  reg.function("SPACE", space);
  reg.function("REPLICATE", replicate);
  reg.function("AT", at);
  reg.function("RAT", rat);
  reg.function("STRTRAN", strtran);
  reg.function("STUFF", stuff);
  reg.function("LEN", len);
  reg.function("ASC", asc);
  reg.function("CHR", chr);
  reg.function("ISALPHA", char_class<test_alpha>);
  reg.function("ISDIGIT", char_class<test_digit>);
  reg.function("ISUPPER", char_class<test_upper>);
  reg.function("ISLOWER", char_class<test_lower>);
  reg.function("MEMOLINE", memoline);
  reg.function("MLCOUNT", mlcount);
  reg.function("MEMOTRAN", memotran);
  reg.function("MLPOS", mlpos);
  reg.function("MLCTOPOS", mlctopos);
  reg.function("MPOSTOLC", mpostolc);
  reg.function("HARDCR", hardcr);
  reg.function("DESCEND", descend);
}

}  // namespace kvel::rtl
