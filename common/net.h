// Opening tables where the setup table says and locking on the shared drive:
// NET_USE, NET_OPN, SET2ARR, DBOPEN, the lock functions with their waiting
// dialogs, and field access that keeps the caller's locks. Every procedure
// that touches a table opens it through here.
#pragma once

#include <string>
#include <vector>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

// Where a logical table lives, as the setup table (or its cache) says.
struct SetupEntry {
  std::string path;  // directory without a trailing "\", "" for the current one
  int flag = 1;      // 1 shared, 0 exclusive
  std::string base;  // the file name to use instead of the logical name ("" none)
};

// Looks a logical name up (NET_OPN without the switches): reads the setup
// table when `force` or when there is no cache. Sets NETPATH (no "\").
SetupEntry net_lookup(eval::Runtime& rt, const std::string& name, bool force);

// NET_USE as C++ callers use it: opens the table an opening text names
// into the current area. A busy table shows the waiting dialog; giving up
// throws the abort Break{1}.
void net_use(eval::Runtime& rt, const std::string& spec, bool exclusive,
             const std::string& setup_key = {});

// A name field of the description: "&expr" is the expression's value as
// text (every "&" removed, blanks trimmed); other names stand as they are.
std::string name_value(eval::Runtime& rt, const std::string& name);

// The parts of an opening text "KART/I1,I2;ALIAS KA" (blanks removed):
// table name, index names in order, alias. Names keep their "&".
struct OpenParts {
  std::string table;
  std::vector<std::string> indexes;
  std::string alias;
};
OpenParts parse_open_spec(const std::string& spec);

void register_net(eval::Registry& reg);
void register_net_lock(eval::Registry& reg);
void register_dbopen(eval::Registry& reg);

}  // namespace kvel::common
