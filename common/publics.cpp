/*
 * Reads and writes the system's public variables by looking each name up in the runtime's memory
 * variables on every call, and turns language values into C++ numbers, texts and lists with
 * fallbacks instead of errors. List access is the one path that raises: element() and list() build
 * a bound error naming the innermost call on the stack, hand it to the runtime, and return nullptr
 * when the handler lets execution go on.
 */
#include "common/publics.h"

#include <cmath>

#include "platform/eval/eval.h"
#include "platform/ui/text.h"

namespace kvel::common {

using eval::Value;

Value get(eval::Runtime& rt, pub::VarName v) { return rt.memvars().get(v.name); }

// An existing visible variable of the name takes the value whatever its scope; only when there is
// none is a new public declared.
void set(eval::Runtime& rt, pub::VarName v, Value value) {
  if (Value* p = rt.memvars().find(v.name)) {
    *p = std::move(value);
  } else {
    rt.memvars().declare_public(v.name, std::move(value));
  }
}

void make_public(eval::Runtime& rt, std::string_view name, Value value) {
  rt.memvars().declare_public(name) = std::move(value);
}

void make_public(eval::Runtime& rt, pub::VarName v, Value value) {
  make_public(rt, v.name, std::move(value));
}

long number_of(const Value& v, long fallback) {
  if (!v.is_number()) return fallback;
  double d = v.as_double();
  // Values outside ±2e9 or not finite give the fallback instead of overflowing the conversion: 3e9
  // with the default fallback gives 0.
  if (!std::isfinite(d) || d > 2e9 || d < -2e9) return fallback;
  return static_cast<long>(v.as_int());
}

std::string text_of(const Value& v) { return v.is_string() ? v.as_string() : std::string(); }

Value list_of_texts(const std::vector<std::string>& texts) {
  Value a = Value::new_array(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) a.as_array()->items[i] = Value::string(texts[i]);
  return a;
}

Value empty_list(size_t n) { return Value::new_array(n); }

namespace {

void bound_error(eval::Runtime& rt, const Value& list, long i, std::string_view what) {
  eval::ErrorObject e;
  e.gen_code = eval::kErrBound;
  e.sub_code = 1132;
  e.description = "Bound error";
  e.operation = "array access: " + std::string(what);
  e.args = std::vector<Value>{list, Value::integer(i)};
  // An error raised with no call on the stack carries no procedure, module or line.
  if (!rt.calls().empty()) {
    e.procedure = rt.calls().back().name;
    e.module = rt.calls().back().module;
    e.line = rt.calls().back().line;
  }
  rt.raise(e);
}

}  // namespace

Value* element(eval::Runtime& rt, const Value& list, long i, std::string_view what) {
  // Indexes are 1-based: for a three-element list, 0 and 4 both raise, while 1..3 give
  // items[0..2].
  if (!list.is_array() || i < 1 || static_cast<size_t>(i) > list.as_array()->items.size()) {
    bound_error(rt, list, i, what);
    return nullptr;
  }
  return &list.as_array()->items[static_cast<size_t>(i - 1)];
}

Value* element(eval::Runtime& rt, pub::VarName v, long i) {
  Value* p = rt.memvars().find(v.name);
  return element(rt, p ? *p : Value(), i, v.name);
}

eval::ArrayData* list(eval::Runtime& rt, pub::VarName v) {
  Value* p = rt.memvars().find(v.name);
  if (p && p->is_array()) return p->as_array().get();
  // The error carries index 0, since no element was asked for.
  bound_error(rt, p ? *p : Value(), 0, v.name);
  return nullptr;
}

Value call_if_present(eval::Runtime& rt, std::string_view name, std::vector<Value> args) {
  if (!rt.registry().find(name)) return {};
  return eval::call_function(rt, name, eval::Args(args.data(), args.size()));
}

std::string trim_blanks(std::string_view s) { return std::string(ui::trim(s)); }

std::optional<int> int_of(const Value& v) {
  if (v.is_number()) return static_cast<int>(v.as_int());
  return std::nullopt;
}

std::vector<std::string> texts_of(const Value& v) {
  std::vector<std::string> out;
  if (v.is_string()) out.push_back(v.as_string());
  if (v.is_array()) {
    for (const Value& e : v.as_array()->items) out.push_back(text_of(e));
  }
  return out;
}

}  // namespace kvel::common
