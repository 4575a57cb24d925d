// The one state object of the system: memory variables, the function registry,
// settings, the error handler, the call stack, and the facilities that higher
// layers install (table store, screen, keyboard, ...). Code that needs any of
// it takes `Runtime& rt` first; there are no globals, so a test builds its own.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/eval/error.h"
#include "platform/eval/fields.h"
#include "platform/eval/memvars.h"
#include "platform/eval/registry.h"
#include "platform/eval/settings.h"
#include "platform/eval/value.h"

namespace kvel::eval {

// A facility owned by the runtime (the table store, the screen, the runner
// ...). The layer that defines one installs it when the program, tool or test
// starts; code fetches it by its type.
class Service {
 public:
  virtual ~Service() = default;
};

// Settings of a layer above the evaluator, installed as a facility: the
// runtime lists them, so that KeepSettings saves and restores them with the
// evaluator's own. Derive from SettingsOf<T> rather than from this.
class SettingsService : public Service {
 public:
  virtual std::unique_ptr<SettingsService> copy() const = 0;
  virtual void assign(const SettingsService& saved) = 0;
};

template <class T>
class SettingsOf : public SettingsService {
 public:
  std::unique_ptr<SettingsService> copy() const override {
    return std::make_unique<T>(static_cast<const T&>(*this));
  }
  void assign(const SettingsService& saved) override {
    static_cast<T&>(*this) = static_cast<const T&>(saved);
  }
};

// One entry of the call stack that error reports show.
struct Frame {
  std::string name;    // procedure or function, upper case
  std::string module;  // source module or description file, may be empty
  int line = 0;
  int params = 0;  // arguments the procedure or function was called with (PCOUNT)
};

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Registry& registry() { return registry_; }
  Memvars& memvars() { return memvars_; }
  Settings& settings() { return settings_; }
  // Frees the arrays of this runtime that only keep each other alive (see
  // ArrayTracker::collect); returns how many it emptied.
  size_t collect_cycles() { return arrays_.collect(); }

  // Hands an error to the current handler and returns its verdict. Without a
  // handler, or when an error is raised while the handler runs, the error
  // unwinds as Break{error_value(e)}: handlers never recurse.
  Answer raise(ErrorObject& e);
  ErrorHandler& error_handler() { return handler_; }
  // Whether the handler is running now (an error raised there unwinds).
  bool in_handler() const { return in_handler_; }
  // Installs a handler and returns the previous one (see ScopedErrorHandler).
  ErrorHandler set_error_handler(ErrorHandler h);

  std::vector<Frame>& calls() { return calls_; }

  // Installs the facility of type T (replacing one installed before).
  // Facilities are destroyed in the reverse order of their installation.
  template <class T>
  void install(std::unique_ptr<T> s) {
    put_service(service_id<T>(), std::move(s));
  }
  // The installed facility of type T, or nullptr.
  template <class T>
  T* find() {
    size_t id = service_id<T>();
    return id < services_.size() ? static_cast<T*>(services_[id].get()) : nullptr;
  }
  // The installed facility of type T; one that was never installed is a
  // fault of the program (std::logic_error naming the type).
  template <class T>
  T& get() {
    T* s = find<T>();
    if (!s) missing_service(typeid(T).name());
    return *s;
  }

  // The installed settings facilities with their type numbers, in order.
  struct SavedSettings {
    size_t id;
    std::unique_ptr<SettingsService> copy;
  };
  std::vector<SavedSettings> save_settings() const;
  // Puts saved settings back into the facilities still installed.
  void restore_settings(const std::vector<SavedSettings>& saved);

  // The table store as the evaluator sees it (nullptr: no fields exist).
  FieldAccess* fields() { return fields_; }
  void set_fields(FieldAccess* f) { fields_ = f; }

  // The process exit code set last (QUIT, an external command, the error handler).
  int exit_code = 0;

 private:
  // First, so that it ends last: everything below may still free arrays.
  ArrayTracker arrays_;
  Registry registry_;
  Memvars memvars_;
  Settings settings_;
  ErrorHandler handler_;
  bool in_handler_ = false;
  std::vector<Frame> calls_;
  // Indexed by service_id(); installed_ lists the ids in installation order.
  std::vector<std::unique_ptr<Service>> services_;
  std::vector<size_t> installed_;

  // A small number for each facility type, given out on first use.
  static size_t next_service_id();
  template <class T>
  static size_t service_id() {
    static const size_t id = next_service_id();
    return id;
  }
  void put_service(size_t id, std::unique_ptr<Service> s);
  [[noreturn]] static void missing_service(const char* type);
  FieldAccess* fields_ = nullptr;
};

// Replaces the error handler for one step and restores the previous one.
class ScopedErrorHandler {
 public:
  ScopedErrorHandler(Runtime& rt, ErrorHandler h)
      : rt_(rt), old_(rt.set_error_handler(std::move(h))) {}
  ~ScopedErrorHandler() { rt_.set_error_handler(std::move(old_)); }
  ScopedErrorHandler(const ScopedErrorHandler&) = delete;
  ScopedErrorHandler& operator=(const ScopedErrorHandler&) = delete;

 private:
  Runtime& rt_;
  ErrorHandler old_;
};

// Pushes a call-stack entry for the lifetime of the guard.
class CallFrame {
 public:
  CallFrame(Runtime& rt, std::string name, std::string module = {}, int line = 0) : rt_(rt) {
    rt.calls().push_back({std::move(name), std::move(module), line});
  }
  ~CallFrame() { rt_.calls().pop_back(); }
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

 private:
  Runtime& rt_;
};

// Saves the settings, the evaluator's and every installed settings
// facility's, and puts them back on scope exit.
class KeepSettings {
 public:
  explicit KeepSettings(Runtime& rt)
      : rt_(rt), saved_(rt.settings()), layers_(rt.save_settings()) {}
  ~KeepSettings() {
    rt_.settings() = saved_;
    rt_.restore_settings(layers_);
  }
  KeepSettings(const KeepSettings&) = delete;
  KeepSettings& operator=(const KeepSettings&) = delete;

 private:
  Runtime& rt_;
  Settings saved_;
  std::vector<Runtime::SavedSettings> layers_;
};

}  // namespace kvel::eval
