/*
 * Turns expression text into a Program. compile_text keeps the text, rejects it when over the byte
 * limit, tokenizes it into the runtime state's shared token vector, and then either hands the
 * tokens to the direct compiler or runs the recursive-descent Parser below. The Parser reports
 * every syntax problem by throwing SyntaxError, which only parse_tree catches and records in the
 * program's error. Nest guards bound how deep the recursion may go, and checked() bounds the depth
 * of the finished tree. BlockScopes resolves bare names to block parameters while block literals
 * are read. program_tree builds a tree later, on demand, for programs the direct compiler handled.
 */
#include "platform/eval/parser.h"

#include "platform/eval/state.h"
#include "platform/eval/token_compiler.h"

#include <string>
#include <utility>
#include <vector>

namespace kvel::eval {

namespace {

// Uppercases ASCII letters only and leaves other bytes as they are; keywords, aliases and names
// are matched through this.
std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return r;
}

// Carries a parse error's message from wherever it is thrown up to parse_tree, so it never leaves
// this file.
struct SyntaxError {
  std::string what;
};

// Walks the token vector through the privately inherited cursor and builds nodes bottom-up; one
// Parser parses one program.
class Parser : TokenCursor {
 public:
  Parser(Runtime& rt, const std::vector<Token>& toks) : TokenCursor(toks), rt_(rt) {}

  NodePtr program() {
    // A program with no tokens fails here; after the list, expect(End) makes any trailing token an
    // error.
    if (peek().kind == Tok::End) fail("empty expression");
    NodePtr n = list(Tok::End);
    expect(Tok::End);
    return n;
  }

 private:
  [[noreturn]] void fail(const std::string& what) { throw SyntaxError{what}; }
  void expect(Tok k) {
    // The message tells running out of tokens apart from meeting the wrong one.
    if (!accept(k)) fail(at(Tok::End) ? "unexpected end" : "unexpected token");
  }

  // Counts nesting for the lifetime of one recursive descent step.
  struct Nest {
    // Counts levels on construction and decrements on scope exit, so with kMaxNesting 128 the
    // 129th open level fails before recursing further.
    explicit Nest(Parser& p) : p_(p) {
      if (++p_.nesting_ > kMaxNesting) p_.fail("expression too deeply nested");
    }
    ~Nest() { --p_.nesting_; }
    Parser& p_;
  };

  NodePtr checked(NodePtr n) {
    // Each node carries its depth, so this test is applied after every node built from children.
    if (n->depth > kMaxTreeDepth) fail("expression too complex");
    return n;
  }

  // expr (, expr)* up to the closing token, which is left in place.
  NodePtr list(Tok close) {
    std::vector<NodePtr> items;
    items.push_back(expr());
    while (accept(Tok::Comma)) items.push_back(expr());
    // A lone item is returned bare, so "(a)" yields a's own node rather than a one-item list.
    if (items.size() == 1) return std::move(items[0]);
    return checked(make_list(std::move(items)));
  }

  NodePtr expr() {
    // The left side is parsed as a binary expression first; only a following assignment token
    // turns it into a target, which must be an lvalue.
    Nest nest(*this);
    NodePtr lhs = binary(1);
    BinOp op{};
    // assignment() overwrites compound for assignment tokens; for other tokens it returns false
    // and the value is unused.
    bool compound = true;
    if (!assignment(peek().kind, &compound, &op)) return lhs;
    if (!lhs->lvalue()) fail("assignment to a value");
    take();
    NodePtr rhs = expr();  // right-associative: x := y := 3
    return checked(compound ? make_compound(op, std::move(lhs), std::move(rhs))
                            : make_assign(std::move(lhs), std::move(rhs)));
  }

  // Precedence climbing: operators weaker than min end the loop and are left for a caller. The
  // right operand is parsed at p + 1, so equal-precedence operators group to the left, including
  // "**": 2 ** 3 ** 2 is (2 ** 3) ** 2, which is 64.
  NodePtr binary(int min) {
    NodePtr lhs;
    if (at(Tok::Not)) {
      Nest nest(*this);
      take();
      // The operand is parsed at level 4, so relations fall inside .NOT. while .AND. and .OR. do
      // not: .NOT. a .AND. b is (.NOT. a) .AND. b.
      lhs = checked(make_not(binary(4)));  // .NOT. a > b is .NOT. (a > b)
    } else {
      lhs = unary();
    }
    for (;;) {
      Tok k = peek().kind;
      int p = precedence(k);
      if (p == 0 || p < min) return lhs;
      take();
      NodePtr rhs = binary(p + 1);
      // Logic tokens come first, then level 4 relations; every remaining operator goes through
      // arith_op, where "+" falls to its default Add.
      if (k == Tok::Or || k == Tok::And)
        lhs = make_logic(k == Tok::And, std::move(lhs), std::move(rhs));
      else if (p == 4)
        lhs = make_compare(compare_op(k), std::move(lhs), std::move(rhs));
      else
        lhs = make_binary(arith_op(k), std::move(lhs), std::move(rhs));
      lhs = checked(std::move(lhs));
    }
  }

  // Unary minus binds tighter than "**": -2 ** 2 is 4.
  NodePtr unary() {
    Tok k = peek().kind;
    if (k == Tok::Minus || k == Tok::Plus || k == Tok::Inc || k == Tok::Dec) {
      Nest nest(*this);
      take();
      NodePtr x = unary();
      if (k == Tok::Minus) return checked(make_negate(std::move(x)));
      if (k == Tok::Plus) return checked(make_plus(std::move(x)));
      // Prefix ++ and -- need a variable, element or other lvalue; the true argument marks the
      // prefix form, and postfix() passes false.
      if (!x->lvalue()) fail("++ or -- needs a variable");
      return checked(make_incdec(std::move(x), k == Tok::Inc, true));
    }
    return postfix(primary());
  }

  // Applies suffixes left to right until none matches. "a[1,2]" becomes two nested index nodes,
  // the same as "a[1][2]". A postfix ++ on a non-lvalue is left unconsumed, so the caller then
  // meets it as an unexpected token.
  NodePtr postfix(NodePtr n) {
    for (;;) {
      if (accept(Tok::LBracket)) {
        Nest nest(*this);
        n = checked(make_index(std::move(n), expr()));
        while (accept(Tok::Comma)) n = checked(make_index(std::move(n), expr()));
        expect(Tok::RBracket);
      } else if (at(Tok::Colon) && peek(1).kind == Tok::Ident) {
        take();
        std::string name(take().text);
        if (accept(Tok::LParen)) {
          Nest nest(*this);
          n = checked(make_send(std::move(n), std::move(name), args(), true));
        } else {
          n = checked(make_send(std::move(n), std::move(name), {}, false));
        }
      } else if ((at(Tok::Inc) || at(Tok::Dec)) && n->lvalue()) {
        bool inc = take().kind == Tok::Inc;
        n = checked(make_incdec(std::move(n), inc, false));
      } else {
        return n;
      }
    }
  }

  // Arguments after "(", up to and including ")".
  std::vector<CallArg> args() {
    std::vector<CallArg> out;
    // "()" gives no arguments at all, while "f(,1)" gives two, the first with a null node.
    if (accept(Tok::RParen)) return out;
    for (;;) {
      CallArg a;
      // A missing argument leaves the CallArg default, with no node and not by reference.
      if (at(Tok::Comma) || at(Tok::RParen)) {
        // a missing argument
      } else if (at(Tok::At) && (peek(1).kind == Tok::Ident) &&
                 (peek(2).kind == Tok::Comma || peek(2).kind == Tok::RParen)) {
        take();
        a.node = variable(take().text);
        a.by_ref = true;
      } else if (at(Tok::At) && peek(1).kind == Tok::Ident && peek(2).kind == Tok::Arrow &&
                 peek(3).kind == Tok::Ident &&
                 (peek(4).kind == Tok::Comma || peek(4).kind == Tok::RParen) &&
                 (upper(peek(1).text) == "M" || upper(peek(1).text) == "MEMVAR")) {
        // @M->name and @MEMVAR->name: the memory variable, never a field.
        take();
        // These three takes skip "@", the alias and "->"; the fourth take below is the variable's
        // name.
        take();
        take();
        a.node = make_memvar(rt_, upper(take().text));
        a.by_ref = true;
      } else {
        a.node = expr();
      }
      out.push_back(std::move(a));
      if (accept(Tok::RParen)) return out;
      expect(Tok::Comma);
    }
  }

  // A bare name: a block parameter in scope, else a field or memory variable.
  NodePtr variable(std::string_view name) {
    size_t up = 0, index = 0;
    // Block parameters are searched first, so they shadow fields and memory variables of the same
    // name.
    if (scopes_.find(name, &up, &index))
      return make_local(static_cast<int>(up), static_cast<int>(index));
    return make_name(rt_, upper(name));
  }

  NodePtr macro_node(const Token& t) {
    std::vector<std::pair<std::string, NodePtr>> parts;
    // Variable parts are resolved now, so a macro inside a block may name the block's parameters.
    for (const MacroPart& p : macro_parts(t.text)) {
      if (p.is_var)
        parts.emplace_back(std::string(), variable(p.text));
      else
        parts.emplace_back(p.text, nullptr);
    }
    return make_macro(std::move(parts));
  }

  // After "->": a field name or "(expr)" evaluated in the area.
  NodePtr alias_tail(AliasKind kind, std::string alias, NodePtr alias_node) {
    if (accept(Tok::LParen)) {
      Nest nest(*this);
      NodePtr e = list(Tok::RParen);
      expect(Tok::RParen);
      return checked(make_alias_eval(kind, std::move(alias), std::move(alias_node), std::move(e)));
    }
    if (!at(Tok::Ident)) fail("field name expected after ->");
    std::string field = upper(take().text);
    if (kind == AliasKind::Named) {
      std::string a = upper(alias);
      if (a == "M" || a == "MEMVAR") return make_memvar(rt_, field);
      if (a == "FIELD" || a == "_FIELD") {
        // FIELD->alias->name names a field of another area.
        if (at(Tok::Arrow)) {
          take();
          // The field name just read serves as the alias: "FIELD->cust->name" names field NAME in
          // alias CUST.
          return alias_tail(AliasKind::Named, field, nullptr);
        }
        return make_current_field(field);
      }
      alias = a;
    }
    return checked(make_alias_field(kind, std::move(alias), std::move(alias_node), field));
  }

  NodePtr primary() {
    // The token is consumed before the switch, so the failure messages below concern a token
    // already taken.
    const Token& t = take();
    switch (t.kind) {
      case Tok::Number:
        return make_const(number_literal(t));
      case Tok::String:
        return make_text(std::string(t.text));
      case Tok::True:
        return make_const(Value::logical(true));
      case Tok::False:
        return make_const(Value::logical(false));
      case Tok::Ident: {
        std::string name(t.text);
        if (accept(Tok::LParen)) {
          Nest nest(*this);
          std::string u = upper(name);
          std::vector<CallArg> a = args();
          if (u == "IIF" || u == "IF") {
            // IIF and IF take two or three arguments with a condition present; a missing value
            // argument is accepted and passed on as a null node.
            if (a.size() < 2 || a.size() > 3 || !a[0].node)
              fail("IIF needs a condition and two values");
            for (auto& x : a) {
              if (x.by_ref) fail("IIF takes no references");
            }
            NodePtr other = a.size() == 3 ? std::move(a[2].node) : nullptr;
            return checked(make_iif(std::move(a[0].node), std::move(a[1].node), std::move(other)));
          }
          return checked(make_call(rt_, u, std::move(a)));
        }
        if (at(Tok::Arrow)) {
          take();
          return alias_tail(AliasKind::Named, std::move(name), nullptr);
        }
        // NIL is recognised only as a bare name; "NIL(...)" is an ordinary call and "NIL->x" an
        // alias.
        if (upper(name) == "NIL") return make_const(Value());
        return variable(name);
      }
      case Tok::Macro: {
        NodePtr m = macro_node(t);
        if (accept(Tok::LParen)) {
          Nest nest(*this);
          return checked(make_macro_call(std::move(m), args()));
        }
        if (at(Tok::Arrow)) {
          take();
          return alias_tail(AliasKind::Macro, std::string(), std::move(m));
        }
        return m;
      }
      case Tok::MacroParen: {
        Nest nest(*this);
        NodePtr e = list(Tok::RParen);
        expect(Tok::RParen);
        return checked(make_macro_expr(std::move(e)));
      }
      case Tok::LParen: {
        Nest nest(*this);
        NodePtr e = list(Tok::RParen);
        expect(Tok::RParen);
        if (at(Tok::Arrow)) {
          take();
          return alias_tail(AliasKind::Expr, std::string(), std::move(e));
        }
        return e;
      }
      case Tok::LBrace: {
        Nest nest(*this);
        // A bar right after "{" makes a block literal; otherwise it is an array.
        if (at(Tok::Pipe)) return block(t.pos);
        std::vector<NodePtr> items;
        if (accept(Tok::RBrace)) return make_array(std::move(items));
        for (;;) {
          // "{1,,2}" and "{1,}" store null elements where items are missing.
          if (at(Tok::Comma) || at(Tok::RBrace))
            items.push_back(nullptr);
          else
            items.push_back(expr());
          if (accept(Tok::RBrace)) break;
          expect(Tok::Comma);
        }
        return checked(make_array(std::move(items)));
      }
      case Tok::End:
        // fail() never returns, so these cases need no return value.
        fail("unexpected end");
      default:
        fail("unexpected token");
    }
  }

  // After "{": |params| body }
  NodePtr block(size_t start) {
    expect(Tok::Pipe);
    auto proto = std::make_shared<BlockProto>();
    std::vector<std::string_view> params;
    if (const char* error = read_params(*this, params)) fail(error);
    expect(Tok::Pipe);
    proto->nparams = static_cast<int>(params.size());
    // The scope holds the prototype so that find() can mark it when an inner block reaches its
    // parameters.
    scopes_.open(std::move(params), proto.get());
    int depth = 1;
    if (!at(Tok::RBrace)) {
      for (;;) {
        proto->body.push_back(expr());
        // The block's depth is one more than its deepest body expression, and 1 for an empty body.
        if (proto->body.back()->depth + 1 > depth) depth = proto->body.back()->depth + 1;
        if (!accept(Tok::Comma)) break;
      }
    }
    scopes_.close();
    // The "}" token's position plus one ends the slice, so the brace is included in the source.
    size_t end = peek().pos + 1;
    expect(Tok::RBrace);
    proto->source = std::string(src_.substr(start, end - start));
    NodePtr n = make_block(std::move(proto));
    n->depth = depth;
    return checked(std::move(n));
  }

 public:
  // parse_tree sets this before parsing; it must view the text whose token positions block()
  // slices.
  std::string_view src_;

 private:
  Runtime& rt_;
  int nesting_ = 0;
  BlockScopes scopes_;
};

}  // namespace

bool assignment(Tok k, bool* compound, BinOp* op) {
  *compound = true;
  switch (k) {
    case Tok::Assign:
      *compound = false;
      return true;
    case Tok::PlusAssign:
      *op = BinOp::Add;
      return true;
    case Tok::MinusAssign:
      *op = BinOp::Sub;
      return true;
    case Tok::MulAssign:
      *op = BinOp::Mul;
      return true;
    case Tok::DivAssign:
      *op = BinOp::Div;
      return true;
    case Tok::ModAssign:
      *op = BinOp::Mod;
      return true;
    case Tok::PowAssign:
      *op = BinOp::Pow;
      return true;
    default:
      return false;
  }
}

const char* read_params(TokenCursor& c, std::vector<std::string_view>& params) {
  // "||" gives no parameters. A trailing comma before the bar fails with "parameter name
  // expected", as a repeated name fails with its own message.
  if (c.at(Tok::Pipe)) return nullptr;
  for (;;) {
    if (!c.at(Tok::Ident)) return "parameter name expected";
    std::string_view p = c.take().text;
    for (std::string_view q : params) {
      if (same_name(p, q)) return "parameter named twice";
    }
    params.push_back(p);
    if (!c.accept(Tok::Comma)) return nullptr;
  }
}

bool BlockScopes::find(std::string_view name, size_t* up, size_t* index) {
  // Scopes are searched innermost first, so the nearest parameter of a name wins.
  for (size_t s = scopes_.size(); s-- > 0;) {
    const auto& ps = scopes_[s].params;
    for (size_t i = 0; i < ps.size(); ++i) {
      if (!same_name(ps[i], name)) continue;
      // Every scope from the parameter's own up to, but not including, the innermost one is
      // marked; with three open scopes and a match in the outermost, up is 2 and scopes 0 and 1
      // get heap_frame.
      for (size_t k = s; k + 1 < scopes_.size(); ++k) scopes_[k].proto->heap_frame = true;
      *up = scopes_.size() - 1 - s;
      *index = i;
      return true;
    }
  }
  return false;
}

BinOp arith_op(Tok k) {
  switch (k) {
    case Tok::Minus:
      return BinOp::Sub;
    case Tok::Star:
      return BinOp::Mul;
    case Tok::Slash:
      return BinOp::Div;
    case Tok::Percent:
      return BinOp::Mod;
    case Tok::Power:
      return BinOp::Pow;
    default:
      // Plus, and any token that is not arithmetic, map to Add.
      return BinOp::Add;
  }
}

CmpOp compare_op(Tok k) {
  switch (k) {
    case Tok::EqEq:
      return CmpOp::EqEq;
    case Tok::Ne:
      return CmpOp::Ne;
    case Tok::Lt:
      return CmpOp::Lt;
    case Tok::Le:
      return CmpOp::Le;
    case Tok::Gt:
      return CmpOp::Gt;
    case Tok::Ge:
      return CmpOp::Ge;
    case Tok::Dollar:
      return CmpOp::In;
    default:
      // "=" and any token that is not a relation map to Eq.
      return CmpOp::Eq;
  }
}

Value number_literal(const Token& t) {
  if (t.is_integer) {
    // Integers beyond 32 bits show all their digits and a blank.
    int w = (t.integer > 2147483647) ? t.digits + 1 : 0;
    return Value::integer(t.integer, w);
  }
  // The integer part is at least 10 wide; a token with digits 1 and decimals 2 gets width 10 + 3,
  // which is 13, with 2 decimals.
  int intw = t.digits + 1 > 10 ? t.digits + 1 : 10;
  return Value::number(t.number, intw + (t.decimals ? t.decimals + 1 : 0), t.decimals);
}

namespace {

// The tree of a text that tokenized; false (error set) when it does not parse.
bool parse_tree(Runtime& rt, const std::vector<Token>& toks, Program& prog) {
  try {
    Parser p(rt, toks);
    // src_ must be set before parsing, since block() slices the text by token positions.
    p.src_ = prog.text;
    prog.root = p.program();
    return true;
  } catch (const SyntaxError& e) {
    prog.error = e.what;
  } catch (const std::bad_alloc&) {
    prog.error = "expression too complex";
  }
  return false;
}

}  // namespace

std::shared_ptr<Program> compile_text(Runtime& rt, std::string_view text) {
  auto prog = std::make_shared<Program>();
  compile_text(rt, text, *prog);
  return prog;
}

void compile_text(Runtime& rt, std::string_view text, Program& prog) {
  // The text is stored first, so a program that fails still carries its text with its error.
  prog.text.assign(text);
  if (text.size() > kMaxTextBytes) {
    prog.error = "expression too long";
    return;
  }
  EvalState& st = state(rt);
  // The token vector lives in the runtime state and is refilled on each compilation.
  std::vector<Token>& toks = st.tokens;
  tokenize(prog.text, toks);
  // The tokenizer ends with a Bad token when it meets a character it cannot read.
  if (toks.back().kind == Tok::Bad) {
    prog.error = "unexpected character";
    return;
  }
  // When the direct compiler declines, the tree parser runs; any failure lands in prog.error, so
  // its result is not needed here.
  if (st.direct && compile_tokens(rt, toks, prog)) return;
  parse_tree(rt, toks, prog);
}

const Node* program_tree(Runtime& rt, Program& p) {
  // Only programs that compiled and have no tree yet are parsed again, from freshly made tokens.
  if (!p.root && p.ok()) {
    std::vector<Token> toks = tokenize(p.text);
    if (toks.back().kind != Tok::Bad) {
      // A scratch program receives the parse, so a failure leaves p's error untouched and p gets a
      // root only on success.
      Program tree;
      tree.text = p.text;
      if (parse_tree(rt, toks, tree)) p.root = std::move(tree.root);
    }
  }
  return p.root.get();
}

}  // namespace kvel::eval
