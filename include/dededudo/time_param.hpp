// Time parameters: the geometry of one instant, shared by every time-dependent frame.
//
// cp_time_param fills the shared records timp00 to timp15 (records.hpp) for a date and a time of
// day (UT): the Greenwich sidereal time, the sun's position, the directions of the sun, the
// dipole axis, the ecliptic pole and the sun's rotation axis in GEI and in GEO, and the axes of
// MAG, SM, GSM and GSEQ in both.  The caller sets the instant once, then transforms any number of
// vectors at it (frames.hpp, and the DM frame of local_frames.hpp).  Each call overwrites every
// record; they keep the last instant set until the next call, whoever makes it.
//
// Accepted years: 1901 to 2099 (the sun position refuses the others; the dipole pole table,
// 1900 to 2025, warns and holds its end values outside it).  Sun direction and sidereal time are
// those of cp_gei_sun_dir, the dipole axis that of cp_geo_dipole_dir (sun_dipole.hpp).
//
// Accuracy (tests/dededudo/test_time_param.cpp): sidereal time and the sun's declination within 0.01
// degree, its right ascension within 0.02 degree, of the published anchors (IAU 1982 sidereal
// time at 2000-01-01 12 h UT; the 2000 equinox and solstices of the U.S. Naval Observatory); the
// obliquity within 1e-4 degree of the IAU 1980 value; the dipole tilt at the 2000 solstices,
// when the pole faces the sun, within 0.1 degree of obliquity plus pole colatitude (33.90
// degrees).  The stored axes are orthonormal and right-handed to 32-bit precision (the GSE y axis
// within 1e-5, see frames.hpp).
//
// Refusals, in this order: the calendar refusals of the date (cv_date_to_doty), the year warning
// of cp_geo_dipole_dir (goes on) and the year refusal of cp_gei_sun_dir; then nine checks of the
// geometry, each a stop through flcommon::stop with its text, in this order:
//   qm12 < 1e-30                 "*** Dededudo error qm12"   (dipole along the GEI pole)
//   rgmgs < 1e-30                "*** Dededudo error rgmgs"  (dipole along the sun)
//   rgrgs < 1e-30                "*** Dededudo error rgrgs"  (sun along its rotation axis)
//   |sdze^2 + cdze^2 - 1| > 1e-4 "*** Dededudo error 3"
//   qd12 rgdps < 1e-30           "*** Dededudo error q"
//   |sphi^2 + cphi^2 - 1| > 1e-4 "*** Dededudo error 4"
//   qd12 < 1e-30                 "*** Dededudo error qd12"   (dipole along the GEO pole)
//   rgdps < 1e-30                "*** Dededudo error rgdps"
//   rprps < 1e-30                "*** Dededudo error rprps"
// The records are written all together once every check has passed, so a stop leaves them as
// they were.  For the accepted years none of the checks fails.  The classic routines use the
// shared records and are for one thread.
//
// The same quantities as a value: TimeParams holds one instant's sixteen records, time_params()
// computes it with the same arithmetic in the same order (bit for bit what cp_time_param stores),
// and every transformation and getter has a form that takes it (frames.hpp, local_frames.hpp).
// time_params() writes nothing shared and prints nothing, so any number of threads may call it
// at once: a date it refuses throws flcommon::Refusal (common/refusal.hpp) carrying the lines and the
// stop text that cp_time_param would have written; the dipole table's warning for the years
// from 2025 on (the 2025 pole is used) is not written.
#pragma once

#include <cstdint>

#include "dededudo/records.hpp"

namespace dededudo {

// The time parameters of one instant: the sixteen records that cp_time_param fills.
struct TimeParams {
  Timp00 timp00;
  Timp01 timp01;
  Timp02 timp02;
  Timp03 timp03;
  Timp04 timp04;
  Timp05 timp05;
  Timp06 timp06;
  Timp07 timp07;
  Timp08 timp08;
  Timp09 timp09;
  Timp10 timp10;
  Timp11 timp11;
  Timp12 timp12;
  Timp13 timp13;
  Timp14 timp14;
  Timp15 timp15;
};

// The time parameters of iyear-imonth-iday ih:im:is (UT), as cp_time_param computes them.
// Accepted: years 1901..2099, months 1..12, days up to the month's length; anything else throws
// flcommon::Refusal with cp_time_param's lines and stop text.
TimeParams time_params(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                       std::int32_t ih, std::int32_t im, std::int32_t is);
// The same for a day count since 1950 (or 2000) and decimal hours, as cp_time_param2 (3) do.
TimeParams time_params_jd1950(std::int32_t jd1950, float houday);
TimeParams time_params_jd2000(std::int32_t jd2000, float houday);

// Copy a value into the shared records (the instant then seen by the classic routines), and
// read the records back as a value.
void set_time_params(const TimeParams& p);
TimeParams current_time_params();

// Set the instant iyear-imonth-iday ih:im:is (UT).
void cp_time_param(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t ih,
                   std::int32_t im, std::int32_t is);

// Set the instant jd1950 (whole days since 1 January 1950, cv_jul1950_to_date) at houday decimal
// hours (cv_dech_to_hms); their refusals apply.
void cp_time_param2(std::int32_t jd1950, float houday);

// Set the instant jd2000 (whole days since 1 January 2000, negative before, cv_jul2000_to_date)
// at houday decimal hours.
void cp_time_param3(std::int32_t jd2000, float houday);

// Getters of the instant last set (zeros before any time-parameter call).  Angles in radians.

// Greenwich sidereal time, sun ecliptic longitude, right ascension, declination, obliquity.
void g_gei_sun_param(float& gmst, float& slon, float& sras, float& sdec, float& obli);
// Sun direction (unit vector) in GEI, then in GEO.
void g_gei_geo_sun_dir(float& sxgei, float& sygei, float& szgei, float& sxgeo, float& sygeo,
                       float& szgeo);
// Dipole axis (toward the northern geomagnetic pole) in GEI, then in GEO.
void g_gei_geo_dipole_dir(float& dxgei, float& dygei, float& dzgei, float& dxgeo, float& dygeo,
                          float& dzgeo);
// Ecliptic pole in GEI, then in GEO.
void g_gei_geo_ecliptic_dir(float& exgei, float& eygei, float& ezgei, float& exgeo, float& eygeo,
                            float& ezgeo);
// Sun rotation axis in GEI, then in GEO.
void g_gei_geo_sun_rot(float& rxgei, float& rygei, float& rzgei, float& rxgeo, float& rygeo,
                       float& rzgeo);
// Dipole tilt atan2(smu, cmu), in [-pi/2, pi/2]: positive when the dipole leans toward the sun.
void g_gsm_dipole_tilt_angle(float& diptan);

// The same getters for the instant of a value.
void g_gei_sun_param(const TimeParams& p, float& gmst, float& slon, float& sras, float& sdec,
                     float& obli);
void g_gei_geo_sun_dir(const TimeParams& p, float& sxgei, float& sygei, float& szgei,
                       float& sxgeo, float& sygeo, float& szgeo);
void g_gei_geo_dipole_dir(const TimeParams& p, float& dxgei, float& dygei, float& dzgei,
                          float& dxgeo, float& dygeo, float& dzgeo);
void g_gei_geo_ecliptic_dir(const TimeParams& p, float& exgei, float& eygei, float& ezgei,
                            float& exgeo, float& eygeo, float& ezgeo);
void g_gei_geo_sun_rot(const TimeParams& p, float& rxgei, float& rygei, float& rzgei,
                       float& rxgeo, float& rygeo, float& rzgeo);
void g_gsm_dipole_tilt_angle(const TimeParams& p, float& diptan);

}  // namespace dededudo
