// Local and spacecraft frames: VDH, Euler angles, DM, SR and SR2, MFA and TPN.
//
// Reference values: the axes each frame is defined by, rebuilt here independently in 64-bit
// arithmetic, and the worked cases of the frame definitions (VDH at the Greenwich equator, a
// quarter turn of Euler angles, the paraboloid through (0, 10, 0) with its nose at 10).
// Tolerance: 32-bit precision, 2e-6 per component for unit-size values.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "dededudo/local_frames.hpp"
#include "dededudo/records.hpp"
#include "support/vec3_check.hpp"

using namespace dededudo;

namespace {

using V3 = std::array<float, 3>;
using fltest::cross;
using fltest::D3;
using fltest::dot;
using fltest::unit;
using fltest::wide;

constexpr float kTol = 2.0e-6f;
const float kPi = std::numbers::pi_v<float>;

bool finite(const V3& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

void expect_near3(const V3& got, const D3& want, double tol, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)], tol) << what << " component " << i;
}

// Rows of a frame: the images of the three unit vectors under `to`, transposed, give the frame's
// axes in the source frame.  Checks that they are orthonormal and right-handed.
template <typename To>
std::array<D3, 3> axes_of(To to) {
  std::array<V3, 3> img{};
  for (int j = 0; j < 3; ++j) {
    V3 e{0.0f, 0.0f, 0.0f};
    e[static_cast<std::size_t>(j)] = 1.0f;
    img[static_cast<std::size_t>(j)] = to(e);
  }
  std::array<D3, 3> ax{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) ax[i][j] = img[j][i];
  return ax;
}

void expect_orthonormal(const std::array<D3, 3>& ax, double tol, const char* what) {
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      EXPECT_NEAR(dot(ax[i], ax[j]), i == j ? 1.0 : 0.0, tol) << what << " axes " << i << j;
  EXPECT_NEAR(dot(cross(ax[0], ax[1]), ax[2]), 1.0, tol) << what << " right-handed";
}

const V3 kSample{0.3f, -1.7f, 2.2f};

}  // namespace

// ---- VDH -------------------------------------------------------------------------------------

TEST(Vdh, AxesAreUpEastNorthAndRoundTrip) {
  struct Place { float lat, lon; };
  const Place places[] = {{0.0f, 0.0f}, {0.7f, -1.2f}, {-1.1f, 2.9f}, {1.5707963f, 0.4f},
                          {-1.5707963f, -2.0f}, {0.2f, kPi}};
  for (const Place& p : places) {
    auto to = [&](const V3& v) {
      V3 o{};
      t_geo_to_vdh(v[0], v[1], v[2], p.lat, p.lon, o[0], o[1], o[2]);
      return o;
    };
    const auto ax = axes_of(to);
    const double cl = std::cos(double{p.lat}), sl = std::sin(double{p.lat});
    const double cp = std::cos(double{p.lon}), sp = std::sin(double{p.lon});
    expect_orthonormal(ax, 4 * kTol, "VDH");
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(ax[0][i], (D3{cl * cp, cl * sp, sl})[i], kTol) << "V at " << p.lat;
      EXPECT_NEAR(ax[1][i], (D3{-sp, cp, 0.0})[i], kTol) << "D at " << p.lat;
      EXPECT_NEAR(ax[2][i], (D3{-sl * cp, -sl * sp, cl})[i], kTol) << "H at " << p.lat;
    }
    V3 vdh{}, back{};
    t_geo_to_vdh(kSample[0], kSample[1], kSample[2], p.lat, p.lon, vdh[0], vdh[1], vdh[2]);
    t_vdh_to_geo(vdh[0], vdh[1], vdh[2], p.lat, p.lon, back[0], back[1], back[2]);
    expect_near3(back, wide(kSample), 3 * 4 * kTol, "VDH round trip");
  }
}

TEST(Vdh, GreenwichEquatorIsIdentityAndQuarterTurnSwapsAxes) {
  V3 o{};
  t_geo_to_vdh(kSample[0], kSample[1], kSample[2], 0.0f, 0.0f, o[0], o[1], o[2]);
  EXPECT_EQ(o, kSample);
  t_geo_to_vdh(kSample[0], kSample[1], kSample[2], 0.0f, kPi / 2.0f, o[0], o[1], o[2]);
  expect_near3(o, D3{kSample[1], -kSample[0], kSample[2]}, 4 * kTol, "longitude 90");
}

// ---- Euler angles ----------------------------------------------------------------------------

TEST(Euler, MatchesRzRxRzAndInverts) {
  struct Angles { float a1, a2, a3; };
  const Angles cases[] = {{0.0f, 0.0f, 0.0f}, {90.0f, 0.0f, 0.0f}, {30.0f, 45.0f, -60.0f},
                          {-170.0f, 120.0f, 200.0f}, {0.0f, 180.0f, 0.0f}};
  for (const Angles& a : cases) {
    const double r1 = double{a.a1} * std::numbers::pi / 180.0,
                 r2 = double{a.a2} * std::numbers::pi / 180.0,
                 r3 = double{a.a3} * std::numbers::pi / 180.0;
    auto rz = [](double t, const D3& v) {
      return D3{std::cos(t) * v[0] - std::sin(t) * v[1], std::sin(t) * v[0] + std::cos(t) * v[1], v[2]};
    };
    auto rx = [](double t, const D3& v) {
      return D3{v[0], std::cos(t) * v[1] - std::sin(t) * v[2], std::sin(t) * v[1] + std::cos(t) * v[2]};
    };
    const D3 want = rz(r3, rx(r2, rz(r1, wide(kSample))));
    V3 vdh{}, back{};
    t_xyz_to_vdh(kSample[0], kSample[1], kSample[2], a.a1, a.a2, a.a3, vdh[0], vdh[1], vdh[2]);
    expect_near3(vdh, want, 3 * 4 * kTol, "Euler");
    t_vdh_to_xyz(vdh[0], vdh[1], vdh[2], a.a1, a.a2, a.a3, back[0], back[1], back[2]);
    expect_near3(back, wide(kSample), 3 * 4 * kTol, "Euler round trip");
  }
  V3 o{};
  t_xyz_to_vdh(kSample[0], kSample[1], kSample[2], 0.0f, 0.0f, 0.0f, o[0], o[1], o[2]);
  EXPECT_EQ(o, kSample);
}

// ---- DM --------------------------------------------------------------------------------------

namespace {

// Sets the dipole axis (and the MAG y axis that goes with it) in the shared records for the
// test, and puts the records back afterwards.
class DipoleMeridian : public ::testing::Test {
 protected:
  void SetUp() override {
    saved02_ = timp02;
    saved12_ = timp12;
  }
  void TearDown() override {
    timp02 = saved02_;
    timp12 = saved12_;
  }
  static void set_dipole(const D3& g) {
    timp02.gd1 = static_cast<float>(g[0]);
    timp02.gd2 = static_cast<float>(g[1]);
    timp02.gd3 = static_cast<float>(g[2]);
    const double q = std::hypot(g[0], g[1]);
    timp12.yeoma1 = static_cast<float>(-g[1] / q);
    timp12.yeoma2 = static_cast<float>(g[0] / q);
    timp12.yeoma3 = 0.0f;
  }
  Timp02 saved02_{};
  Timp12 saved12_{};
};

V3 to_dm(const V3& v, float lat, float lon) {
  V3 o{};
  t_geo_to_dm(v[0], v[1], v[2], lat, lon, o[0], o[1], o[2]);
  return o;
}

}  // namespace

TEST_F(DipoleMeridian, AxesFollowTheDipoleAndThePlace) {
  // A pole near 80 N, 72 W, as the dipole of the early 2000s.
  const double th = 10.0 * std::numbers::pi / 180.0, ph = -72.0 * std::numbers::pi / 180.0;
  const D3 g = unit(D3{std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)});
  set_dipole(g);
  const D3 gf = wide(V3{timp02.gd1, timp02.gd2, timp02.gd3});
  struct Place { float lat, lon; };
  const Place places[] = {{0.0f, 0.0f}, {0.8f, 2.0f}, {-0.9f, -1.0f}, {1.3f, -1.25f}};
  for (const Place& p : places) {
    const D3 r{std::cos(double{p.lat}) * std::cos(double{p.lon}),
               std::cos(double{p.lat}) * std::sin(double{p.lon}), std::sin(double{p.lat})};
    const D3 y = unit(cross(gf, r));
    const D3 x = cross(y, gf);
    const auto ax = axes_of([&](const V3& v) { return to_dm(v, p.lat, p.lon); });
    expect_orthonormal(ax, 4 * kTol, "DM");
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(ax[0][i], x[i], 4 * kTol);
      EXPECT_NEAR(ax[1][i], y[i], 4 * kTol);
      EXPECT_NEAR(ax[2][i], gf[i], kTol);
    }
    EXPECT_GT(dot(ax[0], r), 0.0) << "x points from the axis toward the place";
    const V3 dm = to_dm(kSample, p.lat, p.lon);
    V3 back{};
    t_dm_to_geo(dm[0], dm[1], dm[2], p.lat, p.lon, back[0], back[1], back[2]);
    expect_near3(back, wide(kSample), 3 * 4 * kTol, "DM round trip");
  }
}

TEST_F(DipoleMeridian, PlaceOnTheAxisGivesTheMagFrame) {
  // Dipole along GEO x and the place at latitude 0, longitude 0: gd x r is exactly zero.
  set_dipole(D3{1.0, 0.0, 0.0});
  const V3 dm = to_dm(V3{1.0f, 2.0f, 3.0f}, 0.0f, 0.0f);
  // MAG axes: y = z_GEO x gd = (0, 1, 0), x = y x gd = (0, 0, -1), z = gd.
  EXPECT_EQ(dm, (V3{-3.0f, 2.0f, 1.0f}));
  V3 back{};
  t_dm_to_geo(dm[0], dm[1], dm[2], 0.0f, 0.0f, back[0], back[1], back[2]);
  EXPECT_EQ(back, (V3{1.0f, 2.0f, 3.0f}));
}

TEST_F(DipoleMeridian, UnsetTimeParametersGiveZeros) {
  timp02 = Timp02{};
  timp12 = Timp12{};
  EXPECT_EQ(to_dm(kSample, 0.5f, 0.5f), (V3{0.0f, 0.0f, 0.0f}));
}

// ---- SR and SR2 ------------------------------------------------------------------------------

TEST(Sr2, AxesFollowTheSpinAxisAndRoundTrip) {
  struct Spin { float x, y, z; };
  // Ordinary axes, then the degenerate ones: along GSE x (either sign) and of zero length.
  const Spin spins[] = {{0.0f, 0.0f, 2.0f}, {0.1f, -0.2f, 0.97f}, {-0.5f, 0.6f, -0.3f},
                        {1.0f, 0.0f, 0.0f}, {-3.0f, 0.0f, 0.0f},  {0.0f, 0.0f, 0.0f}};
  for (const Spin& s : spins) {
    auto to = [&](const V3& v) {
      V3 o{};
      t_gse_to_sr2(v[0], v[1], v[2], s.x, s.y, s.z, o[0], o[1], o[2]);
      return o;
    };
    const auto ax = axes_of(to);
    expect_orthonormal(ax, 4 * kTol, "SR2");
    const D3 sw{s.x, s.y, s.z};
    const D3 z = dot(sw, sw) > 0.0 ? unit(sw) : D3{0.0, 0.0, 1.0};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(ax[2][i], z[i], kTol) << "z is the spin axis";
    // The GSE x axis lies in the SR2 x-z plane, on the +x side when it is not the spin axis.
    const V3 sun = to(V3{1.0f, 0.0f, 0.0f});
    EXPECT_NEAR(sun[1], 0.0f, kTol);
    EXPECT_GE(sun[0], 0.0f);
    const V3 sr2 = to(kSample);
    V3 back{};
    t_sr2_to_gse(sr2[0], sr2[1], sr2[2], s.x, s.y, s.z, back[0], back[1], back[2]);
    expect_near3(back, wide(kSample), 3 * 4 * kTol, "SR2 round trip");
  }
}

TEST(Sr, WholeTurnsAndNegativeTimes) {
  struct Case { float spifre, spipha, deltat; double angle; };  // angle SR2 x -> SR x, radians
  const Case cases[] = {
      {0.25f, 0.0f, 8.0f, 0.0},       // two whole turns
      {0.5f, 0.0f, -6.0f, 0.0},       // three whole turns backward: remainder -0, same angle
      {0.1f, 0.3f, 2.5f, 0.3 - 0.5 * std::numbers::pi},
      {0.1f, 0.3f, -2.5f, 0.3 + 0.5 * std::numbers::pi},   // negative remainder
      {0.1f, 0.0f, -12.5f, 0.5 * std::numbers::pi},        // -1.25 turns: remainder -pi/2
  };
  for (const Case& c : cases) {
    V3 o{0.0f, 0.0f, 0.0f};
    t_sr_to_sr2(kSample[0], kSample[1], c.spifre, c.spipha, c.deltat, o[0], o[1]);
    const double ca = std::cos(c.angle), sa = std::sin(c.angle);
    EXPECT_NEAR(o[0], double{kSample[0]} * ca + double{kSample[1]} * sa, 8 * kTol) << c.deltat;
    EXPECT_NEAR(o[1], double{kSample[1]} * ca - double{kSample[0]} * sa, 8 * kTol) << c.deltat;
    V3 back{0.0f, 0.0f, 0.0f};
    t_sr2_to_sr(o[0], o[1], c.spifre, c.spipha, c.deltat, back[0], back[1]);
    EXPECT_NEAR(back[0], kSample[0], 8 * kTol);
    EXPECT_NEAR(back[1], kSample[1], 8 * kTol);
  }
}

// ---- MFA -------------------------------------------------------------------------------------

TEST(Mfa, FieldIsZAndSunIsInTheXzPlane) {
  // Last four rows: field along z (either sign), along the sun, and zero.
  const V3 fields[] = {{3.0f, -4.0f, 12.0f}, {-1.0f, 0.5f, -0.2f}, {0.0f, 2.0f, 0.0f},
                       {0.0f, 0.0f, 5.0f},   {0.0f, 0.0f, -2.0f}, {7.0f, 0.0f, 0.0f},
                       {0.0f, 0.0f, 0.0f}};
  for (const V3& b : fields) {
    auto to = [&](const V3& v) {
      V3 o{};
      t_gse_to_mfa(v[0], v[1], v[2], b[0], b[1], b[2], o[0], o[1], o[2]);
      return o;
    };
    const auto ax = axes_of(to);
    expect_orthonormal(ax, 4 * kTol, "MFA");
    const double bn = std::sqrt(dot(wide(b), wide(b)));
    expect_near3(to(b), D3{0.0, 0.0, bn}, double{4 * kTol} * (1.0 + bn), "field in MFA");
    const V3 sun = to(V3{1.0f, 0.0f, 0.0f});
    EXPECT_NEAR(sun[1], 0.0f, kTol);
    EXPECT_GE(sun[0], 0.0f);
  }
}

TEST(Mfa, SpacecraftFrameAgreesWithGse) {
  // The same field and vector given in SR2 for a spin axis must give the same MFA components as
  // given in GSE; the last two spin axes are the degenerate ones (along GSE x, zero).
  const V3 spins[] = {{0.05f, -0.1f, 0.99f}, {-0.4f, 0.7f, 0.2f}, {2.0f, 0.0f, 0.0f},
                      {0.0f, 0.0f, 0.0f}};
  const V3 fields[] = {{3.0f, -4.0f, 12.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, -2.0f, 1.0f}};
  for (const V3& s : spins) {
    for (const V3& b : fields) {
      V3 b2{}, v2{}, want{}, got{};
      t_gse_to_sr2(b[0], b[1], b[2], s[0], s[1], s[2], b2[0], b2[1], b2[2]);
      t_gse_to_sr2(kSample[0], kSample[1], kSample[2], s[0], s[1], s[2], v2[0], v2[1], v2[2]);
      t_gse_to_mfa(kSample[0], kSample[1], kSample[2], b[0], b[1], b[2], want[0], want[1],
                   want[2]);
      t_sr2_to_mfa(v2[0], v2[1], v2[2], b2[0], b2[1], b2[2], s[0], s[1], s[2], got[0], got[1],
                   got[2]);
      ASSERT_TRUE(finite(got));
      // A field along the sun leaves the turn about the field free; only z is defined then.
      const bool along_sun = b[1] == 0.0f && b[2] == 0.0f;
      EXPECT_NEAR(got[2], want[2], 3 * 8 * kTol);
      if (!along_sun) expect_near3(got, wide(want), 3 * 8 * kTol, "SR2 vs GSE");
    }
  }
}

// ---- TPN -------------------------------------------------------------------------------------

namespace {
struct Tpn {
  V3 t, p, n;
};
Tpn tpn(float xo, float yo, float zo, float xs) {
  Tpn f{};
  cp_tpn_param(xo, yo, zo, xs, f.t[0], f.t[1], f.t[2], f.p[0], f.p[1], f.p[2], f.n[0], f.n[1],
               f.n[2]);
  return f;
}
}  // namespace

TEST(Tpn, WorkedPointOfTheParaboloid) {
  const Tpn f = tpn(0.0f, 10.0f, 0.0f, 10.0f);
  const double s5 = std::sqrt(5.0);
  expect_near3(f.n, D3{1.0 / s5, 2.0 / s5, 0.0}, kTol, "N");
  expect_near3(f.t, D3{2.0 / s5, -1.0 / s5, 0.0}, kTol, "T");
  expect_near3(f.p, D3{0.0, 0.0, -1.0}, kTol, "P");
}

TEST(Tpn, NormalTangentAndHandedness) {
  struct Case { float xo, yo, zo, xs; };
  const Case cases[] = {{0.0f, 10.0f, 0.0f, 10.0f}, {-5.0f, 3.0f, -12.0f, 11.0f},
                        {8.0f, -2.0f, 1.0f, 9.5f},   {10.0f, 0.0f, 4.0f, 10.0f}};
  for (const Case& c : cases) {
    const Tpn f = tpn(c.xo, c.yo, c.zo, c.xs);
    expect_orthonormal({wide(f.t), wide(f.p), wide(f.n)}, 4 * kTol, "TPN");
    // N along the outward gradient of x - xs + (xs - xo) (y^2 + z^2) / r^2 at the point.
    const double r2 = double{c.yo} * double{c.yo} + double{c.zo} * double{c.zo};
    const double k = 2.0 * (double{c.xs} - double{c.xo}) / r2;
    const D3 grad = unit(D3{1.0, k * double{c.yo}, k * double{c.zo}});
    expect_near3(f.n, grad, 4 * kTol, "N is the normal");
    // T in the meridian plane, toward the nose.
    EXPECT_NEAR(dot(wide(f.t), D3{0.0, -double{c.zo}, double{c.yo}}), 0.0, 4e-5);
    EXPECT_GT(f.t[0] * (c.xs - c.xo) - f.t[1] * c.yo - f.t[2] * c.zo, 0.0f);
  }
}

TEST(Tpn, PointOnTheAxisIsDefined) {
  struct Case { float xo, yo, zo, xs; Tpn want; };
  const Case cases[] = {
      {10.0f, 0.0f, 0.0f, 10.0f, {{0, -1, 0}, {0, 0, -1}, {1, 0, 0}}},   // the nose itself
      {4.0f, 0.0f, 0.0f, 10.0f, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},     // behind the nose
      {12.0f, -0.0f, 0.0f, 10.0f, {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}}}, // beyond the nose
      {10.0f, 1.0e-20f, 0.0f, 10.0f, {{0, -1, 0}, {0, 0, -1}, {1, 0, 0}}},  // lengths underflow
  };
  for (const Case& c : cases) {
    const Tpn f = tpn(c.xo, c.yo, c.zo, c.xs);
    EXPECT_EQ(f.t, c.want.t) << c.xo;
    EXPECT_EQ(f.p, c.want.p) << c.xo;
    EXPECT_EQ(f.n, c.want.n) << c.xo;
  }
}

TEST(Tpn, GseAndGsmAreTheSameOperation) {
  V3 a{}, b{};
  t_gse_to_tpn(kSample[0], kSample[1], kSample[2], -5.0f, 3.0f, -12.0f, 11.0f, a[0], a[1], a[2]);
  t_gsm_to_tpn(kSample[0], kSample[1], kSample[2], -5.0f, 3.0f, -12.0f, 11.0f, b[0], b[1], b[2]);
  EXPECT_EQ(a, b);
  const Tpn f = tpn(-5.0f, 3.0f, -12.0f, 11.0f);
  EXPECT_FLOAT_EQ(a[2], f.n[0] * kSample[0] + f.n[1] * kSample[1] + f.n[2] * kSample[2]);
}
