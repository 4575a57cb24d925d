// Pieces the work area's source files share (cursor, records, orders,
// pack): not for callers of the work area.
#pragma once

#include <string>

#include "platform/store/ntx.h"
#include "platform/store/workarea.h"

namespace kvel::store {

// Ends the read bracket of an index on every way out.
struct ReadGuard {
  Ntx* ntx;
  ~ReadGuard() {
    if (ntx) ntx->end_read();
  }
};

// How an index was made, from its header, to make it again.
inline IndexSpec spec_of(const std::string& path, const NtxHeader& h) {
  IndexSpec spec;
  spec.path = path;
  spec.key_text = h.key_expr;
  spec.for_text = h.for_expr;
  spec.unique = h.unique;
  spec.descend = h.descend;
  spec.order_name = h.order_name;
  return spec;
}

inline IndexSpec spec_of(const Order& o) { return spec_of(o.ntx->path(), o.ntx->header()); }

}  // namespace kvel::store
