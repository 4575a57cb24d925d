// The backup copies utility COPUN: copies of the application's tables made,
// restored and deleted through an external archiver (archiver.h) named in
// the plain-text configuration "COPUN.CFG". The archiver runs from a shell
// script "$$$.bat" through the external-command layer; the outcome is the
// process's exit code: 56 created, 57 restored, 58 deleted, 1 cancelled or
// failed. How a copy is made and restored safely: doc/backup.md.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

// "KEY=value" lines separated by `eol` (a line feed also ends a line, and a
// carriage return before it is dropped). Keys lose their blanks and are
// upper case; values are trimmed. The first line of a key counts.
std::map<std::string, std::string> parse_copun_config(std::string_view text, std::string_view eol);

// The ending of " копи" for a count: "й" for 11 to 14 (of each hundred),
// else "ю" after 1, "и" after 2 to 4, "й" otherwise.
std::string cend(long n);

// The copy name for a date (CP866 mask): the first "ДД" becomes the day, the
// first "МММ" the month's Latin abbreviation (else the first "ММ" its two
// digits), the first "ГГ" the year's last two digits.
std::string apply_name_mask(std::string_view mask, int day, int month, int year);
// The wildcard finding copies of a reading mask: "Д", "М" and "Г" become "?",
// then "." and the extension in upper case.
std::string copy_pattern(std::string_view reading_mask, std::string_view extension);
// The key copies are sorted by: year, month, day at the mask's places, then
// the other characters of the first eight positions.
std::string copy_sort_key(std::string_view name, std::string_view mask);
// A line of the copies list: the file name and, when it carries a valid
// date by the mask, "(за ...)" with the month names of the run (genitive
// after a day, nominative without).
std::string copy_entry(std::string_view name, std::string_view mask,
                       const std::vector<std::string>& genitive,
                       const std::vector<std::string>& nominative);

// The months' Latin abbreviations of the copy names, JAN to DEC.
std::vector<std::string> copy_months();

// Mount points of removable media under /media and /mnt from the text of
// /proc/mounts (octal escapes decoded), in the order listed.
std::vector<std::string> removable_mounts(std::string_view proc_mounts);

void register_copun(eval::Registry& reg);

}  // namespace kvel::common
