// Dededudo 3.3: the whole coordinate library in one include.
//
// Naming.  A routine's name says what it does, then to what:
//   t_A_to_B   transform a vector from frame A to frame B       t_gse_to_gsm, t_geo_to_vdh
//   cp_        compute a quantity                               cp_time_param, cp_sunrise_sunset
//   cv_        convert between two forms of a date or a time    cv_date_to_doty, cv_hms_to_dech
//   g_         get a value of the instant last set              g_gsm_dipole_tilt_angle
//   r_         read a value from the console, asking for it     r_date, r_coordinate_system
//   mat_       3 x 3 matrices and minimum variance              mat_product, mat_cp_varmin
//   print_     print a text                                     print_zorap_info
// Frame codes: gei (geocentric equatorial inertial), geo (geographic), mag (geomagnetic), sm
// (solar magnetic), gsm (geocentric solar magnetospheric), gse (geocentric solar ecliptic), gseq
// (geocentric solar equatorial); local and spacecraft frames vdh (V up, D east, H north at a
// place), xyz (a frame turned into vdh by three Euler angles), dm (dipole meridian), sr and sr2
// (spacecraft spinning and despun), mfa (field-aligned), tpn (tangent, N x T and outward normal of
// a paraboloid boundary); car and sph are Cartesian and spherical components.  The short
// names of version 2.2 (tgeigse, ctimpar, ...) are in "dededudo/short_names.hpp", added here only
// when DEDEDUDO_SHORT_NAMES is defined before this include.
//
// Units.  Arithmetic is 32-bit float (64-bit only where a routine says so), evaluated in the
// written order; callers that inline this code keep its results bit for bit when compiled
// without fused multiply-adds (-ffp-contract=off).  Angles are radians unless a routine says
// degrees (Euler angles, sun elevation and azimuth, the console readers); times are UT; dates are
// a year, a month and a day or a day of year (1 = 1 January); frame rotations keep the vector's
// own unit (positions in Earth radii, fields in nT, ...).  Texts that a routine returns are
// caller buffers (flcommon::Text, "common/text.hpp") filled in place and padded with blanks;
// flcommon::trimmed(buffer) gives the value as a std::string.
//
// State.  cp_time_param (or cp_time_param2/3) sets the instant in the shared records timp00 to
// timp15 ("dededudo/records.hpp"); every time-dependent routine reads the instant last set.  One
// thread at a time.
//
// Refusals.  A routine that meets a value it cannot use writes its diagnostic lines on standard
// output and stops the process: a stop ("STOP <text>" on standard error, status 0) or, for an
// argument failure such as a text buffer too short, a failure (status 1).  An embedding program
// keeps its process alive with a refusal scope ("common/refusal.hpp"):
//
//   try {
//     flcommon::RefusalScope scope;                  // this thread, until the scope ends
//     dededudo::cp_time_param(1900, 1, 1, 0, 0, 0);  // the sun position accepts 1901 to 2099
//   } catch (const flcommon::Refusal& r) {
//     // r.text(): the stop text; r.lines(): what the routine wrote; r.is_failure()
//   }
//
// Inside the scope the thread's console lines are kept by the scope instead of printed.  The
// stop and failure handlers of "common/stop.hpp" (set_stop_handler) are the process-wide older
// way to do the same.  Each routine's header comment gives its units, ranges and refusals.
//
// Examples: examples/frames_at_instant.cpp, examples/sunrise_sunset.cpp.
#pragma once

#include "common/refusal.hpp"
#include "common/text.hpp"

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

// Types: the 3 x 3 matrix Mat3, stored column after column (Mat3::from_rows writes it by rows).
#include "dededudo/types.hpp"

// Short names, on request: the 83 names of version 2.2 (ctimpar, tgeigse, cdoyear, ...).
#ifdef DEDEDUDO_SHORT_NAMES
#include "dededudo/short_names.hpp"
#endif
