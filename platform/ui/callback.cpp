/*
 * Helpers through which widgets run the language's callbacks. holds() reduces a condition to yes
 * or no, call_user() calls a block or a function named by text, var_block() builds a native block
 * over a field or memory variable, and raise_no_method() reports an unknown message.
 */
#include "platform/ui/callback.h"

#include <vector>

#include "platform/eval/eval.h"

namespace kvel::ui {

using eval::Value;

bool holds(eval::Runtime& rt, const Value& cond, const Value& arg) {
  Value r;
  if (cond.is_nil()) return true;
  if (cond.is_logical()) return cond.as_logical();
  if (cond.is_block()) {
    r = eval::call_block(rt, cond, {arg});
  } else if (cond.is_string()) {
    // A text of only blanks holds without being evaluated.
    if (cond.as_string().find_first_not_of(' ') == std::string::npos) return true;
    r = eval::evaluate(rt, cond.as_string());
  } else {
    return true;
  }
  // A result that is not logical counts as holding; only a logical false fails.
  return !r.is_logical() || r.as_logical();
}

Value call_user(eval::Runtime& rt, const Value& fn, std::initializer_list<Value> args) {
  if (fn.is_block()) return eval::call_block(rt, fn, args);
  if (!fn.is_string() || fn.as_string().empty()) return {};
  std::vector<Value> v(args);
  std::string name = fn.as_string();
  // Everything from the first parenthesis on is dropped, so "MYFUNC()" calls MYFUNC with the given
  // arguments.
  size_t paren = name.find('(');
  if (paren != std::string::npos) name.resize(paren);
  return eval::call_function(rt, name, eval::Args(v.data(), v.size()));
}

Value var_block(eval::Runtime& rt, const std::string& name) {
  return eval::native_block([name](eval::Runtime& r, eval::Args a) -> Value {
    eval::FieldAccess* f = r.fields();
    int area = f ? f->selected() : 0;
    // The field is looked up in the selected area on each call; position 0 means no such field,
    // and the memory variable is used instead.
    int pos = f && area > 0 ? f->field_pos(area, name) : 0;
    // A non-NIL first argument assigns; NIL or no argument reads.
    if (a.size() > 0 && !a[0].is_nil()) {
      if (pos > 0) {
        f->put(r, area, pos, a[0]);
      } else {
        r.memvars().assign(name, a[0]);
      }
      return a[0];
    }
    if (pos > 0) {
      Value out;
      f->get(r, area, pos, out);
      return out;
    }
    return r.memvars().get(name);
  });
}

void raise_no_method(eval::Runtime& rt, std::string_view name) {
  eval::ErrorObject e;
  e.gen_code = eval::kErrNoMethod;
  e.sub_code = 1004;
  e.description = "No exported method";
  e.operation = eval::upper_name(name);
  rt.raise(e);
}

}  // namespace kvel::ui
