// The copy operations of N00 as functions of the description: FTOF copies a
// file, BTOB makes an empty table of an open one's structure, STOB writes a
// structure description table, RTOF copies records into a table or a text
// file. Directories come from the setup table by key.
#include <cctype>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/fileio.h"
#include "common/move.h"
#include "common/net.h"
#include "common/net_wait.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/files.h"
#include "platform/store/api.h"
#include "platform/store/errors.h"
#include "platform/store/store.h"

namespace kvel::common {

namespace {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace api = store::api;

Value arg(Args a, size_t i) { return a.size() > i ? a[i] : Value(); }
std::string text_arg(Args a, size_t i) { return trim_blanks(text_of(arg(a, i))); }

// A condition text as a block; blank: none (every record).
Value condition(Runtime& rt, const Value& v) {
  if (v.is_block()) return v;
  std::string t = trim_blanks(text_of(v));
  return t.empty() ? Value() : eval::compile_block(rt, t);
}

// A scope number: a number, or a text of digits or an expression.
Value scope_number(Runtime& rt, const Value& v) {
  if (v.is_number()) return v;
  std::string t = trim_blanks(text_of(v));
  if (t.empty()) return {};
  if (std::isdigit(static_cast<unsigned char>(t[0]))) return Value::integer(std::atol(t.c_str()));
  Value r = eval::evaluate(rt, t);
  return r.is_number() ? r : Value();
}

// A field list: a list of names, or an expression text giving one; empty
// or none: every field.
Value field_list(Runtime& rt, const Value& v) {
  if (v.is_array()) return v;
  std::string t = trim_blanks(text_of(v));
  return t.empty() ? Value() : eval::evaluate(rt, t);
}

// Runs `work` with the area of `which` selected, its pointer past the end
// moved to the first record; nothing when no table is open there. The
// caller's area is selected again afterwards.
template <class Work>
void in_area(Runtime& rt, const Value& which, Work work) {
  // An area nobody knows (blank, 0, an unknown alias) is no area, never the current one.
  int n = which.is_string() ? area_field(rt, which.as_string()) : static_cast<int>(number_of(which));
  if (n <= 0) return;
  AreaSelect sel(rt, Value::integer(n));
  store::WorkArea* w = sel.area();
  if (!w || store::store(rt).selected() != w->number()) return;
  if (w->eof()) (void)api::run(rt, "GOTOP", [&] { return w->go_top(rt); });
  work();
}

// The key of a target: the given one, else the target's own name.
std::string key_or_name(const std::string& key, const std::string& name) {
  if (!key.empty()) return key;
  size_t sep = name.find_last_of("\\/:");
  std::string base = sep == std::string::npos ? name : name.substr(sep + 1);
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

Value ftof(Runtime& rt, Args a) {
  std::string from = keyed_name(rt, text_arg(a, 0), text_arg(a, 2));
  std::string to = keyed_name(rt, text_arg(a, 1), text_arg(a, 3));
  std::string src = rtl::resolve_name(rt, from).path, dst = rtl::resolve_name(rt, to).path;
  for (int tries = 1;; ++tries) {
    os::Status s = copy_file(src, dst, false);
    if (s.ok()) return Value::logical(true);
    eval::ErrorObject e;
    e.gen_code = eval::kErrCreate;
    e.sub_code = 1004;
    e.description = s.message();
    e.operation = "FTOF";
    e.filename = to;
    e.os_code = s.dos();
    e.can_retry = true;
    e.can_default = true;
    e.tries = tries;
    if (!rt.raise(e).is_retry()) return Value::logical(false);
  }
}

Value btob(Runtime& rt, Args a) {
  in_area(rt, arg(a, 0), [&] {
    std::string name = text_arg(a, 2);
    std::string path = keyed_name(rt, name, key_or_name(text_arg(a, 3), name));
    (void)call_if_present(rt, "__DBCOPYSTRUCT", {Value::string(path), field_list(rt, arg(a, 1))});
  });
  return {};
}

Value stob(Runtime& rt, Args a) {
  in_area(rt, arg(a, 0), [&] {
    std::string name = text_arg(a, 1);
    std::string path = keyed_name(rt, name, key_or_name(text_arg(a, 2), name));
    (void)call_if_present(rt, "__DBCOPYXSTRUCT", {Value::string(path)});
  });
  return {};
}

// RTOF(area, fields, name, while, for, type, rest, next, record, key)
Value rtof(Runtime& rt, Args a) {
  in_area(rt, arg(a, 0), [&] {
    std::string name = text_arg(a, 2);
    std::string path = keyed_name(rt, name, key_or_name(text_arg(a, 9), name));
    Value fields = field_list(rt, arg(a, 1));
    Value cond_while = condition(rt, arg(a, 3)), cond_for = condition(rt, arg(a, 4));
    // The first of rest, next and record that is given sets the scope.
    Value rest, next, record;
    if (!text_arg(a, 6).empty() || arg(a, 6).is_logical()) {
      rest = Value::logical(!arg(a, 6).is_logical() || arg(a, 6).as_logical());
    } else {
      next = scope_number(rt, arg(a, 7));
      if (next.is_nil()) record = scope_number(rt, arg(a, 8));
    }
    std::string type = arg(a, 5).is_number() ? std::to_string(arg(a, 5).as_int()) : text_arg(a, 5);
    if (type.empty() || type == "0") {
      (void)call_if_present(rt, "__DBCOPY", {Value::string(path), fields, cond_for, cond_while, next, record, rest});
    } else if (type == "1") {
      (void)call_if_present(rt, "__DBSDF", {Value::logical(true), Value::string(path), fields, cond_for, cond_while, next, record, rest});
    } else {
      std::string delim = type == "2" ? std::string() : type;
      (void)call_if_present(rt, "__DBDELIM", {Value::logical(true), Value::string(path), Value::string(delim), fields, cond_for, cond_while, next, record, rest});
    }
  });
  return {};
}

}  // namespace

std::string keyed_name(Runtime& rt, const std::string& name, const std::string& key) {
  if (trim_blanks(key).empty()) return name;
  SetupEntry e = net_lookup(rt, trim_blanks(key), false);
  return e.path.empty() ? name : e.path + "\\" + name;
}

void tell_failure(Runtime& rt, std::vector<std::string> lines) {
  AlertSpec a;
  a.lines = std::move(lines);
  a.colours = list_of_colours({13, 77});
  (void)clalert(rt, a);
}

int area_field(Runtime& rt, const std::string& field) {
  std::string t = trim_blanks(field);
  if (t.empty()) return 0;
  if (t[0] == '&') return api::area_of(rt, field_value(rt, t));
  if (std::isdigit(static_cast<unsigned char>(t[0]))) return std::atoi(t.c_str());
  return api::area_of(rt, Value::string(t));
}

void register_ftof(eval::Registry& reg) {
  reg.function("FTOF", ftof);  // copy a file, directories by setup key
  reg.function("BTOB", btob);  // an empty table of an open one's structure
  reg.function("STOB", stob);  // the structure description table
  reg.function("RTOF", rtof);  // records into a table or a text file
}

}  // namespace kvel::common
