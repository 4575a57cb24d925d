/*
 * Holds an evaluator's shared state: the error handler, a table of facilities indexed by ids
 * shared by all runtimes, memory variables and arrays. raise() passes an error to the handler once
 * at a time; with no handler, or while one is running, it throws Break instead. installed_ keeps
 * facilities in the order their slots were first filled, which drives reverse-order teardown and
 * settings save and restore.
 */
#include "platform/eval/runtime.h"

#include <stdexcept>

#include "platform/eval/state.h"

namespace kvel::eval {

Runtime::Runtime() { install(std::make_unique<EvalState>()); }
// Facilities go first (they may still read variables), then the variables;
// arrays that only keep each other alive are freed last.
Runtime::~Runtime() {
  // With no handler left, any error raised during teardown throws Break.
  handler_ = nullptr;
  // Facilities are destroyed in the reverse order of their first installation.
  for (size_t i = installed_.size(); i-- > 0;) services_[installed_[i]].reset();
  memvars_.release_all_except({});
  arrays_.collect();
}

Answer Runtime::raise(ErrorObject& e) {
  // An error raised from inside the handler does not reach it again, but ends as a Break.
  if (!handler_ || in_handler_) throw Break{error_value(e)};
  in_handler_ = true;
  // The flag is cleared on return and when the handler throws.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{in_handler_};
  return handler_(*this, e);
}

ErrorHandler Runtime::set_error_handler(ErrorHandler h) {
  ErrorHandler old = std::move(handler_);
  handler_ = std::move(h);
  return old;
}

size_t Runtime::next_service_id() {
  // One counter serves all runtimes, so each id names the same slot in every runtime.
  static size_t next = 0;
  return next++;
}

void Runtime::put_service(size_t id, std::unique_ptr<Service> s) {
  if (id >= services_.size()) services_.resize(id + 1);
  // Only a slot's first filling is recorded, so a replacement keeps its original place in the
  // order.
  if (!services_[id]) installed_.push_back(id);
  services_[id] = std::move(s);
}

std::vector<Runtime::SavedSettings> Runtime::save_settings() const {
  std::vector<SavedSettings> out;
  for (size_t id : installed_) {
    // Only facilities deriving from SettingsService are saved, each as its own copy.
    if (auto* s = dynamic_cast<const SettingsService*>(services_[id].get()))
      out.push_back({id, s->copy()});
  }
  return out;
}

void Runtime::restore_settings(const std::vector<SavedSettings>& saved) {
  for (const SavedSettings& s : saved) {
    // Each saved id must be within this runtime's table; an empty slot or a non-settings facility
    // is skipped.
    if (auto* now = dynamic_cast<SettingsService*>(services_[s.id].get())) now->assign(*s.copy);
  }
}

void Runtime::missing_service(const char* type) {
  throw std::logic_error(std::string("runtime facility not installed: ") + type);
}

}  // namespace kvel::eval
