// Epoch set-up: coefficient tables, year clamp, coefficients of a date, sun position and the
// GEO -> GSM geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/channels.hpp"
#include "trace_KV/epoch.hpp"
#include "trace_KV/igrf_tables.hpp"

namespace {

using namespace tracekv;

constexpr double kDeg = 57.29577951308232;

// Runs recalc with standard output bound to a temporary file and returns what it printed.
std::string recalc_output(int year, int day, int hour, int min, int sec) {
  std::FILE* f = std::tmpfile();
  flcommon::channel_bind(flcommon::kStdout, f);
  recalc(year, day, hour, min, sec);
  flcommon::channel_close(flcommon::kStdout);
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

double dbl(float v) { return static_cast<double>(v); }

// Index (from 0) of the coefficient of degree n and order m.
int idx(int n, int m) { return n * (n + 1) / 2 + m; }

// Difference of two angles in degrees, folded into -180..180.
double angle_diff(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d < -180.0) d += 360.0;
  return d;
}

// ---------------------------------------------------------------------------------------------
// Tables: the published first values of each epoch, and the zero slots every table shares.

TEST(IgrfTables, FirstValuesAndZeroSlots) {
  struct Case {
    const char* name;
    const float* g;
    const float* h;
    float g10, g11, h11;
  };
  const Case cases[] = {
      {"1965", igrf::g65, igrf::h65, -30334.0f, -2119.0f, 5776.0f},
      {"1970", igrf::g70, igrf::h70, -30220.0f, -2068.0f, 5737.0f},
      {"1975", igrf::g75, igrf::h75, -30100.0f, -2013.0f, 5675.0f},
      {"1980", igrf::g80, igrf::h80, -29992.0f, -1956.0f, 5604.0f},
      {"1985", igrf::g85, igrf::h85, -29873.0f, -1905.0f, 5500.0f},
      {"1990", igrf::g90, igrf::h90, -29775.0f, -1848.0f, 5406.0f},
      {"1995", igrf::g95, igrf::h95, -29682.0f, -1789.0f, 5318.0f},
      {"2000", igrf::g00, igrf::h00, -29615.0f, -1728.0f, 5186.0f},
      {"2000-2005 per year", igrf::dg00, igrf::dh00, 14.6f, 10.7f, -22.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.g[1], c.g10);
    EXPECT_EQ(c.g[2], c.g11);
    EXPECT_EQ(c.h[2], c.h11);
    EXPECT_EQ(c.g[0], 0.0f);
    const int top = (c.g == igrf::dg00) ? 8 : 10;
    for (int n = 0; n <= top; ++n) EXPECT_EQ(c.h[idx(n, 0)], 0.0f) << "h(" << n << ",0)";
  }
  // The last element of each table, as a check that no row slipped.
  EXPECT_EQ(igrf::g00[65], -1.0f);
  EXPECT_EQ(igrf::h00[65], -8.0f);
  EXPECT_EQ(igrf::dg00[44], -0.4f);
  EXPECT_EQ(igrf::dh00[44], 0.7f);
}

// ---------------------------------------------------------------------------------------------
// Year clamp.

TEST(Recalc, YearClampWarning) {
  const std::string kWarn1 = "\n\n **** RECALC WARNS: YEAR IS OUT OF INTERVAL 1965-2005: IYEAR=";
  const std::string kWarn2 = "\n      CALCULATIONS WILL BE DONE FOR IYEAR=";
  struct Case {
    int year;
    std::string expected;
  };
  const Case cases[] = {
      {1965, ""},
      {2005, ""},
      {1964, kWarn1 + "1964" + kWarn2 + "1965\n\n"},
      {2006, kWarn1 + "2006" + kWarn2 + "2005\n\n"},
      {-12, kWarn1 + " -12" + kWarn2 + "1965\n\n"},
      {10000, kWarn1 + "****" + kWarn2 + "2005\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(recalc_output(c.year, 100, 12, 0, 0), c.expected);
  }
}

TEST(Recalc, ClampedYearKeepsDayAndTime) {
  // Everything, the sun position included, is that of the clamped year with the given day/time.
  struct Case {
    int given, clamped, day, hour, min, sec;
  };
  const Case cases[] = {{1950, 1965, 200, 7, 30, 15}, {2010, 2005, 1, 23, 59, 59}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    recalc_output(c.clamped, c.day, c.hour, c.min, c.sec);
    const Epoch1 e1 = epoch1;
    const Epoch2 e2 = epoch2;
    recalc_output(c.given, c.day, c.hour, c.min, c.sec);
    EXPECT_EQ(std::memcmp(&e1, &epoch1, sizeof e1), 0);
    EXPECT_EQ(std::memcmp(&e2, &epoch2, sizeof e2), 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Coefficients of a date: degree-1 terms are not changed by the normalisation, so they show the
// interpolation and extrapolation factors directly.  References are formed in double from the
// published first values of the tables.

TEST(Recalc, DegreeOneCoefficientsOfTheDate) {
  struct Case {
    const char* what;
    int year, day;
    double g10, g11, h11;  // expected, nT
    double tol;
  };
  const double f50 = (199.0 / 365.25) / 5.0;          // 1950 day 200 -> 1965 + 199/365.25
  const double f97 = (2.0 + 182.0 / 365.25) / 5.0;    // 1997 day 183, between 1995 and 2000
  const double f87 = (2.0 + 364.0 / 365.25) / 5.0;    // 1987 day 365, between 1985 and 1990
  const double dt03 = 3.0 + 59.0 / 365.25;            // 2003 day 60
  const Case cases[] = {
      {"1970 day 1: 1970 table alone", 1970, 1, -30220, -2068, 5737, 0.0},
      {"2000 day 1: no secular variation", 2000, 1, -29615, -1728, 5186, 0.0},
      {"clamped 1950 day 200", 1950, 200, -30334 + f50 * 114, -2119 + f50 * 51, 5776 - f50 * 39,
       0.01},
      {"1987 day 365", 1987, 365, -29873 + f87 * 98, -1905 + f87 * 57, 5500 - f87 * 94, 0.01},
      {"1997 day 183", 1997, 183, -29682 + f97 * 67, -1789 + f97 * 61, 5318 - f97 * 132, 0.01},
      {"2003 day 60", 2003, 60, -29615 + dt03 * 14.6, -1728 + dt03 * 10.7, 5186 - dt03 * 22.5,
       0.01},
      {"clamped 2010 day 1: five years of secular variation", 2010, 1, -29542, -1674.5, 5073.5,
       0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recalc_output(c.year, c.day, 0, 0, 0);
    EXPECT_NEAR(epoch2.g[idx(1, 0)], c.g10, c.tol);
    EXPECT_NEAR(epoch2.g[idx(1, 1)], c.g11, c.tol);
    EXPECT_NEAR(epoch2.h[idx(1, 1)], c.h11, c.tol);
    EXPECT_EQ(epoch2.g[0], 0.0f);
    EXPECT_EQ(epoch2.h[idx(1, 0)], 0.0f);
  }
}

TEST(Recalc, HighDegreesKeepTheir2000Values) {
  recalc_output(2000, 1, 0, 0, 0);
  const Epoch2 start = epoch2;
  recalc_output(2005, 365, 0, 0, 0);
  for (int i = idx(9, 0); i < igrf::kMainSize; ++i) {
    EXPECT_EQ(epoch2.g[i], start.g[i]) << i;
    EXPECT_EQ(epoch2.h[i], start.h[i]) << i;
  }
  // Degree 8 still moves: g(8,8) has -0.4 nT per year.
  EXPECT_LT(epoch2.g[idx(8, 8)], start.g[idx(8, 8)]);
}

TEST(Recalc, SchmidtToGaussFactors) {
  // Day 1 of 1970 takes the 1970 table as it is, so each coefficient is the table value times the
  // factor (2n-1)!!/(n-m)! * sqrt((2 - delta(m,0)) (n-m)!/(n+m)!), evaluated here in closed form.
  recalc_output(1970, 1, 0, 0, 0);
  EXPECT_EQ(epoch2.g[idx(2, 0)], 1.5f * igrf::g70[idx(2, 0)]);
  for (int n = 1; n <= 10; ++n) {
    double odd = 1.0;  // (2n-1)!!
    for (int k = 1; k <= 2 * n - 1; k += 2) odd *= k;
    for (int m = 0; m <= n; ++m) {
      double ratio = 1.0;  // (n-m)!/(n+m)!
      for (int k = n - m + 1; k <= n + m; ++k) ratio /= k;
      double nmfact = 1.0;  // (n-m)!
      for (int k = 2; k <= n - m; ++k) nmfact *= k;
      const double factor = odd / nmfact * std::sqrt((m == 0 ? 1.0 : 2.0) * ratio);
      const int i = idx(n, m);
      const double eg = factor * dbl(igrf::g70[i]);
      const double eh = factor * dbl(igrf::h70[i]);
      EXPECT_NEAR(epoch2.g[i], eg, 3e-6 * std::fabs(eg)) << "n=" << n << " m=" << m;
      EXPECT_NEAR(epoch2.h[i], eh, 3e-6 * std::fabs(eh)) << "n=" << n << " m=" << m;
    }
  }
}

TEST(Recalc, RecursionFactors) {
  // rec(n, m) = (n^2 - m^2) / ((2n+1)(2n-1)).
  recalc_output(1980, 1, 0, 0, 0);
  for (int n = 0; n <= 10; ++n) {
    for (int m = 0; m <= n; ++m) {
      const double expected = double(n * n - m * m) / double((2 * n + 1) * (2 * n - 1));
      EXPECT_NEAR(epoch2.rec[idx(n, m)], expected, 1e-7) << "n=" << n << " m=" << m;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Dipole axis and GSM geometry.

TEST(Recalc, DipoleAxisOn1January2000) {
  recalc_output(2000, 1, 0, 0, 0);
  EXPECT_NEAR(epoch1.st0, 0.1815, 5e-5);
  EXPECT_NEAR(epoch1.sl0, -0.9487, 5e-5);
  EXPECT_NEAR(epoch1.cl0, 0.3161, 5e-5);
  EXPECT_NEAR(std::acos(dbl(epoch1.ct0)) * kDeg, 10.46, 0.005);
  EXPECT_NEAR(std::atan2(dbl(epoch1.sl0), dbl(epoch1.cl0)) * kDeg, -71.57, 0.005);
  EXPECT_EQ(epoch1.stcl, epoch1.st0 * epoch1.cl0);
  EXPECT_EQ(epoch1.ctsl, epoch1.ct0 * epoch1.sl0);
}

TEST(Recalc, GsmAxesAreOrthonormalAndHoldTheDipoleInXZ) {
  struct Case {
    int year, day, hour, min, sec;
  };
  const Case cases[] = {{2005, 64, 20, 36, 0}, {1965, 1, 0, 0, 0},   {1983, 172, 6, 15, 30},
                        {1999, 365, 23, 59, 59}, {2000, 80, 12, 0, 0}, {1900, 300, 3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << " day " << c.day << " " << c.hour << "h");
    recalc_output(c.year, c.day, c.hour, c.min, c.sec);
    const Epoch1& e = epoch1;
    const double a[3][3] = {{e.a11, e.a12, e.a13}, {e.a21, e.a22, e.a23}, {e.a31, e.a32, e.a33}};
    for (int r = 0; r < 3; ++r) {
      for (int s = 0; s < 3; ++s) {
        const double dot = a[r][0] * a[s][0] + a[r][1] * a[s][1] + a[r][2] * a[s][2];
        EXPECT_NEAR(dot, r == s ? 1.0 : 0.0, 2e-6) << "rows " << r << "," << s;
      }
    }
    // Right-handed: row 1 x row 2 = row 3.
    EXPECT_NEAR(a[0][1] * a[1][2] - a[0][2] * a[1][1], a[2][0], 2e-6);
    // The dipole axis in GSM is (sin tilt, 0, cos tilt).
    const double d[3] = {e.stcl, e.stsl, e.ct0};
    EXPECT_NEAR(a[0][0] * d[0] + a[0][1] * d[1] + a[0][2] * d[2], e.sps, 2e-6);
    EXPECT_NEAR(a[1][0] * d[0] + a[1][1] * d[1] + a[1][2] * d[2], 0.0, 2e-6);
    EXPECT_NEAR(a[2][0] * d[0] + a[2][1] * d[1] + a[2][2] * d[2], e.cps, 2e-6);
    EXPECT_NEAR(dbl(e.sps) * dbl(e.sps) + dbl(e.cps) * dbl(e.cps), 1.0, 2e-6);
    EXPECT_NEAR(e.psi, std::asin(dbl(e.sps)), 1e-6);
    // The GSM y axis lies in the GSE y-z plane.
    EXPECT_NEAR(dbl(e.shi) * dbl(e.shi) + dbl(e.chi) * dbl(e.chi), 1.0, 1e-4);
    EXPECT_NEAR(dbl(e.sfi) * dbl(e.sfi) + dbl(e.cfi) * dbl(e.cfi), 1.0, 2e-6);
    EXPECT_GE(e.xmut, 0.0f);
    EXPECT_LE(e.xmut, 24.0f);
    EXPECT_NEAR(dbl(e.cgst) * dbl(e.cgst) + dbl(e.sgst) * dbl(e.sgst), 1.0, 2e-6);
  }
}

TEST(Recalc, DipoleTiltAtTheSolstices) {
  // Near the solstices, when the geomagnetic pole (72 W) faces the sun (about 16:46 UT) or looks
  // away from it (about 04:46 UT), the tilt is the sun's declination plus the pole's colatitude.
  struct Case {
    int day, hour, min;
    double tilt_deg;
  };
  const Case cases[] = {{173, 16, 46, 23.44 + 10.46}, {356, 4, 46, -(23.44 + 10.46)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    recalc_output(2000, c.day, c.hour, c.min, 0);
    EXPECT_NEAR(dbl(epoch1.psi) * kDeg, c.tilt_deg, 0.15);
  }
}

TEST(Recalc, LeavesTracerScaleAndSpareAlone) {
  epoch1.ds3 = -0.125f;
  for (float& b : epoch1.ba) b = 42.0f;
  recalc_output(1990, 45, 1, 2, 3);
  EXPECT_EQ(epoch1.ds3, -0.125f);
  for (float b : epoch1.ba) EXPECT_EQ(b, 42.0f);
}

// ---------------------------------------------------------------------------------------------
// Sun position, against the low-precision formulae of the Astronomical Almanac (0.01 degree over
// 1950-2050), evaluated independently in double.

TEST(Sun, PositionAndSiderealTime) {
  struct Case {
    int year, day, hour, min, sec;
    double jd;  // Julian date of the instant
  };
  const Case cases[] = {
      {2000, 1, 12, 0, 0, 2451545.0},
      {1980, 80, 0, 0, 0, 2444318.5},             // near the March equinox
      {1995, 172, 18, 30, 0, 2449890.0 + 0.2708333333},
      {2005, 64, 20, 36, 0, 2453434.5 + 0.8583333333},
      {2040, 300, 6, 0, 0, 2466453.5 + 0.25},  // 2040 day 300 = 26 October
      {1960, 366, 23, 59, 59, 2437299.5 + 86399.0 / 86400.0},  // leap year, last second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << " day " << c.day);
    float gst = 0, slong = 0, srasn = 0, sdec = 0;
    sun(c.year, c.day, c.hour, c.min, c.sec, gst, slong, srasn, sdec);
    const double n = c.jd - 2451545.0;
    const double l = 280.460 + 0.9856474 * n;
    const double g = (357.528 + 0.9856003 * n) / kDeg;
    const double lambda = l + 1.915 * std::sin(g) + 0.020 * std::sin(2 * g);
    const double eps = (23.439 - 0.0000004 * n) / kDeg;
    const double ra = std::atan2(std::cos(eps) * std::sin(lambda / kDeg), std::cos(lambda / kDeg));
    const double dec = std::asin(std::sin(eps) * std::sin(lambda / kDeg));
    const double gmst = 280.46061837 + 360.98564736629 * n;
    EXPECT_NEAR(angle_diff(dbl(slong) * kDeg, lambda), 0.0, 0.02);
    EXPECT_NEAR(angle_diff(dbl(srasn) * kDeg, ra * kDeg), 0.0, 0.02);
    EXPECT_NEAR(dbl(sdec) * kDeg, dec * kDeg, 0.02);
    EXPECT_NEAR(angle_diff(dbl(gst) * kDeg, gmst), 0.0, 0.01);
    EXPECT_GE(slong, 0.0f);
    EXPECT_LE(slong, 6.2831855f);
  }
}

TEST(Sun, YearsOutsideTheRangeLeaveOutputsAlone) {
  struct Case {
    int year;
    bool written;
  };
  const Case cases[] = {{1900, false}, {2100, false}, {-2000, false}, {1901, true}, {2099, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    float gst = 9.0f, slong = 9.0f, srasn = 9.0f, sdec = 9.0f;
    sun(c.year, 100, 12, 0, 0, gst, slong, srasn, sdec);
    EXPECT_EQ(gst != 9.0f && slong != 9.0f && srasn != 9.0f && sdec != 9.0f, c.written);
    if (!c.written) {
      EXPECT_TRUE(gst == 9.0f && slong == 9.0f && srasn == 9.0f && sdec == 9.0f);
    }
  }
}

}  // namespace
