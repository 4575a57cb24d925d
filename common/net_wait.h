// The waiting dialogs of the opening and locking functions ("... захвачен
// другим пользователем", keep trying for a number of seconds or give up) and
// the pause between two attempts, and the guard of a chosen work area.
// Internal to the data-access modules of the runner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/eval/runtime.h"
#include "platform/screen/cell.h"
#include "platform/store/api.h"

namespace kvel::common {

struct BusyText {
  int row = 0, col = 0;
  std::string text;  // CP866
};

struct BusyDialog {
  screen::Rect box;             // the frame; the saved region is one row and two columns more
  std::vector<BusyText> lines;  // in the text colour
  std::string text_colour;      // colour string; the frame is drawn in it too
  int button_row = 14;
  std::vector<BusyText> buttons;  // the first one is " Продолжать ... секунд(ы) "
  int seconds_col = 0;            // the seconds field, over the "..."
  int seconds = 0;                // shown in the field, updated when it is chosen
};

// Shows the dialog and returns the chosen button (0-based), -1 for Esc.
// Choosing the first button reads the seconds first. The screen, colours
// and cursor come back when it returns.
int ask_busy(eval::Runtime& rt, BusyDialog& d);

// "Файл x.dbf захвачен другим пользователем" for the file name of a path.
std::string busy_file_text(const std::string& path, bool with_ext);

// The pause between two attempts: waits `seconds` unless a key comes first.
// Esc ends the wait for good (false); any other key only ends this pause.
bool pause_or_escape(eval::Runtime& rt, double seconds);

// Sets the public NETPATH (made when missing).
void set_netpath(eval::Runtime& rt, const std::string& path);

// Seconds on the screen's clock (virtual on the headless screen).
double clock_now(eval::Runtime& rt);

// Selects the area named by a number or an alias for the guard's lifetime.
class AreaSelect {
 public:
  AreaSelect(eval::Runtime& rt, const eval::Value& which) : st_(store::store(rt)), caller_(st_.selected()) {
    int n = store::api::area_of(rt, which);
    if (n >= 1 && n <= store::kMaxAreas) st_.select(n);
    area_ = st_.area(n);
  }
  ~AreaSelect() { st_.select(caller_); }
  AreaSelect(const AreaSelect&) = delete;
  AreaSelect& operator=(const AreaSelect&) = delete;
  store::WorkArea* area() const { return area_; }

 private:
  store::Store& st_;
  int caller_;
  store::WorkArea* area_ = nullptr;
};

// The process that holds a lock over the range of fd, when the file system
// tells (a program with classic POSIX locks); nothing when it does not (the
// lock belongs to an open file, or nobody holds it).
std::optional<long> lock_holder(int fd, uint64_t offset, uint64_t length);
// "Блокировку держит процесс N", or "" when the holder is unknown.
std::string holder_text(int fd, uint64_t offset, uint64_t length);

// Two tones of 300 Hz (busy), one of 200 Hz (granted), when sound exists.
void busy_tones(eval::Runtime& rt);
void granted_tone(eval::Runtime& rt);

}  // namespace kvel::common
