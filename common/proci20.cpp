/*
 * Shows a report file in a framed window and lets the user page, search, edit, recode, save and
 * print it. The text is held in a ReportDocument: fixed-size segments, each edited as one piece,
 * which is the segment plus the first `overlap` bytes of the next. Viewer::run loads and splits
 * the file, then loops over ui::edit_text on the current piece. The editor's callback,
 * Viewer::user, turns keys into command codes in fkey_, and Viewer::command carries each one out
 * once the editor returns. State reaches script code through memvars that publish() writes, and
 * through the thread_local current_viewer that USERI20, HELPI20 and FSAVE call into.
 */
#include "common/proci20.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/menubar.h"
#include "common/printrun.h"
#include "common/publics.h"
#include "common/recode.h"
#include "common/service.h"
#include "platform/eval/eval.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/files.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keys.h"
#include "platform/screen/screen.h"
#include "platform/screen/scrollbar.h"
#include "platform/ui/editor.h"
#include "platform/ui/editor_text.h"
#include "platform/ui/form.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;
namespace sc = screen;

// ---------------------------------------------------------------------------
// The document.

ReportDocument ReportDocument::split(std::string text, size_t max_single, size_t piece_size, size_t overlap) {
  // Text no longer than max_single, or a piece_size of 0, stays one segment; otherwise it is cut
  // into piece_size-byte segments with nothing shared between them. Example: 10 bytes, max_single
  // 4, piece_size 4 gives segments of 4, 4 and 2 bytes.
  ReportDocument d;
  d.overlap = overlap;
  if (text.size() <= max_single || piece_size == 0) {
    d.segments.push_back(std::move(text));
    return d;
  }
  for (size_t at = 0; at < text.size(); at += piece_size) d.segments.push_back(text.substr(at, piece_size));
  return d;
}

// The overlap is copied from the start of the next segment only when the piece is read, so the
// segments themselves never hold it twice. Example: overlap 3 and segments "abcd", "efgh" give
// piece(0) = "abcdefg" and piece(1) = "efgh".
std::string ReportDocument::piece(size_t k) const {
  if (k >= segments.size()) return {};
  std::string p = segments[k];
  if (k + 1 < segments.size()) p.append(segments[k + 1], 0, std::min(overlap, segments[k + 1].size()));
  return p;
}

// Puts an edited piece back as segment k, deciding who owns the trailing overlap bytes. An index
// past the end is ignored, and the last segment takes the text whole.
void ReportDocument::replace_piece(size_t k, std::string text) {
  if (k >= segments.size()) return;
  if (k + 1 >= segments.size()) {
    segments[k] = std::move(text);
    return;
  }
  std::string& next = segments[k + 1];
  const size_t h = std::min(overlap, next.size());
  // Example with overlap 3: piece "abcdefg" edited to "abXcdefg" still ends in "efg", so segment k
  // becomes "abXcd" and "efgh" stays as it is.
  if (text.size() >= h && text.compare(text.size() - h, h, next, 0, h) == 0) {
    text.resize(text.size() - h);  // the overlap as it was: it stays with the next piece
    segments[k] = std::move(text);
    return;
  }
  // The overlap was edited: the edited bytes belong to this piece now.
  segments[k] = std::move(text);
  next.erase(0, h);
  if (next.empty()) segments.erase(segments.begin() + static_cast<long>(k) + 1);
}

// Reserving size() first lets the concatenation run without regrowing the string.
std::string ReportDocument::whole() const {
  std::string s;
  s.reserve(size());
  for (const std::string& g : segments) s += g;
  return s;
}

uint64_t ReportDocument::size() const {
  uint64_t n = 0;
  for (const std::string& g : segments) n += g.size();
  return n;
}

// Gives the longest run of bytes between separators, counting the text before the first and after
// the last one. Example: "ab\r\ncde" with "\r\n" gives 3. An empty separator makes the whole text
// one line.
size_t max_line_length(std::string_view text, std::string_view separator) {
  if (separator.empty()) return text.size();
  size_t best = 0;
  for (size_t at = 0;;) {
    size_t end = text.find(separator, at);
    size_t len = (end == std::string_view::npos ? text.size() : end) - at;
    best = std::max(best, len);
    if (end == std::string_view::npos) return best;
    at = end + separator.size();
  }
}

// Writes into path + ".~kv" and renames it over path only after every byte is written and the file
// is closed, so a failed write leaves the old file in place. Returns an empty string on success,
// otherwise the error text, and then deletes the temporary file.
std::string write_replacing(const std::string& path, std::string_view text) {
  const std::string tmp = path + ".~kv";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::strerror(errno);
  size_t done = 0;
  std::string failure;
  while (done < text.size()) {
    // A write interrupted by a signal is retried. A write that stores 0 bytes would loop forever,
    // so it ends the loop as "no room left".
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? std::strerror(errno) : "no room left";
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
  if (failure.empty() && std::rename(tmp.c_str(), path.c_str()) != 0) failure = std::strerror(errno);
  if (!failure.empty()) ::unlink(tmp.c_str());
  return failure;
}

namespace {

// kLineLength is handed to the editor as its line length. The kCol constants are colour indexes
// for step_.attr and step_.colour.
constexpr int kLineLength = 254;
constexpr int kColTitle = 78, kColFound = 35, kColBox = 2, kColLabel = 18, kColField = 19;

// Counts '\n' bytes. For the last segment, an unfinished final line, or an empty text, counts one
// more. Examples: "a\nb" gives 2 as the last segment but 1 otherwise, and "" gives 1 as the last.
long count_lines(std::string_view s, bool last) {
  long n = static_cast<long>(std::count(s.begin(), s.end(), '\n'));
  if (last && (s.empty() || s.back() != '\n')) ++n;
  return n;
}

// Byte offset of (line 1-based, column) in a text, and back.
size_t offset_of(std::string_view t, long line, long col) {
  size_t at = 0;
  for (long l = 1; l < line; ++l) {
    size_t nl = t.find('\n', at);
    if (nl == std::string_view::npos) return t.size();
    at = nl + 1;
  }
  size_t end = t.find_first_of("\r\n", at);
  if (end == std::string_view::npos) end = t.size();
  return std::min(at + static_cast<size_t>(std::max(0L, col)), end);
}

std::pair<long, long> place_of(std::string_view t, size_t off) {
  off = std::min(off, t.size());
  long line = 1 + static_cast<long>(std::count(t.begin(), t.begin() + static_cast<long>(off), '\n'));
  size_t start = t.rfind('\n', off == 0 ? 0 : off - 1);
  start = (start == std::string_view::npos || off == 0) ? 0 : start + 1;
  if (off > 0 && t[off - 1] == '\n') start = off;
  return {line, static_cast<long>(off - start)};
}

// Compacts in place with a read index r and a write index w, dropping each ui::kSoftBreak that is
// directly followed by '\n' together with that '\n'. Text taken back from the editor is passed
// through this before it is compared with the piece it started from.
std::string strip_soft_breaks(std::string s) {
  size_t w = 0;
  for (size_t r = 0; r < s.size(); ++r) {
    if (s[r] == ui::kSoftBreak && r + 1 < s.size() && s[r + 1] == '\n') {
      ++r;
      continue;
    }
    s[w++] = s[r];
  }
  s.resize(w);
  return s;
}

// Counts the listed bytes across all segments and stops at the second one. Text with none or just
// one of them is taken as code page 1251 by run().
bool is_866_text(const ReportDocument& d) {
  // "а", "е", "и", "о" of code page 866
  long n = 0;
  for (const std::string& g : d.segments) {
    for (unsigned char c : g) {
      if (c == 0xA0 || c == 0xA5 || c == 0xA8 || c == 0xAE) {
        if (++n > 1) return true;
      }
    }
  }
  return false;
}

class Viewer;
// The active viewer for the registered script functions. Each constructor saves the previous value
// and its destructor restores it, so a viewer opened inside another hands control back to the
// outer one.
thread_local Viewer* current_viewer = nullptr;

class Viewer {
 public:
  explicit Viewer(Step& step) : step_(step), rt_(step.rt()) {
    outer_ = current_viewer;
    current_viewer = this;
  }
  ~Viewer() { current_viewer = outer_; }
  void run();
  int user(int mode, int line, int col);
  void help();
  std::string fsave(const std::string& name);

 private:
  void frame();
  void label();
  void bar();
  void wait_mark(bool on);
  // The document's variables by name; the pieces themselves only for the
  // print commands, which read them.
  void publish(bool pieces = false);
  void recount();
  // The document-wide line number of the first line of segment k is lines_before(k) + 1. It relies
  // on mlsi_ matching doc_, so every change to the segments must be followed by recount().
  long lines_before(size_t k) const {
    long n = 0;
    for (size_t i = 0; i < k && i < mlsi_.size(); ++i) n += mlsi_[i];
    return n;
  }
  void command(int code);
  void save(bool win);
  void search();
  void page_break();
  bool leave();
  void print(int code);
  void message(std::vector<std::string> lines);
  std::optional<std::string> ask_text(const sc::Rect& box, int row, int col, const std::string& caption,
                                      int caption_col, int caption_colour, int width, std::string value);

  Step& step_;
  Runtime& rt_;
  Viewer* outer_ = nullptr;
  // mlsi_ holds one line count per segment. nb_ is the current segment. nstr_ is the 1-based line
  // in the current piece and ncol_ its column. win_row_ and win_col_ are the editor's window
  // offsets, kept between editor runs.
  ReportDocument doc_;
  std::vector<long> mlsi_;
  std::string file_, save_dir_, title_;
  char keep_ = '0';
  bool nomem_ = false, edit_ = false, changed_ = false, printer_ = true, device_chosen_ = false;
  std::string cptext_ = "866", cpsave_ = "866";
  size_t nb_ = 0;  // 0-based
  long nstr_ = 1, ncol_ = 0, win_row_ = 0, win_col_ = 0;
  // win_ is the window as shown now and home_ the one given by the entry. zoom_ is 1 for the entry
  // window, 2 for a full screen reached from it, and 3 when the window fills the screen.
  sc::Rect win_{}, home_{};
  int zoom_ = 1;
  // The command code chosen by user() while the editor runs. run() reads it after edit_text
  // returns, and 0 means no command.
  int fkey_ = 0;
  int text_colour_ = 1, frame_colour_ = 2;
  bool f1_taken_ = false;
  bool asked_once_ = false;  // the save field shows the whole name the first time only
  std::string start_screen_;  // the whole screen before the viewer drew anything
  std::string home_screen_;   // the whole screen once the window was drawn
};

// The vertical scroll bar on the right frame column at document line `at`.
void scroll_to(Runtime& rt, const sc::Rect& win, const std::string& colour, long at, long total) {
  // The bar covers the right frame column between the corners. `total` is raised to at least 1 and
  // `at` is clamped into 1..total, so an empty document still draws. The bar is also stored in
  // ASCROLL for script code.
  sc::ScrollBar b;
  b.kind = sc::kBarVertical;
  b.rect = {win.top + 1, win.right, win.bottom - 1, win.right};
  if (!colour.empty()) b.colour = colour;
  b.total = static_cast<int>(std::max(1L, total));
  b.current = static_cast<int>(std::clamp(at, 1L, std::max(1L, total)));
  sc::draw(sc::screen_of(rt), b);
  rt.memvars().assign("ASCROLL", sc::to_value(b));
}

// Both texts are 12 characters long, so the frame line rewrites exactly the cells the marker
// covered.
void Viewer::wait_mark(bool on) {
  sc::Screen& scr = sc::screen_of(rt_);
  if (on)
    scr.write(win_.top, win_.right - 15, ru("[ Ждите... ]"), step_.attr(kColTitle));
  else
    scr.write(win_.top, win_.right - 15, ru("────────────"), step_.attr(frame_colour_));
}

void Viewer::label() {
  sc::screen_of(rt_).write(win_.top, win_.left + 2, cptext_ == "866" ? "DOS" : "WIN", step_.attr(frame_colour_));
}

// Clears and boxes the window, then writes the title centred in the inner width and cut to fit.
// Example: inner width 76 and a 20-character title start at column left + 29. A window that fills
// the screen (zoom 3) gets no shadow.
void Viewer::frame() {
  sc::Screen& scr = sc::screen_of(rt_);
  sc::Attr a = step_.attr(frame_colour_);
  scr.fill(win_, ' ', step_.attr(text_colour_));
  scr.box(win_, sc::kFrameSingle, a);
  if (zoom_ != 3) scr.shadow(win_);
  const int width = win_.right - win_.left - 1;
  std::string t = ui::fit(title_, std::min<int>(static_cast<int>(title_.size()), width));
  scr.write(win_.top, win_.left + 1 + (width - static_cast<int>(t.size())) / 2, t, a);
  if (f1_taken_) scr.write(win_.bottom, win_.right - 16, ru(" помощь:Alt+F1 "), a);
  label();
}

// The key bar is drawn only when both ONORTNEW and ONORTDISP are registered. Each entry is the key
// digit followed by its label; a digit with an empty label marks a command that is unavailable
// now, such as printing after no printer was found.
void Viewer::bar() {
  if (!rt_.registry().find("ONORTNEW") || !rt_.registry().find("ONORTDISP")) return;
  auto items = [](std::vector<std::string> v) { return list_of_texts(v); };
  std::vector<std::string> plain = {
      f1_taken_ ? "1" : "1" + ru("Помощь"), "2" + ru("ЗапDOS"), "3" + (printer_ ? ru("Выброс") : ""),
      "4" + (zoom_ == 1 ? ru("Окно<>") : zoom_ == 2 ? ru("Окно><") : ""), "5" + (printer_ ? ru("Печать") : ""),
      "6" + (printer_ ? ru("Режим") : ""), "7" + ru("Поиск"), "8" + (cptext_ == "866" ? ru("кодWin") : ru("кодDOS")),
      "9" + ru("Лист"), "0" + ru("Выход")};
  std::vector<std::string> shift = {"4" + ru("Окно><")};
  std::vector<std::string> alt = {"1" + (f1_taken_ ? ru("Помощь") : ""), "2" + ru("ЗапWIN"),
                                  "4" + (nomem_ ? "" : ru("Редакт")), "5" + (printer_ ? ru("ПечКур") : ""),
                                  "6" + (printer_ ? ru("ВклПрн") : ""), "9" + (printer_ ? ru("Тест") : "")};
  Value args[4] = {items(plain), items(shift), Value::new_array(0), items(alt)};
  Value nort = eval::call_function(rt_, "ONORTNEW", Args(args, 4));
  rt_.memvars().assign("NORT", nort);
  eval::call_function(rt_, "ONORTDISP", Args(&nort, 1));
  quick_help(rt_, Value::integer(sc::kRows - 1), Value::string("NORT"));  // the Shift, Ctrl and Alt rows
}

// Only the last segment counts its unfinished final line (see count_lines), so the counts add up
// to the document's lines.
void Viewer::recount() {
  mlsi_.clear();
  for (size_t k = 0; k < doc_.pieces(); ++k) mlsi_.push_back(count_lines(doc_.segments[k], k + 1 == doc_.pieces()));
}

// MBUF, which holds a copy of every piece, is built only when asked for (by print). NB is 1-based,
// and LES and LSD are the line counts before the current and the last segment.
void Viewer::publish(bool pieces) {
  eval::Memvars& m = rt_.memvars();
  Value mbuf = Value::new_array(0), mlsi = Value::new_array(0);
  for (size_t k = 0; k < doc_.pieces(); ++k) {
    if (pieces) mbuf.as_array()->items.push_back(Value::string(doc_.piece(k)));
    mlsi.as_array()->items.push_back(Value::integer(mlsi_[k]));
  }
  if (pieces) m.assign("MBUF", mbuf);
  m.assign("MLSI", mlsi);
  m.assign("LMLS", Value::integer(static_cast<long>(doc_.pieces())));
  m.assign("LSD", Value::integer(lines_before(doc_.pieces() - 1)));
  m.assign("HVOST", Value::integer(static_cast<long>(doc_.overlap)));
  m.assign("CPTEXT", Value::string(cptext_));
  m.assign("CPSAVE", Value::string(cpsave_));
  m.assign("NB", Value::integer(static_cast<long>(nb_ + 1)));
  m.assign("NSTR", Value::integer(nstr_));
  m.assign("NCOL", Value::integer(ncol_));
  m.assign("LES", Value::integer(lines_before(nb_)));
  m.assign("NEDIT", Value::integer(edit_ ? 1 : 0));
  m.assign("LEDIT", Value::logical(changed_));
  m.assign("NOMEM", Value::logical(nomem_));
  m.assign("NZOOM", Value::integer(zoom_));
}

void Viewer::message(std::vector<std::string> lines) {
  AlertSpec a;
  a.lines = std::move(lines);
  clalert(rt_, a);
}

// The native block reads and writes the local v, so after read_modal v holds what was typed. Esc,
// or F10 as the last key, gives nullopt. The box is drawn under a WindowGuard.
std::optional<std::string> Viewer::ask_text(const sc::Rect& box, int row, int col, const std::string& caption,
                                            int caption_col, int caption_colour, int width, std::string value) {
  ui::WindowGuard guard(rt_);
  sc::Screen& scr = sc::screen_of(rt_);
  sc::Attr a = step_.attr(kColBox);
  scr.fill(box, ' ', a);
  scr.box(box, sc::kFrameSingle, a);
  scr.shadow(box);
  scr.write(row, caption_col, caption, step_.attr(caption_colour));
  Value v = Value::string(value);
  Value* p = &v;
  Value block = eval::native_block([p](Runtime&, Args args) {
    if (args.size() > 0 && !args[0].is_nil()) *p = args[0];
    return *p;
  });
  std::string pic = "@KS" + std::to_string(width);
  std::string colour = text_of(step_.colour(kColField).empty() ? Value::string("") : Value::string(step_.colour(kColField)));
  auto field = std::make_shared<ui::GetField>(row, col, block, "NAME", pic, colour + "," + colour);
  ui::read_modal(rt_, {field});
  int key = sc::keyboard_of(rt_).last_key();
  if (field->exit_state == ui::kGeEscape || key == sc::function_key(10)) return std::nullopt;
  return v.is_string() ? v.as_string() : std::string();
}

// The whole text is recoded when the save code page differs from the text's own. Returns
// write_replacing's error text, which is empty on success.
std::string Viewer::fsave(const std::string& name) {
  std::string text = doc_.whole();
  if (cpsave_ != cptext_) text = cpsave_ == "1251" ? dos2win(text) : win2dos(text);
  return write_replacing(rtl::resolve_name(rt_, name).path, text);
}

// The first request shows file_ in full; later ones show only the part after the last '\\', '/' or
// ':'.
void Viewer::save(bool win) {
  cpsave_ = win ? "1251" : "866";
  std::string shown = file_;
  if (asked_once_) {
    size_t sep = shown.find_last_of("\\/:");
    if (sep != std::string::npos) shown = shown.substr(sep + 1);
  }
  std::optional<std::string> typed =
      ask_text({10, 5, 14, 74}, 12, 32, ru("Введите имя файла:"), 11, kColLabel, 40, ui::fit(shown, 80));
  if (!typed) return;
  asked_once_ = true;
  std::string name = trim_blanks(*typed);
  if (name.empty()) return;
  // The report name in save_dir_ is refused. A bare name other than file_ is put into save_dir_,
  // and an existing file other than file_ must be confirmed first.
  if (rtl::cp866::upper(name) == rtl::cp866::upper(trim_blanks(save_dir_ + "forma.out"))) {
    message({ru("ВНИМАНИЕ!"), ru("Имя ") + name + ru(" занято под отчёты")});
    return;
  }
  if (rtl::cp866::upper(name) != rtl::cp866::upper(file_) && name.find_first_of("\\/:") == std::string::npos)
    name = save_dir_ + name;
  const std::string NAME = rtl::cp866::upper(name);
  if (rtl::cp866::upper(name) != rtl::cp866::upper(file_) && rtl::resolve_name(rt_, name).exists) {
    AlertSpec a;
    a.lines = {ru("ВНИМАНИЕ!"), ru("Файл ") + NAME + ru(" уже существует"), ru("Переписать?")};
    a.buttons = {ru("  Да  "), ru("  Нет  ")};
    if (clalert(rt_, a).value_or(0) != 1) return;  // the text stays marked as changed
  }
  std::string failure = fsave(name);
  if (!failure.empty()) {
    message({ru("ВНИМАНИЕ!"), ru("Невозможно записать файл"), NAME, failure});
    return;
  }
  // The change mark is cleared only after writing to the viewer's own file, or writing in the
  // text's own code page.
  if (rtl::cp866::upper(name) == rtl::cp866::upper(file_) || cpsave_ == cptext_) changed_ = false;
  {
    ui::WindowGuard guard(rt_);
    sc::Screen& scr = sc::screen_of(rt_);
    const sc::Rect box{10, 25, 14, 54};
    scr.fill(box, ' ', step_.attr(kColBox));
    scr.box(box, sc::kFrameSingle, step_.attr(kColBox));
    scr.shadow(box);
    scr.write(12, 31, ru("Изменения записаны"), step_.attr(kColLabel));
    sc::keyboard_of(rt_).inkey(rt_, 1);
  }
}

void Viewer::search() {
  // `last` keeps the previous search text for later calls on this thread, padded to 35 characters
  // for the field.
  static thread_local std::string last(35, ' ');
  for (;;) {
    std::optional<std::string> typed = ask_text({10, 15, 14, 64}, 12, 26, ru("Текст:"), 18, kColBox, 35, last);
    if (!typed) return;
    last = ui::fit(*typed, 35);
    std::string want = *typed;
    while (!want.empty() && want.back() == ' ') want.pop_back();
    if (want.empty()) return;
    std::string cur = doc_.piece(nb_);
    // Starting one byte past the cursor makes a repeated F7 find the next match rather than the
    // one under the cursor.
    size_t from = offset_of(cur, nstr_, ncol_) + 1;
    for (size_t k = nb_; k < doc_.pieces(); ++k) {
      // A match starts in segment k; it may run into the overlap.
      std::string_view seg = doc_.segments[k];
      std::string hay = std::string(seg);
      // Adding want.size() - 1 bytes of the next segment finds a match that crosses the boundary.
      // Only matches that start inside segment k are accepted, so none is found twice.
      if (k + 1 < doc_.pieces()) hay.append(doc_.segments[k + 1], 0, std::min(want.size() - 1, doc_.segments[k + 1].size()));
      size_t start = k == nb_ ? from : 0;
      size_t at = start <= hay.size() ? hay.find(want, start) : std::string::npos;
      if (at != std::string::npos && at < seg.size()) {
        nb_ = k;
        auto [line, col] = place_of(doc_.piece(k), at);
        nstr_ = line;
        ncol_ = col;
        const long height = std::max(1, win_.bottom - win_.top - 1);
        win_row_ = (nstr_ - 1) % height;
        win_col_ = ncol_;
        return;
      }
    }
    // With no match the text is asked for again, until Esc, F10 or an empty text.
    sc::screen_of(rt_).write(win_.top, win_.right - 15, ru(" Не найдено "), step_.attr(kColFound));
  }
}

void Viewer::page_break() {
  if (!edit_) return;  // page breaks are part of editing
  // The break is toggled at the start of the cursor line: an existing "\f\r\n" there is removed,
  // otherwise one is inserted.
  std::string p = doc_.piece(nb_);
  size_t at = offset_of(p, nstr_, 0);
  if (p.compare(at, 3, "\f\r\n") == 0) {
    p.erase(at, 3);
  } else {
    p.insert(at, "\f\r\n");
  }
  doc_.replace_piece(nb_, std::move(p));
  recount();
  changed_ = true;
}

// Returns true when the viewer may close. The question is asked only when the text changed and the
// entry's keep flag is '1'. Esc stays in the editor, and a failed save also stays.
bool Viewer::leave() {
  if (!changed_ || keep_ != '1') return true;
  AlertSpec a;
  a.lines = {ru("Данные были изменены! Сохранить при выходе ?"), ru("( Esc - вернуться в редактор )")};
  a.buttons = {ru("   Да   "), ru("   Нет   ")};
  a.first = 2;
  std::optional<int> answer = clalert(rt_, a);
  if (!answer || *answer == 0) return false;
  if (*answer == 1) {
    std::string failure = fsave(file_);
    if (!failure.empty()) {
      message({ru("ВНИМАНИЕ!"), ru("Невозможно записать файл"), rtl::cp866::upper(file_), failure});
      return false;  // back to the text: nothing is lost
    }
    changed_ = false;
  }
  return true;  // "Нет": leave; the mark stays, as nothing was written
}

// The print commands are the printing's own (settings dialog, printing from
// the start or the cursor line, eject, connection, test page); the document
// is theirs by its variables. The platform printer is chosen at the first
// print command of the run: with none installed, printing is off and the
// user is told once.
void Viewer::print(int code) {
  // The device is chosen only at the first print command. When none is available, printing is
  // switched off for the rest of the run and the bar drops its print labels.
  if (!printer_) return;
  PrintState& st = print_state(rt_);
  if (!device_chosen_) {
    device_chosen_ = true;
    bool available = true;
    st.device = choose_device(rt_, &available);
    if (!available) {
      printer_ = false;
      bar();
      return;
    }
  }
  size_t width = 0;
  // The longest line over all pieces goes into the print state's width. Pieces repeat their
  // overlap, so some lines are measured twice, which does not change the maximum.
  for (size_t k = 0; k < doc_.pieces(); ++k) width = std::max(width, max_line_length(doc_.piece(k)));
  st.width = static_cast<long>(width);
  publish(true);
  printer_command(rt_, code);
}

void Viewer::help() {
  ui::WindowGuard guard(rt_);
  sc::Screen& scr = sc::screen_of(rt_);
  const sc::Rect box{2, 3, 20, 74};
  // The box and its texts are drawn under a WindowGuard, and the keyboard buffer is cleared after
  // the loop so the key that closed help reaches nothing else.
  scr.fill(box, ' ', step_.attr(19));
  scr.box(box, sc::kFrameSingle, step_.attr(19));
  scr.shadow(box);
  struct Item {
    int row, col;
    const char* text;
    int colour;
  };
  static const Item items[] = {
      {2, 6, " Просмотр и печать: версия     ──────────────────── F10 - возврат ", 19},
      {2, 33, "5.0", 27},
      {3, 5, "F2", 21}, {3, 8, "- запись на диск в кодировке DOS с запросом имени файла", 53},
      {4, 5, "Alt+F2", 21}, {4, 13, "- запись на диск в кодировке WIN с запросом имени файла", 53},
      {5, 5, "F4                               Shift+F4", 21},
      {5, 8, "- увеличить на весь экран", 53}, {5, 47, "- уменьшить окно", 53},
      {6, 5, "Alt+F4", 21}, {6, 13, "- включение / выключение режима редактирования", 53},
      {7, 5, "F5", 21}, {7, 8, "- печать с начала", 53},
      {7, 38, "Alt+F5", 21}, {7, 45, "- печать от курсора", 53},
      {8, 7, "При печати в верхней строке появляются сообщения о смене листа,", 4},
      {9, 7, "паузе и т.п. Для остановки печати нажмите клавишу <ESC>. Принтер", 4},
      {10, 7, "допечатает последнюю полученную порцию информации и остановится", 4},
      {11, 7, "(не сразу). Если эта порция не нужна, можете выключить принтер.", 4},
      {12, 5, "F6", 21}, {12, 8, "- настройка параметров печати (принтер, ориентация листа,", 53},
      {13, 8, "  размер шрифта, подача и выброс бумаги, левый отступ, ...)", 53},
      {14, 5, "F3                               Alt+F6", 21},
      {14, 8, "- выброс листа", 53}, {14, 45, "- подключение принтера", 53},
      {15, 5, "F7", 21}, {15, 8, "- поиск", 53},
      {16, 5, "F9", 21}, {16, 8, "- разбиение на листы - только при включенном режиме ", 53},
      {17, 8, "                       редактирования по Alt+F4", 53},
      {18, 5, "F8", 21}, {18, 8, "- переключение кодировки текста в WIN или DOS", 53},
      {19, 5, "F10,ESC", 21}, {19, 13, "- выход", 53},
  };
  for (const Item& i : items) scr.write(i.row, i.col, ru(i.text), step_.attr(i.colour));
  sc::Keyboard& kb = sc::keyboard_of(rt_);
  for (;;) {
    int k = kb.inkey(rt_, 0);
    if (k == sc::kKeyEsc || k == sc::function_key(10) || k == 0) break;
  }
  kb.clear();
}

// The editor's callback, also reached through USERI20. It records the cursor line and column
// first, so every mode leaves nstr_ and ncol_ current.
int Viewer::user(int mode, int line, int col) {
  nstr_ = line;
  ncol_ = col;
  sc::Screen& scr = sc::screen_of(rt_);
  sc::Keyboard& kb = sc::keyboard_of(rt_);
  const sc::Attr a = step_.attr(frame_colour_);
  // At start the bottom frame line is redrawn, with the editing note centred in the room between
  // the position text and the right corner when it fits.
  if (mode == ui::kMeInit) {
    label();
    wait_mark(false);
    const int room = win_.right - win_.left - 31;
    std::string note = edit_ ? ru(" включен режим редактирования ") : std::string();
    std::string centred(static_cast<size_t>(std::max(0, room)), '\xC4');
    if (room > 0 && !note.empty() && static_cast<int>(note.size()) <= room) {
      centred.replace(static_cast<size_t>((room - static_cast<int>(note.size())) / 2), note.size(), note);
    }
    scr.write(win_.bottom, win_.left + 15, centred, a);
    return ui::kMeDefault;
  }
  // A key the editor did not handle while editing is counted as a change.
  if (mode == ui::kMeUnkeyX && edit_) changed_ = true;
  const int key = mode == ui::kMeInit ? 0 : kb.last_key();
  const long height = win_.bottom - win_.top - 1;
  // A command ends the editor keeping its text: for a key the editor asks
  // about, it acts as for Ctrl+W at once (keys typed ahead stay for the
  // command); when idle, Alt+W is the next key.
  auto set = [&](int code) {
    fkey_ = code;
    if (mode != ui::kMeIdle) return static_cast<int>(sc::kKeyCtrlEnd);
    kb.put(sc::alt_key('W'));
    return static_cast<int>(ui::kMeDefault);
  };
  // Esc or F10 gives code 101, which run() treats as a request to leave.
  if (mode != ui::kMeIdle && (key == sc::kKeyEsc || key == sc::function_key(10))) return set(101);
  if (key == sc::alt_key('W')) return ui::kMeDefault;
  if (mode != ui::kMeIdle) {
    if (key == sc::function_key(4, sc::kModAlt)) return set(102);
    if (key == sc::function_key(2)) return set(103);
    if (key == sc::function_key(2, sc::kModAlt)) return set(1103);
    if (key == sc::function_key(7)) return set(108);
    // F4 does nothing when the window already fills the screen from the top-left corner.
    if (key == sc::function_key(4) && !(zoom_ == 3 && win_.top == 0 && win_.left == 0)) return set(109);
    if (key == sc::function_key(4, sc::kModShift)) return set(110);
    if (key == sc::function_key(9)) return set(111);
    if (key == sc::function_key(8)) return set(112);
    if (key == sc::function_key(6)) return set(201);
    if (key == sc::function_key(5)) return set(202);
    if (key == sc::function_key(5, sc::kModAlt)) return set(203);
    if (key == sc::function_key(3)) return set(204);
    if (key == sc::function_key(6, sc::kModAlt)) return set(205);
    if (key == sc::function_key(9, sc::kModAlt)) return set(206);
    if (key == sc::kKeyF1 && !f1_taken_) return set(113);
    if (key == sc::function_key(1, sc::kModAlt) && f1_taken_) return set(113);
  }
  if (key == sc::kKeyCtrlPgUp) return set(106);
  if (key == sc::kKeyCtrlPgDn) return set(107);
  if ((key == sc::kKeyUp || key == sc::kKeyPgUp) && nb_ > 0 && line < height) return set(104);
  if ((key == sc::kKeyDown || key == sc::kKeyPgDn) && nb_ + 1 < doc_.pieces() && line > mlsi_[nb_] + height)
    return set(105);
  // The position shown and the scroll bar use the document-wide line: the lines of earlier
  // segments plus the line in this piece.
  const long at = lines_before(nb_) + line;
  scroll_to(rt_, win_, step_.colour(frame_colour_), at, lines_before(doc_.pieces()));
  std::string pos = " " + std::to_string(at) + ":" + std::to_string(col) + " " + ru("──────");
  scr.write(win_.bottom, win_.left + 2, pos, a);
  return ui::kMeDefault;
}

void Viewer::command(int code) {
  sc::Keyboard& kb = sc::keyboard_of(rt_);
  switch (code) {
    case 102:
      if (!nomem_) edit_ = !edit_;
      break;
    case 103:
    case 1103: save(code == 1103); break;
    case 104: {
      // The cursor's offset o is kept across the move. The previous piece ends with the overlap
      // taken from this segment, so offset segment size + o in it is the same byte. Example: a
      // 1000-byte previous segment and o = 5 give offset 1005.
      size_t o = offset_of(doc_.piece(nb_), nstr_, ncol_);
      wait_mark(true);
      --nb_;
      std::string p = doc_.piece(nb_);
      nstr_ = place_of(p, doc_.segments[nb_].size() + o).first;
      break;
    }
    case 105: {
      std::string p = doc_.piece(nb_);
      size_t o = offset_of(p, nstr_, ncol_);
      wait_mark(true);
      size_t seg = doc_.segments[nb_].size();
      ++nb_;
      nstr_ = o >= seg ? place_of(doc_.piece(nb_), o - seg).first : 1;
      break;
    }
    case 106:
      // Home and End are pushed into the keyboard buffer, so the editor moves to the start or end
      // of the piece when it runs again.
      nb_ = 0, nstr_ = 1, ncol_ = 0, win_row_ = 0;
      kb.put(sc::kKeyHome);
      break;
    case 107:
      nb_ = doc_.pieces() - 1, nstr_ = std::max(1L, mlsi_.back()), ncol_ = 0;
      kb.put(sc::kKeyEnd);
      break;
    case 108: search(); break;
    case 109:
      // F4 grows the window to the full screen minus the bottom row, or goes back to home_ and
      // restores the screen saved around it.
      if (zoom_ == 1 || (zoom_ == 3 && !(win_ == home_))) {
        win_ = {0, 0, sc::kRows - 2, sc::kCols - 1};
        zoom_ = zoom_ == 1 ? 2 : 3;
      } else {
        win_ = home_;
        zoom_ = home_.top == 0 && home_.left == 0 && home_.bottom == sc::kRows - 2 ? 3 : 1;
        sc::screen_of(rt_).restore(sc::Rect{}, home_screen_);  // what lay around the window
      }
      frame();
      break;
    case 110:
      // The window shrinks by one row at the top and one at the bottom only while more than three
      // rows apart, after restoring the screen from before the viewer drew anything.
      if (win_.top + 3 < win_.bottom) {
        sc::screen_of(rt_).restore(sc::Rect{}, start_screen_);
        ++win_.top, --win_.bottom;
        frame();
      }
      break;
    case 111: page_break(); break;
    case 112:
      // Every segment is recoded and the text's code page flipped. The change mark is left as it
      // was.
      for (std::string& g : doc_.segments) g = cptext_ == "1251" ? win2dos(g) : dos2win(g);
      cptext_ = cptext_ == "1251" ? "866" : "1251";
      label();
      break;
    case 113: help(); break;
    case kPrintSettings:
    case kPrintAll:
    case kPrintFromCursor:
    case kPrintEject:
    case kPrintConnect:
    case kPrintTestPage: print(code); break;
    default: break;
  }
}

void Viewer::run() {
  Runtime& rt = rt_;
  sc::Keyboard& kb = sc::keyboard_of(rt);
  f1_taken_ = !kb.handler(sc::kKeyF1).is_nil();
  step_.jump();
  const std::string control = step_.param(1);
  // Character 8 of the first parameter turns editing on, and character 9 is the keep flag read by
  // leave() and at the end of the run.
  edit_ = control.size() > 7 && control[7] == '1';
  keep_ = control.size() > 8 ? control[8] : '0';
  title_ = step_.text(step_.param(3));
  if (rtl::cp866::lower(title_).find(rtl::cp866::lower(ru("win-кодировка"))) != std::string::npos) cptext_ = "1251";
  save_dir_ = step_.count() == 4 ? trim_blanks(step_.text(step_.param(4))) : std::string();
  const std::string w = step_.param(2);
  // The second parameter holds two-character numbers: top, left, bottom, right, then the text and
  // frame colours. A short or too small window becomes the full screen minus the bottom row, and
  // the result is clamped to the screen.
  auto num = [&](size_t at) { return static_cast<int>(field_number(rt, w.size() > at ? w.substr(at, 2) : "")); };
  win_ = {num(0), num(2), num(4), num(6)};
  if (w.size() < 8 || win_.bottom <= win_.top + 1 || win_.right <= win_.left + 1) win_ = {0, 0, sc::kRows - 2, sc::kCols - 1};
  win_.top = std::max(0, win_.top);
  win_.left = std::max(0, win_.left);
  win_.bottom = std::min(win_.bottom, sc::kRows - 1);
  win_.right = std::min(win_.right, sc::kCols - 1);
  if (win_.bottom <= win_.top + 1 || win_.right <= win_.left + 1) win_ = {0, 0, sc::kRows - 2, sc::kCols - 1};
  if (w.size() >= 10) text_colour_ = num(8);
  if (w.size() >= 12) frame_colour_ = num(10);
  home_ = win_;
  zoom_ = win_.top == 0 && win_.left == 0 && win_.bottom == sc::kRows - 2 && win_.right == sc::kCols - 1 ? 3 : 1;

  // The report file.
  Value u = rt.memvars().get("UPRVIV");
  std::string uv = u.is_string() ? u.as_string() : std::string();
  // UPRVIV starting with 'F' names the report file; otherwise it is forma.out.
  file_ = !uv.empty() && uv[0] == 'F' ? trim_blanks(step_.text(uv.substr(1))) : std::string("forma.out");

  ui::WindowGuard guard(rt);
  start_screen_ = sc::screen_of(rt).save(sc::Rect{});
  frame();
  wait_mark(true);

  print_state(rt).reset();

  os::Resolved where = rtl::resolve_name(rt, file_);
  std::string text;
  if (where.exists) {
    std::FILE* f = std::fopen(where.path.c_str(), "rb");
    if (!f) {
      message({ru("Внимание! Невозможно открыть файл:"), file_,
               ru("Код ошибки открытия : ") + std::to_string(errno == EACCES ? 5 : 3)});
      return;
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(where.path, ec);
    if (!ec) text.reserve(size);
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  // A trailing Ctrl+Z end-of-file byte is dropped.
  if (!text.empty() && text.back() == '\x1A') text.pop_back();
  // Above 52428800 bytes (50 MiB) editing is switched off for the whole run and the user is
  // warned.
  if (text.size() > 52428800) {
    nomem_ = true;
    edit_ = false;
    message({ru("Внимание! Возможна некорректная работа."), ru("большой документ: ") + std::to_string(text.size()),
             ru("Редактирование невозможно")});
  }
  doc_ = ReportDocument::split(std::move(text));
  recount();
  // The code page found in the loaded text replaces the one that was guessed from the title.
  cptext_ = is_866_text(doc_) ? "866" : "1251";
  label();
  publish();

  // The keys: the function and movement keys are the viewer's for now.
  std::vector<int> keys;
  for (int n = 1; n <= 10; ++n)
    for (int m : {0, sc::kModShift, sc::kModCtrl, sc::kModAlt}) keys.push_back(sc::function_key(n, m));
  for (int k : {sc::kKeyUp, sc::kKeyDown, sc::kKeyPgUp, sc::kKeyPgDn, sc::kKeyCtrlPgUp, sc::kKeyCtrlPgDn})
    keys.push_back(k);
  ui::suspend_keys(rt, keys);

  wait_mark(false);
  home_screen_ = sc::screen_of(rt).save(sc::Rect{});
  // Each pass runs the editor on the current piece at the saved cursor. Saved text that differs
  // from the piece is put back, with the lines recounted, and is marked as a change only in
  // editing mode. Then the chosen command runs, or leave() is asked about code 101.
  for (;;) {
    fkey_ = 0;
    kb.set_last_key(0);  // the key of the last command is not taken again
    bar();
    publish();
    ui::EditorSpec spec;
    spec.area = {win_.top + 1, win_.left + 1, win_.bottom - 1, win_.right - 1};
    spec.editable = edit_;
    spec.line_length = kLineLength;
    spec.start_line = static_cast<int>(nstr_);
    spec.start_col = static_cast<int>(ncol_);
    spec.win_row = static_cast<int>(win_row_);
    spec.win_col = static_cast<int>(win_col_);
    spec.user = [this](int mode, int line, int col) { return user(mode, line, col); };
    const std::string before = doc_.piece(nb_);
    ui::EditorResult r = ui::edit_text(rt, before, spec);
    win_row_ = r.win_row;
    win_col_ = r.win_col;
    nstr_ = r.line;
    ncol_ = r.col;
    if (r.saved) {
      std::string after = strip_soft_breaks(r.text);
      if (after != before) {
        doc_.replace_piece(nb_, std::move(after));
        recount();
        if (edit_) changed_ = true;
      }
    }
    if (fkey_ == 101) {
      if (leave()) break;
      continue;
    }
    command(fkey_);
  }
  publish();
  // The report file goes unless the entry keeps it.
  if (keep_ == '0' || keep_ == ' ') {
    Value again = rt.memvars().get("UPRVIV");
    std::string name = again.is_string() && !again.as_string().empty() && again.as_string()[0] == 'F'
                           ? trim_blanks(again.as_string().substr(1))
                           : std::string("forma.out");
    os::Resolved r = rtl::resolve_name(rt, name);
    if (r.exists) ::unlink(r.path.c_str());
  }
  kb.set_last_key(0);
}

// Without an active viewer this returns 0. Arguments that are not numbers are passed as 0.
Value useri20_fn(Runtime&, Args args) {
  if (!current_viewer) return Value::integer(0);
  auto n = [&](size_t i) { return args[i].is_number() ? static_cast<int>(args[i].as_int()) : 0; };
  return Value::integer(current_viewer->user(n(0), n(1), n(2)));
}

Value helpi20_fn(Runtime&, Args) {
  if (current_viewer) current_viewer->help();
  return Value();
}

// Without an active viewer this returns false. A failed write is shown to the user, and the result
// tells whether the file was written.
Value fsave_fn(Runtime& rt, Args args) {
  if (!current_viewer) return Value::logical(false);
  std::string failure = current_viewer->fsave(text_of(args[0]));
  if (!failure.empty()) {
    AlertSpec a;
    a.lines = {ru("ВНИМАНИЕ!"), ru("Невозможно записать файл"), rtl::cp866::upper(text_of(args[0])), failure};
    clalert(rt, a);
  }
  return Value::logical(failure.empty());
}

Value maxlenstr_fn(Runtime&, Args args) {
  // The separator defaults to "\r\n" when none, or a non-string, is given.
  std::string_view sep = args.size() > 1 && args[1].is_string() ? std::string_view(args[1].as_string()) : "\r\n";
  std::string_view t = args[0].as_string();
  return Value::integer(static_cast<long>(max_line_length(t, sep)));
}

}  // namespace

void proci20(Step& step) {
  // The Viewer is current_viewer for exactly the duration of run().
  Viewer v(step);
  v.run();
}

// The script names under which the viewer's callback, help, save and line-length functions can be
// called.
void register_proci20(eval::Registry& reg) {
  reg.function("USERI20", useri20_fn);
  reg.function("HELPI20", helpi20_fn);
  reg.function("FSAVE", fsave_fn);
  reg.function("MAXLENSTR", maxlenstr_fn);
}

}  // namespace kvel::common
