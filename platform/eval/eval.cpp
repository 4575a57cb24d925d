/*
 * Evaluates expression texts through a per-runtime cache of compiled programs, and calls blocks
 * and registered functions. The cache is an open-addressed table with linear probing over a
 * power-of-two slot vector, kept at most half full. Each cached Program also sits on a doubly
 * linked recency list, so `program()` can evict the least recently used one once `kCacheLimit` is
 * reached. `run()` walks a program's tree for its first runs and then compiles it once to code
 * executed on the evaluator's value stack. Block calls, function calls and comparisons all report
 * failures through `rt.raise`, which may answer with a substitute value or a retry.
 */
#include "platform/eval/eval.h"

#include <cstring>
#include <utility>

#include "platform/eval/node.h"
#include "platform/eval/ops.h"
#include "platform/eval/parser.h"
#include "platform/eval/state.h"
#include "platform/eval/vm.h"

namespace kvel::eval {

namespace {

// Wraps a C++ callable as a block: `call` forwards the runtime and arguments to it unchanged, and
// `source` returns the stored text.
class NativeBlock : public BlockData {
 public:
  NativeBlock(BlockFn fn, std::string src) : fn_(std::move(fn)), src_(std::move(src)) {}
  Value call(Runtime& rt, Args args) override { return fn_(rt, args); }
  std::string_view source() const override { return src_; }
  const BlockFn& fn() const { return fn_; }

 private:
  BlockFn fn_;
  std::string src_;
};

// Limits a text shown in an error message: a 250-byte text gives its first 200 bytes followed by
// "...".
std::string shown(std::string_view text) {
  constexpr size_t kShown = 200;
  if (text.size() <= kShown) return std::string(text);
  return std::string(text.substr(0, kShown)) + "...";
}

}  // namespace

namespace {

// The hash of a text for the program cache: eight bytes at a time, mixed so
// that the low bits the table uses depend on every byte.
size_t text_hash(std::string_view text) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  // Seeding with the length keeps texts apart that differ only by trailing zero bytes, which the
  // zero-padded tail word below cannot tell apart.
  uint64_t h = text.size() * kMul;
  const char* p = text.data();
  size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  // A tail of 1 to 7 bytes goes into a zeroed word: an 11-byte text mixes one full word, then
  // these 3 bytes.
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * kMul;
  }
  h ^= h >> 32;
  h *= kMul;
  return static_cast<size_t>(h ^ (h >> 29));
}

}  // namespace

// A hit moves the program to the newest end of the recency list. A miss compiles the text into a
// reused or new Program, evicts the oldest entry at the limit, grows the table if needed, and
// inserts the program. Programs are returned shared, so one the cache evicts stays alive for its
// holders.
std::shared_ptr<Program> EvalState::program(Runtime& rt, std::string_view text) {
  size_t hash = text_hash(text);
  // `find_slot` needs a non-empty table: with no slots the mask would wrap around and the probe
  // would read past the vector.
  if (!slots_.empty()) {
    if (std::shared_ptr<Program>& hit = slots_[find_slot(text, hash)]) {
      unlink(hit.get());
      link_newest(hit.get());
      return hit;
    }
  }
  std::shared_ptr<Program> p = std::move(spare_);
  if (!p) p = std::make_shared<Program>();
  compile_text(rt, text, *p);
  p->hash = hash;
  // Evicting before the size check can spare a grow. For example, with `count_` at the limit the
  // drop leaves one fewer entry.
  if (count_ >= kCacheLimit) drop_oldest();
  // The table stays at most half full, so every probe meets an empty slot. With 64 slots and 32
  // entries, (32+1)*2 = 66 > 64, so the table doubles to 128.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  slots_[find_slot(p->text, hash)] = p;
  ++count_;
  link_newest(p.get());
  return p;
}

// A cheap slot hash for the small direct-mapped tables below: the length and
// the end bytes tell most names and short texts apart.
namespace {

size_t end_hash(std::string_view text) {
  size_t h = text.size() * 31;
  if (!text.empty())
    h += static_cast<unsigned char>(text[0]) * 7 + static_cast<unsigned char>(text.back());
  return h;
}

}  // namespace

// A direct-mapped memo, one entry per bucket. A different name landing in the bucket takes it over
// and clears `fn` and `sym`, so the cached lookups of the previous name are never used for it.
EvalState::NameMemo& EvalState::name_memo(std::string_view text) {
  NameMemo& m = names[end_hash(text) % names.size()];
  if (m.text != text) {
    m.text = std::string(text);
    m.fn = nullptr;
    m.sym = nullptr;
  }
  return m;
}

Value EvalState::text_constant(std::string_view text) {
  // Texts longer than `kTextConstMax` are made anew on every call; shorter ones share one value
  // per bucket until another text replaces it.
  if (text.size() > kTextConstMax) return Value::string(text);
  Value& v = texts[end_hash(text) % texts.size()];
  if (!v.is_string() || v.as_string() != text) v = Value::string(text);
  return v;
}

void EvalState::clear_cache() {
  slots_.clear();
  spare_.reset();
  count_ = 0;
  // The list ends are cleared with the table because they pointed into the programs just released.
  newest_ = oldest_ = nullptr;
}

// Linear probing from `hash & mask`: returns the slot holding the text, or the first empty slot.
// Pre: the size is a power of two and some slot is empty, or the loop never ends.
size_t EvalState::find_slot(std::string_view text, size_t hash) const {
  size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Program* p = slots_[i].get();
    if (!p || (p->hash == hash && p->text == text)) return i;
  }
}

// A null neighbour means `p` was at that end of the list, so the list's own end pointer is updated
// instead.
void EvalState::unlink(Program* p) {
  (p->newer ? p->newer->older : newest_) = p->older;
  (p->older ? p->older->newer : oldest_) = p->newer;
  p->newer = p->older = nullptr;
}

// Expects `p` off the list with `newer` null, as `unlink` leaves it.
void EvalState::link_newest(Program* p) {
  p->older = newest_;
  if (newest_) newest_->newer = p;
  newest_ = p;
  if (!oldest_) oldest_ = p;
}

// Empties the oldest program's slot and closes the gap behind it: an entry
// further on moves back when the emptied slot lies between its home slot
// and where it is.
void EvalState::drop_oldest() {
  // Pre: the cache holds at least one program; `program()` calls this only when `count_` has
  // reached the limit.
  Program* old = oldest_;
  unlink(old);
  size_t mask = slots_.size() - 1;
  size_t i = find_slot(old->text, old->hash);
  // Taken out first: the entries moved back below overwrite its slot.
  std::shared_ptr<Program> gone = std::move(slots_[i]);
  for (size_t j = (i + 1) & mask; slots_[j]; j = (j + 1) & mask) {
    size_t home = slots_[j]->hash & mask;
    // An entry moves back only if the emptied slot lies on its probe path. Example with mask 63
    // and i = 10: an entry at j = 12 with home 11 has (12-11) = 1 < (12-10) = 2, so it stays. An
    // entry with home 9 has 3 >= 2, so it moves to slot 10.
    if (((j - home) & mask) >= ((j - i) & mask)) {
      slots_[i] = std::move(slots_[j]);
      i = j;
    }
  }
  --count_;
  // A program nobody else holds is emptied and kept for the next text.
  if (gone.use_count() == 1) {
    draft.recycle(std::move(gone->code));  // before the tree its nodes may belong to
    gone->root.reset();
    gone->error.clear();
    gone->runs = 0;
    spare_ = std::move(gone);
  }
}

// The first table has 64 slots and each growth doubles it, so the mask arithmetic stays valid.
// Entries are placed again by their stored hash without hashing the text anew.
void EvalState::grow() {
  std::vector<std::shared_ptr<Program>> old(slots_.empty() ? 64 : slots_.size() * 2);
  old.swap(slots_);
  for (std::shared_ptr<Program>& p : old) {
    if (p) slots_[find_slot(p->text, p->hash)] = std::move(p);
  }
}

// Raises the nesting-limit error only once per exhaustion: the `exhausted` flag makes guards that
// fail inside the handler return quietly. `result` takes the handler's substitute value when it
// gives one.
void NestGuard::limit(Runtime& rt) {
  ok = false;
  if (s_.exhausted) return;
  s_.exhausted = true;
  ErrorObject e;
  e.gen_code = kErrLimit;
  e.sub_code = 1;
  e.description = "Evaluation nested too deeply";
  e.operation = "EVAL";
  e.can_default = true;
  try {
    Answer a = rt.raise(e);
    if (a.is_substitute()) result = a.value;
  } catch (...) {
    // No destructor runs for a constructor that throws: undo the count here.
    if (--s_.nesting == 0) s_.exhausted = false;
    throw;
  }
}

// The description carries the parser's message and at most 200 bytes of the text. The result is
// the handler's substitute or NIL.
Value syntax_error(Runtime& rt, const Program& p) {
  ErrorObject e;
  e.gen_code = kErrSyntax;
  e.sub_code = 1449;
  e.description = "Syntax error: " + p.error + ": " + shown(p.text);
  e.operation = "&";
  e.can_default = true;
  e.can_substitute = true;
  Answer a = rt.raise(e);
  if (a.is_substitute()) return a.value;
  return {};
}

// Runs are counted only while no code exists. With `compile_after` 3, runs 1 and 2 walk the tree,
// and run 3 (++runs = 3) compiles the program and executes the code from then on.
Value run(Runtime& rt, const std::shared_ptr<Program>& p) {
  NestGuard guard(rt);
  if (!guard.ok) return guard.result;
  Ctx c{rt};
  if (!p->code && ++p->runs < guard.eval_state().compile_after) return p->root->eval(c);
  if (!p->code) p->code = compile_node(*p->root);
  // Reserves `max_stack` slots on the evaluator's value stack for this execution only.
  StackFrame frame(guard.eval_state().stack, p->code->max_stack);
  return execute(*p->code, c, frame.base());
}

Value evaluate(Runtime& rt, std::string_view text) {
  return guard_memory(rt, "&", [&] {
    // Held by a `shared_ptr` here, so a nested evaluation that evicts this program cannot free or
    // recycle it while it runs, because its use count is above one.
    std::shared_ptr<Program> p = state(rt).program(rt, text);
    if (!p->ok()) return syntax_error(rt, *p);
    return run(rt, p);
  });
}

Value compile_block(Runtime& rt, std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // Leading spaces and tabs are skipped only to recognise a literal; the text is evaluated as
  // given. "  {|x| x+1}" is a literal, while "a+1" becomes "{||a+1}" and is cached under that
  // wrapped text.
  bool literal = i + 1 < text.size() && text[i] == '{' && text[i + 1] == '|';
  Value v = literal ? evaluate(rt, text) : evaluate(rt, "{||" + std::string(text) + "}");
  return v;
}

Value call_block(Runtime& rt, const Value& block, Args args) {
  if (block.is_block())
    return guard_memory(rt, "EVAL", [&] { return block.as_block()->call(rt, args); });
  return op_error(rt, kErrNoMethod, 1004, "No exported method", "EVAL", {block});
}

Value call_block(Runtime& rt, const Value& block, std::initializer_list<Value> args) {
  // The callee may change its arguments: it gets copies, on the C++ stack for
  // the usual few.
  constexpr size_t kSmall = 4;
  // More than four arguments are copied into a heap vector instead.
  if (args.size() > kSmall) {
    std::vector<Value> v(args);
    return call_block(rt, block, Args(v.data(), v.size()));
  }
  Value v[kSmall];
  size_t n = 0;
  for (const Value& a : args) v[n++] = a;
  return call_block(rt, block, Args(v, n));
}

Value call_if_block(Runtime& rt, const Value& block, std::initializer_list<Value> args) {
  return block.is_block() ? call_block(rt, block, args) : Value();
}

Value native_block(BlockFn fn, std::string source) {
  return Value::block(std::make_shared<NativeBlock>(std::move(fn), std::move(source)));
}

// Tells native blocks from the language's own by the dynamic type of the block's data.
const BlockFn* native_fn(const Value& block) {
  auto* n = dynamic_cast<const NativeBlock*>(block.as_block().get());
  return n ? &n->fn() : nullptr;
}

// The lookup is repeated on each try, so a handler that registers the function and answers retry
// gets it called. `tries` counts attempts from 1, and the nesting guard is taken only once the
// function is found.
Value call_function(Runtime& rt, std::string_view name, Args args) {
  for (int tries = 1;; ++tries) {
    if (const Function* f = rt.registry().find(name)) {
      NestGuard guard(rt);
      if (!guard.ok) return guard.result;
      return guard_memory(rt, f->name, [&] { return f->fn(rt, args); });
    }
    ErrorObject e;
    e.gen_code = kErrNoFunc;
    e.sub_code = 1001;
    e.description = "Undefined function";
    e.operation = std::string(name);
    e.can_retry = true;
    e.can_default = true;
    e.tries = tries;
    Answer a = rt.raise(e);
    if (a.is_retry()) continue;
    if (a.is_substitute()) return a.value;
    return {};
  }
}

bool equal(Runtime& rt, const Value& a, const Value& b) {
  // A non-logical result, such as NIL or a handler's substitute of another type, counts as not
  // equal.
  Value r = compare_values(rt, CmpOp::Eq, a, b);
  return r.is_logical() && r.as_logical();
}

bool exactly_equal(Runtime& rt, const Value& a, const Value& b) {
  Value r = compare_values(rt, CmpOp::EqEq, a, b);
  return r.is_logical() && r.as_logical();
}

// Asks `Lt`, then `Gt`. When both are false, as for equal values, the result is 0.
int compare(Runtime& rt, const Value& a, const Value& b) {
  Value lt = compare_values(rt, CmpOp::Lt, a, b);
  if (!lt.is_logical()) return 0;  // unlike types: the error is raised once
  if (lt.as_logical()) return -1;
  Value gt = compare_values(rt, CmpOp::Gt, a, b);
  return gt.is_logical() && gt.as_logical() ? 1 : 0;
}

}  // namespace kvel::eval
