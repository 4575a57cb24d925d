// Printer profiles ("printer.cfg": one section per printer model with its
// control sequences) and the workstation's print settings (the "i20_" keys of
// the configuration file): reading and writing key-value text, the sections,
// the print modes and the start sequence of a print job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/eval/registry.h"

namespace kvel::eval {
class Runtime;
}

namespace kvel::common {

// Where the value of `key` stands in `text`: a line that begins with the key
// (letters in any case; a line starts at the start of the text or after a
// line feed, so CR LF and LF files both work), then one separator unless the
// key ends with "=". npos when the key or the text is empty or not found.
struct CfgValue {
  size_t begin = std::string_view::npos;
  size_t end = std::string_view::npos;  // before the line's CR LF or LF
  bool found() const { return begin != std::string_view::npos; }
};
CfgValue find_cfg_prm(std::string_view key, std::string_view text);
std::string get_cfg_prm(std::string_view key, std::string_view text);

// `text` with the value of `key` replaced by `value`; a missing key is
// appended as key + value + CR LF, after a CR LF when the text lacks one at
// its end.
std::string put_cfg_prm(std::string_view key, std::string_view value, std::string text);

// The section "[n]" of the profile text (header line included), "" when it is
// missing. A header counts only after a line break and when a line end
// follows it; the section runs to the next line that begins with "[".
std::string printer_section(long n, std::string_view profiles);

struct PrinterEntry {
  long number = 0;
  std::string name;  // "ИМЯ", or the number when that is empty
};
std::vector<PrinterEntry> list_printers(std::string_view profiles);

// A section that holds "WINDOWS-" in any case is printed through the converter.
bool is_windows_profile(std::string_view section);

struct PrintMode {
  long number = 0;
  std::string label;
  std::string sequence;
  long width_portrait = 0;
  long width_landscape = 0;
  long width(bool landscape) const { return landscape ? width_landscape : width_portrait; }
};
// Every "СЖАТИЕ" line of the section, in order.
std::vector<PrintMode> print_modes(std::string_view section);
// The label as the dialog shows it: a "~" is removed and " (до N символов)"
// added.
std::string mode_label(const PrintMode& m, bool landscape);
// The automatic choice for a text `t` characters wide with a left margin:
// the index of the first mode wide enough, else the last; -1 without modes.
int auto_mode(const std::vector<PrintMode>& modes, bool landscape, long t, long margin);

// The numeric value of a settings key read the usual way ("" is 0, leading
// blanks allowed); `first_char` reads only the first character.
long cfg_number(std::string_view key, std::string_view cfg, bool first_char = false);

// The margin sequence of "ОТСТУП": text1 "#" expression "#" text2, the
// expression evaluated with MARGIN = margin (a private of the caller made for
// the call when there is none). A failing or non-text expression gives "".
std::string margin_sequence(eval::Runtime& rt, std::string_view section, long margin);

struct StartSettings {
  long orientation = 0;  // 0 portrait, 1 landscape
  long mode = 0;         // print mode number
  long margin = 0;
  long wide = 0;         // width of the text to fit (converter printers)
  bool cp1251 = false;   // the text is in code page 1251
};
std::string start_param(eval::Runtime& rt, std::string_view section, bool windows,
                        const StartSettings& s);

// A directory name with its final separator ("" stays "").
std::string with_separator(std::string dir);
// The directory the setup table registers under `name` (NET_OPN), with its
// final separator; "" when there is none or this runner has no setup table.
std::string registered_dir(eval::Runtime& rt, std::string_view name);

// The texts of the files: "printer.cfg" from the directory registered as
// "printer" (else the current one) and the configuration file of CFGFILE. A
// missing file reads as "".
std::string read_profiles(eval::Runtime& rt);
std::string read_settings(eval::Runtime& rt);
// Writes the configuration text to CFGFILE; false (and the reason in `error`)
// when the file cannot be written.
bool write_settings(eval::Runtime& rt, std::string_view text, std::string* error);

void register_printcfg(eval::Registry& reg);

}  // namespace kvel::common
