// Sun position and sidereal time; direction of the geomagnetic dipole axis from the pole table.
#include "dededudo/sun_dipole.hpp"
#include "sun_dipole_core.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/channels.hpp"
#include "common/format.hpp"
#include "common/stop.hpp"
#include "common/sun_series.hpp"
#include "dededudo/spherical.hpp"

namespace dededudo {

namespace {

constexpr float kDegToRad = 0.017453292f;

// Pole table: geographic latitude and east longitude (degrees) of the northern geomagnetic pole
// at the start of each year.  Entries 1 to 71 run from 1900 to 1970; entries 72 to 132 start
// again at 1965 with their own latitudes and run to 2025.  The search below takes the first
// entry pair that encloses the year, so 1965 to 1969 come from the first run and 1970 to 2024
// from the second.
constexpr int kPoleEntries = 132;

constexpr std::int32_t kYear[kPoleEntries] = {
    1900, 1901, 1902, 1903, 1904, 1905, 1906, 1907, 1908, 1909, 1910, 1911,
    1912, 1913, 1914, 1915, 1916, 1917, 1918, 1919, 1920, 1921, 1922, 1923,
    1924, 1925, 1926, 1927, 1928, 1929, 1930, 1931, 1932, 1933, 1934, 1935,
    1936, 1937, 1938, 1939, 1940, 1941, 1942, 1943, 1944, 1945, 1946, 1947,
    1948, 1949, 1950, 1951, 1952, 1953, 1954, 1955, 1956, 1957, 1958, 1959,
    1960, 1961, 1962, 1963, 1964, 1965, 1966, 1967, 1968, 1969, 1970, 1965,
    1966, 1967, 1968, 1969, 1970, 1971, 1972, 1973, 1974, 1975, 1976, 1977,
    1978, 1979, 1980, 1981, 1982, 1983, 1984, 1985, 1986, 1987, 1988, 1989,
    1990, 1991, 1992, 1993, 1994, 1995, 1996, 1997, 1998, 1999, 2000, 2001,
    2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010, 2011, 2012, 2013,
    2014, 2015, 2016, 2017, 2018, 2019, 2020, 2021, 2022, 2023, 2024, 2025,
};

constexpr float kLat[kPoleEntries] = {
    78.68f, 78.68f, 78.68f, 78.68f, 78.68f, 78.68f, 78.68f, 78.67f, 78.67f, 78.66f,
    78.66f, 78.66f, 78.65f, 78.65f, 78.64f, 78.64f, 78.64f, 78.64f, 78.63f, 78.63f,
    78.63f, 78.63f, 78.63f, 78.62f, 78.62f, 78.62f, 78.62f, 78.61f, 78.61f, 78.60f,
    78.60f, 78.59f, 78.59f, 78.58f, 78.58f, 78.57f, 78.57f, 78.56f, 78.56f, 78.55f,
    78.55f, 78.55f, 78.55f, 78.55f, 78.55f, 78.55f, 78.55f, 78.55f, 78.55f, 78.55f,
    78.55f, 78.55f, 78.55f, 78.54f, 78.54f, 78.54f, 78.55f, 78.56f, 78.56f, 78.57f,
    78.58f, 78.58f, 78.59f, 78.59f, 78.60f, 78.60f, 78.61f, 78.62f, 78.64f, 78.65f,
    78.66f, 78.53f, 78.55f, 78.56f, 78.57f, 78.58f, 78.59f, 78.61f, 78.63f, 78.65f,
    78.67f, 78.69f, 78.71f, 78.73f, 78.76f, 78.78f, 78.81f, 78.84f, 78.87f, 78.91f,
    78.94f, 78.97f, 79.01f, 79.04f, 79.07f, 79.11f, 79.14f, 79.18f, 79.21f, 79.25f,
    79.29f, 79.32f, 79.37f, 79.41f, 79.46f, 79.50f, 79.54f, 79.58f, 79.63f, 79.67f,
    79.71f, 79.75f, 79.80f, 79.86f, 79.91f, 79.96f, 80.02f, 80.08f, 80.13f, 80.19f,
    80.25f, 80.31f, 80.37f, 80.42f, 80.48f, 80.53f, 80.59f, 80.64f, 80.69f, 80.74f,
    80.79f, 80.84f,
};

constexpr float kLon[kPoleEntries] = {
    -68.79f, -68.78f, -68.77f, -68.77f, -68.76f, -68.75f, -68.74f, -68.74f, -68.73f, -68.73f,
    -68.72f, -68.69f, -68.66f, -68.63f, -68.60f, -68.57f, -68.53f, -68.49f, -68.46f, -68.42f,
    -68.38f, -68.36f, -68.34f, -68.31f, -68.29f, -68.27f, -68.27f, -68.27f, -68.26f, -68.26f,
    -68.26f, -68.28f, -68.30f, -68.32f, -68.34f, -68.36f, -68.39f, -68.42f, -68.45f, -68.48f,
    -68.51f, -68.51f, -68.52f, -68.52f, -68.53f, -68.53f, -68.59f, -68.66f, -68.72f, -68.79f,
    -68.85f, -68.91f, -68.97f, -69.04f, -69.10f, -69.16f, -69.22f, -69.28f, -69.35f, -69.41f,
    -69.47f, -69.55f, -69.62f, -69.70f, -69.77f, -69.85f, -69.92f, -69.98f, -70.05f, -70.11f,
    -70.18f, -69.85f, -69.92f, -69.98f, -70.05f, -70.11f, -70.18f, -70.24f, -70.29f, -70.35f,
    -70.41f, -70.47f, -70.53f, -70.58f, -70.64f, -70.70f, -70.76f, -70.79f, -70.81f, -70.84f,
    -70.87f, -70.90f, -70.94f, -70.99f, -71.03f, -71.08f, -71.13f, -71.18f, -71.24f, -71.30f,
    -71.36f, -71.42f, -71.45f, -71.48f, -71.51f, -71.54f, -71.57f, -71.62f, -71.66f, -71.71f,
    -71.76f, -71.81f, -71.88f, -71.96f, -72.05f, -72.13f, -72.21f, -72.29f, -72.37f, -72.45f,
    -72.53f, -72.61f, -72.63f, -72.64f, -72.65f, -72.67f, -72.68f, -72.67f, -72.66f, -72.66f,
    -72.65f, -72.64f,
};

// A year as four digits with leading zeros, or four asterisks when it does not fit.
std::string year4(std::int32_t year) {
  if (year < 0 || year > 9999) return "****";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04d", static_cast<int>(year));
  return buf;
}

void warn_year(std::int32_t iyear, std::int32_t used) {
  flcommon::print_line(" * DEDEDUDO/cp_geo_dipole_dir: Warning! year=" + year4(iyear) +
                       " [" + year4(kDipoleTableFirst) + "-" + year4(kDipoleTableLast) + "] only, result for " +
                       year4(used));
}

}  // namespace

// The first pole-table entry i with kYear[i] <= iy < kYear[i + 1], or -1: the years 1900 to 1969
// are in the first run (entry iy - 1900), 1970 to 2024 in the second (entry iy - 1970 + 76).
static int pole_entry(std::int32_t iy) {
  if (iy >= 1900 && iy <= 1969) return iy - 1900;
  if (iy >= 1970 && iy <= 2024) return iy - 1970 + 76;
  return -1;
}

// The series' coefficients are those of the epoch set-up's tracekv::sun (common/sun_series.hpp);
// the rounding, the order of operations and the refusal are this routine's own.
void sun_position(std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im,
                  std::int32_t is, float& gst, float& slong, float& sra, float& sdec,
                  float& obliq) {
  // Fraction of the day and days from 31 December 1899, 12 h, in 64 bits.  The integer parts
  // are summed in 64 bits too, so that no time or day of year can overflow them.
  const double fday =
      (3600.0 * static_cast<double>(ih) + 60.0 * static_cast<double>(im) +
       static_cast<double>(is)) / 86400.0;
  const std::int64_t days = 365 * (static_cast<std::int64_t>(iyear) - 1900) +
                            (static_cast<std::int64_t>(iyear) - 1901) / 4 + idoy;
  const double dj = static_cast<double>(days) - 0.5 + fday;
  using namespace flcommon::sun_series;

  gst = static_cast<float>(std::fmod(kGst0 + kGstRate * dj + 360.0 * fday + 180.0, 360.0)) *
        kDegToRad;
  // Mean longitude (degrees), time in centuries, mean anomaly (radians).
  const float vl = static_cast<float>(std::fmod(kMeanLon0 + kMeanLonRate * dj, 360.0));
  const float t = static_cast<float>(dj / 36525.0);
  const float g = static_cast<float>(std::fmod(kMeanAnom0 + kMeanAnomRate * dj, 360.0)) * kDegToRad;

  slong = ((kCentre1 - kCentre1Rate * t) * std::sin(g) + vl + kCentre2 * std::sin(2.0f * g)) *
          kDegToRad;
  obliq = (kObliq0 - kObliqRate * t) * kDegToRad;

  // Apparent longitude, then declination and right ascension.
  const float slp = slong - (kAberration0 - kAberrationRate * t) * kDegToRad;
  const float sind = std::sin(obliq) * std::sin(slp);
  const float cosd = std::sqrt(1.0f - sind * sind);
  const float sc = sind / cosd;
  sdec = std::atan(sc);
  sra = 3.1415927f - std::atan2((std::cos(obliq) / std::sin(obliq)) * sc, -std::cos(slp) / cosd);
}

bool dipole_year_outside(std::int32_t iyear) { return iyear <= kDipoleTableFirst || iyear >= kDipoleTableLast; }

void dipole_axis(std::int32_t iyear, std::int32_t idoy, float& d1, float& d2, float& d3) {
  std::int32_t iy = iyear;
  float lat = 0.0f;
  float lon = 0.0f;
  if (iy <= 1900) {
    iy = 1900;
    lat = 78.68f;
    lon = -68.79f;
  } else if (iy >= 2025) {
    iy = 2025;
    lat = 80.84f;
    lon = -72.64f;
  }
  const int i = pole_entry(iy);
  if (i >= 0) {
    // Fraction of the year: the day of year enters as it is, not less one.
    const float m = static_cast<float>(idoy) / 365.25f + static_cast<float>(iy) -
                    static_cast<float>(kYear[i]);
    lat = kLat[i] + (kLat[i + 1] - kLat[i]) * m;
    lon = kLon[i] + (kLon[i + 1] - kLon[i]) * m;
  }
  const float teta = (90.0f - lat) * 3.141593f / 180.0f;
  const float phi = lon * 3.141593f / 180.0f;
  t_sph_to_car(1.0f, teta, phi, d1, d2, d3);
}

void cp_gei_sun_dir(std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im,
                    std::int32_t is, float& gst, float& slong, float& sra, float& sdec,
                    float& obliq) {
  if (iyear < 1901 || iyear > 2099) {
    flcommon::print_line(flcommon::free_line("*** Dededudo/cp_gei_sun_dir: year = ", iyear));
    flcommon::print_line(
        flcommon::free_line("*** Dededudo/cp_gei_sun_dir: year must be >1900 and <2099"));
    flcommon::stop("*** Dededudo/cp_gei_sun_dir: year must be >1901 and <3000");
  }
  sun_position(iyear, idoy, ih, im, is, gst, slong, sra, sdec, obliq);
}

void cp_geo_dipole_dir(std::int32_t iyear, std::int32_t idoy, float& d1, float& d2, float& d3) {
  if (iyear <= 1900) {
    warn_year(iyear, 1900);
  } else if (iyear >= 2025) {
    warn_year(iyear, 2025);
  }
  dipole_axis(iyear, idoy, d1, d2, d3);
}

}  // namespace dededudo
