// The background-task registry: tasks that run only while the system waits
// for a key (the key bar's scanner first among them), started and stopped
// as a whole by start-up (BGSTARTALL, BGSTOPALL) and added or removed one by
// one by the description (BGADDTSK, BGDELTSK, BGGETTSK).
#pragma once

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

// BGSTARTALL: the idle routine and the scanner's task, once; background
// processing on. Returns the idle routine's handle.
int bg_start_all(eval::Runtime& rt);
// BGSTOPALL: every task and the idle routine removed, background processing off.
void bg_stop_all(eval::Runtime& rt);

void register_bckgrtsk(eval::Registry& reg);

}  // namespace kvel::common
