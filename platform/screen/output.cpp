// The output channels of the language: the console (the screen at the
// cursor, scrolling at the bottom), the printer (the file or device SET
// PRINTER TO names, with its own row and column) and the alternate file (SET
// ALTERNATE TO); QOUT and QQOUT write to each channel the settings turn on,
// DEVOUT and DEVPOS to the screen or, with SET DEVICE TO PRINTER, the
// printer. A write that fails is reported through the error handler, which
// may have it tried again.
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "platform/eval/error.h"
#include "platform/eval/runtime.h"
#include "platform/os/file.h"
#include "platform/rtl/files.h"
#include "platform/rtl/transform.h"
#include "platform/screen/functions.h"
#include "platform/screen/screen.h"
#include "platform/rtl/console_settings.h"

namespace kvel::screen {
namespace {

using eval::Args;
using eval::Runtime;
using eval::Value;

// One file channel: the file open under the name the settings give.
struct FileChannel {
  std::string name;  // the setting it was opened for; "" when closed
  os::File file;
};

// The printer's and the alternate file's state.
class Channels : public eval::Service {
 public:
  FileChannel printer;
  FileChannel alternate;
  int prow = 0;
  int pcol = 0;
};

Channels& channels(Runtime& rt) {
  if (!rt.find<Channels>()) rt.install(std::make_unique<Channels>());
  return rt.get<Channels>();
}

// The printer's name when SET PRINTER TO named none.
constexpr std::string_view kDefaultPrinter = "PRN";

std::string printer_name(Runtime& rt) {
  const std::string& n = rtl::console_settings(rt).printer_file;
  return n.empty() ? std::string(kDefaultPrinter) : n;
}

// The alternate file's name: without an extension it takes ".TXT".
std::string alternate_name(Runtime& rt) {
  std::string n = rtl::console_settings(rt).alternate_file;
  while (!n.empty() && n.back() == ' ') n.pop_back();
  size_t base = n.find_last_of("\\/:");
  base = base == std::string::npos ? 0 : base + 1;
  if (!n.empty() && n.find('.', base) == std::string::npos) n += ".TXT";
  return n;
}

// Writes bytes to the channel's file, opening (creating) it first when the
// name changed. A failure goes to the error handler with the file's name;
// retry tries again, anything else gives up on these bytes.
void write_channel(Runtime& rt, FileChannel& ch, const std::string& name, std::string_view bytes,
                   int gen_code, const char* operation) {
  for (int tries = 1;; ++tries) {
    os::Status s;
    if (ch.name != name || !ch.file.is_open()) {
      ch.file = os::File();
      ch.name.clear();
      auto f = os::File::create(rtl::resolve_name(rt, name).path);
      if (f.ok()) {
        ch.file = std::move(*f);
        ch.name = name;
      } else {
        s = f.status();
      }
    }
    if (s.ok()) {
      auto w = ch.file.write(bytes.data(), bytes.size());
      if (w.ok() && *w == bytes.size()) return;
      s = w.ok() ? os::Status::failure(os::kDosWriteFault, "write " + name) : w.status();
    }
    eval::ErrorObject e = rtl::file_error(s, gen_code, operation, name);
    e.can_retry = true;
    e.can_default = true;
    e.tries = tries;
    if (!rt.raise(e).is_retry()) return;
  }
}

// The printer channel keeps its row and column: a line end starts a new row
// at column 0, a form feed a new page.
void to_printer(Runtime& rt, std::string_view bytes) {
  Channels& c = channels(rt);
  write_channel(rt, c.printer, printer_name(rt), bytes, eval::kErrPrint, "PRINT");
  for (char ch : bytes) {
    if (ch == '\n') {
      ++c.prow;
      c.pcol = 0;
    } else if (ch == '\r') {
      c.pcol = 0;
    } else if (ch == '\f') {
      c.prow = 0;
      c.pcol = 0;
    } else {
      ++c.pcol;
    }
  }
}

// The console: text at the cursor, wrapping at the right edge and scrolling
// the screen up at the bottom; "\r\n" starts the next line.
void to_console(Runtime& rt, std::string_view bytes) {
  Screen& s = screen_of(rt);
  int row = s.row(), col = s.col();
  auto next_line = [&] {
    col = 0;
    if (row < s.max_row()) {
      ++row;
    } else {
      s.scroll(Rect{0, 0, s.max_row(), s.max_col()}, 1, 0);
    }
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    char ch = bytes[i];
    if (ch == '\r') {
      col = 0;
    } else if (ch == '\n') {
      next_line();
    } else {
      if (col > s.max_col()) next_line();
      s.put(row, col, static_cast<uint8_t>(ch), s.colour());
      ++col;
    }
  }
  s.set_pos(row, std::min(col, kCols));
}

// QOUT and QQOUT: to the console (SET CONSOLE), the printer (SET PRINTER ON)
// and the alternate file (SET ALTERNATE ON with a file named).
void to_channels(Runtime& rt, std::string_view bytes) {
  const rtl::ConsoleSettings& set = rtl::console_settings(rt);
  if (set.console) to_console(rt, bytes);
  if (set.printer) to_printer(rt, bytes);
  if (set.alternate && !set.alternate_file.empty()) {
    write_channel(rt, channels(rt).alternate, alternate_name(rt), bytes, eval::kErrWrite,
                  "ALTERNATE");
  }
}

// The arguments' texts, one blank between them.
std::string joined(Runtime& rt, Args args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += display_text(rt, args[i]);
  }
  return out;
}

Value qout(Runtime& rt, Args args) {
  to_channels(rt, "\r\n" + joined(rt, args));
  return {};
}

Value qqout(Runtime& rt, Args args) {
  to_channels(rt, joined(rt, args));
  return {};
}

// OUTSTD and OUTERR: the process's standard output and error, whatever the
// screen shows.
void to_stream(Runtime& rt, int fd, const std::string& text, const char* operation) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    eval::ErrorObject e = rtl::file_error(os::Status::from_errno(operation), eval::kErrWrite,
                                          operation, fd == 1 ? "stdout" : "stderr");
    e.can_retry = true;
    e.can_default = true;
    if (!rt.raise(e).is_retry()) return;
  }
}

Value outstd(Runtime& rt, Args args) {
  to_stream(rt, 1, joined(rt, args), "OUTSTD");
  return {};
}

Value outerr(Runtime& rt, Args args) {
  to_stream(rt, 2, joined(rt, args), "OUTERR");
  return {};
}

int number(const Value& v, int fallback) {
  if (!v.is_number()) return fallback;
  double d = v.as_double();
  return d > -1e6 && d < 1e6 ? static_cast<int>(d) : fallback;
}

// DEVPOS(row, col): the cursor, or with SET DEVICE TO PRINTER the print
// head: a row above the current one starts a new page, line ends reach the
// row, blanks the column (after SET MARGIN).
Value devpos(Runtime& rt, Args args) {
  if (!rtl::console_settings(rt).device_printer) {
    Screen& s = screen_of(rt);
    s.set_pos(number(args[0], s.row()), number(args[1], s.col()));
    return {};
  }
  Channels& c = channels(rt);
  int row = std::max(0, number(args[0], c.prow));
  int col = std::max(0, number(args[1], c.pcol)) + std::max(0, rtl::console_settings(rt).margin);
  std::string moves;
  int prow = c.prow, pcol = c.pcol;
  if (row < prow) {
    moves += '\f';
    prow = 0;
    pcol = 0;
  }
  for (; prow < row; ++prow) {
    moves += "\r\n";
    pcol = 0;
  }
  if (col < pcol) {
    moves += '\r';
    pcol = 0;
  }
  moves.append(static_cast<size_t>(col - pcol), ' ');
  if (!moves.empty()) to_printer(rt, moves);
  return {};
}

// The standard colour of a colour text argument, or the current colour.
Attr colour_of(Screen& s, const Value& v) {
  if (!v.is_string() || v.as_string().empty()) return s.colour();
  return parse_colour_list(v.as_string(), s.colours()).slot[kStandard];
}

// DEVOUT(value, [colour]): at the cursor on the screen, or to the printer.
Value devout(Runtime& rt, Args args) {
  std::string text = display_text(rt, args[0]);
  if (rtl::console_settings(rt).device_printer) {
    to_printer(rt, text);
    return {};
  }
  Screen& s = screen_of(rt);
  s.write(s.row(), s.col(), text, colour_of(s, args[1]));
  s.set_pos(s.row(), std::min<long>(s.col() + static_cast<long>(text.size()), kCols));
  return {};
}

// DEVOUTPICT(value, picture, [colour]): DEVOUT of the value through the picture.
Value devoutpict(Runtime& rt, Args args) {
  std::string_view pic = args[1].is_string() ? std::string_view(args[1].as_string()) : "";
  Value shown[2] = {Value::string(rtl::transform(rt, args[0], pic)), args[2]};
  return devout(rt, Args(shown, 2));
}

// DISPOUTAT(row, col, value, [colour]): on the screen there, the cursor stays.
Value dispoutat(Runtime& rt, Args args) {
  Screen& s = screen_of(rt);
  s.write(number(args[0], s.row()), number(args[1], s.col()), display_text(rt, args[2]),
          colour_of(s, args[3]));
  return {};
}

Value prow(Runtime& rt, Args) { return Value::integer(channels(rt).prow); }
Value pcol(Runtime& rt, Args) { return Value::integer(channels(rt).pcol); }

// SETPRC(row, col): where the printer's head is taken to be.
Value setprc(Runtime& rt, Args args) {
  Channels& c = channels(rt);
  c.prow = std::max(0, number(args[0], c.prow));
  c.pcol = std::max(0, number(args[1], c.pcol));
  return {};
}

// ISPRINTER(): whether the printer channel can be written: open already, or
// its file or device writable, or a new file can be made where it is named.
Value isprinter(Runtime& rt, Args) {
  Channels& c = channels(rt);
  std::string name = printer_name(rt);
  if (c.printer.file.is_open() && c.printer.name == name) return Value::logical(true);
  std::string path = rtl::resolve_name(rt, name).path;
  if (path.empty()) return Value::logical(false);
  if (::access(path.c_str(), F_OK) == 0) return Value::logical(::access(path.c_str(), W_OK) == 0);
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
  return Value::logical(::access(dir.c_str(), W_OK) == 0);
}

}  // namespace

void register_output(eval::Registry& reg) {
  reg.function("QOUT", qout);
  reg.function("QQOUT", qqout);
  reg.function("OUTSTD", outstd);
  reg.function("OUTERR", outerr);
  reg.function("DEVPOS", devpos);
  reg.function("DEVOUT", devout);
  reg.function("DEVOUTPICT", devoutpict);
  reg.function("DISPOUTAT", dispoutat);
  reg.function("PROW", prow);
  reg.function("PCOL", pcol);
  reg.function("SETPRC", setprc);
  reg.function("ISPRINTER", isprinter);
}

}  // namespace kvel::screen
