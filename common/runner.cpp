#include "common/runner.h"

#include <memory>

namespace kvel::common {

void install_runner(eval::Runtime& rt) {
  if (!rt.find<Runner>()) rt.install(std::make_unique<Runner>());
}

Runner& runner(eval::Runtime& rt) { return rt.get<Runner>(); }

}  // namespace kvel::common
