// N06: runs its "#" statements, then builds the indexes its strings list,
// "area;setup key;index;key" each, with one progress display for all or
// one per index.
#include "common/cp866_text.h"
#include "common/net.h"
#include "common/publics.h"
#include "common/procl03.h"
#include "common/scrolbar.h"
#include "platform/eval/eval.h"
#include "platform/store/api.h"
#include "platform/ui/window.h"

namespace kvel::common {

namespace {

using eval::Runtime;
using eval::Value;
namespace api = store::api;

// Splits at every ';' and trims blanks only, not tabs: "a; ;b" gives "a", "" and "b", and an empty
// string gives one empty part.
std::vector<std::string> parts(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t at = s.find(';', from);
    std::string p = s.substr(from, at == std::string::npos ? std::string::npos : at - from);
    size_t b = p.find_first_not_of(' ');
    out.push_back(b == std::string::npos ? std::string() : p.substr(b, p.find_last_not_of(' ') - b + 1));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

std::string part(const std::vector<std::string>& p, size_t i) { return i < p.size() ? p[i] : std::string(); }

// Leading "&" characters are stripped and the rest is evaluated; any other text is taken as an
// alias or number as it stands.
int area_of_field(Runtime& rt, const std::string& s) {
  if (s.empty()) return 0;
  if (s[0] == '&') return api::area_of(rt, eval::evaluate(rt, s.substr(s.find_first_not_of('&'))));
  return api::area_of(rt, Value::string(s));
}

}  // namespace

void procn06(Step& step) {
  Runtime& rt = step.rt();
  std::vector<std::string> head = parts(step.param(1));
  Transition t;
  t.code = std::atol(part(head, 0).c_str());
  t.proc = part(head, 1);
  t.entry = std::atol(part(head, 2).c_str());
  step.leave(t);
  int mode = std::atoi(part(head, 3).c_str());
  std::vector<std::vector<std::string>> lines;
  for (size_t k = 2; k <= step.count(); ++k) {
    const std::string& s = step.param(k);
    if (!s.empty() && s[0] == '#') {
      eval::evaluate(rt, s.substr(1));
    } else {
      lines.push_back(parts(s));
    }
  }
  ui::WindowGuard guard(rt);
  Value all;
  if (mode == 1) {
    ScanSpec s;
    // The total counts every string after the first, "#" statements included, while the display
    // advances once per index line.
    s.total = static_cast<long>(step.count()) - 1;
    s.title = ru(" Индексация файлов ");
    all = scan(rt, s);
  }
  store::Store& st = store::store(rt);
  // The caller's area is restored after each index, so the area one line selects does not carry
  // over to the next.
  int caller = st.selected();
  for (const auto& l : lines) {
    int n = area_of_field(rt, part(l, 0));
    store::WorkArea* w = n > 0 ? st.area(n) : nullptr;
    if (w) {
      st.select(n);
      std::string key = name_value(rt, part(l, 1));
      SetupEntry e = net_lookup(rt, key.empty() ? w->alias() : key, false);
      // An empty setup path leaves the index name relative; otherwise a backslash joins the path
      // and the name.
      std::string dir = e.path.empty() ? std::string() : e.path + "\\";
      std::string name = name_value(rt, part(l, 2));
      std::function<void()> each;
      std::optional<ui::WindowGuard> one;
      // In mode 2 each named index gets its own window and display, sized by the table's record
      // count, which goes when the loop iteration ends.
      if (mode == 2 && !name.empty()) {
        one.emplace(rt);
        ScanSpec s;
        s.total = static_cast<long>(w->count());
        s.title = ru(" Создание индекса ") + name + " ";
        Value state = scan(rt, s);
        each = [&rt, state] { scanir(rt, state); };
      }
      build_index(rt, *w, dir, name, name_value(rt, part(l, 3)), 13, each);
      st.select(caller);
    }
    // Mode 1 advances once per line, even for a line whose area is not open.
    if (mode == 1) scanir(rt, all);
  }
}

}  // namespace kvel::common
