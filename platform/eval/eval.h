// The evaluator's public face: expression texts of the application description
// evaluated at run time, code blocks, and the language's comparison rules.
// Compiled texts are cached by their text, so evaluating the same filter or
// report cell again does not parse it again.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/eval/runtime.h"
#include "platform/eval/value.h"

namespace kvel::eval {

// Compiles (or takes from the cache) and evaluates an expression text, as the
// macro operator & does. A syntax error is a run-time error of generic code 7
// with the offending text in its description.
Value evaluate(Runtime& rt, std::string_view text);

// A code block from a text: "{|a, b| ...}" is taken as a block literal,
// anything else as the body of a block without parameters.
Value compile_block(Runtime& rt, std::string_view text);

// Callbacks between C++ and the language. C++ code makes a block around a
// callable with native_block() and calls any block, of the language or
// native, with call_block() or call_if_block(); there is no other way.

// Eval(): calls a block with arguments; other values are an error (generic code 13).
Value call_block(Runtime& rt, const Value& block, Args args);
Value call_block(Runtime& rt, const Value& block, std::initializer_list<Value> args = {});
// Calls a block with arguments; a value that is no block gives NIL (an
// optional callback that was not given).
Value call_if_block(Runtime& rt, const Value& block, std::initializer_list<Value> args = {});

struct BlockProto;
struct Code;
struct Env;
class EvalState;

// Calls one block many times (AEVAL, ASCAN, a sort with a block): a block of
// the language gets one frame on the value stack for all the calls, and each
// call copies its arguments straight into the frame's parameter slots (no
// per-call allocation, no argument vectors). Other blocks, and a block whose
// parameters inner blocks keep, are called as call_block() calls them. The
// nesting limit and the memory error hold for each call as for call_block().
// Pre: the object ends before any frame taken after it (a scoped object).
class BlockCalls {
 public:
  BlockCalls(Runtime& rt, const Value& block);
  ~BlockCalls();
  BlockCalls(const BlockCalls&) = delete;
  BlockCalls& operator=(const BlockCalls&) = delete;

  // Calls the block with copies of args[0..n): the block may change its
  // parameters, never the values given.
  Value operator()(const Value* args, size_t n);

 private:
  Value slow(const Value* args, size_t n);

  Runtime& rt_;
  Value block_;  // keeps the block alive while the calls run
  EvalState* st_ = nullptr;
  const Code* code_ = nullptr;  // set: the direct path is taken
  Env* env_ = nullptr;
  Value* base_ = nullptr;  // the frame: parameters, then the operand stack
  size_t params_ = 0;
  size_t slots_ = 0;
};

// A block around a C++ callable (for stored callbacks the system makes).
// `source` is what the block shows as its text.
using BlockFn = std::function<Value(Runtime&, Args)>;
Value native_block(BlockFn fn, std::string source = {});
// The callable of a block native_block() made, when it is of type F;
// nullptr for any other value (a way to recognise one's own callbacks).
const BlockFn* native_fn(const Value& block);
template <class F>
const F* native_target(const Value& block) {
  const BlockFn* fn = native_fn(block);
  return fn ? fn->template target<F>() : nullptr;
}

// Calls a registered function by name; an unknown name is an error (code 12).
Value call_function(Runtime& rt, std::string_view name, Args args);

// The language's comparisons, under the runtime's settings (SET EXACT):
// "=" and "==" of two values, and ordering (<0, 0, >0) for "<" and ">".
// Operands of unlike types raise the family's errors through rt.
bool equal(Runtime& rt, const Value& a, const Value& b);
bool exactly_equal(Runtime& rt, const Value& a, const Value& b);
int compare(Runtime& rt, const Value& a, const Value& b);

// Registers the functions the evaluator itself provides (EVAL, VALTYPE, TYPE, ...).
void register_eval(Registry& reg);

}  // namespace kvel::eval
