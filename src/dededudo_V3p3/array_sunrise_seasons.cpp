// Array entry points of sunrise, sunset and the seasons.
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

// ---- Sunrise, seasons ---------------------------------------------------------------------------

void sunrise_sunset_many(const Instant* dates, const float* lat, const float* lon, std::size_t n,
                         std::int32_t icor, SunriseSunset* out, Sunvdh* tracks, int threads) {
  const char* entry = "sunrise_sunset_many";
  require_pointer(entry, dates, n, "dates");
  // Dates are checked one by one before places and icor, so a bad date is named first; only year,
  // month and day are read.
  for (std::size_t i = 0; i < n; ++i) {
    const Instant& d = dates[i];
    // The accepted range is 1950-01-02 to 2099-12-30 inclusive. The clauses refuse years outside
    // 1950..2099 and also the two end days; 2099-12-31, for example, fails the last clause.
    const bool inside = date_valid(d.year, d.month, d.day) &&
                        !(d.year < 1950 || (d.year == 1950 && d.month == 1 && d.day == 1)) &&
                        !(d.year > 2099 || (d.year == 2099 && d.month == 12 && d.day == 31));
    if (!inside) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(d.year),
                    static_cast<int>(d.month), static_cast<int>(d.day));
      bad(entry, "date " + std::to_string(i) + " (" + buf +
                     ") outside 1950-01-02..2099-12-30 or not a valid date");
    }
  }
  check_places(entry, lat, lon, n);
  if (icor < 0 || icor > 3)
    bad(entry, "icor (" + std::to_string(icor) + ") must be 0, 1, 2 or 3");
  require_pointer(entry, out, n, "output");
  // min_rows 1: pieces may be as small as one row.
  parallel_rows(n, threads, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const Instant& d = dates[i];
      // tracks is optional. When given, row i gets tracks + i, so it needs n entries; when null,
      // every row gets null.
      out[i] = sunrise_sunset(d.year, d.month, d.day, lat[i], lon[i], icor,
                              tracks != nullptr ? tracks + i : nullptr);
    }
  });
}

void seasons_many(const std::int32_t* years, std::size_t n, Seasons* out, int threads) {
  const char* entry = "seasons_many";
  require_pointer(entry, years, n, "years");
  for (std::size_t i = 0; i < n; ++i) {
    // Years 1901 to 2099 inclusive; the first year out of range throws with its row index and
    // value.
    if (years[i] < 1901 || years[i] > 2099) {
      bad(entry, "year " + std::to_string(i) + " (" + std::to_string(years[i]) +
                     ") outside 1901..2099");
    }
  }
  require_pointer(entry, out, n, "output");
  parallel_rows(n, threads, 1, [&](std::size_t b, std::size_t e) {
    // One Seasons value per year, in input order.
    for (std::size_t i = b; i < e; ++i) out[i] = seasons(years[i]);
  });
}

}  // namespace dededudo
