// The evaluator's own state inside a Runtime: the compile cache keyed by
// text, and the guard that keeps nested evaluations (blocks calling blocks,
// macros expanding macros) from exhausting the C++ stack. Internal.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eval/lexer.h"
#include "platform/eval/node.h"
#include "platform/eval/runtime.h"
#include "platform/eval/vm.h"

namespace kvel::eval {

class EvalState : public Service {
 public:
  // The cache keeps this many texts; past it the one used least recently is
  // freed for each new text.
  static constexpr size_t kCacheLimit = 4096;

  // The compiled text, from the cache or compiled now (errors included).
  std::shared_ptr<Program> program(Runtime& rt, std::string_view text);
  void clear_cache();
  size_t cached() const { return count_; }

  const char* stack_base = nullptr;  // frame address of the outermost evaluation
  int nesting = 0;
  // Set when the stack budget ran out, until the outermost evaluation ends:
  // deeper calls then fail at once and quietly, so that a block calling
  // itself twice does not retry the limit an exponential number of times.
  bool exhausted = false;
  // A text run at the top level is walked this many times less one, then
  // compiled: a macro of a computed text is mostly seen once, and walking it
  // costs less than compiling it.
  uint32_t compile_after = 2;
  // The VM's value stack (vm.h).
  ValueStack stack;
  // Texts the compiler translates whole are compiled as they are parsed;
  // clear, every text gets its node tree (tests use it to keep the walker
  // in their sight).
  bool direct = true;
  // Kept between compiles, so that a text compiled does not allocate them.
  std::vector<Token> tokens;
  CodeDraft draft;
  // Names as written in texts, with what they were found to be: a function
  // of the registry (registered functions are never removed, and replacing
  // one keeps its entry) and a memory variable symbol (interned for good).
  // Direct-mapped by a cheap hash of the name.
  struct NameMemo {
    std::string text;
    const Function* fn = nullptr;
    Symbol* sym = nullptr;
  };
  std::array<NameMemo, 128> names;
  NameMemo& name_memo(std::string_view text);
  // Short text constants as compiled, shared by every code that has them: a
  // piece that recurs in many macro texts is made once. The values are only
  // ever shared, so no one changes them in place.
  static constexpr size_t kTextConstMax = 32;
  std::array<Value, 64> texts;
  Value text_constant(std::string_view text);

 private:
  // The cached programs by text: open addressing with linear probing, at
  // most half full, so that finding, adding and dropping a text hashes it
  // once and allocates nothing. The programs are also linked from the one
  // used most recently (newest_) to the one used least (oldest_).
  std::vector<std::shared_ptr<Program>> slots_;
  size_t count_ = 0;
  Program* newest_ = nullptr;
  Program* oldest_ = nullptr;
  // The program dropped last, emptied, when nothing held it: the next text
  // compiles into it and reuses its text's storage.
  std::shared_ptr<Program> spare_;

  size_t find_slot(std::string_view text, size_t hash) const;  // an empty slot when absent
  void unlink(Program* p);
  void link_newest(Program* p);
  void drop_oldest();
  void grow();
};

// The evaluator's state of a runtime (every runtime has one).
inline EvalState& state(Runtime& rt) { return rt.get<EvalState>(); }

// Bounds the C++ stack that nested evaluations use. When the budget is spent
// the guard raises a limit error; `ok` is then false and `result` holds the
// handler's substitute.
class NestGuard {
 public:
  explicit NestGuard(Runtime& rt) : NestGuard(rt, state(rt)) {}
  NestGuard(Runtime& rt, EvalState& s) : s_(s) {
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (s_.nesting++ == 0) s_.stack_base = here;
    if (s_.exhausted || s_.stack_base - here > kStackBudget || here - s_.stack_base > kStackBudget)
      limit(rt);
  }
  ~NestGuard() {
    if (--s_.nesting == 0) s_.exhausted = false;
  }
  NestGuard(const NestGuard&) = delete;
  NestGuard& operator=(const NestGuard&) = delete;

  bool ok = true;
  Value result;
  EvalState& eval_state() const { return s_; }

  // Whether an evaluation with its frame at `here`, nested in the ones
  // running (Pre: s.nesting > 0), would pass the guard without an error.
  static bool fits(const EvalState& s, const char* here) {
    return !s.exhausted && s.stack_base - here <= kStackBudget &&
           here - s.stack_base <= kStackBudget;
  }

 private:
  // Stack the nested evaluations of one outermost call may use. Generous for
  // real descriptions (hundreds of levels), well inside the 8 MB main stack.
  static constexpr ptrdiff_t kStackBudget = 1536 * 1024;
  // The budget is spent: fails quietly when it was already, else raises the
  // limit error.
  void limit(Runtime& rt);
  EvalState& s_;
};

// Raises the syntax error of a program that did not compile; returns the
// handler's substitute or NIL.
Value syntax_error(Runtime& rt, const Program& p);

// Evaluates a compiled program at the top level (no block parameters).
Value run(Runtime& rt, const std::shared_ptr<Program>& p);

}  // namespace kvel::eval
