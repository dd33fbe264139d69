// Dededudo 3.3: the whole coordinate library in one include.
//
// Every family of the library, grouped as the library is layered.  Each family header can also be
// included alone ("dededudo/calendar.hpp", ...); this header adds nothing of its own.  Everything
// is in namespace dededudo; stops and failures go through flcommon::stop / flcommon::fail
// ("common/stop.hpp"), report channels through "common/channels.hpp".
#pragma once

// Time parameters: set an instant (cp_time_param, cp_time_param2, cp_time_param3) and its getters.
#include "dededudo/time_param.hpp"

// Frames: rotations between GEI, GEO, MAG, SM, GSM, GSE and GSEQ at the instant last set.
#include "dededudo/frames.hpp"

// Local frames: VDH, Euler rotations, DM, the spacecraft frames SR and SR2, MFA and TPN.
#include "dededudo/local_frames.hpp"

// Calendar: leap years, days of year, day counts from 1950 and 2000, weeks, clock conversions.
#include "dededudo/calendar.hpp"

// Names: month and day names in English and French.
#include "dededudo/names.hpp"

// Sun and dipole: sun position and sidereal time, direction of the geomagnetic dipole axis.
#include "dededudo/sun_dipole.hpp"

// Spherical: length, colatitude and longitude of a vector, and back.
#include "dededudo/spherical.hpp"

// Sunrise: sunrise, sunset, meridian passage and the sun's track for a place and a date.
#include "dededudo/sunrise.hpp"

// Seasons: days and times of the equinoxes and solstices of a year.
#include "dededudo/seasons.hpp"

// Matrices: 3 x 3 sums, products, determinant, covariance and eigen decomposition.
#include "dededudo/matrices.hpp"

// Minimum variance: mat_cp_varmin and its matrix reports on a channel.
#include "dededudo/mva.hpp"

// Angles: angle and length ratio of two vectors, floor-style remainders, Euler interpolation.
#include "dededudo/angles.hpp"

// Readers: console prompts for a date, a time of day, a frame code and a position.
#include "dededudo/readers.hpp"

// Banner: the library's version number and its banner text.
#include "dededudo/banner.hpp"

// Records: the shared records timp00 to timp15 of the time parameters and the sun track sunvdh.
#include "dededudo/records.hpp"

// Types: the 3 x 3 matrix Mat3, stored column after column.
#include "dededudo/types.hpp"

// Short names: the older short routine names (ctimpar, tgeigse, cdoyear, ...), forwarding.
#include "dededudo/short_names.hpp"
