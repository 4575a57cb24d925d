// The instruction loop and the value stack it runs on.
#include "platform/eval/vm.h"

#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "platform/eval/ops.h"
#include "platform/eval/state.h"

namespace kvel::eval {

StackFrame::StackFrame(Runtime& rt, size_t n) : StackFrame(state(rt).stack, n) {}

void StackFrame::spill() {
  own_ = std::make_unique<Value[]>(n_ ? n_ : 1);
  base_ = own_.get();
  stack_ = nullptr;
}

Value raise_simple(Runtime& rt, int gen, int sub, const char* desc, std::string op, bool retry,
                   int tries, bool* retry_out) {
  ErrorObject e;
  e.gen_code = gen;
  e.sub_code = sub;
  e.description = desc;
  e.operation = std::move(op);
  e.can_retry = retry;
  e.can_default = true;
  e.can_substitute = true;
  e.tries = tries;
  locate(rt, e);
  Answer a = rt.raise(e);
  if (retry_out) *retry_out = retry && a.is_retry();
  if (a.is_substitute()) return a.value;
  return {};
}

Value read_memvar(Runtime& rt, Symbol* s) {
  for (int tries = 1;; ++tries) {
    if (Value* v = rt.memvars().find(s)) return *v;
    bool again = false;
    Value r =
        raise_simple(rt, kErrNoVar, 1003, "Variable does not exist", s->name, true, tries, &again);
    if (!again) return r;
  }
}

Value read_field(Runtime& rt, FieldAccess* f, int area, int pos) {
  Value v;
  if (!f->get(rt, area, pos, v)) return {};
  return v;
}

Value read_name(Runtime& rt, NameSite& n) {
  int area = 0;
  if (int pos = n.field(rt, area)) return read_field(rt, rt.fields(), area, pos);
  return read_memvar(rt, n.symbol(rt));
}

Value* local_slot(Ctx& c, int up, size_t index) {
  if (up == 0) return &c.locals[index];
  Env* e = c.outer;
  for (int i = 1; i < up; ++i) e = e->parent.get();
  return &e->vars[index];
}

const Function* find_function(Runtime& rt, const std::string& name) {
  for (int tries = 1;; ++tries) {
    if (const Function* f = rt.registry().find(name)) return f;
    bool again = false;
    raise_simple(rt, kErrNoFunc, 1001, "Undefined function", name, true, tries, &again);
    if (!again) return nullptr;
  }
}

Value bound_error(Runtime& rt, bool assign, const Value& a, const Value& i) {
  return op_error(rt, kErrBound, assign ? 1133 : 1132, "Bound error",
                  assign ? "array assign" : "array access", {a, i});
}

Value index_error(Runtime& rt, bool assign, const Value& a, const Value& i) {
  return op_error(rt, kErrArg, assign ? 1069 : 1068, "Argument error",
                  assign ? "array assign" : "array access", {a, i});
}

namespace {

// The function of a call site met first with this registry; nullptr when
// the name is unknown (the error is raised here, with retry).
const Function* resolve_anew(Runtime& rt, CallSite& s) {
  const Function* f = rt.registry().find(s.name);
  if (!f) f = find_function(rt, s.name);
  if (f) {
    s.reg = &rt.registry();
    s.fn = f;
  }
  return f;
}

// The function of a call site for this runtime's registry: one compare once
// it was found.
inline const Function* resolve(Runtime& rt, CallSite& s) {
  if (s.reg == &rt.registry() && s.fn) [[likely]]
    return s.fn;
  return resolve_anew(rt, s);
}

// The interned symbol of a name site, for this runtime.
inline Symbol* symbol_of(Runtime& rt, NameSite& n) {
  return n.owner == &rt.memvars() ? n.sym : n.symbol(rt);
}

// The memory variable a bare name stands for when it is known to be no
// field (no table store, or none since the store last changed): a compare
// or two and one pointer. nullptr sends the caller to the general path
// (fields, a name not yet looked at, a missing variable).
inline Value* plain_memvar(Runtime& rt, NameSite& n) {
  if (!n.no_field(rt.fields())) return nullptr;
  return rt.memvars().find(symbol_of(rt, n));
}

// The variable of an append, or nullptr when it is a field or does not exist.
inline Value* append_var(Ctx& c, Code& code, const AppendSite& a, bool first) {
  if (a.local) return local_slot(c, a.up, a.index);
  NameSite& n = code.names[a.index];
  if (first && !a.memvar_only && !n.no_field(c.rt.fields())) {
    int area = 0;
    if (n.field(c.rt, area)) return nullptr;
  }
  return c.rt.memvars().find(symbol_of(c.rt, n));
}

// A date plus or minus a whole number of days, as the language counts them
// (held between day 0 and the last day a date can hold); false for other
// operands.
[[gnu::noinline]] bool date_step(BinOp op, Value& acc, const Value& b) {
  if (!acc.is_date() || !b.is_integer() || (op != BinOp::Add && op != BinOp::Sub)) return false;
  int64_t n = b.as_int();
  if (op == BinOp::Sub) {
    if (n == std::numeric_limits<int64_t>::min()) return false;
    n = -n;
  }
  int64_t r = 0;
  if (__builtin_add_overflow(static_cast<int64_t>(acc.as_date()), n, &r)) return false;
  if (r < 0) r = 0;
  if (r > std::numeric_limits<int32_t>::max()) r = std::numeric_limits<int32_t>::max();
  acc = Value::date(static_cast<int32_t>(r));
  return true;
}

// acc op b for two integers when the result stays exact; false otherwise.
inline bool int_step(BinOp op, Value& acc, const Value& b) {
  if (!acc.is_integer() || !b.is_integer()) return acc.is_date() && date_step(op, acc, b);
  int64_t x = acc.as_int(), y = b.as_int(), r = 0;
  switch (op) {
    case BinOp::Add:
      if (__builtin_add_overflow(x, y, &r)) return false;
      break;
    case BinOp::Sub:
      if (__builtin_sub_overflow(x, y, &r)) return false;
      break;
    case BinOp::Mul:
      if (__builtin_mul_overflow(x, y, &r)) return false;
      break;
    case BinOp::Mod:
      if (y <= 0) return false;
      r = x % y;
      break;
    default:
      return false;
  }
  acc.set_integer(r);
  return true;
}

// Less frequent instructions, kept out of the instruction loop so that the
// loop's own code stays small enough to be compiled tight.

// a := a[x]; x is emptied.
[[gnu::noinline]] void index_op(Runtime& rt, Value& a, Value& x) {
  Value r;
  if (!a.is_array() || !x.is_number()) {
    r = index_error(rt, false, a, x);
  } else {
    int64_t n = x.as_int();
    const auto& items = a.as_array()->items;
    if (n < 1 || static_cast<uint64_t>(n) > items.size())
      r = bound_error(rt, false, a, x);
    else
      r = items[static_cast<size_t>(n - 1)];
  }
  x.clear();
  a = std::move(r);
}

// A macro or an array of the n values at args, which it replaces; returns
// the new top of the stack.
[[gnu::noinline]] Value* gather_op(Ctx& c, Op op, Value* args, size_t n) {
  Value r = op == Op::Macro ? macro_value(c, args, n) : array_value(args, n);
  for (size_t k = 1; k < n; ++k) args[k].clear();
  args[0] = std::move(r);
  return args + 1;
}

}  // namespace

Value execute(const Code& code_in, Ctx& c, Value* sp) {
  // The caches of call and name sites change as the code runs.
  Code& code = const_cast<Code&>(code_in);
  Runtime& rt = c.rt;
  const Ins* ins = code.ins.data();
  uint32_t pc = 0;
  for (;;) {
    const Ins& i = ins[pc++];
    switch (i.op) {
      case Op::Nil:
        ++sp;
        break;
      case Op::Const:
        new (sp++) Value(code.consts[i.c]);
        break;
      case Op::Local:
        new (sp++) Value(*local_slot(c, i.a, i.c));
        break;
      case Op::Name: {
        NameSite& n = code.names[i.c];
        if (Value* v = plain_memvar(rt, n))
          new (sp++) Value(*v);
        else
          new (sp++) Value(read_name(rt, n));
        break;
      }
      case Op::Memvar: {
        Symbol* s = symbol_of(rt, code.names[i.c]);
        if (Value* v = rt.memvars().find(s))
          new (sp++) Value(*v);
        else
          new (sp++) Value(read_memvar(rt, s));
        break;
      }
      case Op::Node:
        new (sp++) Value(code.nodes[i.c]->eval(c));
        break;
      case Op::FnCheck: {
        CallSite& s = code.calls[i.c];
        if (!resolve(rt, s)) {
          // The handler gave no function: the call is skipped, its value NIL.
          ++sp;
          pc = s.after;
        }
        break;
      }
      case Op::Call: {
        CallSite& s = code.calls[i.c];
        size_t n = i.b;
        Value* args = sp - n;
        Value r;
        if (const Function* f = resolve(rt, s)) {
          NativeFn fn = f->fn;
          // EVAL of a block of the language runs it on the arguments here.
          if (fn != eval_function || n == 0 || !args[0].is_block() ||
              !call_taking(rt, args[0], args + 1, n - 1, r))
            r = guard_memory(rt, s.name, [&] { return fn(rt, Args::temporaries(args, n)); });
        }
        for (size_t k = 1; k < n; ++k) args[k].clear();
        args[0] = std::move(r);
        sp = args + 1;
        break;
      }
      case Op::Arith: {
        Value& acc = sp[-2];
        Value& b = sp[-1];
        BinOp op = static_cast<BinOp>(i.a);
        if (!int_step(op, acc, b)) accumulate(rt, op, acc, b);
        b.clear();
        --sp;
        break;
      }
      case Op::ArithConst: {
        Value& acc = sp[-1];
        const Value& b = code.consts[i.c];
        BinOp op = static_cast<BinOp>(i.a);
        if (!int_step(op, acc, b)) accumulate(rt, op, acc, b);
        break;
      }
      case Op::Compare: {
        Value r = compare_values(rt, static_cast<CmpOp>(i.a), sp[-2], sp[-1]);
        sp[-1].clear();
        --sp;
        sp[-1] = std::move(r);
        break;
      }
      case Op::Not: {
        Value& v = sp[-1];
        if (v.is_logical())
          v = Value::logical(!v.as_logical());
        else
          v = op_error(rt, kErrArg, 1077, "Argument error", ".NOT.", {v});
        break;
      }
      case Op::Negate:
        sp[-1] = negate(rt, sp[-1]);
        break;
      case Op::Index:
        index_op(rt, sp[-2], sp[-1]);
        --sp;
        break;
      case Op::IifTest: {
        Value v = std::move(*--sp);
        if (!v.is_logical()) {
          v = op_error(rt, kErrArg, 1066, "Argument error", "IIF", {v});
          if (!v.is_logical()) {
            // No branch runs: NIL, and on past the other branch too.
            ++sp;
            pc = ins[i.c - 1].c;
            break;
          }
        }
        if (!v.as_logical()) pc = i.c;
        break;
      }
      case Op::Jump:
        pc = i.c;
        break;
      case Op::AndOr: {
        // The deciding operand is the result, whatever its type.
        const Value& v = sp[-1];
        bool t = v.is_logical() && v.as_logical();
        if (i.a ? !t : t) {
          pc = i.c;
        } else {
          (--sp)->clear();
        }
        break;
      }
      case Op::Pop:
        (--sp)->clear();
        break;
      case Op::StoreLocal:
        *local_slot(c, i.a, i.c) = sp[-1];
        break;
      case Op::AppendBegin: {
        const AppendSite& a = code.appends[i.c];
        Value* var = append_var(c, code, a, true);
        if (!var) {
          pc = a.plain;
          break;
        }
        new (sp++) Value(*var);
        break;
      }
      case Op::AppendStep: {
        Value& acc = sp[-2];
        Value& b = sp[-1];
        Value* var = nullptr;
        if (int_step(BinOp::Add, acc, b)) {
        } else if ((var = append_var(c, code, code.appends[i.c], false)) && var->same_data(acc) &&
                   appendable(acc, b)) {
          // Between dropping the variable's share and storing back no code of
          // the application runs; a failed allocation puts the text back.
          *var = Value();
          try {
            accumulate(rt, BinOp::Add, acc, b);
          } catch (...) {
            *var = acc;
            throw;
          }
          *var = acc;
        } else {
          accumulate(rt, BinOp::Add, acc, b);
        }
        b.clear();
        --sp;
        break;
      }
      case Op::AppendEnd: {
        const AppendSite& a = code.appends[i.c];
        if (a.local)
          *local_slot(c, a.up, a.index) = sp[-1];
        else
          rt.memvars().assign(symbol_of(rt, code.names[a.index]), sp[-1]);
        // The jump past the plain assignment that follows is taken here.
        if (ins[pc].op == Op::Jump) pc = ins[pc].c;
        break;
      }
      case Op::Return: {
        return std::move(sp[-1]);
      }
      case Op::Macro:
      case Op::Array:
        sp = gather_op(c, i.op, sp - i.b, i.b);
        break;
    }
  }
}

}  // namespace kvel::eval
