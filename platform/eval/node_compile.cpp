// The translation of a parse tree to instructions: each node's compile()
// writes code that leaves the node's value on the operand stack (one slot
// more than before), with the results, errors and order of evaluation of
// the walker in nodes.cpp. A node that cannot keep those in instructions
// hands itself to Emitter::tree(), and the code walks it.
#include <cstdint>
#include <vector>

#include "platform/eval/compiler.h"
#include "platform/eval/nodes.h"
#include "platform/eval/ops.h"

namespace kvel::eval {

void Node::compile(Emitter& e) const { e.tree(this); }

}  // namespace kvel::eval

namespace kvel::eval::nodes {

// ---- literals ---------------------------------------------------------------

void Const::compile(Emitter& e) const { e.constant(v_); }

void ArrayLit::compile(Emitter& e) const {
  if (items_.size() > 0xffff) return e.tree(this);
  for (const NodePtr& n : items_) {
    if (n)
      n->compile(e);
    else
      e.emit(Op::Nil, 1);
  }
  int n = static_cast<int>(items_.size());
  e.emit(Op::Array, 1 - n, 0, static_cast<uint16_t>(n));
}

void List::compile(Emitter& e) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) e.emit(Op::Pop, -1);
    items_[i]->compile(e);
  }
}

// ---- variables --------------------------------------------------------------

void Local::compile(Emitter& e) const {
  e.emit(Op::Local, 1, static_cast<uint8_t>(up_), 0, static_cast<uint32_t>(index_));
}

void Name::compile(Emitter& e) const { e.emit(Op::Name, 1, 0, 0, e.name(name_)); }

void MemvarRef::compile(Emitter& e) const { e.emit(Op::Memvar, 1, 0, 0, e.name(name_)); }

// ---- macros -----------------------------------------------------------------

// The parts go on the stack and the macro takes them from there; with more
// than one variable part the tree keeps its order of evaluation (it stops at
// the first part that is not a text).
void MacroName::compile(Emitter& e) const {
  size_t vars = 0;
  for (const auto& pr : parts_) vars += pr.second ? 1 : 0;
  if (vars > 1 || parts_.size() > 0xffff) return e.tree(this);
  for (const auto& [lit, var] : parts_) {
    if (var)
      var->compile(e);
    else
      e.constant(Value::string(lit));
  }
  int n = static_cast<int>(parts_.size());
  e.emit(Op::Macro, 1 - n, 0, static_cast<uint16_t>(n));
}

void MacroExpr::compile(Emitter& e) const {
  e_->compile(e);
  e.emit(Op::Macro, 0, 0, 1);
}

// ---- calls ------------------------------------------------------------------

void Call::compile(Emitter& e) const {
  const std::vector<CallArg>& args = args_.items();
  if (args_.has_ref() || args.size() > 0xffff) return e.tree(this);
  uint32_t site = e.call(name_);
  // A function unknown when the text was compiled is looked for before
  // its arguments run, as the walker does.
  if (!fn_) e.emit(Op::FnCheck, 0, 0, 0, site);
  for (const CallArg& a : args) {
    if (a.node)
      a.node->compile(e);
    else
      e.emit(Op::Nil, 1);
  }
  e.emit(Op::Call, 1 - static_cast<int>(args.size()), 0, static_cast<uint16_t>(args.size()),
         site);
  e.code().calls[site].after = e.here();
}

namespace {

void branch(Emitter& e, const NodePtr& n) {
  if (n)
    n->compile(e);
  else
    e.emit(Op::Nil, 1);
}

}  // namespace

// cond IifTest(else) a Jump(end) else: b end: -- a failed test that gets no
// logical substitute takes the jump before "else" to the end.
void IIf::compile(Emitter& e) const {
  c_->compile(e);
  uint32_t test = e.emit(Op::IifTest, -1);
  int d = e.depth();
  branch(e, a_);
  uint32_t jump = e.emit(Op::Jump, 0);
  e.land(test);
  e.set_depth(d);
  branch(e, b_);
  e.land(jump);
}

// ---- operators --------------------------------------------------------------

// Integer steps between constants are done here (they cannot fail); a
// constant operand is part of its instruction.
void Arith::compile(Emitter& e) const {
  size_t k = 0;
  const auto* c0 = dynamic_cast<const Const*>(first_.get());
  if (c0 && c0->value().is_integer()) {
    Value acc = c0->value();
    for (; k < rest_.size(); ++k) {
      const auto* ck = dynamic_cast<const Const*>(rest_[k].second.get());
      if (!ck || !fold_integers(rest_[k].first, acc, ck->value())) break;
    }
    e.constant(std::move(acc));
  } else {
    first_->compile(e);
  }
  for (; k < rest_.size(); ++k) {
    const auto& [op, n] = rest_[k];
    if (const auto* ck = dynamic_cast<const Const*>(n.get())) {
      e.emit(Op::ArithConst, 0, static_cast<uint8_t>(op), 0, e.add_constant(ck->value()));
    } else {
      n->compile(e);
      e.emit(Op::Arith, -1, static_cast<uint8_t>(op));
    }
  }
}

void Logic::compile(Emitter& e) const {
  std::vector<uint32_t> exits;
  items_[0]->compile(e);
  for (size_t i = 1; i < items_.size(); ++i) {
    exits.push_back(e.emit(Op::AndOr, -1, and_ ? 1 : 0));
    items_[i]->compile(e);
  }
  for (uint32_t x : exits) e.land(x);
}

void Negate::compile(Emitter& e) const {
  a_->compile(e);
  e.emit(Op::Negate, 0);
}

void Not::compile(Emitter& e) const {
  a_->compile(e);
  e.emit(Op::Not, 0);
}

void Compare::compile(Emitter& e) const {
  a_->compile(e);
  b_->compile(e);
  e.emit(Op::Compare, -1, static_cast<uint8_t>(op_));
}

// Only an assignment to a block parameter is an instruction; others walk.
void Assign::compile(Emitter& e) const {
  const auto* l = dynamic_cast<const Local*>(t_.get());
  if (!l) return e.tree(this);
  v_->compile(e);
  e.emit(Op::StoreLocal, 0, static_cast<uint8_t>(l->up()), 0, static_cast<uint32_t>(l->index()));
}

void Compound::compile(Emitter& e) const {
  const auto* l = dynamic_cast<const Local*>(t_.get());
  if (!l) return e.tree(this);
  l->compile(e);
  v_->compile(e);
  e.emit(Op::Arith, -1, static_cast<uint8_t>(op_));
  e.emit(Op::StoreLocal, 0, static_cast<uint8_t>(l->up()), 0, static_cast<uint32_t>(l->index()));
}

// AppendBegin, (piece AppendStep)..., AppendEnd, Jump(end), the plain
// assignment, end.
void Append::compile(Emitter& e) const {
  AppendSite s;
  if (const auto* l = dynamic_cast<const Local*>(&target_)) {
    s.local = true;
    s.up = static_cast<uint8_t>(l->up());
    s.index = static_cast<uint32_t>(l->index());
  } else if (const auto* n = dynamic_cast<const Name*>(&target_)) {
    s.index = e.name(n->name());
  } else if (const auto* m = dynamic_cast<const MemvarRef*>(&target_)) {
    s.memvar_only = true;
    s.index = e.name(m->name());
  } else {
    return plain_->compile(e);
  }
  uint32_t id = e.append(s);
  int d = e.depth();
  e.emit(Op::AppendBegin, 1, 0, 0, id);
  for (const Node* n : pieces_) {
    n->compile(e);
    e.emit(Op::AppendStep, -1, 0, 0, id);
  }
  e.emit(Op::AppendEnd, 0, 0, 0, id);
  uint32_t jump = e.emit(Op::Jump, 0);
  e.code().appends[id].plain = e.here();
  e.set_depth(d);
  plain_->compile(e);
  e.land(jump);
}

// ---- arrays -----------------------------------------------------------------

void Index::compile(Emitter& e) const {
  base_->compile(e);
  idx_->compile(e);
  e.emit(Op::Index, -1);
}

}  // namespace kvel::eval::nodes
