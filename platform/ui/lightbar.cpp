/*
 * Implements light_bar with a short-lived Loop that holds the runtime, the bar and its item count
 * for one run. run settles on a starting item, draws every item once, then reads one key at a
 * time. Handlers get the first try. Movement keys pick a target through step or first_from and
 * hand it to move, which repaints only the old and new items. Enter, Esc, page keys and letters
 * return a LightBarEnd, and each repaint is bracketed by the screen's begin and end.
 */
#include "platform/ui/lightbar.h"

#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/ui/text.h"

namespace kvel::ui {

namespace sc = kvel::screen;

namespace {

class Loop {
 public:
  Loop(eval::Runtime& rt, const LightBar& bar) : rt_(rt), bar_(bar), n_(bar.count) {}

  // Every search and move tests through this, so a -1 or out-of-range index from a failed search
  // is refused here rather than drawn.
  bool on(int i) const { return i >= 0 && i < n_ && (!bar_.enabled || bar_.enabled(i)); }

  // The next enabled item from `from` in direction `dir`; `from` when none.
  int step(int from, int dir) const {
    // At most n tries, so a bar with no enabled item still ends; with wrap the n-th try lands back
    // on `from`.
    for (int k = 1; k <= n_; ++k) {
      int i = from + dir * k;
      // Folds negatives too: from 0 with dir -1 and n 5 gives ((-1 % 5) + 5) % 5 = 4, the last
      // item.
      if (bar_.wrap) i = ((i % n_) + n_) % n_;
      // Reached only without wrap: stepping off either end keeps the current item.
      if (i < 0 || i >= n_) return from;
      if (on(i)) return i;
    }
    return from;
  }
  int first_from(int i, int dir) const {
    for (; i >= 0 && i < n_; i += dir) {
      if (on(i)) return i;
    }
    return -1;
  }
  int by_letter(int key) const {
    for (int i = 0; i < n_; ++i) {
      if (on(i) && starts_with_letter(bar_.text(i), key)) return i;
    }
    return -1;
  }

  void draw_all(int cur) {
    sc::Screen& scr = sc::screen_of(rt_);
    scr.begin();
    // The highlight needs cur to be enabled, so a start kept on a disabled item shows none.
    for (int i = 0; i < n_; ++i) bar_.draw(i, i == cur && on(i));
    scr.end();
  }
  void move(int& cur, int next) {
    // A failed search (-1) or a step that found nothing leaves both the screen and cur unchanged.
    if (next == cur || !on(next)) return;
    sc::Screen& scr = sc::screen_of(rt_);
    scr.begin();
    bar_.draw(cur, false);
    bar_.draw(next, true);
    scr.end();
    cur = next;
  }

  LightBarEnd run(int cur) {
    if (n_ <= 0) return {};
    if (!on(cur)) {
      int first = first_from(0, 1);
      // With nothing enabled, an in-range start is kept (else 0) so Esc, page keys and handlers
      // still work.
      cur = first >= 0 ? first : (cur >= 0 && cur < n_ ? cur : 0);
    }
    sc::Keyboard& kb = sc::keyboard_of(rt_);
    draw_all(cur);
    for (;;) {
      int key = kb.inkey(rt_, 0);
      // A handled key is consumed and every item repainted, since the handler may have drawn over
      // them.
      if (bar_.handlers && kb.run_handler(rt_, key, bar_.var)) {
        draw_all(cur);
        continue;
      }
      switch (key) {
        case sc::kKeyRight:
        case sc::kKeyDown:
          move(cur, step(cur, 1));
          break;
        case sc::kKeyLeft:
        case sc::kKeyUp:
          move(cur, step(cur, -1));
          break;
        case sc::kKeyHome:
          move(cur, first_from(0, 1));
          break;
        case sc::kKeyEnd:
          move(cur, first_from(n_ - 1, -1));
          break;
        case sc::kKeyPgUp:
        case sc::kKeyPgDn:
          // Leave ends even when no item is enabled; Choose needs an enabled current item.
          if (bar_.page_keys == PageKeys::Leave) return {-1, key};
          if (bar_.page_keys == PageKeys::Choose && on(cur)) return {cur, key};
          break;
        case sc::kKeyEnter:
          if (on(cur)) return {cur, key};
          break;
        case sc::kKeyEsc:
          return {-1, key};
        default: {
          int i = by_letter(key);
          if (i >= 0) {
            // The chosen item is highlighted before returning, so the screen shows the choice.
            move(cur, i);
            return {i, key};
          }
        }
      }
    }
  }

 private:
  eval::Runtime& rt_;
  const LightBar& bar_;
  int n_;
};

}  // namespace

LightBarEnd light_bar(eval::Runtime& rt, const LightBar& bar, int start) {
  return Loop(rt, bar).run(start);
}

}  // namespace kvel::ui
