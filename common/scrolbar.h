// The progress window of long operations (SCAN opens it, SCANIR advances it
// by one step: a bar of 30 cells when the total is known, a spinner when it
// is not, with the count, the elapsed time and the free memory) and the
// marking list MULTIC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"
#include "platform/eval/value.h"

namespace kvel::common {

struct ScanSpec {
  std::optional<int> top, left;
  std::optional<long> total;  // none: the record count of the current table
  std::string title;          // CP866; empty: " Обработка "
  bool style = false;
};
// Draws the window and returns its state list (see SCAN).
eval::Value scan(eval::Runtime& rt, const ScanSpec& spec);
// One step of the window of `state` (the list SCAN returned).
void scanir(eval::Runtime& rt, const eval::Value& state);

struct MulticSpec {
  std::vector<std::string> lines, items;  // CP866
  bool positions = true;                  // marks as positions, else one flag per item
  std::vector<long> marks;
  int colour1 = 2, colour2 = 2, colour3 = 53;
  std::optional<int> top, left, bottom, right;
  bool room = true, shadow = true;
  int first = 1;
  std::string frame;  // empty: single line with a blank filler
  bool ask_single = false;
  bool keep_screen = false;
};
// The marks chosen with Enter; nothing after Esc or F10, or with no items.
std::optional<std::vector<long>> multic(eval::Runtime& rt, const MulticSpec& spec);

// The free memory the platform estimates, in kilobytes.
uint64_t free_memory_kb();

void register_scrolbar(eval::Registry& reg);

}  // namespace kvel::common
