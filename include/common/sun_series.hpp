// Coefficients of the low-precision series for the sun's position and the sidereal time, shared
// by the two routines that evaluate it:
//   dededudo::cp_gei_sun_dir (src/dededudo_V3p3/sun_dipole.cpp), the coordinate library's, which
//     refuses years outside 1901..2099 with a stop, converts with a 32-bit degree factor and
//     leaves the ecliptic longitude unwrapped;
//   tracekv::sun (src/trace_KV/epoch.cpp), the epoch set-up's, which returns at once for those
//     years, divides by 57.29578 and wraps the longitude into 0..2pi.
// Each keeps its own rounding and order of operations (their results are fixed to the bit); the
// numbers are held here once, so that neither unit depends on the other.  The two agree within
// 5e-6 rad (0.0003 degree) from 1965 to 2005; the largest difference measured is 2.9e-6 rad
// (tests/tracer/test_sun_series.cpp).
//
// Time: dj, days from 31 December 1899 12:00 UT (64-bit); t = dj / 36525, Julian centuries.
#pragma once

namespace flcommon::sun_series {

// Greenwich sidereal time (degrees): kGst0 + kGstRate dj + 360 fday + 180, fday the fraction of
// the day, then reduced by 360.
inline constexpr double kGst0 = 279.690983;
inline constexpr double kGstRate = 0.9856473354;
// Mean longitude of the sun (degrees): kMeanLon0 + kMeanLonRate dj.
inline constexpr double kMeanLon0 = 279.696678;
inline constexpr double kMeanLonRate = 0.9856473354;
// Mean anomaly (degrees): kMeanAnom0 + kMeanAnomRate dj.
inline constexpr double kMeanAnom0 = 358.475845;
inline constexpr double kMeanAnomRate = 0.985600267;
// Equation of the centre (degrees): (kCentre1 - kCentre1Rate t) sin g + kCentre2 sin 2g.
inline constexpr float kCentre1 = 1.91946f;
inline constexpr float kCentre1Rate = 0.004789f;
inline constexpr float kCentre2 = 0.020094f;
// Obliquity of the ecliptic (degrees): kObliq0 - kObliqRate t.
inline constexpr float kObliq0 = 23.45229f;
inline constexpr float kObliqRate = 0.0130125f;
// Aberration subtracted from the longitude before the declination and right ascension: the
// library takes kAberration0 - kAberrationRate t degrees; the epoch set-up a fixed
// kAberrationRad radians (0.005686 degree).
inline constexpr float kAberration0 = 0.0055686f;
inline constexpr float kAberrationRate = 2.5e-6f;
inline constexpr float kAberrationRad = 9.924e-5f;

}  // namespace flcommon::sun_series
