// The two evaluations of the sun series, the coordinate library's (cp_gei_sun_dir) and the epoch
// set-up's (sun), agree over the epoch set-up's years 1965 to 2005.
//
// They share their coefficients (common/sun_series.hpp) and differ in rounding, in the wrap of
// the longitude and in the aberration term (0.0055686 - 2.5e-6 t degrees against a fixed 9.924e-5
// rad, at most 1.3e-4 degree apart over these years).  Every angle must agree within 5e-6 rad
// (0.0003 degree) on a grid of dates and times covering every year, both ends of the year and
// both ends of the day; the largest difference found is 2.9e-6 rad.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "dededudo/sun_dipole.hpp"
#include "trace_KV/epoch.hpp"

namespace {

constexpr double kPi = 3.141592653589793;

// Size of the difference of two angles (radians), taken modulo 2 pi.
float angle_diff(float a, float b) {
  double d = std::fmod(static_cast<double>(a) - static_cast<double>(b), 2.0 * kPi);
  if (d > kPi) d -= 2.0 * kPi;
  if (d < -kPi) d += 2.0 * kPi;
  return static_cast<float>(std::fabs(d));
}

}  // namespace

TEST(SunSeries, LibraryAndEpochSetUpAgreeFrom1965To2005) {
  constexpr float kTol = 5e-6f;  // radians
  struct Clock {
    std::int32_t ih, im, is;
  };
  const std::int32_t days[] = {1, 59, 60, 120, 172, 266, 355, 365};
  const Clock clocks[] = {{0, 0, 0}, {6, 30, 15}, {12, 0, 0}, {23, 59, 59}};
  float worst = 0.0f;
  int compared = 0;
  for (std::int32_t year = 1965; year <= 2005; ++year) {
    for (std::int32_t doy : days) {
      for (const Clock& c : clocks) {
        float gst = 0.0f, slong = 0.0f, sra = 0.0f, sdec = 0.0f, obliq = 0.0f;
        dededudo::cp_gei_sun_dir(year, doy, c.ih, c.im, c.is, gst, slong, sra, sdec, obliq);
        float gst2 = -9.0f, slong2 = -9.0f, sra2 = -9.0f, sdec2 = -9.0f;
        tracekv::sun(year, doy, c.ih, c.im, c.is, gst2, slong2, sra2, sdec2);
        const float d[] = {angle_diff(gst, gst2), angle_diff(slong, slong2),
                           angle_diff(sra, sra2), std::fabs(sdec - sdec2)};
        for (float x : d) {
          EXPECT_LE(x, kTol) << year << " day " << doy << " " << c.ih << ":" << c.im << ":" << c.is;
          worst = std::fmax(worst, x);
        }
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 41 * 8 * 4);
  // The comparison compares something: the two differ (aberration term) but only slightly.
  EXPECT_GT(worst, 0.0f);
}
