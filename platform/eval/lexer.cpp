/*
 * Splits an expression text into tokens in one forward pass. `tokenize` calls `next` repeatedly
 * and hands it the previous token's kind, so "[" indexes after a name, closing bracket or text and
 * opens a text elsewhere. Bytes are classified by a table built at compile time, and tokens keep
 * views into the source. Number literals carry an exact 64-bit integer when they have no decimal
 * point and fit, and a double always. Also provides case-insensitive name comparison and the
 * splitting of a macro name into literal and variable parts.
 */
#include "platform/eval/lexer.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kvel::eval {

namespace {

// Byte classes, one table lookup each: macro texts are compiled by the
// thousand, and the lexer looks at every byte of them.
enum : uint8_t { kStart = 1, kDigit = 2, kSpace = 4 };
// Built at compile time; bytes of 128 and above have class 0, so they never start or continue a
// name.
constexpr std::array<uint8_t, 256> kClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kStart;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kStart;
  t['_'] = kStart;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  t[' '] = t['\t'] = t['\r'] = t['\n'] = kSpace;
  return t;
}();
uint8_t byte_class(char c) { return kClass[static_cast<uint8_t>(c)]; }
bool ident_start(char c) { return byte_class(c) & kStart; }
bool ident_char(char c) { return byte_class(c) & (kStart | kDigit); }
bool digit(char c) { return byte_class(c) & kDigit; }

// ASCII letters only; every other byte is returned unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// ".T.", ".AND." ...: the word between two dots, upper case; empty when the
// text at i is not such a word. The longest word is four letters.
std::string_view dotted_word(std::string_view s, size_t i, size_t* end, char (&buf)[4]) {
  // At most four letters are read, so ".ANDX." stops at "X", finds no closing dot and gives an
  // empty word, while ".AND." sets `end` to i+5.
  size_t j = i + 1, n = 0;
  while (j < s.size() && ident_start(s[j]) && n < 4) buf[n++] = upper(s[j++]);
  if (j < s.size() && s[j] == '.' && n > 0) {
    *end = j + 1;
    return std::string_view(buf, n);
  }
  return {};
}

// After these a "[" indexes; elsewhere it opens a text.
bool indexable(Tok prev) {
  return prev == Tok::Ident || prev == Tok::Macro || prev == Tok::RParen || prev == Tok::RBracket ||
         prev == Tok::RBrace || prev == Tok::String;
}

// The operator or delimiter at c (n and n2 follow it), and its length.
Tok punct(char c, char n, char n2, size_t& len) {
  // Marks a two-byte operator and returns its kind.
  auto pair = [&len](Tok k) {
    len = 2;
    return k;
  };
  switch (c) {
    case '(':
      return Tok::LParen;
    case ')':
      return Tok::RParen;
    case '[':
      return Tok::LBracket;
    case ']':
      return Tok::RBracket;
    case '{':
      return Tok::LBrace;
    case '}':
      return Tok::RBrace;
    case ',':
      return Tok::Comma;
    case '|':
      return Tok::Pipe;
    case '@':
      return Tok::At;
    case '$':
      return Tok::Dollar;
    case '#':
      return Tok::Ne;
    case '&':
      // "&" before a name is taken earlier as a macro name; anywhere else but before "(" it is a
      // bad byte.
      return n == '(' ? pair(Tok::MacroParen) : Tok::Bad;
    case ':':
      return n == '=' ? pair(Tok::Assign) : Tok::Colon;
    case '+':
      return n == '=' ? pair(Tok::PlusAssign) : n == '+' ? pair(Tok::Inc) : Tok::Plus;
    case '-':
      if (n == '=') return pair(Tok::MinusAssign);
      if (n == '-') return pair(Tok::Dec);
      return n == '>' ? pair(Tok::Arrow) : Tok::Minus;
    case '*':
      if (n == '*') {
        if (n2 == '=') {
          len = 3;
          return Tok::PowAssign;
        }
        return pair(Tok::Power);
      }
      return n == '=' ? pair(Tok::MulAssign) : Tok::Star;
    case '/':
      return n == '=' ? pair(Tok::DivAssign) : Tok::Slash;
    case '%':
      return n == '=' ? pair(Tok::ModAssign) : Tok::Percent;
    case '^':
      return n == '=' ? pair(Tok::PowAssign) : Tok::Power;
    case '=':
      return n == '=' ? pair(Tok::EqEq) : Tok::Eq;
    case '!':
      return n == '=' ? pair(Tok::Ne) : Tok::Not;
    case '<':
      return n == '=' ? pair(Tok::Le) : n == '>' ? pair(Tok::Ne) : Tok::Lt;
    case '>':
      return n == '=' ? pair(Tok::Ge) : Tok::Gt;
    default:
      return Tok::Bad;
  }
}

// The scanners below take the text and the position of the token and
// return the position after it; the position stays a local value.

size_t number(std::string_view s, size_t i, Token& t) {
  // A dot counts as a decimal point only when a digit follows. In "3.AND." the number is 3 and the
  // dot starts the next token, while ".5" gives 0 integer digits and 1 decimal.
  size_t start = i;
  while (i < s.size() && digit(s[i])) ++i;
  t.digits = static_cast<int>(i - start);
  bool point = false;
  if (i < s.size() && s[i] == '.' && i + 1 < s.size() && digit(s[i + 1])) {
    point = true;
    ++i;
    size_t f = i;
    while (i < s.size() && digit(s[i])) ++i;
    t.decimals = static_cast<int>(i - f);
  }
  t.kind = Tok::Number;
  std::string_view lit = s.substr(start, i - start);
  if (!point) {
    // Digits only: exact while they fit in 64 bits.
    uint64_t v = 0;
    bool fits = true;
    for (char d : lit) {
      // Any overflow, as with 18446744073709551616 (2^64), sends the literal to `strtod` as a
      // double.
      if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, uint64_t(d - '0'), &v)) {
        fits = false;
        break;
      }
    }
    // Values that fit 64 unsigned bits but exceed `INT64_MAX`, such as 9223372036854775808, are
    // also read as doubles.
    if (fits && v <= static_cast<uint64_t>(INT64_MAX)) {
      t.is_integer = true;
      t.integer = static_cast<int64_t>(v);
      t.number = static_cast<double>(t.integer);
      return i;
    }
  }
  // strtod needs a terminated copy; short literals take it on the stack.
  char small[64];
  // A literal of up to 63 bytes fits with its terminator in the 64-byte buffer.
  if (lit.size() < sizeof small) {
    std::memcpy(small, lit.data(), lit.size());
    small[lit.size()] = '\0';
    t.number = std::strtod(small, nullptr);
  } else {
    t.number = std::strtod(std::string(lit).c_str(), nullptr);
  }
  return i;
}

// A name, possibly with macro parts glued to it: abc, &v, &v., a&v.b, &v&w.
size_t name(std::string_view s, size_t i, Token& t) {
  // Alternates plain runs and macro parts until neither continues. "a&v.b" takes "a", then "&v."
  // with its dot, then "b", and the token's text keeps the "&" and the dot.
  size_t start = i;
  bool macro = false;
  for (;;) {
    if (i < s.size() && s[i] == '&' && i + 1 < s.size() && ident_start(s[i + 1])) {
      macro = true;
      ++i;
      while (i < s.size() && ident_char(s[i])) ++i;
      if (i < s.size() && s[i] == '.') ++i;  // the optional terminator
    } else if (i < s.size() && ident_char(s[i])) {
      while (i < s.size() && ident_char(s[i])) ++i;
    } else {
      break;
    }
  }
  t.kind = macro ? Tok::Macro : Tok::Ident;
  t.text = s.substr(start, i - start);
  return i;
}

// No escapes: the text ends at the first closing byte. An unclosed text gives `Tok::Bad` at the
// end of the source.
size_t text(std::string_view s, size_t i, char close, Token& t) {
  size_t b = ++i;
  while (i < s.size() && s[i] != close) ++i;
  if (i >= s.size()) {
    t.kind = Tok::Bad;
    return i;
  }
  t.kind = Tok::String;
  t.text = s.substr(b, i - b);
  return i + 1;
}

size_t next(std::string_view s, size_t i, Tok prev, Token& t) {
  while (i < s.size() && (byte_class(s[i]) & kSpace)) ++i;
  t.pos = static_cast<uint32_t>(i);
  // At the end of the source the token keeps its default kind `Tok::End`, with `pos` at the source
  // length.
  if (i >= s.size()) return i;
  char c = s[i];
  char n = i + 1 < s.size() ? s[i + 1] : '\0';
  if (digit(c) || (c == '.' && digit(n))) return number(s, i, t);
  if (ident_start(c) || (c == '&' && ident_start(n))) return name(s, i, t);
  if (c == '"' || c == '\'') return text(s, i, c, t);
  if (c == '[' && !indexable(prev)) return text(s, i, ']', t);
  if (c == '.') {
    size_t end = 0;
    char buf[4];
    std::string_view w = dotted_word(s, i, &end, buf);
    Tok k = Tok::Bad;
    if (w == "T" || w == "Y")
      k = Tok::True;
    else if (w == "F" || w == "N")
      k = Tok::False;
    else if (w == "AND")
      k = Tok::And;
    else if (w == "OR")
      k = Tok::Or;
    else if (w == "NOT")
      k = Tok::Not;
    t.kind = k;
    // An unknown dotted word, or a lone dot, is `Tok::Bad` at the dot, and tokenizing stops there.
    return k != Tok::Bad ? end : i;
  }
  size_t len = 1;
  t.kind = punct(c, n, i + 2 < s.size() ? s[i + 2] : '\0', len);
  return t.kind != Tok::Bad ? i + len : i;
}

}  // namespace

// The last token is always `Tok::End` or `Tok::Bad`; an empty or all-blank text gives a single End
// token.
void tokenize(std::string_view src, std::vector<Token>& out) {
  out.clear();
  Tok prev = Tok::End;
  size_t i = 0;
  for (;;) {
    Token& t = out.emplace_back();
    i = next(src, i, prev, t);
    prev = t.kind;
    if (prev == Tok::End || prev == Tok::Bad) break;
  }
}

std::vector<Token> tokenize(std::string_view src) {
  std::vector<Token> out;
  tokenize(src, out);
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// For a `Tok::Macro` token's text: "a&v.b" gives {false,"a"}, {true,"v"}, {false,"b"}. The dot
// after a variable is dropped.
std::vector<MacroPart> macro_parts(std::string_view s) {
  std::vector<MacroPart> parts;
  size_t i = 0;
  while (i < s.size()) {
    bool var = s[i] == '&';
    if (var) ++i;
    size_t b = i;
    while (i < s.size() && ident_char(s[i])) ++i;
    parts.push_back({var, std::string(s.substr(b, i - b))});
    if (var && i < s.size() && s[i] == '.') ++i;
  }
  return parts;
}

}  // namespace kvel::eval
