// Calendar and clock conversions of the coordinate library.
//
// Gregorian dates only.  Leap years and days of year are valid from 1900 on; day counts, days of
// the week and week numbers from 1950 on.  Every value is a 32-bit signed integer except the
// decimal hours (32-bit float).  No routine keeps state between calls.
//
// A value a routine cannot use is refused in the library's way: its diagnostic lines go to
// standard output ("*** Dededudo/<routine>: ..."), then the run stops through flcommon::stop()
// with the quoted stop text (status 0).  The refusals of a called routine apply to its caller.
//
// Conventions of the values:
//   iyear   four-digit year;  imonth 1 = January .. 12 = December;  iday 1 .. month length
//   idoy    day of year, 1 for 1 January, up to 365 (366 in a leap year)
//   jd50    whole days since 1 January 1950 (0 on that day)
//   jd00    whole days since 1 January 2000 (0 on that day, negative before it); jd00 = jd50 - 18262
//   idow    day of the week, 1 = Monday .. 7 = Sunday
//   iweek   week number: weeks run Monday to Sunday, week 1 holds the year's first Thursday;
//           the days of early January before week 1 are week 0, and the last days of December
//           may be week 53 (weeks never pass into the next year)
//   ih, im, is, ims   hours, minutes, seconds, milliseconds;  houday decimal hours (float);
//   milday  milliseconds of the day (0 .. 86399999 for one day)
#pragma once

#include <cstdint>

namespace dededudo {

// Days from 1 January 1950 to 1 January 2000.
inline constexpr std::int32_t kJd50ToJd00 = 18262;

// ileap = 1 for a leap year, 0 otherwise (divisible by 4, centuries only when divisible by 400).
// Refuses iyear < 1900 ("iyear must be > 1900"; 1900 itself is accepted).
void cp_leap_year(std::int32_t iyear, std::int32_t& ileap);

// nbday = number of days in month imonth of iyear.  Refuses imonth outside 1..12 (checked before
// the year), then the years refused by cp_leap_year.
void cp_nbday_in_month(std::int32_t iyear, std::int32_t imonth, std::int32_t& nbday);

// idoy = iday + lengths of the months before imonth.  Refuses, in this order: the years of
// cp_leap_year, imonth outside 1..12, iday above the month's length.  A day of 0 or less is taken
// as it stands: day 0 of March is the last day of February.
void cv_date_to_doty(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                     std::int32_t& idoy);

// Month and day of day of year idoy in iyear.  Refuses the years of cp_leap_year, then idoy 366
// or more in a common year, idoy below 1, and idoy above 366 in a leap year.
void cv_doty_to_date(std::int32_t idoy, std::int32_t iyear, std::int32_t& imonth,
                     std::int32_t& iday);

// jd50 of a date.  Refuses iyear < 1950 ("iyear must be > 1950"; 1950 is accepted), then the
// refusals of cv_date_to_doty, then a count that does not fit 32 bits.
void cv_date_to_jul1950(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                        std::int32_t& jd50);

// Date of jd50.  Refuses jd50 beyond 31 December 3000 (383869); a negative jd50 is refused by
// cv_doty_to_date with its day of year jd50 + 1.
void cv_jul1950_to_date(std::int32_t jd50, std::int32_t& iyear, std::int32_t& imonth,
                        std::int32_t& iday);

// jd00 of a date.  Refuses iyear < 1950 with its own lines, then as cv_date_to_jul1950.
void cv_date_to_jul2000(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                        std::int32_t& jd00);

// Date of jd00: as cv_jul1950_to_date for jd50 = jd00 + 18262 (its lines show that jd50).
void cv_jul2000_to_date(std::int32_t jd00, std::int32_t& iyear, std::int32_t& imonth,
                        std::int32_t& iday);

// Day of the week, counted from Monday 1 January 2001.  Dates before 1950 are refused by
// cv_date_to_jul2000.
void cv_date_to_dotw(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                     std::int32_t& idow);

// Week number of a date (0 to 53, see above).
void cv_date_to_weekn(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                      std::int32_t& iweek);

// The Monday of week iweek of iyear.  When that Monday lies in the December before, iyear is
// lowered by one and imonth = 12.  Refuses iweek outside 0..53; a week 53 whose Monday falls in
// the next year is refused by cv_doty_to_date.
void cv_weekn_to_date(std::int32_t iweek, std::int32_t& iyear, std::int32_t& imonth,
                      std::int32_t& iday);

// houday = (im/60 + ih) + is/3600 in 32-bit float arithmetic.  No value is checked.
void cv_hms_to_dech(std::int32_t ih, std::int32_t im, std::int32_t is, float& houday);

// Hours, minutes and seconds of |houday| reduced to less than 24 hours; seconds are truncated
// after adding 0.001.  A rounded-up 60 seconds is carried into the minutes and a resulting 60
// minutes into the hours.  Refuses a houday that is not a number or whose whole days do not fit
// 32 bits (|houday| / 24 >= 2^31).
void cv_dech_to_hms(float houday, std::int32_t& ih, std::int32_t& im, std::int32_t& is);

// milday = ih*3600000 + im*60000 + is*1000 + ims.  The components are not checked; a total that
// does not fit 32 bits is refused.
void cv_dhms_to_msotd(std::int32_t ih, std::int32_t im, std::int32_t is, std::int32_t ims,
                      std::int32_t& milday);

// Hours, minutes, seconds and milliseconds of milday.  A milday of one day or more in magnitude
// is reduced by whole days (keeping its sign) with a warning on standard output, and the run goes
// on.  A negative value gives components that are each 0 or negative.
void cv_msotd_to_hmsms(std::int32_t milday, std::int32_t& ih, std::int32_t& im, std::int32_t& is,
                       std::int32_t& ims);

}  // namespace dededudo
