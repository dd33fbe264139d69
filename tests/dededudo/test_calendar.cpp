// Calendar and clock conversions.  Reference values: the civil calendar (dates and weekdays as
// given by std::chrono, which computes them independently) and the worked values of the
// library's documentation of each routine.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dededudo/calendar.hpp"
#include "dededudo/short_names.hpp"
#include "support/library_capture.hpp"

using namespace dededudo;
using std::int32_t;

namespace {

struct Ymd {
  int32_t y, m, d;
  bool operator==(const Ymd&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Ymd& v) {
  return os << v.y << "-" << v.m << "-" << v.d;
}

// Days since 1 January 1950 and weekday (1 = Monday) by std::chrono.
int64_t chrono_jd50(int32_t y, int32_t m, int32_t d) {
  using namespace std::chrono;
  // Builds a `sys_days` from the civil date and subtracts 1 January 1950, so that day is 0; for
  // example, 2000-01-01 gives 50*365 plus 12 leap days (1952 to 1996), which is 18262.
  const sys_days day = year{y} / month{static_cast<unsigned>(m)} / static_cast<unsigned>(d);
  const sys_days epoch = year{1950} / January / 1;
  return (day - epoch).count();
}

int32_t chrono_weekday(int32_t y, int32_t m, int32_t d) {
  using namespace std::chrono;
  const sys_days day = year{y} / month{static_cast<unsigned>(m)} / static_cast<unsigned>(d);
  // `iso_encoding` numbers Monday 1 through Sunday 7, the same scale `cv_date_to_dotw` is checked
  // against, so Sunday is 7 and never 0.
  return static_cast<int32_t>(weekday{day}.iso_encoding());
}

}  // namespace

// 1900 and 2100 are divisible by 100 but not 400, so they are common years with a 28-day February;
// 2000 and 2400 are divisible by 400, so they are leap years.
TEST(Calendar, LeapYearsAndMonthLengths) {
  struct Case { int32_t year, leap, feb; };
  for (const Case c : {Case{1900, 0, 28}, Case{2000, 1, 29}, Case{2023, 0, 28}, Case{2024, 1, 29},
                       Case{2100, 0, 28}, Case{2400, 1, 29}}) {
    // Outputs start at -1 so a routine that leaves them unwritten fails the comparison.
    int32_t ileap = -1, nb = -1;
    cp_leap_year(c.year, ileap);
    cp_nbday_in_month(c.year, 2, nb);
    EXPECT_EQ(ileap, c.leap) << c.year;
    EXPECT_EQ(nb, c.feb) << c.year;
  }
  // April checks a non-February month, which does not depend on the leap rule.
  int32_t nb = 0;
  cp_nbday_in_month(2023, 4, nb);
  EXPECT_EQ(nb, 30);
}

// Each date is converted to a day of year and back; for example, 2024-03-01 is 31 + 29 + 1 = 61,
// while 1900-03-01 is 60 because 1900 is not a leap year.
TEST(Calendar, DayOfYearBothWays) {
  struct Case { Ymd date; int32_t doy; };
  const Case cases[] = {
      {{2024, 3, 1}, 61},   {{2023, 12, 31}, 365}, {{2024, 12, 31}, 366}, {{2024, 2, 29}, 60},
      {{2023, 1, 1}, 1},    {{2000, 3, 1}, 61},    {{1900, 3, 1}, 60},
  };
  for (const Case& c : cases) {
    int32_t doy = 0;
    cv_date_to_doty(c.date.y, c.date.m, c.date.d, doy);
    EXPECT_EQ(doy, c.doy) << c.date;
    // The year is an input of the inverse, so only month and day are zeroed and must be filled in
    // by `cv_doty_to_date`.
    Ymd back{c.date.y, 0, 0};
    cv_doty_to_date(c.doy, c.date.y, back.m, back.d);
    EXPECT_EQ(back, c.date);
  }
  // A day of 0 or less counts back from the month's start: day 0 of March is 28 February.
  int32_t doy = 0;
  // The day is added to the month's offset without wrapping: 31 + 28 + 0 = 59, and January day -5
  // gives 0 + (-5) = -5 rather than a date in the previous year.
  cv_date_to_doty(2023, 3, 0, doy);
  EXPECT_EQ(doy, 59);
  cv_date_to_doty(2023, 1, -5, doy);
  EXPECT_EQ(doy, -5);
}

// jd50 counts days from 1950-01-01 as 0 and jd00 from 2000-01-01 as 0, so the two differ by the
// constant 18262. 3000-12-31 (383869) is the last day accepted; the next one is refused in
// Refusals.
TEST(Calendar, DayCountAnchors) {
  struct Case { Ymd date; int32_t jd50; };
  const Case cases[] = {
      {{1950, 1, 1}, 0},        {{1950, 12, 31}, 364},   {{1999, 12, 31}, 18261},
      {{2000, 1, 1}, 18262},    {{2001, 1, 1}, 18628},   {{3000, 12, 31}, 383869},
  };
  for (const Case& c : cases) {
    // The -99 sentinels show up if either routine writes nothing.
    int32_t jd50 = -99, jd00 = -99;
    cv_date_to_jul1950(c.date.y, c.date.m, c.date.d, jd50);
    cv_date_to_jul2000(c.date.y, c.date.m, c.date.d, jd00);
    EXPECT_EQ(jd50, c.jd50) << c.date;
    EXPECT_EQ(jd00, c.jd50 - 18262) << c.date;
    Ymd a{}, b{};
    cv_jul1950_to_date(c.jd50, a.y, a.m, a.d);
    cv_jul2000_to_date(c.jd50 - 18262, b.y, b.m, b.d);
    EXPECT_EQ(a, c.date);
    EXPECT_EQ(b, c.date);
  }
}

// Every 97th day from 1950 to 3000 against std::chrono: the count, its inverse and the weekday.
TEST(Calendar, DayCountsAndWeekdaysAgreeWithCivilCalendar) {
  // Samples every 97th day up to the last accepted day. Since 97 mod 7 is 6, successive samples
  // land on different weekdays. ASSERT stops at the first mismatch instead of reporting thousands.
  for (int32_t jd = 0; jd <= 383869; jd += 97) {
    Ymd d{};
    cv_jul1950_to_date(jd, d.y, d.m, d.d);
    // The library's date is checked against the independent chrono count first. The round trip and
    // weekday are then checked on that date.
    ASSERT_EQ(chrono_jd50(d.y, d.m, d.d), jd) << d;
    int32_t back = -1, idow = 0;
    cv_date_to_jul1950(d.y, d.m, d.d, back);
    ASSERT_EQ(back, jd) << d;
    cv_date_to_dotw(d.y, d.m, d.d, idow);
    ASSERT_EQ(idow, chrono_weekday(d.y, d.m, d.d)) << d;
  }
  struct Case { Ymd date; int32_t idow; };
  // 1950-01-01 was a Sunday and maps to 7, and 2000-12-31 to 7, confirming Monday is 1 and Sunday
  // is 7.
  for (const Case c : {Case{{2001, 1, 1}, 1}, Case{{2000, 12, 31}, 7}, Case{{1950, 1, 1}, 7},
                       Case{{2000, 12, 25}, 1}, Case{{2000, 12, 26}, 2}}) {
    int32_t idow = 0;
    cv_date_to_dotw(c.date.y, c.date.m, c.date.d, idow);
    EXPECT_EQ(idow, c.idow) << c.date;
  }
}

// As the cases require, week 1 is the Monday-started week holding the year's first Thursday.
// Earlier January days are week 0 rather than the prior year's last week. Late December days keep
// their own year's 52 or 53 even where ISO would call them week 1 of the next year.
TEST(Calendar, WeekNumbers) {
  struct Case { Ymd date; int32_t week; };
  const Case cases[] = {
      {{2021, 1, 1}, 0},    // Friday before week 1
      {{2021, 1, 3}, 0},    // Sunday before week 1
      {{2021, 1, 4}, 1},    // first Monday
      {{2020, 12, 31}, 53}, // ISO would say 53 too
      {{2014, 12, 29}, 53}, // ISO week 1 of 2015, kept in 2014
      {{2024, 12, 30}, 53}, // ISO week 1 of 2025
      {{2014, 1, 1}, 1},    // Wednesday in week 1
      {{2015, 1, 1}, 1},    // Thursday: week 1 holds it
      {{2016, 1, 3}, 0},    // Sunday after a Friday 1 January
      {{2021, 12, 31}, 52},
  };
  for (const Case& c : cases) {
    // -1 is outside the valid range 0..53, so a missing write fails.
    int32_t w = -1;
    cv_date_to_weekn(c.date.y, c.date.m, c.date.d, w);
    EXPECT_EQ(w, c.week) << c.date;
  }
}

// Week 0 of 2021 and week 53 of 2020 name the same Monday, 2020-12-28, because week 0 is the
// partial week before week 1.
TEST(Calendar, MondayOfWeek) {
  struct Case { int32_t week, year; Ymd monday; };
  const Case cases[] = {
      {1, 2014, {2013, 12, 30}},  // the Monday lies in the year before: iyear is lowered
      {0, 2021, {2020, 12, 28}},  {1, 2021, {2021, 1, 4}},  {53, 2020, {2020, 12, 28}},
      {52, 2021, {2021, 12, 27}}, {2, 2014, {2014, 1, 6}},
  };
  for (const Case& c : cases) {
    // The year is both input and output: it goes in as the week's year and comes back as the
    // Monday's year.
    Ymd got{c.year, 0, 0};
    cv_weekn_to_date(c.week, got.y, got.m, got.d);
    EXPECT_EQ(got, c.monday) << "week " << c.week << " of " << c.year;
  }
}

// Hours, minutes and seconds are summed as h + m/60 + s/3600, each with its own sign, so -1 h -30
// min gives -1.5. Seconds are not limited to below 60: 3600 s gives 1.0.
TEST(Calendar, DecimalHours) {
  float h = 0.0f;
  cv_hms_to_dech(1, 30, 0, h);
  EXPECT_EQ(h, 1.5f);
  cv_hms_to_dech(-1, -30, 0, h);
  EXPECT_EQ(h, -1.5f);
  cv_hms_to_dech(0, 0, 3600, h);
  EXPECT_EQ(h, 1.0f);

  // The cases expect the magnitude reduced modulo 24 hours, so -1.5 gives 1:30:00, 25.25 gives
  // 1:15:00 and 48 gives 0:00:00. 0.99999994 h is about 3599.9998 s, whose seconds round to 60 and
  // carry through to 1:00:00.
  struct Case { float houday; int32_t h, m, s; };
  const Case cases[] = {
      {-1.5f, 1, 30, 0},      {25.25f, 1, 15, 0},     {23.5f, 23, 30, 0}, {48.0f, 0, 0, 0},
      {1.0f / 3600.0f, 0, 0, 1},
      // Seconds that round up to 60 are carried into the minutes, and 60 minutes into the hour.
      {0.99999994f, 1, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t ih = -1, im = -1, is = -1;
    cv_dech_to_hms(c.houday, ih, im, is);
    // Comparing vectors reports all three fields at once on failure.
    EXPECT_EQ((std::vector<int32_t>{ih, im, is}), (std::vector<int32_t>{c.h, c.m, c.s}))
        << c.houday;
  }
}

// The result is ((h*60 + m)*60 + s)*1000 + ms, so 23:59:59.999 gives 86399999. 596 hours gives
// 2145600000, which still fits in int32; 597 hours is refused in Refusals.
TEST(Calendar, MillisecondsOfDay) {
  int32_t ms = 0;
  cv_dhms_to_msotd(23, 59, 59, 999, ms);
  EXPECT_EQ(ms, 86399999);
  cv_dhms_to_msotd(596, 0, 0, 0, ms);
  EXPECT_EQ(ms, 2145600000);

  // Out-of-day values are reduced modulo 86400000 with a two-line notice and no stop; for example,
  // 90061001 - 86400000 = 3661001, which is 1 h 1 min 1 s 1 ms.
  const std::string warn90061001 =
      " *** Dededudo/cv_msotd_to_hmsms: milday=    90061001 is > 86400000\n"
      "                       assumed:     3661001\n";
  struct Case { int32_t milday; int32_t h, m, s, ms; std::string printed; };
  // Exactly 86400000 also triggers the notice and becomes 0. Negative inputs keep the sign on
  // every field. For INT_MIN: -2147483648 + 24*86400000 = -73883648, which is -20 h, -31 min, -23
  // s and -648 ms.
  const Case cases[] = {
      {3661001, 1, 1, 1, 1, ""},
      {90061001, 1, 1, 1, 1, warn90061001},
      {86400000, 0, 0, 0, 0,
       " *** Dededudo/cv_msotd_to_hmsms: milday=    86400000 is > 86400000\n"
       "                       assumed:           0\n"},
      {-3661001, -1, -1, -1, -1, ""},
      {-90061001, -1, -1, -1, -1,
       " *** Dededudo/cv_msotd_to_hmsms: milday=   -90061001 is > 86400000\n"
       "                       assumed:    -3661001\n"},
      {std::numeric_limits<int32_t>::min(), -20, -31, -23, -648,
       " *** Dededudo/cv_msotd_to_hmsms: milday= -2147483648 is > 86400000\n"
       "                       assumed:   -73883648\n"},
  };
  for (const Case& c : cases) {
    // 9 is a value none of the cases expects, so an unwritten output is visible.
    int32_t ih = 9, im = 9, is = 9, ims = 9;
    // `capture` runs the call while recording standard output and whether the library stopped. The
    // notices above must be printed without a stop.
    const fltest::Outcome o = fltest::capture([&] { cv_msotd_to_hmsms(c.milday, ih, im, is, ims); });
    EXPECT_FALSE(o.stopped);
    EXPECT_EQ(o.printed, c.printed) << c.milday;
    EXPECT_EQ((std::vector<int32_t>{ih, im, is, ims}), (std::vector<int32_t>{c.h, c.m, c.s, c.ms}))
        << c.milday;
  }
}

// `cdoyear` is the short name and must give the same result as `cv_date_to_doty`. Its stop text
// names the long routine, so errors are reported under one name.
TEST(Calendar, ShortNameForwards) {
  int32_t a = 0, b = 0;
  cdoyear(2000, 3, 1, a);
  cv_date_to_doty(2000, 3, 1, b);
  EXPECT_EQ(a, 61);
  EXPECT_EQ(b, 61);
  const fltest::Outcome o = fltest::capture([] {
    int32_t d = 0;
    cdoyear(2000, 13, 1, d);
  });
  EXPECT_EQ(o.stop_text, "*** Dededudo/cv_date_to_doty: imonth must be >0 and <13");
}

// Every refusal: the lines on standard output and the stop text.
TEST(Calendar, Refusals) {
  // kMin and kMax push intermediate counts past 32 bits. The printed values (kMax + 18262 =
  // 2147501909, kMin - 1 = -2147483649, 597*3600000 = 2149200000) show the sums are formed wider
  // than int32 before the range check.
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  int32_t a = 0, b = 0, c = 0;
  struct Case {
    const char* what;
    // Each call is a lambda writing into the shared scratch outputs `a`, `b` and `c` by reference;
    // their values after a stop are not checked.
    std::function<void()> call;
    std::string printed;
    std::string stop_text;
  };
  // The cases pin the order of checks. `cp_nbday_in_month` checks the month before the year.
  // `cv_date_to_doty` checks the year through `cp_leap_year` first. `cv_date_to_dotw` reports
  // `cv_date_to_jul2000`'s error, and jd50 -1 fails inside `cv_doty_to_date` with idoy 0. Week 53
  // of 2021 reaches `cv_doty_to_date` as day 368.
  const std::vector<Case> cases = {
      {"leap year 1899", [&] { cp_leap_year(1899, a); },
       " *** Dededudo/cp_leap_year: iyear=         1899\n"
       " *** Dededudo/cp_leap_year: iyear must be > 1900\n",
       "*** Dededudo/cp_leap_year: iyear must be > 1900"},
      {"month 13 before a bad year", [&] { cp_nbday_in_month(1800, 13, a); },
       " *** Dededudo/cp_nbday_in_month: month=           13\n"
       " *** Dededudo/cp_nbday_in_month: month must be >0 and <13\n",
       "*** Dededudo/cp_nbday_in_month: month must be >0 and <13"},
      {"bad year before month 13", [&] { cv_date_to_doty(1899, 13, 1, a); },
       " *** Dededudo/cp_leap_year: iyear=         1899\n"
       " *** Dededudo/cp_leap_year: iyear must be > 1900\n",
       "*** Dededudo/cp_leap_year: iyear must be > 1900"},
      {"month 0", [&] { cv_date_to_doty(2023, 0, 1, a); },
       " *** Dededudo/cv_date_to_doty: imonth =            0\n"
       " *** Dededudo/cv_date_to_doty: imonth must be >0 and <13\n",
       "*** Dededudo/cv_date_to_doty: imonth must be >0 and <13"},
      {"30 February", [&] { cv_date_to_doty(2024, 2, 30, a); },
       " *** Dededudo/cv_date_to_doty: iday=           30\n"
       " *** Dededudo/cv_date_to_doty: this month has only          29 days\n",
       "*** Dededudo: error iday in cv_date_to_doty"},
      {"day 366 of a common year", [&] { cv_doty_to_date(366, 2023, a, b); },
       " *** Dededudo/cv_doty_to_date: idoy=          366\n"
       " *** Dededudo/cv_doty_to_date: iyear not a leap year\n"
       "                       no more than 365 day\n",
       "*** Dededudo/cv_doty_to_date: iyear not a leap year"},
      {"day of year 0", [&] { cv_doty_to_date(0, 2024, a, b); },
       " *** Dededudo/cv_doty_to_date: idoy=            0\n"
       " *** Dededudo/cv_doty_to_date: idoy must be > 0\n",
       "*** Dededudo/cv_doty_to_date: idoy must be > 0"},
      {"day 367 of a leap year", [&] { cv_doty_to_date(367, 2024, a, b); },
       " *** Dededudo/cv_doty_to_date: idoy=          367\n"
       " *** Dededudo/cv_doty_to_date: idoy must be < 367\n",
       "*** Dededudo/cv_doty_to_date: idoy must be < 367"},
      {"jd50 of 1949", [&] { cv_date_to_jul1950(1949, 12, 31, a); },
       " *** Dededudo/cv_date_to_jul1950: iyear=         1949\n"
       " *** Dededudo/cv_date_to_jul1950: iyear must be > 1950\n",
       "*** Dededudo/cv_date_to_jul1950: iyear must be > 1950"},
      {"jd00 of 1949", [&] { cv_date_to_jul2000(1949, 1, 1, a); },
       " *** Dededudo/cv_date_to_jul2000: iyear=         1949\n"
       " *** Dededudo/cv_date_to_jul2000: iyear must be > 1950\n",
       "*** Dededudo/cv_date_to_jul2000: iyear must be > 1950"},
      {"weekday of 1949", [&] { cv_date_to_dotw(1949, 6, 1, a); },
       " *** Dededudo/cv_date_to_jul2000: iyear=         1949\n"
       " *** Dededudo/cv_date_to_jul2000: iyear must be > 1950\n",
       "*** Dededudo/cv_date_to_jul2000: iyear must be > 1950"},
      {"jd50 beyond 3000", [&] { cv_jul1950_to_date(383870, a, b, c); },
       " *** Dededudo/cv_jul1950_to_date: jd50=       383870\n"
       " *** Dededudo/cv_jul1950_to_date: jd50 leads year > 3000\n",
       "*** Dededudo/cv_jul1950_to_date: jd50 leads year > 3000"},
      {"negative jd50", [&] { cv_jul1950_to_date(-1, a, b, c); },
       " *** Dededudo/cv_doty_to_date: idoy=            0\n"
       " *** Dededudo/cv_doty_to_date: idoy must be > 0\n",
       "*** Dededudo/cv_doty_to_date: idoy must be > 0"},
      {"largest jd00 shows its jd50", [&] { cv_jul2000_to_date(kMax, a, b, c); },
       " *** Dededudo/cv_jul1950_to_date: jd50=   2147501909\n"
       " *** Dededudo/cv_jul1950_to_date: jd50 leads year > 3000\n",
       "*** Dededudo/cv_jul1950_to_date: jd50 leads year > 3000"},
      {"jd50 below 32 bits", [&] { cv_date_to_jul1950(1950, 1, kMin, a); },
       " *** Dededudo/cv_date_to_jul1950: jd50=  -2147483649\n"
       " *** Dededudo/cv_date_to_jul1950: jd50 out of 32-bit range\n",
       "*** Dededudo/cv_date_to_jul1950: jd50 out of 32-bit range"},
      {"jd50 above 32 bits", [&] { cv_date_to_jul1950(kMax, 1, 1, a); },
       " *** Dededudo/cv_date_to_jul1950: jd50= 784351583717\n"
       " *** Dededudo/cv_date_to_jul1950: jd50 out of 32-bit range\n",
       "*** Dededudo/cv_date_to_jul1950: jd50 out of 32-bit range"},
      {"jd00 below 32 bits", [&] { cv_date_to_jul2000(1951, 1, kMin, a); },
       " *** Dededudo/cv_date_to_jul2000: jd00=  -2147501546\n"
       " *** Dededudo/cv_date_to_jul2000: jd00 out of 32-bit range\n",
       "*** Dededudo/cv_date_to_jul2000: jd00 out of 32-bit range"},
      {"week 54", [&] { a = 2021; cv_weekn_to_date(54, a, b, c); },
       " *** Dededudo/cv_weekn_to_date: iweek=           54\n"
       " *** Dededudo/cv_weekn_to_date: iweek must be >=0 and <54\n",
       "*** Dededudo/cv_weekn_to_date: iweek must be >=0 and <54"},
      {"week -1", [&] { a = 2021; cv_weekn_to_date(-1, a, b, c); },
       " *** Dededudo/cv_weekn_to_date: iweek=           -1\n"
       " *** Dededudo/cv_weekn_to_date: iweek must be >=0 and <54\n",
       "*** Dededudo/cv_weekn_to_date: iweek must be >=0 and <54"},
      {"week 53 of a 52-week year", [&] { a = 2021; cv_weekn_to_date(53, a, b, c); },
       " *** Dededudo/cv_doty_to_date: idoy=          368\n"
       " *** Dededudo/cv_doty_to_date: iyear not a leap year\n"
       "                       no more than 365 day\n",
       "*** Dededudo/cv_doty_to_date: iyear not a leap year"},
      {"milliseconds beyond 32 bits", [&] { cv_dhms_to_msotd(597, 0, 0, 0, a); },
       " *** Dededudo/cv_dhms_to_msotd: milday=   2149200000\n"
       " *** Dededudo/cv_dhms_to_msotd: milday out of 32-bit range\n",
       "*** Dededudo/cv_dhms_to_msotd: milday out of 32-bit range"},
      {"decimal hours not a number", [&] { cv_dech_to_hms(std::nanf(""), a, b, c); },
       " *** Dededudo/cv_dech_to_hms: houday=              NAN\n"
       " *** Dededudo/cv_dech_to_hms: houday out of range\n",
       "*** Dededudo/cv_dech_to_hms: houday out of range"},
      {"decimal hours too large", [&] { cv_dech_to_hms(-1.0e12f, a, b, c); },
       " *** Dededudo/cv_dech_to_hms: houday=  -9.99999996E+11\n"
       " *** Dededudo/cv_dech_to_hms: houday out of range\n",
       "*** Dededudo/cv_dech_to_hms: houday out of range"},
  };
  // Every case must stop, print exactly the listed lines and leave exactly the listed stop text; a
  // mismatch names the case by its description.
  for (const Case& k : cases) {
    const fltest::Outcome o = fltest::capture(k.call);
    EXPECT_TRUE(o.stopped) << k.what;
    EXPECT_EQ(o.printed, k.printed) << k.what;
    EXPECT_EQ(o.stop_text, k.stop_text) << k.what;
  }
}
