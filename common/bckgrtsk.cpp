/*
 * Keeps the handles of background tasks in the runner's bg_tasks list and the idle routine's
 * handle in bg_idle, and every function here reads or changes that shared state. bg_start_all adds
 * an idle routine that runs the keyboard's background tasks, along with the key bar's scanner
 * task. bg_stop_all removes all of it. BGADDTSK appends handles, and BGDELTSK and BGGETTSK address
 * them by their 1-based position in the list. The scanner's handle is also kept in keybar.task,
 * which is cleared whenever that task goes.
 */
#include "common/bckgrtsk.h"

#include "common/menubar.h"
#include "common/publics.h"
#include "common/runner.h"
#include "platform/eval/eval.h"
#include "platform/screen/keyboard.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;

int bg_start_all(Runtime& rt) {
  screen::IdleTasks& idle = screen::keyboard_of(rt).idle();
  Runner& r = runner(rt);
  // Background processing is off while the lists change and is switched back on at the end, even
  // when nothing was added.
  idle.set_background_enabled(false);
  // The idle routine and the scanner are added only when there is neither a task nor an idle
  // routine, so a task added earlier by BGADDTSK keeps them from being added.
  if (r.bg_tasks.empty() && r.bg_idle == 0) {
    r.bg_idle = idle.add_idle([](Runtime& x) { screen::keyboard_of(x).idle().run_background(x); });
    // The scanner is added inactive with interval 0. Its handle also goes to the key bar, whose
    // state is reset to -1 and whose shown text is emptied.
    int task = idle.add_background([](Runtime& x) { nrt_state_scan(x); }, 0, false);
    r.bg_tasks.push_back(task);
    r.keybar.task = task;
    r.keybar.state = -1;
    r.keybar.shown.clear();
  }
  idle.set_background_enabled(true);
  return r.bg_idle;
}

void bg_stop_all(Runtime& rt) {
  screen::IdleTasks& idle = screen::keyboard_of(rt).idle();
  Runner& r = runner(rt);
  // The key bar's reference is cleared first, before the handle it names is removed.
  r.keybar.task = 0;
  for (int h : r.bg_tasks) {
    idle.set_active(h, false);
    idle.remove_background(h);
  }
  if (r.bg_idle) idle.remove_idle(r.bg_idle);
  idle.clear_background();
  r.bg_tasks.clear();
  r.bg_idle = 0;
  idle.set_background_enabled(false);
}

namespace {

Value bgstartall(Runtime& rt, Args) { return Value::integer(bg_start_all(rt)); }

Value bgstopall(Runtime& rt, Args) {
  bg_stop_all(rt);
  return {};
}

// BGADDTSK(callable, interval in milliseconds, active) -> handle, 0 for no callable
Value bgaddtsk(Runtime& rt, Args args) {
  const Value& task = args[0];
  if (!task.is_block() && !(task.is_string() && !task.as_string().empty())) return Value::integer(0);
  // The interval is given in milliseconds and a negative one counts as 0, so 1500 becomes 1.5
  // seconds; a non-number means 0.
  double interval = args[1].is_number() ? std::max(0.0, args[1].as_double()) / 1000.0 : 0.0;
  // The task is active unless a logical false is given.
  bool active = !args[2].is_logical() || args[2].as_logical();
  // A text is compiled as the body of a block without parameters, so "X()" runs as {|| X()}.
  Value callable = task.is_block() ? task : eval::compile_block(rt, "{|| " + task.as_string() + "}");
  int h = screen::keyboard_of(rt).idle().add_background(
      [callable](Runtime& x) { eval::call_block(x, callable); }, interval, active);
  runner(rt).bg_tasks.push_back(h);
  return Value::integer(h);
}

// Task n (1-based, default the last); 0 when there is none.
size_t task_index(Runtime& rt, const Value& n) {
  const auto& tasks = runner(rt).bg_tasks;
  // A non-number picks the last task: with three tasks it gives 3, while 0, 4 or -1 give 0.
  long i = n.is_number() ? n.as_int() : static_cast<long>(tasks.size());
  return i >= 1 && static_cast<size_t>(i) <= tasks.size() ? static_cast<size_t>(i) : 0;
}

Value bgdeltsk(Runtime& rt, Args args) {
  Runner& r = runner(rt);
  if (size_t i = task_index(rt, args[0])) {
    int h = r.bg_tasks[i - 1];
    screen::IdleTasks& idle = screen::keyboard_of(rt).idle();
    idle.set_active(h, false);
    idle.remove_background(h);
    r.bg_tasks.erase(r.bg_tasks.begin() + static_cast<long>(i - 1));
    // Deleting the scanner's task clears the key bar's reference to it.
    if (h == r.keybar.task) r.keybar.task = 0;
  }
  // Returns the number of tasks left, also when nothing was deleted.
  return Value::integer(static_cast<int64_t>(r.bg_tasks.size()));
}

Value bggettsk(Runtime& rt, Args args) {
  size_t i = task_index(rt, args[0]);
  return Value::integer(i ? runner(rt).bg_tasks[i - 1] : 0);
}

}  // namespace

void register_bckgrtsk(eval::Registry& reg) {
  reg.function("BGSTARTALL", bgstartall);  // the idle routine and the key bar's scanner
  reg.function("BGSTOPALL", bgstopall);    // every task removed
  reg.function("BGADDTSK", bgaddtsk);
  reg.function("BGDELTSK", bgdeltsk);
  reg.function("BGGETTSK", bggettsk);
}

}  // namespace kvel::common
