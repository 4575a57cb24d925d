// Helpers for payment documents: the control key of a bank account number
// (KODER, with F923 for the part of the bank code it uses), a check digit of
// a bank code (DEKODER_MFO), and day counts of 30-day months (KOL_DNEY,
// NEW_DATA). No state, no tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/eval/registry.h"

namespace kvel::common {

// The three digits of a bank identification code that the account key uses:
// its last three, or its fifth and sixth for codes ending in 000..002.
int64_t f923(double bank_code);

// The 20-character account with its control key at the ninth character (or
// left as it stands when `write_key` is false), a letter at the sixth
// character taken in its Latin form; "" when the account holds any other
// character or has more than 20. Texts are CP866.
std::string account_key(double bank_code, std::string_view account, bool write_key);

// The code with its check digit third from the end; "" when the texts are
// not digits or the weights are shorter than the code.
std::string dekoder_mfo(std::string_view code, std::string_view weights);

// Days from d1 to d2 in 30-day months and 360-day years; a 31st counts as 31.
int64_t kol_dney(int32_t d1, int32_t d2);
// d + n days, a day before when that is a 31st. The empty date stays empty.
int32_t new_data(int32_t d, int64_t n);

void register_bank(eval::Registry& reg);

}  // namespace kvel::common
