// Array entry points of the calendar: days of dates, month and day names.
#include "dededudo/arrays.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>

#include "calendar_core.hpp"
#include "common/text.hpp"
#include "dededudo/calendar.hpp"
#include "dededudo/frames.hpp"
#include "dededudo/local_frames.hpp"
#include "dededudo/names.hpp"
#include "common/cancel.hpp"
#include "common/parallel.hpp"
#include "common/refusal.hpp"
#include "time_param_core.hpp"
#include "array_rows.hpp"

namespace dededudo {

namespace {
using namespace array_detail;
}  // namespace

// ---- Calendar -------------------------------------------------------------------------------

void calendar_many(const Instant* dates, std::size_t n, CalendarDay* out, int threads) {
  const char* entry = "calendar_many";
  // The null check applies only when n > 0, so an empty call may pass null pointers.
  require_pointer(entry, dates, n, "dates");
  // Every date is checked before anything is written, so a bad row leaves the whole output
  // untouched.
  for (std::size_t i = 0; i < n; ++i) {
    const Instant& d = dates[i];
    if (d.year < 1950 || d.year > 3000 || !date_valid(d.year, d.month, d.day)) {
      char buf[48];
      // The date is shown zero-padded in the message, e.g. year 1949, month 2, day 30 gives
      // "1949-02-30".
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(d.year),
                    static_cast<int>(d.month), static_cast<int>(d.day));
      bad(entry, "date " + std::to_string(i) + " (" + buf +
                     ") outside 1950..3000 or not a valid date");
    }
  }
  // The output pointer is checked after the dates, so a bad date is reported before a null output.
  require_pointer(entry, out, n, "output");
  // Each row writes only its own out[i] from its own dates[i], so the ranges can run concurrently.
  parallel_rows(n, threads, 1024, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const Instant& d = dates[i];
      CalendarDay& c = out[i];
      cv_date_to_doty(d.year, d.month, d.day, c.doy);
      cv_date_to_jul1950(d.year, d.month, d.day, c.jd50);
      cv_date_to_jul2000(d.year, d.month, d.day, c.jd00);
      cv_date_to_dotw(d.year, d.month, d.day, c.dow);
      cv_date_to_weekn(d.year, d.month, d.day, c.week);
    }
  });
}

std::vector<std::string> month_names(const std::int32_t* months, std::size_t n, bool french) {
  require_pointer("month_names", months, n, "months");
  for (std::size_t i = 0; i < n; ++i) {
    // All months are checked before any name is made; a month of 0 or 13 ends the call with the
    // index of its row.
    if (months[i] < 1 || months[i] > 12) {
      bad("month_names",
          "month " + std::to_string(i) + " (" + std::to_string(months[i]) + ") outside 1..12");
    }
  }
  std::vector<std::string> names(n);
  for (std::size_t i = 0; i < n; ++i) {
    char buf[16];
    std::int32_t nchar = 0;
    (french ? cp_fr_month_name : cp_en_month_name)(months[i], flcommon::Text(buf, sizeof buf),
                                                    nchar);
    names[i] = std::string(flcommon::text_trim(flcommon::Text(buf, sizeof buf)));
  }
  return names;
}

std::vector<std::string> day_names(const std::int32_t* days, std::size_t n, bool french) {
  // Unlike month_names, the day numbers are handed to the name routines without a range check
  // here.
  require_pointer("day_names", days, n, "days");
  std::vector<std::string> names(n);
  for (std::size_t i = 0; i < n; ++i) {
    char buf[16];
    std::int32_t nchar = 0;
    (french ? cp_fr_day_name : cp_en_day_name)(days[i], flcommon::Text(buf, sizeof buf), nchar);
    names[i] = std::string(flcommon::text_trim(flcommon::Text(buf, sizeof buf)));
  }
  return names;
}

}  // namespace dededudo
