// The node classes of the compiled form and their evaluation.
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
#include "platform/eval/node.h"
#include "platform/eval/ops.h"
#include "platform/eval/parser.h"
#include "platform/eval/state.h"
#include "platform/eval/vm.h"

namespace kvel::eval {

namespace {

int max_depth(std::initializer_list<const Node*> ns) {
  int d = 0;
  for (const Node* n : ns) {
    if (n && n->depth > d) d = n->depth;
  }
  return d + 1;
}

Value no_alias(Runtime& rt, const std::string& alias) {
  return raise_simple(rt, kErrNoAlias, 1002, "Alias does not exist", alias, false, 0, nullptr);
}

Value no_field(Runtime& rt, const std::string& name) {
  return raise_simple(rt, kErrNoVar, 1003, "Variable does not exist", name, false, 0, nullptr);
}

// Puts the selected area back on the way out, breaks included.
class KeepArea {
 public:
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
  void push_nil() { new (p_ + made_++) Value(); }
  Value* data() { return p_; }

 private:
  static constexpr size_t kSmall = 6;
  alignas(Value) unsigned char small_[kSmall * sizeof(Value)];
  Value* p_;
  size_t made_ = 0;
  bool heap_;
};

// ---- literals ---------------------------------------------------------------

class Const : public Node {
 public:
  explicit Const(Value v) : v_(std::move(v)) {}
  Value eval(Ctx&) const override { return v_; }
  void compile(Emitter& e) const override { e.constant(v_); }
  const Value& value() const { return v_; }

 private:
  Value v_;
};

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// A text with "&name" in it: each is replaced by the value of the memory
// variable when that is a text, and left as written otherwise.
class MacroText : public Node {
 public:
  explicit MacroText(std::string t) : t_(std::move(t)) {}
  Value eval(Ctx& c) const override {
    std::string out;
    size_t i = 0;
    while (i < t_.size()) {
      if (t_[i] == '&' && i + 1 < t_.size() && name_start(t_[i + 1])) {
        size_t b = i + 1, e = b;
        while (e < t_.size() && name_char(t_[e])) ++e;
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

 private:
  std::string t_;
};

class ArrayLit : public Node {
 public:
  explicit ArrayLit(std::vector<NodePtr> items) : items_(std::move(items)) {
    for (const auto& n : items_) depth = std::max(depth, n ? n->depth + 1 : 1);
  }
  Value eval(Ctx& c) const override {
    Value a = Value::new_array(items_.size());
    auto& v = a.as_array()->items;
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i]) v[i] = items_[i]->eval(c);
    }
    return a;
  }
  void compile(Emitter& e) const override {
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

 private:
  std::vector<NodePtr> items_;
};

class List : public Node {
 public:
  explicit List(std::vector<NodePtr> items) : items_(std::move(items)) {
    for (const auto& n : items_) depth = std::max(depth, n->depth + 1);
  }
  Value eval(Ctx& c) const override {
    for (size_t i = 0; i + 1 < items_.size(); ++i) items_[i]->eval(c);
    return items_.back()->eval(c);
  }
  void compile(Emitter& e) const override {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (i > 0) e.emit(Op::Pop, -1);
      items_[i]->compile(e);
    }
  }

 private:
  std::vector<NodePtr> items_;
};

// ---- code blocks ------------------------------------------------------------

class CodeBlock : public BlockData {
 public:
  CodeBlock(std::shared_ptr<BlockProto> p, std::shared_ptr<Env> env)
      : proto_(std::move(p)), env_(std::move(env)) {}

  Value call(Runtime& rt, Args args) override {
    EvalState& st = state(rt);
    NestGuard guard(rt, st);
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
    size_t n = static_cast<size_t>(proto_->nparams);
    size_t given = std::min(n, n_args);
    StackFrame frame(st.stack, n + code.max_stack);
    Value* params = frame.base();
    fill(params, given);
    Ctx c{rt};
    c.outer = env_.get();
    c.locals = params;
    Value r = execute(code, c, params + n);
    frame.clean_from(n);
    done(params, given);
    return r;
  }

  // Inner blocks keep the parameters: they live on the heap.
  Value call_heap(Runtime& rt, EvalState& st, const Code& code, Args args) {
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
      if (args.is_ref(i)) args.assign(i, c.locals[i]);
    }
    return r;
  }

  std::shared_ptr<BlockProto> proto_;
  std::shared_ptr<Env> env_;
};

}  // namespace

bool call_taking(Runtime& rt, const Value& block, Value* args, size_t n, Value& out) {
  BlockData* b = block.as_block().get();
  if (!b || typeid(*b) != typeid(CodeBlock)) return false;
  auto* cb = static_cast<CodeBlock*>(b);
  if (cb->proto().heap_frame) return false;
  out = guard_memory(rt, "EVAL", [&] { return cb->call_taking(rt, args, n); });
  return true;
}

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
    base_ = st_->stack.take(slots_);
    if (!base_) return;  // the stack is spent: each call spills on its own
    code_ = &code;
    env_ = b->env();
  } catch (const std::bad_alloc&) {
    // Not compiled: the calls take the general path, which reports it.
  }
}

BlockCalls::~BlockCalls() {
  if (code_) st_->stack.give_back(base_, slots_);
}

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
  if (n > kSmall) {
    std::vector<Value> v(args, args + n);
    return call_block(rt_, block_, Args(v.data(), v.size()));
  }
  Value v[kSmall];
  for (size_t i = 0; i < n; ++i) v[i] = args[i];
  return call_block(rt_, block_, Args(v, n));
}

namespace {

class BlockLit : public Node {
 public:
  explicit BlockLit(std::shared_ptr<BlockProto> p) : p_(std::move(p)) {}
  Value eval(Ctx& c) const override {
    std::shared_ptr<Env> env = c.frame ? *c.frame : nullptr;
    return Value::block(std::make_shared<CodeBlock>(p_, std::move(env)));
  }

 private:
  std::shared_ptr<BlockProto> p_;
};

// ---- variables and fields ---------------------------------------------------

class Local : public Node {
 public:
  Local(int depth, int index) : up_(depth), index_(index) {}
  Value eval(Ctx& c) const override { return *slot(c); }
  bool lvalue() const override { return true; }
  bool place(Ctx& c, Place& p) const override {
    p.kind = Place::Kind::Slot;
    p.slot = slot(c);
    return true;
  }
  Value* ref(Ctx& c) const override { return slot(c); }
  std::string var_key() const override {
    return "L" + std::to_string(up_) + "." + std::to_string(index_);
  }
  Value* local_slot(Ctx& c) const override { return slot(c); }
  void compile(Emitter& e) const override {
    e.emit(Op::Local, 1, static_cast<uint8_t>(up_), 0, static_cast<uint32_t>(index_));
  }
  int up() const { return up_; }
  int index() const { return index_; }

 private:
  Value* slot(Ctx& c) const {
    if (up_ == 0) return &c.locals[index_];
    Env* e = c.outer;
    for (int i = 1; i < up_; ++i) e = e->parent.get();
    return &e->vars[static_cast<size_t>(index_)];
  }
  int up_;
  int index_;
};

// The memory variable passed by reference; the handler may create it and retry.
Value* memvar_ref(Ctx& c, Symbol* s) {
  for (int tries = 1;; ++tries) {
    if (Value* v = c.rt.memvars().find(s)) return v;
    bool again = false;
    raise_simple(c.rt, kErrNoVar, 1003, "Variable does not exist", s->name, true, tries, &again);
    if (!again) return nullptr;
  }
}

// A bare name: a field of the selected area when it has one, else a memvar.
class Name : public Node {
 public:
  explicit Name(std::string name) : name_(std::move(name)) { site_.name = name_; }
  Value eval(Ctx& c) const override { return read_name(c.rt, site_); }
  bool lvalue() const override { return true; }
  bool place(Ctx& c, Place& p) const override {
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
  Value* ref(Ctx& c) const override { return memvar_ref(c, site_.symbol(c.rt)); }
  std::string var_key() const override { return "N" + name_; }
  Symbol* memvar_symbol(Ctx& c) const override {
    int area = 0;
    return site_.field(c.rt, area) ? nullptr : site_.symbol(c.rt);
  }
  void compile(Emitter& e) const override { e.emit(Op::Name, 1, 0, 0, e.name(name_)); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  mutable NameSite site_;
};

class MemvarRef : public Node {
 public:
  explicit MemvarRef(std::string name) : name_(std::move(name)) { site_.name = name_; }
  Value eval(Ctx& c) const override { return read_memvar(c.rt, site_.symbol(c.rt)); }
  bool lvalue() const override { return true; }
  bool place(Ctx& c, Place& p) const override {
    p.kind = Place::Kind::Memvar;
    p.sym = site_.symbol(c.rt);
    return true;
  }
  Value* ref(Ctx& c) const override { return memvar_ref(c, site_.symbol(c.rt)); }
  std::string var_key() const override { return "M" + name_; }
  Symbol* memvar_symbol(Ctx& c) const override { return site_.symbol(c.rt); }
  void compile(Emitter& e) const override { e.emit(Op::Memvar, 1, 0, 0, e.name(name_)); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  mutable NameSite site_;
};

// How an alias names its area: a name, an expression or macro parts.
struct AliasRef {
  AliasKind kind = AliasKind::Named;
  std::string alias;
  NodePtr node;
  // The area (0 after an error that left none); pre: rt.fields() is set.
  int area(Ctx& c) const;
};

class MacroName;
bool macro_text(const MacroName& m, Ctx& c, std::string& out);

class FieldRef : public Node {
 public:
  // alias == nullptr: the selected area (FIELD->name).
  FieldRef(std::unique_ptr<AliasRef> alias, std::string name)
      : alias_(std::move(alias)), name_(std::move(name)) {
    cache_.name = name_;
    if (alias_ && alias_->node) depth = alias_->node->depth + 1;
  }
  Value eval(Ctx& c) const override {
    Place p;
    if (!place(c, p)) return p.kind == Place::Kind::Slot ? *p.slot : Value();
    return read_field(c.rt, c.rt.fields(), p.area, p.pos);
  }
  bool lvalue() const override { return true; }
  bool place(Ctx& c, Place& p) const override {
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

 private:
  std::unique_ptr<AliasRef> alias_;
  std::string name_;
  mutable NameSite cache_;
};

class AliasEval : public Node {
 public:
  AliasEval(std::unique_ptr<AliasRef> alias, NodePtr e)
      : alias_(std::move(alias)), e_(std::move(e)) {
    depth = max_depth({alias_->node.get(), e_.get()});
  }
  Value eval(Ctx& c) const override {
    FieldAccess* f = c.rt.fields();
    if (!f) return no_alias(c.rt, alias_->alias);
    int area = alias_->area(c);
    if (area <= 0) return {};
    KeepArea keep(f);
    f->select(area);
    return e_->eval(c);
  }

 private:
  std::unique_ptr<AliasRef> alias_;
  NodePtr e_;
};

// ---- macros -----------------------------------------------------------------

Value not_text(Runtime& rt, const Value& v) {
  return op_error(rt, kErrArg, 1065, "Argument error", "&", {v});
}

// A macro-compiled program and its evaluation at the top level.
std::shared_ptr<Program> macro_program(Ctx& c, const std::string& text, Value* err) {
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
  return run(c.rt, p);
}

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
  NestGuard guard(c.rt);
  if (!guard.ok) return false;
  Ctx top{c.rt};
  if (!root->place(top, out)) return false;
  out.keep = p;
  return true;
}

class MacroName : public Node {
 public:
  explicit MacroName(std::vector<std::pair<std::string, NodePtr>> parts)
      : parts_(std::move(parts)) {
    for (const auto& pr : parts_) depth = std::max(depth, pr.second ? pr.second->depth + 1 : 1);
  }
  Value eval(Ctx& c) const override {
    std::string t;
    Value err;
    if (!text(c, t, &err)) return err;
    return macro_eval(c, t);
  }
  bool lvalue() const override { return true; }
  bool place(Ctx& c, Place& p) const override {
    std::string t;
    Value err;
    if (!text(c, t, &err)) return false;
    return macro_place(c, t, p);
  }

  // The parts go on the stack and the macro takes them from there; with
  // more than one variable part the tree keeps its order of evaluation (it
  // stops at the first part that is not a text).
  void compile(Emitter& e) const override {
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

  // The assembled text; false (with the error's substitute in *err) when a
  // variable part is not a text.
  bool text(Ctx& c, std::string& out, Value* err) const {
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

 private:
  std::vector<std::pair<std::string, NodePtr>> parts_;
};

bool macro_text(const MacroName& m, Ctx& c, std::string& out) {
  Value err;
  return m.text(c, out, &err);
}

class MacroExpr : public Node {
 public:
  explicit MacroExpr(NodePtr e) : e_(std::move(e)) { depth = e_->depth + 1; }
  Value eval(Ctx& c) const override {
    Value v = e_->eval(c);
    if (!v.is_string()) return not_text(c.rt, v);
    return macro_eval(c, v.as_string());
  }
  bool lvalue() const override { return true; }
  bool place(Ctx& c, Place& p) const override {
    Value v = e_->eval(c);
    if (!v.is_string()) {
      not_text(c.rt, v);
      return false;
    }
    return macro_place(c, v.as_string(), p);
  }
  void compile(Emitter& e) const override {
    e_->compile(e);
    e.emit(Op::Macro, 0, 0, 1);
  }

 private:
  NodePtr e_;
};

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
    case AliasKind::Macro:
      if (!macro_text(static_cast<const MacroName&>(*node), c, name)) return 0;
      break;
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  int a = f->area_of(name);
  if (a <= 0) no_alias(c.rt, name);
  return a;
}

// ---- calls ------------------------------------------------------------------

class ArgList {
 public:
  explicit ArgList(std::vector<CallArg> args) : args_(std::move(args)) {
    for (const auto& a : args_) has_ref_ = has_ref_ || a.by_ref;
  }
  const std::vector<CallArg>& items() const { return args_; }
  bool has_ref() const { return has_ref_; }
  int depth() const {
    int d = 1;
    for (const auto& a : args_) d = std::max(d, a.node ? a.node->depth + 1 : 1);
    return d;
  }
  // Evaluates the arguments and calls fn with them.
  template <class F>
  Value with(Ctx& c, F&& fn) const {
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

 private:
  std::vector<CallArg> args_;
  bool has_ref_ = false;
};

class Call : public Node {
 public:
  Call(Runtime& rt, std::string name, std::vector<CallArg> args)
      : name_(std::move(name)), args_(std::move(args)) {
    depth = args_.depth();
    reg_ = &rt.registry();
    fn_ = reg_->find(name_);
  }
  Value eval(Ctx& c) const override {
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
    NativeFn fn = f->fn;
    return args_.with(c, [&](Args a) {
      return guard_memory(c.rt, name_, [&] { return fn(c.rt, a); });
    });
  }
  void compile(Emitter& e) const override {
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

 private:
  std::string name_;
  ArgList args_;
  mutable const Registry* reg_ = nullptr;
  mutable const Function* fn_ = nullptr;
};

class MacroCall : public Node {
 public:
  MacroCall(std::unique_ptr<MacroName> name, std::vector<CallArg> args)
      : name_(std::move(name)), args_(std::move(args)) {
    depth = std::max(name_->depth + 1, args_.depth());
  }
  Value eval(Ctx& c) const override {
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

 private:
  std::unique_ptr<MacroName> name_;
  ArgList args_;
};

class IIf : public Node {
 public:
  IIf(NodePtr c, NodePtr a, NodePtr b) : c_(std::move(c)), a_(std::move(a)), b_(std::move(b)) {
    depth = max_depth({c_.get(), a_.get(), b_.get()});
  }
  Value eval(Ctx& c) const override {
    Value v = c_->eval(c);
    if (!v.is_logical()) {
      v = op_error(c.rt, kErrArg, 1066, "Argument error", "IIF", {v});
      if (!v.is_logical()) return {};
    }
    const NodePtr& n = v.as_logical() ? a_ : b_;
    return n ? n->eval(c) : Value();
  }
  // cond IifTest(else) a Jump(end) else: b end: -- a failed test that gets
  // no logical substitute takes the jump before "else" to the end.
  void compile(Emitter& e) const override {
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

 private:
  static void branch(Emitter& e, const NodePtr& n) {
    if (n)
      n->compile(e);
    else
      e.emit(Op::Nil, 1);
  }
  NodePtr c_, a_, b_;
};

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

// Operators of one precedence level in a row, kept flat so that a long
// "a + b + c ..." evaluates in a loop rather than by recursion.
class Arith : public Node {
 public:
  Arith(BinOp op, NodePtr a, NodePtr b) : first_(std::move(a)), group_(group(op)) {
    depth = first_->depth + 1;
    add(op, std::move(b));
  }
  void add(BinOp op, NodePtr b) {
    depth = std::max(depth, b->depth + 1);
    rest_.emplace_back(op, std::move(b));
  }
  int group_of() const { return group_; }
  const Node& first() const { return *first_; }
  // The operands after the first when every operator is "+"; empty otherwise.
  std::vector<const Node*> added() const {
    std::vector<const Node*> out;
    for (const auto& [op, n] : rest_) {
      if (op != BinOp::Add) return {};
      out.push_back(n.get());
    }
    return out;
  }
  Value eval(Ctx& c) const override {
    Value acc = first_->eval(c);
    for (const auto& [op, n] : rest_) accumulate(c.rt, op, acc, n->eval(c));
    return acc;
  }
  // Integer steps between constants are done here (they cannot fail); a
  // constant operand is part of its instruction.
  void compile(Emitter& e) const override {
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

 private:
  NodePtr first_;
  int group_;
  std::vector<std::pair<BinOp, NodePtr>> rest_;
};

class Logic : public Node {
 public:
  Logic(bool is_and, NodePtr a, NodePtr b) : and_(is_and) {
    depth = a->depth + 1;
    items_.push_back(std::move(a));
    add(std::move(b));
  }
  void add(NodePtr b) {
    depth = std::max(depth, b->depth + 1);
    items_.push_back(std::move(b));
  }
  bool is_and() const { return and_; }
  // The deciding operand is the result, whatever its type: .T. .AND. 1 is 1.
  Value eval(Ctx& c) const override {
    Value v = items_[0]->eval(c);
    for (size_t i = 1; i < items_.size(); ++i) {
      bool t = v.is_logical() && v.as_logical();
      if (and_ ? !t : t) return v;
      v = items_[i]->eval(c);
    }
    return v;
  }
  void compile(Emitter& e) const override {
    std::vector<uint32_t> exits;
    items_[0]->compile(e);
    for (size_t i = 1; i < items_.size(); ++i) {
      exits.push_back(e.emit(Op::AndOr, -1, and_ ? 1 : 0));
      items_[i]->compile(e);
    }
    for (uint32_t x : exits) e.land(x);
  }

 private:
  bool and_;
  std::vector<NodePtr> items_;
};

class Negate : public Node {
 public:
  explicit Negate(NodePtr a) : a_(std::move(a)) { depth = a_->depth + 1; }
  Value eval(Ctx& c) const override { return negate(c.rt, a_->eval(c)); }
  void compile(Emitter& e) const override {
    a_->compile(e);
    e.emit(Op::Negate, 0);
  }

 private:
  NodePtr a_;
};

class Plus : public Node {
 public:
  explicit Plus(NodePtr a) : a_(std::move(a)) { depth = a_->depth + 1; }
  Value eval(Ctx& c) const override { return unary_plus(c.rt, a_->eval(c)); }

 private:
  NodePtr a_;
};

class Not : public Node {
 public:
  explicit Not(NodePtr a) : a_(std::move(a)) { depth = a_->depth + 1; }
  Value eval(Ctx& c) const override {
    Value v = a_->eval(c);
    if (v.is_logical()) return Value::logical(!v.as_logical());
    return op_error(c.rt, kErrArg, 1077, "Argument error", ".NOT.", {v});
  }
  void compile(Emitter& e) const override {
    a_->compile(e);
    e.emit(Op::Not, 0);
  }

 private:
  NodePtr a_;
};

class Compare : public Node {
 public:
  Compare(CmpOp op, NodePtr a, NodePtr b) : op_(op), a_(std::move(a)), b_(std::move(b)) {
    depth = max_depth({a_.get(), b_.get()});
  }
  Value eval(Ctx& c) const override {
    Value x = a_->eval(c);
    Value y = b_->eval(c);
    return compare_values(c.rt, op_, x, y);
  }
  void compile(Emitter& e) const override {
    a_->compile(e);
    b_->compile(e);
    e.emit(Op::Compare, -1, static_cast<uint8_t>(op_));
  }

 private:
  CmpOp op_;
  NodePtr a_, b_;
};

class Assign : public Node {
 public:
  Assign(NodePtr t, NodePtr v) : t_(std::move(t)), v_(std::move(v)) {
    depth = max_depth({t_.get(), v_.get()});
  }
  Value eval(Ctx& c) const override {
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
  void compile(Emitter& e) const override {
    const auto* l = dynamic_cast<const Local*>(t_.get());
    if (!l) return e.tree(this);
    v_->compile(e);
    e.emit(Op::StoreLocal, 0, static_cast<uint8_t>(l->up()), 0, static_cast<uint32_t>(l->index()));
  }

 private:
  NodePtr t_, v_;
};

class Compound : public Node {
 public:
  Compound(BinOp op, NodePtr t, NodePtr v) : op_(op), t_(std::move(t)), v_(std::move(v)) {
    depth = max_depth({t_.get(), v_.get()});
  }
  Value eval(Ctx& c) const override {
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
  void compile(Emitter& e) const override {
    const auto* l = dynamic_cast<const Local*>(t_.get());
    if (!l) return e.tree(this);
    l->compile(e);
    v_->compile(e);
    e.emit(Op::Arith, -1, static_cast<uint8_t>(op_));
    e.emit(Op::StoreLocal, 0, static_cast<uint8_t>(l->up()), 0, static_cast<uint32_t>(l->index()));
  }

 private:
  BinOp op_;
  NodePtr t_, v_;
};

class IncDec : public Node {
 public:
  IncDec(NodePtr t, bool inc, bool prefix) : t_(std::move(t)), inc_(inc), prefix_(prefix) {
    depth = t_->depth + 1;
  }
  Value eval(Ctx& c) const override {
    Place p;
    if (!t_->place(c, p)) return {};
    Value old = load(c, p);
    Value r = step(c.rt, old, inc_);
    store(c, p, r);
    return prefix_ ? r : old;
  }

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
class Append : public Node {
 public:
  Append(NodePtr plain, const Node& target, std::vector<const Node*> pieces)
      : plain_(std::move(plain)), target_(target), pieces_(std::move(pieces)) {
    depth = plain_->depth;
  }
  Value eval(Ctx& c) const override {
    Value* slot = target_.local_slot(c);
    Symbol* sym = slot ? nullptr : target_.memvar_symbol(c);
    Value* var = slot ? slot : sym ? c.rt.memvars().find(sym) : nullptr;
    if (!var) return plain_->eval(c);
    Value acc = *var;
    for (const Node* n : pieces_) {
      Value b = n->eval(c);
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
    if (slot)
      *slot = acc;
    else
      c.rt.memvars().assign(sym, acc);
    return acc;
  }
  // AppendBegin, (piece AppendStep)..., AppendEnd, Jump(end), the plain
  // assignment, end.
  void compile(Emitter& e) const override {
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

 private:
  NodePtr plain_;  // the assignment as written, which owns the nodes below
  const Node& target_;
  std::vector<const Node*> pieces_;
};

// ---- arrays and objects -----------------------------------------------------

class Index : public Node {
 public:
  Index(NodePtr base, NodePtr idx) : base_(std::move(base)), idx_(std::move(idx)) {
    depth = max_depth({base_.get(), idx_.get()});
  }
  Value eval(Ctx& c) const override {
    Value a = base_->eval(c);
    Value i = idx_->eval(c);
    if (!a.is_array() || !i.is_number()) return index_error(c.rt, false, a, i);
    int64_t n = i.as_int();
    const auto& items = a.as_array()->items;
    if (n < 1 || static_cast<uint64_t>(n) > items.size()) return bound_error(c.rt, false, a, i);
    return items[static_cast<size_t>(n - 1)];
  }
  void compile(Emitter& e) const override {
    base_->compile(e);
    idx_->compile(e);
    e.emit(Op::Index, -1);
  }
  bool lvalue() const override { return true; }
  bool place(Ctx& c, Place& p) const override {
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

 private:
  NodePtr base_, idx_;
};

Value no_method(Runtime& rt, const std::string& name, const Value& obj, bool assign) {
  return op_error(rt, assign ? kErrNoVarMethod : kErrNoMethod, assign ? 1005 : 1004,
                  assign ? "No exported variable" : "No exported method", name, {obj});
}

class Send : public Node {
 public:
  Send(NodePtr obj, std::string name, std::vector<CallArg> args, bool is_call)
      : obj_(std::move(obj)), name_(std::move(name)), args_(std::move(args)), call_(is_call) {
    depth = std::max(obj_->depth + 1, args_.depth());
  }
  Value eval(Ctx& c) const override {
    Value o = obj_->eval(c);
    if (!o.is_object()) return no_method(c.rt, name_, o, false);
    ObjectData& od = *o.as_object();
    if (!call_) return od.get(c.rt, name_);
    return args_.with(c, [&](Args a) {
      return guard_memory(c.rt, name_, [&] { return od.call(c.rt, name_, a); });
    });
  }
  bool lvalue() const override { return !call_; }
  bool place(Ctx& c, Place& p) const override {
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

 private:
  NodePtr obj_;
  std::string name_;
  ArgList args_;
  bool call_;
};

}  // namespace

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
  for (size_t i = 0; i < n; ++i) v[i] = std::move(items[i]);
  return a;
}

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

NodePtr make_macro_call(NodePtr name_text, std::vector<CallArg> args) {
  std::unique_ptr<MacroName> m(static_cast<MacroName*>(name_text.release()));
  return std::make_unique<MacroCall>(std::move(m), std::move(args));
}

NodePtr make_iif(NodePtr cond, NodePtr a, NodePtr b) {
  return std::make_unique<IIf>(std::move(cond), std::move(a), std::move(b));
}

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
  if (auto* chain = dynamic_cast<Logic*>(a.get()); chain && chain->is_and() == is_and) {
    chain->add(std::move(b));
    return a;
  }
  return std::make_unique<Logic>(is_and, std::move(a), std::move(b));
}

NodePtr make_not(NodePtr a) { return std::make_unique<Not>(std::move(a)); }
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
