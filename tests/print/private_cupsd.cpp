/*
 * Starts a private cupsd as a child process and adds print queues whose backend script copies each
 * job into a per-queue output directory. Two generated config files keep the scheduler's paths
 * inside a temporary directory and make it listen only on a socket there. The constructor also
 * sets CUPS_SERVER in the process environment. Tests drive the scheduler through admin(), which
 * runs CUPS tools against that socket, and read back the printed bytes with jobs() or wait_jobs(),
 * which order the copies by job id. A gtest global environment creates one instance with the
 * queues "office" and "second" before the first test and deletes it after the last, and
 * scheduler() hands it out.
 */
#include "print/private_cupsd.h"

#include <signal.h>
#include <sys/prctl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

// Fontconfig, which cairo asks for the monospaced font, keeps caches for the
// life of the process that the leak checker would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace kvel::test {

namespace fs = std::filesystem;

namespace {

// The backend: lists itself for lpinfo, else copies the job (file or
// standard input) to a file named after the job in the URI's directory.
constexpr const char* kBackend = R"(#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct kvelcopy "Unknown" "job copy"'; exit 0; fi
dir=${DEVICE_URI#kvelcopy:}
if [ -n "$6" ]; then cat "$6" > "$dir/.job-$1"; else cat > "$dir/.job-$1"; fi
mv "$dir/.job-$1" "$dir/job-$1"
)";

// This is the polling step for both waits: 400 tries give cupsd up to 20 seconds of sleep to
// answer, and 600 tries give jobs up to 30 seconds to arrive.
void pause_a_little() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

}  // namespace

PrivateCupsd::PrivateCupsd(const std::vector<std::string>& queues) {
  const fs::path& d = dir_.path();
  // Returning here leaves pid_ at -1, so started() is false and the destructor sends no signal.
  if (!fs::exists("/usr/sbin/cupsd")) {
    error_ = "cupsd is not installed (scripts/deps.sh installs cups)";
    return;
  }
  // These are the directories that cups-files.conf below names as server paths.
  for (const char* sub : {"bin/backend", "spool", "tmp", "cache", "state", "log"}) {
    fs::create_directories(d / sub);
  }
  // The temporary directory is made world-writable and sticky, like /tmp, so any user the
  // scheduler runs a program as can create files there.
  fs::permissions(d / "tmp", fs::perms::all | fs::perms::sticky_bit);
  // Filters and helper programs come from the system install through symlinks, while bin/backend
  // is a real directory holding only the copying backend.
  for (const char* sub : {"filter", "cgi-bin", "daemon", "notifier", "monitor"}) {
    fs::create_directory_symlink(fs::path("/usr/lib/cups") / sub, d / "bin" / sub);
  }
  write_file(d / "bin/backend/kvelcopy", kBackend);
  // Owner-only: the scheduler runs such a backend as root, who may write
  // the copies anywhere in the temporary directory.
  fs::permissions(d / "bin/backend/kvelcopy", fs::perms::owner_all);
  // The socket is both the only Listen address in cupsd.conf and the CUPS_SERVER for clients; the
  // config allows every location and puts no Deny or Require in the default policy.
  std::string sock = (d / "cups.sock").string();
  write_file(d / "cupsd.conf", "Listen " + sock +
                                   "\nLogLevel warn\nBrowsing No\nWebInterface No\n"
                                   "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                   "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                   "  </Limit>\n</Policy>\n");
  // Every server path points into the temporary directory, except the shared data directory and
  // the programs reached through the bin symlinks.
  write_file(d / "cups-files.conf",
             "ServerRoot " + d.string() + "\nServerBin " + (d / "bin").string() +
                 "\nRequestRoot " + (d / "spool").string() + "\nTempDir " + (d / "tmp").string() +
                 "\nCacheDir " + (d / "cache").string() + "\nStateDir " + (d / "state").string() +
                 "\nErrorLog " + (d / "log/error_log").string() + "\nAccessLog " +
                 (d / "log/access_log").string() + "\nPageLog " + (d / "log/page_log").string() +
                 "\nDataDir /usr/share/cups\nSandboxing Relaxed\n");
  // This is set for the whole test process so the client library in the code under test reaches
  // this scheduler; LPDEST and PRINTER are removed so a user's own default cannot override the
  // default queue set below.
  setenv("CUPS_SERVER", sock.c_str(), 1);
  unsetenv("LPDEST");
  unsetenv("PRINTER");

  // The paths are built before fork, so the child only calls prctl, execl and _exit.
  std::string conf = (d / "cupsd.conf").string();
  std::string files = (d / "cups-files.conf").string();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test binary that dies takes its scheduler along
    execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
          static_cast<char*>(nullptr));
    // This line runs only when execl fails; _exit keeps the copied test process from running exit
    // handlers and gtest cleanup.
    _exit(127);
  }
  if (pid_ < 0) {
    error_ = "cannot start cupsd";
    return;
  }
  // The scheduler counts as up once the socket exists and lpstat -r through it exits 0.
  bool up = false;
  for (int i = 0; i < 400 && !up; ++i) {
    up = fs::exists(sock) && admin("lpstat -r >/dev/null 2>&1") == 0;
    if (!up) pause_a_little();
  }
  if (!up) {
    // The error log is attached so a failed start shows cupsd's own reason.
    error_ = "cupsd did not come up: " + read_file(d / "log/error_log");
    return;
  }
  // Each queue's output directory goes into its device URI, where the backend strips "kvelcopy:";
  // so queue office prints job 3 to <dir>/out-office/job-3.
  for (const std::string& q : queues) {
    fs::path out = d / ("out-" + q);
    fs::create_directories(out);
    if (admin("lpadmin -p " + q + " -E -v kvelcopy:" + out.string()) != 0) {
      error_ = "cannot make queue " + q;
      return;
    }
  }
  // The first queue becomes the default destination; the exit status of this command is not
  // checked.
  if (!queues.empty()) admin("lpadmin -d " + queues.front());
}

// Only a started child is signalled, and waitpid reaps it before the temporary directory goes
// away.
PrivateCupsd::~PrivateCupsd() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

// The socket is named again on the command line and all output is discarded, so only the exit
// status reports the result; -1 means the shell did not exit normally, for example because it was
// killed by a signal.
int PrivateCupsd::admin(const std::string& command_line) const {
  std::string cmd = "CUPS_SERVER='" + (dir_.path() / "cups.sock").string() + "' " + command_line +
                    " >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Only files named job-<id> are read; the backend writes .job-<id> first and renames it, so a
// half-written copy is never picked up. The map orders entries by numeric id, so job-10 comes
// after job-9 even though it sorts before it as text.
std::vector<std::string> PrivateCupsd::jobs(const std::string& queue) const {
  std::map<int, std::string> by_id;
  fs::path out = dir_.path() / ("out-" + queue);
  if (!fs::exists(out)) return {};
  for (const auto& e : fs::directory_iterator(out)) {
    std::string name = e.path().filename().string();
    if (name.rfind("job-", 0) == 0) by_id[std::atoi(name.c_str() + 4)] = read_file(e.path());
  }
  std::vector<std::string> v;
  for (auto& [id, bytes] : by_id) v.push_back(std::move(bytes));
  return v;
}

// This may return fewer than count jobs once the polls run out, so callers must check the size.
std::vector<std::string> PrivateCupsd::wait_jobs(const std::string& queue, size_t count) const {
  std::vector<std::string> v = jobs(queue);
  for (int i = 0; i < 600 && v.size() < count; ++i) {
    pause_a_little();
    v = jobs(queue);
  }
  return v;
}

namespace {

// The pointer is set only between the environment's SetUp and TearDown.
PrivateCupsd* the_scheduler = nullptr;

class SchedulerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { the_scheduler = new PrivateCupsd({"office", "second"}); }
  void TearDown() override {
    delete the_scheduler;
    the_scheduler = nullptr;
  }
};
// Registering during static initialisation puts the environment in place before the tests run, and
// gtest takes ownership of it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SchedulerEnvironment);

}  // namespace

PrivateCupsd& scheduler() { return *the_scheduler; }

}  // namespace kvel::test
