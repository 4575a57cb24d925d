// The Python program that runs beside the runner with the suite's own UNO
// binding: it starts the suite headless, keeps the UNO objects the runner
// refers to in a table of handles and answers one request per line.
#pragma once

#include <string_view>

namespace kvel::office {

// Requests and replies are JSON objects, one per line (see bridge.h).
std::string_view helper_script();

}  // namespace kvel::office
