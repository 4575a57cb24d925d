// S18: appends to a table the records of another that meet a selection
// condition, taken in order while a stop condition stays false, with a
// progress window. KODER tells whether anything was added.
#include "common/cp866_text.h"
#include "common/move.h"
#include "common/net.h"
#include "common/net_wait.h"
#include "common/publics.h"
#include "common/scrolbar.h"
#include "platform/eval/eval.h"
#include "platform/store/api.h"
#include "platform/store/store.h"
#include "platform/ui/window.h"

namespace kvel::common {

namespace {

using eval::Runtime;
using eval::Value;
namespace api = store::api;

// Only a logical true holds; any other result counts as false.
bool holds(Runtime& rt, const std::string& cond) {
  Value v = eval::evaluate(rt, cond);
  return v.is_logical() && v.as_logical();
}

// The source table in a free area of its own for the length of the copy.
class Source {
 public:
  // Opened read-only under a fixed alias. The 0 lets open choose the area, as the comment above
  // says. A failed open leaves n_ at 0, so area() is null and the copy is skipped.
  Source(Runtime& rt, const std::string& name) : rt_(rt) {
    api::OpenSpec spec;
    spec.name = name;
    spec.alias = "S18_SOURCE";
    spec.readonly = true;
    n_ = api::open(rt, 0, spec);
  }
  ~Source() {
    if (n_) api::close(rt_, n_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  store::WorkArea* area() const { return n_ ? store::store(rt_).area(n_) : nullptr; }

 private:
  Runtime& rt_;
  int n_ = 0;
};

}  // namespace

// The second parameter is read as follows: two characters naming the target area, then the source
// name, an optional "/selection" and an optional ";key". For example, "T1ORDERS/X>0;K" gives
// target "&T1", source "ORDERS", selection "X>0" and key "K". Parameters 3 onward are evaluated
// first, and the options text is the stop condition.
void procs18(Step& step) {
  Runtime& rt = step.rt();
  step.jump();
  long noted = number_of(get(rt, pub::KODER));
  std::string stop = trim_blanks(step.options());
  for (size_t k = 3; k <= step.count(); ++k) {
    if (!trim_blanks(step.param(k)).empty()) eval::evaluate(rt, step.param(k));
  }
  const std::string& s1 = step.param(2);
  std::string rest = s1.size() > 2 ? s1.substr(2) : std::string();
  size_t semi = rest.find(';');
  std::string key = semi == std::string::npos ? std::string() : trim_blanks(rest.substr(semi + 1));
  std::string source = rest.substr(0, semi), select;
  size_t slash = source.find('/');
  if (slash != std::string::npos) {
    select = trim_blanks(source.substr(slash + 1));
    source.erase(slash);
  }
  std::string name;
  for (char c : source) {
    if (c != ' ') name += c;
  }
  name = name_value(rt, name);
  SetupEntry e = net_lookup(rt, key.empty() ? name : name_value(rt, key), false);
  // The setup entry's path, when it has one, is put before the name with a backslash.
  if (!e.path.empty()) name = e.path + "\\" + name;

  store::Store& st = store::store(rt);
  Value target_area = field_value(rt, "&" + s1.substr(0, std::min<size_t>(2, s1.size())));
  int t = api::area_of(rt, target_area);
  store::WorkArea* target = t > 0 ? st.area(t) : nullptr;
  long added = 0;
  if (target) {
    Source src(rt, name);
    if (store::WorkArea* from = src.area()) {
      ui::WindowGuard guard(rt);
      std::optional<Value> progress;
      std::vector<std::pair<int, int>> pairs;  // source and target positions, 1-based
      // Fields are matched by name. A source field 2 found as target field 5 gives the pair (2,
      // 5); source fields missing from the target are left out.
      for (size_t f = 0; f < from->dbf().fields().size(); ++f) {
        int to = target->dbf().field_index(from->dbf().fields()[f].name);
        if (to >= 0) pairs.emplace_back(static_cast<int>(f) + 1, to + 1);
      }
      (void)api::run(rt, "GOTOP", [&] { return from->go_top(rt); });
      while (!from->eof()) {
        // The source is selected on each pass so that the stop and selection expressions refer to
        // its fields without an alias.
        st.select(from->number());
        // The progress window is made at the first record, so an empty source shows none.
        if (!progress) {
          ScanSpec ss;
          ss.total = static_cast<long>(from->count());
          progress = scan(rt, ss);
        }
        if (!stop.empty() && holds(rt, stop)) break;
        if (select.empty() || holds(rt, select)) {
          st.select(t);
          // A failed append ends the copy; the records added so far stay.
          if (!api::append_blank(rt, *target)) break;
          ++added;
          for (auto [sf, tf] : pairs) {
            auto v = from->get(sf - 1);
            if (v.ok()) (void)st.put(rt, t, tf, *v);
          }
        }
        scanir(rt, *progress);
        if (!api::run(rt, "SKIP", [&] { return from->skip(rt, 1); })) break;
      }
      st.select(t);
      (void)api::commit(rt, *target);
      api::unlock_all(rt, *target);
    }
    st.select(t);
    (void)api::run(rt, "GOTOP", [&] { return target->go_top(rt); });
  }
  set(rt, pub::KODER, Value::integer(added > 0 ? (noted > 0 ? noted : 1) : 0));
}

}  // namespace kvel::common
