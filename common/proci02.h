// PROCI02, the banded report writer: a report file laid out by row and column
// offsets from the entry's strings (page and column headers, page and group
// footers, detail cells with formats, running totals), printed once per record
// of a main table grouped by a key field, or once as a single form.
#pragma once

#include <string>
#include <string_view>

#include "common/procedure.h"
#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

// The report file as a line printer fills it: text is placed by row and
// column; moving to a later row ends the lines between with CR LF, a later
// column pads with blanks. A place on an earlier row is taken as the current
// row, and an earlier column overwrites what the line holds there.
class ReportOutput {
 public:
  ReportOutput() = default;
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;
  ~ReportOutput();

  // Creates (or empties) the file; "" on success, else the failure's text.
  std::string open(const std::string& path);
  void put(long row, long col, std::string_view text);
  // A line holding only a form feed, on `row` (a page break for the viewer).
  void form_feed(long row);
  long row() const { return row_; }
  long col() const { return static_cast<long>(line_.size()); }
  // Ends the last line and closes the file; "" when every byte arrived.
  std::string close();

 private:
  void end_line();
  void flush();

  int fd_ = -1;
  std::string out_;
  std::string line_;
  long row_ = 0;
  std::string failure_;
};

// The procedure (code I02).
void proci02(Step& step);

// BEGEN, ZAPR and CENTRUS on the report being written.
void register_proci02(eval::Registry& reg);

}  // namespace kvel::common
