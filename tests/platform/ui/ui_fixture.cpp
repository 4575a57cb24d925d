/*
 * Builds a test runtime with the rtl, screen and ui functions registered, a headless screen
 * backend fed by a key script, and the ui state installed. `K` items carry key codes, a checkpoint
 * name or a pause, and `script_of` flattens them in order into script steps. `keys` appends more
 * steps later. `row` and `shot` read the live screen or a named snapshot back as UTF-8 for
 * comparison.
 */
#include "platform/ui/ui_fixture.h"

#include <gtest/gtest.h>

#include "platform/rtl/rtl.h"
#include "platform/screen/cp866.h"
#include "platform/screen/functions.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_state.h"

namespace kvel::ui::test {

K::K(const char* utf8) {
  // Each byte of the single-byte conversion becomes one key code, so one Cyrillic letter is one
  // key.
  for (unsigned char c : screen::utf8_to_cp866(utf8)) codes.push_back(c);
}

K shot(const char* name) {
  // Starting from the integer constructor and clearing its code leaves an item that adds no key,
  // only the checkpoint.
  K k(0);
  k.codes.clear();
  k.checkpoint = name;
  return k;
}

K pause(double seconds) {
  K k(0);
  k.codes.clear();
  k.pause = seconds;
  return k;
}

std::string cp(const char* utf8) { return screen::utf8_to_cp866(utf8); }

namespace {
// Within one item the order of steps is pause, then checkpoint, then keys.
screen::KeyScript script_of(std::initializer_list<K> keys) {
  screen::KeyScript s;
  for (const K& k : keys) {
    if (k.pause > 0) {
      screen::ScriptStep st;
      st.kind = screen::ScriptStep::Kind::Pause;
      st.seconds = k.pause;
      s.steps.push_back(st);
    }
    if (!k.checkpoint.empty()) {
      screen::ScriptStep st;
      st.kind = screen::ScriptStep::Kind::Checkpoint;
      st.name = k.checkpoint;
      s.steps.push_back(st);
    }
    for (int c : k.codes) {
      screen::ScriptStep st;
      st.kind = screen::ScriptStep::Kind::Key;
      st.key = c;
      s.steps.push_back(st);
    }
  }
  return s;
}
}  // namespace

UiFixture::UiFixture(std::initializer_list<K> keys) {
  rtl::register_rtl(rt.registry());
  screen::register_screen(rt.registry());
  register_ui(rt.registry());
  backend = screen::install_headless(rt, script_of(keys));
  install_ui_state(rt);
}

// The new steps go after any not yet consumed.
void UiFixture::keys(std::initializer_list<K> more) { backend->append(script_of(more)); }

screen::Screen& UiFixture::scr() { return screen::screen_of(rt); }

std::string UiFixture::row(int r, int col, int len) {
  std::string s;
  const screen::Cell* cells = scr().cells();
  // A negative `len` reads to the end of the row, and the end is clamped to `kCols`; for example
  // `row(10, 5, 23)` reads columns 5 to 27.
  int end = len < 0 ? screen::kCols : std::min(screen::kCols, col + len);
  for (int c = col; c < end; ++c) s += static_cast<char>(cells[r * screen::kCols + c].ch);
  return screen::cp866_to_utf8(s);
}

const screen::Snapshot& UiFixture::shot(const std::string& name) {
  // The first snapshot with the name is returned.
  for (const screen::Snapshot& s : backend->checkpoints())
    if (s.name == name) return s;
  // A missing name records a test failure and returns a blank full-size snapshot, so callers can
  // still index its cells.
  static const screen::Snapshot none{
      "", std::vector<screen::Cell>(screen::kRows * screen::kCols), {}, {}};
  ADD_FAILURE() << "no checkpoint " << name;
  return none;
}

screen::Attr UiFixture::attr(int r, int c) { return scr().attr_at(r, c); }

}  // namespace kvel::ui::test
