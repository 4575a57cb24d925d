// UNO objects of the suite as values of the language: an object value whose
// messages (obj:name, obj:name := v, obj:name(args)) go to the suite, and the
// same calls for C++ code with the failure as a value. Texts travel as
// UTF-8 and come back in code page 866.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/eval/runtime.h"
#include "platform/eval/value.h"

namespace kvel::office {

// The result of one call into the suite.
struct Outcome {
  eval::Value value;
  std::string error;  // CP866; "" on success
  bool ok() const { return error.empty(); }
};
// A failure of ours (CP866 text), in the same form.
inline Outcome failure(std::string text) { return Outcome{eval::Value(), std::move(text)}; }

// Whether a value is an object of the suite.
bool is_remote(const eval::Value& v);

Outcome remote_get(eval::Runtime& rt, const eval::Value& obj, std::string_view name);
Outcome remote_set(eval::Runtime& rt, const eval::Value& obj, std::string_view name,
                   const eval::Value& v);
Outcome remote_call(eval::Runtime& rt, const eval::Value& obj, std::string_view name,
                    const std::vector<eval::Value>& args);
// The same with arguments already converted (to_json, file_text).
Outcome remote_call_json(eval::Runtime& rt, const eval::Value& obj, std::string_view name,
                         const nlohmann::json& args);
// The bytes of a text file as an argument: the helper reads them as UTF-8
// when they are valid UTF-8, else in the Windows Cyrillic code page (1251),
// the code page in which macro modules for the office programs are saved.
nlohmann::json file_text(std::string_view bytes);

// The suite's service manager, createInstance and a new UNO structure.
// Pre: the suite was started (Bridge::start).
Outcome service_manager(eval::Runtime& rt);
Outcome new_instance(eval::Runtime& rt, std::string_view service);
Outcome new_struct(eval::Runtime& rt, std::string_view type);
// A property value structure ("com.sun.star.beans.PropertyValue").
Outcome property(eval::Runtime& rt, std::string_view name, const eval::Value& v);

// Conversions, for tests: CP866 texts become UTF-8 and back; objects of the
// suite are {"o": handle}; other objects, blocks and NIL are null; dates
// are "YYYYMMDD" texts.
nlohmann::json to_json(const eval::Value& v);
eval::Value from_json(eval::Runtime& rt, const nlohmann::json& j);

}  // namespace kvel::office
