// Finds the installed office suite (LibreOffice) and the Python binding that
// drives it. The search path is KVEL_OFFICE_PATH when that variable is set
// (an empty value finds nothing), else PATH.
#pragma once

#include <string>

namespace kvel::office {

struct Install {
  std::string soffice;      // the start script found on the search path; "" when none
  std::string program_dir;  // the suite's program directory
  std::string python;       // the Python beside soffice that has the binding; "" when none
  bool calc = false;        // the spreadsheet application is installed
  std::string product;      // "LibreOffice 7.4"; "" when unknown
  // The suite and its binding are both there.
  bool usable() const { return !soffice.empty() && !python.empty(); }
};

// Looks at the disk each time: cheap (a few stat calls), and an installation
// made while the runner runs is seen.
Install find_office();

}  // namespace kvel::office
