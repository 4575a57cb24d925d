// Printing the viewer's document: the unit loop that sends the text with the
// profile's sequences to a raw print job (page breaks paused on, ejected or
// marked on continuous paper), and the converter path of printers whose
// profile says "WINDOWS-": a parameter file and a text file, turned by our
// converter into a PDF job of the platform's printer, or left in the spool
// directory.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eval/registry.h"

namespace kvel::eval {
class Runtime;
}

namespace kvel::common {

// The viewer's pieces (MBUF; a text counts as one piece).
std::vector<std::string> viewer_pieces(eval::Runtime& rt);
// The document from byte `offset` of piece `piece` (0-based) on, the overlap
// that begins each following piece left out.
std::string document_from(const std::vector<std::string>& pieces, size_t overlap, size_t piece,
                          size_t offset);
// The byte offset where line `line` (from 1) of the text starts; the text's
// size when it has fewer lines.
size_t line_offset(std::string_view text, long line);

struct UnitOptions {
  bool continuous = false;  // paper feed: no pause for every sheet
  bool auto_eject = false;  // the eject sequence at every page break
  std::string eject;        // the profile's "ВЫБРОС"
  bool windows = false;     // collected for the converter instead of written
};

// The interactive parts of a print run; unset hooks print straight through.
struct PrintHooks {
  // Before each unit of a raw printer: false abandons this copy.
  std::function<bool()> ready;
  // After each unit; `sheet_end` is true at a page break in pause mode:
  // false abandons this copy.
  std::function<bool(bool sheet_end)> after_unit;
  // A converter printer's collected text at a page break and at the end.
  std::function<void(std::string_view text)> flush;
};

// One copy through the unit loop. The start sequence goes in front of the
// first output while `started` is false (once per print command, not per
// copy). Returns false when a hook abandoned the copy; what was written stays.
bool print_units(std::string_view doc, const UnitOptions& opt, std::string_view start,
                 bool& started, std::string& out, const PrintHooks& hooks = {});

// The converter parameters our converter reads from the parameter file:
// Esc "(s" n "H" characters per line, Esc "&l1O" landscape ("&l0O"
// portrait), Esc "&c1P" text in code page 1251.
struct ConverterParams {
  int chars_per_line = 0;
  bool landscape = false;
  bool cp1251 = false;
};
ConverterParams parse_converter_params(std::string_view params);

// Runs the converter on the two files: the destination is the "PRINTER="
// line of cvt.cfg in `cfg_dir`, else the default printer. False with the
// reason in `error` when a file cannot be read or the job not queued.
bool run_converter(const std::string& cfg_dir, const std::string& textfile,
                   const std::string& paramfile, std::string* error);

// A text through the converter (or into the spool directory): the two files
// written, used and removed. False when a file could not be written or the
// print failed; the user has been told why.
bool wprinttxt(eval::Runtime& rt, std::string_view text, std::string_view params, bool spool);

void register_wprint(eval::Registry& reg);

}  // namespace kvel::common
