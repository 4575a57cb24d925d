// F00: closes work areas and opens tables in them again through the setup
// table, emptying those whose opening text says DELETE.
#include <cstdlib>

#include "common/move.h"
#include "common/net.h"
#include "common/publics.h"
#include "platform/rtl/cp866.h"
#include "platform/store/api.h"
#include "platform/store/store.h"

namespace kvel::common {

namespace {

// The opening text without the word DELETE; `found` says whether it was there.
std::string without_delete(const std::string& spec, bool* found) {
  std::string up = rtl::cp866::upper(spec);
  size_t at = up.find("DELETE");
  *found = at != std::string::npos;
  if (!*found) return spec;
  std::string out = spec.substr(0, at) + spec.substr(at + 6);
  // A separator left dangling before the word ("KART/I1,DELETE") goes too.
  std::string t = trim_blanks(out);
  while (!t.empty() && (t.back() == ',' || t.back() == '/')) t.pop_back();
  return t;
}

}  // namespace

void procf00(Step& step) {
  eval::Runtime& rt = step.rt();
  step.jump();
  const std::string& s0 = step.param(1);
  bool exclusive_default = s0.size() == 8 && s0[7] != '0';
  store::Store& st = store::store(rt);
  for (size_t k = 2; k <= step.count(); ++k) {
    const std::string& s = step.param(k);
    int n = std::atoi(s.substr(0, std::min<size_t>(2, s.size())).c_str());
    if (n < 1 || n > store::kMaxAreas) continue;
    st.select(n);
    store::api::close(rt, n);
    if (s.size() <= 2) continue;
    std::string rest = s.substr(2);
    size_t semi = rest.find(';');
    std::string key = semi == std::string::npos ? std::string() : name_value(rt, trim_blanks(rest.substr(semi + 1)));
    bool zap = false;
    std::string spec = without_delete(trim_blanks(rest.substr(0, semi)), &zap);
    net_use(rt, spec, zap || exclusive_default, key);
    store::WorkArea* w = st.area(n);
    if (!w) continue;
    if (zap) (void)store::api::zap(rt, *w);
    (void)store::api::run(rt, "GOTOP", [&] { return w->go_top(rt); });
  }
}

}  // namespace kvel::common
