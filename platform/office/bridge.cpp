#include "platform/office/bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/office/helper_script.h"

namespace kvel::office {

using nlohmann::json;

namespace {

// How long one request may take before the helper is given up: a macro
// that exports a large report may run for minutes.
int request_timeout_ms() {
  if (const char* s = std::getenv("KVEL_OFFICE_TIMEOUT")) {
    int secs = std::atoi(s);
    if (secs > 0) return secs * 1000;
  }
  return 600 * 1000;
}

Reply failure(std::string text) { return Reply{json(), std::move(text)}; }

}  // namespace

Bridge& Bridge::instance() {
  // Never destroyed: objects of the suite may still be released while the
  // process ends. The helper sees the end of its input when the process
  // goes and closes the suite then.
  static Bridge* bridge = new Bridge;
  return *bridge;
}


Reply Bridge::spawn(const Install& where) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    return failure(std::string("cannot make a socket: ") + std::strerror(errno));
  }
  std::string script(helper_script());
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(sv[0]);
    close(sv[1]);
    return failure(std::string("cannot start the office helper: ") + std::strerror(e));
  }
  if (pid == 0) {
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);  // the suite's warnings would spoil the screen
    // Nothing else of ours goes along: an inherited table descriptor would
    // keep its byte-range locks alive as long as the suite runs.
    if (close_range(3, ~0U, 0) != 0) {
      for (long fd = 3, n = sysconf(_SC_OPEN_MAX); fd < n; ++fd) close(static_cast<int>(fd));
    }
    const char* argv[] = {where.python.c_str(), "-c", script.c_str(), nullptr};
    execv(where.python.c_str(), const_cast<char* const*>(argv));
    _exit(127);
  }
  close(sv[1]);
  pid_ = pid;
  fd_ = sv[0];
  pending_.clear();
  dropped_.clear();
  return {};
}

Reply Bridge::start(const Install& where) {
  if (!where.usable()) return failure("no office suite is installed");
  if (pid_ < 0) {
    Reply r = spawn(where);
    if (!r.ok()) return r;
  }
  Reply r = exchange(json{{"op", "start"}, {"soffice", where.soffice}, {"timeout", 120}},
                     180 * 1000);
  if (r.ok() && r.value.is_object()) {
    json seconds = r.value.value("seconds", json());
    if (seconds.is_number() && seconds.get<double>() > 0) start_seconds_ = seconds.get<double>();
    json group = r.value.value("group", json());
    if (group.is_number_integer()) office_group_ = group.get<pid_t>();
    json profile = r.value.value("profile", json());
    if (profile.is_string()) profile_ = profile.get<std::string>();
  }
  return r;
}

bool Bridge::alive() {
  if (pid_ < 0) return false;
  return exchange(json{{"op", "ping"}}, 30 * 1000).ok();
}

Reply Bridge::request(json req) {
  if (pid_ < 0) return failure("the office suite is not running");
  return exchange(req, request_timeout_ms());
}

void Bridge::stop() {
  if (pid_ >= 0) exchange(json{{"op", "stop"}}, 60 * 1000);
}

void Bridge::drop(long long id) {
  if (pid_ >= 0) dropped_.push_back(id);
}

Reply Bridge::exchange(const json& req_in, int timeout_ms) {
  json req = req_in;
  if (!dropped_.empty()) {
    req["drop"] = dropped_;
    dropped_.clear();
  }
  std::string line = req.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  size_t sent = 0;
  while (sent < line.size()) {
    ssize_t n = send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close_helper();
      return failure("the office helper has ended");
    }
    sent += static_cast<size_t>(n);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t eol = pending_.find('\n');
    if (eol != std::string::npos) {
      std::string text = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      json reply = json::parse(text, nullptr, false);
      if (reply.is_discarded() || !reply.is_object()) {
        close_helper();
        return failure("the office helper answered nonsense");
      }
      if (reply.contains("err")) {
        std::string e = reply["err"].is_string() ? reply["err"].get<std::string>() : "failure";
        return failure(e.empty() ? "failure" : e);
      }
      return Reply{reply.value("ok", json()), ""};
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      // A suite that hangs is not waited for again: the next call starts anew.
      if (office_group_ > 0) kill(-office_group_, SIGKILL);
      kill(pid_, SIGKILL);
      close_helper();
      // The helper had no time to remove the suite's profile (a temporary
      // directory it named "kvel-office-...").
      std::error_code ec;
      if (profile_.find("/kvel-office-") != std::string::npos) std::filesystem::remove_all(profile_, ec);
      profile_.clear();
      return failure("the office suite did not answer in time");
    }
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close_helper();
      return failure("the office helper has ended");
    }
    pending_.append(buf, static_cast<size_t>(n));
  }
}

void Bridge::close_helper() {
  if (pid_ < 0) return;
  // End of input makes the helper close the suite and leave.
  close(fd_);
  fd_ = -1;
  office_group_ = -1;
  for (int i = 0; i < 400; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    usleep(100 * 1000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace kvel::office
