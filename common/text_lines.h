// Reading a text file line by line, lines of any length. A line ends at CR
// LF, at a lone LF or at a lone CR; the last line needs no end. A Ctrl+Z
// as the file's last byte (the old end-of-text mark) is not text.
#pragma once

#include <string>

#include "platform/os/file.h"
#include "platform/os/status.h"

namespace kvel::common {

class LineReader {
 public:
  // Pre: `file` is open for reading and outlives the reader.
  explicit LineReader(os::File& file) : file_(file) {}

  // The next line without its end into `line`, and the end as it stood in
  // the file ("\r\n", "\n", "\r" or "" for a last line without one) into
  // `end`. False at the end of the file, or on a read failure (status()).
  bool next(std::string& line, std::string* end = nullptr);
  const os::Status& status() const { return status_; }

 private:
  bool fill();  // more bytes into the buffer; false at the end or on failure
  os::File& file_;
  std::string buf_;
  size_t at_ = 0;
  bool eof_ = false;
  os::Status status_;
};

}  // namespace kvel::common
