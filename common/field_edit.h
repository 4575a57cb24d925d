// One field edited alone, as the table browse edits a cell and the record
// card a field: the key that started the edit typed first, Up and Down
// ending the read as Enter does, F10 ending it as Esc does.
#pragma once

#include <memory>
#include <vector>

#include "platform/eval/runtime.h"
#include "platform/ui/form.h"

namespace kvel::common {

// Puts keys in front of those already typed ahead, so that they are read next.
void put_first(eval::Runtime& rt, const std::vector<int>& keys);

// The F10 key code.
inline constexpr int kKeyF10 = -9;

// Reads the field alone; `first_key` (0: none) is read first. Returns the
// key that ended the read: kKeyF10 when F10 ended it.
int read_alone(eval::Runtime& rt, const std::shared_ptr<ui::GetField>& g, int first_key);

}  // namespace kvel::common
