// The tree walker: each node of a parse tree evaluates itself (eval), names
// the storage it stands for (place, ref, local_slot, memvar_symbol), and the
// make_...() factories the parser builds trees with. The nodes' translation
// to instructions is in node_compile.cpp.
#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/eval/compiler.h"
#include "platform/eval/eval.h"
#include "platform/eval/nodes.h"
#include "platform/eval/ops.h"
#include "platform/eval/parser.h"
#include "platform/eval/state.h"
#include "platform/eval/vm.h"

namespace kvel::eval::nodes {

namespace {

// A parent's depth is one more than its deepest child. A null child counts as nothing, such as a
// missing IIF branch or an AliasRef with no node. Example: max_depth({a, nullptr}) with a->depth 3
// gives 4.
int max_depth(std::initializer_list<const Node*> ns) {
  int d = 0;
  for (const Node* n : ns) {
    if (n && n->depth > d) d = n->depth;
  }
  return d + 1;
}

// Raised through raise_simple without the retry flag and try count that memvar_ref passes. The
// handler's result is returned, and callers such as AliasEval::eval hand it on as the node's
// value.
Value no_alias(Runtime& rt, const std::string& alias) {
  return raise_simple(rt, kErrNoAlias, 1002, "Alias does not exist", alias, false, 0, nullptr);
}

Value no_field(Runtime& rt, const std::string& name) {
  return raise_simple(rt, kErrNoVar, 1003, "Variable does not exist", name, false, 0, nullptr);
}

// Puts the selected area back on the way out, breaks included.
class KeepArea {
 public:
  // Pre: f is not null (AliasEval::eval checks this first). The destructor puts the area back even
  // when the guarded evaluation throws, so alias->(expr) leaves the selection as it found it.
  explicit KeepArea(FieldAccess* f) : f_(f), area_(f->selected()) {}
  ~KeepArea() { f_->select(area_); }
  KeepArea(const KeepArea&) = delete;
  KeepArea& operator=(const KeepArea&) = delete;

 private:
  FieldAccess* f_;
  int area_;
};

// Up to n values, on the stack for the common short calls. Values are
// constructed in place, in order, as they are computed: a call or a block
// frame is made on every evaluation, so no slot is built twice.
class ValueBuf {
 public:
  // Up to kSmall values live inside the object. Above that, raw memory for n values comes from
  // operator new and no Value is constructed yet. made_ counts the constructed ones, so if
  // argument 3 of 8 throws, the destructor destroys exactly 2.
  explicit ValueBuf(size_t n)
      : p_(n > kSmall ? static_cast<Value*>(::operator new(n * sizeof(Value)))
                      : reinterpret_cast<Value*>(small_)),
        heap_(n > kSmall) {}
  ~ValueBuf() {
    for (size_t i = 0; i < made_; ++i) p_[i].~Value();
    if (heap_) ::operator delete(p_);
  }
  ValueBuf(const ValueBuf&) = delete;
  ValueBuf& operator=(const ValueBuf&) = delete;

  // Pre: fewer than n values pushed.
  void push(Value&& v) { new (p_ + made_++) Value(std::move(v)); }
  // A missing argument, as in f(a,,c), becomes NIL and is constructed in the next slot like any
  // other value.
  void push_nil() { new (p_ + made_++) Value(); }
  Value* data() { return p_; }

 private:
  static constexpr size_t kSmall = 6;
  // Raw bytes aligned for Value. Slots become Values only through push or push_nil.
  alignas(Value) unsigned char small_[kSmall * sizeof(Value)];
  Value* p_;
  size_t made_ = 0;
  bool heap_;
};

// ASCII only. A '&' begins a variable reference only when a letter or underscore follows it;
// digits are accepted only after the first character. MacroText and make_text both use this rule.
bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// The memory variable passed by reference; the handler may create it and retry.
Value* memvar_ref(Ctx& c, Symbol* s) {
  // Each failed lookup raises 1003 with the try count (1, 2, ...) and lets the handler ask for
  // another try. A handler that creates the variable makes the next find() succeed. One that
  // declines yields nullptr, and ArgList::with then passes the argument by value.
  for (int tries = 1;; ++tries) {
    if (Value* v = c.rt.memvars().find(s)) return v;
    bool again = false;
    raise_simple(c.rt, kErrNoVar, 1003, "Variable does not exist", s->name, true, tries, &again);
    if (!again) return nullptr;
  }
}

// Subcode 1065 with "&" as the operation and the offending value as the argument. Used wherever a
// macro part or macro text is not a string.
Value not_text(Runtime& rt, const Value& v) {
  return op_error(rt, kErrArg, 1065, "Argument error", "&", {v});
}

// A macro-compiled program and its evaluation at the top level.
std::shared_ptr<Program> macro_program(Ctx& c, const std::string& text, Value* err) {
  // On a syntax error the value from syntax_error goes out through err and the caller gets
  // nullptr.
  std::shared_ptr<Program> p = state(c.rt).program(c.rt, text);
  if (!p->ok()) {
    *err = syntax_error(c.rt, *p);
    return nullptr;
  }
  return p;
}

Value macro_eval(Ctx& c, const std::string& text) {
  Value err;
  std::shared_ptr<Program> p = macro_program(c, text, &err);
  if (!p) return err;
  // run() gets the runtime and the program but not c. The macro's nodes therefore resolve against
  // no block parameters of the surrounding block.
  return run(c.rt, p);
}

// Resolves a macro used as an assignment target, e.g. &cVar := 5. The text must compile to a node
// that names storage. Otherwise a 1449 syntax error is raised with can_default set, and nothing is
// assigned.
bool macro_place(Ctx& c, const std::string& text, Place& out) {
  Value err;
  std::shared_ptr<Program> p = macro_program(c, text, &err);
  if (!p) return false;
  const Node* root = program_tree(c.rt, *p);
  if (!root || !root->lvalue()) {
    ErrorObject e;
    e.gen_code = kErrSyntax;
    e.sub_code = 1449;
    e.description = "Syntax error: assignment to " + text;
    e.operation = "&";
    e.can_default = true;
    c.rt.raise(e);
    return false;
  }
  // The place is resolved under the nesting guard like any evaluation. When the limit is reached,
  // nothing is resolved.
  NestGuard guard(c.rt);
  if (!guard.ok) return false;
  Ctx top{c.rt};
  if (!root->place(top, out)) return false;
  // The Place holds a share of the program, so the program outlives this call at least as long as
  // the Place does.
  out.keep = p;
  return true;
}

// Reading or calling on a non-object gives 1004. Assigning to a member of one gives 1005. The
// value that was not an object is the argument.
Value no_method(Runtime& rt, const std::string& name, const Value& obj, bool assign) {
  return op_error(rt, assign ? kErrNoVarMethod : kErrNoMethod, assign ? 1005 : 1004,
                  assign ? "No exported variable" : "No exported method", name, {obj});
}

}  // namespace

// ---- literals ---------------------------------------------------------------

Value MacroText::eval(Ctx& c) const {
  // Substitutes &name in a string literal. The name runs over letters, digits and underscores, and
  // a '.' right after it ends it and is dropped. Only a visible memory variable holding a string
  // is substituted. Any other reference is copied unchanged, dot included.
  std::string out;
  size_t i = 0;
  while (i < t_.size()) {
    if (t_[i] == '&' && i + 1 < t_.size() && name_start(t_[i + 1])) {
      size_t b = i + 1, e = b;
      while (e < t_.size() && name_char(t_[e])) ++e;
      // Example: with X = "ab", "a&X.c" gives "aabc". With X = 5 or no X, the text stays "a&X.c".
      size_t next = (e < t_.size() && t_[e] == '.') ? e + 1 : e;
      Value* v = c.rt.memvars().find(std::string_view(t_).substr(b, e - b));
      if (v && v->is_string()) {
        out += v->as_string();
      } else {
        out.append(t_, i, next - i);
      }
      i = next;
    } else {
      out += t_[i++];
    }
  }
  return Value::string(std::move(out));
}

ArrayLit::ArrayLit(std::vector<NodePtr> items) : items_(std::move(items)) {
  // Depth rule: an empty position counts as depth 1. So {,} has depth 1 and {1,} has depth 2.
  for (const auto& n : items_) depth = std::max(depth, n ? n->depth + 1 : 1);
}

Value ArrayLit::eval(Ctx& c) const {
  Value a = Value::new_array(items_.size());
  auto& v = a.as_array()->items;
  for (size_t i = 0; i < items_.size(); ++i) {
    // Items are evaluated left to right. An empty position is left as new_array made it.
    if (items_[i]) v[i] = items_[i]->eval(c);
  }
  return a;
}

List::List(std::vector<NodePtr> items) : items_(std::move(items)) {
  for (const auto& n : items_) depth = std::max(depth, n->depth + 1);
}

Value List::eval(Ctx& c) const {
  // Every item but the last runs only for its side effects. The last item gives the value,
  // matching the compiled form's Pop between items.
  for (size_t i = 0; i + 1 < items_.size(); ++i) items_[i]->eval(c);
  return items_.back()->eval(c);
}

// ---- code blocks ------------------------------------------------------------

namespace {

// A block value made from a BlockProto plus the heap frame that was running when the literal was
// evaluated. That frame is null at the top level, or when the enclosing block's parameters are on
// the value stack. All blocks of one proto share its compiled code.
class CodeBlock : public BlockData {
 public:
  CodeBlock(std::shared_ptr<BlockProto> p, std::shared_ptr<Env> env)
      : proto_(std::move(p)), env_(std::move(env)) {}

  // Arguments beyond nparams are ignored. Parameters with no argument stay NIL.
  Value call(Runtime& rt, Args args) override {
    EvalState& st = state(rt);
    NestGuard guard(rt, st);
    // At the nesting limit the guard supplies the result and the body does not run.
    if (!guard.ok) return guard.result;
    const Code& code = compiled();
    if (proto_->heap_frame) return call_heap(rt, st, code, args);
    // The frame's slots are NIL: nothing to let go before the copy.
    return run(
        rt, st, code, args.size(),
        [&](Value* params, size_t given) {
          for (size_t i = 0; i < given; ++i) new (&params[i]) Value(args[i]);
        },
        [&](Value* params, size_t given) {
          // Parameters passed by reference give their final value back.
          for (size_t i = 0; i < given; ++i) {
            if (args.is_ref(i)) args.assign(i, params[i]);
          }
        });
  }

  // A call from the VM with the arguments on its stack, which the call
  // takes over (they are left NIL). Pre: !proto().heap_frame.
  Value call_taking(Runtime& rt, Value* args, size_t n) {
    // Arguments are moved in, not copied, and nothing is written back afterwards: values from the
    // VM stack are never by reference.
    EvalState& st = state(rt);
    NestGuard guard(rt, st);
    if (!guard.ok) return guard.result;
    return run(
        rt, st, compiled(), n,
        [&](Value* params, size_t given) {
          for (size_t i = 0; i < given; ++i) new (&params[i]) Value(std::move(args[i]));
        },
        [](Value*, size_t) {});
  }

  std::string_view source() const override { return proto_->source; }

  // The first call of any block made from this proto compiles the body. Later calls reuse it.
  // BlockCalls catches a std::bad_alloc thrown from here.
  const Code& compiled() {
    BlockProto& p = *proto_;
    if (!p.code) p.code = compile_body(p.body);
    return *p.code;
  }
  const BlockProto& proto() const { return *proto_; }
  Env* env() const { return env_.get(); }

 private:
  // Runs the code on a frame of the value stack: the parameters, then the
  // operand stack. fill(params, given) sets the parameters given, done()
  // sees them before the frame ends.
  template <class Fill, class Done>
  Value run(Runtime& rt, EvalState& st, const Code& code, size_t n_args, Fill&& fill, Done&& done) {
    // The frame holds n parameter slots followed by code.max_stack operand slots. Example: 2
    // parameters and max_stack 5 take 7 slots, with the operand stack starting at params + 2.
    size_t n = static_cast<size_t>(proto_->nparams);
    size_t given = std::min(n, n_args);
    StackFrame frame(st.stack, n + code.max_stack);
    Value* params = frame.base();
    fill(params, given);
    Ctx c{rt};
    c.outer = env_.get();
    c.locals = params;
    Value r = execute(code, c, params + n);
    // Only the slots from n on are cleaned here, so done() still sees the parameters' final values
    // for the by-reference copy back.
    frame.clean_from(n);
    done(params, given);
    return r;
  }

  // Inner blocks keep the parameters: they live on the heap.
  Value call_heap(Runtime& rt, EvalState& st, const Code& code, Args args) {
    // The parameters go into an Env on the heap whose parent is the captured env, and c.frame
    // points at it. A block literal evaluated inside (BlockLit::eval) captures this Env, keeping
    // the parameters alive after the call returns. Only the operand stack sits on the value stack.
    size_t n = static_cast<size_t>(proto_->nparams);
    size_t given = std::min(n, args.size());
    Ctx c{rt};
    c.outer = env_.get();
    StackFrame frame(st.stack, code.max_stack);
    std::shared_ptr<Env> heap = std::make_shared<Env>();
    heap->vars.resize(n);
    heap->parent = env_;
    for (size_t i = 0; i < given; ++i) heap->vars[i] = args[i];
    c.locals = heap->vars.data();
    c.frame = &heap;
    Value r = execute(code, c, frame.base());
    frame.clean_from(0);
    for (size_t i = 0; i < given; ++i) {
      // The caller's by-reference variables get the values the parameters hold at return. Later
      // changes made by an inner block that captured this frame do not reach them.
      if (args.is_ref(i)) args.assign(i, c.locals[i]);
    }
    return r;
  }

  std::shared_ptr<BlockProto> proto_;
  std::shared_ptr<Env> env_;
};

}  // namespace
}  // namespace kvel::eval::nodes

// The VM's direct calls of blocks of the language (eval.h, vm.h).
namespace kvel::eval {

using nodes::CodeBlock;

// Fast path for the VM. It takes only an exact CodeBlock (typeid, so no subclass) without a heap
// frame. Otherwise it returns false with args untouched, and the VM takes the general call. The
// run is wrapped by guard_memory under EVAL.
bool call_taking(Runtime& rt, const Value& block, Value* args, size_t n, Value& out) {
  BlockData* b = block.as_block().get();
  if (!b || typeid(*b) != typeid(CodeBlock)) return false;
  auto* cb = static_cast<CodeBlock*>(b);
  if (cb->proto().heap_frame) return false;
  out = guard_memory(rt, "EVAL", [&] { return cb->call_taking(rt, args, n); });
  return true;
}

// Prepares repeated calls of one block from native code. This needs a CodeBlock without a heap
// frame, called inside a running evaluation that is under the nesting limit. It then compiles once
// and takes a single frame of params + max_stack slots for all calls. Otherwise code_ stays null
// and every call goes through slow().
BlockCalls::BlockCalls(Runtime& rt, const Value& block) : rt_(rt), block_(block) {
  auto* b = dynamic_cast<CodeBlock*>(block_.as_block().get());
  if (!b || b->proto().heap_frame) return;
  st_ = &state(rt);
  // Every call runs at this depth, inside the evaluations running now: the
  // nesting limit is checked here once. Called from no evaluation, or with
  // the limit reached, each call goes through the guard as call_block's do.
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  if (st_->nesting == 0 || !NestGuard::fits(*st_, here)) return;
  try {
    const Code& code = b->compiled();
    params_ = static_cast<size_t>(b->proto().nparams);
    slots_ = params_ + code.max_stack;
    // code_ is set only after take() succeeds, so the destructor gives back only a frame that was
    // actually taken.
    base_ = st_->stack.take(slots_);
    if (!base_) return;  // the stack is spent: each call spills on its own
    code_ = &code;
    env_ = b->env();
  } catch (const std::bad_alloc&) {
    // Not compiled: the calls take the general path, which reports it.
  }
}

BlockCalls::~BlockCalls() {
  // Gives back the frame only when the constructor took one, which is exactly when code_ is set.
  if (code_) st_->stack.give_back(base_, slots_);
}

// Each call copy-constructs the arguments into the shared frame, dropping those beyond params_. It
// then runs the code with the operand stack after them. No NestGuard is used: the depth was
// checked once in the constructor.
Value BlockCalls::operator()(const Value* args, size_t n) {
  if (!code_) return slow(args, n);
  // A limit reached inside an earlier call fails the rest quietly, as the
  // guard does until the outermost evaluation ends.
  if (st_->exhausted) return Value();
  size_t given = std::min(n, params_);
  // The parameter slots are NIL between calls: nothing to let go first.
  for (size_t i = 0; i < given; ++i) new (&base_[i]) Value(args[i]);
  Ctx c{rt_};
  c.outer = env_;
  c.locals = base_;
  Value r;
  try {
    r = execute(*code_, c, base_ + params_);
  } catch (...) {
    // Operands may be left on the frame: empty it for the next call.
    for (size_t i = 0; i < slots_; ++i) base_[i].clear();
    // The exception is rethrown to sort it. Memory exhaustion (bad_alloc, or length_error from a
    // container grown too far) becomes the out_of_memory result under EVAL. Any other exception
    // propagates to the caller.
    try {
      throw;
    } catch (const std::bad_alloc&) {
      return out_of_memory(rt_, "EVAL");
    } catch (const std::length_error&) {
      return out_of_memory(rt_, "EVAL");
    }
  }
  // The operand slots are NIL again; the parameters start NIL at each call.
  for (size_t i = 0; i < params_; ++i) base_[i].clear();
  return r;
}

Value BlockCalls::slow(const Value* args, size_t n) {
  // The callee may change its arguments: it gets copies.
  constexpr size_t kSmall = 4;
  // Up to four arguments are copied into a local array; more go into a vector. Args is built
  // without the reference array that ArgList::with passes.
  if (n > kSmall) {
    std::vector<Value> v(args, args + n);
    return call_block(rt_, block_, Args(v.data(), v.size()));
  }
  Value v[kSmall];
  for (size_t i = 0; i < n; ++i) v[i] = args[i];
  return call_block(rt_, block_, Args(v, n));
}

}  // namespace kvel::eval

namespace kvel::eval::nodes {

// Each evaluation makes a new block that shares the proto and so its compiled code. It captures
// the running block's heap frame, if any, which is the chain Local::slot walks through c.outer.
Value BlockLit::eval(Ctx& c) const {
  std::shared_ptr<Env> env = c.frame ? *c.frame : nullptr;
  return Value::block(std::make_shared<CodeBlock>(p_, std::move(env)));
}

// ---- variables and fields ---------------------------------------------------

Value* Local::slot(Ctx& c) const {
  // up_ 0 is the running block's own parameter. up_ k > 0 walks k-1 parent steps from c.outer, the
  // innermost enclosing block's frame. Example: up_ 2, index_ 1 reads c.outer->parent->vars[1].
  if (up_ == 0) return &c.locals[index_];
  Env* e = c.outer;
  for (int i = 1; i < up_; ++i) e = e->parent.get();
  return &e->vars[static_cast<size_t>(index_)];
}

Value Local::eval(Ctx& c) const { return *slot(c); }

bool Local::place(Ctx& c, Place& p) const {
  p.kind = Place::Kind::Slot;
  p.slot = slot(c);
  return true;
}

Value* Local::ref(Ctx& c) const { return slot(c); }

// The three node kinds give keys with different first letters (L, N, M). So make_assign treats x
// := M->x + 1 as a plain assignment, not an append.
std::string Local::var_key() const {
  return "L" + std::to_string(up_) + "." + std::to_string(index_);
}

Value* Local::local_slot(Ctx& c) const { return slot(c); }

Value Name::eval(Ctx& c) const { return read_name(c.rt, site_); }

// The name is a field when site_.field finds a nonzero position, and area comes back through its
// out-parameter. Otherwise it is the memory variable. The choice is fixed here, before
// Assign::eval evaluates the value.
bool Name::place(Ctx& c, Place& p) const {
  int area = 0;
  if (int pos = site_.field(c.rt, area)) {
    p.kind = Place::Kind::Field;
    p.area = area;
    p.pos = pos;
  } else {
    p.kind = Place::Kind::Memvar;
    p.sym = site_.symbol(c.rt);
  }
  return true;
}

// A by-reference name always means a memory variable, and the handler of "Variable does not exist"
// may create it.
Value* NamedVar::ref(Ctx& c) const { return memvar_ref(c, site_.symbol(c.rt)); }

std::string Name::var_key() const { return "N" + name_; }

Symbol* Name::memvar_symbol(Ctx& c) const {
  int area = 0;
  // Gives nullptr while the name resolves to a field, so Append falls back to its plain assignment
  // for fields.
  return site_.field(c.rt, area) ? nullptr : site_.symbol(c.rt);
}

Value MemvarRef::eval(Ctx& c) const { return read_memvar(c.rt, site_.symbol(c.rt)); }

bool MemvarRef::place(Ctx& c, Place& p) const {
  p.kind = Place::Kind::Memvar;
  p.sym = site_.symbol(c.rt);
  return true;
}

std::string MemvarRef::var_key() const { return "M" + name_; }

Symbol* MemvarRef::memvar_symbol(Ctx& c) const { return site_.symbol(c.rt); }

// Turns the alias into an area number. A name or string is looked up with area_of after trailing
// blanks are trimmed. A number is used directly when in 1..65535, so 0 or 70000 raises 1002 with
// that number as text. Macro parts are joined first, and a non-string part gives 0.
int AliasRef::area(Ctx& c) const {
  FieldAccess* f = c.rt.fields();
  std::string name;
  switch (kind) {
    case AliasKind::Named:
      name = alias;
      break;
    case AliasKind::Expr: {
      Value v = node->eval(c);
      if (v.is_number()) {
        int64_t n = v.as_int();
        if (n > 0 && n < 65536) return static_cast<int>(n);
        no_alias(c.rt, std::to_string(n));
        return 0;
      }
      if (!v.is_string()) {
        no_alias(c.rt, std::string());
        return 0;
      }
      name = v.as_string();
      break;
    }
    case AliasKind::Macro: {
      Value err;
      if (!static_cast<const MacroName&>(*node).text(c, name, &err)) return 0;
      break;
    }
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  int a = f->area_of(name);
  // area_of's non-positive result is returned as it is after the error, so callers test area <= 0.
  if (a <= 0) no_alias(c.rt, name);
  return a;
}

FieldRef::FieldRef(std::unique_ptr<AliasRef> alias, std::string name)
    : alias_(std::move(alias)), name_(std::move(name)) {
  // cache_ gets the field name once. field_pos then resolves it for whichever area a place is
  // asked for.
  cache_.name = name_;
  if (alias_ && alias_->node) depth = alias_->node->depth + 1;
}

Value FieldRef::eval(Ctx& c) const {
  Place p;
  if (!place(c, p)) return p.kind == Place::Kind::Slot ? *p.slot : Value();
  return read_field(c.rt, c.rt.fields(), p.area, p.pos);
}

// With no field access at all, the error names the alias (or the field when there is none).
// Without an alias, the selected area is used. A field missing from the area raises 1003 with the
// field name.
bool FieldRef::place(Ctx& c, Place& p) const {
  FieldAccess* f = c.rt.fields();
  int area = 0;
  if (!f) {
    if (alias_)
      no_alias(c.rt, alias_->alias);
    else
      no_field(c.rt, name_);
    return false;
  }
  area = alias_ ? alias_->area(c) : f->selected();
  // area() has already raised the alias error.
  if (area <= 0) return false;
  int pos = cache_.field_pos(f, area);
  if (pos <= 0) {
    no_field(c.rt, name_);
    return false;
  }
  p.kind = Place::Kind::Field;
  p.area = area;
  p.pos = pos;
  return true;
}

AliasEval::AliasEval(std::unique_ptr<AliasRef> alias, NodePtr e)
    : alias_(std::move(alias)), e_(std::move(e)) {
  depth = max_depth({alias_->node.get(), e_.get()});
}

// alias->(expr): the alias's area is selected while expr runs, so a plain field name in expr
// resolves in that area. KeepArea restores the previous selection on every exit. A bad alias gives
// NIL after area() raised its error.
Value AliasEval::eval(Ctx& c) const {
  FieldAccess* f = c.rt.fields();
  if (!f) return no_alias(c.rt, alias_->alias);
  int area = alias_->area(c);
  if (area <= 0) return {};
  KeepArea keep(f);
  f->select(area);
  return e_->eval(c);
}

// ---- macros -----------------------------------------------------------------

MacroName::MacroName(std::vector<std::pair<std::string, NodePtr>> parts)
    : parts_(std::move(parts)) {
  for (const auto& pr : parts_) depth = std::max(depth, pr.second ? pr.second->depth + 1 : 1);
}

// The parts are joined into a text, which is compiled and run as an expression. Example: &X with X
// = "2+3" gives 5.
Value MacroName::eval(Ctx& c) const {
  std::string t;
  Value err;
  if (!text(c, t, &err)) return err;
  return macro_eval(c, t);
}

bool MacroName::place(Ctx& c, Place& p) const {
  std::string t;
  Value err;
  if (!text(c, t, &err)) return false;
  return macro_place(c, t, p);
}

// Appends to out, which callers pass empty. Variable parts are evaluated in order. The first
// non-string raises 1065, stores its result in err and stops, leaving out partly built.
bool MacroName::text(Ctx& c, std::string& out, Value* err) const {
  for (const auto& [lit, var] : parts_) {
    if (!var) {
      out += lit;
      continue;
    }
    Value v = var->eval(c);
    if (!v.is_string()) {
      *err = not_text(c.rt, v);
      return false;
    }
    out += v.as_string();
  }
  return true;
}

// &(expr): the expression must give a string, which is then compiled and run. Otherwise the 1065
// error's result is the value.
Value MacroExpr::eval(Ctx& c) const {
  Value v = e_->eval(c);
  if (!v.is_string()) return not_text(c.rt, v);
  return macro_eval(c, v.as_string());
}

bool MacroExpr::place(Ctx& c, Place& p) const {
  Value v = e_->eval(c);
  if (!v.is_string()) {
    not_text(c.rt, v);
    return false;
  }
  return macro_place(c, v.as_string(), p);
}

// ---- calls ------------------------------------------------------------------

ArgList::ArgList(std::vector<CallArg> args) : args_(std::move(args)) {
  // has_ref_ picks the slower path in with() and makes Call::compile hand the call to the walker.
  for (const auto& a : args_) has_ref_ = has_ref_ || a.by_ref;
}

int ArgList::depth() const {
  int d = 1;
  for (const auto& a : args_) d = std::max(d, a.node ? a.node->depth + 1 : 1);
  return d;
}

// Evaluates the arguments left to right into a ValueBuf, then calls fn on them.
template <class F>
Value ArgList::with(Ctx& c, F&& fn) const {
  size_t n = args_.size();
  ValueBuf buf(n);
  if (!has_ref_) {
    for (size_t i = 0; i < n; ++i) {
      const CallArg& a = args_[i];
      if (a.node)
        buf.push(a.node->eval(c));
      else
        buf.push_nil();
    }
    return fn(Args(buf.data(), n));
  }
  // refs[i] holds the variable behind a by-reference argument, and its current value is copied in.
  // That lets the callee write back through Args. An argument marked by reference whose node
  // yields no variable (ref() null) is evaluated and passed by value.
  std::vector<Value*> refs(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    const CallArg& a = args_[i];
    if (!a.node) {
      buf.push_nil();
    } else if (Value* r = a.by_ref ? a.node->ref(c) : nullptr) {
      refs[i] = r;
      buf.push(Value(*r));
    } else {
      buf.push(a.node->eval(c));
    }
  }
  Value* v = buf.data();
  return fn(Args(v, n, refs.data()));
}

// fn_ may be null here when the function is not registered yet. eval then looks it up again.
Call::Call(Runtime& rt, std::string name, std::vector<CallArg> args)
    : name_(std::move(name)), args_(std::move(args)) {
  depth = args_.depth();
  reg_ = &rt.registry();
  fn_ = reg_->find(name_);
}

Value Call::eval(Ctx& c) const {
  // The cached function is used only when the registry is the one it came from. A function still
  // unknown goes through find_function, which raises its error before any argument is evaluated;
  // NIL results. A successful lookup replaces the cache.
  const Function* f = (reg_ == &c.rt.registry()) ? fn_ : nullptr;
  if (!f) {
    f = c.rt.registry().find(name_);
    if (!f) {
      // An unknown function is an error before its arguments are evaluated.
      f = find_function(c.rt, name_);
      if (!f) return {};
    }
    reg_ = &c.rt.registry();
    fn_ = f;
  }
  // The native function runs inside guard_memory with the call's name as the operation.
  NativeFn fn = f->fn;
  return args_.with(c, [&](Args a) {
    return guard_memory(c.rt, name_, [&] { return fn(c.rt, a); });
  });
}

MacroCall::MacroCall(std::unique_ptr<MacroName> name, std::vector<CallArg> args)
    : name_(std::move(name)), args_(std::move(args)) {
  depth = std::max(name_->depth + 1, args_.depth());
}

// The name comes from the macro text at each evaluation and is not cached. guard_memory gets
// f->name, the registered name, rather than the text.
Value MacroCall::eval(Ctx& c) const {
  std::string n;
  Value err;
  if (!name_->text(c, n, &err)) return err;
  const Function* f = find_function(c.rt, n);
  if (!f) return {};
  NativeFn fn = f->fn;
  return args_.with(c, [&](Args a) {
    return guard_memory(c.rt, f->name, [&] { return fn(c.rt, a); });
  });
}

IIf::IIf(NodePtr c, NodePtr a, NodePtr b)
    : c_(std::move(c)), a_(std::move(a)), b_(std::move(b)) {
  depth = max_depth({c_.get(), a_.get(), b_.get()});
}

// A non-logical condition raises 1066. The handler's result is used when it is logical; otherwise
// IIF gives NIL without running either branch. Only the chosen branch runs, and an omitted branch
// gives NIL.
Value IIf::eval(Ctx& c) const {
  Value v = c_->eval(c);
  if (!v.is_logical()) {
    v = op_error(c.rt, kErrArg, 1066, "Argument error", "IIF", {v});
    if (!v.is_logical()) return {};
  }
  const NodePtr& n = v.as_logical() ? a_ : b_;
  return n ? n->eval(c) : Value();
}

// ---- operators --------------------------------------------------------------

int group(BinOp op) {
  switch (op) {
    case BinOp::Add:
    case BinOp::Sub:
      return 1;
    case BinOp::Mul:
    case BinOp::Div:
    case BinOp::Mod:
      return 2;
    case BinOp::Pow:
      return 3;
  }
  return 0;
}

Arith::Arith(BinOp op, NodePtr a, NodePtr b) : first_(std::move(a)), group_(group(op)) {
  depth = first_->depth + 1;
  add(op, std::move(b));
}

void Arith::add(BinOp op, NodePtr b) {
  depth = std::max(depth, b->depth + 1);
  rest_.emplace_back(op, std::move(b));
}

// Gives an empty list as soon as any step is not +, which tells make_assign not to build an
// Append. Example: v + a + b gives {a, b}.
std::vector<const Node*> Arith::added() const {
  std::vector<const Node*> out;
  for (const auto& [op, n] : rest_) {
    if (op != BinOp::Add) return {};
    out.push_back(n.get());
  }
  return out;
}

// Left to right: accumulate folds each operand into acc, keeping the order and errors of ((a op b)
// op c).
Value Arith::eval(Ctx& c) const {
  Value acc = first_->eval(c);
  for (const auto& [op, n] : rest_) accumulate(c.rt, op, acc, n->eval(c));
  return acc;
}

Logic::Logic(bool is_and, NodePtr a, NodePtr b) : and_(is_and) {
  depth = a->depth + 1;
  items_.push_back(std::move(a));
  add(std::move(b));
}

void Logic::add(NodePtr b) {
  depth = std::max(depth, b->depth + 1);
  items_.push_back(std::move(b));
}

// The deciding operand is the result, whatever its type: .T. .AND. 1 is 1.
Value Logic::eval(Ctx& c) const {
  // .AND. stops at the first operand that is not .T. (non-logical ones included). .OR. stops at
  // the first .T. Later operands are not evaluated. Example: 0 .AND. x gives 0 without evaluating
  // x, and .F. .OR. 5 gives 5.
  Value v = items_[0]->eval(c);
  for (size_t i = 1; i < items_.size(); ++i) {
    bool t = v.is_logical() && v.as_logical();
    if (and_ ? !t : t) return v;
    v = items_[i]->eval(c);
  }
  return v;
}

Value Negate::eval(Ctx& c) const { return negate(c.rt, a_->eval(c)); }

Value Plus::eval(Ctx& c) const { return unary_plus(c.rt, a_->eval(c)); }

// A non-logical operand raises 1077, and the handler's result is the value, whatever its type.
Value Not::eval(Ctx& c) const {
  Value v = a_->eval(c);
  if (v.is_logical()) return Value::logical(!v.as_logical());
  return op_error(c.rt, kErrArg, 1077, "Argument error", ".NOT.", {v});
}

Compare::Compare(CmpOp op, NodePtr a, NodePtr b) : op_(op), a_(std::move(a)), b_(std::move(b)) {
  depth = max_depth({a_.get(), b_.get()});
}

Value Compare::eval(Ctx& c) const {
  // Both operands are always evaluated, left first; there is no short-circuit.
  Value x = a_->eval(c);
  Value y = b_->eval(c);
  return compare_values(c.rt, op_, x, y);
}

Assign::Assign(NodePtr t, NodePtr v) : t_(std::move(t)), v_(std::move(v)) {
  depth = max_depth({t_.get(), v_.get()});
}

// A block parameter is written directly through its slot. For other targets the place is resolved
// before the value is evaluated, so in a[i] := f() the array and index come from before f runs. A
// failed place still evaluates the value, which is the result, but stores nothing.
Value Assign::eval(Ctx& c) const {
  if (Value* slot = t_->local_slot(c)) {
    Value v = v_->eval(c);
    *slot = v;
    return v;
  }
  Place p;
  bool ok = t_->place(c, p);
  Value v = v_->eval(c);
  if (ok) store(c, p, v);
  return v;
}

Compound::Compound(BinOp op, NodePtr t, NodePtr v)
    : op_(op), t_(std::move(t)), v_(std::move(v)) {
  depth = max_depth({t_.get(), v_.get()});
}

// For a parameter the current value is copied, combined and written back. Otherwise the place is
// resolved once and the old value loaded before the right side is evaluated. When the place fails,
// the right side is still evaluated and is the result.
Value Compound::eval(Ctx& c) const {
  if (Value* slot = t_->local_slot(c)) {
    Value r = *slot;
    accumulate(c.rt, op_, r, v_->eval(c));
    *slot = r;
    return r;
  }
  Place p;
  if (!t_->place(c, p)) return v_->eval(c);
  Value old = load(c, p);
  Value r = arith(c.rt, op_, old, v_->eval(c));
  store(c, p, r);
  return r;
}

IncDec::IncDec(NodePtr t, bool inc, bool prefix)
    : t_(std::move(t)), inc_(inc), prefix_(prefix) {
  depth = t_->depth + 1;
}

// A failed place gives NIL. The prefix form returns the new value, the postfix form the old one.
// Example: with x = 5, x++ gives 5 and leaves 6.
Value IncDec::eval(Ctx& c) const {
  Place p;
  if (!t_->place(c, p)) return {};
  Value old = load(c, p);
  Value r = step(c.rt, old, inc_);
  store(c, p, r);
  return prefix_ ? r : old;
}

// plain_ owns the target and the sum. target_ and pieces_ point into that tree, so they live
// exactly as long as plain_.
Append::Append(NodePtr plain, const Node& target, std::vector<const Node*> pieces)
    : plain_(std::move(plain)), target_(target), pieces_(std::move(pieces)) {
  depth = plain_->depth;
}

// Builds v + a + b on a copy of the variable's value. When the variable still shares its data with
// acc and the piece can be appended, the variable drops its share first, so accumulate can grow
// acc instead of copying. With no variable visible, or a field name, the plain assignment runs
// instead.
Value Append::eval(Ctx& c) const {
  Value* slot = target_.local_slot(c);
  Symbol* sym = slot ? nullptr : target_.memvar_symbol(c);
  Value* var = slot ? slot : sym ? c.rt.memvars().find(sym) : nullptr;
  if (!var) return plain_->eval(c);
  Value acc = *var;
  for (const Node* n : pieces_) {
    Value b = n->eval(c);
    // Looked up again after each piece, because the piece may have assigned or released the
    // variable. Then acc no longer shares its data and the copying path runs.
    var = slot ? slot : c.rt.memvars().find(sym);
    if (var && var->same_data(acc) && appendable(acc, b)) {
      // Between dropping the variable's share and storing back no code of
      // the application runs; a failed allocation puts the text back.
      *var = Value();
      try {
        accumulate(c.rt, BinOp::Add, acc, b);
      } catch (...) {
        *var = acc;
        throw;
      }
      *var = acc;
    } else {
      accumulate(c.rt, BinOp::Add, acc, b);
    }
  }
  // For a memory variable released during the pieces, assign creates a private in the current
  // frame.
  if (slot)
    *slot = acc;
  else
    c.rt.memvars().assign(sym, acc);
  return acc;
}

// ---- arrays and objects -----------------------------------------------------

Index::Index(NodePtr base, NodePtr idx) : base_(std::move(base)), idx_(std::move(idx)) {
  depth = max_depth({base_.get(), idx_.get()});
}

// 1-based: with a = {10, 20}, a[2] gives 20, while a[0] and a[3] give the bound error's result. A
// non-array base or non-numeric index gives the index error's result.
Value Index::eval(Ctx& c) const {
  Value a = base_->eval(c);
  Value i = idx_->eval(c);
  if (!a.is_array() || !i.is_number()) return index_error(c.rt, false, a, i);
  int64_t n = i.as_int();
  const auto& items = a.as_array()->items;
  if (n < 1 || static_cast<uint64_t>(n) > items.size()) return bound_error(c.rt, false, a, i);
  return items[static_cast<size_t>(n - 1)];
}

// The place keeps a share of the array itself, not of the variable holding it, plus the 0-based
// index. A store therefore changes that array for every value that shares it.
bool Index::place(Ctx& c, Place& p) const {
  Value a = base_->eval(c);
  Value i = idx_->eval(c);
  if (!a.is_array() || !i.is_number()) {
    index_error(c.rt, true, a, i);
    return false;
  }
  int64_t n = i.as_int();
  if (n < 1 || static_cast<uint64_t>(n) > a.as_array()->items.size()) {
    bound_error(c.rt, true, a, i);
    return false;
  }
  p.kind = Place::Kind::Element;
  p.arr = a.as_array();
  p.index = static_cast<size_t>(n - 1);
  return true;
}

Send::Send(NodePtr obj, std::string name, std::vector<CallArg> args, bool is_call)
    : obj_(std::move(obj)), name_(std::move(name)), args_(std::move(args)), call_(is_call) {
  depth = std::max(obj_->depth + 1, args_.depth());
}

// The object is evaluated before any argument. A non-object raises 1004 for both the member read
// and the call.
Value Send::eval(Ctx& c) const {
  Value o = obj_->eval(c);
  if (!o.is_object()) return no_method(c.rt, name_, o, false);
  ObjectData& od = *o.as_object();
  if (!call_) return od.get(c.rt, name_);
  return args_.with(c, [&](Args a) {
    return guard_memory(c.rt, name_, [&] { return od.call(c.rt, name_, a); });
  });
}

// A non-object raises 1005 and the place fails, so nothing is stored.
bool Send::place(Ctx& c, Place& p) const {
  Value o = obj_->eval(c);
  if (!o.is_object()) {
    no_method(c.rt, name_, o, true);
    return false;
  }
  p.kind = Place::Kind::Member;
  p.obj = o.as_object();
  p.name = name_;
  return true;
}

}  // namespace kvel::eval::nodes

namespace kvel::eval {

using namespace nodes;

// The VM's form of a macro: all n parts are evaluated before any is checked, unlike
// MacroName::text. The first non-string raises 1065. A single part is compiled as it is; several
// are joined first.
Value macro_value(Ctx& c, const Value* parts, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!parts[i].is_string()) return not_text(c.rt, parts[i]);
  }
  if (n == 1) return macro_eval(c, parts[0].as_string());
  std::string t;
  for (size_t i = 0; i < n; ++i) t += parts[i].as_string();
  return macro_eval(c, t);
}

Value array_value(Value* items, size_t n) {
  Value a = Value::new_array(n);
  auto& v = a.as_array()->items;
  // The stack values are moved, not copied, into the new array.
  for (size_t i = 0; i < n; ++i) v[i] = std::move(items[i]);
  return a;
}

// An Element place is checked again, because the array may have shrunk after the place was
// resolved. An out-of-range index gives the bound error's result with the 1-based index. None
// gives NIL.
Value load(Ctx& c, Place& p) {
  switch (p.kind) {
    case Place::Kind::None:
      return {};
    case Place::Kind::Slot:
      return *p.slot;
    case Place::Kind::Memvar:
      return read_memvar(c.rt, p.sym);
    case Place::Kind::Field:
      return read_field(c.rt, c.rt.fields(), p.area, p.pos);
    case Place::Kind::Element:
      if (p.index >= p.arr->items.size()) {
        return bound_error(c.rt, false, Value::array(p.arr),
                           Value::integer(static_cast<int64_t>(p.index) + 1));
      }
      return p.arr->items[p.index];
    case Place::Kind::Member:
      return p.obj->get(c.rt, p.name);
  }
  return {};
}

void store(Ctx& c, Place& p, Value v) {
  switch (p.kind) {
    case Place::Kind::None:
      return;
    case Place::Kind::Slot:
      *p.slot = std::move(v);
      return;
    case Place::Kind::Memvar:
      c.rt.memvars().assign(p.sym, std::move(v));
      return;
    case Place::Kind::Field:
      // With no field access, the store is skipped without an error.
      if (FieldAccess* f = c.rt.fields()) f->put(c.rt, p.area, p.pos, v);
      return;
    case Place::Kind::Element:
      // The value's own evaluation may have shrunk the array.
      if (p.index >= p.arr->items.size()) {
        bound_error(c.rt, true, Value::array(p.arr),
                    Value::integer(static_cast<int64_t>(p.index) + 1));
        return;
      }
      p.arr->items[p.index] = std::move(v);
      return;
    case Place::Kind::Member:
      p.obj->set(c.rt, p.name, v);
      return;
  }
}

NodePtr make_const(Value v) { return std::make_unique<Const>(std::move(v)); }

// Only '&' followed by a letter or underscore needs run-time substitution. A text such as "A & B"
// or "x&1" becomes a plain constant.
NodePtr make_text(std::string text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '&' && name_start(text[i + 1]))
      return std::make_unique<MacroText>(std::move(text));
  }
  return std::make_unique<Const>(Value::string(std::move(text)));
}

NodePtr make_array(std::vector<NodePtr> items) {
  return std::make_unique<ArrayLit>(std::move(items));
}
NodePtr make_block(std::shared_ptr<BlockProto> proto) {
  return std::make_unique<BlockLit>(std::move(proto));
}
NodePtr make_list(std::vector<NodePtr> items) { return std::make_unique<List>(std::move(items)); }
NodePtr make_local(int depth, int index) { return std::make_unique<Local>(depth, index); }

NodePtr make_name(Runtime& rt, const std::string& name) { return std::make_unique<Name>(name); }
NodePtr make_memvar(Runtime& rt, const std::string& name) {
  return std::make_unique<MemvarRef>(name);
}
NodePtr make_current_field(const std::string& name) {
  return std::make_unique<FieldRef>(nullptr, name);
}

NodePtr make_alias_field(AliasKind kind, std::string alias, NodePtr alias_node,
                         const std::string& name) {
  auto a = std::make_unique<AliasRef>();
  a->kind = kind;
  a->alias = std::move(alias);
  a->node = std::move(alias_node);
  return std::make_unique<FieldRef>(std::move(a), name);
}

NodePtr make_alias_eval(AliasKind kind, std::string alias, NodePtr alias_node, NodePtr expr) {
  auto a = std::make_unique<AliasRef>();
  a->kind = kind;
  a->alias = std::move(alias);
  a->node = std::move(alias_node);
  return std::make_unique<AliasEval>(std::move(a), std::move(expr));
}

NodePtr make_macro(std::vector<std::pair<std::string, NodePtr>> parts) {
  return std::make_unique<MacroName>(std::move(parts));
}

NodePtr make_macro_expr(NodePtr text) { return std::make_unique<MacroExpr>(std::move(text)); }

NodePtr make_call(Runtime& rt, const std::string& name, std::vector<CallArg> args) {
  return std::make_unique<Call>(rt, name, std::move(args));
}

// The parser must pass a node from make_macro: it is taken as a MacroName without a check.
NodePtr make_macro_call(NodePtr name_text, std::vector<CallArg> args) {
  std::unique_ptr<MacroName> m(static_cast<MacroName*>(name_text.release()));
  return std::make_unique<MacroCall>(std::move(m), std::move(args));
}

NodePtr make_iif(NodePtr cond, NodePtr a, NodePtr b) {
  return std::make_unique<IIf>(std::move(cond), std::move(a), std::move(b));
}

// a - b + c becomes one Arith with first a and steps (-, b), (+, c). A chain of another group
// becomes the first operand of a new chain.
NodePtr make_binary(BinOp op, NodePtr a, NodePtr b) {
  if (auto* chain = dynamic_cast<Arith*>(a.get()); chain && chain->group_of() == group(op)) {
    chain->add(op, std::move(b));
    return a;
  }
  return std::make_unique<Arith>(op, std::move(a), std::move(b));
}

NodePtr make_negate(NodePtr a) { return std::make_unique<Negate>(std::move(a)); }
NodePtr make_plus(NodePtr a) { return std::make_unique<Plus>(std::move(a)); }

NodePtr make_compare(CmpOp op, NodePtr a, NodePtr b) {
  return std::make_unique<Compare>(op, std::move(a), std::move(b));
}

NodePtr make_logic(bool is_and, NodePtr a, NodePtr b) {
  // Same flattening as make_binary, for chains of one kind: all .AND. or all .OR.
  if (auto* chain = dynamic_cast<Logic*>(a.get()); chain && chain->is_and() == is_and) {
    chain->add(std::move(b));
    return a;
  }
  return std::make_unique<Logic>(is_and, std::move(a), std::move(b));
}

NodePtr make_not(NodePtr a) { return std::make_unique<Not>(std::move(a)); }
// Recognises v := v + e1 + ... when the sum starts with the same kind of reference to the same
// variable and uses only +. An Append then wraps the plain assignment and falls back on it.
// Example: s := s + a + b gives pieces {a, b}, while s := s - a or s := t + a stay plain.
NodePtr make_assign(NodePtr target, NodePtr value) {
  std::string key = target->var_key();
  const auto* sum = dynamic_cast<const Arith*>(value.get());
  if (key.empty() || !sum || sum->first().var_key() != key) {
    return std::make_unique<Assign>(std::move(target), std::move(value));
  }
  std::vector<const Node*> pieces = sum->added();
  if (pieces.empty()) return std::make_unique<Assign>(std::move(target), std::move(value));
  const Node& t = *target;
  NodePtr plain = std::make_unique<Assign>(std::move(target), std::move(value));
  return std::make_unique<Append>(std::move(plain), t, std::move(pieces));
}
NodePtr make_compound(BinOp op, NodePtr target, NodePtr value) {
  // Only += on a parameter, name or M-> variable becomes an Append with one piece. Other operators
  // and targets such as a[i] (empty var_key) stay Compound.
  if (op != BinOp::Add || target->var_key().empty())
    return std::make_unique<Compound>(op, std::move(target), std::move(value));
  const Node& t = *target;
  const Node& v = *value;
  NodePtr plain = std::make_unique<Compound>(op, std::move(target), std::move(value));
  return std::make_unique<Append>(std::move(plain), t, std::vector<const Node*>{&v});
}
NodePtr make_incdec(NodePtr target, bool inc, bool prefix) {
  return std::make_unique<IncDec>(std::move(target), inc, prefix);
}
NodePtr make_index(NodePtr base, NodePtr index) {
  return std::make_unique<Index>(std::move(base), std::move(index));
}
NodePtr make_send(NodePtr obj, std::string name, std::vector<CallArg> args, bool is_call) {
  return std::make_unique<Send>(std::move(obj), std::move(name), std::move(args), is_call);
}

}  // namespace kvel::eval
