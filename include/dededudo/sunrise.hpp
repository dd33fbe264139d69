// Sunrise, sunset, meridian passage and the sun's track for one place and one date.
#pragma once

#include <cstdint>

#include "common/text.hpp"
#include "dededudo/records.hpp"

namespace dededudo {

// Times of sunrise, of the sun's passage across the local meridian and of sunset, the length of
// the day, and the sun's elevation and azimuth at these three instants, anywhere on the Earth
// (polar day and polar night included).
//
// The day is scanned in steps of 10 seconds, from 23:59:30 of the day before to 00:00:30 of the
// day after, with the sun's direction in the local frame VDH (V up, D east, H north) taken from
// the time parameters (cp_time_param, g_gei_geo_sun_dir, t_geo_to_vdh).  A sign change of V marks
// a sunrise or a sunset, a sign change of D (while the sun is above -1 degree) a meridian
// passage.  Every time reported is a sample time, in general the first sample after the event:
// a whole multiple of 10 seconds, in the time scale of the time parameters.  Times found in the
// first 30 seconds of the day after are reported as 00:00:00 to 00:00:30.
//
// Accuracy (tests/dededudo/test_sunrise.cpp): with icor = 2 (the sun's centre 50' below the horizon, the
// published convention), sunrise and sunset within 2 minutes of the published times (U.S. Naval
// Observatory one-day tables, timeanddate.com) at London, New York, Reykjavik and Sydney at both
// 2024 solstices; London's solar noon on 21 June 2024 within 1 minute of the published 12:02 UT.
// The sun model is that of cp_gei_sun_dir (about 0.01 degree); the 10-second sampling adds up to
// 10 seconds.
//
// Inputs:
//   iyear, imon, iday  the date (from 2 January 1950 to 30 December 2099: the scan needs the day
//                      before and the day after)
//   rlat               geographic latitude (radians, north positive)
//   rlon               geographic longitude (radians, east positive)
//   icor               correction of the sun's height used to find sunrise and sunset and stored
//                      in sunvdh: 0 or less none; 1 +36.6'; 2 or above 3 +50'; 3 +50' to find
//                      the events, and a refraction term (7.31, 4.4) for the stored heights and
//                      the meridian elevation
// Outputs (texts of at least 8 characters: hh:mm:ss, then blanks to the text's length):
//   tmer               meridian passage (the one with the higher sun), or "night"
//   tris, tset         sunrise and sunset, or "no SR" / "no SS"; in polar day both are the last
//                      sample at which the sun, above the horizon, was lower than the sample before
//   durd               length of the day, hours right-aligned in 2 (" 9:05:00"); "24:00:00" in
//                      polar day, "00:00:00" when the sun neither rises nor sets nor culminates
//                      above the horizon
//   elemer, azimer     sun elevation and azimuth (degrees; azimuth from north toward east, -90 to
//                      270) at the meridian passage, or 999
//   eleris, aziris     the same, geometric, at sunrise, or 999
//   eleset, aziset     the same, geometric, at sunset, or 999
// Side effects: sunvdh holds the sun's elevation and azimuth for every minute of the day (minute
// 1440 being midnight of the day after); the time parameters hold the last instant computed.
// Refusals: an output text shorter than 8 characters (tmer, tris, tset, durd checked in that
// order) writes two lines and stops the run; dates that the calendar or the time parameters
// refuse stop the run with their messages.  More than two meridian passages in the scan write a
// warning for each one from the third on and the run goes on with the first two.
void cp_sunrise_sunset(std::int32_t iyear, std::int32_t imon, std::int32_t iday, float rlat,
                       float rlon, flcommon::Text tmer, flcommon::Text tris, flcommon::Text tset,
                       flcommon::Text durd, float& elemer, float& azimer, float& eleris,
                       float& aziris, float& eleset, float& aziset, std::int32_t icor);

// The outcome of one sunrise and sunset scan, as cp_sunrise_sunset gives it.
struct SunriseSunset {
  char tmer[8];          // meridian passage "hh:mm:ss" or "night   "
  char tris[8];          // sunrise "hh:mm:ss" or "no SR   "
  char tset[8];          // sunset "hh:mm:ss" or "no SS   "
  char durd[8];          // day length " h:mm:ss" / "hh:mm:ss", "24:00:00" or "00:00:00"
  float elemer, azimer;  // degrees at the meridian passage, or 999
  float eleris, aziris;  // degrees at sunrise, or 999
  float eleset, aziset;  // degrees at sunset, or 999
  std::int32_t milmer;   // the three times in milliseconds of the day, -1 when not found
  std::int32_t milris;   // (after the polar-day rule: both at the last sample where the sun,
  std::int32_t milset;   //  above the horizon, went down)
  std::int32_t passages; // meridian passages counted in the scan (more than 2: the classic
                         // routine writes a warning for each from the third on)
};

// cp_sunrise_sunset as a value: the same scan and the same results bit for bit, without the
// shared records.  The sun's track goes into *track when given (nothing is written otherwise);
// the time parameters are not touched.  Nothing is printed (the meridian warning is only
// counted in `passages`, the dipole table's warning of years from 2025 on is not written); a
// date the classic routine refuses throws flcommon::Refusal with its lines and stop text.  Safe
// on any number of threads.
SunriseSunset sunrise_sunset(std::int32_t iyear, std::int32_t imon, std::int32_t iday, float rlat,
                             float rlon, std::int32_t icor, Sunvdh* track = nullptr);

}  // namespace dededudo
