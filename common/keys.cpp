/*
 * Registers the language functions for key handling. OTMENA suspends or resumes, as a group, the
 * handlers of the keys in kManagedKeys, while the keys it is given keep their current handlers
 * across the change. INKEYWAIT reads one key and runs the block bound to it. KEYB fills the
 * typeahead buffer, and CGET empties the field list.
 */
#include "common/keys.h"

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "platform/screen/keyboard.h"
#include "platform/ui/window.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;

// The keys whose handlers otmena_push suspends and otmena_pop resumes as one group.
const std::array<int, 54> kManagedKeys = {
    -1,  -2,  -3,  -4,  -5,  -6,  -7,  -8,  -9,  -10, -11, -12, -13, -14, -15, -16, -17, -18,
    -19, -20, -21, -22, -23, -24, -25, -26, -27, -28, -29, -30, -31, -32, -33, -34, -35, -36,
    -37, -38, -39, 5,   24,  19,  4,   1,   6,   18,  3,   26,  2,   29,  23,  31,  30,  9,
};

namespace {

// A number gives one key, and an array gives its numeric items, skipping the others. Any other
// value gives no keys.
std::vector<int> key_list(const Value& v) {
  std::vector<int> keys;
  if (v.is_number()) keys.push_back(static_cast<int>(v.as_int()));
  if (v.is_array()) {
    for (const Value& k : v.as_array()->items) {
      if (k.is_number()) keys.push_back(static_cast<int>(k.as_int()));
    }
  }
  return keys;
}

// Records each listed key's handler when it is built. rebind puts those handlers back after the
// group suspend or resume has changed them.
struct KeepHandlers {
  KeepHandlers(screen::Keyboard& kb, const std::vector<int>& keys) : kb_(kb) {
    for (int k : keys) saved_.emplace_back(k, kb.handler(k));
  }
  void rebind() {
    for (auto& [k, h] : saved_) kb_.set_handler(k, h);
  }
  screen::Keyboard& kb_;
  std::vector<std::pair<int, Value>> saved_;
};

// A first argument of 0, or one that is not a number, pushes; any other number pops.
Value otmena(Runtime& rt, Args args) {
  std::vector<int> keep = key_list(args[1]);
  if (number_of(args[0], 0) == 0) {
    otmena_push(rt, keep);
  } else {
    otmena_pop(rt, keep);
  }
  return {};
}

// INKEYWAIT(wait, arg): one key; a handler bound to it runs with arg, and the
// last key is returned then, since the handler may have replaced it.
Value inkeywait(Runtime& rt, Args args) {
  screen::Keyboard& kb = screen::keyboard_of(rt);
  // A wait that is not a number is passed to inkey as -1.
  double wait = args[0].is_number() ? args[0].as_double() : -1;
  int key = kb.inkey(rt, wait);
  Value h = kb.handler(key);
  if (key != 0 && h.is_block()) {
    std::string proc;
    long line = 0;
    // The handler receives the innermost call's procedure name and line, or "" and 0 outside any
    // call.
    if (!rt.calls().empty()) {
      proc = rt.calls().back().name;
      line = rt.calls().back().line;
    }
    eval::call_block(rt, h, {Value::string(proc), Value::integer(line), args[1]});
    if (wait == 0 || key != 0) return Value::integer(kb.last_key());
  }
  return Value::integer(key);
}

Value keyb_fn(Runtime& rt, Args args) {
  // A second argument that is not nil keeps the keys already typed ahead.
  keyb(rt, args[0], args.size() > 1 && !args[1].is_nil());
  return {};
}

Value cget(Runtime& rt, Args) {
  set(rt, pub::GETLIST, empty_list(0));
  return {};
}

}  // namespace

// The order matters: the kept keys' handlers are recorded before the suspend and rebound after it.
void otmena_push(Runtime& rt, const std::vector<int>& keep) {
  KeepHandlers kept(screen::keyboard_of(rt), keep);
  ui::suspend_keys(rt, kManagedKeys);
  kept.rebind();
}

void otmena_pop(Runtime& rt, const std::vector<int>& keep) {
  KeepHandlers kept(screen::keyboard_of(rt), keep);
  // A resume with nothing suspended raises an alert, and the kept keys are then not rebound.
  if (!ui::resume_keys(rt)) {
    AlertSpec a;
    a.lines = {"OTMENA():", ru("Лишний раз восстанавливаются назначения клавиш"), ""};
    a.colours = list_of_colours({13, 77});
    a.raised = true;
    clalert(rt, a);
    return;
  }
  kept.rebind();
}

// Numbers are put as key codes and strings as typed text. Other values are ignored, and an array
// is read one level deep.
void keyb(Runtime& rt, const Value& keys, bool keep) {
  screen::Keyboard& kb = screen::keyboard_of(rt);
  if (!keep) kb.clear();
  auto put = [&kb](const Value& v) {
    if (v.is_number()) kb.put(static_cast<int>(v.as_int()));
    if (v.is_string()) kb.put_text(v.as_string());
  };
  if (keys.is_array()) {
    for (const Value& v : keys.as_array()->items) put(v);
  } else {
    put(keys);
  }
}

void register_keys(eval::Registry& reg) {
  reg.function("OTMENA", otmena);        // push (0) or pop the handlers of 54 keys
  reg.function("INKEYWAIT", inkeywait);  // one key, its handler run with an argument
  reg.function("KEYB", keyb_fn);         // fill the typeahead buffer
  reg.function("CGET", cget);            // discard pending fields
}

}  // namespace kvel::common
