/*
 * Shows the busy dialog used when a table or lock is held elsewhere, and supplies its helpers: the
 * message text for a path, the pause between attempts that a key can break, the process holding a
 * byte-range lock, the screen clock and the tones. ask_busy draws the frame and its text once,
 * then loops over a light bar of buttons. Choosing the first button opens the seconds field
 * through read_seconds, which writes the edited count back into the dialog.
 */
#include "common/net_wait.h"

#include <fcntl.h>

#include <memory>

#include "common/cp866_text.h"
#include "common/keys.h"
#include "common/procedure.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/screen/colour.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/form.h"
#include "platform/ui/lightbar.h"
#include "platform/ui/window.h"

namespace kvel::common {

namespace {

using eval::Value;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Reads the number of seconds in a field "999" over the first button.
int read_seconds(eval::Runtime& rt, const BusyDialog& d) {
  // The field edits this shared value through the block below. Called with a non-NIL argument, the
  // block stores it, and it always returns the current value, so the edit outlives the modal read.
  auto held = std::make_shared<Value>(Value::integer(d.seconds));
  Value block = eval::native_block([held](eval::Runtime&, eval::Args a) {
    if (a.size() > 0 && !a[0].is_nil()) *held = a[0];
    return *held;
  });
  auto field = std::make_shared<ui::GetField>(d.button_row, d.seconds_col, block, "SECONDS", "999",
                                              colr(rt, 2) + "," + colr(rt, 81));
  ui::read_modal(rt, {field});
  // A non-numeric result counts as 0, and a negative one is raised to 0.
  long n = held->is_number() ? static_cast<long>(held->as_int()) : 0;
  return n < 0 ? 0 : static_cast<int>(n);
}

}  // namespace

std::string busy_file_text(const std::string& path, bool with_ext) {
  // Cuts the directory at the last \, / or :, then the extension at the last dot. For example,
  // C:\DATA\Sklad.DBF gives "sklad", then "sklad.dbf" when with_ext is set.
  size_t slash = path.find_last_of("\\/:");
  std::string name = rtl::cp866::lower(slash == std::string::npos ? path : path.substr(slash + 1));
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  return ru("Файл ") + name + (with_ext ? ".dbf" : "") + ru(" захвачен другим пользователем");
}

int ask_busy(eval::Runtime& rt, BusyDialog& d) {
  screen::Screen& scr = screen::screen_of(rt);
  // One extra row and two extra columns are saved, so the shadow beside the frame is restored as
  // well.
  screen::Rect saved{d.box.top, d.box.left, d.box.bottom + 1, d.box.right + 2};
  ui::WindowGuard guard(rt, saved);
  otmena_push(rt);
  busy_tones(rt);
  screen::Attr text = screen::parse_colour(d.text_colour);
  scr.box(d.box, ru("┌─┐│┘─└│ "), text);
  scr.shadow(d.box);
  for (const BusyText& l : d.lines) scr.write(l.row, l.col, l.text, text);
  screen::Attr normal = screen::parse_colour(colr(rt, 2));
  screen::Attr bright = screen::parse_colour(colr(rt, 77));
  screen::Attr shade = screen::parse_colour("n/r");
  for (;;) {
    // Typed-ahead keys are dropped before each pass, so a key pressed during the wait cannot pick
    // a button.
    screen::keyboard_of(rt).clear();
    ui::LightBar bar;
    bar.count = static_cast<int>(d.buttons.size());
    bar.text = [&](int i) { return d.buttons[static_cast<size_t>(i)].text; };
    bar.draw = [&](int i, bool current) {
      const BusyText& b = d.buttons[static_cast<size_t>(i)];
      int w = static_cast<int>(b.text.size());
      scr.write(b.row, b.col, b.text, current ? bright : normal);
      scr.write(b.row, b.col + w, ru("▄"), shade);
      scr.write(b.row + 1, b.col + 1, repeat(ru("▀"), w), shade);
    };
    ui::LightBarEnd end = ui::light_bar(rt, bar, 0);
    // Any non-zero item, including what light_bar gives for Esc, is returned as it is.
    if (end.item != 0) return end.item;
    d.seconds = read_seconds(rt, d);
    // Esc in the seconds field goes back to the button bar. Any other way out of the field chooses
    // the first button with the new seconds.
    if (screen::keyboard_of(rt).last_key() != screen::kKeyEsc) return 0;
  }
}

bool pause_or_escape(eval::Runtime& rt, double seconds) {
  screen::Keyboard& kb = screen::keyboard_of(rt);
  return kb.inkey(rt, seconds) != screen::kKeyEsc;
}

std::optional<long> lock_holder(int fd, uint64_t offset, uint64_t length) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  // F_OFD_GETLK tests whether a write lock over the range would conflict, and a length of 0 runs
  // to the end of the file. An open-file-description lock reports l_pid as -1, so only a positive
  // pid names a process.
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK || fl.l_pid <= 0) return std::nullopt;
  return static_cast<long>(fl.l_pid);
}

std::string holder_text(int fd, uint64_t offset, uint64_t length) {
  std::optional<long> pid = lock_holder(fd, offset, length);
  return pid ? ru("Блокировку держит процесс ") + std::to_string(*pid) : std::string();
}

double clock_now(eval::Runtime& rt) { return screen::screen_of(rt).backend().now(); }

void busy_tones(eval::Runtime& rt) {
  Value hz = Value::integer(300), ticks = Value::integer(1);
  call_if_present(rt, "TONE", {hz, ticks});
  call_if_present(rt, "TONE", {hz, ticks});
}

void granted_tone(eval::Runtime& rt) {
  Value hz = Value::integer(200), ticks = Value::integer(1);
  call_if_present(rt, "TONE", {hz, ticks});
}

}  // namespace kvel::common
