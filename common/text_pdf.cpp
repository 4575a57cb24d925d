#include "common/text_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>

#include "common/cp866_text.h"

namespace kvel::common {

namespace {

constexpr double kA4Short = 595.0;  // points
constexpr double kA4Long = 842.0;
constexpr double kBorder = 36.0;       // half an inch round the text
constexpr double kAdvance = 0.602;     // the monospaced font's advance, in ems
constexpr double kLineHeight = 1.17;   // in ems
constexpr double kMaxFontSize = 12.0;  // narrow texts are not blown up
constexpr const char* kFont = "DejaVu Sans Mono";

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A line as shown: control bytes other than form feeds dropped, UTF-8.
std::string shown(std::string_view line) {
  std::string kept;
  for (char c : line) {
    if (static_cast<unsigned char>(c) >= 0x20) kept += c;
  }
  return from866(kept);
}

}  // namespace

std::string text_to_pdf(std::string_view text, const PageSetup& setup, std::string* error) {
  double w = setup.landscape ? kA4Long : kA4Short;
  double h = setup.landscape ? kA4Short : kA4Long;
  int cpl = setup.chars_per_line > 0 ? setup.chars_per_line : 80;
  double size = std::min(kMaxFontSize, (w - 2 * kBorder) / (cpl * kAdvance));
  double step = size * kLineHeight;
  int lines_per_page = std::max(1, static_cast<int>((h - 2 * kBorder) / step));

  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &out, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_set_source_rgb(cr, 0, 0, 0);

  int row = 0;
  bool page_used = false;
  auto new_page = [&] {
    cairo_show_page(cr);
    row = 0;
    page_used = false;
  };
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    size_t next = e == std::string_view::npos ? text.size() : e + 1;
    std::string_view line = text.substr(p, next - p);
    p = next;
    // A form feed ends the page; what follows it on the line starts the next.
    bool had_ff = false;
    for (size_t ff = line.find('\f'); ff != std::string_view::npos; ff = line.find('\f')) {
      std::string before = shown(line.substr(0, ff));
      if (!before.empty()) {
        cairo_move_to(cr, kBorder, kBorder + size + row * step);
        cairo_show_text(cr, before.c_str());
        page_used = true;
      }
      new_page();
      line = line.substr(ff + 1);
      had_ff = true;
    }
    std::string s = shown(line);
    // A line holding only a form feed is the page break itself.
    if (had_ff && s.empty() && line.find_first_not_of("\r\n") == std::string_view::npos) continue;
    if (row == lines_per_page) new_page();
    if (!s.empty()) {
      cairo_move_to(cr, kBorder, kBorder + size + row * step);
      cairo_show_text(cr, s.c_str());
    }
    page_used = true;
    ++row;
  }
  if (page_used) cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_status_t st = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (st != CAIRO_STATUS_SUCCESS) {
    if (error) *error = cairo_status_to_string(st);
    return "";
  }
  return out;
}

}  // namespace kvel::common
