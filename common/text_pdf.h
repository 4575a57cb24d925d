// Report text (code page 866, CR LF lines, a form feed for a page break) laid
// out as a PDF document in a monospaced font with Cyrillic glyphs, for
// printers that take a page description instead of control sequences.
#pragma once

#include <string>
#include <string_view>

namespace kvel::common {

struct PageSetup {
  int chars_per_line = 80;  // the font is sized so that this many fit the width
  bool landscape = false;   // A4 turned
};

// The PDF bytes; "" with the reason in `error` when cairo fails. Pages break
// at form feeds and when a page is full; other control bytes are not shown.
std::string text_to_pdf(std::string_view cp866, const PageSetup& setup, std::string* error);

}  // namespace kvel::common
