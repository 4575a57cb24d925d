/*
 * Talks to the CUPS client library. Each query fetches the destination list afresh through Dests
 * and frees it when done, and names are built as "queue" or "queue/instance". A PrintDevice
 * gathers bytes in memory and sends them on close as one job holding one document in the given
 * format. A failed close keeps both the bytes and the reason.
 */
#include "common/print_device.h"

#include <cups/cups.h>

#include <cstdlib>

namespace kvel::common {

namespace {

// The destination list of one query, freed on the way out.
struct Dests {
  cups_dest_t* list = nullptr;
  int n = 0;
  // The list is owned here and freed in the destructor; copying is deleted so it is never freed
  // twice.
  Dests() { n = cupsGetDests2(CUPS_HTTP_DEFAULT, &list); }
  ~Dests() { cupsFreeDests(n, list); }
  Dests(const Dests&) = delete;
  Dests& operator=(const Dests&) = delete;
};

std::string dest_name(const cups_dest_t& d) {
  std::string s = d.name;
  if (d.instance) s += std::string("/") + d.instance;
  return s;
}

// "queue/instance" split for the lookups that take both parts.
std::pair<std::string, std::string> split_name(const std::string& name) {
  size_t slash = name.find('/');
  if (slash == std::string::npos) return {name, ""};
  return {name.substr(0, slash), name.substr(slash + 1)};
}

}  // namespace

std::vector<std::string> printer_names() {
  Dests d;
  std::vector<std::string> out;
  for (int i = 0; i < d.n; ++i) out.push_back(dest_name(d.list[i]));
  return out;
}

std::string default_printer() {
  Dests d;
  // With no name, cupsGetDest returns the default destination from the list; its name is copied
  // out before the list is freed.
  cups_dest_t* def = cupsGetDest(nullptr, nullptr, d.n, d.list);
  return def ? dest_name(*def) : std::string();
}

bool printer_ready(const std::string& name) {
  Dests d;
  auto [queue, instance] = split_name(name.empty() ? default_printer() : name);
  cups_dest_t* dest =
      cupsGetDest(queue.c_str(), instance.empty() ? nullptr : instance.c_str(), d.n, d.list);
  if (!dest) return false;
  const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
  const char* accepting =
      cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
  // Absent options count as ready, so a destination fails only when it reports stopped or not
  // accepting jobs.
  bool stopped = state && std::atoi(state) == IPP_PSTATE_STOPPED;
  bool refuses = accepting && std::string_view(accepting) == "false";
  return !stopped && !refuses;
}

PrintDevice::PrintDevice(std::string printer, std::string title, std::string_view format)
    : printer_(std::move(printer)), title_(std::move(title)), format_(format) {}

bool PrintDevice::close() {
  if (data_.empty()) return true;
  std::string name = printer_.empty() ? default_printer() : printer_;
  if (name.empty()) {
    error_ = "no printer";
    return false;
  }
  auto [queue, instance] = split_name(name);
  int id = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), title_.c_str(), 0, nullptr);
  if (id <= 0) {
    error_ = cupsLastErrorString();
    return false;
  }
  // The document is marked as the job's last, so the job is complete after this one document.
  bool ok = cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), id, title_.c_str(),
                              format_.c_str(), 1) == HTTP_STATUS_CONTINUE;
  ok = ok && cupsWriteRequestData(CUPS_HTTP_DEFAULT, data_.data(), data_.size()) ==
                 HTTP_STATUS_CONTINUE;
  // The document is always finished, even after a failed start or write. Statuses above the
  // successful range fail the close, which then cancels the job it created.
  ipp_status_t st = cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str());
  if (!ok || st > IPP_STATUS_OK_CONFLICTING) {
    error_ = cupsLastErrorString();
    cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), id, 0);
    return false;
  }
  job_id_ = id;
  // Cleared only on success: after a failure the bytes stay, so a later close sends them again.
  data_.clear();
  return true;
}

bool print_document(const std::string& printer, const std::string& title, std::string_view bytes,
                    std::string_view format, std::string* error) {
  PrintDevice dev(printer, title, format);
  dev.write(bytes);
  bool ok = dev.close();
  if (!ok && error) *error = dev.error();
  return ok;
}

}  // namespace kvel::common
