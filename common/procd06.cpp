// D06: rebuilds the indexes its strings list, "area/index[/key]" each.
#include "common/cp866_text.h"
#include "common/net.h"
#include "common/publics.h"
#include "common/procl03.h"
#include "common/runner.h"
#include "common/scrolbar.h"
#include "platform/eval/eval.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/screen.h"
#include "platform/store/api.h"
#include "platform/ui/window.h"

namespace kvel::common {

namespace {

using eval::Runtime;
using eval::Value;

// Holds one parsed string: the area number before the first "/", then the index name, then an
// optional key after a second "/".
struct IndexLine {
  int area = 0;
  std::string name, key;
};

// Ends the whole run on a string without "/": it shows the message, waits for a key, closes all
// tables and throws EndRun with exit code 1.
[[noreturn]] void bad_line(Runtime& rt) {
  screen::Screen& scr = screen::screen_of(rt);
  scr.clear({0, 0, 24, 79});
  scr.write(2, 0, ru("Ошибка настройки PROCD06. Символ '/'"));
  screen::keyboard_of(rt).inkey(rt, 0);
  store::store(rt).close_all(rt);
  rt.exit_code = 1;
  throw EndRun{1};
}

}  // namespace

void procd06(Step& step) {
  step.jump();
  Runtime& rt = step.rt();
  std::vector<IndexLine> lines;
  // The strings start at 2 because string 1 is the transition spec and its options.
  for (size_t k = 2; k <= step.count(); ++k) {
    const std::string& s = step.param(k);
    size_t slash = s.find('/');
    if (slash == std::string::npos) bad_line(rt);
    IndexLine l;
    l.area = std::atoi(s.substr(0, slash).c_str());
    std::string rest = s.substr(slash + 1);
    size_t second = rest.find('/');
    l.name = trim_blanks(rest.substr(0, second));
    if (second != std::string::npos) l.key = trim_blanks(rest.substr(second + 1));
    lines.push_back(l);
  }
  std::string options = step.options();
  // Options: '2' keeps a window guard for the run, '0' clears the screen in COLR[1], and '1' shows
  // no progress bar.
  char mode = options.empty() ? ' ' : options[0];
  std::optional<ui::WindowGuard> guard;
  if (mode == '2') guard.emplace(rt);
  if (mode == '0') screen::screen_of(rt).clear({0, 0, 24, 79}, step.attr(1));
  Value state;
  if (mode != '1') {
    ScanSpec s;
    s.total = static_cast<long>(lines.size());
    s.title = ru(" Индексация файлов ");
    state = scan(rt, s);
  }
  store::Store& st = store::store(rt);
  // The caller's area is selected again after each build, so the selection is the same after the
  // procedure as before it.
  int caller = st.selected();
  for (const IndexLine& l : lines) {
    if (store::WorkArea* w = st.area(l.area)) {
      st.select(l.area);
      SetupEntry e = net_lookup(rt, w->alias(), false);
      // The setup path gets a trailing backslash; with no path, the directory is empty.
      std::string dir = e.path.empty() ? std::string() : e.path + "\\";
      build_index(rt, *w, dir, name_value(rt, l.name), name_value(rt, l.key), 0,
                  {});
      st.select(caller);
    }
    // Progress moves on even for an area that is not open, so it stays in step with the total of
    // lines.
    if (mode != '1') scanir(rt, state);
  }
}

}  // namespace kvel::common
