// One pass from tokens to code. The grammar and its limits are the parser's
// (parser.cpp), for the part of it the VM runs itself; at anything else the
// pass gives up and the parser reads the text again. The code written is the
// code the nodes would write for the same text, or code that gives the same
// results (integer constants are folded a little further).
#include "platform/eval/token_compiler.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/eval/compiler.h"
#include "platform/eval/parser.h"
#include "platform/eval/state.h"

namespace kvel::eval {

namespace {

// Thrown to leave the text to the parser.
struct GiveUp {};

// A text with "&name" in it is substituted at run time (a node).
bool has_macro(std::string_view s) {
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    char n = s[i + 1];
    if (s[i] == '&' && ((n >= 'A' && n <= 'Z') || (n >= 'a' && n <= 'z') || n == '_')) return true;
  }
  return false;
}

// An operand whose instructions are not written yet: a constant or a
// variable is written when its use is known (folded, or assigned to), all
// else as it is read. `depth` is at least that of the parser's node for the
// same text, so the parser's limit on it is kept.
struct Expr {
  enum class Kind : uint8_t { Written, Const, Local, Name, Memvar, Block };
  Kind kind = Kind::Written;
  uint8_t up = 0;  // Local: frames out
  // Const: the constant in the code; Local: the slot; Name, Memvar: the
  // name site; Block: the node in TokenCompiler::blocks_.
  uint32_t index = 0;
  int depth = 1;
};
static_assert(sizeof(Expr) <= 16, "returned in registers");

class TokenCompiler : TokenCursor {
 public:
  TokenCompiler(Runtime& rt, const std::vector<Token>& toks, std::string_view src, CodeDraft& draft)
      : TokenCursor(toks), rt_(rt), st_(state(rt)), src_(src), top_(draft), e_(&top_emitter_) {}

  // The whole text: a lone block literal is kept as the program's tree (it
  // makes its block when run); else the code.
  void program(Program& prog) {
    if (at(Tok::End)) throw GiveUp{};
    Expr x = list();
    expect(Tok::End);
    if (x.kind == Expr::Kind::Block) {
      top_.clear();
      prog.root = std::move(blocks_[x.index]);
      return;
    }
    write(x);
    prog.code = e_->finish();
  }

 private:
  void expect(Tok k) {
    if (!accept(k)) throw GiveUp{};
  }
  static void check(int depth) {
    if (depth > kMaxTreeDepth) throw GiveUp{};
  }

  struct Nest {
    explicit Nest(TokenCompiler& c) : c_(c) {
      if (++c_.nesting_ > kMaxNesting) throw GiveUp{};
    }
    ~Nest() { --c_.nesting_; }
    TokenCompiler& c_;
  };

  CodeDraft& draft() { return e_->code(); }

  // Writes the operand's instructions (one value on the stack).
  void write(Expr& x) {
    switch (x.kind) {
      case Expr::Kind::Written:
        return;
      case Expr::Kind::Const:
        e_->emit(Op::Const, 1, 0, 0, x.index);
        break;
      case Expr::Kind::Local:
        e_->emit(Op::Local, 1, x.up, 0, x.index);
        break;
      case Expr::Kind::Name:
        e_->emit(Op::Name, 1, 0, 0, x.index);
        break;
      case Expr::Kind::Memvar:
        e_->emit(Op::Memvar, 1, 0, 0, x.index);
        break;
      case Expr::Kind::Block:
        e_->own_tree(std::move(blocks_[x.index]));
        break;
    }
    x.kind = Expr::Kind::Written;
  }

  Expr constant(Value v) {
    Expr x;
    x.kind = Expr::Kind::Const;
    x.index = e_->add_constant(std::move(v));
    return x;
  }

  // The name's site with its symbol resolved already.
  uint32_t name_site(Symbol* sym) {
    uint32_t k = e_->name(sym->name);
    NameSite& s = draft().names[k];
    s.owner = &rt_.memvars();
    s.sym = sym;
    return k;
  }

  static Expr written(int depth) {
    check(depth);
    Expr x;
    x.depth = depth;
    return x;
  }

  // expr (, expr)* ; a single one is returned as it is.
  Expr list() {
    Expr first = expr();
    if (!at(Tok::Comma)) return first;
    write(first);
    int depth = first.depth + 1;
    while (accept(Tok::Comma)) {
      e_->emit(Op::Pop, -1);
      Expr x = expr();
      write(x);
      depth = std::max(depth, x.depth + 1);
    }
    return written(depth);
  }

  Expr expr() {
    Nest nest(*this);
    Expr lhs = binary(1);
    bool compound = true;
    BinOp op = BinOp::Add;
    if (!assignment(peek().kind, &compound, &op)) return lhs;
    // Only a block parameter is stored by the VM; "v += e" and "v := v + ..."
    // are appends, whose in-place form the nodes know.
    if (lhs.kind != Expr::Kind::Local || (compound && op == BinOp::Add)) throw GiveUp{};
    if (!compound && peek(1).kind == Tok::Ident && peek(2).kind == Tok::Plus &&
        same_name(peek(1).text, scopes_.params(lhs.up)[lhs.index]))
      throw GiveUp{};
    take();
    if (compound) e_->emit(Op::Local, 1, lhs.up, 0, lhs.index);
    Expr rhs = expr();
    write(rhs);
    if (compound) e_->emit(Op::Arith, -1, static_cast<uint8_t>(op));
    e_->emit(Op::StoreLocal, 0, lhs.up, 0, lhs.index);
    return written(std::max(lhs.depth, rhs.depth) + 1);
  }

  // Operators at and above `min`. A run of one kind of operator is one
  // chain, as in the nodes: the exits of .AND./.OR. land at its end.
  Expr binary(int min) {
    Expr lhs;
    if (at(Tok::Not)) {
      Nest nest(*this);
      take();
      Expr x = binary(4);  // .NOT. a > b is .NOT. (a > b)
      write(x);
      e_->emit(Op::Not, 0);
      lhs = written(x.depth + 1);
    } else {
      lhs = unary();
    }
    int chain = 0;                 // 1-7: the precedence of the chain lhs is; 0: none
    size_t exits = exits_.size();  // this chain's .AND./.OR. exits from here
    for (;;) {
      Tok k = peek().kind;
      int p = precedence(k);
      if (p == 0 || p < min) break;
      take();
      if (p != chain || p == 4) land(exits);
      int depth = p == chain && p != 4 ? lhs.depth : lhs.depth + 1;
      if (p <= 2) {
        write(lhs);
        exits_.push_back(e_->emit(Op::AndOr, -1, k == Tok::And ? 1 : 0));
        Expr rhs = binary(p + 1);
        write(rhs);
        lhs = written(std::max(depth, rhs.depth + 1));
      } else if (p == 4) {
        write(lhs);
        Expr rhs = binary(p + 1);
        write(rhs);
        e_->emit(Op::Compare, -1, static_cast<uint8_t>(compare_op(k)));
        lhs = written(std::max(depth, rhs.depth + 1));
      } else {
        lhs = arith(arith_op(k), std::move(lhs), p, depth);
      }
      chain = p;
    }
    land(exits);
    return lhs;
  }

  // Lands the exits from `from` on, here.
  void land(size_t from) {
    for (size_t i = from; i < exits_.size(); ++i) e_->land(exits_[i]);
    exits_.resize(from);
  }

  // lhs op (operand of precedence above p). Two integer constants give
  // their exact result, as the VM would; a constant operand is part of the
  // instruction.
  Expr arith(BinOp op, Expr lhs, int p, int depth) {
    CodeDraft& d = draft();
    bool lhs_const = lhs.kind == Expr::Kind::Const && d.consts[lhs.index].is_integer();
    write(lhs);
    size_t mark = d.ins.size();
    Expr rhs = binary(p + 1);
    depth = std::max(depth, rhs.depth + 1);
    if (rhs.kind != Expr::Kind::Const) {
      write(rhs);
      e_->emit(Op::Arith, -1, static_cast<uint8_t>(op));
      return written(depth);
    }
    if (lhs_const && d.ins.size() == mark && d.ins.back().c + 2 == d.consts.size() &&
        fold_integers(op, d.consts[d.consts.size() - 2], d.consts.back())) {
      // The result takes the place of lhs's constant, whose instruction is
      // taken back.
      d.consts.pop_back();
      d.ins.pop_back();
      e_->set_depth(e_->depth() - 1);
      Expr x = written(depth);
      x.kind = Expr::Kind::Const;
      x.index = static_cast<uint32_t>(d.consts.size() - 1);
      return x;
    }
    e_->emit(Op::ArithConst, 0, static_cast<uint8_t>(op), 0, rhs.index);
    return written(depth);
  }

  // Unary minus binds tighter than "**": -2 ** 2 is 4.
  Expr unary() {
    Tok k = peek().kind;
    if (k == Tok::Plus || k == Tok::Inc || k == Tok::Dec) throw GiveUp{};
    if (k == Tok::Minus) {
      Nest nest(*this);
      take();
      Expr x = unary();
      write(x);
      e_->emit(Op::Negate, 0);
      return written(x.depth + 1);
    }
    return postfix(primary());
  }

  Expr postfix(Expr x) {
    for (;;) {
      if (accept(Tok::LBracket)) {
        Nest nest(*this);
        int depth = x.depth;
        do {
          write(x);
          Expr i = expr();
          write(i);
          e_->emit(Op::Index, -1);
          depth = std::max(depth, i.depth) + 1;
          x = written(depth);
        } while (accept(Tok::Comma));
        expect(Tok::RBracket);
      } else if (at(Tok::Colon) || at(Tok::Inc) || at(Tok::Dec)) {
        throw GiveUp{};  // messages and ++/-- are the nodes'
      } else {
        return x;
      }
    }
  }

  Expr primary() {
    const Token& t = take();
    switch (t.kind) {
      case Tok::Number:
        return constant(number_literal(t));
      case Tok::String:
        if (has_macro(t.text)) throw GiveUp{};
        return constant(st_.text_constant(t.text));
      case Tok::True:
      case Tok::False:
        return constant(Value::logical(t.kind == Tok::True));
      case Tok::Ident:
        if (accept(Tok::LParen)) {
          Nest nest(*this);
          if (same_name(t.text, "IIF") || same_name(t.text, "IF")) return iif();
          return call(t.text);
        }
        if (accept(Tok::Arrow)) return memvar(t.text);
        if (same_name(t.text, "NIL")) return constant(Value());
        return variable(t.text);
      case Tok::LParen: {
        Nest nest(*this);
        Expr e = list();
        expect(Tok::RParen);
        if (at(Tok::Arrow)) throw GiveUp{};
        return e;
      }
      case Tok::LBrace: {
        Nest nest(*this);
        if (!at(Tok::Pipe)) return array();
        return block(t.pos);
      }
      case Tok::MacroParen: {
        Nest nest(*this);
        Expr e = list();
        expect(Tok::RParen);
        write(e);
        e_->emit(Op::Macro, 0, 0, 1);
        return written(e.depth + 1);
      }
      case Tok::Macro:
        // A macro naming a function or an alias is the nodes'.
        if (at(Tok::LParen) || at(Tok::Arrow)) throw GiveUp{};
        return macro_name(t.text);
      default:
        throw GiveUp{};
    }
  }

  // After "{" that is not a block: items up to "}"; a missing item is NIL.
  Expr array() {
    if (accept(Tok::RBrace)) {
      e_->emit(Op::Array, 1);
      return written(1);
    }
    int depth = 1, n = 0;
    for (;;) {
      if (at(Tok::Comma) || at(Tok::RBrace)) {
        e_->emit(Op::Nil, 1);
      } else {
        Expr x = expr();
        write(x);
        depth = std::max(depth, x.depth + 1);
      }
      ++n;
      if (accept(Tok::RBrace)) break;
      expect(Tok::Comma);
    }
    if (n > 0xffff) throw GiveUp{};
    e_->emit(Op::Array, 1 - n, 0, static_cast<uint16_t>(n));
    return written(depth);
  }

  // A name with macro parts ("&v", "a&v.b"): the literal pieces and the
  // variable go on the stack, the macro joins them. With more than one
  // variable the nodes keep their order of evaluation.
  Expr macro_name(std::string_view s) {
    std::vector<MacroPart> parts = macro_parts(s);
    if (parts.size() > 0xffff) throw GiveUp{};
    bool var_seen = false;
    for (const MacroPart& p : parts) {
      if (p.is_var && (var_seen || p.text.empty())) throw GiveUp{};
      var_seen = var_seen || p.is_var;
      Expr x = p.is_var ? variable(p.text) : constant(Value::string(p.text));
      write(x);
    }
    int n = static_cast<int>(parts.size());
    e_->emit(Op::Macro, 1 - n, 0, static_cast<uint16_t>(n));
    return written(2);
  }

  // After "alias->": only M->name and MEMVAR->name are the VM's.
  Expr memvar(std::string_view alias) {
    if (!(same_name(alias, "M") || same_name(alias, "MEMVAR")) || !at(Tok::Ident)) throw GiveUp{};
    Expr x;
    x.kind = Expr::Kind::Memvar;
    x.index = name_site(symbol(take().text));
    return x;
  }

  // A bare name: a block parameter in scope, else a field or memory variable.
  Expr variable(std::string_view name) {
    Expr x;
    size_t up = 0, index = 0;
    if (scopes_.find(name, &up, &index)) {
      if (up > 255) throw GiveUp{};
      x.kind = Expr::Kind::Local;
      x.up = static_cast<uint8_t>(up);
      x.index = static_cast<uint32_t>(index);
      return x;
    }
    x.kind = Expr::Kind::Name;
    x.index = name_site(symbol(name));
    return x;
  }

  Symbol* symbol(std::string_view name) {
    EvalState::NameMemo& m = st_.name_memo(name);
    if (!m.sym) m.sym = rt_.memvars().intern(name);
    return m.sym;
  }

  // One argument: a missing one is NIL; a reference is the nodes'.
  int argument() {
    if (at(Tok::Comma) || at(Tok::RParen)) {
      e_->emit(Op::Nil, 1);
      return 1;
    }
    if (at(Tok::At)) throw GiveUp{};
    Expr x = expr();
    write(x);
    return x.depth + 1;
  }

  // After "name(": the arguments up to and including ")". A function
  // unknown now is looked for before its arguments run, as the nodes do.
  Expr call(std::string_view name) {
    EvalState::NameMemo& m = st_.name_memo(name);
    if (!m.fn) m.fn = rt_.registry().find(name);
    const Function* fn = m.fn;
    uint32_t site = e_->call(fn ? fn->name : symbol(name)->name);
    if (fn) {
      draft().calls[site].reg = &rt_.registry();
      draft().calls[site].fn = fn;
    } else {
      e_->emit(Op::FnCheck, 0, 0, 0, site);
    }
    int depth = 1;
    size_t n = 0;
    if (!accept(Tok::RParen)) {
      for (;;) {
        depth = std::max(depth, argument());
        ++n;
        if (accept(Tok::RParen)) break;
        expect(Tok::Comma);
      }
    }
    if (n > 0xffff) throw GiveUp{};
    e_->emit(Op::Call, 1 - static_cast<int>(n), 0, static_cast<uint16_t>(n), site);
    draft().calls[site].after = e_->here();
    return written(depth);
  }

  // After "IIF(": cond IifTest(else) a Jump(end) else: b end.
  Expr iif() {
    if (at(Tok::Comma) || at(Tok::RParen) || at(Tok::At)) throw GiveUp{};
    Expr c = expr();
    write(c);
    uint32_t test = e_->emit(Op::IifTest, -1);
    int d = e_->depth();
    expect(Tok::Comma);
    int depth = std::max(c.depth, argument() - 1);
    uint32_t jump = e_->emit(Op::Jump, 0);
    e_->land(test);
    e_->set_depth(d);
    if (accept(Tok::Comma)) {
      depth = std::max(depth, argument() - 1);
    } else {
      e_->emit(Op::Nil, 1);
    }
    expect(Tok::RParen);
    e_->land(jump);
    return written(depth + 1);
  }

  // After "{": |params| body }. The body is compiled into the block's own
  // code; the literal is a node that makes a block of it when run.
  Expr block(size_t start) {
    expect(Tok::Pipe);
    auto proto = std::make_shared<BlockProto>();
    std::vector<std::string_view> params;
    if (read_params(*this, params)) throw GiveUp{};
    expect(Tok::Pipe);
    proto->nparams = static_cast<int>(params.size());
    scopes_.open(std::move(params), proto.get());
    CodeDraft body;
    Emitter be(body);
    Emitter* outer = e_;
    e_ = &be;
    int depth = 1;
    if (at(Tok::RBrace)) {
      be.emit(Op::Nil, 1);
    } else {
      for (bool first = true;; first = false) {
        if (!first) be.emit(Op::Pop, -1);
        Expr x = expr();
        write(x);
        depth = std::max(depth, x.depth + 1);
        if (!accept(Tok::Comma)) break;
      }
    }
    e_ = outer;
    scopes_.close();
    size_t end = peek().pos + 1;
    expect(Tok::RBrace);
    proto->code = be.finish();
    proto->source = std::string(src_.substr(start, end - start));
    Expr x = written(depth);
    x.kind = Expr::Kind::Block;
    x.index = static_cast<uint32_t>(blocks_.size());
    blocks_.push_back(make_block(std::move(proto)));
    blocks_.back()->depth = depth;
    return x;
  }

  Runtime& rt_;
  EvalState& st_;
  std::string_view src_;
  CodeDraft& top_;
  Emitter top_emitter_{top_};
  Emitter* e_;
  int nesting_ = 0;
  BlockScopes scopes_;
  std::vector<NodePtr> blocks_;  // block literals read and not yet written
  std::vector<uint32_t> exits_;  // .AND./.OR. jumps of the chains being read
};

}  // namespace

bool compile_tokens(Runtime& rt, const std::vector<Token>& toks, Program& prog) {
  CodeDraft& draft = state(rt).draft;
  try {
    TokenCompiler c(rt, toks, prog.text, draft);
    c.program(prog);
    return true;
  } catch (const GiveUp&) {
    draft.clear();
    return false;
  }
}

}  // namespace kvel::eval
