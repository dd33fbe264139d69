// The checks of the array entry points' arguments: each names the entry and the row at fault.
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

namespace dededudo::array_detail {

// ---- Checks -------------------------------------------------------------------------------

void bad(const char* entry, const std::string& what) {
  throw std::invalid_argument(std::string(entry) + ": " + what);
}

void require_pointer(const char* entry, const void* p, std::size_t n, const char* name) {
  if (n > 0 && p == nullptr) bad(entry, std::string(name) + " is null");
}

void check_frame(const char* entry, Frame f, const char* which) {
  const auto v = static_cast<std::int32_t>(f);
  if (v < 0 || v >= kFrameCount) bad(entry, std::string("unknown ") + which + " frame " + std::to_string(v));
}

// Every value of the n rows of k floats finite; the message names the row (and the column).
void check_finite(const char* entry, const float* a, std::size_t n, std::size_t k,
                  const char* name) {
  require_pointer(entry, a, n, name);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      if (!std::isfinite(a[i * k + j])) {
        std::string msg = std::string(name) + " " + std::to_string(i);
        if (k > 1) msg += " component " + std::to_string(j);
        bad(entry, msg + " is not finite");
      }
    }
  }
}

namespace {

// Latitudes within -pi/2..pi/2 and longitudes within -2 pi..2 pi (radians, in 32-bit floats: the
// float nearest pi/2 is accepted); a value in degrees by mistake is refused instead of giving the
// answer of another place.
constexpr float kHalfPi = 1.57079637f;
constexpr float kTwoPi = 6.28318548f;

std::string angle_text(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return buf;
}

}  // namespace

void check_places(const char* entry, const float* lat, const float* lon, std::size_t n) {
  check_finite(entry, lat, n, 1, "latitude");
  check_finite(entry, lon, n, 1, "longitude");
  for (std::size_t i = 0; i < n; ++i) {
    if (!(std::fabs(lat[i]) <= kHalfPi))
      bad(entry, "latitude " + std::to_string(i) + " (" + angle_text(lat[i]) +
                     ") outside -pi/2..pi/2: latitudes are in radians");
    if (!(std::fabs(lon[i]) <= kTwoPi))
      bad(entry, "longitude " + std::to_string(i) + " (" + angle_text(lon[i]) +
                     ") outside -2 pi..2 pi: longitudes are in radians");
  }
}

void check_instants(const char* entry, const Instant* t, std::size_t nt, std::size_t n) {
  if (n == 0) return;
  if (nt != 1 && nt != n) {
    bad(entry, "instant count " + std::to_string(nt) + " is neither 1 nor the row count " +
                   std::to_string(n));
  }
  require_pointer(entry, t, nt, "instants");
  for (std::size_t i = 0; i < nt; ++i) {
    if (!instant_valid(t[i])) {
      bad(entry, "instant " + std::to_string(i) + " (" + instant_text(t[i]) +
                     ") outside 1901..2099 or not a valid date and time");
    }
  }
}

}  // namespace dededudo::array_detail
