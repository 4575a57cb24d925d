// The parser: recursive descent with precedence climbing over the tokens of
// lexer.h, building the node tree of node.h. Nesting is bounded, so hostile
// or runaway texts give a syntax error instead of exhausting the stack.
// A Program owns what its text compiled to: its tree, its code, or both.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/eval/node.h"

namespace kvel::eval {

inline constexpr size_t kMaxTextBytes = 64 * 1024;
inline constexpr int kMaxNesting = 128;    // parentheses, calls, blocks, unary operators
inline constexpr int kMaxTreeDepth = 400;  // node depth of the finished tree

// Never throws. A text that does not compile gives a Program whose error says
// why. A text made only of what the VM runs itself is compiled straight from
// its tokens (token_compiler.h); the others get their node tree.
std::shared_ptr<Program> compile_text(Runtime& rt, std::string_view text);
// The same into a program made or used before. Pre: p holds no text's
// compilation (fresh, or emptied by the cache); its text's storage is reused.
void compile_text(Runtime& rt, std::string_view text, Program& p);

// The node tree of a program that compiled, built now when the program was
// compiled from its tokens (an assignment through a macro needs it);
// nullptr when the text has none.
const Node* program_tree(Runtime& rt, Program& p);

// What the two parsers share. Binding strength of a binary operator, 0 for
// other tokens: 1 .OR., 2 .AND., (3 is .NOT., a prefix), 4 relations, 5 + -,
// 6 * / %, 7 ** ^.
inline int precedence(Tok k) {
  switch (k) {
    case Tok::Or:
      return 1;
    case Tok::And:
      return 2;
    case Tok::Eq:
    case Tok::EqEq:
    case Tok::Ne:
    case Tok::Lt:
    case Tok::Le:
    case Tok::Gt:
    case Tok::Ge:
    case Tok::Dollar:
      return 4;
    case Tok::Plus:
    case Tok::Minus:
      return 5;
    case Tok::Star:
    case Tok::Slash:
    case Tok::Percent:
      return 6;
    case Tok::Power:
      return 7;
    default:
      return 0;
  }
}
// The operator of an arithmetic or relational token (precedence 5-7 or 4).
BinOp arith_op(Tok k);
CmpOp compare_op(Tok k);
// An assignment token: false for other tokens; *op is the operator of a
// compound one ("+=": Add), *compound false for ":=".
bool assignment(Tok k, bool* compound, BinOp* op);

// The parameter names between the bars of a block literal, read up to the
// closing bar (left in place); the syntax error, or nullptr.
const char* read_params(TokenCursor& c, std::vector<std::string_view>& params);

// The parameters of the block literals being read, innermost last. The
// names view the text, which must outlive the scopes.
class BlockScopes {
 public:
  void open(std::vector<std::string_view> params, BlockProto* proto) {
    scopes_.push_back({std::move(params), proto});
  }
  void close() { scopes_.pop_back(); }
  const std::vector<std::string_view>& params(size_t up) const {
    return scopes_[scopes_.size() - 1 - up].params;
  }
  // The parameter of that name in the innermost block that has one: the
  // frames out and the slot. Every block between the reference and the
  // parameter's own block keeps its frame alive for the inner one to reach.
  bool find(std::string_view name, size_t* up, size_t* index);

 private:
  struct Scope {
    std::vector<std::string_view> params;
    BlockProto* proto;
  };
  std::vector<Scope> scopes_;
};

// The value of a number literal, with the width the language gives it.
Value number_literal(const Token& t);

}  // namespace kvel::eval
