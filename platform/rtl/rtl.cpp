/*
 * Adds the whole standard function library to one registry by calling each family's register
 * function once, one family after another.
 */
#include "platform/rtl/rtl.h"

namespace kvel::rtl {

void register_rtl(eval::Registry& reg) {
  register_strings(reg);
  register_numbers(reg);
  register_transform(reg);
  register_dates(reg);
  register_arrays(reg);
  register_files(reg);
  register_environment(reg);
  register_settings(reg);
  register_types(reg);
  register_times(reg);
  register_errors(reg);
  register_conversions(reg);
}

}  // namespace kvel::rtl
