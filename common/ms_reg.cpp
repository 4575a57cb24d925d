/*
 * Answers the script functions REGISOFFICE, REGOFFICETYPE and REGAPPNAME from the office
 * installation that office::find_office reports. Program identifiers are compared without regard
 * to case against the two known ones and mapped to kinds 1 and 2. office_registered decides from
 * the install whether a kind can be had, and office_app_name builds a display name from the
 * install's product name, converted to CP866. Each call asks find_office again.
 */
#include "common/ms_reg.h"

#include "common/cp866_text.h"
#include "common/publics.h"
#include "platform/office/finder.h"

namespace kvel::common {

using eval::Args;
using eval::Runtime;
using eval::Value;

namespace {

constexpr std::string_view kSpreadsheetId = "Excel.Application";
constexpr std::string_view kSuiteId = "com.sun.star.ServiceManager";

// Only spaces are stripped, at both ends; an all-blank text gives "". For example, "
// Excel.Application " gives "Excel.Application".
std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

// Both sides go through upper_name, so "excel.application" matches kSpreadsheetId.
bool same_id(std::string_view a, std::string_view b) {
  return eval::upper_name(a) == eval::upper_name(b);
}

// A non-number, or any number other than the two kinds, gives 0, which the callers treat as
// unknown.
int kind_of(const Value& v) {
  if (!v.is_number()) return 0;
  long k = number_of(v);
  return k == kSpreadsheetApp || k == kOfficeSuite ? static_cast<int>(k) : 0;
}

Value regisoffice(Runtime&, Args args) {
  // Kind 0 short-circuits, so office_registered is never asked about an unknown kind.
  int kind = kind_of(args[0]);
  return Value::logical(kind != 0 && office_registered(kind));
}

Value regofficetype(Runtime&, Args) {
  // The spreadsheet is checked first, so an install with Calc answers 1 even though the suite is
  // usable as well.
  if (office_registered(kSpreadsheetApp)) return Value::integer(kSpreadsheetApp);
  if (office_registered(kOfficeSuite)) return Value::integer(kOfficeSuite);
  return Value::integer(0);
}

Value regappname(Runtime& rt, Args args) {
  std::string id;
  if (args[0].is_number()) {
    int kind = kind_of(args[0]);
    if (kind == 0) return Value::string("");  // no other kind has a name to look up
    id = kind == kSpreadsheetApp ? kSpreadsheetId : kSuiteId;
  } else if (args[0].is_string()) {
    id = trimmed(args[0].as_string());
  } else {
    return Value::string("");
  }
  return Value::string(office_app_name(rt, id));
}

}  // namespace

// The spreadsheet kind also needs Calc in the install; the suite needs only a usable install.
bool office_registered(int kind) {
  office::Install in = office::find_office();
  if (kind == kSpreadsheetApp) return in.usable() && in.calc;
  if (kind == kOfficeSuite) return in.usable();
  return false;
}

std::string office_app_name(Runtime& rt, std::string_view identifier) {
  int kind = same_id(identifier, kSpreadsheetId) ? kSpreadsheetApp
             : same_id(identifier, kSuiteId)    ? kOfficeSuite
                                                : 0;
  // An unknown identifier, or a known one whose kind is not installed, gives "".
  if (kind == 0 || !office_registered(kind)) return "";
  office::Install in = office::find_office();
  std::string product = in.product.empty() ? "LibreOffice" : in.product;
  if (kind == kOfficeSuite) return to866(product + " Service Manager");
  // "LibreOffice 7.4" names its spreadsheet "LibreOffice Calc 7.4".
  size_t blank = product.find(' ');
  // A product name with no blank gets " Calc" appended, so "LibreOffice" gives "LibreOffice Calc".
  if (blank == std::string::npos) return to866(product + " Calc");
  // "Calc" goes after the first word, so "LibreOffice 7.4" (blank at 11) gives "LibreOffice" + "
  // Calc" + " 7.4".
  return to866(product.substr(0, blank) + " Calc" + product.substr(blank));
}

void register_ms_reg(eval::Registry& reg) {
  reg.function("REGISOFFICE", regisoffice);      // is the office program of that kind installed
  reg.function("REGOFFICETYPE", regofficetype);  // 1 spreadsheet, 2 office suite, 0 none
  reg.function("REGAPPNAME", regappname);        // display name of an installed office program
}

}  // namespace kvel::common
