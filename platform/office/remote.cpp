/*
 * Turns values of the language into JSON requests for the process-wide Bridge, and replies back
 * into values. RemoteObject wraps a handle number given out by the helper. Its get, set and call
 * send requests and raise a language error on failure, while the free remote_* functions return
 * the same failures as an Outcome. Converting a reply {"o": n} makes a new RemoteObject, whose
 * destruction queues n to be dropped with the next request. Names and texts are converted from
 * CP866 to UTF-8 on the way out, and back on the way in.
 */
#include "platform/office/remote.h"

#include <cmath>

#include "platform/office/bridge.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/dates.h"

namespace kvel::office {

using eval::Runtime;
using eval::Value;
using nlohmann::json;

namespace {

std::string utf8(std::string_view cp866) { return rtl::cp866::to_utf8(cp866); }

// Error texts of the bridge are UTF-8 and become CP866 like every other text; a success converts
// the reply's value, which may create new remote objects.
Outcome outcome(Runtime& rt, const Reply& r) {
  if (!r.ok()) return Outcome{Value(), rtl::cp866::from_utf8(r.error)};
  return Outcome{from_json(rt, r.value), ""};
}

Outcome get_of(Runtime& rt, long long id, std::string_view name) {
  return outcome(rt, Bridge::instance().request(
                         json{{"op", "get"}, {"id", id}, {"name", utf8(name)}}));
}

Outcome set_of(Runtime& rt, long long id, std::string_view name, const Value& v) {
  return outcome(rt, Bridge::instance().request(json{
                         {"op", "set"}, {"id", id}, {"name", utf8(name)}, {"value", to_json(v)}}));
}

Outcome call_json(Runtime& rt, long long id, std::string_view name, const json& args) {
  return outcome(rt, Bridge::instance().request(
                         json{{"op", "call"}, {"id", id}, {"name", utf8(name)}, {"args", args}}));
}

Outcome call_of(Runtime& rt, long long id, std::string_view name,
                const std::vector<Value>& args) {
  json list = json::array();
  for (const Value& a : args) list.push_back(to_json(a));
  return call_json(rt, id, name, list);
}

class RemoteObject : public eval::ObjectData {
 public:
  explicit RemoteObject(long long id) : id_(id) {}
  // Only queues the handle; the helper forgets it when the next request carries the drop list.
  ~RemoteObject() override { Bridge::instance().drop(id_); }
  long long id() const { return id_; }

  std::string_view class_name() const override { return "OLEAUTO"; }
  Value get(Runtime& rt, std::string_view name) override {
    return settle(rt, name, {}, get_of(rt, id_, name));
  }
  void set(Runtime& rt, std::string_view name, const Value& v) override {
    settle(rt, name, {v}, set_of(rt, id_, name, v));
  }
  Value call(Runtime& rt, std::string_view name, eval::Args args) override {
    std::vector<Value> list;
    // The arguments are copied into a vector so that the same list goes into the request and, on
    // failure, into the error object.
    for (size_t i = 0; i < args.size(); ++i) list.push_back(args[i]);
    return settle(rt, name, list, call_of(rt, id_, name, list));
  }

 private:
  // A failed message of the language raises an automation error; the
  // handler's default makes the result NIL.
  static Value settle(Runtime& rt, std::string_view name, const std::vector<Value>& args,
                      Outcome o) {
    if (o.ok()) return o.value;
    eval::ErrorObject e;
    e.subsystem = "TOLEAUTO";
    e.description = o.error;
    e.operation = std::string(name);
    e.args = args;
    e.can_default = true;
    // When the handler supplies a substitute, that value is the result; any other answer gives
    // NIL, and for set the result is discarded anyway.
    eval::Answer a = rt.raise(e);
    return a.is_substitute() ? a.value : Value();
  }

  long long id_;
};

const RemoteObject* remote_of(const Value& v) {
  // dynamic_cast yields nullptr for an object of another class, which is how is_remote and every
  // remote_* function tell suite objects apart.
  return dynamic_cast<const RemoteObject*>(v.as_object().get());
}

Outcome not_an_object() { return Outcome{Value(), "not an object of the office suite"}; }

}  // namespace

bool is_remote(const Value& v) { return remote_of(v) != nullptr; }

json to_json(const Value& v) {
  switch (v.type()) {
    case eval::Type::Logical:
      return v.as_logical();
    case eval::Type::Number:
      // Whole numbers are sent as JSON integers, other numbers as doubles.
      if (v.is_integer()) return static_cast<long long>(v.as_int());
      return v.as_double();
    case eval::Type::String:
      return utf8(v.as_string());
    case eval::Type::Date:
      // The helper receives this as a plain string; nothing on its side turns it back into a date.
      return rtl::dtos(v.as_date());
    case eval::Type::Array: {
      json list = json::array();
      for (const Value& item : v.as_array()->items) list.push_back(to_json(item));
      return list;
    }
    case eval::Type::Object:
      // A suite object travels as its handle; any other object, like NIL and the remaining types,
      // becomes null.
      if (const RemoteObject* o = remote_of(v)) return json{{"o", o->id()}};
      return nullptr;
    default:
      return nullptr;
  }
}

Value from_json(Runtime& rt, const json& j) {
  if (j.is_boolean()) return Value::logical(j.get<bool>());
  if (j.is_number_integer()) return Value::integer(j.get<long long>());
  if (j.is_number_unsigned()) return Value::integer(static_cast<int64_t>(j.get<unsigned long long>()));
  if (j.is_number_float()) {
    double d = j.get<double>();
    // A float holding a whole number below 1e15 in magnitude becomes an integer: 3.0 gives 3,
    // while 2.5, 1e15 and NaN stay numbers made with the runtime's decimals setting.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
      return Value::integer(static_cast<int64_t>(d));
    }
    return Value::number(d, 0, rt.settings().decimals);
  }
  if (j.is_string()) return Value::string(rtl::cp866::from_utf8(j.get<std::string>()));
  if (j.is_array()) {
    Value list = Value::new_array();
    for (const json& item : j) list.as_array()->items.push_back(from_json(rt, item));
    return list;
  }
  // Only an object whose "o" is an integer counts as a handle; other objects and null come back as
  // NIL.
  if (j.is_object() && j.contains("o") && j["o"].is_number_integer()) {
    return Value::object(std::make_shared<RemoteObject>(j["o"].get<long long>()));
  }
  return Value();
}

Outcome remote_get(Runtime& rt, const Value& obj, std::string_view name) {
  const RemoteObject* o = remote_of(obj);
  return o ? get_of(rt, o->id(), name) : not_an_object();
}

Outcome remote_set(Runtime& rt, const Value& obj, std::string_view name, const Value& v) {
  const RemoteObject* o = remote_of(obj);
  return o ? set_of(rt, o->id(), name, v) : not_an_object();
}

Outcome remote_call(Runtime& rt, const Value& obj, std::string_view name,
                    const std::vector<Value>& args) {
  const RemoteObject* o = remote_of(obj);
  return o ? call_of(rt, o->id(), name, args) : not_an_object();
}

Outcome remote_call_json(Runtime& rt, const Value& obj, std::string_view name,
                         const json& args) {
  const RemoteObject* o = remote_of(obj);
  return o ? call_json(rt, o->id(), name, args) : not_an_object();
}

json file_text(std::string_view bytes) {
  // Each byte travels as the character of the same number (JSON needs
  // valid UTF-8); the helper turns them back into bytes.
  std::string latin;
  for (unsigned char c : bytes) rtl::cp866::append_utf8(latin, c);
  return json{{"b", latin}};
}

Outcome service_manager(Runtime& rt) {
  return outcome(rt, Bridge::instance().request(json{{"op", "smgr"}}));
}

Outcome new_instance(Runtime& rt, std::string_view service) {
  return outcome(rt, Bridge::instance().request(json{{"op", "instance"}, {"name", utf8(service)}}));
}

Outcome new_struct(Runtime& rt, std::string_view type) {
  return outcome(rt, Bridge::instance().request(json{{"op", "struct"}, {"name", utf8(type)}}));
}

Outcome property(Runtime& rt, std::string_view name, const Value& v) {
  // The structure takes three requests: create it, then set Name and then Value. The first failure
  // is returned, and the partly built structure is dropped once its last reference goes.
  Outcome p = new_struct(rt, "com.sun.star.beans.PropertyValue");
  if (!p.ok()) return p;
  Outcome s = remote_set(rt, p.value, "Name", Value::string(name));
  if (s.ok()) s = remote_set(rt, p.value, "Value", v);
  if (!s.ok()) return s;
  return p;
}

}  // namespace kvel::office
