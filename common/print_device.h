// The platform's printers: the CUPS destinations, the default one, a ready
// query, and a print device whose bytes go to the spooler as one job when it
// is closed (raw for control sequences, or a document format CUPS converts).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvel::common {

// The destinations' names ("queue" or "queue/instance"); empty when CUPS
// knows none or cannot be reached. The server is CUPS's own choice
// (CUPS_SERVER, client.conf, the local socket).
std::vector<std::string> printer_names();
// The default destination, "" when there is none.
std::string default_printer();
// True when the destination exists, is not stopped and accepts jobs.
bool printer_ready(const std::string& name);

inline constexpr std::string_view kRawFormat = "application/vnd.cups-raw";
inline constexpr std::string_view kPdfFormat = "application/pdf";

// One job: what is written until close() goes to the printer as one document.
class PrintDevice {
 public:
  // `printer` "" means the default destination.
  explicit PrintDevice(std::string printer, std::string title,
                       std::string_view format = kRawFormat);
  void write(std::string_view bytes) { data_.append(bytes); }
  bool empty() const { return data_.empty(); }
  // Hands the job to the spooler; false with the reason in error() when it
  // could not be queued. Closing an empty device sends nothing.
  bool close();
  const std::string& error() const { return error_; }
  int job_id() const { return job_id_; }

 private:
  std::string printer_;
  std::string title_;
  std::string format_;
  std::string data_;
  std::string error_;
  int job_id_ = 0;
};

// One document as one job; false with the reason in `error`.
bool print_document(const std::string& printer, const std::string& title, std::string_view bytes,
                    std::string_view format, std::string* error);

}  // namespace kvel::common
