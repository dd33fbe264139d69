// Array entry points of the coordinate library: many vectors, instants, places or years in one
// call, spread over threads, for bindings (Python) and batch callers.
//
// Every result is bit for bit what the classic routine gives for the same element: the time
// parameters set at that element's instant (cp_time_param) and the library routine called.  The
// calls write nothing shared (no record, no sunvdh) and print nothing: they run on the value
// forms (TimeParams, sunrise_sunset, seasons, mva), so any number of them may run at once.
//
// Layout: a vector array is n rows of 3 floats (x, y, z of row i at 3i, 3i+1, 3i+2); "n x k"
// arrays likewise.  Output arrays are written by the call and never read (they may be the
// input array itself where the shapes agree: each row is read before it is written).
//
// Instants: either one for all rows (nt = 1) or one per row (nt = n).  Consecutive equal instants
// share one computation of the time parameters, so 10^6 vectors at one instant cost one set-up.
// The time parameters take whole seconds (UT).
//
// Checks, all made before any output is written: an instant outside 1901-01-01 00:00:00 ..
// 2099-12-31 23:59:59 (the years the sun position accepts; month 1..12, day 1..month length,
// hour 0..23, minute 0..59, second 0..59), a component that is not finite (NaN or infinity), an
// unknown frame, a count that is neither 1 nor n, a null pointer with n > 0.  A failed check
// throws std::invalid_argument whose message names the entry point and the first bad index, e.g.
// "transform_many: instant 3 (1900-12-31 00:00:00) outside 1901..2099".  A refusal of the library
// itself (none is known for accepted inputs) throws flcommon::Refusal (common/refusal.hpp), a
// std::runtime_error carrying the lines and the stop text the classic routine would write.
// Places: a latitude outside -pi/2..pi/2 or a longitude outside -2 pi..2 pi (radians; a value in
// degrees by mistake) and an icor other than 0..3 are refused the same way.
// Warnings of the classic routines are not written: the dipole pole table ends in 2025 and the
// later years use its 2025 pole (cp_geo_dipole_dir's warning; a caller finds such instants by
// their year, outside kDipoleTableFirst + 1 .. kDipoleTableLast - 1 of sun_dipole.hpp, and warns
// in its own way); sunrise_sunset counts meridian passages instead of warning.
//
// threads: the number of std::threads to use, 0 for all cores.  Results never depend on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dededudo/frame.hpp"

#include "dededudo/mva.hpp"
#include "dededudo/seasons.hpp"
#include "dededudo/sun_dipole.hpp"
#include "dededudo/sunrise.hpp"
#include "dededudo/time_param.hpp"

namespace dededudo {

// The geophysical frames (frame.hpp: the enumeration and its names).

// "gei", "geo", "mag", "sm", "gsm", "gse", "gseq" (lower case); nullptr for an unknown value.
const char* frame_name(Frame f);
// The frame of a name (any letter case); an unknown name throws std::invalid_argument.
Frame frame_from_name(std::string_view name);

// An instant (UT) as the time parameters take it.
struct Instant {
  std::int32_t year, month, day, hour, minute, second;
  friend bool operator==(const Instant&, const Instant&) = default;
};

// True when the instant lies within the accepted range (see Checks above).
bool instant_valid(const Instant& t);

// Seconds since 1970-01-01 00:00:00 UTC (no leap seconds, as NumPy's datetime64 counts them) to
// an instant and back, with the library's Gregorian calendar; a time before the epoch counts
// back (floor division).  instant_from_unix converts any value (an instant far outside the
// accepted years keeps a year far outside them, refused by the entry points' check);
// instants_from_unix checks every result with instant_valid and throws std::invalid_argument
// naming the first bad index.
Instant instant_from_unix(std::int64_t seconds);
std::int64_t unix_from_instant(const Instant& t);
void instants_from_unix(const std::int64_t* seconds, std::size_t n, Instant* out);
// The instant as text, "YYYY-MM-DD hh:mm:ss" (a year beyond four digits in full, a year before 1
// with its sign), for messages.
std::string instant_text(const Instant& t);

// ---- Geophysical frames ----------------------------------------------------------------------

// vout (n x 3) = vin (n x 3) turned from frame src into frame dst at the instants t (nt = 1 or n).
//
// For the 34 pairs that have a routine, row i is bit for bit t_src_to_dst at t[i].  The same
// frame gives a copy.  The eight other pairs are two routines in turn through GSM, the frame
// that joins the sun-based frames (GSE, GSEQ) to the dipole-based ones (SM, MAG):
//
//   GSE  -> SM    t_gse_to_gsm,  then t_gsm_to_sm
//   GSE  -> MAG   t_gse_to_gsm,  then t_gsm_to_mag
//   GSEQ -> SM    t_gseq_to_gsm, then t_gsm_to_sm
//   GSEQ -> MAG   t_gseq_to_gsm, then t_gsm_to_mag
//   SM   -> GSE   t_sm_to_gsm,   then t_gsm_to_gse
//   MAG  -> GSE   t_mag_to_gsm,  then t_gsm_to_gse
//   SM   -> GSEQ  t_sm_to_gsm,   then t_gsm_to_gseq
//   MAG  -> GSEQ  t_mag_to_gsm,  then t_gsm_to_gseq
void transform_many(const float* vin, std::size_t n, const Instant* t, std::size_t nt, Frame src,
                    Frame dst, float* vout, int threads = 0);

// The same for one TimeParams value (the instant already set up by the caller).
void transform(const TimeParams& p, Frame src, Frame dst, float x, float y, float z, float& ox,
               float& oy, float& oz);

// Time parameters of n instants.
void time_params_many(const Instant* t, std::size_t n, TimeParams* out, int threads = 0);

// Sun direction (unit vector; out n x 3) in frame f at n instants: in GEI and GEO bit for bit
// g_gei_geo_sun_dir's, in the other frames the GEI one turned by transform_many's route.
void sun_direction_many(const Instant* t, std::size_t n, Frame f, float* out, int threads = 0);

// Dipole axis (toward the northern geomagnetic pole; out n x 3) in frame f at n instants: in GEI
// and GEO bit for bit g_gei_geo_dipole_dir's, in the other frames the GEI one turned.
void dipole_direction_many(const Instant* t, std::size_t n, Frame f, float* out, int threads = 0);

// Dipole tilt angle (radians, g_gsm_dipole_tilt_angle) at n instants.
void dipole_tilt_many(const Instant* t, std::size_t n, float* out, int threads = 0);

// Sun parameters (g_gei_sun_param; out n x 5: sidereal time, ecliptic longitude, right
// ascension, declination, obliquity, radians) at n instants.
void sun_params_many(const Instant* t, std::size_t n, float* out, int threads = 0);

// ---- Local and spacecraft frames (per-row extra inputs) -------------------------------------

// VDH at the places (lat, lon: n radians each).
void geo_to_vdh_many(const float* vin, const float* lat, const float* lon, std::size_t n,
                     float* vout, int threads = 0);
void vdh_to_geo_many(const float* vin, const float* lat, const float* lon, std::size_t n,
                     float* vout, int threads = 0);
// Dipole meridian frame at the places and instants (nt = 1 or n).
void geo_to_dm_many(const float* vin, const float* lat, const float* lon, std::size_t n,
                    const Instant* t, std::size_t nt, float* vout, int threads = 0);
void dm_to_geo_many(const float* vin, const float* lat, const float* lon, std::size_t n,
                    const Instant* t, std::size_t nt, float* vout, int threads = 0);
// Euler-angle rotation; angles n x 3 (a1, a2, a3, degrees).
void xyz_to_vdh_many(const float* vin, const float* angles, std::size_t n, float* vout,
                     int threads = 0);
void vdh_to_xyz_many(const float* vin, const float* angles, std::size_t n, float* vout,
                     int threads = 0);
// SR2 for the spin axes rot (n x 3, GSE).
void gse_to_sr2_many(const float* vin, const float* rot, std::size_t n, float* vout,
                     int threads = 0);
void sr2_to_gse_many(const float* vin, const float* rot, std::size_t n, float* vout,
                     int threads = 0);
// SR <-> SR2 on the two components across the spin axis: vin, vout n x 2; spifre, spipha,
// deltat n each.
void sr_to_sr2_many(const float* vin, const float* spifre, const float* spipha,
                    const float* deltat, std::size_t n, float* vout, int threads = 0);
void sr2_to_sr_many(const float* vin, const float* spifre, const float* spipha,
                    const float* deltat, std::size_t n, float* vout, int threads = 0);
// MFA for the fields b (n x 3, in the input's frame); t_sr2_to_mfa also takes the spin axes rot
// (n x 3, GSE).
void sr2_to_mfa_many(const float* vin, const float* b, const float* rot, std::size_t n,
                     float* vout, int threads = 0);
void gse_to_mfa_many(const float* vin, const float* b, std::size_t n, float* vout,
                     int threads = 0);
// TPN at the boundary points o (n x 3) for the nose distances xs (n).
void gse_to_tpn_many(const float* vin, const float* o, const float* xs, std::size_t n,
                     float* vout, int threads = 0);
void gsm_to_tpn_many(const float* vin, const float* o, const float* xs, std::size_t n,
                     float* vout, int threads = 0);
// cp_tpn_param: out n x 9 (T, P, N).
void tpn_param_many(const float* o, const float* xs, std::size_t n, float* out, int threads = 0);

// ---- Sunrise and sunset, seasons ---------------------------------------------------------------

// sunrise_sunset (sunrise.hpp) for n dates (the date of dates[i]; its time of day is ignored)
// and places (lat, lon radians), one icor for all.  Dates from 1950-01-02 to 2099-12-30 (the scan
// needs the day before and the day after).  tracks, when not null, receives n sun tracks.
void sunrise_sunset_many(const Instant* dates, const float* lat, const float* lon, std::size_t n,
                         std::int32_t icor, SunriseSunset* out, Sunvdh* tracks = nullptr,
                         int threads = 0);

// seasons (seasons.hpp) for n years, 1901..2099.
void seasons_many(const std::int32_t* years, std::size_t n, Seasons* out, int threads = 0);

// ---- Calendar ------------------------------------------------------------------------------

// The calendar of one date, as the calendar routines give it.
struct CalendarDay {
  std::int32_t doy;   // cv_date_to_doty
  std::int32_t jd50;  // cv_date_to_jul1950
  std::int32_t jd00;  // cv_date_to_jul2000
  std::int32_t dow;   // cv_date_to_dotw, 1 = Monday
  std::int32_t week;  // cv_date_to_weekn
};
// For n dates (time of day ignored), years 1950..3000.
void calendar_many(const Instant* dates, std::size_t n, CalendarDay* out, int threads = 0);

// Month names of months 1..12 and day names of days (any value, folded as cp_en_day_name does),
// English or French (UTF-8), trimmed.
std::vector<std::string> month_names(const std::int32_t* months, std::size_t n, bool french);
std::vector<std::string> day_names(const std::int32_t* days, std::size_t n, bool french);

// ---- Minimum variance analysis -----------------------------------------------------------------

// mva (mva.hpp) on n >= 1 vectors v (n x 3), at most 2^31 - 1: eigenvalues, eigenvectors, the
// report as text; the samples in MVA coordinates when `rotate`.
MvaResult mva_many(const float* v, std::size_t n, bool rotate);

}  // namespace dededudo
