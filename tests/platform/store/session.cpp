/*
 * Builds the test Session, a runtime with the evaluator, the runtime library and the store
 * registered, whose error handler logs each error and answers with the default. It also gives
 * helpers for child processes, one-byte pipes between them and a check that an index agrees with
 * its table. index_mismatch counts every (key, record) entry of the index, then takes one away for
 * each table record, so anything left or not found is reported.
 */
#include "session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>

#include "platform/rtl/cp866.h"
#include "platform/rtl/files.h"
#include "platform/rtl/rtl.h"

namespace kvel::test {

namespace {
eval::Runtime& prepare(eval::Runtime& rt) {
  eval::register_eval(rt.registry());
  rtl::register_rtl(rt.registry());
  store::register_store(rt.registry());
  rtl::install_rtl(rt);
  return rt;
}
}  // namespace

// rt is declared before st, so it exists when prepare runs, and the store is installed only after
// every function family is registered.
Session::Session() : st(store::install_store(prepare(rt))) {
  rt.set_error_handler([this](eval::Runtime&, eval::ErrorObject& e) {
    messages += e.description + "\n";
    errors.push_back(std::to_string(e.gen_code) + ":" + e.subsystem + "/" +
                     std::to_string(e.sub_code) + " os=" + std::to_string(e.os_code));
    // A refused open with os code 32, or any gen code 40, sets net_err so that NETERR() answers
    // true afterwards.
    if (e.gen_code == 21 && e.os_code == 32) st.net_err = true;
    if (e.gen_code == 40) st.net_err = true;
    return eval::Answer::fallback();
  });
}

eval::Value Session::run(const std::string& expr) {
  try {
    return eval::evaluate(rt, expr);
  } catch (const eval::Break& b) {
    return b.value;
  }
}

std::string Session::canon(const std::string& expr) { return rtl::canonical(rt, run(expr)); }

std::string cp(const std::string& utf8) { return rtl::cp866::from_utf8(utf8); }

pid_t spawn(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 1;
    try {
      rc = fn();
    } catch (...) {
      rc = 99;
    }
    ::_exit(rc);
  }
  return pid;
}

int wait_for(pid_t pid, int timeout_s) {
  // Polled, so that a child that never ends fails the test instead of
  // hanging it.
  for (long waited_ms = 0;; waited_ms += 5) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    // A child killed by a signal gives -1, not its status.
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (r < 0) return -1;
    if (waited_ms >= timeout_s * 1000L) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      return -2;
    }
    // Sleeps 5 ms to match the counter's step: the default 180 s allows 36000 polls.
    timespec ts{0, 5000000};
    nanosleep(&ts, nullptr);
  }
}

Pipe::Pipe() { EXPECT_EQ(::pipe(fd), 0); }
Pipe::~Pipe() {
  ::close(fd[0]);
  ::close(fd[1]);
}
void Pipe::send() { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
void Pipe::receive() {
  char c;
  EXPECT_EQ(::read(fd[0], &c, 1), 1);
}

std::string index_mismatch(const std::string& table, const std::string& index) {
  Session s;
  // Read-only: an index out of step with its table is refused here, not
  // built again behind the check.
  s.run("DBUSEAREA(.T.,, \"" + table + "\", \"T\", .T., .T.)");
  store::WorkArea* w = s.st.current();
  if (!w) return "table refused: " + s.messages;
  os::Status opened = w->add_index(s.rt, index);
  if (!opened.ok()) return "refused: " + opened.message();
  store::Order* o = w->order_at(1);
  // A count above 1 means the same key and record are indexed more than once.
  std::map<std::pair<std::string, uint32_t>, int> held;
  if (!o->ntx->begin_read().ok()) return "index lock";
  auto r = o->ntx->first();
  for (; r.ok() && *r; r = o->ntx->next()) ++held[{o->ntx->key(), o->ntx->rec()}];
  o->ntx->end_read();
  if (!r.ok()) return "walk: " + r.status().message();
  uint32_t n = w->count();
  // Natural order, so records are visited by number rather than through the index under test.
  w->set_order(0);
  std::string wrong;
  for (uint32_t rec = 1; rec <= n; ++rec) {
    if (!w->go_to(rec).ok()) return "record " + std::to_string(rec) + " unreadable";
    auto key = w->current_key(s.rt, *o);
    if (!key.ok()) return key.status().message();
    auto it = held.find({*key, rec});
    if (it == held.end()) {
      wrong += "record " + std::to_string(rec) + " missing; ";
    } else if (--it->second == 0) {
      // Erased at zero, so whatever stays in held afterwards is an extra entry.
      held.erase(it);
    }
  }
  for (const auto& [entry, times] : held)
    wrong += "record " + std::to_string(entry.second) + " held " + std::to_string(times) +
             " times too often; ";
  return wrong;
}

}  // namespace kvel::test
