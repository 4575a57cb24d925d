// Small services of the procedures and the description: widening a table's
// structure, copying a record between areas, tables from structure tables,
// component paths and signature blocks from reference tables, free file
// names, wrapping and splitting texts, number texts, file error texts, the
// memory and disk window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

// CTOT: text wrapped at blanks into lines of `width`, each padded; with
// `lines` > 0 the list is cut or filled to that many.
std::vector<std::string> ctot(std::string_view text, int width, int lines = 0);
// CTOA: the parts between separators; the part after the last one is always there.
std::vector<std::string> ctoa(std::string_view text, std::string_view separator = ";");
// CFERROR's text for a DOS error number (CP866).
std::string file_error_text(int dos);
// MODIF: a name that does not exist yet, numbering the two characters before
// the extension; "" when all hundred numbers are taken. `exists` asks the disk.
template <class Exists>
std::string free_name(const std::string& name, Exists exists);

void register_service(eval::Registry& reg);

// ---------------------------------------------------------------------------

template <class Exists>
std::string free_name(const std::string& name, Exists exists) {
  size_t sep = name.find_last_of("\\/:");
  size_t start = sep == std::string::npos ? 0 : sep + 1;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < start) dot = name.size();
  std::string head = name.substr(0, dot), ext = name.substr(dot);
  // A base of fewer than two characters gets two digits of its own rather
  // than having its only character or the separator overwritten.
  if (dot - start < 2) head += "00";
  std::string candidate = name;
  for (int tries = 0; tries < 100; ++tries) {
    if (!exists(candidate)) return candidate;
    std::string two = head.substr(head.size() - 2);
    int n = (two[0] >= '0' && two[0] <= '9' && two[1] >= '0' && two[1] <= '9')
                ? (two[0] - '0') * 10 + (two[1] - '0')
                : 0;
    n = (n + 1) % 100;
    head.replace(head.size() - 2, 2, {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)});
    candidate = head + ext;
  }
  return exists(candidate) ? std::string() : candidate;
}

}  // namespace kvel::common
