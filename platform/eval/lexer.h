// Tokens of the expression language. The lexer works on bytes (code page 866)
// and decides between "[" as an index and "[" as a text delimiter by the token
// before it. A name glued to macro parts ("x&n.y") is one token whose text is
// assembled at run time. Tokens view the source text: nothing is copied, so
// the text must outlive them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvel::eval {

enum class Tok : uint8_t {
  End,
  Number,
  String,
  Ident,
  Macro,       // &name or a name with macro parts; see Token::parts
  MacroParen,  // "&(": the expression in the parentheses gives the text
  True,
  False,
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  Comma,
  Pipe,
  At,
  Colon,
  Arrow,   // ->
  Assign,  // :=
  PlusAssign,
  MinusAssign,
  MulAssign,
  DivAssign,
  ModAssign,
  PowAssign,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Power,  // ** or ^
  Inc,
  Dec,
  Eq,    // =
  EqEq,  // ==
  Ne,    // != <> #
  Lt,
  Le,
  Gt,
  Ge,
  Dollar,
  Not,  // ! .NOT.
  And,
  Or,
  Bad,  // a byte that starts no token, or an unclosed text
};

// One piece of a macro name: literal text, or a variable whose value is
// substituted ("&name" with an optional terminating ".").
struct MacroPart {
  bool is_var = false;
  std::string text;
};

struct Token {
  // Identifier (as written), text contents, or the whole name of a Tok::Macro.
  std::string_view text;
  double number = 0;
  int64_t integer = 0;
  uint32_t pos = 0;  // byte offset in the source
  int decimals = 0;
  int digits = 0;  // integer digits of a number literal
  Tok kind = Tok::End;
  bool is_integer = false;
};

// Splits the whole text into tokens, ending with Tok::End (or Tok::Bad at
// the first byte that cannot start a token). `out` is emptied first, so one
// vector can serve many texts. Pre: src is shorter than 4 GB.
void tokenize(std::string_view src, std::vector<Token>& out);
std::vector<Token> tokenize(std::string_view src);

// Whether two names are the same to the language (ASCII letters in either case).
bool same_name(std::string_view a, std::string_view b);

// Reading tokens one by one; the last (Tok::End or Tok::Bad) is read again
// past the end. Pre: toks is not empty.
class TokenCursor {
 public:
  // Pre: toks ends with Tok::End (past it, peek() gives that).
  explicit TokenCursor(const std::vector<Token>& toks)
      : at_(toks.data()), last_(toks.data() + toks.size() - 1) {}
  const Token& peek(size_t ahead = 0) const {
    return ahead <= static_cast<size_t>(last_ - at_) ? at_[ahead] : *last_;
  }
  bool at(Tok k) const { return peek().kind == k; }
  const Token& take() {
    const Token& t = *at_;
    if (at_ < last_) ++at_;
    return t;
  }
  bool accept(Tok k) {
    if (!at(k)) return false;
    take();
    return true;
  }

 private:
  const Token* at_;
  const Token* last_;
};

// The pieces of the name of a Tok::Macro token ("a&v.b": "a", &v, "b").
std::vector<MacroPart> macro_parts(std::string_view name);

}  // namespace kvel::eval
