// Time parameters: the records of one instant, their getters and the refusals on the way.
//
// Published anchors (degrees):
//   - Greenwich mean sidereal time at 2000-01-01 12:00 UT: 280.46061837 (IAU 1982 expression,
//     Meeus, Astronomical Algorithms, eq. 12.4).
//   - Obliquity of the ecliptic at J2000.0: 23 26' 21.448" = 23.4392911 (IAU 1980).
//   - Solstices and equinox of 2000 (US Naval Observatory): March 20 07:35 UT, June 21 01:48 UT,
//     December 21 13:37 UT; the sun's declination is then 0, +obliquity and -obliquity.
// Tolerances: 0.01 degree for the sun's declination and the sidereal time (the sun model's
// accuracy over 1901-2099), 0.02 degree for the right ascension (the longitude error grows by up
// to 1/cos(obliquity) near the solstices), 1e-4 degree for the obliquity polynomial, 32-bit
// precision for the stored unit vectors and axes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "dededudo/calendar.hpp"
#include "dededudo/frames.hpp"
#include "dededudo/records.hpp"
#include "dededudo/time_param.hpp"
#include "support/library_capture.hpp"

using namespace dededudo;

namespace {

constexpr double kRad = 180.0 / std::numbers::pi;

struct Instant {
  int y, mo, d, h, mi, s;
};

// Spread over the accepted years, with the pole-table seam of 1969/1970 and its 2025 end.
const Instant kInstants[] = {
    {1901, 1, 1, 0, 0, 0},    {1923, 7, 14, 6, 30, 0},  {1950, 3, 21, 12, 0, 0},
    {1969, 12, 31, 23, 59, 59}, {1970, 1, 1, 0, 0, 0},  {2000, 1, 1, 12, 0, 0},
    {2005, 3, 5, 20, 36, 0},  {2024, 2, 29, 3, 3, 3},   {2050, 12, 21, 5, 0, 0},
    {2099, 12, 31, 23, 59, 59}};

// Sets an instant; a stop or a failure on the way fails the test.
void set_instant(const Instant& t) {
  const fltest::Outcome o = fltest::capture(
      [&] { cp_time_param(t.y, t.mo, t.d, t.h, t.mi, t.s); });
  ASSERT_FALSE(o.stopped || o.failed) << t.y << ": " << o.stop_text;
}

// All sixteen records, to compare two instants bit for bit.
struct Snapshot {
  Timp00 t00; Timp01 t01; Timp02 t02; Timp03 t03; Timp04 t04; Timp05 t05; Timp06 t06; Timp07 t07;
  Timp08 t08; Timp09 t09; Timp10 t10; Timp11 t11; Timp12 t12; Timp13 t13; Timp14 t14; Timp15 t15;
};
Snapshot snapshot() {
  return {timp00, timp01, timp02, timp03, timp04, timp05, timp06, timp07,
          timp08, timp09, timp10, timp11, timp12, timp13, timp14, timp15};
}
void restore(const Snapshot& s) {
  timp00 = s.t00; timp01 = s.t01; timp02 = s.t02; timp03 = s.t03; timp04 = s.t04;
  timp05 = s.t05; timp06 = s.t06; timp07 = s.t07; timp08 = s.t08; timp09 = s.t09;
  timp10 = s.t10; timp11 = s.t11; timp12 = s.t12; timp13 = s.t13; timp14 = s.t14;
  timp15 = s.t15;
}

double deg(float rad) { return double{rad} * kRad; }

double deg_mod(double a) {
  const double r = std::fmod(a, 360.0);
  return r < 0.0 ? r + 360.0 : r;
}

using D3 = std::array<double, 3>;
double dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 cross(const D3& a, const D3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
D3 v(float a, float b, float c) { return {double{a}, double{b}, double{c}}; }

}  // namespace

TEST(TimeParam, PublishedAnchors) {
  struct Anchor {
    Instant t;
    double gst, decl, ra;  // degrees; NaN where the anchor gives no value
  };
  const double none = std::nan("");
  const Anchor anchors[] = {
      {{2000, 1, 1, 12, 0, 0}, 280.46061837, none, none},
      {{2000, 3, 20, 7, 35, 0}, none, 0.0, 0.0},
      {{2000, 6, 21, 1, 48, 0}, none, 23.4392911, 90.0},
      {{2000, 12, 21, 13, 37, 0}, none, -23.4392911, 270.0},
  };
  for (const Anchor& a : anchors) {
    set_instant(a.t);
    float gmst, slon, sras, sdec, obli;
    g_gei_sun_param(gmst, slon, sras, sdec, obli);
    if (!std::isnan(a.gst)) {
      EXPECT_NEAR(deg_mod(deg(gmst)), a.gst, 0.01);
    }
    if (!std::isnan(a.decl)) {
      EXPECT_NEAR(deg(sdec), a.decl, 0.01) << a.t.mo;
    }
    if (!std::isnan(a.ra)) {
      const double d = deg_mod(deg(sras) - a.ra + 180.0) - 180.0;
      EXPECT_NEAR(d, 0.0, 0.02) << a.t.mo;
    }
  }
  set_instant({2000, 1, 1, 12, 0, 0});
  EXPECT_NEAR(deg(timp00.obliq), 23.4392911, 1e-4);
}

TEST(TimeParam, DipoleTiltAtTheSolsticesWhenThePoleFacesTheSun) {
  // The dipole pole of 2000 (79.54 N, 71.57 W) crosses the noon meridian near 16:46 UT, when the
  // tilt is the sum of the obliquity and the pole's colatitude: 23.44 + 10.46 = 33.90 degrees,
  // toward the sun in June and away from it in December (12 hours later).
  struct Case { Instant t; double tilt; };
  const Case cases[] = {{{2000, 6, 21, 16, 46, 0}, 33.90}, {{2000, 12, 21, 4, 46, 0}, -33.90}};
  for (const Case& c : cases) {
    set_instant(c.t);
    float tilt = 0.0f;
    g_gsm_dipole_tilt_angle(tilt);
    EXPECT_NEAR(deg(tilt), c.tilt, 0.1);
  }
}

TEST(TimeParam, TiltLiesInHalfPiAndFollowsSmu) {
  for (const Instant& t : kInstants) {
    set_instant(t);
    float tilt = 0.0f;
    g_gsm_dipole_tilt_angle(tilt);
    EXPECT_LE(std::fabs(tilt), std::numbers::pi_v<float> / 2.0f);
    EXPECT_EQ(std::signbit(tilt), std::signbit(timp11.smu)) << t.y;
    EXPECT_NEAR(std::sin(tilt), timp11.smu, 2e-6f);
  }
}

TEST(TimeParam, StoredAxesAreOrthonormalAndRightHanded) {
  for (const Instant& t : kInstants) {
    set_instant(t);
    const Timp01& g = timp01;
    const Timp02& p = timp02;
    // The GSE y axis is ge x gs, not renormalised: unit only as far as ge is perpendicular to gs.
    const double gse_tol = std::fabs(std::sqrt(dot(v(timp03.gegs1, timp03.gegs2, timp03.gegs3),
                                                   v(timp03.gegs1, timp03.gegs2, timp03.gegs3))) - 1.0) + 4e-6;
    ASSERT_LT(gse_tol, 1e-5);
    struct Frame { const char* name; D3 x, y, z; double tol; };
    const Frame frames[] = {
        {"MAG in GEI", v(timp07.xeima1, timp07.xeima2, timp07.xeima3),
         v(timp07.yeima1, timp07.yeima2, timp07.yeima3), v(g.gm1, g.gm2, g.gm3), 4e-6},
        {"SM in GEI", v(timp08.xeism1, timp08.xeism2, timp08.xeism3),
         v(timp08.yeism1, timp08.yeism2, timp08.yeism3), v(g.gm1, g.gm2, g.gm3), 4e-6},
        {"GSM in GEI", v(g.gs1, g.gs2, g.gs3), v(timp09.yeigm1, timp09.yeigm2, timp09.yeigm3),
         v(timp09.zeigm1, timp09.zeigm2, timp09.zeigm3), 4e-6},
        {"GSEQ in GEI", v(g.gs1, g.gs2, g.gs3), v(timp10.yeigq1, timp10.yeigq2, timp10.yeigq3),
         v(timp10.zeigq1, timp10.zeigq2, timp10.zeigq3), 4e-6},
        {"GSE in GEI", v(g.gs1, g.gs2, g.gs3), v(timp03.gegs1, timp03.gegs2, timp03.gegs3),
         v(g.ge1, g.ge2, g.ge3), gse_tol},
        {"MAG in GEO", v(timp12.xeoma1, timp12.xeoma2, timp12.xeoma3),
         v(timp12.yeoma1, timp12.yeoma2, timp12.yeoma3), v(p.gd1, p.gd2, p.gd3), 4e-6},
        {"SM in GEO", v(timp13.xeosm1, timp13.xeosm2, timp13.xeosm3),
         v(timp13.yeosm1, timp13.yeosm2, timp13.yeosm3), v(p.gd1, p.gd2, p.gd3), 4e-6},
        {"GSM in GEO", v(p.ps1, p.ps2, p.ps3), v(timp14.yeogm1, timp14.yeogm2, timp14.yeogm3),
         v(timp14.zeogm1, timp14.zeogm2, timp14.zeogm3), 4e-6},
        {"GSEQ in GEO", v(p.ps1, p.ps2, p.ps3), v(timp15.yeogq1, timp15.yeogq2, timp15.yeogq3),
         v(timp15.zeogq1, timp15.zeogq2, timp15.zeogq3), 4e-6},
        {"GSE in GEO", v(p.ps1, p.ps2, p.ps3), v(timp06.peps1, timp06.peps2, timp06.peps3),
         v(p.pe1, p.pe2, p.pe3), gse_tol},
    };
    for (const Frame& f : frames) {
      const D3 ax[3] = {f.x, f.y, f.z};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          EXPECT_NEAR(dot(ax[i], ax[j]), i == j ? 1.0 : 0.0, f.tol) << f.name << " " << t.y;
      EXPECT_NEAR(dot(cross(f.x, f.y), f.z), 1.0, f.tol) << f.name << " " << t.y;
    }
    // Defining directions: MAG y is perpendicular to the geographic pole, on the east side of
    // the dipole; the GSEQ y axis is perpendicular to the sun's rotation axis.
    EXPECT_EQ(timp12.yeoma3, 0.0f);
    EXPECT_NEAR(dot(v(timp10.yeigq1, timp10.yeigq2, timp10.yeigq3), v(g.gr1, g.gr2, g.gr3)), 0.0, 4e-6);
    EXPECT_GT(dot(v(timp10.zeigq1, timp10.zeigq2, timp10.zeigq3), v(g.gr1, g.gr2, g.gr3)), 0.0);
  }
}

TEST(TimeParam, GeoDirectionsAreTheGeiDirectionsTurnedBySiderealTime) {
  for (const Instant& t : kInstants) {
    set_instant(t);
    using Getter = void (*)(float&, float&, float&, float&, float&, float&);
    const Getter getters[] = {g_gei_geo_sun_dir, g_gei_geo_dipole_dir, g_gei_geo_ecliptic_dir,
                              g_gei_geo_sun_rot};
    for (Getter get : getters) {
      float a[6];
      get(a[0], a[1], a[2], a[3], a[4], a[5]);
      EXPECT_NEAR(dot(v(a[0], a[1], a[2]), v(a[0], a[1], a[2])), 1.0, 4e-6);
      float geo[3];
      t_gei_to_geo(a[0], a[1], a[2], geo[0], geo[1], geo[2]);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(geo[i], a[3 + i], 2e-6f) << t.y;
    }
  }
}

TEST(TimeParam, DayCountEntriesSetTheSameInstant) {
  std::int32_t jd50 = 0, jd00 = 0;
  fltest::capture([&] {
    cv_date_to_jul1950(2005, 3, 5, jd50);
    cv_date_to_jul2000(2005, 3, 5, jd00);
  });
  set_instant({2005, 3, 5, 20, 36, 0});
  const Snapshot want = snapshot();
  struct Entry { const char* name; void (*set)(std::int32_t, float); std::int32_t count; };
  const Entry entries[] = {{"cp_time_param2", cp_time_param2, jd50},
                           {"cp_time_param3", cp_time_param3, jd00}};
  for (const Entry& e : entries) {
    restore(Snapshot{});
    const fltest::Outcome o = fltest::capture([&] { e.set(e.count, 20.6f); });
    ASSERT_FALSE(o.stopped || o.failed) << e.name;
    const Snapshot got = snapshot();
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << e.name;
  }
}

TEST(TimeParam, YearsOutsideTheSunModelStopAfterTheDipoleWarning) {
  const fltest::Outcome o = fltest::capture([] { cp_time_param(1900, 12, 31, 0, 0, 0); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.stop_text, "*** Dededudo/cp_gei_sun_dir: year must be >1901 and <3000");
  const std::size_t warn = o.printed.find(
      " * DEDEDUDO/cp_geo_dipole_dir: Warning! year=1900 [1900-2025] only, result for 1900\n");
  const std::size_t year = o.printed.find("*** Dededudo/cp_gei_sun_dir: year = ");
  const std::size_t range = o.printed.find("*** Dededudo/cp_gei_sun_dir: year must be >1900 and <2099");
  EXPECT_EQ(warn, 0u) << o.printed;
  EXPECT_LT(warn, year);
  EXPECT_LT(year, range);
  EXPECT_NE(range, std::string::npos);

  // The day-count entries pass the calendar's refusals on: a count before 1 January 1950.
  const fltest::Outcome c2 = fltest::capture([] { cp_time_param2(-1, 0.0f); });
  const fltest::Outcome c3 = fltest::capture([] { cp_time_param3(-18263, 0.0f); });
  EXPECT_TRUE(c2.stopped);
  EXPECT_TRUE(c3.stopped);
  EXPECT_EQ(c2.stop_text, c3.stop_text);
}

TEST(TimeParam, BeforeAnyCallTheGettersGiveZeros) {
  const Snapshot saved = snapshot();
  restore(Snapshot{});
  float a[6] = {1, 1, 1, 1, 1, 1};
  g_gei_geo_sun_dir(a[0], a[1], a[2], a[3], a[4], a[5]);
  for (float x : a) EXPECT_EQ(x, 0.0f);
  float tilt = 1.0f;
  g_gsm_dipole_tilt_angle(tilt);
  EXPECT_EQ(tilt, 0.0f);
  restore(saved);
}
