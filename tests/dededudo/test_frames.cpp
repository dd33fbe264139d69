// Transformations between the geophysical frames, all 34 members.
//
// Reference values: each frame rebuilt here in 64-bit arithmetic from its definition and the
// four directions of the instant (sun, dipole axis, ecliptic pole, sun rotation axis in GEI, and
// the sidereal time), so a member that uses the wrong stored axis, the wrong sense of a turn or
// the wrong chain shows at once.  Tolerances: 3e-5 against the reference (vectors up to 3.7 long),
// 32-bit precision (1e-6 per unit of length) for a member followed by its reverse; pairs through
// GSE add the deviation of the stored GSE y axis from unit length.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "dededudo/frames.hpp"
#include "dededudo/records.hpp"
#include "dededudo/time_param.hpp"
#include "support/library_capture.hpp"
#include "support/vec3_check.hpp"

using namespace dededudo;

namespace {

// Each value indexes the reference axes built in reference_frames, and kFrames sizes that array
// and kNames.
enum Frame { GEI, GEO, MAG, SM, GSM, GSE, GSEQ, kFrames };
const char* const kNames[kFrames] = {"GEI", "GEO", "MAG", "SM", "GSM", "GSE", "GSEQ"};

using Fn = void (*)(float, float, float, float&, float&, float&);
using V3 = std::array<float, 3>;
using fltest::cross;
using fltest::D3;
using fltest::dot;
using fltest::unit;
using M3 = std::array<D3, 3>;  // rows: the frame's axes written in GEI

// One transform under test, with the frame it reads and the frame it writes; the first test uses
// from and to to choose which reference rows take the input back to GEI and on into the target.
struct Member {
  const char* name;
  Fn fn;
  Frame from, to;
  int kept;  // component that passes unchanged (0, 1, 2), or -1
};

// Entries come in forward and reverse pairs, 17 pairs in all, so reverse_of finds a partner for
// every member.
const Member kMembers[] = {
    {"t_gei_to_gse", t_gei_to_gse, GEI, GSE, -1},   {"t_gse_to_gei", t_gse_to_gei, GSE, GEI, -1},
    {"t_gei_to_gsm", t_gei_to_gsm, GEI, GSM, -1},   {"t_gsm_to_gei", t_gsm_to_gei, GSM, GEI, -1},
    {"t_gei_to_gseq", t_gei_to_gseq, GEI, GSEQ, -1}, {"t_gseq_to_gei", t_gseq_to_gei, GSEQ, GEI, -1},
    {"t_gei_to_mag", t_gei_to_mag, GEI, MAG, -1},   {"t_mag_to_gei", t_mag_to_gei, MAG, GEI, -1},
    {"t_gei_to_sm", t_gei_to_sm, GEI, SM, -1},      {"t_sm_to_gei", t_sm_to_gei, SM, GEI, -1},
    {"t_geo_to_gse", t_geo_to_gse, GEO, GSE, -1},   {"t_gse_to_geo", t_gse_to_geo, GSE, GEO, -1},
    {"t_geo_to_gsm", t_geo_to_gsm, GEO, GSM, -1},   {"t_gsm_to_geo", t_gsm_to_geo, GSM, GEO, -1},
    {"t_geo_to_gseq", t_geo_to_gseq, GEO, GSEQ, -1}, {"t_gseq_to_geo", t_gseq_to_geo, GSEQ, GEO, -1},
    {"t_geo_to_mag", t_geo_to_mag, GEO, MAG, -1},   {"t_mag_to_geo", t_mag_to_geo, MAG, GEO, -1},
    {"t_geo_to_sm", t_geo_to_sm, GEO, SM, -1},      {"t_sm_to_geo", t_sm_to_geo, SM, GEO, -1},
    {"t_gei_to_geo", t_gei_to_geo, GEI, GEO, 2},    {"t_geo_to_gei", t_geo_to_gei, GEO, GEI, 2},
    {"t_gse_to_gseq", t_gse_to_gseq, GSE, GSEQ, 0}, {"t_gseq_to_gse", t_gseq_to_gse, GSEQ, GSE, 0},
    {"t_gse_to_gsm", t_gse_to_gsm, GSE, GSM, 0},    {"t_gsm_to_gse", t_gsm_to_gse, GSM, GSE, 0},
    {"t_gsm_to_sm", t_gsm_to_sm, GSM, SM, 1},       {"t_sm_to_gsm", t_sm_to_gsm, SM, GSM, 1},
    {"t_sm_to_mag", t_sm_to_mag, SM, MAG, 2},       {"t_mag_to_sm", t_mag_to_sm, MAG, SM, 2},
    {"t_mag_to_gsm", t_mag_to_gsm, MAG, GSM, -1},   {"t_gsm_to_mag", t_gsm_to_mag, GSM, MAG, -1},
    {"t_gsm_to_gseq", t_gsm_to_gseq, GSM, GSEQ, 0}, {"t_gseq_to_gsm", t_gseq_to_gsm, GSEQ, GSM, 0},
};

struct Instant {
  int y, mo, d, h, mi, s;
};
// Seven instants spread from 1901 to 2099; each one has to be accepted by cp_time_param before any
// frame is checked.
const Instant kInstants[] = {
    {1901, 1, 1, 0, 0, 0},  {1935, 9, 23, 18, 5, 0}, {1969, 12, 31, 23, 59, 59},
    {1988, 6, 21, 9, 0, 0}, {2005, 3, 5, 20, 36, 0}, {2033, 12, 21, 2, 15, 30},
    {2099, 12, 31, 23, 59, 59}};

// Three unit vectors, then three mixed vectors of length about 2.8, 2.8 and 3.7, which set the
// scale of the 3e-5 tolerance.
const V3 kVectors[] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f},
                       {0.3f, -1.7f, 2.2f}, {-2.5f, 0.4f, -1.1f}, {1.0f, 2.0f, 3.0f}};

// A stop or failure inside cp_time_param is caught by capture and reported with the year; a fatal
// assertion in this void helper only leaves the helper, so the calling test goes on running.
void set_instant(const Instant& t) {
  const fltest::Outcome o =
      fltest::capture([&] { cp_time_param(t.y, t.mo, t.d, t.h, t.mi, t.s); });
  ASSERT_FALSE(o.stopped || o.failed) << t.y << ": " << o.stop_text;
}

// Calls the member with the three components and collects the three outputs in a zero-initialised
// array.
V3 run(Fn fn, const V3& v) {
  V3 o{};
  fn(v[0], v[1], v[2], o[0], o[1], o[2]);
  return o;
}

// Widens each float to double exactly, so the reference frames start from the same values the
// library stores.
D3 v3(float a, float b, float c) { return {double{a}, double{b}, double{c}}; }

// Each frame's axes in GEI, from its definition.
std::array<M3, kFrames> reference_frames() {
  // Each direction call fills six values, but only the first three of each are read as the GEI
  // components; of the sun parameters only gst is used.
  float s[6], d[6], e[6], r[6], gst, slon, sras, sdec, obli;
  g_gei_geo_sun_dir(s[0], s[1], s[2], s[3], s[4], s[5]);
  g_gei_geo_dipole_dir(d[0], d[1], d[2], d[3], d[4], d[5]);
  g_gei_geo_ecliptic_dir(e[0], e[1], e[2], e[3], e[4], e[5]);
  g_gei_geo_sun_rot(r[0], r[1], r[2], r[3], r[4], r[5]);
  g_gei_sun_param(gst, slon, sras, sdec, obli);
  const D3 sun = v3(s[0], s[1], s[2]), dip = v3(d[0], d[1], d[2]), ecl = v3(e[0], e[1], e[2]),
           rot = v3(r[0], r[1], r[2]), pole{0.0, 0.0, 1.0};
  // GEO is GEI turned about z by gst: with gst = pi/2 the GEO x axis becomes (0, 1, 0), the GEI y
  // axis.
  const double c = std::cos(double{gst}), sn = std::sin(double{gst});
  std::array<M3, kFrames> f{};
  f[GEI] = {D3{1, 0, 0}, D3{0, 1, 0}, D3{0, 0, 1}};
  f[GEO] = {D3{c, sn, 0}, D3{-sn, c, 0}, D3{0, 0, 1}};
  // The MAG y axis is the GEI z pole crossed with the dipole, normalised, and x = y cross dipole
  // completes a right-handed set with z along the dipole.
  const D3 ymag = unit(cross(pole, dip));
  f[MAG] = {cross(ymag, dip), ymag, dip};
  // SM and GSM share this y axis, dipole cross sun; GSM then takes z = sun cross y, so the sun
  // direction stays its x axis.
  const D3 ysm = unit(cross(dip, sun));
  f[SM] = {cross(ysm, dip), ysm, dip};
  f[GSM] = {sun, ysm, cross(sun, ysm)};
  f[GSE] = {sun, cross(ecl, sun), ecl};  // y not renormalised, as stored
  // The GSEQ y axis comes from the sun rotation axis crossed with the sun, normalised, and z = sun
  // cross y.
  const D3 yq = unit(cross(rot, sun));
  f[GSEQ] = {sun, yq, cross(sun, yq)};
  return f;
}

// Deviation of the stored GSE y axis from unit length.
double gse_deviation() {
  // The stored axis is read from timp03, so the result is |length - 1|, which is zero only for a
  // unit vector.
  const D3 y = v3(timp03.gegs1, timp03.gegs2, timp03.gegs3);
  return std::fabs(std::sqrt(dot(y, y)) - 1.0);
}

// Linear search for the entry with source and target swapped; if none exists it returns m itself,
// which the round-trip test detects by comparing addresses.
const Member& reverse_of(const Member& m) {
  for (const Member& r : kMembers)
    if (r.from == m.to && r.to == m.from) return r;
  return m;
}

}  // namespace

// Expected output: v is taken back to GEI with the transposed source rows, gei[k] = sum over i of
// ref[from][i][k] * v[i], then projected onto each target axis.
TEST(Frames, EveryMemberMatchesTheFrameDefinitions) {
  for (const Instant& t : kInstants) {
    set_instant(t);
    const auto ref = reference_frames();
    for (const Member& m : kMembers) {
      for (const V3& v : kVectors) {
        D3 gei{};  // input taken back to GEI, then into the target frame
        for (int k = 0; k < 3; ++k)
          for (int i = 0; i < 3; ++i) gei[k] += ref[m.from][i][k] * double{v[i]};
        const V3 got = run(m.fn, v);
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(got[i], dot(ref[m.to][i], gei), 3e-5)
              << m.name << " at " << t.y << "-" << t.mo << "-" << t.d << " component " << i;
      }
    }
  }
}

// Runs each member and then its reverse. The tolerance is 1e-6 times the input length, and it
// widens by twice the GSE deviation when either frame is GSE.
TEST(Frames, MemberAndReverseGiveTheInputBack) {
  for (const Instant& t : kInstants) {
    set_instant(t);
    const double dev = gse_deviation();
    // Above 1e-6 the widened tolerance would be loose enough to hide a real error, so the test
    // stops there.
    ASSERT_LT(dev, 1e-6);
    for (const Member& m : kMembers) {
      const Member& r = reverse_of(m);
      // Without this check, a member with no partner would be compared with itself.
      ASSERT_NE(&r, &m) << m.name;
      const double tol = 1e-6 + ((m.from == GSE || m.to == GSE) ? 2.0 * dev : 0.0);
      for (const V3& v : kVectors) {
        const V3 back = run(r.fn, run(m.fn, v));
        const double len = std::sqrt(dot(v3(v[0], v[1], v[2]), v3(v[0], v[1], v[2])));
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(back[i], v[i], tol * len) << m.name << " then " << r.name << " " << t.y;
      }
    }
  }
}

// Both parts compare exact floats: a kept component must come through bit for bit, and a chained
// member must give exactly the result of running its two steps in turn.
TEST(Frames, KeptComponentsPassUnchangedAndChainsAreTheirTwoSteps) {
  set_instant({2005, 3, 5, 20, 36, 0});
  for (const Member& m : kMembers) {
    if (m.kept < 0) continue;
    for (const V3& v : kVectors) EXPECT_EQ(run(m.fn, v)[m.kept], v[m.kept]) << m.name;
  }
  // Each entry pairs a member that crosses two frames with the two members it is expected to apply
  // in order.
  struct Chain { const char* name; Fn chain, first, second; };
  const Chain chains[] = {{"t_mag_to_gsm", t_mag_to_gsm, t_mag_to_sm, t_sm_to_gsm},
                          {"t_gsm_to_mag", t_gsm_to_mag, t_gsm_to_sm, t_sm_to_mag},
                          {"t_gsm_to_gseq", t_gsm_to_gseq, t_gsm_to_gse, t_gse_to_gseq},
                          {"t_gseq_to_gsm", t_gseq_to_gsm, t_gseq_to_gse, t_gse_to_gsm}};
  for (const Chain& c : chains)
    for (const V3& v : kVectors)
      EXPECT_EQ(run(c.chain, v), run(c.second, run(c.first, v))) << c.name;
}

// GSM x carried into GEO has to reproduce the stored sun direction in timp02 within float
// equality, and the stored GEO dipole carried into MAG has to land on (0, 0, 1) within 4e-7.
TEST(Frames, SunAndDipoleLandOnTheirAxes) {
  for (const Instant& t : kInstants) {
    set_instant(t);
    const V3 ps = run(t_gsm_to_geo, V3{1.0f, 0.0f, 0.0f});
    EXPECT_FLOAT_EQ(ps[0], timp02.ps1);
    EXPECT_FLOAT_EQ(ps[1], timp02.ps2);
    EXPECT_FLOAT_EQ(ps[2], timp02.ps3);
    const V3 z = run(t_geo_to_mag, V3{timp02.gd1, timp02.gd2, timp02.gd3});
    EXPECT_NEAR(z[0], 0.0f, 4e-7f);
    EXPECT_NEAR(z[1], 0.0f, 4e-7f);
    EXPECT_NEAR(z[2], 1.0f, 4e-7f);
  }
}

// Every record the members read is saved and zeroed, and restored at the end; EXPECT failures do
// not return early, so the restore always runs.
TEST(Frames, BeforeAnyInstantOnlyKeptComponentsSurvive) {
  // All records at zero, as at start-up.
  const Timp00 s00 = timp00; const Timp01 s01 = timp01; const Timp02 s02 = timp02;
  const Timp03 s03 = timp03; const Timp06 s06 = timp06; const Timp07 s07 = timp07;
  const Timp08 s08 = timp08; const Timp09 s09 = timp09; const Timp10 s10 = timp10;
  const Timp11 s11 = timp11; const Timp12 s12 = timp12; const Timp13 s13 = timp13;
  const Timp14 s14 = timp14; const Timp15 s15 = timp15;
  timp00 = {}; timp01 = {}; timp02 = {}; timp03 = {}; timp06 = {}; timp07 = {}; timp08 = {};
  timp09 = {}; timp10 = {}; timp11 = {}; timp12 = {}; timp13 = {}; timp14 = {}; timp15 = {};
  const V3 v{1.0f, 2.0f, 3.0f};
  for (const Member& m : kMembers) {
    V3 want{0.0f, 0.0f, 0.0f};
    // For example, t_gei_to_geo has kept = 2, so from (1, 2, 3) it must give (0, 0, 3).
    if (m.kept >= 0) want[m.kept] = v[m.kept];
    EXPECT_EQ(run(m.fn, v), want) << m.name;
  }
  timp00 = s00; timp01 = s01; timp02 = s02; timp03 = s03; timp06 = s06; timp07 = s07;
  timp08 = s08; timp09 = s09; timp10 = s10; timp11 = s11; timp12 = s12; timp13 = s13;
  timp14 = s14; timp15 = s15;
}
