// S11: the per-area declarations of the record transfer: for each area, how
// the target record is sought, when a missing one is added, and a further
// expression, in the public lists OBLAST, POZIC, PROV_USL and TRANSP.
#include "common/move.h"
#include "common/publics.h"
#include "platform/eval/value.h"

namespace kvel::common {

void procs11(Step& step) {
  eval::Runtime& rt = step.rt();
  step.jump();
  const std::string& s0 = step.param(1);
  if (s0.size() > 9) make_public(rt, "LOGPROV", eval::Value::string(s0.substr(9)));
  std::vector<std::string> areas, seeks, adds, extra;
  // Triples of strings after the first; an incomplete last one is ignored.
  for (size_t k = 2; k + 2 <= step.count(); k += 3) {
    const std::string& a = step.param(k);
    areas.push_back(a.substr(0, std::min<size_t>(2, a.size())));
    seeks.push_back(trim_blanks(a.size() > 2 ? std::string_view(a).substr(2) : std::string_view()));
    adds.push_back(trim_blanks(step.param(k + 1)));
    extra.push_back(trim_blanks(step.param(k + 2)));
  }
  make_public(rt, "OBLAST", list_of_texts(areas));
  make_public(rt, "POZIC", list_of_texts(seeks));
  make_public(rt, "PROV_USL", list_of_texts(adds));
  make_public(rt, "TRANSP", list_of_texts(extra));
}

}  // namespace kvel::common
