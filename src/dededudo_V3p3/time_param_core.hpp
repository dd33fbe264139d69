// The time parameters' arithmetic without diagnostics, for the classic routines, the value forms
// and the array entry points.
#pragma once

#include <cstdint>

#include "dededudo/time_param.hpp"

namespace dededudo {

// Steps 2 to 18 of the time parameters for a year, day of year and time of day, into p.
// Returns 0, or the number (1 to 9) of the first geometry check that failed, in which case p is
// partly filled.  The year must lie in 1901..2099 (not checked here).
int fill_time_params(TimeParams& p, std::int32_t iyear, std::int32_t idoy, std::int32_t ih,
                     std::int32_t im, std::int32_t is);

// The sun direction in GEI (gs) and GEO (ps) alone, bit for bit those of fill_time_params.
void sun_directions(std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im,
                    std::int32_t is, float gs[3], float ps[3]);

// Stop text of a failed geometry check 1 to 9.
const char* time_param_check_text(int check);

// True when cp_time_param accepts the date without a refusal: year 1901..2099, month 1..12,
// day up to the month's length (a day of 0 or less counts back into the month before).
bool instant_accepted(std::int32_t iyear, std::int32_t imonth, std::int32_t iday);

// cp_time_param's computation as a value: the date's refusals and the sun position's year
// refusal through the library's diagnostics (printed, or thrown under a flcommon::RefusalScope), the
// dipole table's warning only when `warn`, a failed geometry check as a stop.
TimeParams checked_time_params(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                               std::int32_t ih, std::int32_t im, std::int32_t is, bool warn);

}  // namespace dededudo
