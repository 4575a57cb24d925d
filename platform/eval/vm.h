// The VM: runs compiled code (compiler.h) over a contiguous value stack that
// the runtime owns. A call takes one frame of slots on it (the block's
// parameters, then the operand stack); native functions get their arguments
// as a view of the stack. Language errors resume through the error handler
// with its substitute value on the stack; breaks unwind through the frames,
// which give their slots back on the way out. Internal to the evaluator.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/eval/compiler.h"
#include "platform/eval/node.h"

namespace kvel::eval {

// The value stack of a runtime. Slots above the top are always NIL.
class ValueStack {
 public:
  static constexpr size_t kSlots = 32 * 1024;

  // n slots on top, or nullptr when they do not fit.
  Value* take(size_t n) {
    if (!slots_) slots_ = std::make_unique<Value[]>(kSlots);
    if (kSlots - top_ < n) return nullptr;
    Value* base = slots_.get() + top_;
    top_ += n;
    return base;
  }
  // Pre: base is the last frame taken, of n slots. Empties its slots.
  void give_back(Value* base, size_t n) {
    for (size_t i = 0; i < n; ++i) base[i].clear();
    top_ = static_cast<size_t>(base - slots_.get());
  }

 private:
  std::unique_ptr<Value[]> slots_;
  size_t top_ = 0;
};

// One frame of n slots for the lifetime of the guard: on the runtime's value
// stack, or on the heap when the stack is spent (deep nesting).
class StackFrame {
 public:
  StackFrame(ValueStack& stack, size_t n) : stack_(&stack), n_(n) {
    base_ = stack.take(n);
    if (!base_) spill();
  }
  StackFrame(Runtime& rt, size_t n);
  ~StackFrame() {
    if (stack_) stack_->give_back(base_, n_);
  }
  StackFrame(const StackFrame&) = delete;
  StackFrame& operator=(const StackFrame&) = delete;
  Value* base() const { return base_; }
  // The slots from `n` on are NIL again (the code ran to its end): only the
  // first n are emptied when the frame is given back.
  void clean_from(size_t n) {
    if (n < n_) n_ = n;
  }

 private:
  void spill();
  ValueStack* stack_;
  Value* base_;
  size_t n_;
  std::unique_ptr<Value[]> own_;
};

// Runs code with the operand stack starting at `sp` (Pre: at least
// code.max_stack free slots there, all NIL). Returns the value of the code;
// the operand slots are NIL again when it returns.
Value execute(const Code& code, Ctx& c, Value* sp);

// Reading names the way the language does: an undefined memory variable is
// an error that may be retried (the handler may have created it).
Value read_memvar(Runtime& rt, Symbol* s);
Value read_field(Runtime& rt, FieldAccess* f, int area, int pos);
Value read_name(Runtime& rt, NameSite& n);
// The slot of a block parameter `up` frames out (0: the running block).
Value* local_slot(Ctx& c, int up, size_t index);
// Raises an error with retry or default; *retry_out tells whether to retry.
Value raise_simple(Runtime& rt, int gen, int sub, const char* desc, std::string op, bool retry,
                   int tries, bool* retry_out);
// The registered function of that name; an unknown one is an error that may
// be retried. nullptr when the handler did not provide one.
const Function* find_function(Runtime& rt, const std::string& name);
// A block of the language called from the VM (EVAL) with the n values at
// args, which it takes over (they are left NIL), as its arguments. False,
// with nothing done, for a block of another kind or one whose parameters
// inner blocks keep: the caller takes the general path.
bool call_taking(Runtime& rt, const Value& block, Value* args, size_t n, Value& out);
// EVAL(block, args...) as registered: the VM recognises it to call a block
// of the language directly.
Value eval_function(Runtime& rt, Args args);
Value index_error(Runtime& rt, bool assign, const Value& a, const Value& i);
Value bound_error(Runtime& rt, bool assign, const Value& a, const Value& i);

}  // namespace kvel::eval
