/*
 * Loads values from the parameter table PARAM, keyed by a numeric code. ParamTable keeps PARAM in
 * a work area for its lifetime, reusing the current area when PARAM is already selected there, and
 * gives the caller's area back afterwards. find seeks a code, and expression and name read ZN_PAR
 * and NAME_PAR from the record found. procp07 makes a public variable for each listed code, named
 * by NAME_PAR and holding the evaluated ZN_PAR. ZAGR_PAR and LOADPAR return one value.
 */
#include "common/procp07.h"

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/net.h"
#include "common/publics.h"
#include "common/runner.h"
#include "common/scrolbar.h"
#include "platform/eval/eval.h"
#include "platform/screen/screen.h"
#include "platform/store/api.h"
#include "platform/ui/window.h"

namespace kvel::common {

namespace {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace api = store::api;

// PARAM in a work area for the guard's lifetime: the current area when it
// is PARAM already, else opened in a new area and closed at the end; the
// caller's area is selected again.
class ParamTable {
 public:
  // When no area is free, area_ stays 0 and every lookup fails. The read-only path opens PARAM
  // through DBOPEN when that function is present; the other path uses net_use. opened_ is set only
  // when a table ended up in the area, so the destructor closes only what was opened here.
  ParamTable(Runtime& rt, bool readonly) : rt_(rt), st_(store::store(rt)), caller_(st_.selected()) {
    store::WorkArea* cur = st_.current();
    if (cur && cur->alias() == "PARAM") {
      // Reused as it is, so the destructor does not close it.
      area_ = caller_;
      return;
    }
    int n = st_.lowest_free();
    if (n == 0) return;
    st_.select(n);
    if (readonly) {
      Value args[] = {Value::string("PARAM"), Value::string("param"), Value::string(""), Value::string(""),
                      Value::string("RW"), Value::new_array()};
      args[5].as_array()->items.push_back(Value::string("param"));
      call_if_present(rt, "DBOPEN", {args[0], args[1], args[2], args[3], args[4], args[5]});
      n = st_.selected();
    } else {
      net_use(rt, "param/param", false);
    }
    if (st_.area(n)) {
      area_ = n;
      opened_ = true;
    }
  }
  ~ParamTable() {
    if (opened_) api::close(rt_, area_);
    st_.select(caller_);
  }
  ParamTable(const ParamTable&) = delete;
  ParamTable& operator=(const ParamTable&) = delete;

  store::WorkArea* area() const { return area_ ? st_.area(area_) : nullptr; }
  // Seeks a code; true when found (the area then stands on it).
  bool find(long code) {
    store::WorkArea* w = area();
    if (!w) return false;
    st_.select(area_);
    bool ok = api::run(rt_, "SEEK", [&] { return w->seek(rt_, Value::integer(code), true, false); });
    return ok && w->found();
  }
  std::string expression() {
    store::WorkArea* w = area();
    if (!w || w->eof() || !api::has_field(*w, "ZN_PAR")) return {};
    auto v = api::get_field(rt_, *w, "ZN_PAR");
    return v && v->is_string() ? trim_blanks(v->as_string()) : std::string();
  }
  std::string name() {
    store::WorkArea* w = area();
    if (!w || w->eof() || !api::has_field(*w, "NAME_PAR")) return {};
    auto v = api::get_field(rt_, *w, "NAME_PAR");
    return v && v->is_string() ? trim_blanks(v->as_string()) : std::string();
  }

 private:
  Runtime& rt_;
  store::Store& st_;
  int caller_;
  int area_ = 0;
  bool opened_ = false;
};

// An empty or missing ZN_PAR gives an empty string rather than NIL.
Value value_of(Runtime& rt, const std::string& expr) {
  return expr.empty() ? Value::string("") : eval::evaluate(rt, expr);
}

// The question about a missing code; " Завершить " ends the process.
void missing_code(Runtime& rt, long code) {
  AlertSpec a;
  a.lines = {"", ru("ОШИБКА !"), ru("Нет параметра с кодом ") + std::to_string(code), ""};
  a.buttons = {ru(" Завершить "), ru(" Пропустить ")};
  a.colours = Value::new_array();
  a.colours.as_array()->items = {Value::integer(13), Value::integer(2), Value::integer(77)};
  a.raised = true;
  // Only button 1, " Завершить ", ends the run, with exit code 1 and the cursor at row 23, column
  // 1. Any other answer, including none, returns so the caller can go on.
  if (clalert(rt, a).value_or(0) == 1) {
    screen::screen_of(rt).set_pos(23, 1);
    rt.exit_code = 1;
    throw EndRun{1};
  }
}

// ZAGR_PAR(code, item): a skipped missing code gives the empty text.
Value zagr_par(Runtime& rt, Args a) {
  ParamTable p(rt, false);
  // Without a code, the expression is taken from whatever record PARAM stands on.
  if (a.size() == 0 || a[0].is_nil()) return value_of(rt, p.expression());
  long code = a[0].is_number() ? static_cast<long>(a[0].as_int()) : 0;
  // A number as the second argument is appended as two digits: code 12 with item 5 gives 1205.
  if (a.size() > 1 && a[1].is_number()) code = code * 100 + static_cast<long>(a[1].as_int());
  if (!p.find(code)) {
    missing_code(rt, code);
    return Value::string("");
  }
  std::string expr = p.expression();
  return value_of(rt, expr);
}

struct NotValid {};

// LOADPAR(code, ask): an expression that cannot be evaluated gives NIL.
Value loadpar(Runtime& rt, Args a) {
  ParamTable p(rt, true);
  long code = a.size() > 0 && a[0].is_number() ? static_cast<long>(a[0].as_int()) : 0;
  if (!p.find(code)) {
    // The question is asked only when the second argument is given, is not NIL and is not a blank
    // string.
    bool ask = a.size() > 1 && !a[1].is_nil() && !(a[1].is_string() && trim_blanks(a[1].as_string()).empty());
    if (ask) missing_code(rt, code);
    return {};
  }
  std::string expr = p.expression();
  try {
    // The handler turns any evaluation error into NotValid, which unwinds to the catch below, so
    // an error yields NIL instead of the error dialog.
    eval::ScopedErrorHandler quiet(rt, [](Runtime&, eval::ErrorObject&) -> eval::Answer { throw NotValid{}; });
    return value_of(rt, expr);
  } catch (const NotValid&) {
    return {};
  } catch (const eval::Break&) {
    return {};
  }
}

}  // namespace

void procp07(Step& step) {
  step.jump();
  Runtime& rt = step.rt();
  ParamTable p(rt, false);
  // Options starting with "1" load without the progress window.
  bool window = step.options().substr(0, 1) != "1";
  std::optional<ui::WindowGuard> guard;
  Value state;
  if (window) {
    guard.emplace(rt);
    ScanSpec s;
    // One progress step for each code, that is, each parameter after the first.
    s.total = static_cast<long>(step.count()) - 1;
    s.title = ru(" Загрузка параметров ");
    state = scan(rt, s);
  }
  for (size_t k = 2; k <= step.count(); ++k) {
    if (window) scanir(rt, state);
    // A code that is not found is skipped without asking. A record with an empty NAME_PAR is
    // evaluated but no variable is made.
    if (!p.find(std::atol(trim_blanks(step.param(k)).c_str()))) continue;
    std::string name = p.name();
    Value v = value_of(rt, p.expression());
    if (!name.empty()) make_public(rt, name, v);
  }
}

void register_procp07(eval::Registry& reg) {
  reg.function("ZAGR_PAR", zagr_par);  // the value of a parameter code
  reg.function("LOADPAR", loadpar);    // the same through a read-only opening, NIL when invalid
}

}  // namespace kvel::common
