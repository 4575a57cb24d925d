// Services of the description's expressions: the filter dialog SETFILTER and
// the filter routine SET_FILT, VALEDIT (values edited in place at screen
// positions), and the evaluation helpers FMACRO, DO_WHILE and FUPD.
#pragma once

#include <string>
#include <string_view>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"
#include "platform/eval/value.h"

namespace kvel::common {

// A value as expression text that evaluates to the same value: a text in
// quotes that no character of it can close (quotes inside become CHR()
// calls), a number's digits, a date through CTOD, a logical as .T./.F.
std::string literal_of(eval::Runtime& rt, const eval::Value& v);

// The condition with each placeholder "aVal[i]" (any letter case) replaced by
// the literal of value i.
std::string fill_placeholders(eval::Runtime& rt, std::string condition, const eval::Value& values);

void register_obr(eval::Registry& reg);

}  // namespace kvel::common
