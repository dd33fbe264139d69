// Sun position, sidereal time and the direction of the geomagnetic dipole axis for an instant.
//
// Angles are in radians; the date is a year and a day of year (1 for 1 January), the time of day
// universal time in hours, minutes and seconds.  Neither routine keeps state.
//
// Models and accuracy, measured against published values (tests/dededudo/test_sun_dipole.cpp,
// tests/dededudo/test_time_param.cpp):
//   - Sun: a low-precision series in the days from 31 December 1899, 12 h UT (mean longitude,
//     mean anomaly, equation of the centre, obliquity, aberration; the coefficients are in
//     common/sun_series.hpp, shared with the epoch set-up's tracekv::sun, which agrees within
//     5e-6 rad from 1965 to 2005).  Declination within 0.01 degree and right ascension within
//     0.02 degree of their values at the 2000 equinox and solstices (instants of the U.S. Naval
//     Observatory); obliquity at J2000.0 within 1e-4 degree of the IAU 1980 value 23.4392911;
//     Greenwich sidereal time within 0.01 degree of the IAU 1982 expression (280.46061837 degrees
//     at 2000-01-01 12 h UT).  About 0.01 degree over 1901-2099, the years accepted.
//   - Dipole axis: a table of the northern geomagnetic pole at the start of each year, 1900 to
//     2025, interpolated linearly; its 2000 entry (79.54 N, 71.57 W) is the pole of the IGRF 2000
//     dipole (tests/tracer/test_epoch.cpp: colatitude 10.46, longitude -71.57 degrees, within 0.005).
#pragma once

#include <cstdint>

namespace dededudo {

// Greenwich sidereal time gst, the sun's ecliptic longitude slong, right ascension sra and
// declination sdec, and the obliquity of the ecliptic obliq, for the instant given.
//   - Day counts from 31 December 1899, 12 h, and the angle remainders are formed in 64-bit
//     floating point and rounded to 32 bits; the rest is 32-bit.
//   - slong is not reduced: it passes 2 pi at the March equinox and stays above it until the
//     sun's mean longitude passes 360 degrees, about two days later.
//   - Refuses a year before 1901 or after 2099 (lines "year must be >1900 and <2099", stop
//     text "year must be >1901 and <3000").
void cp_gei_sun_dir(std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im,
                    std::int32_t is, float& gst, float& slong, float& sra, float& sdec,
                    float& obliq);

// Unit vector (d1, d2, d3), in GEO, of the northern geomagnetic pole of the year's pole table
// (geographic latitude and east longitude at the start of each year 1900 to 2025), interpolated
// linearly by idoy / 365.25 within the year.
//   - A year up to 1900 is taken as 1900 (still interpolated by day), a year from 2025 on as the
//     2025 pole (not interpolated); both write a warning line on standard output and go on.
void cp_geo_dipole_dir(std::int32_t iyear, std::int32_t idoy, float& d1, float& d2, float& d3);

// The first and last years of the pole table.
inline constexpr std::int32_t kDipoleTableFirst = 1900;
inline constexpr std::int32_t kDipoleTableLast = 2025;

}  // namespace dededudo
