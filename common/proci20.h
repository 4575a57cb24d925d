// PROCI20, the report text viewer and editor: a report file shown in a framed
// window on the text editor, held in pieces so that the editor never holds
// more than one of them; searched, edited, recoded between code pages 866 and
// 1251, saved under a name and handed to the print commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/procedure.h"
#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

// The document as disjoint segments of the file; piece k as the editor sees
// it is segment k followed by the first `overlap` bytes of segment k + 1.
// When an edit touches that overlap, the edited bytes stay with piece k and
// leave segment k + 1, so that the two copies can never disagree.
struct ReportDocument {
  std::vector<std::string> segments;
  size_t overlap = 5500;

  // Segments of `piece_size` bytes (one when the text is not larger than
  // `max_single`).
  static ReportDocument split(std::string text, size_t max_single = 65536, size_t piece_size = 65535,
                              size_t overlap = 5500);
  size_t pieces() const { return segments.size(); }
  std::string piece(size_t k) const;
  // Takes the editor's text of piece k back.
  void replace_piece(size_t k, std::string text);
  std::string whole() const;
  uint64_t size() const;
};

// The length of the longest part of `text` between separators.
size_t max_line_length(std::string_view text, std::string_view separator = "\r\n");

// Writes `text` to `path` through a temporary beside it that is renamed over
// it, so that a failed write leaves the old file whole; "" or the failure.
std::string write_replacing(const std::string& path, std::string_view text);

// The procedure (code I20).
void proci20(Step& step);

// USERI20, HELPI20, FSAVE and MAXLENSTR.
void register_proci20(eval::Registry& reg);

}  // namespace kvel::common
