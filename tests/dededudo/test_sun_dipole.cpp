// Sun position and dipole axis.  Reference values: the sun's declination at the solstices of 2000
// (2000-06-21 01:48 UT and 2000-12-21 13:37 UT, apparent declination +/-23.438 degrees), the
// obliquity 23.4393 degrees and the Greenwich mean sidereal time 280.4606 degrees at 2000-01-01
// 12 h UT (IAU values), and the pole positions of the library's pole table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "dededudo/sun_dipole.hpp"
#include "support/library_capture.hpp"

using namespace dededudo;
using std::int32_t;

namespace {

constexpr double kRadToDeg = 57.29577951308232;

double deg(float rad) { return static_cast<double>(rad) * kRadToDeg; }

struct Sun {
  float gst, slong, sra, sdec, obliq;
};

Sun sun(int32_t year, int32_t doy, int32_t h, int32_t m, int32_t s) {
  Sun r{};
  cp_gei_sun_dir(year, doy, h, m, s, r.gst, r.slong, r.sra, r.sdec, r.obliq);
  return r;
}

struct Pole {
  double lat, lon;      // degrees, from the unit vector
  float d1, d2, d3;
  std::string printed;  // warning line(s), if any
};

Pole pole(int32_t year, int32_t doy) {
  Pole p{};
  const fltest::Outcome o =
      fltest::capture([&] { cp_geo_dipole_dir(year, doy, p.d1, p.d2, p.d3); });
  EXPECT_FALSE(o.stopped);
  p.printed = o.printed;
  p.lat = std::asin(static_cast<double>(p.d3)) * kRadToDeg;
  p.lon = std::atan2(static_cast<double>(p.d2), static_cast<double>(p.d1)) * kRadToDeg;
  return p;
}

std::string warning(const std::string& given, const std::string& used) {
  return " * DEDEDUDO/cp_geo_dipole_dir: Warning! year=" + given +
         " [1900-2025] only, result for " + used + "\n";
}

}  // namespace

TEST(SunDirection, SolsticesAndJ2000) {
  struct Case { const char* what; int32_t year, doy, h, m; double sdec_deg, sra_deg; };
  const Case cases[] = {
      {"June solstice 2000", 2000, 173, 1, 48, 23.438, 90.0},
      {"December solstice 2000", 2000, 356, 13, 37, -23.438, 270.0},
      {"March equinox 2000", 2000, 80, 7, 35, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const Sun s = sun(c.year, c.doy, c.h, c.m, 0);
    EXPECT_NEAR(deg(s.sdec), c.sdec_deg, 0.01) << c.what;
    // Right ascension in [0, 360): 0 and 360 are the same direction.
    const double sra = std::fmod(deg(s.sra) + 360.0, 360.0);
    EXPECT_NEAR(std::remainder(sra - c.sra_deg, 360.0), 0.0, 0.02) << c.what;
  }
  const Sun j2000 = sun(2000, 1, 12, 0, 0);
  EXPECT_NEAR(deg(j2000.obliq), 23.4393, 1.0e-3);
  EXPECT_NEAR(deg(j2000.gst), 280.4606, 0.01);
  // Sidereal time advances 360.9856 degrees a day: one day later, almost a degree further.
  const Sun next = sun(2000, 2, 12, 0, 0);
  EXPECT_NEAR(deg(next.gst) - deg(j2000.gst), 0.9856, 1.0e-3);
}

// The ecliptic longitude is not reduced: it exceeds 2 pi from the equinox until the mean longitude
// passes 360 degrees two days later.
TEST(SunDirection, LongitudeAboveTwoPiAfterMarchEquinox) {
  const float two_pi = 6.2831855f;
  EXPECT_LT(sun(2000, 80, 0, 0, 0).slong, two_pi);
  EXPECT_GT(sun(2000, 81, 0, 0, 0).slong, two_pi);
  EXPECT_GT(sun(2000, 82, 0, 0, 0).slong, two_pi);
  const float after = sun(2000, 83, 0, 0, 0).slong;
  EXPECT_GT(after, 0.0f);
  EXPECT_LT(after, 0.1f);
}

TEST(SunDirection, YearsOutsideTheModelAreRefused) {
  for (const int32_t year : {1900, 2100}) {
    const fltest::Outcome o = fltest::capture([&] { (void)sun(year, 1, 0, 0, 0); });
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(o.printed, " *** Dededudo/cp_gei_sun_dir: year =         " + std::to_string(year) +
                             "\n *** Dededudo/cp_gei_sun_dir: year must be >1900 and <2099\n");
    EXPECT_EQ(o.stop_text, "*** Dededudo/cp_gei_sun_dir: year must be >1901 and <3000");
  }
  for (const int32_t year : {1901, 2099}) {
    const fltest::Outcome o = fltest::capture([&] { (void)sun(year, 1, 0, 0, 0); });
    EXPECT_FALSE(o.stopped);
    EXPECT_EQ(o.printed, "");
  }
}

TEST(DipoleAxis, PoleFromTable) {
  struct Case { const char* what; int32_t year, doy; double lat, lon; std::string printed; };
  const Case cases[] = {
      {"day 1 of 2000", 2000, 1, 79.54 + 0.04 / 365.25, -71.57 - 0.05 / 365.25, ""},
      {"2024 mid-year", 2024, 183, 80.79 + 0.05 * 183 / 365.25, -72.65 + 0.01 * 183 / 365.25, ""},
      {"1965 from the first run", 1965, 1, 78.60 + 0.01 / 365.25, -69.85 - 0.07 / 365.25, ""},
      {"1969 last day", 1969, 365, 78.65 + 0.01 * 365 / 365.25, -70.11 - 0.07 * 365 / 365.25, ""},
      {"1970 from the second run", 1970, 1, 78.59 + 0.02 / 365.25, -70.18 - 0.06 / 365.25, ""},
      {"1900 warns, still by day", 1900, 100, 78.68, -68.79 + 0.01 * 100 / 365.25,
       warning("1900", "1900")},
      {"1899 as 1900", 1899, 100, 78.68, -68.79 + 0.01 * 100 / 365.25, warning("1899", "1900")},
      {"year 123 in four digits", 123, 100, 78.68, -68.79 + 0.01 * 100 / 365.25,
       warning("0123", "1900")},
      {"negative year", -5, 100, 78.68, -68.79 + 0.01 * 100 / 365.25, warning("****", "1900")},
      {"2025 warns, not by day", 2025, 200, 80.84, -72.64, warning("2025", "2025")},
      {"later year", 12345, 1, 80.84, -72.64, warning("****", "2025")},
  };
  for (const Case& c : cases) {
    const Pole p = pole(c.year, c.doy);
    EXPECT_NEAR(p.lat, c.lat, 3.0e-5) << c.what;
    EXPECT_NEAR(p.lon, c.lon, 3.0e-5) << c.what;
    const double d1 = p.d1, d2 = p.d2, d3 = p.d3;
    EXPECT_NEAR(d1 * d1 + d2 * d2 + d3 * d3, 1.0, 1.0e-6) << c.what;
    EXPECT_EQ(p.printed, c.printed) << c.what;
  }
}

TEST(DipoleAxis, EdgesOfTheTable) {
  // From 2025 on the pole is fixed: every day of every later year gives the same vector.
  const Pole a = pole(2025, 1), b = pole(2030, 300);
  EXPECT_EQ(a.d1, b.d1);
  EXPECT_EQ(a.d2, b.d2);
  EXPECT_EQ(a.d3, b.d3);
  // The restart of the table at 1965 makes the pole drop by about 0.07 degree at 1970.
  EXPECT_NEAR(pole(1969, 365).lat - pole(1970, 1).lat, 0.07, 0.002);
  // Day 366 of a leap year reaches slightly beyond the next year's entry.
  EXPECT_GT(pole(2000, 366).lat, 79.58);
}
