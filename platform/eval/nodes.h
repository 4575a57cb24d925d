// The node classes of a parse tree. Internal to the evaluator.
//
// The parser builds the tree through the make_...() factories of node.h and
// owns it from then on; a node owns its operands. Each node has two stages,
// kept in two files:
//   nodes.cpp         the tree walker: eval/place/ref/... run the node
//                     directly, with the Ctx of the running block;
//   node_compile.cpp  compile(Emitter&): the node's instructions for the VM
//                     (compiler.h). A node without one (Node::compile's
//                     default) is walked from inside the code.
// Both give the same results, errors and order of evaluation; a node that
// cannot say the same in instructions leaves itself to the walker.
// A tree is immutable once built, apart from the name and function caches
// some nodes keep (mutable), which only speed up the next run.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/eval/compiler.h"
#include "platform/eval/node.h"

namespace kvel::eval::nodes {

// ---- literals ---------------------------------------------------------------

class Const final : public Node {
 public:
  explicit Const(Value v) : v_(std::move(v)) {}
  Value eval(Ctx&) const override { return v_; }
  void compile(Emitter& e) const override;
  const Value& value() const { return v_; }

 private:
  Value v_;
};

// A text with "&name" in it: each is replaced by the value of the memory
// variable when that is a text, and left as written otherwise.
class MacroText final : public Node {
 public:
  explicit MacroText(std::string t) : t_(std::move(t)) {}
  Value eval(Ctx& c) const override;

 private:
  std::string t_;
};

class ArrayLit final : public Node {
 public:
  explicit ArrayLit(std::vector<NodePtr> items);
  Value eval(Ctx& c) const override;
  void compile(Emitter& e) const override;

 private:
  std::vector<NodePtr> items_;
};

class List final : public Node {
 public:
  explicit List(std::vector<NodePtr> items);
  Value eval(Ctx& c) const override;
  void compile(Emitter& e) const override;

 private:
  std::vector<NodePtr> items_;
};

// A block literal: each evaluation makes a block (nodes.cpp's CodeBlock)
// that shares the literal's BlockProto.
class BlockLit final : public Node {
 public:
  explicit BlockLit(std::shared_ptr<BlockProto> p) : p_(std::move(p)) {}
  Value eval(Ctx& c) const override;

 private:
  std::shared_ptr<BlockProto> p_;
};

// ---- variables and fields ---------------------------------------------------

// A block parameter: index_ in the frame up_ blocks out (0: the running one).
class Local final : public Node {
 public:
  Local(int depth, int index) : up_(depth), index_(index) {}
  Value eval(Ctx& c) const override;
  bool lvalue() const override { return true; }
  bool place(Ctx& c, Place& p) const override;
  Value* ref(Ctx& c) const override;
  std::string var_key() const override;
  Value* local_slot(Ctx& c) const override;
  void compile(Emitter& e) const override;
  int up() const { return up_; }
  int index() const { return index_; }

 private:
  Value* slot(Ctx& c) const;
  int up_;
  int index_;
};

// A variable named in the text: its name and the cached lookup of it.
class NamedVar : public Node {
 public:
  explicit NamedVar(std::string name) : name_(std::move(name)) { site_.name = name_; }
  bool lvalue() const override { return true; }
  // The memory variable (the handler may create it and retry).
  Value* ref(Ctx& c) const override;
  const std::string& name() const { return name_; }

 protected:
  std::string name_;
  mutable NameSite site_;
};

// A bare name: a field of the selected area when it has one, else a memvar.
class Name final : public NamedVar {
 public:
  using NamedVar::NamedVar;
  Value eval(Ctx& c) const override;
  bool place(Ctx& c, Place& p) const override;
  std::string var_key() const override;
  Symbol* memvar_symbol(Ctx& c) const override;
  void compile(Emitter& e) const override;
};

// M->name.
class MemvarRef final : public NamedVar {
 public:
  using NamedVar::NamedVar;
  Value eval(Ctx& c) const override;
  bool place(Ctx& c, Place& p) const override;
  std::string var_key() const override;
  Symbol* memvar_symbol(Ctx& c) const override;
  void compile(Emitter& e) const override;
};

// How an alias names its area: a name, an expression or macro parts.
struct AliasRef {
  AliasKind kind = AliasKind::Named;
  std::string alias;
  NodePtr node;
  // The area (0 after an error that left none); pre: rt.fields() is set.
  int area(Ctx& c) const;
};

// FIELD->name and alias->name.
class FieldRef final : public Node {
 public:
  // alias == nullptr: the selected area (FIELD->name).
  FieldRef(std::unique_ptr<AliasRef> alias, std::string name);
  Value eval(Ctx& c) const override;
  bool lvalue() const override { return true; }
  bool place(Ctx& c, Place& p) const override;

 private:
  std::unique_ptr<AliasRef> alias_;
  std::string name_;
  mutable NameSite cache_;
};

// alias->(expr): expr evaluated with the alias's area selected.
class AliasEval final : public Node {
 public:
  AliasEval(std::unique_ptr<AliasRef> alias, NodePtr e);
  Value eval(Ctx& c) const override;

 private:
  std::unique_ptr<AliasRef> alias_;
  NodePtr e_;
};

// ---- macros -----------------------------------------------------------------

// &name and &name.text...: literal text and variable parts, compiled and run
// as an expression.
class MacroName final : public Node {
 public:
  explicit MacroName(std::vector<std::pair<std::string, NodePtr>> parts);
  Value eval(Ctx& c) const override;
  bool lvalue() const override { return true; }
  bool place(Ctx& c, Place& p) const override;
  void compile(Emitter& e) const override;

  // The assembled text; false (with the error's substitute in *err) when a
  // variable part is not a text.
  bool text(Ctx& c, std::string& out, Value* err) const;

 private:
  std::vector<std::pair<std::string, NodePtr>> parts_;
};

// &(expr).
class MacroExpr final : public Node {
 public:
  explicit MacroExpr(NodePtr e) : e_(std::move(e)) { depth = e_->depth + 1; }
  Value eval(Ctx& c) const override;
  bool lvalue() const override { return true; }
  bool place(Ctx& c, Place& p) const override;
  void compile(Emitter& e) const override;

 private:
  NodePtr e_;
};

// ---- calls ------------------------------------------------------------------

// The arguments of a call, evaluated in order into a frame of their own.
class ArgList {
 public:
  explicit ArgList(std::vector<CallArg> args);
  const std::vector<CallArg>& items() const { return args_; }
  bool has_ref() const { return has_ref_; }
  int depth() const;
  // Evaluates the arguments and calls fn with them (nodes.cpp only).
  template <class F>
  Value with(Ctx& c, F&& fn) const;

 private:
  std::vector<CallArg> args_;
  bool has_ref_ = false;
};

// name(args): the function found once and kept while the registry is the same.
class Call final : public Node {
 public:
  Call(Runtime& rt, std::string name, std::vector<CallArg> args);
  Value eval(Ctx& c) const override;
  void compile(Emitter& e) const override;

 private:
  std::string name_;
  ArgList args_;
  mutable const Registry* reg_ = nullptr;
  mutable const Function* fn_ = nullptr;
};

// &name(args).
class MacroCall final : public Node {
 public:
  MacroCall(std::unique_ptr<MacroName> name, std::vector<CallArg> args);
  Value eval(Ctx& c) const override;

 private:
  std::unique_ptr<MacroName> name_;
  ArgList args_;
};

class IIf final : public Node {
 public:
  IIf(NodePtr c, NodePtr a, NodePtr b);
  Value eval(Ctx& c) const override;
  void compile(Emitter& e) const override;

 private:
  NodePtr c_, a_, b_;
};

// ---- operators --------------------------------------------------------------

// The precedence level of an operator: 1 "+ -", 2 "* / %", 3 "** ^".
int group(BinOp op);

// Operators of one precedence level in a row, kept flat so that a long
// "a + b + c ..." evaluates in a loop rather than by recursion.
class Arith final : public Node {
 public:
  Arith(BinOp op, NodePtr a, NodePtr b);
  void add(BinOp op, NodePtr b);
  int group_of() const { return group_; }
  const Node& first() const { return *first_; }
  // The operands after the first when every operator is "+"; empty otherwise.
  std::vector<const Node*> added() const;
  Value eval(Ctx& c) const override;
  void compile(Emitter& e) const override;

 private:
  NodePtr first_;
  int group_;
  std::vector<std::pair<BinOp, NodePtr>> rest_;
};

// .AND. / .OR. chains, evaluated left to right up to the deciding operand.
class Logic final : public Node {
 public:
  Logic(bool is_and, NodePtr a, NodePtr b);
  void add(NodePtr b);
  bool is_and() const { return and_; }
  Value eval(Ctx& c) const override;
  void compile(Emitter& e) const override;

 private:
  bool and_;
  std::vector<NodePtr> items_;
};

class Negate final : public Node {
 public:
  explicit Negate(NodePtr a) : a_(std::move(a)) { depth = a_->depth + 1; }
  Value eval(Ctx& c) const override;
  void compile(Emitter& e) const override;

 private:
  NodePtr a_;
};

class Plus final : public Node {
 public:
  explicit Plus(NodePtr a) : a_(std::move(a)) { depth = a_->depth + 1; }
  Value eval(Ctx& c) const override;

 private:
  NodePtr a_;
};

class Not final : public Node {
 public:
  explicit Not(NodePtr a) : a_(std::move(a)) { depth = a_->depth + 1; }
  Value eval(Ctx& c) const override;
  void compile(Emitter& e) const override;

 private:
  NodePtr a_;
};

class Compare final : public Node {
 public:
  Compare(CmpOp op, NodePtr a, NodePtr b);
  Value eval(Ctx& c) const override;
  void compile(Emitter& e) const override;

 private:
  CmpOp op_;
  NodePtr a_, b_;
};

// target := value.
class Assign final : public Node {
 public:
  Assign(NodePtr t, NodePtr v);
  Value eval(Ctx& c) const override;
  void compile(Emitter& e) const override;

 private:
  NodePtr t_, v_;
};

// target op= value.
class Compound final : public Node {
 public:
  Compound(BinOp op, NodePtr t, NodePtr v);
  Value eval(Ctx& c) const override;
  void compile(Emitter& e) const override;

 private:
  BinOp op_;
  NodePtr t_, v_;
};

// ++target, target++, --target, target--.
class IncDec final : public Node {
 public:
  IncDec(NodePtr t, bool inc, bool prefix);
  Value eval(Ctx& c) const override;

 private:
  NodePtr t_;
  bool inc_, prefix_;
};

// "v := v + e ..." and "v += e" on a local or memory variable. A text that no
// other value shares grows in place, so that building a text piece by piece
// takes time linear in its length. The variable is read first and each piece
// evaluated in order, as the plain assignment does; whatever a piece does to
// the variable is seen, because the in-place step only runs when the variable
// still holds the very text being built. Other cases (fields, a variable that
// does not exist) take the plain assignment.
class Append final : public Node {
 public:
  Append(NodePtr plain, const Node& target, std::vector<const Node*> pieces);
  Value eval(Ctx& c) const override;
  void compile(Emitter& e) const override;

 private:
  NodePtr plain_;  // the assignment as written, which owns the nodes below
  const Node& target_;
  std::vector<const Node*> pieces_;
};

// ---- arrays and objects -----------------------------------------------------

// base[index], 1-based.
class Index final : public Node {
 public:
  Index(NodePtr base, NodePtr idx);
  Value eval(Ctx& c) const override;
  void compile(Emitter& e) const override;
  bool lvalue() const override { return true; }
  bool place(Ctx& c, Place& p) const override;

 private:
  NodePtr base_, idx_;
};

// obj:name and obj:name(args).
class Send final : public Node {
 public:
  Send(NodePtr obj, std::string name, std::vector<CallArg> args, bool is_call);
  Value eval(Ctx& c) const override;
  bool lvalue() const override { return !call_; }
  bool place(Ctx& c, Place& p) const override;

 private:
  NodePtr obj_;
  std::string name_;
  ArgList args_;
  bool call_;
};

}  // namespace kvel::eval::nodes
