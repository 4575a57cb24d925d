// The fixed-asset functions the description calls from its expressions:
// accounting periods (DL_PER), depreciation of the current asset card by its
// rate or its useful life (IZNOS1, IZNOS2 and their one-step forms), safe
// evaluation of expression text (LER_FMAC) and the asset's change history
// (IZM_OST). The card is the current record of the selected area; the
// history is the table open under the alias IZM, ordered by
// STR(SCH, 9) + STR(INV, 10) + DTOS(DATS).
#pragma once

#include <cstdint>

#include "platform/eval/registry.h"

namespace kvel::domain {

// The accounting period after the one that ended on `last_end`, in the year
// of `year_start`, with `per_year` periods a year.
struct Period {
  int32_t start = 0;
  int32_t end = 0;
  int status = 0;  // 0 a period; 1 the day after last_end opens no month of the year; 2 no period
};
Period dl_per(int32_t year_start, int32_t last_end, double per_year);

// The end of the step that starts on `start` and spans `months` months,
// never past 31 December of the start's year nor past `to`. Pre: months >= 1.
int32_t step_end(int32_t start, int32_t to, int months);

void register_domain(eval::Registry& reg);

}  // namespace kvel::domain
