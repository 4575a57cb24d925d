/*
 * Loads an offset table and opens a control file, then reads parameters from that control file at
 * offsets the table gives. crspar drops any control file left open, reads the whole offset file
 * into memory, parses it and publishes the offsets and counts in MSME. It then opens the control
 * file, hands it to the runtime's file table and keeps its descriptor in the runner and in HANDS.
 * Last, it returns the parameter at the first offset. read_param reads at any offset through that
 * kept descriptor, raising a retryable read error when it cannot. Any failure to open or parse
 * shows an error box and ends the run.
 */
#include "common/crspar.h"

#include <cstdio>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/description.h"
#include "common/publics.h"
#include "common/runner.h"
#include "platform/os/file.h"
#include "platform/rtl/cp866.h"
#include "platform/rtl/files.h"
#include "platform/ui/text.h"

namespace kvel::common {

using eval::Runtime;
using eval::Value;

namespace {

// A record naming entry 0 or one above N is no OS failure; the dialog shows
// the DOS number for invalid data.
constexpr int kDosInvalidData = 13;

// Names shown in the error box are trimmed and upper-cased by the CP866 rules.
std::string shown_name(const std::string& name) { return rtl::cp866::upper(ui::trim(name)); }

// The number is right-aligned in two columns, so 5 gives "(код ошибки  5)" and 13 gives "(код
// ошибки 13)".
std::string error_line(int dos) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%2d)", dos);
  return ru("(код ошибки ") + buf;
}

// Shows the box with a single Ok button, then ends the run with the runtime's current exit code;
// the throw is why this never returns.
[[noreturn]] void fail(Runtime& rt, std::vector<std::string> lines) {
  AlertSpec a;
  a.lines = std::move(lines);
  a.colours = list_of_colours({13, 2, 77});
  a.raised = true;
  a.buttons = {"  Ok  "};
  clalert(rt, a);
  throw EndRun{rt.exit_code};
}

}  // namespace

// Removes the control file's entry from the shared handle table and marks the runner as holding
// none, so calling this again does nothing.
void close_control(Runtime& rt) {
  Runner& r = runner(rt);
  if (r.control_handle >= 0) {
    rtl::files(rt).handles.erase(r.control_handle);
    r.control_handle = -1;
  }
}

std::string crspar(Runtime& rt) {
  // Any control file from an earlier call is dropped first, so each call starts from a fresh open.
  close_control(rt);
  std::string offset_name = text_of(get(rt, pub::OFFSET));
  std::string control_name = text_of(get(rt, pub::CONTROL));
  const std::string read_fault = ru("Ошибка при чтении файла смещения");

  os::Result<os::File> off = os::File::open(rtl::resolve_name(rt, offset_name).path,
                                            {os::Access::Read, os::Share::DenyNone});
  if (!off.ok()) {
    fail(rt, {ru("Ошибка при открытии файла смещения"), shown_name(offset_name),
              error_line(off.status().dos()), ""});
  }
  set(rt, pub::HANDS, Value::integer(off->fd()));
  // While the offset file is read, HANDS holds its descriptor; it goes back to 0 once the file is
  // closed.
  std::string bytes;
  char buf[4096];
  // Reads in 4096-byte chunks until a read returns nothing; a read error ends the run with its DOS
  // number in the box.
  for (;;) {
    os::Result<size_t> n = off->read(buf, sizeof buf);
    if (!n.ok()) fail(rt, {read_fault, shown_name(offset_name), error_line(n.status().dos()), ""});
    if (*n == 0) break;
    bytes.append(buf, *n);
  }
  (void)off->close();  // read only: a failed close loses nothing
  set(rt, pub::HANDS, Value::integer(0));

  OffsetParse p = parse_offsets(bytes);
  // A missing header reports code 0; a bad entry reports 13, the number for invalid data.
  if (p.fault == OffsetParse::Fault::NoHeader) {
    fail(rt, {read_fault, shown_name(offset_name), error_line(0), ""});
  }
  if (p.fault == OffsetParse::Fault::BadEntry) {
    fail(rt, {read_fault, shown_name(offset_name), error_line(kDosInvalidData), ""});
  }
  const OffsetTable& t = p.table;
  // Both lists have t.n slots; a slot whose entry the table marks absent is left as empty_list
  // made it.
  Value offsets = empty_list(static_cast<size_t>(t.n));
  Value counts = empty_list(static_cast<size_t>(t.n));
  for (long k = 0; k < t.n; ++k) {
    if (!t.present[k]) continue;
    offsets.as_array()->items[k] = Value::integer(t.offset[k]);
    counts.as_array()->items[k] = Value::integer(t.count[k]);
  }
  // MSME becomes a pair: the offsets list first, the counts list second, each indexed by entry.
  Value msme = empty_list(2);
  msme.as_array()->items[0] = offsets;
  msme.as_array()->items[1] = counts;
  set(rt, pub::MSME, msme);

  os::Result<os::File> ctl = os::File::open(rtl::resolve_name(rt, control_name).path,
                                            {os::Access::Read, os::Share::DenyNone});
  if (!ctl.ok())
    fail(rt, {ru("Ошибка при открытии файла управления"), shown_name(control_name), ""});
  int fd = ctl->fd();
  // From here the file table owns the opened file; the runner and HANDS keep only its descriptor,
  // which read_param uses to find it.
  rtl::files(rt).handles[fd] = std::move(*ctl);
  runner(rt).control_handle = fd;
  set(rt, pub::HANDS, Value::integer(fd));

  Value* first = element(rt, offsets, 1, "MSME[1]");
  // When MSME[1] yields no element, nothing is read and the result is empty.
  if (!first) return "";
  return read_param(rt, number_of(*first));
}

// Reads up to kMaxParamLength bytes at the offset and returns what param_text makes of them. A
// missing handle or a negative offset is treated as a bad-handle failure without reading. Each
// failure raises a read error that allows retry and default, with the attempt count in tries; a
// retry answer reads again through the iterator found before the loop, and any other answer
// returns an empty string.
std::string read_param(Runtime& rt, long offset) {
  Runner& r = runner(rt);
  auto& handles = rtl::files(rt).handles;
  auto it = handles.find(r.control_handle);
  for (int tries = 1;; ++tries) {
    char buf[kMaxParamLength];
    os::Status failed;
    if (it != handles.end() && offset >= 0) {
      os::Result<size_t> n = it->second.read_at(static_cast<uint64_t>(offset), buf, sizeof buf);
      if (n.ok()) return std::string(param_text(std::string_view(buf, *n)));
      failed = n.status();
    } else {
      failed = os::Status::failure(os::kDosBadHandle, "control file not open");
    }
    eval::ErrorObject e =
        rtl::file_error(failed, eval::kErrRead, "CRSPAR", text_of(get(rt, pub::CONTROL)));
    e.can_retry = true;
    e.can_default = true;
    e.tries = tries;
    if (!rt.raise(e).is_retry()) return "";
  }
}

namespace {

Value crspar_fn(Runtime& rt, eval::Args) { return Value::string(crspar(rt)); }

}  // namespace

void register_crspar(eval::Registry& reg) {
  // CRSPAR takes no arguments and returns the first parameter as a string.
  reg.function("CRSPAR", crspar_fn);  // load the offset table, open the control file
}

}  // namespace kvel::common
