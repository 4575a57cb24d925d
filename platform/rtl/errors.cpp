// Errors and calls: BREAK, the error action as a code block (ERRORBLOCK),
// new error objects (ERRORNEW), ERRORINHANDLER, ERRORLEVEL, DOSERROR, and
// the call stack as the language sees it (PCOUNT PROCNAME PROCLINE PROCFILE).
//
// The runner's own handler stays the default error action: ERRORBLOCK()
// shows it as a block that hands the error to it, a block installed with
// ERRORBLOCK(b) is called in its place, and putting the default's block back
// (or ERRORSYS) reinstalls the runner's handler itself.
#include <memory>
#include <string>

#include "platform/eval/eval.h"
#include "platform/rtl/files.h"
#include "platform/rtl/rtl.h"
#include "platform/rtl/support.h"

namespace kvel::rtl {

using eval::Answer;
using eval::Args;
using eval::ErrorHandler;
using eval::ErrorObject;
using eval::Runtime;
using eval::Value;

namespace {

// The handler's verdict as a block returns it: the substitute value, or
// whether to retry.
Value answer_value(const Answer& a) {
  if (a.is_substitute()) return a.value;
  return Value::logical(a.is_retry());
}

// The callable of the block that stands for a handler installed by C++ code
// (the runner's default): calling it hands the error to that handler;
// without one the error ends the evaluation as an unresolved error does.
struct HandlerCall {
  ErrorHandler handler;
  Value operator()(Runtime& rt, Args args) const {
    ErrorObject* e = eval::error_of(args[0]);
    if (!e) return Value::logical(false);
    if (!handler) throw eval::Break{args[0]};
    return answer_value(handler(rt, *e));
  }
};

// What a block's result means to the error: .T. retries where that is
// allowed, .F. takes the default; any other value, or a logical where only a
// substitute helps, is the failed operation's result.
Answer answer_of(const ErrorObject& e, const Value& r) {
  if (r.is_logical() && (e.can_retry || e.can_default || !e.can_substitute)) {
    return r.as_logical() && e.can_retry ? Answer::retry() : Answer::fallback();
  }
  if (e.can_substitute) return Answer::substitute(r);
  return Answer::fallback();
}

// The error action while a block of the language holds it. `fallback` is the
// runner's handler that was in force before any block, kept for ERRORBLOCK()
// to give back.
struct BlockHandler {
  Value block;
  Value fallback;  // a native block over a HandlerCall

  Answer operator()(Runtime& rt, ErrorObject& e) const {
    if (e.os_code != 0) files(rt).dos_error = e.os_code;
    Value err = eval::error_value(e);
    Value r = eval::call_block(rt, block, {err});
    // What the block set on its copy of the error (cargo, tries) stays with it.
    if (ErrorObject* changed = eval::error_of(err)) e.cargo = changed->cargo;
    return answer_of(e, r);
  }
};

// ERRORBLOCK([block]) -> the error action in force before the call.
Value errorblock(Runtime& rt, Args args) {
  ErrorHandler& current = rt.error_handler();
  Value fallback;
  Value previous;
  if (const BlockHandler* h = current.target<BlockHandler>()) {
    fallback = h->fallback;
    previous = h->block;
  } else {
    fallback = eval::native_block(HandlerCall{current}, "{|oErr| DefError(oErr)}");
    previous = fallback;
  }
  if (!args[0].is_block()) return previous;
  if (const HandlerCall* own = eval::native_target<HandlerCall>(args[0])) {
    rt.set_error_handler(own->handler);
  } else {
    rt.set_error_handler(BlockHandler{args[0], fallback});
  }
  return previous;
}

// BREAK([value]) -> leaves the evaluation for the nearest recovery point.
[[noreturn]] Value break_(Runtime&, Args args) { throw eval::Break{args[0]}; }

// ERRORNEW([subsystem], [genCode], [subCode], [operation], [description],
// [args], [module], [procedure], [line]) -> a new error object.
Value errornew(Runtime&, Args args) {
  ErrorObject e;
  e.subsystem = args[0].is_string() ? std::string(args[0].as_string()) : std::string();
  if (args[1].is_number()) e.gen_code = to_int(args[1]);
  if (args[2].is_number()) e.sub_code = to_int(args[2]);
  if (args[3].is_string()) e.operation = args[3].as_string();
  if (args[4].is_string()) e.description = args[4].as_string();
  if (args[5].is_array()) e.args = args[5].as_array()->items;
  if (args[6].is_string()) e.module = args[6].as_string();
  if (args[7].is_string()) e.procedure = args[7].as_string();
  if (args[8].is_number()) e.line = to_int(args[8]);
  return eval::error_value(e);
}

Value errorinhandler(Runtime& rt, Args) { return Value::logical(rt.in_handler()); }

// ERRORLEVEL([code]) -> the process exit code set before; sets a new one.
Value errorlevel(Runtime& rt, Args args) {
  int previous = rt.exit_code;
  if (args[0].is_number()) rt.exit_code = to_int(args[0]);
  return Value::integer(previous);
}

// DOSERROR([code]) -> the operating system's error code of the last error
// that reached the error action; sets a new one.
Value doserror(Runtime& rt, Args args) {
  int& code = files(rt).dos_error;
  int previous = code;
  if (args[0].is_number()) code = to_int(args[0]);
  return Value::integer(previous);
}

// The frame `level` calls out from the current one (0), or none.
const eval::Frame* frame_at(Runtime& rt, const Value& level) {
  int n = level.is_number() ? to_int(level) : 0;
  const auto& calls = rt.calls();
  if (n < 0 || static_cast<size_t>(n) >= calls.size()) return nullptr;
  return &calls[calls.size() - 1 - static_cast<size_t>(n)];
}

Value pcount(Runtime& rt, Args) {
  const eval::Frame* f = frame_at(rt, Value());
  return Value::integer(f ? f->params : 0);
}

Value procname(Runtime& rt, Args args) {
  const eval::Frame* f = frame_at(rt, args[0]);
  return Value::string(f ? f->name : std::string());
}

Value procline(Runtime& rt, Args args) {
  const eval::Frame* f = frame_at(rt, args[0]);
  return Value::integer(f ? f->line : 0);
}

Value procfile(Runtime& rt, Args args) {
  const eval::Frame* f = frame_at(rt, args[0]);
  return Value::string(f ? f->module : std::string());
}

}  // namespace

void register_errors(eval::Registry& reg) {
  reg.function("BREAK", break_);
  reg.function("ERRORBLOCK", errorblock);
  reg.function("ERRORNEW", errornew);
  reg.function("ERRORINHANDLER", errorinhandler);
  reg.function("ERRORLEVEL", errorlevel);
  reg.function("DOSERROR", doserror);
  reg.function("PCOUNT", pcount);
  reg.function("PROCNAME", procname);
  reg.function("PROCLINE", procline);
  reg.function("PROCFILE", procfile);
}

}  // namespace kvel::rtl
