// Times of day as texts "hh:mm:ss" and as seconds: AMPM, DAYS, ELAPTIME,
// SECS, TSTRING.
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/rtl/numbers.h"
#include "platform/rtl/rtl.h"
#include "platform/rtl/support.h"

namespace kvel::rtl {

using eval::Args;
using eval::Runtime;
using eval::Value;

namespace {

constexpr int64_t kDay = 86400;

// The number at the start of a piece of a time text, as Val() reads it.
int64_t part(std::string_view t, size_t at, size_t len) {
  if (at >= t.size()) return 0;
  Value v = val(t.substr(at, len));
  return static_cast<int64_t>(v.as_double());
}

// Seconds since midnight of "hh:mm:ss"; missing parts count as zero.
int64_t seconds_of(std::string_view t) {
  return part(t, 0, 2) * 3600 + part(t, 3, 2) * 60 + part(t, 6, 2);
}

std::string hms(int64_t secs) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(secs / 3600 % 24),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  return buf;
}

// AMPM(time) -> the time with " am" or " pm"; hours after noon count from 1
// again, two columns wide (" 1:30:00 pm").
Value ampm(Runtime& rt, Args args) {
  if (!args[0].is_string()) return arg_error(rt, 0, "AMPM", args);
  std::string t(args[0].as_string());
  int64_t h = part(t, 0, 2);
  if (h < 12) return Value::string(t + " am");
  if (h == 12) return Value::string(t + " pm");
  char buf[8];
  std::snprintf(buf, sizeof buf, "%2d", static_cast<int>(h - 12));
  return Value::string(buf + (t.size() > 2 ? t.substr(2) : std::string()) + " pm");
}

// DAYS(seconds) -> whole days in that many seconds.
Value days(Runtime& rt, Args args) {
  if (!args[0].is_number()) return arg_error(rt, 0, "DAYS", args);
  double d = args[0].as_double();
  if (!std::isfinite(d)) return int_value(0);
  return int_value(static_cast<int64_t>(std::trunc(d / kDay)));
}

// ELAPTIME(start, end) -> "hh:mm:ss" from start to end, across midnight when
// end is the earlier time.
Value elaptime(Runtime& rt, Args args) {
  if (!args[0].is_string() || !args[1].is_string()) return arg_error(rt, 0, "ELAPTIME", args);
  int64_t d = seconds_of(args[1].as_string()) - seconds_of(args[0].as_string());
  if (d < 0) d += kDay;
  return Value::string(hms(d));
}

// SECS(time) -> seconds since midnight of "hh:mm:ss".
Value secs(Runtime& rt, Args args) {
  if (!args[0].is_string()) return arg_error(rt, 0, "SECS", args);
  return int_value(seconds_of(args[0].as_string()));
}

// TSTRING(seconds) -> "hh:mm:ss", hours counted within one day.
Value tstring(Runtime& rt, Args args) {
  if (!args[0].is_number()) return arg_error(rt, 0, "TSTRING", args);
  double d = args[0].as_double();
  if (!std::isfinite(d) || d < 0) d = 0;
  return Value::string(hms(static_cast<int64_t>(std::fmod(std::trunc(d), 1e15))));
}

}  // namespace

void register_times(eval::Registry& reg) {
  reg.function("AMPM", ampm);
  reg.function("DAYS", days);
  reg.function("ELAPTIME", elaptime);
  reg.function("SECS", secs);
  reg.function("TSTRING", tstring);
}

}  // namespace kvel::rtl
