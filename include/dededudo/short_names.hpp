// The library's short routine names, those of its version 2.2, kept so that callers written
// against them keep working.  Each of the 83 names forwards to one routine of the current naming
// with the same arguments, in the same order, declared the same way, and adds nothing of its own:
// every check, message, refusal and stop is the target's, and names the target.
//
// Transformation names are t + source frame + target frame, with the frame codes gei, geo, mag,
// sma (SM), gsm, gse, gsq (GSEQ), dme (DM), vdh, car, sph, sr2, sre (SR) and mfa; the others are
// abbreviations beginning with c (compute, convert), g (get), p (print) or r (read).
//
// recsys hands on a frame-code text of any length of at least three characters; its target fills
// only the first three.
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

// ---- Time parameters and their getters ----------------------------------------------------

inline void ctimpa2(std::int32_t jd1950, float houday) {
  cp_time_param2(jd1950, houday);
}
inline void ctimpa3(std::int32_t jd2000, float houday) {
  cp_time_param3(jd2000, houday);
}
inline void ctimpar(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t ih,
                    std::int32_t im, std::int32_t is) {
  cp_time_param(iyear, imonth, iday, ih, im, is);
}
inline void gdipdir(float& dxgei, float& dygei, float& dzgei, float& dxgeo, float& dygeo,
                    float& dzgeo) {
  g_gei_geo_dipole_dir(dxgei, dygei, dzgei, dxgeo, dygeo, dzgeo);
}
inline void gdiptan(float& diptan) {
  g_gsm_dipole_tilt_angle(diptan);
}
inline void gecldir(float& exgei, float& eygei, float& ezgei, float& exgeo, float& eygeo,
                    float& ezgeo) {
  g_gei_geo_ecliptic_dir(exgei, eygei, ezgei, exgeo, eygeo, ezgeo);
}
inline void gsrodir(float& rxgei, float& rygei, float& rzgei, float& rxgeo, float& rygeo,
                    float& rzgeo) {
  g_gei_geo_sun_rot(rxgei, rygei, rzgei, rxgeo, rygeo, rzgeo);
}
inline void gsundir(float& sxgei, float& sygei, float& szgei, float& sxgeo, float& sygeo,
                    float& szgeo) {
  g_gei_geo_sun_dir(sxgei, sygei, szgei, sxgeo, sygeo, szgeo);
}
inline void gsunpar(float& gmst, float& slon, float& sras, float& sdec, float& obli) {
  g_gei_sun_param(gmst, slon, sras, sdec, obli);
}

// ---- Transformations between geophysical frames -------------------------------------------

inline void tgeigeo(float xgei, float ygei, float zgei, float& xgeo, float& ygeo, float& zgeo) {
  t_gei_to_geo(xgei, ygei, zgei, xgeo, ygeo, zgeo);
}
inline void tgeigse(float xgei, float ygei, float zgei, float& xgse, float& ygse, float& zgse) {
  t_gei_to_gse(xgei, ygei, zgei, xgse, ygse, zgse);
}
inline void tgeigsm(float xgei, float ygei, float zgei, float& xgsm, float& ygsm, float& zgsm) {
  t_gei_to_gsm(xgei, ygei, zgei, xgsm, ygsm, zgsm);
}
inline void tgeigsq(float xgei, float ygei, float zgei, float& xgsq, float& ygsq, float& zgsq) {
  t_gei_to_gseq(xgei, ygei, zgei, xgsq, ygsq, zgsq);
}
inline void tgeimag(float xgei, float ygei, float zgei, float& xmag, float& ymag, float& zmag) {
  t_gei_to_mag(xgei, ygei, zgei, xmag, ymag, zmag);
}
inline void tgeisma(float xgei, float ygei, float zgei, float& xsma, float& ysma, float& zsma) {
  t_gei_to_sm(xgei, ygei, zgei, xsma, ysma, zsma);
}
inline void tgeogei(float xgeo, float ygeo, float zgeo, float& xgei, float& ygei, float& zgei) {
  t_geo_to_gei(xgeo, ygeo, zgeo, xgei, ygei, zgei);
}
inline void tgeogse(float xgeo, float ygeo, float zgeo, float& xgse, float& ygse, float& zgse) {
  t_geo_to_gse(xgeo, ygeo, zgeo, xgse, ygse, zgse);
}
inline void tgeogsm(float xgeo, float ygeo, float zgeo, float& xgsm, float& ygsm, float& zgsm) {
  t_geo_to_gsm(xgeo, ygeo, zgeo, xgsm, ygsm, zgsm);
}
inline void tgeogsq(float xgeo, float ygeo, float zgeo, float& xgsq, float& ygsq, float& zgsq) {
  t_geo_to_gseq(xgeo, ygeo, zgeo, xgsq, ygsq, zgsq);
}
inline void tgeomag(float xgeo, float ygeo, float zgeo, float& xmag, float& ymag, float& zmag) {
  t_geo_to_mag(xgeo, ygeo, zgeo, xmag, ymag, zmag);
}
inline void tgeosma(float xgeo, float ygeo, float zgeo, float& xsma, float& ysma, float& zsma) {
  t_geo_to_sm(xgeo, ygeo, zgeo, xsma, ysma, zsma);
}
inline void tgsegei(float xgse, float ygse, float zgse, float& xgei, float& ygei, float& zgei) {
  t_gse_to_gei(xgse, ygse, zgse, xgei, ygei, zgei);
}
inline void tgsegeo(float xgse, float ygse, float zgse, float& xgeo, float& ygeo, float& zgeo) {
  t_gse_to_geo(xgse, ygse, zgse, xgeo, ygeo, zgeo);
}
inline void tgsegsm(float xgse, float ygse, float zgse, float& xgsm, float& ygsm, float& zgsm) {
  t_gse_to_gsm(xgse, ygse, zgse, xgsm, ygsm, zgsm);
}
inline void tgsegsq(float xgse, float ygse, float zgse, float& xgsq, float& ygsq, float& zgsq) {
  t_gse_to_gseq(xgse, ygse, zgse, xgsq, ygsq, zgsq);
}
inline void tgsmgei(float xgsm, float ygsm, float zgsm, float& xgei, float& ygei, float& zgei) {
  t_gsm_to_gei(xgsm, ygsm, zgsm, xgei, ygei, zgei);
}
inline void tgsmgeo(float xgsm, float ygsm, float zgsm, float& xgeo, float& ygeo, float& zgeo) {
  t_gsm_to_geo(xgsm, ygsm, zgsm, xgeo, ygeo, zgeo);
}
inline void tgsmgse(float xgsm, float ygsm, float zgsm, float& xgse, float& ygse, float& zgse) {
  t_gsm_to_gse(xgsm, ygsm, zgsm, xgse, ygse, zgse);
}
inline void tgsmgsq(float xgsm, float ygsm, float zgsm, float& xgsq, float& ygsq, float& zgsq) {
  t_gsm_to_gseq(xgsm, ygsm, zgsm, xgsq, ygsq, zgsq);
}
inline void tgsmmag(float xgsm, float ygsm, float zgsm, float& xmag, float& ymag, float& zmag) {
  t_gsm_to_mag(xgsm, ygsm, zgsm, xmag, ymag, zmag);
}
inline void tgsmsma(float xgsm, float ygsm, float zgsm, float& xsma, float& ysma, float& zsma) {
  t_gsm_to_sm(xgsm, ygsm, zgsm, xsma, ysma, zsma);
}
inline void tgsqgei(float xgsq, float ygsq, float zgsq, float& xgei, float& ygei, float& zgei) {
  t_gseq_to_gei(xgsq, ygsq, zgsq, xgei, ygei, zgei);
}
inline void tgsqgeo(float xgsq, float ygsq, float zgsq, float& xgeo, float& ygeo, float& zgeo) {
  t_gseq_to_geo(xgsq, ygsq, zgsq, xgeo, ygeo, zgeo);
}
inline void tgsqgse(float xgsq, float ygsq, float zgsq, float& xgse, float& ygse, float& zgse) {
  t_gseq_to_gse(xgsq, ygsq, zgsq, xgse, ygse, zgse);
}
inline void tgsqgsm(float xgsq, float ygsq, float zgsq, float& xgsm, float& ygsm, float& zgsm) {
  t_gseq_to_gsm(xgsq, ygsq, zgsq, xgsm, ygsm, zgsm);
}
inline void tmaggei(float xmag, float ymag, float zmag, float& xgei, float& ygei, float& zgei) {
  t_mag_to_gei(xmag, ymag, zmag, xgei, ygei, zgei);
}
inline void tmaggeo(float xmag, float ymag, float zmag, float& xgeo, float& ygeo, float& zgeo) {
  t_mag_to_geo(xmag, ymag, zmag, xgeo, ygeo, zgeo);
}
inline void tmaggsm(float xmag, float ymag, float zmag, float& xgsm, float& ygsm, float& zgsm) {
  t_mag_to_gsm(xmag, ymag, zmag, xgsm, ygsm, zgsm);
}
inline void tmagsma(float xmag, float ymag, float zmag, float& xsma, float& ysma, float& zsma) {
  t_mag_to_sm(xmag, ymag, zmag, xsma, ysma, zsma);
}
inline void tsmagei(float xsma, float ysma, float zsma, float& xgei, float& ygei, float& zgei) {
  t_sm_to_gei(xsma, ysma, zsma, xgei, ygei, zgei);
}
inline void tsmageo(float xsma, float ysma, float zsma, float& xgeo, float& ygeo, float& zgeo) {
  t_sm_to_geo(xsma, ysma, zsma, xgeo, ygeo, zgeo);
}
inline void tsmagsm(float xsma, float ysma, float zsma, float& xgsm, float& ygsm, float& zgsm) {
  t_sm_to_gsm(xsma, ysma, zsma, xgsm, ygsm, zgsm);
}
inline void tsmamag(float xsma, float ysma, float zsma, float& xmag, float& ymag, float& zmag) {
  t_sm_to_mag(xsma, ysma, zsma, xmag, ymag, zmag);
}

// ---- Local and spacecraft frames ----------------------------------------------------------

inline void tdmegeo(float xdme, float ydme, float zdme, float rlat, float rlong, float& xgeo,
                    float& ygeo, float& zgeo) {
  t_dm_to_geo(xdme, ydme, zdme, rlat, rlong, xgeo, ygeo, zgeo);
}
inline void tgeodme(float xgeo, float ygeo, float zgeo, float rlat, float rlong, float& xdme,
                    float& ydme, float& zdme) {
  t_geo_to_dm(xgeo, ygeo, zgeo, rlat, rlong, xdme, ydme, zdme);
}
inline void tgeovdh(float xgeo, float ygeo, float zgeo, float rlat, float rlong, float& xvdh,
                    float& yvdh, float& zvdh) {
  t_geo_to_vdh(xgeo, ygeo, zgeo, rlat, rlong, xvdh, yvdh, zvdh);
}
inline void tgsesr2(float xgse, float ygse, float zgse, float rotx, float roty, float rotz,
                    float& xsr2, float& ysr2, float& zsr2) {
  t_gse_to_sr2(xgse, ygse, zgse, rotx, roty, rotz, xsr2, ysr2, zsr2);
}
inline void tsr2gse(float xsr2, float ysr2, float zsr2, float rotx, float roty, float rotz,
                    float& xgse, float& ygse, float& zgse) {
  t_sr2_to_gse(xsr2, ysr2, zsr2, rotx, roty, rotz, xgse, ygse, zgse);
}
inline void tsr2mfa(float xsr2, float ysr2, float zsr2, float bx, float by, float bz, float rox,
                    float roy, float roz, float& xm, float& ym, float& zm) {
  t_sr2_to_mfa(xsr2, ysr2, zsr2, bx, by, bz, rox, roy, roz, xm, ym, zm);
}
inline void tsr2sre(float xsr2, float ysr2, float spifre, float spipha, float deltat, float& xsre,
                    float& ysre) {
  t_sr2_to_sr(xsr2, ysr2, spifre, spipha, deltat, xsre, ysre);
}
inline void tsresr2(float xsre, float ysre, float spifre, float spipha, float deltat, float& xsr2,
                    float& ysr2) {
  t_sr_to_sr2(xsre, ysre, spifre, spipha, deltat, xsr2, ysr2);
}
inline void tvdhgeo(float xvdh, float yvdh, float zvdh, float rlat, float rlong, float& xgeo,
                    float& ygeo, float& zgeo) {
  t_vdh_to_geo(xvdh, yvdh, zvdh, rlat, rlong, xgeo, ygeo, zgeo);
}

// ---- Sun position and dipole axis ---------------------------------------------------------

inline void cdipdir(std::int32_t iyear, std::int32_t idoy, float& d1, float& d2, float& d3) {
  cp_geo_dipole_dir(iyear, idoy, d1, d2, d3);
}
inline void csundir(std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im,
                    std::int32_t is, float& gst, float& slong, float& sra, float& sdec,
                    float& obliq) {
  cp_gei_sun_dir(iyear, idoy, ih, im, is, gst, slong, sra, sdec, obliq);
}

// ---- Spherical and Cartesian components ---------------------------------------------------

inline void tcarsph(float x, float y, float z, float& r, float& teta, float& phi) {
  t_car_to_sph(x, y, z, r, teta, phi);
}
inline void tsphcar(float r, float teta, float phi, float& x, float& y, float& z) {
  t_sph_to_car(r, teta, phi, x, y, z);
}

// ---- Calendar and clock -------------------------------------------------------------------

inline void cdatdoy(std::int32_t idoy, std::int32_t iyear, std::int32_t& imonth,
                    std::int32_t& iday) {
  cv_doty_to_date(idoy, iyear, imonth, iday);
}
inline void cdatj00(std::int32_t jd00, std::int32_t& iyear, std::int32_t& imonth,
                    std::int32_t& iday) {
  cv_jul2000_to_date(jd00, iyear, imonth, iday);
}
inline void cdatj50(std::int32_t jd50, std::int32_t& iyear, std::int32_t& imonth,
                    std::int32_t& iday) {
  cv_jul1950_to_date(jd50, iyear, imonth, iday);
}
inline void cdatwee(std::int32_t iweek, std::int32_t& iyear, std::int32_t& imonth,
                    std::int32_t& iday) {
  cv_weekn_to_date(iweek, iyear, imonth, iday);
}
inline void cdoweek(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                    std::int32_t& idow) {
  cv_date_to_dotw(iyear, imonth, iday, idow);
}
inline void cdoyear(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                    std::int32_t& idoy) {
  cv_date_to_doty(iyear, imonth, iday, idoy);
}
inline void chouday(std::int32_t ih, std::int32_t im, std::int32_t is, float& houday) {
  cv_hms_to_dech(ih, im, is, houday);
}
inline void cjd1950(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                    std::int32_t& jd50) {
  cv_date_to_jul1950(iyear, imonth, iday, jd50);
}
inline void cjd2000(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                    std::int32_t& jd00) {
  cv_date_to_jul2000(iyear, imonth, iday, jd00);
}
inline void cmilday(std::int32_t ih, std::int32_t im, std::int32_t is, std::int32_t ims,
                    std::int32_t& milday) {
  cv_dhms_to_msotd(ih, im, is, ims, milday);
}
inline void cnbdmon(std::int32_t iyear, std::int32_t imonth, std::int32_t& nbday) {
  cp_nbday_in_month(iyear, imonth, nbday);
}
inline void coleapy(std::int32_t iyear, std::int32_t& ileap) {
  cp_leap_year(iyear, ileap);
}
inline void ctimhou(float houday, std::int32_t& ih, std::int32_t& im, std::int32_t& is) {
  cv_dech_to_hms(houday, ih, im, is);
}
inline void ctimmil(std::int32_t milday, std::int32_t& ih, std::int32_t& im, std::int32_t& is,
                    std::int32_t& ims) {
  cv_msotd_to_hmsms(milday, ih, im, is, ims);
}
inline void cweedoy(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                    std::int32_t& iweek) {
  cv_date_to_weekn(iyear, imonth, iday, iweek);
}

// ---- Sunrise and sunset -------------------------------------------------------------------

inline void csunset(std::int32_t iyear, std::int32_t imon, std::int32_t iday, float rlat,
                    float rlon, flcommon::Text tmer, flcommon::Text tris, flcommon::Text tset,
                    flcommon::Text durd, float& elemer, float& azimer, float& eleris, float& aziris,
                    float& eleset, float& aziset, std::int32_t icor) {
  cp_sunrise_sunset(iyear, imon, iday, rlat, rlon, tmer, tris, tset, durd, elemer, azimer, eleris,
                    aziris, eleset, aziset, icor);
}

// ---- Angles -------------------------------------------------------------------------------

inline void cangrat(float ux, float uy, float uz, float vx, float vy, float vz, float& angle,
                    float& ratio) {
  cp_angle_and_ratio(ux, uy, uz, vx, vy, vz, angle, ratio);
}

// ---- Console readers, version and banner --------------------------------------------------

inline void gvernum(float& vernum, flcommon::Text verdat) {
  g_zorap_version_number(vernum, verdat);
}
inline void plibinf() {
  print_zorap_info();
}
inline void recoor(float& x, float& y, float& z, flcommon::Text cs) {
  r_coordinate_values(x, y, z, cs);
}
inline void recsys(flcommon::Text csys) {
  r_coordinate_system(csys);
}
inline void redate(std::int32_t& iyear, std::int32_t& imonth, std::int32_t& iday) {
  r_date(iyear, imonth, iday);
}
inline void retime(std::int32_t& ih, std::int32_t& im, std::int32_t& is) {
  r_time(ih, im, is);
}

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
