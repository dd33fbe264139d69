// The library's short routine names, those of its version 2.2, kept so that callers written
// against them keep working.  Included on request: the umbrella header dededudo.hpp adds them only
// when DEDEDUDO_SHORT_NAMES is defined before it is included; otherwise include this header.
//
// Each of the 83 names reaches one routine of the current naming with the same arguments, in the
// same order, declared the same way, and adds nothing of its own: every check, message, refusal
// and stop is the target's, and names the target.  75 of them are references to the routine
// itself (&tgeigse == &t_gei_to_gse).  The 8 that take a text (csunset, gvernum, recoor, recsys
// and the four name routines) stay inline forwarders: GCC 12 does not turn a char array into a
// flcommon::Text when the call goes through a function reference or pointer, and callers pass
// char arrays (char csys[3]; recsys(csys)).  recsys, like its target, takes a frame-code text of
// any length of at least three characters and fills only the first three.
//
// Transformation names are t + source frame + target frame, with the frame codes gei, geo, mag,
// sma (SM), gsm, gse, gsq (GSEQ), dme (DM), vdh, car, sph, sr2, sre (SR) and mfa; the others are
// abbreviations beginning with c (compute, convert), g (get), p (print) or r (read).
#pragma once

#include <cstdint>

#include "common/text.hpp"
#include "dededudo/angles.hpp"
#include "dededudo/banner.hpp"
#include "dededudo/calendar.hpp"
#include "dededudo/frames.hpp"
#include "dededudo/local_frames.hpp"
#include "dededudo/names.hpp"
#include "dededudo/readers.hpp"
#include "dededudo/spherical.hpp"
#include "dededudo/sun_dipole.hpp"
#include "dededudo/sunrise.hpp"
#include "dededudo/time_param.hpp"

namespace dededudo {

// The routines that also have a form taking a TimeParams value are named with the type of their
// classic form, which picks that form.
using ClassicTransform = void(float, float, float, float&, float&, float&);
using ClassicDmTransform = void(float, float, float, float, float, float&, float&, float&);
using ClassicDirections = void(float&, float&, float&, float&, float&, float&);
using ClassicSunParam = void(float&, float&, float&, float&, float&);
using ClassicTilt = void(float&);

// ---- Time parameters and their getters ----------------------------------------------------

inline constexpr auto& ctimpa2 = cp_time_param2;
inline constexpr auto& ctimpa3 = cp_time_param3;
inline constexpr auto& ctimpar = cp_time_param;
inline constexpr ClassicDirections& gdipdir = g_gei_geo_dipole_dir;
inline constexpr ClassicTilt& gdiptan = g_gsm_dipole_tilt_angle;
inline constexpr ClassicDirections& gecldir = g_gei_geo_ecliptic_dir;
inline constexpr ClassicDirections& gsrodir = g_gei_geo_sun_rot;
inline constexpr ClassicDirections& gsundir = g_gei_geo_sun_dir;
inline constexpr ClassicSunParam& gsunpar = g_gei_sun_param;

// ---- Transformations between geophysical frames -------------------------------------------

inline constexpr ClassicTransform& tgeigeo = t_gei_to_geo;
inline constexpr ClassicTransform& tgeigse = t_gei_to_gse;
inline constexpr ClassicTransform& tgeigsm = t_gei_to_gsm;
inline constexpr ClassicTransform& tgeigsq = t_gei_to_gseq;
inline constexpr ClassicTransform& tgeimag = t_gei_to_mag;
inline constexpr ClassicTransform& tgeisma = t_gei_to_sm;
inline constexpr ClassicTransform& tgeogei = t_geo_to_gei;
inline constexpr ClassicTransform& tgeogse = t_geo_to_gse;
inline constexpr ClassicTransform& tgeogsm = t_geo_to_gsm;
inline constexpr ClassicTransform& tgeogsq = t_geo_to_gseq;
inline constexpr ClassicTransform& tgeomag = t_geo_to_mag;
inline constexpr ClassicTransform& tgeosma = t_geo_to_sm;
inline constexpr ClassicTransform& tgsegei = t_gse_to_gei;
inline constexpr ClassicTransform& tgsegeo = t_gse_to_geo;
inline constexpr ClassicTransform& tgsegsm = t_gse_to_gsm;
inline constexpr ClassicTransform& tgsegsq = t_gse_to_gseq;
inline constexpr ClassicTransform& tgsmgei = t_gsm_to_gei;
inline constexpr ClassicTransform& tgsmgeo = t_gsm_to_geo;
inline constexpr ClassicTransform& tgsmgse = t_gsm_to_gse;
inline constexpr ClassicTransform& tgsmgsq = t_gsm_to_gseq;
inline constexpr ClassicTransform& tgsmmag = t_gsm_to_mag;
inline constexpr ClassicTransform& tgsmsma = t_gsm_to_sm;
inline constexpr ClassicTransform& tgsqgei = t_gseq_to_gei;
inline constexpr ClassicTransform& tgsqgeo = t_gseq_to_geo;
inline constexpr ClassicTransform& tgsqgse = t_gseq_to_gse;
inline constexpr ClassicTransform& tgsqgsm = t_gseq_to_gsm;
inline constexpr ClassicTransform& tmaggei = t_mag_to_gei;
inline constexpr ClassicTransform& tmaggeo = t_mag_to_geo;
inline constexpr ClassicTransform& tmaggsm = t_mag_to_gsm;
inline constexpr ClassicTransform& tmagsma = t_mag_to_sm;
inline constexpr ClassicTransform& tsmagei = t_sm_to_gei;
inline constexpr ClassicTransform& tsmageo = t_sm_to_geo;
inline constexpr ClassicTransform& tsmagsm = t_sm_to_gsm;
inline constexpr ClassicTransform& tsmamag = t_sm_to_mag;

// ---- Local and spacecraft frames ----------------------------------------------------------

inline constexpr ClassicDmTransform& tdmegeo = t_dm_to_geo;
inline constexpr ClassicDmTransform& tgeodme = t_geo_to_dm;
inline constexpr auto& tgeovdh = t_geo_to_vdh;
inline constexpr auto& tgsesr2 = t_gse_to_sr2;
inline constexpr auto& tsr2gse = t_sr2_to_gse;
inline constexpr auto& tsr2mfa = t_sr2_to_mfa;
inline constexpr auto& tsr2sre = t_sr2_to_sr;
inline constexpr auto& tsresr2 = t_sr_to_sr2;
inline constexpr auto& tvdhgeo = t_vdh_to_geo;

// ---- Sun position and dipole axis ---------------------------------------------------------

inline constexpr auto& cdipdir = cp_geo_dipole_dir;
inline constexpr auto& csundir = cp_gei_sun_dir;

// ---- Spherical and Cartesian components ---------------------------------------------------

inline constexpr auto& tcarsph = t_car_to_sph;
inline constexpr auto& tsphcar = t_sph_to_car;

// ---- Calendar and clock -------------------------------------------------------------------

inline constexpr auto& cdatdoy = cv_doty_to_date;
inline constexpr auto& cdatj00 = cv_jul2000_to_date;
inline constexpr auto& cdatj50 = cv_jul1950_to_date;
inline constexpr auto& cdatwee = cv_weekn_to_date;
inline constexpr auto& cdoweek = cv_date_to_dotw;
inline constexpr auto& cdoyear = cv_date_to_doty;
inline constexpr auto& chouday = cv_hms_to_dech;
inline constexpr auto& cjd1950 = cv_date_to_jul1950;
inline constexpr auto& cjd2000 = cv_date_to_jul2000;
inline constexpr auto& cmilday = cv_dhms_to_msotd;
inline constexpr auto& cnbdmon = cp_nbday_in_month;
inline constexpr auto& coleapy = cp_leap_year;
inline constexpr auto& ctimhou = cv_dech_to_hms;
inline constexpr auto& ctimmil = cv_msotd_to_hmsms;
inline constexpr auto& cweedoy = cv_date_to_weekn;

// ---- Sunrise and sunset -------------------------------------------------------------------

inline void csunset(std::int32_t iyear, std::int32_t imon, std::int32_t iday, float rlat,
                    float rlon, flcommon::Text tmer, flcommon::Text tris, flcommon::Text tset,
                    flcommon::Text durd, float& elemer, float& azimer, float& eleris, float& aziris,
                    float& eleset, float& aziset, std::int32_t icor) {
  cp_sunrise_sunset(iyear, imon, iday, rlat, rlon, tmer, tris, tset, durd, elemer, azimer, eleris,
                    aziris, eleset, aziset, icor);
}

// ---- Angles -------------------------------------------------------------------------------

inline constexpr auto& cangrat = cp_angle_and_ratio;

// ---- Console readers, version and banner --------------------------------------------------

inline void gvernum(float& vernum, flcommon::Text verdat) {
  g_zorap_version_number(vernum, verdat);
}
inline constexpr auto& plibinf = print_zorap_info;
inline void recoor(float& x, float& y, float& z, flcommon::Text cs) {
  r_coordinate_values(x, y, z, cs);
}
inline void recsys(flcommon::Text csys) {
  r_coordinate_system(csys);
}
inline constexpr auto& redate = r_date;
inline constexpr auto& retime = r_time;

// ---- Month and day names ------------------------------------------------------------------

inline void cfrdayn(std::int32_t iday, flcommon::Text cday, std::int32_t& nbcha) {
  cp_fr_day_name(iday, cday, nbcha);
}
inline void cfrmonn(std::int32_t imonth, flcommon::Text cmonth, std::int32_t& nchar) {
  cp_fr_month_name(imonth, cmonth, nchar);
}
inline void cusdayn(std::int32_t iday, flcommon::Text cday, std::int32_t& nbcha) {
  cp_en_day_name(iday, cday, nbcha);
}
inline void cusmonn(std::int32_t imonth, flcommon::Text cmonth, std::int32_t& nchar) {
  cp_en_month_name(imonth, cmonth, nchar);
}

}  // namespace dededudo
