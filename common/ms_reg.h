// Which office programs are installed, answered from the installed
// LibreOffice: its Calc stands for the spreadsheet application
// ("Excel.Application"), the suite itself for the office-suite service
// manager ("com.sun.star.ServiceManager").
#pragma once

#include <string>
#include <string_view>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

inline constexpr int kSpreadsheetApp = 1;  // "Excel.Application"
inline constexpr int kOfficeSuite = 2;     // "com.sun.star.ServiceManager"

// Whether the automation class of that kind can be had; false for other kinds.
bool office_registered(int kind);
// The display name of a program identifier, CP866; "" when it is not registered.
std::string office_app_name(eval::Runtime& rt, std::string_view identifier);

void register_ms_reg(eval::Registry& reg);

}  // namespace kvel::common
