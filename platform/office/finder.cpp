/*
 * Looks for soffice in each directory of the search path in turn and describes the first one
 * found: the real directory behind it, whether the Python beside it has the binding, whether the
 * spreadsheet library is there, and the product name. The search stops at that first soffice even
 * when its Python or binding is missing, so a later directory is never tried.
 */
#include "platform/office/finder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kvel::office {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string search_path() {
  if (const char* own = std::getenv("KVEL_OFFICE_PATH")) return own;
  const char* path = std::getenv("PATH");
  return path ? path : "";
}

// "ProductKey=LibreOffice 7.4" of the suite's bootstrap file.
std::string product_of(const fs::path& program_dir) {
  std::ifstream in(program_dir / "bootstraprc");
  std::string line;
  while (std::getline(in, line)) {
    // Strips a carriage return so that a file with CRLF line ends still matches.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // This is a starts-with test, and 11 is the length of "ProductKey=", so the rest of the line
    // is returned; no such line, or no file at all, gives "".
    if (line.rfind("ProductKey=", 0) == 0) return line.substr(11);
  }
  return "";
}

}  // namespace

Install find_office() {
  Install in;
  std::string dirs = search_path();
  size_t from = 0;
  // The <= lets a trailing empty segment be seen: for "a:" the loop visits "a" and then "", and an
  // empty search path visits one empty segment, skips it and ends.
  while (from <= dirs.size()) {
    size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    std::string dir = dirs.substr(from, to - from);
    from = to + 1;
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / "soffice";
    if (!is_file(candidate)) continue;
    std::error_code ec;
    // canonical follows links, so program_dir is where the linked file really lives while soffice
    // keeps the path as found.
    fs::path real = fs::canonical(candidate, ec);
    if (ec) continue;
    in.soffice = candidate.string();
    in.program_dir = real.parent_path().string();
    // The binding belongs to one interpreter: Debian's python3-uno serves the
    // python3 installed beside soffice, not one that comes first on PATH.
    fs::path python = fs::path(dir) / "python3";
    if (is_file(python) && is_file(fs::path(in.program_dir) / "pyuno.so")) {
      in.python = python.string();
    }
    in.calc = is_file(fs::path(in.program_dir) / "libsclo.so");
    in.product = product_of(in.program_dir);
    break;
  }
  return in;
}

}  // namespace kvel::office
