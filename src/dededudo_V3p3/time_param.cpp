// Time parameters: sun, dipole, ecliptic and sun-rotation directions and the frame axes of one
// instant, computed as a value (TimeParams) and copied into the shared records timp00 to timp15
// by the classic routines.
#include "dededudo/time_param.hpp"
#include "calendar_core.hpp"
#include "sun_dipole_core.hpp"
#include "time_param_core.hpp"

#include <cmath>

#include "common/stop.hpp"
#include "dededudo/calendar.hpp"
#include "dededudo/records.hpp"
#include "common/refusal.hpp"
#include "dededudo/sun_dipole.hpp"

namespace dededudo {
namespace {

// Lengths strictly below this are refused as divisors, so a length of exactly 1e-30 still passes.
constexpr float kTiny = 1.0e-30f;
// Allowed gap between s*s + c*c and 1; for example s = 0.6, c = 0.8001 gives 1.00016, a gap of
// 0.00016, which is refused.
constexpr float kUnitTolerance = 1.0e-4f;

// c = a x b, component by component.
void cross(float a1, float a2, float a3, float b1, float b2, float b3, float& c1, float& c2,
           float& c3) {
  // Each output is written before later lines read the inputs, so an output must not share storage
  // with an input; no call in this file overlaps them.
  c1 = a2 * b3 - a3 * b2;
  c2 = a3 * b1 - a1 * b3;
  c3 = a1 * b2 - a2 * b1;
}

// No zero guard; callers test the result with short_length before dividing by it.
float length(float c1, float c2, float c3) { return std::sqrt(c1 * c1 + c2 * c2 + c3 * c3); }

// GEI -> GEO about z by the sidereal time.
void to_geo(float sgst, float cgst, float g1, float g2, float g3, float& p1, float& p2,
            float& p3) {
  // Rotation about z by minus the sidereal angle, the inverse of step 6; with gst at 90 degrees
  // (sgst 1, cgst 0) it gives p1 = g2, p2 = -g1, and z is unchanged.
  p1 = cgst * g1 + sgst * g2;
  p2 = cgst * g2 - sgst * g1;
  p3 = g3;
}

bool short_length(float value) { return value < kTiny; }
// True when the pair is too far from a sine and cosine of one angle; see kUnitTolerance.
bool not_unit(float s, float c) { return std::fabs(s * s + c * c - 1.0f) > kUnitTolerance; }

// Indexed by the codes the fill_* steps return: 1 to 3 from fill_gei_frames, 4 to 6 from
// fill_rotation_angles, 7 to 9 from fill_geo_frames; entry 0 stands for success and has no text.
constexpr const char* kCheckText[10] = {
    "",
    "*** Dededudo error qm12",
    "*** Dededudo error rgmgs",
    "*** Dededudo error rgrgs",
    "*** Dededudo error 3",
    "*** Dededudo error q",
    "*** Dededudo error 4",
    "*** Dededudo error qd12",
    "*** Dededudo error rgdps",
    "*** Dededudo error rprps",
};

}  // namespace

namespace {

// Lengths that the frames divide by (steps 2-8), refused below the library's threshold.
struct Lengths {
  // Computed once in fill_directions and shared by the later steps, which test each one with
  // short_length before dividing by it.
  float qd12 = 0.0f, qm12 = 0.0f, rgmgs = 0.0f, rgrgs = 0.0f, rgdps = 0.0f, rprps = 0.0f;
};

// Steps 2-8: the directions of the instant in GEI and GEO, and the vector products between them.
Lengths fill_directions(TimeParams& p, std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im,
                        std::int32_t is) {
  // References into p, so every assignment below lands directly in the caller's value.
  Timp00& t0 = p.timp00;
  Timp01& t1 = p.timp01;
  Timp02& t2 = p.timp02;
  Timp03& t3 = p.timp03;
  Timp04& t4 = p.timp04;
  Timp05& t5 = p.timp05;
  Timp06& t6 = p.timp06;

  Lengths L;
  // 2-3: dipole axis in GEO, sun position and sidereal time.
  dipole_axis(iyear, idoy, t2.gd1, t2.gd2, t2.gd3);
  // Length of the GEO dipole axis in the x-y plane; it is 0 when the axis lies along z, which
  // later trips code 5 or 7.
  L.qd12 = std::sqrt(t2.gd1 * t2.gd1 + t2.gd2 * t2.gd2);
  sun_position(iyear, idoy, ih, im, is, t0.gst, t0.slong, t0.srasn, t0.sdecl, t0.obliq);

  // 4-5: sun, ecliptic pole and sun rotation axis in GEI.
  t1.gs1 = std::cos(t0.srasn) * std::cos(t0.sdecl);
  t1.gs2 = std::sin(t0.srasn) * std::cos(t0.sdecl);
  t1.gs3 = std::sin(t0.sdecl);
  // Kept in timp00 so that step 6, step 7 and to_geo all use the same sine and cosine.
  t0.sgst = std::sin(t0.gst);
  t0.cgst = std::cos(t0.gst);
  // Unit vector for any obliquity, since sin squared plus cos squared is 1.
  t1.ge1 = 0.0f;
  t1.ge2 = -std::sin(t0.obliq);
  t1.ge3 = std::cos(t0.obliq);
  // Fixed in GEI for every instant; only its GEO form from step 7 changes with the sidereal time.
  t1.gr1 = 0.121695526f;
  t1.gr2 = -0.42440268f;
  t1.gr3 = 0.89725834f;

  // 6: dipole axis in GEI.
  t1.gm1 = t0.cgst * t2.gd1 - t0.sgst * t2.gd2;
  t1.gm2 = t0.sgst * t2.gd1 + t0.cgst * t2.gd2;
  t1.gm3 = t2.gd3;
  L.qm12 = std::sqrt(t1.gm1 * t1.gm1 + t1.gm2 * t1.gm2);

  // 7: sun, ecliptic pole and sun rotation axis in GEO.
  to_geo(t0.sgst, t0.cgst, t1.gs1, t1.gs2, t1.gs3, t2.ps1, t2.ps2, t2.ps3);
  to_geo(t0.sgst, t0.cgst, t1.ge1, t1.ge2, t1.ge3, t2.pe1, t2.pe2, t2.pe3);
  to_geo(t0.sgst, t0.cgst, t1.gr1, t1.gr2, t1.gr3, t2.pr1, t2.pr2, t2.pr3);

  // 8: vector products and their lengths.
  cross(t1.gm1, t1.gm2, t1.gm3, t1.gs1, t1.gs2, t1.gs3, t3.gmgs1, t3.gmgs2, t3.gmgs3);
  cross(t1.ge1, t1.ge2, t1.ge3, t1.gs1, t1.gs2, t1.gs3, t3.gegs1, t3.gegs2, t3.gegs3);
  cross(t1.gr1, t1.gr2, t1.gr3, t1.gs1, t1.gs2, t1.gs3, t4.grgs1, t4.grgs2, t4.grgs3);
  cross(t1.gr1, t1.gr2, t1.gr3, t1.ge1, t1.ge2, t1.ge3, t4.grge1, t4.grge2, t4.grge3);
  cross(t2.gd1, t2.gd2, t2.gd3, t2.ps1, t2.ps2, t2.ps3, t5.gdps1, t5.gdps2, t5.gdps3);
  cross(t2.pe1, t2.pe2, t2.pe3, t2.ps1, t2.ps2, t2.ps3, t6.peps1, t6.peps2, t6.peps3);
  cross(t2.pr1, t2.pr2, t2.pr3, t2.ps1, t2.ps2, t2.ps3, t6.prps1, t6.prps2, t6.prps3);
  // Only the four products later divided by get a length; gegs, grge, peps and gdps's partners are
  // stored unnormalised.
  L.rgmgs = length(t3.gmgs1, t3.gmgs2, t3.gmgs3);
  L.rgrgs = length(t4.grgs1, t4.grgs2, t4.grgs3);
  L.rgdps = length(t5.gdps1, t5.gdps2, t5.gdps3);
  L.rprps = length(t6.prps1, t6.prps2, t6.prps3);
  return L;
}

// Steps 9-11: MAG, SM, GSM and GSEQ in GEI.  Returns 0, or the code of the length that is too short.
int fill_gei_frames(TimeParams& p, const Lengths& L) {
  Timp01& t1 = p.timp01;
  Timp03& t3 = p.timp03;
  Timp04& t4 = p.timp04;
  // 9: MAG in GEI.
  if (short_length(L.qm12)) return 1;
  Timp07& t7 = p.timp07;
  // Built from the GEI dipole axis gm; an axis along z (qm12 = 0) is refused above rather than
  // divided by.
  t7.xeima1 = t1.gm1 * t1.gm3 / L.qm12;
  t7.xeima2 = t1.gm2 * t1.gm3 / L.qm12;
  t7.xeima3 = -L.qm12;
  t7.yeima1 = -t1.gm2 / L.qm12;
  t7.yeima2 = t1.gm1 / L.qm12;
  t7.yeima3 = 0.0f;

  // 10: SM and GSM in GEI.
  if (short_length(L.rgmgs)) return 2;
  Timp08& t8 = p.timp08;
  Timp09& t9 = p.timp09;
  // SM y is gm x gs normalised; x is then y x gm, completing the set from the axis and the sun.
  t8.yeism1 = t3.gmgs1 / L.rgmgs;
  t8.yeism2 = t3.gmgs2 / L.rgmgs;
  t8.yeism3 = t3.gmgs3 / L.rgmgs;
  cross(t8.yeism1, t8.yeism2, t8.yeism3, t1.gm1, t1.gm2, t1.gm3, t8.xeism1, t8.xeism2, t8.xeism3);
  // GSM shares the SM y axis; its z is gs x y, so GSM and SM differ only by a rotation about y.
  t9.yeigm1 = t8.yeism1;
  t9.yeigm2 = t8.yeism2;
  t9.yeigm3 = t8.yeism3;
  cross(t1.gs1, t1.gs2, t1.gs3, t9.yeigm1, t9.yeigm2, t9.yeigm3, t9.zeigm1, t9.zeigm2, t9.zeigm3);

  // 11: GSEQ in GEI.
  if (short_length(L.rgrgs)) return 3;
  Timp10& t10 = p.timp10;
  // GSEQ y is the sun-rotation axis crossed with the sun, normalised; z again follows as gs x y.
  t10.yeigq1 = t4.grgs1 / L.rgrgs;
  t10.yeigq2 = t4.grgs2 / L.rgrgs;
  t10.yeigq3 = t4.grgs3 / L.rgrgs;
  cross(t1.gs1, t1.gs2, t1.gs3, t10.yeigq1, t10.yeigq2, t10.yeigq3, t10.zeigq1, t10.zeigq2,
        t10.zeigq3);
  return 0;
}

// Steps 12-15: the angles of the rotations about one axis.  Returns 0 or the failing code.
int fill_rotation_angles(TimeParams& p, const Lengths& L) {
  Timp01& t1 = p.timp01;
  Timp02& t2 = p.timp02;
  Timp03& t3 = p.timp03;
  Timp04& t4 = p.timp04;
  Timp11& t11 = p.timp11;
  // 12-13: angles of the rotations about one axis.
  t11.stetq = (t4.grge1 * t1.gs1 + t4.grge2 * t1.gs2 + t4.grge3 * t1.gs3) / L.rgrgs;
  // Cosine taken as the nonnegative root, so the angle lies within -90 to 90 degrees; the same
  // holds for cmu and the tilt angle read back by atan2.
  t11.ctetq = std::sqrt(1.0f - t11.stetq * t11.stetq);
  // Dot product of the GEO dipole axis and the sun direction, used as the sine of the tilt.
  t11.smu = t2.gd1 * t2.ps1 + t2.gd2 * t2.ps2 + t2.gd3 * t2.ps3;
  t11.cmu = std::sqrt(1.0f - t11.smu * t11.smu);
  t11.cdze = (t1.gm1 * t1.ge1 + t1.gm2 * t1.ge2 + t1.gm3 * t1.ge3) / L.rgmgs;
  t11.sdze = (t3.gmgs1 * t1.ge1 + t3.gmgs2 * t1.ge2 + t3.gmgs3 * t1.ge3) / L.rgmgs;
  // Code 4 when sdze and cdze, computed separately, do not form a sine-cosine pair.
  if (not_unit(t11.sdze, t11.cdze)) return 4;

  // 14-15: rotation SM -> MAG about the dipole axis.
  const float q = L.qd12 * L.rgdps;
  if (short_length(q)) return 5;
  t11.cphi = (t2.gd1 * t2.gd3 * t2.ps1 + t2.gd2 * t2.gd3 * t2.ps2 -
              (t2.gd1 * t2.gd1 + t2.gd2 * t2.gd2) * t2.ps3) /
             q;
  t11.sphi = (t2.gd2 * t2.ps1 - t2.gd1 * t2.ps2) / q;
  // Code 6 when the SM to MAG pair is not a sine and cosine.
  if (not_unit(t11.sphi, t11.cphi)) return 6;
  return 0;
}

// Steps 16-18: MAG, SM, GSM and GSEQ in GEO.  Returns 0 or the failing code.
int fill_geo_frames(TimeParams& p, const Lengths& L) {
  Timp02& t2 = p.timp02;
  Timp05& t5 = p.timp05;
  Timp06& t6 = p.timp06;
  // 16: MAG in GEO.
  if (short_length(L.qd12)) return 7;
  Timp12& t12 = p.timp12;
  // Same construction as step 9 with the GEO axis gd in place of gm.
  t12.yeoma1 = -t2.gd2 / L.qd12;
  t12.yeoma2 = t2.gd1 / L.qd12;
  t12.yeoma3 = 0.0f;
  t12.xeoma1 = t2.gd3 * t2.gd1 / L.qd12;
  t12.xeoma2 = t2.gd3 * t2.gd2 / L.qd12;
  t12.xeoma3 = -(t2.gd2 / L.qd12) * t2.gd2 - (t2.gd1 / L.qd12) * t2.gd1;

  // 17: SM and GSM in GEO.
  if (short_length(L.rgdps)) return 8;
  Timp13& t13 = p.timp13;
  Timp14& t14 = p.timp14;
  // SM y in GEO is gd x ps normalised, mirroring step 10; GSM y is then copied from it.
  t13.yeosm1 = t5.gdps1 / L.rgdps;
  t13.yeosm2 = t5.gdps2 / L.rgdps;
  t13.yeosm3 = t5.gdps3 / L.rgdps;
  cross(t13.yeosm1, t13.yeosm2, t13.yeosm3, t2.gd1, t2.gd2, t2.gd3, t13.xeosm1, t13.xeosm2,
        t13.xeosm3);
  t14.yeogm1 = t13.yeosm1;
  t14.yeogm2 = t13.yeosm2;
  t14.yeogm3 = t13.yeosm3;
  cross(t2.ps1, t2.ps2, t2.ps3, t14.yeogm1, t14.yeogm2, t14.yeogm3, t14.zeogm1, t14.zeogm2,
        t14.zeogm3);

  // 18: GSEQ in GEO.
  if (short_length(L.rprps)) return 9;
  Timp15& t15 = p.timp15;
  // GSEQ y in GEO comes from pr x ps, mirroring step 11.
  t15.yeogq1 = t6.prps1 / L.rprps;
  t15.yeogq2 = t6.prps2 / L.rprps;
  t15.yeogq3 = t6.prps3 / L.rprps;
  cross(t2.ps1, t2.ps2, t2.ps3, t15.yeogq1, t15.yeogq2, t15.yeogq3, t15.zeogq1, t15.zeogq2,
        t15.zeogq3);
  return 0;
}

}  // namespace

// The order matters: fill_rotation_angles divides by lengths that only fill_gei_frames checks. The
// first nonzero code ends the chain, leaving p partly filled; 0 means every record was set.
int fill_time_params(TimeParams& p, std::int32_t iyear, std::int32_t idoy, std::int32_t ih,
                     std::int32_t im, std::int32_t is) {
  const Lengths L = fill_directions(p, iyear, idoy, ih, im, is);
  if (const int code = fill_gei_frames(p, L); code != 0) return code;
  if (const int code = fill_rotation_angles(p, L); code != 0) return code;
  return fill_geo_frames(p, L);
}

// Repeats the exact expressions of steps 3, 4 and 7, so gs and ps match timp01.gs* and timp02.ps*
// of fill_time_params for the same arguments.
void sun_directions(std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im,
                    std::int32_t is, float gs[3], float ps[3]) {
  // Steps 3, 4 and 7 of fill_time_params for the sun alone.
  float gst = 0.0f, slong = 0.0f, srasn = 0.0f, sdecl = 0.0f, obliq = 0.0f;
  sun_position(iyear, idoy, ih, im, is, gst, slong, srasn, sdecl, obliq);
  gs[0] = std::cos(srasn) * std::cos(sdecl);
  gs[1] = std::sin(srasn) * std::cos(sdecl);
  gs[2] = std::sin(sdecl);
  const float sgst = std::sin(gst);
  const float cgst = std::cos(gst);
  to_geo(sgst, cgst, gs[0], gs[1], gs[2], ps[0], ps[1], ps[2]);
}

// No range check: check must be 0 to 9.
const char* time_param_check_text(int check) { return kCheckText[check]; }

// Only an upper bound on the day is tested, so a day of 0 or less passes here.
bool instant_accepted(std::int32_t iyear, std::int32_t imonth, std::int32_t iday) {
  return iyear >= 1901 && iyear <= 2099 && imonth >= 1 && imonth <= 12 &&
         iday <= month_days(iyear, imonth);
}

namespace {

// The refusals of the classic routine for a date it does not accept, in its order: the calendar
// (day of year), the dipole table's warning, the sun position's year.  Returns the day of year
// when none applies.
std::int32_t checked_day_of_year(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                                 bool warn) {
  std::int32_t idoy = 0;
  cv_date_to_doty(iyear, imonth, iday, idoy);
  // Called only for its warning; the direction it computes is discarded.
  if (warn && dipole_year_outside(iyear)) {
    float d1 = 0.0f, d2 = 0.0f, d3 = 0.0f;
    cp_geo_dipole_dir(iyear, idoy, d1, d2, d3);
  }
  // Called only to raise the sun position's year refusal; its outputs are discarded.
  if (iyear < 1901 || iyear > 2099) {
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f, e = 0.0f;
    cp_gei_sun_dir(iyear, idoy, 0, 0, 0, a, b, c, d, e);
  }
  return idoy;
}

}  // namespace

TimeParams time_params(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                       std::int32_t ih, std::int32_t im, std::int32_t is) {
  std::int32_t idoy = 0;
  // Accepted dates skip the classic checks; others go through them under a RefusalScope, so their
  // diagnostics are thrown as flcommon::Refusal rather than printed.
  if (instant_accepted(iyear, imonth, iday)) {
    idoy = day_of_year(iyear, imonth, iday);
  } else {
    flcommon::RefusalScope capture;
    idoy = checked_day_of_year(iyear, imonth, iday, true);
  }
  TimeParams p{};
  const int check = fill_time_params(p, iyear, idoy, ih, im, is);
  // A failed geometry check is thrown here, where checked_time_params would stop instead.
  if (check != 0) throw flcommon::Refusal({}, kCheckText[check], false);
  return p;
}

TimeParams time_params_jd1950(std::int32_t jd1950, float houday) {
  std::int32_t iyear = 0, imonth = 0, iday = 0, ih = 0, im = 0, is = 0;
  {
    // The conversions' own refusals are captured the same way before time_params checks the
    // converted date.
    flcommon::RefusalScope capture;
    cv_jul1950_to_date(jd1950, iyear, imonth, iday);
    cv_dech_to_hms(houday, ih, im, is);
  }
  return time_params(iyear, imonth, iday, ih, im, is);
}

TimeParams time_params_jd2000(std::int32_t jd2000, float houday) {
  std::int32_t iyear = 0, imonth = 0, iday = 0, ih = 0, im = 0, is = 0;
  {
    flcommon::RefusalScope capture;
    cv_jul2000_to_date(jd2000, iyear, imonth, iday);
    cv_dech_to_hms(houday, ih, im, is);
  }
  return time_params(iyear, imonth, iday, ih, im, is);
}

// Copies all sixteen records into the shared ones that the accessors without a TimeParams argument
// read.
void set_time_params(const TimeParams& p) {
  timp00 = p.timp00;
  timp01 = p.timp01;
  timp02 = p.timp02;
  timp03 = p.timp03;
  timp04 = p.timp04;
  timp05 = p.timp05;
  timp06 = p.timp06;
  timp07 = p.timp07;
  timp08 = p.timp08;
  timp09 = p.timp09;
  timp10 = p.timp10;
  timp11 = p.timp11;
  timp12 = p.timp12;
  timp13 = p.timp13;
  timp14 = p.timp14;
  timp15 = p.timp15;
}

// Inverse of set_time_params: set_time_params(current_time_params()) leaves the shared records
// unchanged.
TimeParams current_time_params() {
  return TimeParams{timp00, timp01, timp02, timp03, timp04, timp05, timp06, timp07,
                    timp08, timp09, timp10, timp11, timp12, timp13, timp14, timp15};
}

TimeParams checked_time_params(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                               std::int32_t ih, std::int32_t im, std::int32_t is, bool warn) {
  // warn decides only whether the dipole table's warning is raised; the year refusals occur either
  // way.
  const std::int32_t idoy = checked_day_of_year(iyear, imonth, iday, warn);
  TimeParams p{};
  const int check = fill_time_params(p, iyear, idoy, ih, im, is);
  if (check != 0) flcommon::stop(kCheckText[check]);
  return p;
}

void cp_time_param(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t ih,
                   std::int32_t im, std::int32_t is) {
  // The date's refusals and the dipole warning, printed (or captured) as they always were.
  set_time_params(checked_time_params(iyear, imonth, iday, ih, im, is, true));
}

void cp_time_param2(std::int32_t jd1950, float houday) {
  std::int32_t iyear = 0, imonth = 0, iday = 0, ih = 0, im = 0, is = 0;
  // No RefusalScope here, so the conversions' diagnostics follow the caller's own mode, unlike
  // time_params_jd1950.
  cv_jul1950_to_date(jd1950, iyear, imonth, iday);
  cv_dech_to_hms(houday, ih, im, is);
  cp_time_param(iyear, imonth, iday, ih, im, is);
}

void cp_time_param3(std::int32_t jd2000, float houday) {
  std::int32_t iyear = 0, imonth = 0, iday = 0, ih = 0, im = 0, is = 0;
  cv_jul2000_to_date(jd2000, iyear, imonth, iday);
  cv_dech_to_hms(houday, ih, im, is);
  cp_time_param(iyear, imonth, iday, ih, im, is);
}

// These accessors read the shared records, so they give the instant of the last cp_time_param or
// set_time_params call.
void g_gei_sun_param(float& gmst, float& slon, float& sras, float& sdec, float& obli) {
  gmst = timp00.gst;
  slon = timp00.slong;
  sras = timp00.srasn;
  sdec = timp00.sdecl;
  obli = timp00.obliq;
}

void g_gei_geo_sun_dir(float& sxgei, float& sygei, float& szgei, float& sxgeo, float& sygeo,
                       float& szgeo) {
  sxgei = timp01.gs1;
  sygei = timp01.gs2;
  szgei = timp01.gs3;
  sxgeo = timp02.ps1;
  sygeo = timp02.ps2;
  szgeo = timp02.ps3;
}

void g_gei_geo_dipole_dir(float& dxgei, float& dygei, float& dzgei, float& dxgeo, float& dygeo,
                          float& dzgeo) {
  dxgei = timp01.gm1;
  dygei = timp01.gm2;
  dzgei = timp01.gm3;
  dxgeo = timp02.gd1;
  dygeo = timp02.gd2;
  dzgeo = timp02.gd3;
}

void g_gei_geo_ecliptic_dir(float& exgei, float& eygei, float& ezgei, float& exgeo, float& eygeo,
                            float& ezgeo) {
  exgei = timp01.ge1;
  eygei = timp01.ge2;
  ezgei = timp01.ge3;
  exgeo = timp02.pe1;
  eygeo = timp02.pe2;
  ezgeo = timp02.pe3;
}

void g_gei_geo_sun_rot(float& rxgei, float& rygei, float& rzgei, float& rxgeo, float& rygeo,
                       float& rzgeo) {
  rxgei = timp01.gr1;
  rygei = timp01.gr2;
  rzgei = timp01.gr3;
  rxgeo = timp02.pr1;
  rygeo = timp02.pr2;
  rzgeo = timp02.pr3;
}

// atan2 of the stored sine and nonnegative cosine, so the tilt lies within -pi/2 to pi/2 radians.
void g_gsm_dipole_tilt_angle(float& diptan) { diptan = std::atan2(timp11.smu, timp11.cmu); }

// The overloads from here on read a given TimeParams and leave the shared records untouched.
void g_gei_sun_param(const TimeParams& p, float& gmst, float& slon, float& sras, float& sdec, float& obli) {
  gmst = p.timp00.gst;
  slon = p.timp00.slong;
  sras = p.timp00.srasn;
  sdec = p.timp00.sdecl;
  obli = p.timp00.obliq;
}

void g_gei_geo_sun_dir(const TimeParams& p, float& sxgei, float& sygei, float& szgei, float& sxgeo, float& sygeo,
                       float& szgeo) {
  sxgei = p.timp01.gs1;
  sygei = p.timp01.gs2;
  szgei = p.timp01.gs3;
  sxgeo = p.timp02.ps1;
  sygeo = p.timp02.ps2;
  szgeo = p.timp02.ps3;
}

void g_gei_geo_dipole_dir(const TimeParams& p, float& dxgei, float& dygei, float& dzgei, float& dxgeo, float& dygeo,
                          float& dzgeo) {
  dxgei = p.timp01.gm1;
  dygei = p.timp01.gm2;
  dzgei = p.timp01.gm3;
  dxgeo = p.timp02.gd1;
  dygeo = p.timp02.gd2;
  dzgeo = p.timp02.gd3;
}

void g_gei_geo_ecliptic_dir(const TimeParams& p, float& exgei, float& eygei, float& ezgei, float& exgeo, float& eygeo,
                            float& ezgeo) {
  exgei = p.timp01.ge1;
  eygei = p.timp01.ge2;
  ezgei = p.timp01.ge3;
  exgeo = p.timp02.pe1;
  eygeo = p.timp02.pe2;
  ezgeo = p.timp02.pe3;
}

void g_gei_geo_sun_rot(const TimeParams& p, float& rxgei, float& rygei, float& rzgei, float& rxgeo, float& rygeo,
                       float& rzgeo) {
  rxgei = p.timp01.gr1;
  rygei = p.timp01.gr2;
  rzgei = p.timp01.gr3;
  rxgeo = p.timp02.pr1;
  rygeo = p.timp02.pr2;
  rzgeo = p.timp02.pr3;
}

void g_gsm_dipole_tilt_angle(const TimeParams& p, float& diptan) { diptan = std::atan2(p.timp11.smu, p.timp11.cmu); }

}  // namespace dededudo
