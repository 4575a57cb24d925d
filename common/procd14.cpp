// D14: a text template filled with table values and written to a file
// ("Печать на диск"). Placeholders begin with "&&" or "~~": followed by a
// digit, seven digits RRRFFWW (record, field of POL_FIL, width); otherwise
// an expression up to the next blank. Template lines are read whole, so a
// line of any length, or a last line without its end, keeps its placeholders.
#include <cstdlib>

#include "common/cp866_text.h"
#include "common/move.h"
#include "common/net.h"
#include "common/publics.h"
#include "common/scrolbar.h"
#include "common/service.h"
#include "common/text_lines.h"
#include "platform/eval/eval.h"
#include "platform/rtl/files.h"
#include "platform/store/api.h"
#include "platform/store/store.h"
#include "platform/ui/window.h"

namespace kvel::common {

namespace {

using eval::Runtime;
using eval::Value;
namespace api = store::api;

constexpr size_t kShortCover = 9;  // marker and seven digits

// A value's text as the language shows it: numbers and dates by TRANSFORM
// with an empty picture, logicals as T or F.
std::string shown(Runtime& rt, const Value& v) {
  if (v.is_string()) return v.as_string();
  if (v.is_logical()) return v.as_logical() ? "T" : "F";
  if (v.is_number() || v.is_date()) {
    Value t = call_if_present(rt, "TRANSFORM", {v, Value::string("")});
    return trim_blanks(text_of(t));
  }
  return {};
}

struct Filler {
  Runtime& rt;
  store::WorkArea* w;
  bool ordered;
  std::vector<std::string> fields;  // POL_FIL, 1-based in the template
  Value progress;
  std::string out;

  // The value of a data placeholder, padded to `width`.
  void data(long rec, long field, size_t width, bool zero_blank) {
    if (w) {
      if (ordered) {
        (void)call_if_present(rt, "DBSEEK", {Value::integer(rec)});
      } else {
        (void)api::go_to(rt, *w, static_cast<uint32_t>(rec > 0 ? rec : 0));
      }
    }
    Value v;
    if (field >= 1 && static_cast<size_t>(field) <= fields.size())
      v = eval::evaluate(rt, fields[static_cast<size_t>(field) - 1]);
    if (v.is_number()) {
      std::string t = zero_blank && v.as_double() == 0 ? std::string() : shown(rt, v);
      // A number wider than its place is written whole rather than cut.
      if (t.size() < width) out.append(width - t.size(), ' ');
      out += t;
      return;
    }
    std::string t = trim_blanks(shown(rt, v));
    t.resize(width, ' ');
    out += t;
  }

  void line(const std::string& s) {
    size_t at = 0;
    for (;;) {
      size_t a = s.find("&&", at), t = s.find("~~", at);
      size_t m = std::min(a, t);
      if (m == std::string::npos) break;
      out.append(s, at, m - at);
      bool tilde = m == t;
      size_t body = m + 2;
      if (body < s.size() && s[body] >= '0' && s[body] <= '9') {
        auto num = [&](size_t from, size_t n) {
          return from < s.size() ? std::atol(s.substr(from, n).c_str()) : 0L;
        };
        long rec = num(body, 3), field = num(body + 3, 2), width = num(body + 5, 2);
        size_t ww = static_cast<size_t>(width > 0 ? width : 0);
        data(rec, field, ww, tilde);
        size_t cover = ww >= kShortCover && s.size() - m >= ww ? ww : kShortCover;
        at = std::min(s.size(), m + cover);
      } else {
        size_t blank = s.find(' ', body);
        if (blank == std::string::npos) blank = s.size();
        std::string expr = s.substr(body, blank - body);
        Value v = trim_blanks(expr).empty() ? Value() : eval::evaluate(rt, expr);
        if (v.is_string() || v.is_number()) out += v.is_string() ? v.as_string() : shown(rt, v);
        at = blank;
      }
      scanir(rt, progress);
    }
    out.append(s, at, std::string::npos);
  }
};

}  // namespace

void procd14(Step& step) {
  Runtime& rt = step.rt();
  step.jump();
  const std::string& s1 = step.param(2);
  Value fields = list_of_texts(ctoa(step.param(3), ";"));
  rt.memvars().declare_private("POL_FIL", fields);
  int n = area_field(rt, s1.substr(0, std::min<size_t>(2, s1.size())));
  store::Store& st = store::store(rt);
  if (n > 0) st.select(n);
  store::WorkArea* w = n > 0 ? st.area(n) : nullptr;
  std::string name = name_value(rt, trim_blanks(s1.size() > 2 ? s1.substr(2) : std::string()));

  auto opened = os::File::open(rtl::resolve_name(rt, name).path, {os::Access::Read, os::Share::DenyNone});
  if (!opened.ok()) {
    tell_failure(rt, {ru("Ошибка открытия файла "), name, ""});
    step.set_code(0);
    return;
  }
  os::File file = std::move(opened.value());
  std::string uprviv = text_of(get(rt, pub::VarName{"UPRVIV"}));
  std::string target = !uprviv.empty() && (uprviv[0] == 'F' || uprviv[0] == 'f')
                           ? trim_blanks(std::string_view(uprviv).substr(1))
                           : std::string("forma.out");

  ui::WindowGuard guard(rt);
  ScanSpec ss;
  ss.total = 0;
  ss.title = ru(" Печать на диск ");
  Filler f{rt, w, w && w->order() > 0, texts_of(fields), scan(rt, ss), {}};
  LineReader in(file);
  std::string line, end;
  while (in.next(line, &end)) {
    f.line(line);
    f.out += end;
  }
  os::Status s = in.status();
  if (s.ok()) s = os::write_whole(rtl::resolve_name(rt, target).path, f.out);
  if (!s.ok()) {
    tell_failure(rt, {"", ru("Ошибка записи файла ") + target, file_error_text(s.dos()), ""});
  }
}

}  // namespace kvel::common
