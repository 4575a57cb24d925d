// Emitting instructions and the name caches the compiled code keeps. The
// nodes translate themselves (Node::compile in nodes.cpp); what is here is
// shared by all of them.
#include "platform/eval/compiler.h"

#include <utility>

namespace kvel::eval {

uint32_t Emitter::emit(Op op, int delta, uint8_t a, uint16_t b, uint32_t c) {
  code_.ins.push_back({op, a, b, c});
  depth_ += delta;
  if (depth_ > static_cast<int>(code_.max_stack)) code_.max_stack = static_cast<uint32_t>(depth_);
  return here() - 1;
}

void Emitter::constant(Value v) { emit(Op::Const, 1, 0, 0, add_constant(std::move(v))); }

uint32_t Emitter::add_constant(Value v) {
  code_.consts.push_back(std::move(v));
  return static_cast<uint32_t>(code_.consts.size() - 1);
}

void Emitter::tree(const Node* n) {
  code_.nodes.push_back(n);
  emit(Op::Node, 1, 0, 0, static_cast<uint32_t>(code_.nodes.size() - 1));
}

uint32_t Emitter::name(const std::string& upper_name) {
  for (size_t i = 0; i < code_.names.size(); ++i) {
    if (code_.names[i].name == upper_name) return static_cast<uint32_t>(i);
  }
  code_.names.push_back({});
  code_.names.back().name = upper_name;
  return static_cast<uint32_t>(code_.names.size() - 1);
}

uint32_t Emitter::call(const std::string& upper_name) {
  code_.calls.push_back({});
  code_.calls.back().name = upper_name;
  return static_cast<uint32_t>(code_.calls.size() - 1);
}

uint32_t Emitter::append(AppendSite s) {
  code_.appends.push_back(s);
  return static_cast<uint32_t>(code_.appends.size() - 1);
}

void Node::compile(Emitter& e) const { e.tree(this); }

Symbol* NameSite::symbol(Runtime& rt) {
  if (owner != &rt.memvars()) {
    owner = &rt.memvars();
    sym = owner->intern(name);
  }
  return sym;
}

int NameSite::field_pos(FieldAccess* f, int a) {
  uint32_t lay = f->layout(a);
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
  a = f->selected();
  if (a <= 0) return 0;
  return field_pos(f, a);
}

namespace {

std::unique_ptr<Code> finish(std::unique_ptr<Code> code, Emitter& e) {
  e.emit(Op::Return, -1);
  code->ins.shrink_to_fit();
  code->consts.shrink_to_fit();
  code->nodes.shrink_to_fit();
  code->calls.shrink_to_fit();
  code->names.shrink_to_fit();
  code->appends.shrink_to_fit();
  return code;
}

}  // namespace

std::unique_ptr<Code> compile_body(const std::vector<NodePtr>& body) {
  auto code = std::make_unique<Code>();
  Emitter e(*code);
  if (body.empty()) e.emit(Op::Nil, 1);
  for (size_t i = 0; i < body.size(); ++i) {
    if (i > 0) e.emit(Op::Pop, -1);
    body[i]->compile(e);
  }
  return finish(std::move(code), e);
}

std::unique_ptr<Code> compile_node(const Node& root) {
  auto code = std::make_unique<Code>();
  Emitter e(*code);
  root.compile(e);
  return finish(std::move(code), e);
}

}  // namespace kvel::eval
