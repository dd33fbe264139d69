// Epoch set-up of the geomagnetic field geometry: IGRF coefficients for a date, dipole axis, sun
// direction, dipole tilt and the rotation from geographic (GEO) to GSM coordinates.
//
// Models and accuracy (tests/tracer/test_epoch.cpp):
//   - sun(): the low-precision sun series whose coefficients it shares with the coordinate
//     library's dededudo::cp_gei_sun_dir (common/sun_series.hpp; the two agree within 5e-6 rad
//     from 1965 to 2005, tests/tracer/test_sun_series.cpp).  Against the Astronomical Almanac's
//     low-precision formulae (0.01 degree over 1950-2050), evaluated independently in 64-bit:
//     ecliptic longitude, right ascension and declination within 0.02 degree, Greenwich sidereal
//     time within 0.01 degree, 1960 to 2040.
//   - recalc(): the IGRF coefficient tables of 1965 to 2000 (degree and order 10) with the 2000
//     secular variation (built-in tables, igrf_tables.hpp; first values as published).  The
//     dipole of 1 January 2000 has its northern pole at colatitude 10.46 and longitude -71.57
//     degrees within 0.005 degree; the dipole tilt at the 2000 solstices, when the pole faces the
//     sun or turns away from it, is the declination plus the pole colatitude within 0.15 degree;
//     the GEO -> GSM rotation is orthonormal within 2e-6.
#pragma once

#include <cstdint>

namespace tracekv {

// Epoch quantities of recalc(), 35 consecutive 32-bit floats; angles in radians.  The dipole axis
// is the unit vector (stcl, stsl, ct0) in GEO, pointing to the northern geomagnetic pole of
// colatitude theta0 and east longitude lambda0.
struct Epoch1 {
  float st0;   // sin theta0
  float ct0;   // cos theta0
  float sl0;   // sin lambda0
  float cl0;   // cos lambda0
  float ctcl;  // ct0*cl0
  float stcl;  // st0*cl0
  float ctsl;  // ct0*sl0
  float stsl;  // st0*sl0
  float sfi;   // GSM y axis . MAG x axis
  float cfi;   // GSM y axis . MAG y axis
  float sps;   // sine of the dipole tilt
  float cps;   // cosine of the dipole tilt
  float shi;   // GSM y axis . GSE z axis
  float chi;   // GSM y axis . GSE y axis
  float hi;    // asin(shi), angle between GSE and GSM about x (rad)
  float psi;   // asin(sps), dipole tilt (rad)
  float xmut;  // magnetic local time of the GSM y axis, hours 0..24
  float a11, a21, a31, a12, a22, a32, a13, a23, a33;  // GEO -> GSM rotation, column by column
  float ds3;   // field-line tracer's scale factor -ds/3; written only by the tracer
  float cgst;  // cos(gst)
  float sgst;  // sin(gst)
  float ba[6]; // spare, never written or read
};

// IGRF coefficients of the epoch (Gauss-normalised, nT) and the recursion factors; index of
// (n, m) is n(n+1)/2 + m + 1 from 1, element [index - 1] here.
struct Epoch2 {
  float g[66];
  float h[66];
  float rec[66];
};

extern Epoch1 epoch1;
extern Epoch2 epoch2;

// Greenwich sidereal time gst, sun ecliptic longitude slong (0..2pi), right ascension srasn and
// declination sdec (radians) for year, day of year, hour, minute, second of UT.  Years outside
// 1901..2099 return at once and leave the outputs unchanged.
void sun(std::int32_t iyear, std::int32_t iday, std::int32_t ihour, std::int32_t min,
         std::int32_t isec, float& gst, float& slong, float& srasn, float& sdec);

// Fill epoch1 (all but ds3 and ba) and epoch2 for the date; years outside 1965..2005 are clamped
// with a warning on standard output.
void recalc(std::int32_t iyear, std::int32_t iday, std::int32_t ihour, std::int32_t min,
            std::int32_t isec);

}  // namespace tracekv
