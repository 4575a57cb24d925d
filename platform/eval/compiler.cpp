// Emitting instructions and the name caches the compiled code keeps. The
// nodes translate themselves (node_compile.cpp); what is here is
// shared by all of them.
#include "platform/eval/compiler.h"

#include <new>
#include <type_traits>
#include <utility>

namespace kvel::eval {

void Emitter::constant(Value v) { emit(Op::Const, 1, 0, 0, add_constant(std::move(v))); }

// Only the pointer is recorded, not ownership; Op::Node's c is its index in nodes, so the node
// must outlive the code unless own_tree() hands it over.
void Emitter::tree(const Node* n) {
  code_.nodes.push_back(n);
  emit(Op::Node, 1, 0, 0, static_cast<uint32_t>(code_.nodes.size() - 1));
}

// The node is recorded before its ownership moves to owned; pack() later releases it and sets
// owns_nodes, so destroy() deletes it along with the code.
void Emitter::own_tree(NodePtr n) {
  tree(n.get());
  code_.owned.push_back(std::move(n));
}

// The linear search gives each distinct name one NameSite and so one cache; "X + X" returns index
// 0 twice. The site keeps a view of upper_name, not a copy.
uint32_t Emitter::name(std::string_view upper_name) {
  for (size_t i = 0; i < code_.names.size(); ++i) {
    if (code_.names[i].name == upper_name) return static_cast<uint32_t>(i);
  }
  code_.names.push_back({});
  code_.names.back().name = upper_name;
  return static_cast<uint32_t>(code_.names.size() - 1);
}

// Calls are not merged: each call gets its own CallSite, because each one keeps its own `after`
// position.
uint32_t Emitter::call(const std::string& upper_name) {
  code_.calls.push_back({upper_name});
  return static_cast<uint32_t>(code_.calls.size() - 1);
}

uint32_t Emitter::append(AppendSite s) {
  code_.appends.push_back(s);
  return static_cast<uint32_t>(code_.appends.size() - 1);
}

// Return pops the result (delta -1). pack() then empties the draft for reuse.
CodePtr Emitter::finish() {
  emit(Op::Return, -1);
  return code_.pack();
}

namespace {

// Where each array of a Code goes in its block: the eight-byte aligned
// arrays first, then the four-byte aligned ones.
struct Layout {
  size_t consts, calls, names, nodes, appends, ins, total;
  explicit Layout(const CodeDraft& d) {
    size_t at = sizeof(Code);
    // Returns the current offset and then advances past n items. For example, with 2 constants the
    // calls start at sizeof(Code) + 2 * sizeof(Value).
    auto place = [&at](size_t n, size_t size) {
      size_t here = at;
      at += n * size;
      return here;
    };
    consts = place(d.consts.size(), sizeof(Value));
    calls = place(d.calls.size(), sizeof(CallSite));
    names = place(d.names.size(), sizeof(NameSite));
    nodes = place(d.nodes.size(), sizeof(const Node*));
    appends = place(d.appends.size(), sizeof(AppendSite));
    ins = place(d.ins.size(), sizeof(Ins));
    total = at;
  }
};
static_assert(alignof(Value) <= 8 && alignof(CallSite) <= 8 && alignof(NameSite) <= 8);
static_assert(sizeof(Code) % 8 == 0 && sizeof(Value) % 8 == 0 && sizeof(CallSite) % 8 == 0 &&
              sizeof(NameSite) % 8 == 0);
static_assert(alignof(AppendSite) <= 4 && alignof(Ins) <= 4 && sizeof(AppendSite) % 4 == 0);

}  // namespace

// The items are copied or moved into the block; the spans address them from
// where they are.
CodePtr CodeDraft::pack() {
  Layout lay(*this);
  void* mem = nullptr;
  size_t bytes = lay.total;
  // A spare block is reused only when it is big enough. bytes keeps the spare's real size, which
  // may exceed lay.total, so that recycle() compares the true capacity.
  if (spare_ && spare_bytes_ >= lay.total) {
    mem = spare_;
    bytes = spare_bytes_;
    spare_ = nullptr;
    spare_bytes_ = 0;
  } else {
    mem = ::operator new(lay.total);
  }
  auto* code = new (mem) Code();
  code->bytes = static_cast<uint32_t>(bytes);
  // The block is owned at once, so a throw while filling frees it through CodeFree; only the items
  // already counted in n_ are destroyed.
  CodePtr out(code);
  char* base = static_cast<char*>(mem);
  auto fill = [base](auto& span, size_t at, auto& items) {
    // The offset is measured from the span member itself, so data() finds the items as long as the
    // Code never moves.
    span.off_ = static_cast<uint32_t>(base + at - reinterpret_cast<char*>(&span));
    using T = std::remove_reference_t<decltype(span[0])>;
    T* p = reinterpret_cast<T*>(base + at);
    for (auto& x : items) {
      new (p) T(std::move(x));
      ++p;
      ++span.n_;  // counted as made, so that a throw frees what is there
    }
  };
  fill(code->consts, lay.consts, consts);
  fill(code->calls, lay.calls, calls);
  fill(code->names, lay.names, names);
  fill(code->nodes, lay.nodes, nodes);
  fill(code->appends, lay.appends, appends);
  fill(code->ins, lay.ins, ins);
  code->max_stack = max_stack;
  if (!owned.empty()) {
    // Every node of such code is one made for it.
    code->owns_nodes = true;
    // Only ownership changes here: the node pointers already sit in the nodes array, and destroy()
    // deletes them when owns_nodes is set.
    for (NodePtr& n : owned) n.release();
  }
  // spare_ survives clear(), so a later pack() can still reuse the kept block.
  clear();
  return out;
}

void CodeDraft::clear() {
  ins.clear();
  consts.clear();
  nodes.clear();
  calls.clear();
  names.clear();
  appends.clear();
  owned.clear();
  max_stack = 0;
}

namespace {

// Ends the lifetime of what the block holds; the memory stays.
void destroy(Code* c) {
  for (Value& v : c->consts) v.~Value();
  if (c->owns_nodes) {
    for (const Node* n : c->nodes) delete n;
  }
  c->~Code();
}

}  // namespace

void CodeFree::operator()(Code* c) const {
  destroy(c);
  ::operator delete(c);
}

// The larger block is kept. With a 512-byte spare, recycling 256 bytes frees the new block;
// recycling 1024 bytes frees the old spare and keeps the new one.
void CodeDraft::recycle(CodePtr code) {
  if (!code) return;
  size_t bytes = code->bytes;
  Code* c = code.release();
  destroy(c);
  if (bytes <= spare_bytes_) {
    ::operator delete(c);
    return;
  }
  ::operator delete(spare_);
  spare_ = c;
  spare_bytes_ = bytes;
}

CodeDraft::~CodeDraft() { ::operator delete(spare_); }

// Only Add, Sub and Mul fold, and only when the result fits. For example, INT64_MAX + 1 overflows
// and returns false with acc unchanged, so that operation is left for run time.
bool fold_integers(BinOp op, Value& acc, const Value& b) {
  if (!acc.is_integer() || !b.is_integer()) return false;
  int64_t r = 0;
  bool ok = false;
  if (op == BinOp::Add) ok = !__builtin_add_overflow(acc.as_int(), b.as_int(), &r);
  if (op == BinOp::Sub) ok = !__builtin_sub_overflow(acc.as_int(), b.as_int(), &r);
  if (op == BinOp::Mul) ok = !__builtin_mul_overflow(acc.as_int(), b.as_int(), &r);
  if (ok) acc = Value::integer(r);
  return ok;
}

// The symbol is cached per memory variable store: a different runtime's store re-interns the name.
Symbol* NameSite::symbol(Runtime& rt) {
  if (owner != &rt.memvars()) {
    owner = &rt.memvars();
    sym = owner->intern(name);
  }
  return sym;
}

int NameSite::field_pos(FieldAccess* f, int a) {
  uint32_t lay = f->layout(a);
  // A new store, a new area, or a new table layout in the same area invalidates the position, and
  // it is looked up again.
  if (f != store || a != area || lay != layout) {
    store = f;
    area = a;
    layout = lay;
    pos = f->field_pos(a, name);
  }
  return pos;
}

int NameSite::field(Runtime& rt, int& a) {
  FieldAccess* f = rt.fields();
  if (!f) return 0;
  uint64_t e = f->epoch();
  // An epoch of 0 means the store offers none, so the answer is never cached at this level and the
  // area is read every time.
  if (e != 0 && f == seen && e == epoch) {
    a = seen_area;
    return seen_pos;
  }
  a = f->selected();
  // No selected area (0 or less) means no field, so the name is a memory variable.
  int p = a > 0 ? field_pos(f, a) : 0;
  if (e != 0) {
    seen = f;
    epoch = e;
    seen_area = a;
    seen_pos = p;
  }
  return p;
}

CodePtr compile_body(const std::vector<NodePtr>& body) {
  CodeDraft draft;
  Emitter e(draft);
  if (body.empty()) e.emit(Op::Nil, 1);
  // A Pop between expressions drops every value except the last. For example, a body "a, b" emits
  // a, Pop, b, Return.
  for (size_t i = 0; i < body.size(); ++i) {
    if (i > 0) e.emit(Op::Pop, -1);
    body[i]->compile(e);
  }
  return e.finish();
}

CodePtr compile_node(const Node& root) {
  CodeDraft draft;
  Emitter e(draft);
  root.compile(e);
  return e.finish();
}

}  // namespace kvel::eval
