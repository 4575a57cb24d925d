// The one connection of the runner process to the office suite: a Python
// helper (helper_script.h) started on first use, which starts LibreOffice
// headless and holds the UNO objects. The suite is started once and kept
// for later calls until stop() or the end of the process, when the helper
// sees its input end and closes the suite.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/office/finder.h"

namespace kvel::office {

struct Reply {
  nlohmann::json value;
  std::string error;  // "" on success
  bool ok() const { return error.empty(); }
};

class Bridge {
 public:
  // The process-wide bridge.
  static Bridge& instance();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Starts the helper and the suite when they are not running.
  Reply start(const Install& where);
  // Whether the suite answers; a suite that ended is noticed here.
  bool alive();
  // One request ({"op": ...}); the suite must have been started.
  Reply request(nlohmann::json req);
  // Ends the suite (the helper stays for the next start).
  void stop();
  // A handle that nothing refers to any more; freed with the next request.
  void drop(long long id);

  // Seconds the last start of the suite took.
  double last_start_seconds() const { return start_seconds_; }

 private:
  Bridge() = default;
  Reply spawn(const Install& where);
  Reply exchange(const nlohmann::json& req, int timeout_ms);
  void close_helper();

  pid_t pid_ = -1;
  pid_t office_group_ = -1;  // process group of the running suite
  std::string profile_;      // its profile directory, made by the helper
  int fd_ = -1;  // socket to the helper's standard input and output
  std::string pending_;  // bytes read past the last reply
  std::vector<long long> dropped_;
  double start_seconds_ = 0;
};

}  // namespace kvel::office
