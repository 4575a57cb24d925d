/*
 * Keeps the 25x80 picture as an array of cells and, after each change, hands the whole array and
 * the cursor to the back-end through changed(), unless a begin()/end() section is open; then only
 * the outermost end() presents. Every drawing method clips to the screen, writes cells directly
 * and finishes with changed(), so a new drawing method must do the same or the back-end keeps
 * showing the old picture. box() wraps its several fills in begin()/end() so a box arrives as one
 * picture. save() and restore() share a 2-byte-per-cell layout, so restore takes what save gave
 * for the same rectangle.
 */
#include "platform/screen/screen.h"

#include <algorithm>
#include <cstring>

#include "platform/screen/headless_backend.h"

namespace kvel::screen {

// The back-end gets the blank picture at once, before anything is drawn.
Screen::Screen(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {
  backend_->present(cells_, cursor_);
}

Screen::~Screen() = default;

std::string Screen::set_colour(std::string_view text) {
  std::string old = colour_text();
  colours_ = parse_colour_list(text, colours_);
  return old;
}

int Screen::select_slot(int slot) {
  int old = selected_;
  if (slot >= 0 && slot < kColourSlots) selected_ = slot;
  return old;
}

// Clamps each edge in place and reports whether anything is left: {30,0,40,10} becomes
// {30,0,24,10}, which is empty.
bool Screen::clip(Rect& r) const {
  r.top = std::max(r.top, 0);
  r.left = std::max(r.left, 0);
  r.bottom = std::min(r.bottom, kRows - 1);
  r.right = std::min(r.right, kCols - 1);
  return r.top <= r.bottom && r.left <= r.right;
}

void Screen::changed() {
  if (depth_ == 0) backend_->present(cells_, cursor_);
}

void Screen::write(int row, int col, std::string_view text, Attr a) {
  // A row off the screen or a column at or past the right edge writes nothing.
  if (row < 0 || row >= kRows || col >= kCols) return;
  size_t skip = 0;
  // A negative column drops that many leading bytes: write(0, -3, "abcdef") puts "def" at columns
  // 0..2.
  if (col < 0) {
    skip = static_cast<size_t>(-static_cast<long>(col));
    if (skip >= text.size()) return;
    col = 0;
  }
  // Cut at the right edge: 10 bytes at column 75 write 5 cells.
  size_t n = std::min(text.size() - skip, static_cast<size_t>(kCols - col));
  Cell* c = &cells_[row * kCols + col];
  for (size_t i = 0; i < n; ++i) c[i] = Cell{static_cast<uint8_t>(text[skip + i]), a};
  changed();
}

void Screen::put(int row, int col, uint8_t ch, Attr a) {
  if (row < 0 || row >= kRows || col < 0 || col >= kCols) return;
  cells_[row * kCols + col] = Cell{ch, a};
  changed();
}

void Screen::fill(Rect r, uint8_t ch, Attr a) {
  if (!clip(r)) return;
  for (int y = r.top; y <= r.bottom; ++y)
    for (int x = r.left; x <= r.right; ++x) cells_[y * kCols + x] = Cell{ch, a};
  changed();
}

void Screen::scroll(Rect r, int rows, int cols, Attr a) {
  if (!clip(r)) return;
  int h = r.bottom - r.top + 1, w = r.right - r.left + 1;
  // No amounts at all clears, as the family's SCROLL() does.
  if (rows >= h || -rows >= h || cols >= w || -cols >= w || (rows == 0 && cols == 0)) {
    fill(r, ' ', a);
    return;
  }
  // Sources are read from a snapshot, so cells moved inside the rectangle are never overwritten
  // before they are read, in either direction.
  Cell copy[kRows * kCols];
  std::memcpy(copy, cells_, sizeof copy);
  Cell blank{' ', a};
  for (int y = r.top; y <= r.bottom; ++y) {
    for (int x = r.left; x <= r.right; ++x) {
      // Each cell takes the one rows below and cols right of it: with rows = 1 over rows 0..24,
      // row 0 takes row 1, and row 24 is blanked because its source row 25 is outside.
      int sy = y + rows, sx = x + cols;
      bool inside = sy >= r.top && sy <= r.bottom && sx >= r.left && sx <= r.right;
      cells_[y * kCols + x] = inside ? copy[sy * kCols + sx] : blank;
    }
  }
  changed();
}

void Screen::box(Rect r, std::string_view frame, Attr a) {
  char f[9];
  // A short frame is padded with blanks; the inside is filled only when a 9th byte is there and is
  // not zero.
  for (int i = 0; i < 8; ++i) f[i] = i < static_cast<int>(frame.size()) ? frame[i] : ' ';
  f[8] = frame.size() > 8 ? frame[8] : 0;
  if (r.top > r.bottom || r.left > r.right) return;
  begin();
  auto ch = [&](int i) { return static_cast<uint8_t>(f[i]); };
  if (r.top == r.bottom) {
    fill(r, ch(1), a);
  } else if (r.left == r.right) {
    fill(r, ch(3), a);
  } else {
    // Edges leave out their end cells; the corners are put afterwards.
    fill({r.top, r.left + 1, r.top, r.right - 1}, ch(1), a);
    fill({r.bottom, r.left + 1, r.bottom, r.right - 1}, ch(5), a);
    fill({r.top + 1, r.left, r.bottom - 1, r.left}, ch(7), a);
    fill({r.top + 1, r.right, r.bottom - 1, r.right}, ch(3), a);
    put(r.top, r.left, ch(0), a);
    put(r.top, r.right, ch(2), a);
    put(r.bottom, r.right, ch(4), a);
    put(r.bottom, r.left, ch(6), a);
    if (f[8]) fill({r.top + 1, r.left + 1, r.bottom - 1, r.right - 1}, ch(8), a);
  }
  end();
}

void Screen::box(Rect r, int frame_number, Attr a) {
  if (frame_number == 1) box(r, kFrameSingle, a);
  if (frame_number == 2) box(r, kFrameDouble, a);
}

void Screen::shadow(Rect r) {
  // Only attributes change; each cell is checked against the screen, so a box ending at column 79
  // shades nothing to its right.
  Attr a = is_colour() ? kShadowAttr : kShadowAttrMono;
  auto shade = [&](int y, int x) {
    if (y >= 0 && y < kRows && x >= 0 && x < kCols) cells_[y * kCols + x].attr = a;
  };
  for (int x = r.left + 2; x <= r.right + 2; ++x) shade(r.bottom + 1, x);
  for (int y = r.top + 1; y <= r.bottom; ++y) {
    shade(y, r.right + 1);
    shade(y, r.right + 2);
  }
  changed();
}

std::string Screen::save(Rect r) const {
  std::string out;
  if (!clip(r)) return out;
  // Two bytes per clipped cell: a 3x4 region gives 24 bytes.
  out.reserve(static_cast<size_t>((r.bottom - r.top + 1) * (r.right - r.left + 1) * 2));
  for (int y = r.top; y <= r.bottom; ++y)
    for (int x = r.left; x <= r.right; ++x) {
      const Cell& c = cells_[y * kCols + x];
      out += static_cast<char>(c.ch);
      out += static_cast<char>(c.attr);
    }
  return out;
}

void Screen::restore(Rect r, std::string_view bytes) {
  if (!clip(r)) return;
  size_t i = 0;
  // Stops at the first incomplete pair; an odd last byte is ignored and the remaining cells keep
  // what they had.
  for (int y = r.top; y <= r.bottom && i + 2 <= bytes.size(); ++y)
    for (int x = r.left; x <= r.right && i + 2 <= bytes.size(); ++x, i += 2)
      cells_[y * kCols + x] = Cell{static_cast<uint8_t>(bytes[i]), static_cast<Attr>(bytes[i + 1])};
  changed();
}

Cell Screen::cell(int row, int col) const {
  if (row < 0 || row >= kRows || col < 0 || col >= kCols) return Cell{};
  return cells_[row * kCols + col];
}

void Screen::begin() { ++depth_; }

void Screen::end() {
  // The depth never goes below zero, and only the step down to zero presents.
  if (depth_ == 0) return;
  if (--depth_ == 0) backend_->present(cells_, cursor_);
}

// Presents whatever the depth, for the moment before a wait.
void Screen::flush() { backend_->present(cells_, cursor_); }

void Screen::set_pos(int row, int col) {
  cursor_.row = row;
  cursor_.col = col;
  changed();
}

int Screen::set_cursor_shape(int shape) {
  int old = cursor_.shape;
  // Only shapes from kCursorNone to kCursorInsert are taken, and only then is the picture sent
  // again.
  if (shape >= kCursorNone && shape <= kCursorInsert) {
    cursor_.shape = shape;
    changed();
  }
  return old;
}

void Screen::set_title(std::string_view cp866) {
  title_ = cp866;
  backend_->set_title(cp866);
}

Screen& screen_of(eval::Runtime& rt) { return rt.get<Screen>(); }

}  // namespace kvel::screen
