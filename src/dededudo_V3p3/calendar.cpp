// Calendar and clock conversions: leap years, month lengths, day of year, day counts since 1950
// and 2000, day of the week, week numbers, and the clock in decimal hours or milliseconds.
#include "dededudo/calendar.hpp"
#include "calendar_core.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/channels.hpp"
#include "common/format.hpp"
#include "common/stop.hpp"

namespace dededudo {

namespace {

// Lengths for a common year; month_length swaps in 29 for February when the year is a leap year.
constexpr std::int32_t kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Highest day count that the year walk reaches: 31 December 3000.
constexpr std::int64_t kLastJd50 = 383869;

// Bounds used by fits_int32 to check each 64-bit result before it is narrowed to an int32 output.
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Every public conversion that can leave 32 bits computes in int64 and passes through this test
// before the cast.
bool fits_int32(std::int64_t v) { return v >= kInt32Min && v <= kInt32Max; }

// Diagnostic lines of a refusal, then the stop with its text.
[[noreturn]] void refuse(const std::string& first, const std::string& second,
                         std::string_view stop_text) {
  // Both lines are printed before the stop, so the diagnostic appears even though the call does
  // not return.
  flcommon::print_line(first);
  flcommon::print_line(second);
  flcommon::stop(stop_text);
}

// The common refusal: "<prefix>name= <value>", then "<prefix><reason>", which is also the stop
// text.
[[noreturn]] void refuse_value(std::string_view routine, std::string_view label, long long value,
                               std::string_view reason) {
  // For routine "cp_leap_year" the prefix is "*** Dededudo/cp_leap_year: ", shared by both printed
  // lines.
  const std::string prefix = "*** Dededudo/" + std::string(routine) + ": ";
  const std::string second = prefix + std::string(reason);
  // The first line shows the label and the offending value; the second line, prefix plus reason,
  // is also the text handed to stop.
  refuse(flcommon::free_line(prefix + std::string(label), value), flcommon::free_line(second),
         second);
}

// Month length with February set for the year's leap flag.
std::int32_t month_length(std::int32_t imonth, std::int32_t ileap) {
  // Indexes kMonthLength by imonth - 1, so imonth is expected in 1..12; the public callers that
  // stop on bad input check the month before calling.
  if (imonth == 2) return ileap == 1 ? 29 : 28;
  return kMonthLength[imonth - 1];
}

// Date of a day count since 1950 held in 64 bits (so that jd00 + 18262 cannot overflow); the
// refusals name cv_jul1950_to_date and show this count.
void jul1950_to_date(std::int64_t jd50, std::int32_t& iyear, std::int32_t& imonth,
                     std::int32_t& iday) {
  // Count of days before the current year: -1 for 1950.
  std::int64_t before = -1;
  // Walks whole years, keeping through as the count of the year's last day. For jd50 = 0, 1950
  // gives through = 364, the day of year is 0 - (-1) = 1, so 1 January 1950. For jd50 = 365, 1950
  // is passed and 1951 gives day 1, so 1 January 1951. A negative count stops in the first year
  // with a day of year below 1, which cv_doty_to_date refuses.
  for (std::int32_t year = 1950; year <= 3000; ++year) {
    std::int32_t ileap = 0;
    // Years here start at 1950, so the 1900 limit in cp_leap_year is never reached.
    cp_leap_year(year, ileap);
    const std::int64_t through = before + (ileap == 1 ? 366 : 365);
    if (through >= jd50) {
      iyear = year;
      // jd50 >= jd00 minimum + 18262 here, so the day of year fits 32 bits.
      cv_doty_to_date(static_cast<std::int32_t>(jd50 - before), year, imonth, iday);
      return;
    }
    before = through;
  }
  // Reached only when the count lies past 31 December 3000.
  refuse_value("cv_jul1950_to_date", "jd50= ", jd50, "jd50 leads year > 3000");
}

}  // namespace

// Gregorian rule: a century year is a leap year only when divisible by 400, so 1900 gives 0, 2000
// gives 1 and 2024 gives 1. Years below 1900 stop before ileap is set.
void cp_leap_year(std::int32_t iyear, std::int32_t& ileap) {
  if (iyear < 1900) {
    refuse_value("cp_leap_year", "iyear= ", iyear, "iyear must be > 1900");
  }
  if (iyear % 100 == 0) {
    ileap = iyear % 400 == 0 ? 1 : 0;
  } else {
    ileap = iyear % 4 == 0 ? 1 : 0;
  }
}

// The month is checked first; the year is then checked inside cp_leap_year.
void cp_nbday_in_month(std::int32_t iyear, std::int32_t imonth, std::int32_t& nbday) {
  if (imonth < 1 || imonth > 12) {
    refuse_value("cp_nbday_in_month", "month= ", imonth, "month must be >0 and <13");
  }
  std::int32_t ileap = 0;
  cp_leap_year(iyear, ileap);
  nbday = month_length(imonth, ileap);
}

// The year check in cp_leap_year runs before the month check, so a bad year is reported first. For
// 1 March 2024: 1 + 31 + 29 = 61.
void cv_date_to_doty(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                     std::int32_t& idoy) {
  std::int32_t ileap = 0;
  cp_leap_year(iyear, ileap);
  if (imonth < 1 || imonth > 12) {
    refuse_value("cv_date_to_doty", "imonth = ", imonth, "imonth must be >0 and <13");
  }
  const std::int32_t length = month_length(imonth, ileap);
  // The upper limit follows the year's own February, so 29 February passes only in a leap year.
  if (iday > length) {
    refuse(flcommon::free_line("*** Dededudo/cv_date_to_doty: iday= ", iday),
           flcommon::free_line("*** Dededudo/cv_date_to_doty: this month has only", length,
                               " days"),
           "*** Dededudo: error iday in cv_date_to_doty");
  }
  // iday <= 31 here, so adding at most 335 days cannot overflow.
  std::int32_t doy = iday;
  for (std::int32_t m = 1; m < imonth; ++m) doy += month_length(m, ileap);
  idoy = doy;
}

// Checks run in order: a day over 365 in a common year, then below 1, then over 366, each with its
// own message. For idoy = 60 the walk gives 29 February in 2024 (31 + 29 reaches 60) but 1 March
// in 2023 (31 + 28 = 59 falls short).
void cv_doty_to_date(std::int32_t idoy, std::int32_t iyear, std::int32_t& imonth,
                     std::int32_t& iday) {
  std::int32_t ileap = 0;
  cp_leap_year(iyear, ileap);
  if (idoy > 365 && ileap == 0) {
    const std::string second = "*** Dededudo/cv_doty_to_date: iyear not a leap year";
    flcommon::print_line(flcommon::free_line("*** Dededudo/cv_doty_to_date: idoy= ", idoy));
    flcommon::print_line(flcommon::free_line(second));
    flcommon::print_line(flcommon::free_line(std::string(22, ' ') + "no more than 365 day"));
    flcommon::stop(second);
  }
  if (idoy < 1) {
    refuse_value("cv_doty_to_date", "idoy= ", idoy, "idoy must be > 0");
  }
  // A leap year has 366 days: a later day would walk past December.
  if (idoy > 366) {
    refuse_value("cv_doty_to_date", "idoy= ", idoy, "idoy must be < 367");
  }
  std::int32_t total = 0;
  // After the checks idoy lies in 1..365 or 1..366, so the walk always stops by December.
  for (std::int32_t m = 1; m <= 12; ++m) {
    const std::int32_t length = month_length(m, ileap);
    if (total + length >= idoy) {
      imonth = m;
      iday = idoy - total;
      return;
    }
    total += length;
  }
}

// Counts from day 0 on 1 January 1950. For 1 January 2000: 50 years give 18250 days,
// leaps_through(1999) - leaps_through(1949) = 484 - 472 = 12 leap days (1952 to 1996), so jd50 =
// 18262.
void cv_date_to_jul1950(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                        std::int32_t& jd50) {
  if (iyear < 1950) {
    refuse_value("cv_date_to_jul1950", "iyear= ", iyear, "iyear must be > 1950");
  }
  std::int32_t idoy = 0;
  cv_date_to_doty(iyear, imonth, iday, idoy);
  // Days of the whole years 1950 .. iyear-1: 365 each plus one per leap year among them (the
  // same sum as adding 366 or 365 year by year).
  const auto leaps_through = [](std::int64_t y) { return y / 4 - y / 100 + y / 400; };
  const std::int64_t years = static_cast<std::int64_t>(iyear) - 1950;
  const std::int64_t days = 365 * years + leaps_through(static_cast<std::int64_t>(iyear) - 1) -
                            leaps_through(1949);
  const std::int64_t count = (static_cast<std::int64_t>(idoy) - 1) + days;
  // A very large year can push the count beyond int32; it is refused rather than wrapped.
  if (!fits_int32(count)) {
    refuse_value("cv_date_to_jul1950", "jd50= ", count, "jd50 out of 32-bit range");
  }
  jd50 = static_cast<std::int32_t>(count);
}

// Widens to 64 bits so that the shared walk handles both the 1950 and 2000 counts.
void cv_jul1950_to_date(std::int32_t jd50, std::int32_t& iyear, std::int32_t& imonth,
                        std::int32_t& iday) {
  jul1950_to_date(jd50, iyear, imonth, iday);
}

// Shifts the 1950 count by kJd50ToJd00, checking the difference against int32 before the cast.
void cv_date_to_jul2000(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                        std::int32_t& jd00) {
  if (iyear < 1950) {
    refuse_value("cv_date_to_jul2000", "iyear= ", iyear, "iyear must be > 1950");
  }
  std::int32_t jd50 = 0;
  cv_date_to_jul1950(iyear, imonth, iday, jd50);
  const std::int64_t count = static_cast<std::int64_t>(jd50) - kJd50ToJd00;
  if (!fits_int32(count)) {
    refuse_value("cv_date_to_jul2000", "jd00= ", count, "jd00 out of 32-bit range");
  }
  jd00 = static_cast<std::int32_t>(count);
}

void cv_jul2000_to_date(std::int32_t jd00, std::int32_t& iyear, std::int32_t& imonth,
                        std::int32_t& iday) {
  // The offset is added in 64 bits, so a jd00 near the int32 limit cannot overflow before the walk
  // refuses it.
  jul1950_to_date(static_cast<std::int64_t>(jd00) + kJd50ToJd00, iyear, imonth, iday);
}

// Returns 1 for Monday through 7 for Sunday. The truncating remainder is negative before the
// reference day: 31 December 2000 gives d = -1, r = -1, r + 1 = 0, so r + 8 = 7 (Sunday). Dates
// before 1950 are refused by cv_date_to_jul2000.
void cv_date_to_dotw(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                     std::int32_t& idow) {
  // 1 January 2001 was a Monday.
  std::int32_t ref = 0;
  cv_date_to_jul2000(2001, 1, 1, ref);
  std::int32_t jd00 = 0;
  cv_date_to_jul2000(iyear, imonth, iday, jd00);
  const std::int64_t d = static_cast<std::int64_t>(jd00) - ref;
  const std::int64_t r = d - 7 * (d / 7);
  idow = static_cast<std::int32_t>(r + 1 > 0 ? r + 1 : r + 8);
}

// Gives week 1 to the week holding the year's first Thursday and week 0 to any earlier days. In
// 2024 (1 January a Monday, offset 8), 1 January gives n = -7, so week 1, and 8 January gives n =
// 0, so week 2. In 2021 (a Friday, offset 11), 1 January gives n = -14, so week 0.
void cv_date_to_weekn(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                      std::int32_t& iweek) {
  // Offset of the Monday of week 1 for 1 January on Monday .. Sunday.
  static constexpr std::int32_t kOffset[7] = {8, 7, 6, 5, 11, 10, 9};
  std::int32_t w1 = 0;
  cv_date_to_dotw(iyear, 1, 1, w1);
  std::int32_t idoty = 0;
  cv_date_to_doty(iyear, imonth, iday, idoty);
  std::int32_t idow = 0;
  cv_date_to_dotw(iyear, imonth, iday, idow);
  // Day of year of the Monday of the date's week, less the offset: a multiple of 7.
  const std::int64_t n = static_cast<std::int64_t>(idoty) - idow + 1 - kOffset[w1 - 1];
  // n is a multiple of 7, so the truncating division is exact for negative n too.
  iweek = static_cast<std::int32_t>(n / 7 + 2);
}

// iyear is read as the year asked for and may be rewritten to the previous year. The first Monday
// among 1 to 7 January anchors the count. For week 0 of 2021 the first Monday is 4 January, in
// week 1, so idoy = -7 + 4 = -3, which becomes 28 December 2020.
void cv_weekn_to_date(std::int32_t iweek, std::int32_t& iyear, std::int32_t& imonth,
                      std::int32_t& iday) {
  if (iweek < 0 || iweek > 53) {
    refuse_value("cv_weekn_to_date", "iweek= ", iweek, "iweek must be >=0 and <54");
  }
  std::int32_t first_monday = 0;
  for (std::int32_t d = 1; d <= 7; ++d) {
    std::int32_t idow = 0;
    cv_date_to_dotw(iyear, 1, d, idow);
    if (idow == 1) {
      first_monday = d;
      break;
    }
  }
  // Stops if none of the seven days came out as Monday.
  if (first_monday == 0) {
    const std::string line = "*** Dededudo/cv_weekn_to_date: error in idow computation";
    flcommon::print_line(flcommon::free_line(line));
    flcommon::stop(line);
  }
  std::int32_t iweek1 = 0;
  cv_date_to_weekn(iyear, 1, first_monday, iweek1);
  const std::int32_t idoy = (iweek - iweek1) * 7 + first_monday;
  if (idoy >= 1) {
    // A day past the year's end goes to cv_doty_to_date, which refuses it rather than moving into
    // the next year.
    cv_doty_to_date(idoy, iyear, imonth, iday);
  } else {
    iyear = iyear - 1;
    imonth = 12;
    iday = idoy + 31;
  }
}

// For 1 h 30 min 36 s: 30/60 + 1 + 36/3600 = 1.51.
void cv_hms_to_dech(std::int32_t ih, std::int32_t im, std::int32_t is, float& houday) {
  houday = (static_cast<float>(im) / 60.0f + static_cast<float>(ih)) +
           static_cast<float>(is) / 3600.0f;
}

// The sign is dropped and whole days are removed before splitting. For 25.51: hours 1.51, ih = 1,
// im = 30, then (0.51 - 0.5) * 3600 + 0.001 truncates to 36.
void cv_dech_to_hms(float houday, std::int32_t& ih, std::int32_t& im, std::int32_t& is) {
  const float x = std::fabs(houday);
  const float days = x / 24.0f;
  // Whole days are counted in 32 bits; a NaN fails this test too.
  if (!(days < 2147483648.0f)) {
    refuse(flcommon::free_line("*** Dededudo/cv_dech_to_hms: houday= ", houday),
           flcommon::free_line("*** Dededudo/cv_dech_to_hms: houday out of range"),
           "*** Dededudo/cv_dech_to_hms: houday out of range");
  }
  const float hours = x - 24.0f * static_cast<float>(static_cast<std::int32_t>(days));
  ih = static_cast<std::int32_t>(hours);
  const float f = hours - static_cast<float>(ih);
  im = static_cast<std::int32_t>(f * 60.0f);
  const std::int32_t sec =
      static_cast<std::int32_t>((f - static_cast<float>(im) / 60.0f) * 3600.0f + 0.001f);
  // A rounding that reaches 60 seconds carries into the minutes, and 60 minutes carries into the
  // hour.
  if (sec == 60) {
    is = 0;
    im = im + 1;
    if (im == 60) {
      im = 0;
      ih = ih + 1;
    }
  } else {
    is = sec;
  }
}

// For 1 h 2 min 3 s 4 ms: 3600000 + 120000 + 3000 + 4 = 3723004. Fields are not range-checked;
// only the total must fit 32 bits.
void cv_dhms_to_msotd(std::int32_t ih, std::int32_t im, std::int32_t is, std::int32_t ims,
                      std::int32_t& milday) {
  const std::int64_t total = static_cast<std::int64_t>(ih) * 3600000 +
                             static_cast<std::int64_t>(im) * 60000 +
                             static_cast<std::int64_t>(is) * 1000 + ims;
  if (!fits_int32(total)) {
    refuse_value("cv_dhms_to_msotd", "milday= ", total, "milday out of 32-bit range");
  }
  milday = static_cast<std::int32_t>(total);
}

// Whole days are dropped with a notice: 90000000 gives nj = 1 and keeps 3600000, that is
// 1:00:00.000. With truncating division a negative milday leaves negative fields, e.g. -1 gives
// ims = -1.
void cv_msotd_to_hmsms(std::int32_t milday, std::int32_t& ih, std::int32_t& im, std::int32_t& is,
                       std::int32_t& ims) {
  constexpr std::int32_t kDay = 86400000;
  const std::int32_t nj = milday / kDay;
  const std::int32_t value = milday - nj * kDay;
  if (nj != 0) {
    flcommon::print_line(flcommon::free_line("*** Dededudo/cv_msotd_to_hmsms: milday=", milday,
                                             " is > 86400000"));
    flcommon::print_line(flcommon::free_line(std::string(22, ' ') + "assumed:", value));
  }
  ih = value / 3600000;
  const std::int32_t rest_h = value - ih * 3600000;
  im = rest_h / 60000;
  const std::int32_t rest_m = rest_h - im * 60000;
  is = rest_m / 1000;
  ims = rest_m - is * 1000;
}

// Same rule as cp_leap_year but with no lower year limit and no stop.
bool leap_year(std::int32_t iyear) {
  if (iyear % 100 == 0) return iyear % 400 == 0;
  return iyear % 4 == 0;
}

std::int32_t month_days(std::int32_t iyear, std::int32_t imonth) {
  return month_length(imonth, leap_year(iyear) ? 1 : 0);
}

// Returns false instead of stopping; the month is tested before month_days, so it is never indexed
// with a bad month.
bool date_valid(std::int32_t iyear, std::int32_t imonth, std::int32_t iday) {
  return imonth >= 1 && imonth <= 12 && iday >= 1 && iday <= month_days(iyear, imonth);
}

// Performs no checks; the caller supplies a valid date.
std::int32_t day_of_year(std::int32_t iyear, std::int32_t imonth, std::int32_t iday) {
  const std::int32_t ileap = leap_year(iyear) ? 1 : 0;
  std::int32_t doy = iday;
  for (std::int32_t m = 1; m < imonth; ++m) doy += month_length(m, ileap);
  return doy;
}

namespace {
// Leap days in the years 1 .. y (proleptic Gregorian count; y may be 0 or negative).
std::int64_t leaps_through(std::int64_t y) {
  // Floor division: fdiv(-1, 4) is 0 - 1 = -1, where plain / would give 0.
  const auto fdiv = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && (a < 0)); };
  return fdiv(y, 4) - fdiv(y, 100) + fdiv(y, 400);
}
}  // namespace

// Day 0 is 1 January 1970. For 1 January 2000: 365 * 30 + leaps_through(1999) -
// leaps_through(1969) = 10950 + 484 - 477 = 10957.
std::int64_t days_from_1970(std::int32_t iyear, std::int32_t imonth, std::int32_t iday) {
  const std::int64_t y = iyear;
  const std::int64_t before_year = 365 * (y - 1970) + leaps_through(y - 1) - leaps_through(1969);
  return before_year + day_of_year(iyear, imonth, iday) - 1;
}

void date_from_1970(std::int64_t days, std::int32_t& iyear, std::int32_t& imonth,
                    std::int32_t& iday) {
  // A first guess of the year from the mean Gregorian year (146097 days in 400 years), then
  // corrected by whole years (at most one or two).
  const std::int64_t d400 = days * 400;
  // Rounds the quotient down for negative counts. For days = -1 the guess is 1969; its 1 January
  // is day -365, so the day of year is 365, giving 31 December 1969.
  std::int64_t y = 1970 + (d400 >= 0 ? d400 / 146097 : -((-d400 + 146096) / 146097));
  while (days_from_1970(static_cast<std::int32_t>(y), 1, 1) > days) --y;
  while (days_from_1970(static_cast<std::int32_t>(y + 1), 1, 1) <= days) ++y;
  // Day of year from 1 onward, counted from the corrected year's 1 January.
  std::int32_t doy = static_cast<std::int32_t>(days - days_from_1970(static_cast<std::int32_t>(y), 1, 1)) + 1;
  const std::int32_t ileap = leap_year(static_cast<std::int32_t>(y)) ? 1 : 0;
  std::int32_t m = 1;
  // Subtracts whole months until the remainder fits, so doy ends as the day of the month.
  while (doy > month_length(m, ileap)) {
    doy -= month_length(m, ileap);
    ++m;
  }
  iyear = static_cast<std::int32_t>(y);
  imonth = m;
  iday = doy;
}

}  // namespace dededudo
