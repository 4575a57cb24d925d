// The compiler: turns the node tree of a code block body or of a text run at
// the top level into one flat instruction array (Code) that the VM (vm.h)
// runs. Constants are kept in the code, block parameters are resolved to
// slots, functions are looked up once per registry, IIF/.AND./.OR. become
// jumps, and "v := v + e" appends in place. A node the compiler does not
// translate is run by the tree walker from inside the code (Op::Node), so
// every text compiles. The nodes' translations are in node_compile.cpp.
// Internal to the evaluator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/eval/node.h"

namespace kvel::eval {

enum class Op : uint8_t {
  Nil,          // push NIL
  Const,        // push consts[c]
  Local,        // push the block parameter c of the frame a levels out
  Name,         // push the field or memory variable names[c]
  Memvar,       // push the memory variable names[c]
  Node,         // push nodes[c]->eval()
  FnCheck,      // make sure calls[c] names a function before its arguments run
  Call,         // calls[c] with the b values on top of the stack as arguments
  Arith,        // top-1 := top-1 (BinOp a) top; pop
  ArithConst,   // top := top (BinOp a) consts[c]
  Compare,      // top-1 := top-1 (CmpOp a) top; pop
  Not,          // .NOT. top
  Negate,       // -top
  Index,        // top-1 := top-1[top]; pop
  IifTest,      // pop the condition; false: jump to c
  Jump,         // jump to c
  AndOr,        // a = 1 for .AND.: top decides: jump to c keeping it; else pop
  Pop,          // drop top
  StoreLocal,   // the block parameter c, a levels out, := top (kept)
  AppendBegin,  // appends[c]: push the variable, or jump to its plain assignment
  AppendStep,   // appends[c]: top-1 += top, in place when the text is unshared; pop
  AppendEnd,    // appends[c]: the variable := top (kept)
  Return,       // the value on top is the result
  Macro,        // the b values on top (texts) joined, compiled as a macro and run
  Array,        // a new array of the b values on top
};

struct Ins {
  Op op = Op::Nil;
  uint8_t a = 0;
  uint16_t b = 0;
  uint32_t c = 0;
};
static_assert(sizeof(Ins) == 8, "an instruction is eight bytes");

// A called function: looked up when the code meets a registry first, kept
// while it runs with that registry. Replacing a function updates the
// registry's entry in place, so a kept entry always calls the current one.
struct CallSite {
  // Upper case; the interned name (registry or memory variable symbols) or
  // the name in the node the code was compiled from.
  const std::string& name;
  const Registry* reg = nullptr;
  const Function* fn = nullptr;
  uint32_t after = 0;  // the instruction after the call (an unknown function skips to it)
};

// A name that is a field of the selected work area when it has one, else a
// memory variable: its interned symbol (per runtime) and the field position
// (per store, area and table layout), both cached.
struct NameSite {
  // Upper case; views the interned symbol's name or the node's own text.
  std::string_view name;
  Memvars* owner = nullptr;
  Symbol* sym = nullptr;
  const FieldAccess* store = nullptr;
  int area = -1;
  uint32_t layout = 0;
  int pos = 0;
  // What the name was at the store's epoch `epoch` (FieldAccess::epoch):
  // the selected area then and the field there (0: a memory variable).
  const FieldAccess* seen = nullptr;
  uint64_t epoch = 0;
  int seen_area = 0;
  int seen_pos = 0;

  Symbol* symbol(Runtime& rt);
  // The field position in area a (0: none), cached.
  int field_pos(FieldAccess* f, int a);
  // The field of the selected area of that name (0: none; then `area` is
  // set to the selected area). One compare while the store's epoch stays.
  int field(Runtime& rt, int& area);
  // Whether the name is known to be no field now (then it is a memory
  // variable): one compare. False when that is not known yet.
  bool no_field(const FieldAccess* f) const {
    return !f || (f == seen && seen_pos == 0 && f->epoch() == epoch);
  }
};

// The variable of "v := v + e" / "v += e": a block parameter or a name.
struct AppendSite {
  bool local = false;
  bool memvar_only = false;  // M->name: never a field
  uint8_t up = 0;            // local: frames out
  uint32_t index = 0;        // local: slot; else names[index]
  uint32_t plain = 0;        // the plain assignment, for a field or a missing variable
};

// A run of items inside the one allocation of a Code, addressed from the
// member itself (Code never moves).
template <class T>
class Span {
 public:
  T* data() const { return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(this) + off_); }
  size_t size() const { return n_; }
  T& operator[](size_t i) const { return data()[i]; }
  T* begin() const { return data(); }
  T* end() const { return data() + n_; }

 private:
  friend struct CodeDraft;
  uint32_t off_ = 0;  // bytes from this member to the first item
  uint32_t n_ = 0;
};

// Compiled code: one block holding the header and its arrays.
struct alignas(8) Code {
  Span<Ins> ins;
  Span<Value> consts;
  Span<const Node*> nodes;  // see owns_nodes
  Span<CallSite> calls;
  Span<NameSite> names;
  Span<AppendSite> appends;
  uint32_t max_stack = 0;  // operand slots the code needs at most
  uint32_t bytes = 0;      // the size of the block
  // Set: the nodes were made for this code and go with it. Clear: they
  // belong to the tree the code was compiled from, which must outlive it.
  bool owns_nodes = false;
};
// Code as it is written, before it is packed into its block.
struct CodeDraft {
  std::vector<Ins> ins;
  std::vector<Value> consts;
  std::vector<const Node*> nodes;
  std::vector<CallSite> calls;
  std::vector<NameSite> names;
  std::vector<AppendSite> appends;
  std::vector<NodePtr> owned;  // nodes made for the code (then every node is)
  uint32_t max_stack = 0;

  CodeDraft() = default;
  CodeDraft(const CodeDraft&) = delete;
  CodeDraft& operator=(const CodeDraft&) = delete;
  ~CodeDraft();

  // Empties the draft into one block; the draft can be used again.
  CodePtr pack();
  void clear();
  // Code no longer needed: its block is kept for the next pack() (the
  // larger of two is kept).
  void recycle(CodePtr code);

 private:
  void* spare_ = nullptr;
  size_t spare_bytes_ = 0;
};

// What Node::compile() writes to: the instructions and the operand stack
// depth they reach.
class Emitter {
 public:
  explicit Emitter(CodeDraft& code) : code_(code) {}
  // Appends an instruction that changes the stack depth by `delta`; returns
  // its position.
  uint32_t emit(Op op, int delta, uint8_t a = 0, uint16_t b = 0, uint32_t c = 0) {
    code_.ins.push_back({op, a, b, c});
    depth_ += delta;
    if (depth_ > static_cast<int>(code_.max_stack)) code_.max_stack = static_cast<uint32_t>(depth_);
    return here() - 1;
  }
  uint32_t here() const { return static_cast<uint32_t>(code_.ins.size()); }
  // Sets the jump target of the instruction at `at` to the current position.
  void land(uint32_t at) { code_.ins[at].c = here(); }
  int depth() const { return depth_; }
  void set_depth(int d) { depth_ = d; }

  void constant(Value v);
  // Kept in the code, nothing emitted.
  uint32_t add_constant(Value v) {
    code_.consts.push_back(std::move(v));
    return static_cast<uint32_t>(code_.consts.size() - 1);
  }
  void tree(const Node* n);  // the node runs by walking (Op::Node)
  // The node is made for the code and owned by it.
  void own_tree(NodePtr n);
  // Pre: upper_name outlives the code.
  uint32_t name(std::string_view upper_name);
  uint32_t call(const std::string& upper_name);
  uint32_t append(AppendSite s);
  CodeDraft& code() { return code_; }
  // Appends Return and packs the code.
  CodePtr finish();

 private:
  CodeDraft& code_;
  int depth_ = 0;
};

// acc op b for two integers when the result is exact (+, -, * without
// overflow), as the VM would give it; false leaves acc alone.
bool fold_integers(BinOp op, Value& acc, const Value& b);

// The value of a macro: the texts parts[0..n) joined, compiled through the
// cache and run at the top level, where block parameters are not seen. A
// part that is not a text is an argument error whose substitute is the value.
Value macro_value(Ctx& c, const Value* parts, size_t n);
// A new array of the n values (moved out of `items`).
Value array_value(Value* items, size_t n);

// Compiles a list of expressions whose last value is the result (a block
// body; an empty list gives NIL). The nodes must outlive the code.
CodePtr compile_body(const std::vector<NodePtr>& body);
// The same for one expression; root must outlive the code.
CodePtr compile_node(const Node& root);

}  // namespace kvel::eval
