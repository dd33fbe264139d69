// Epoch set-up: IGRF coefficients for a date, dipole axis, sun direction, dipole tilt and the
// rotation from geographic (GEO) to GSM coordinates.
//
// All arithmetic is 32-bit, operation by operation in the order written, except the sun's day
// count and angle remainders, which are 64-bit.  The results are therefore reproducible to the
// last bit on any machine that rounds IEEE single and double precision to nearest.
#include "trace_KV/epoch.hpp"

#include <cmath>
#include <cstdint>

#include "common/channels.hpp"
#include "common/format.hpp"
#include "common/sun_series.hpp"
#include "trace_KV/igrf_tables.hpp"

namespace tracekv {

Epoch1 epoch1{};
Epoch2 epoch2{};

namespace {

// Seconds of the day as a 64-bit integer, so that no hour or minute value can overflow.
std::int64_t seconds_of_day(std::int32_t ihour, std::int32_t min, std::int32_t isec) {
  return 3600 * static_cast<std::int64_t>(ihour) + 60 * static_cast<std::int64_t>(min) + isec;
}

// Whole days from 31 December 1899 to the given day of the given year (before its 12 h offset).
std::int64_t day_count(std::int32_t iyear, std::int32_t iday) {
  return 365 * static_cast<std::int64_t>(iyear - 1900) + (iyear - 1901) / 4 +
         static_cast<std::int64_t>(iday);
}

// The two tables enclosing the years from `first` to first + 5.
struct TablePair {
  int first;
  const float* g0;
  const float* h0;
  const float* g1;
  const float* h1;
};

constexpr TablePair kPairs[] = {
    {1965, igrf::g65, igrf::h65, igrf::g70, igrf::h70},
    {1970, igrf::g70, igrf::h70, igrf::g75, igrf::h75},
    {1975, igrf::g75, igrf::h75, igrf::g80, igrf::h80},
    {1980, igrf::g80, igrf::h80, igrf::g85, igrf::h85},
    {1985, igrf::g85, igrf::h85, igrf::g90, igrf::h90},
    {1990, igrf::g90, igrf::h90, igrf::g95, igrf::h95},
    {1995, igrf::g95, igrf::h95, igrf::g00, igrf::h00},
};

}  // namespace

// sun: position of the sun and Greenwich sidereal time.
//
// Inputs: iyear (1901..2099; any other year returns at once, outputs untouched), iday (day of
// year from 1), ihour, min, isec (UT).  Outputs, radians: gst, Greenwich sidereal time as an
// angle; slong, ecliptic longitude of the sun, 0..2pi; srasn, its right ascension; sdec, its
// declination.  Low-precision series for the mean longitude, mean anomaly and obliquity, good to
// about 0.01 degree over the valid years.  The day count, the remainders by 360 degrees and the
// conversions to radians of gst and of the mean anomaly are 64-bit; the rest is 32-bit.
// The series' coefficients are those of the coordinate library's dededudo::cp_gei_sun_dir
// (common/sun_series.hpp); the rounding, the order of operations and the year check are this
// routine's own.
void sun(std::int32_t iyear, std::int32_t iday, std::int32_t ihour, std::int32_t min,
         std::int32_t isec, float& gst, float& slong, float& srasn, float& sdec) {
  if (iyear < 1901 || iyear > 2099) return;

  const double fday = static_cast<double>(seconds_of_day(ihour, min, isec)) / 86400.0;
  const double dj = static_cast<double>(day_count(iyear, iday)) - 0.5 + fday;
  const float t = static_cast<float>(dj) / 36525.0f;

  using namespace flcommon::sun_series;
  const float vl = static_cast<float>(std::fmod(kMeanLon0 + kMeanLonRate * dj, 360.0));
  gst = static_cast<float>(
      std::fmod(kGst0 + kGstRate * dj + 360.0 * fday + 180.0, 360.0) / 57.295779513);
  const float g =
      static_cast<float>(std::fmod(kMeanAnom0 + kMeanAnomRate * dj, 360.0) / 57.295779513);

  slong = (vl + (kCentre1 - kCentre1Rate * t) * std::sin(g) + kCentre2 * std::sin(2.0f * g)) /
          57.29578f;
  if (slong > 6.2831855f) {
    slong = slong - 6.2831855f;
  } else if (slong < 0.0f) {
    slong = slong + 6.2831855f;
  }

  const float obliq = (kObliq0 - kObliqRate * t) / 57.29578f;
  const float sob = std::sin(obliq);
  const float slp = slong - kAberrationRad;
  const float sind = sob * std::sin(slp);
  const float cosd = std::sqrt(1.0f - sind * sind);
  const float sc = sind / cosd;
  sdec = std::atan(sc);
  srasn = 3.1415927f - std::atan2((std::cos(obliq) / sob) * sc, -std::cos(slp) / cosd);
}

namespace {

// The year of the coefficients: iyear, or the nearer of 1965 and 2005 after a warning.
std::int32_t coefficient_year(std::int32_t iyear) {
  std::int32_t iy = iyear;
  if (iyear < 1965) iy = 1965;
  if (iyear > 2005) iy = 2005;
  if (iy != iyear) {
    flcommon::print_line("");
    flcommon::print_line("");
    flcommon::print_line(" **** RECALC WARNS: YEAR IS OUT OF INTERVAL 1965-2005: IYEAR=" +
                         flcommon::fmt_i(iyear, 4));
    flcommon::print_line("      CALCULATIONS WILL BE DONE FOR IYEAR=" + flcommon::fmt_i(iy, 4));
    flcommon::print_line("");
  }
  return iy;
}

void recursion_factors(float* rec) {
  // Recursion factors of the Legendre functions: (n^2 - m^2) / ((2n + 1)(2n - 1)), written with
  // N = n + 1 and M = m + 1 from 1.
  for (int n1 = 1; n1 <= 11; ++n1) {
    const int base = n1 * (n1 - 1) / 2;
    for (int m1 = 1; m1 <= n1; ++m1) {
      const int num = (n1 + m1 - 2) * (n1 - m1);
      const int den = (2 * n1 - 1) * (2 * n1 - 3);
      rec[base + m1 - 1] = static_cast<float>(num) / static_cast<float>(den);
    }
  }
}

// Coefficients (Schmidt quasi-normalised) of the date.
void date_coefficients(std::int32_t iy, std::int32_t iday, float* g, float* h) {
  // Coefficients of the date, from the fractional year.
  const std::int64_t days_before = static_cast<std::int64_t>(iday) - 1;
  const float year = static_cast<float>(iy) + static_cast<float>(days_before) / 365.25f;
  if (iy < 2000) {
    const TablePair& p = kPairs[(iy - 1965) / 5];
    const float f2 = (year - static_cast<float>(p.first)) / 5.0f;
    const float f1 = 1.0f - f2;
    for (int i = 0; i < igrf::kMainSize; ++i) {
      g[i] = f1 * p.g0[i] + f2 * p.g1[i];
      h[i] = f1 * p.h0[i] + f2 * p.h1[i];
    }
  } else {
    const float dt = year - 2000.0f;
    for (int i = 0; i < igrf::kMainSize; ++i) {
      g[i] = igrf::g00[i];
      h[i] = igrf::h00[i];
    }
    for (int i = 0; i < igrf::kSecularSize; ++i) {
      g[i] = igrf::g00[i] + dt * igrf::dg00[i];
      h[i] = igrf::h00[i] + dt * igrf::dh00[i];
    }
  }
}

void to_gauss(float* g, float* h) {
  // Schmidt quasi-normalisation to Gauss normalisation: S(n, 0) = S(n-1, 0) (2n-1)/n and
  // S(n, m) = S(n, m-1) sqrt(a (n-m+1)/(n+m)), a = 2 for m = 1, else 1.
  float s = 1.0f;
  for (int n = 1; n <= 10; ++n) {
    const int base = n * (n + 1) / 2;
    if (n >= 2) s = s * static_cast<float>(2 * n - 1) / static_cast<float>(n);
    g[base] = g[base] * s;
    h[base] = h[base] * s;
    float p = s;
    for (int m = 1; m <= n; ++m) {
      const float a = (m == 1) ? 2.0f : 1.0f;
      p = p * std::sqrt(a * static_cast<float>(n - m + 1) / static_cast<float>(n + m));
      g[base + m] = g[base + m] * p;
      h[base + m] = h[base + m] * p;
    }
  }
}

void dipole_axis_geo(const float* g, const float* h, Epoch1& e) {
  // Dipole axis (northern geomagnetic pole) in GEO from the degree-1 terms.
  const float g10 = g[1];
  const float g11 = g[2];
  const float h11 = h[2];
  const float sq = g11 * g11 + h11 * h11;
  const float sqq = std::sqrt(sq);
  const float sqr = std::sqrt(g10 * g10 + sq);
  e.sl0 = -h11 / sqq;
  e.cl0 = -g11 / sqq;
  e.st0 = sqq / sqr;
  e.ct0 = -g10 / sqr;
  e.stcl = e.st0 * e.cl0;
  e.stsl = e.st0 * e.sl0;
  e.ctsl = e.ct0 * e.sl0;
  e.ctcl = e.ct0 * e.cl0;
}

// The sun, the GSM and GSE axes, the dipole tilt and the GEO -> GSM matrix of the instant.
void sun_and_frames(std::int32_t iy, std::int32_t iday, std::int32_t ihour, std::int32_t min, std::int32_t isec,
                    Epoch1& e) {
  // Sun direction in GEI.
  float gst = 0.0f;
  float slong = 0.0f;
  float srasn = 0.0f;
  float sdec = 0.0f;
  sun(iy, iday, ihour, min, isec, gst, slong, srasn, sdec);
  const float s1 = std::cos(srasn) * std::cos(sdec);
  const float s2 = std::sin(srasn) * std::cos(sdec);
  const float s3 = std::sin(sdec);
  e.cgst = std::cos(gst);
  e.sgst = std::sin(gst);

  // Dipole axis in GEI.
  const float dip1 = e.stcl * e.cgst - e.stsl * e.sgst;
  const float dip2 = e.stcl * e.sgst + e.stsl * e.cgst;
  const float dip3 = e.ct0;

  // GSM y axis = dipole x sun, normalised; GSM z axis = sun x y.
  float y1 = dip2 * s3 - dip3 * s2;
  float y2 = dip3 * s1 - dip1 * s3;
  float y3 = dip1 * s2 - dip2 * s1;
  const float y = std::sqrt(y1 * y1 + y2 * y2 + y3 * y3);
  y1 = y1 / y;
  y2 = y2 / y;
  y3 = y3 / y;
  const float z1 = s2 * y3 - s3 * y2;
  const float z2 = s3 * y1 - s1 * y3;
  const float z3 = s1 * y2 - s2 * y1;

  // Ecliptic pole (GSE z) in GEI, and GSE y = pole x sun (not renormalised).
  const float dj = static_cast<float>(day_count(iy, iday)) - 0.5f;
  const float t =
      (dj + static_cast<float>(seconds_of_day(ihour, min, isec)) / 86400.0f) / 36525.0f;
  const float obliq =
      (flcommon::sun_series::kObliq0 - flcommon::sun_series::kObliqRate * t) / 57.29578f;
  const float dz1 = 0.0f;
  const float dz2 = -std::sin(obliq);
  const float dz3 = std::cos(obliq);
  const float dy1 = dz2 * s3 - dz3 * s2;
  const float dy2 = dz3 * s1 - dz1 * s3;
  const float dy3 = dz1 * s2 - dz2 * s1;

  // Angle between GSE and GSM about their common x axis.
  e.chi = y1 * dy1 + y2 * dy2 + y3 * dy3;
  e.shi = y1 * dz1 + y2 * dz2 + y3 * dz3;
  e.hi = std::asin(e.shi);

  // Dipole tilt: angle of the dipole axis to the GSM z axis, positive toward the sun.
  e.sps = dip1 * s1 + dip2 * s2 + dip3 * s3;
  e.cps = std::sqrt(1.0f - e.sps * e.sps);
  e.psi = std::asin(e.sps);

  // MAG x and y axes in GEI; position of the GSM y axis about the dipole axis.
  const float exmagx = e.ct0 * (e.cl0 * e.cgst - e.sl0 * e.sgst);
  const float exmagy = e.ct0 * (e.cl0 * e.sgst + e.sl0 * e.cgst);
  const float exmagz = -e.st0;
  const float eymagx = -(e.sl0 * e.cgst + e.cl0 * e.sgst);
  const float eymagy = e.cl0 * e.cgst - e.sl0 * e.sgst;
  e.cfi = y1 * eymagx + y2 * eymagy;
  e.sfi = y1 * exmagx + y2 * exmagy + y3 * exmagz;
  e.xmut = (std::atan2(e.sfi, e.cfi) + 3.1415927f) * 3.8197186f;

  // GEO -> GSM: row 1 the sun direction, row 2 the GSM y axis, row 3 the GSM z axis, each
  // turned from GEI to GEO by the sidereal time.
  e.a11 = s1 * e.cgst + s2 * e.sgst;
  e.a12 = s2 * e.cgst - s1 * e.sgst;
  e.a13 = s3;
  e.a21 = y1 * e.cgst + y2 * e.sgst;
  e.a22 = y2 * e.cgst - y1 * e.sgst;
  e.a23 = y3;
  e.a31 = z1 * e.cgst + z2 * e.sgst;
  e.a32 = z2 * e.cgst - z1 * e.sgst;
  e.a33 = z3;
}

}  // namespace

// recalc: epoch quantities for a date.
//
// Inputs: iyear, iday (day of year from 1), ihour, min, isec (UT); not range-checked apart from
// the year.  A year before 1965 or after 2005 is replaced by the nearer of the two, after a
// warning on standard output; the day and time are kept, the sun position included.
// Writes: epoch2 (g, h in Gauss normalisation, nT; rec), and every field of epoch1 but ds3 (owned
// by the tracer) and ba.  Calls sun().
//
// Coefficients: linear interpolation between the two five-yearly tables around the date for
// 1965 to 1999; for 2000 to 2005 the 2000 table plus its secular variation times the years since
// 2000.0 (degrees 1 to 8; degrees 9 and 10 keep their 2000 values).
void recalc(std::int32_t iyear, std::int32_t iday, std::int32_t ihour, std::int32_t min,
            std::int32_t isec) {
  const std::int32_t iy = coefficient_year(iyear);
  recursion_factors(epoch2.rec);
  date_coefficients(iy, iday, epoch2.g, epoch2.h);
  to_gauss(epoch2.g, epoch2.h);
  dipole_axis_geo(epoch2.g, epoch2.h, epoch1);
  sun_and_frames(iy, iday, ihour, min, isec, epoch1);
}

}  // namespace tracekv
