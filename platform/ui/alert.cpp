/*
 * Shows a centred, framed alert box and returns the button chosen. The message is split at ";"
 * into lines, and long lines are wrapped. The box is sized from the longest line or the button
 * row, whichever is wider, and drawn inside a WindowGuard. The buttons are then run as a light bar
 * along the row above the bottom frame.
 */
#include "platform/ui/alert.h"

#include <algorithm>

#include "platform/screen/screen.h"
#include "platform/ui/lightbar.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"

namespace kvel::ui {

namespace sc = kvel::screen;

int alert(eval::Runtime& rt, std::string_view message, std::vector<std::string> buttons,
          std::string_view colours) {
  sc::Screen& scr = sc::screen_of(rt);
  if (buttons.empty()) buttons.push_back("Ok");

  // Lines wider than the screen allows are continued on the next line.
  const int max_w = scr.max_col() + 1 - 8;
  std::vector<std::string> lines;
  for (std::string& l : split(message, ';')) {
    // The do-while gives every ";" segment at least one line, so "a;;b" still shows a blank middle
    // line; a longer segment is cut into pieces of max_w columns.
    do {
      lines.push_back(l.substr(0, static_cast<size_t>(max_w)));
      l.erase(0, static_cast<size_t>(std::min<int>(max_w, static_cast<int>(l.size()))));
    } while (!l.empty());
  }
  const int max_lines = scr.max_row() + 1 - 6;
  if (static_cast<int>(lines.size()) > max_lines) lines.resize(static_cast<size_t>(max_lines));

  std::vector<std::string> shown;
  int bw = 0;
  for (const std::string& b : buttons) {
    shown.push_back(" " + b.substr(0, static_cast<size_t>(max_w)) + " ");
    // Each button is padded with one blank on each side, with two columns between buttons: "Ok"
    // and "Cancel" give 4 + (8 + 2), so bw is 14.
    bw += static_cast<int>(shown.back().size()) + (shown.size() > 1 ? 2 : 0);
  }
  if (bw > max_w) bw = max_w;
  int w = bw;
  for (const std::string& l : lines) w = std::max(w, static_cast<int>(l.size()));
  // Rows are the top frame, the text lines, one blank row, the button row and the bottom frame;
  // columns are the frame plus one blank on each side of w.
  const int height = static_cast<int>(lines.size()) + 4;
  const int width = w + 4;
  const int top = (scr.max_row() + 1 - height) / 2;
  const int left = (scr.max_col() + 1 - width) / 2;
  const sc::Rect box{top, left, top + height - 1, left + width - 1};

  sc::ColourList list = sc::parse_colour_list(colours);
  sc::Attr box_attr = list.slot[sc::kStandard];
  sc::Attr cur_attr = list.slot[sc::kEnhanced];

  WindowGuard guard(rt, box);
  scr.set_cursor_shape(sc::kCursorNone);
  scr.begin();
  scr.fill(box, ' ', box_attr);
  scr.box(box, sc::kFrameSingle, box_attr);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Each line is centred within w, the widest of the lines and the button row.
    int col = left + 2 + (w - static_cast<int>(lines[i].size())) / 2;
    scr.write(top + 1 + static_cast<int>(i), col, lines[i], box_attr);
  }
  scr.end();
  std::vector<int> at;
  // The button row is centred on bw, and at records where each button starts, so draw can repaint
  // one button alone.
  int col = left + 2 + (w - bw) / 2;
  for (const std::string& s : shown) {
    at.push_back(col);
    col += static_cast<int>(s.size()) + 2;
  }
  const int brow = box.bottom - 1;
  LightBar bar;
  bar.count = static_cast<int>(shown.size());
  bar.text = [&buttons](int i) { return buttons[static_cast<size_t>(i)]; };
  bar.draw = [&](int i, bool current) {
    scr.write(brow, at[static_cast<size_t>(i)], shown[static_cast<size_t>(i)],
              current ? cur_attr : box_attr);
  };
  // The last dialog of the error handler: no key handler of the procedure
  // underneath may run inside it, and a page key must not end the run.
  bar.handlers = false;
  bar.page_keys = PageKeys::Ignore;
  // The light bar's item is 0-based, and the alert's result is 1-based.
  return light_bar(rt, bar, 0).item + 1;
}

}  // namespace kvel::ui
