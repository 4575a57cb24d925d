// External commands: EXECUTE quotes the program path of a command line and
// runs it, SWPRUNCMD runs a command through the command interpreter
// (/bin/sh -c) in a working directory with the screen given back to the
// terminal meanwhile, SWPERRLEV keeps the last exit code (also read from an
// "errorlvl.log" the command leaves), CMDSPLIT splits program and arguments.
// Failures are only traced: the caller always goes on.
#pragma once

#include <string>
#include <utility>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

// The program and the arguments of a command line (CP866, "\" separators).
std::pair<std::string, std::string> cmd_split(eval::Runtime& rt, const std::string& command);

// EXECUTE's quoting: the program path in double quotes when it holds blanks,
// found by trying the directories and files the command names.
std::string quote_program(eval::Runtime& rt, const std::string& command);

// Runs the command; returns the exit code it left (also kept for SWPERRLEV).
int swprun(eval::Runtime& rt, const std::string& command, long memory_kb = 600,
           const std::string& directory = "");

void register_swprun(eval::Registry& reg);

}  // namespace kvel::common
