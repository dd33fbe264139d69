// Calendar arithmetic without refusals, for the value forms and the array entry points, which
// check their dates first.  Same rules as the calendar routines (Gregorian leap years).
#pragma once

#include <cstdint>

namespace dededudo {

bool leap_year(std::int32_t iyear);
// Days in month imonth (1..12) of iyear.
std::int32_t month_days(std::int32_t iyear, std::int32_t imonth);
// True when 1 <= imonth <= 12 and 1 <= iday <= the month's length.
bool date_valid(std::int32_t iyear, std::int32_t imonth, std::int32_t iday);
// cv_date_to_doty's value for a month 1..12 and a day up to the month's length.
std::int32_t day_of_year(std::int32_t iyear, std::int32_t imonth, std::int32_t iday);
// Whole days from 1 January 1970 to the date (negative before), and back.
std::int64_t days_from_1970(std::int32_t iyear, std::int32_t imonth, std::int32_t iday);
void date_from_1970(std::int64_t days, std::int32_t& iyear, std::int32_t& imonth,
                    std::int32_t& iday);

}  // namespace dededudo
