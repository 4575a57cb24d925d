/*
 * Sends report text to a printer or to a spool directory. WPRINTTXT and WPRINTALL write the
 * parameters and the text into a unique tmpNN.cvt and its .prn partner, hand both to wprinting and
 * remove them afterwards; WPRINTALL first builds the text from the viewer's MBUF pieces. wprinting
 * either joins parameters and text into one new file in the spool directory or calls
 * run_converter. run_converter reads width, orientation and code page from escape sequences in the
 * parameters, lays the text out as a PDF and passes it to print_document with the printer named in
 * cvt.cfg. print_units separately cuts a document into line and page units driven by the caller's
 * hooks.
 */
#include "common/wprint.h"

#include <filesystem>

#include "common/clalert.h"
#include "common/cp866_text.h"
#include "common/print_device.h"
#include "common/printcfg.h"
#include "common/publics.h"
#include "common/text_pdf.h"
#include "platform/eval/eval.h"
#include "platform/eval/runtime.h"
#include "platform/os/file.h"
#include "platform/rtl/files.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;

namespace {

// A page break: a line holding a form feed. Where it starts in `b` and how
// many bytes it takes; npos when there is none within `limit` bytes.
size_t page_break(std::string_view b, size_t limit, size_t* length) {
  // A form feed counts only at the start of a line and when followed by CR LF, LF or the end of
  // the text; a form feed inside a line is text. E.g. in "ab\n\f\r\ncd" the break is at 3 and
  // takes 3 bytes.
  for (size_t p = b.find('\f'); p != std::string_view::npos && p < limit; p = b.find('\f', p + 1)) {
    if (p != 0 && b[p - 1] != '\n') continue;
    std::string_view after = b.substr(p + 1);
    if (after.starts_with("\r\n")) {
      *length = 3;
    } else if (after.starts_with("\n")) {
      *length = 2;
    } else if (after.empty()) {
      *length = 1;
    } else {
      continue;
    }
    return p;
  }
  return std::string_view::npos;
}

constexpr size_t kUnitReach = 1000;  // a page break this near prints as one unit

// Code page 1251 Cyrillic (and Ё ё) to code page 866; other high bytes "?".
std::string cp1251_to_866(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    char32_t u = c;
    // Code page 1251 holds А to я from 0xC0 in Unicode order, so 0xC0 becomes U+0410 and 0xFF
    // becomes U+044F. Bytes below 0x80 stay as they are.
    if (c >= 0xC0) {
      u = 0x410 + (c - 0xC0);
    } else if (c == 0xA8) {
      u = 0x401;
    } else if (c == 0xB8) {
      u = 0x451;
    } else if (c >= 0x80) {
      u = '?';
    }
    std::optional<unsigned char> b = unicode_to_cp866(u);
    out += static_cast<char>(b ? *b : '?');
  }
  return out;
}

bool exists(Runtime& rt, const std::string& name) {
  return rtl::resolve_name(rt, name).exists;
}

// A file name made unique: MODIF where the runner has it, else the digits
// before the extension counted up until no such file exists.
std::string unique_name(Runtime& rt, const std::string& dir, const std::string& name) {
  // MODIF gets the directory and the name together; an empty answer falls back to the count below.
  if (rt.registry().find("MODIF")) {
    Value arg = Value::string(dir + name);
    std::string made = text_of(eval::call_function(rt, "MODIF", Args(&arg, 1)));
    if (!made.empty()) return made;
  }
  size_t dot = name.rfind('.');
  std::string stem = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  // The digits ending the stem are the counter and set its least width. E.g. "tmp00.cvt" gives
  // base "tmp" and width 2, and tries tmp00.cvt, tmp01.cvt and on, growing wider from tmp100.cvt.
  // A stem without digits is numbered from 00 after it.
  size_t digits = stem.find_last_not_of("0123456789") + 1;
  std::string base = stem.substr(0, digits);
  size_t width = std::max<size_t>(2, stem.size() - digits);
  for (int n = 0; n < 100000; ++n) {
    std::string num = std::to_string(n);
    if (num.size() < width) num.insert(0, width - num.size(), '0');
    std::string candidate = dir + base + num + ext;
    if (!exists(rt, candidate)) return candidate;
  }
  // After 100000 taken names the plain name is returned, whether it exists or not.
  return dir + name;
}

void tell(Runtime& rt, std::vector<std::string> lines) {
  AlertSpec spec;
  spec.lines = std::move(lines);
  clalert(rt, spec);
}

bool write_file(Runtime& rt, const std::string& name, std::string_view bytes) {
  os::Status s = os::write_whole(rtl::resolve_name(rt, name).path, bytes);
  // On failure the user sees the name and the system's message.
  if (!s.ok()) tell(rt, {ru("Не удалось записать файл ") + name, s.message()});
  return s.ok();
}

void remove_quietly(Runtime& rt, const std::string& name) {
  (void)os::remove_file(rtl::resolve_name(rt, name).path);
}

// The text file's name: the parameter file's with "cvt" turned into "prn".
std::string text_name(std::string param) {
  // Only the last "cvt" changes, so tmp00.cvt becomes tmp00.prn.
  size_t p = param.rfind("cvt");
  if (p != std::string::npos) param.replace(p, 3, "prn");
  return param;
}

// The spool directory: the one registered as "SPOOL", else PRINT/SPOOL two
// levels above the current directory.
std::string spool_dir(Runtime& rt) {
  std::string d = registered_dir(rt, "SPOOL");
  // The fallback is relative, so it depends on the current directory.
  return d.empty() ? std::string("../../PRINT/SPOOL/") : d;
}

// The directory of the converter's configuration: "*CVTCFG*", else the
// converter's own directory ("*CVTEXE*", "CVT", or UTL two levels up).
std::string converter_cfg_dir(Runtime& rt) {
  std::string cfg = registered_dir(rt, "*CVTCFG*");
  if (!cfg.empty()) return cfg;
  std::string exe = registered_dir(rt, "*CVTEXE*");
  if (exe.empty()) exe = registered_dir(rt, "CVT");
  // UTL is taken only when it exists, made absolute against the current directory.
  if (exe.empty() && exists(rt, "../../UTL")) exe = std::filesystem::absolute("../../UTL").string();
  return with_separator(exe);
}

bool wprinting(Runtime& rt, const std::string& textfile, const std::string& paramfile, bool spool) {
  if (textfile.empty() || paramfile.empty()) return false;
  // Spooling writes the parameters followed by the text into one new file in the spool directory,
  // named after the parameter file's base name and made unique there.
  if (spool) {
    os::Result<std::string> params = os::read_whole(rtl::resolve_name(rt, paramfile).path);
    os::Result<std::string> text = os::read_whole(rtl::resolve_name(rt, textfile).path);
    if (!params.ok() || !text.ok()) {
      tell(rt, {ru("Не удалось прочитать файлы печати")});
      return false;
    }
    std::string base = std::filesystem::path(paramfile).filename().string();
    return write_file(rt, unique_name(rt, spool_dir(rt), base), *params + *text);
  }
  std::string error;
  std::string cfg = converter_cfg_dir(rt);
  // An empty configuration directory is passed on as it is, not resolved.
  if (!run_converter(cfg.empty() ? cfg : rtl::resolve_name(rt, cfg).path,
                     rtl::resolve_name(rt, textfile).path, rtl::resolve_name(rt, paramfile).path,
                     &error)) {
    tell(rt, {ru("Печать не выполнена"), error});
    return false;
  }
  return true;
}

}  // namespace

bool wprinttxt(Runtime& rt, std::string_view text, std::string_view params, bool spool) {
  // Both files go into the current directory. A failed write skips the later steps, and both files
  // are removed whatever happened.
  std::string param = unique_name(rt, "", "tmp00.cvt");
  std::string txt = text_name(param);
  bool ok = write_file(rt, param, params) && write_file(rt, txt, text) &&
            wprinting(rt, txt, param, spool);
  remove_quietly(rt, param);
  remove_quietly(rt, txt);
  return ok;
}

namespace {

// WPRINTALL(piece, line, overlap, params, sflag)
Value wprintall(Runtime& rt, Args a) {
  std::vector<std::string> pieces = viewer_pieces(rt);
  // LMLS, the count of pieces in use, defaults to the size of MBUF; piece and line default to 1.
  long lmls = number_of(get(rt, pub::VarName{"LMLS"}), static_cast<long>(pieces.size()));
  long piece = a[0].is_number() ? static_cast<long>(a[0].as_int()) : 1;
  long line = a[1].is_number() ? static_cast<long>(a[1].as_int()) : 1;
  // A piece out of range prints nothing and gives .F.
  if (piece < 1 || piece > lmls || piece > static_cast<long>(pieces.size())) {
    return Value::logical(false);
  }
  // Pieces beyond LMLS are dropped, or empty ones are added when LMLS is larger.
  pieces.resize(static_cast<size_t>(lmls));
  // The overlap comes from the argument, else from HVOST; a negative overlap is taken as 0.
  long overlap = number_of(a[2], number_of(get(rt, pub::VarName{"HVOST"})));
  const std::string& first = pieces[static_cast<size_t>(piece - 1)];
  // Printing starts at the offset of the given line within the first piece printed.
  size_t from = piece > 1 || line > 1 ? line_offset(first, line) : 0;
  std::string text = document_from(pieces, static_cast<size_t>(std::max(0L, overlap)),
                                   static_cast<size_t>(piece - 1), from);
  // This always goes through the converter, never to the spool.
  return Value::logical(wprinttxt(rt, text, text_of(a[3]), false));
}

// WPRINTTXT(text, params, spool)
Value wprinttxt_fn(Runtime& rt, Args a) {
  std::string text = text_of(a[0]);
  std::string params = text_of(a[1]);
  // Both empty gives .F. without a run; spooling needs a logical .T.
  if (text.empty() && params.empty()) return Value::logical(false);
  bool spool = a[2].is_logical() && a[2].as_logical();
  return Value::logical(kvel::common::wprinttxt(rt, text, params, spool));
}

// WPRINTING(textfile, paramfile, sflag, spool)
Value wprinting_fn(Runtime& rt, Args a) {
  bool spool = a[3].is_logical() && a[3].as_logical();
  return Value::logical(wprinting(rt, text_of(a[0]), text_of(a[1]), spool));
}

}  // namespace

std::vector<std::string> viewer_pieces(Runtime& rt) {
  std::vector<std::string> out;
  Value m = get(rt, pub::VarName{"MBUF"});
  // An array gives each item as text, a string gives one piece, and anything else gives none.
  if (m.is_array()) {
    for (const Value& v : m.as_array()->items) out.push_back(text_of(v));
  } else if (m.is_string()) {
    out.push_back(m.as_string());
  }
  return out;
}

std::string document_from(const std::vector<std::string>& pieces, size_t overlap, size_t piece,
                          size_t offset) {
  // Each later piece has its first `overlap` bytes skipped: pieces "abcdef" and "defgh" with
  // overlap 3 give "abcdefgh". A piece number past the end gives "".
  std::string out;
  if (piece >= pieces.size()) return out;
  out.append(std::string_view(pieces[piece]).substr(std::min(offset, pieces[piece].size())));
  for (size_t k = piece + 1; k < pieces.size(); ++k) {
    out.append(std::string_view(pieces[k]).substr(std::min(overlap, pieces[k].size())));
  }
  return out;
}

size_t line_offset(std::string_view text, long line) {
  size_t p = 0;
  for (long n = 1; n < line; ++n) {
    size_t e = text.find('\n', p);
    if (e == std::string_view::npos) return text.size();
    p = e + 1;
  }
  return p;
}

bool print_units(std::string_view doc, const UnitOptions& opt, std::string_view start,
                 bool& started, std::string& out, const PrintHooks& hooks) {
  // A unit is the text up to a page break when one lies within reach (the whole rest with
  // opt.windows, else 1000 bytes); otherwise it is one CR LF line. Without windows each unit goes
  // into `out` at once, after hooks.ready, with `start` before the very first one; `started`
  // carries that across calls. With windows, units are collected and passed to hooks.flush at each
  // break and at the end. hooks.after_unit is told whether a page ended; false from it or from
  // ready stops with false.
  std::string collected;
  size_t p = 0;
  while (p < doc.size()) {
    std::string_view b = doc.substr(p);
    size_t break_len = 0;
    size_t ff = page_break(b, opt.windows ? b.size() : kUnitReach, &break_len);
    bool at_break = ff != std::string_view::npos;
    std::string_view unit;
    size_t advance;
    if (at_break) {
      unit = b.substr(0, ff);
      advance = ff + break_len;
    } else {
      size_t e = b.find("\r\n");
      unit = b.substr(0, e);
      advance = e == std::string_view::npos ? b.size() : e + 2;
    }
    std::string o(unit);
    // With auto eject the eject string follows each unit that ends at a break.
    if (opt.auto_eject && at_break) o += opt.eject;
    std::string line_end = "\r\n";
    if (!o.empty() && o[0] == '\f') {
      // A leading form feed is the eject (or nothing); no line end after it
      // unless text follows it on the line.
      o = (opt.auto_eject ? opt.eject : std::string()) + o.substr(1);
      if (o.size() == (opt.auto_eject ? opt.eject.size() : 0)) line_end.clear();
    }
    // Continuous paper without auto eject marks each break with "=" and a line end.
    if (at_break && opt.continuous && !opt.auto_eject) o += "=\r\n";
    if (!opt.windows) {
      if (hooks.ready && !hooks.ready()) return false;
      if (!started) {
        o.insert(0, start);
        started = true;
      }
      out += o;
      out += line_end;
    } else {
      collected += o;
      collected += line_end;
      if (at_break && hooks.flush) {
        hooks.flush(collected);
        collected.clear();
      }
    }
    p += advance;
    if (hooks.after_unit && !hooks.after_unit(at_break && !opt.continuous)) return false;
  }
  if (!collected.empty() && hooks.flush) hooks.flush(collected);
  return true;
}

ConverterParams parse_converter_params(std::string_view params) {
  ConverterParams c;
  // Each ESC starts a sequence, and later sequences override earlier ones. E.g. ESC (s132H sets
  // 132 characters per line (one to four digits before H); ESC &l1O and &l0O set and clear
  // landscape; ESC &c1P marks the text as code page 1251. Anything else is ignored and the
  // defaults stand.
  for (size_t p = params.find('\x1b'); p != std::string_view::npos; p = params.find('\x1b', p + 1)) {
    std::string_view s = params.substr(p + 1);
    if (s.starts_with("(s")) {
      size_t h = s.find('H');
      std::string_view digits = s.substr(2, h == std::string_view::npos ? 0 : h - 2);
      if (!digits.empty() && digits.size() < 5 &&
          digits.find_first_not_of("0123456789") == std::string_view::npos) {
        c.chars_per_line = std::stoi(std::string(digits));
      }
    } else if (s.starts_with("&l1O")) {
      c.landscape = true;
    } else if (s.starts_with("&l0O")) {
      c.landscape = false;
    } else if (s.starts_with("&c1P")) {
      c.cp1251 = true;
    }
  }
  return c;
}

bool run_converter(const std::string& cfg_dir, const std::string& textfile,
                   const std::string& paramfile, std::string* error) {
  os::Result<std::string> params = os::read_whole(paramfile);
  os::Result<std::string> text = os::read_whole(textfile);
  if (!params.ok() || !text.ok()) {
    // When both reads fail, the message is the parameter file's.
    if (error) *error = (params.ok() ? text.status() : params.status()).message();
    return false;
  }
  os::Result<std::string> cfg = os::read_whole(with_separator(cfg_dir) + "cvt.cfg");
  // Without cvt.cfg or a PRINTER= entry the printer name is empty.
  std::string printer = cfg.ok() ? get_cfg_prm("PRINTER=", *cfg) : std::string();
  ConverterParams c = parse_converter_params(*params);
  std::string body = c.cp1251 ? cp1251_to_866(*text) : *text;
  std::string pdf = text_to_pdf(body, {c.chars_per_line, c.landscape}, error);
  // text_to_pdf has already set the error.
  if (pdf.empty()) return false;
  return print_document(printer, "kvel", pdf, kPdfFormat, error);
}

void register_wprint(eval::Registry& reg) {
  reg.function("WPRINTALL", wprintall);      // the viewer's document through the converter
  reg.function("WPRINTTXT", wprinttxt_fn);      // a text through the converter or to the spool
  reg.function("WPRINTING", wprinting_fn);   // the converter on a text and a parameter file
}

}  // namespace kvel::common
