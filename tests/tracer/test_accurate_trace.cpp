// The accurate tracer: the Dormand-Prince stepper alone on an ODE with a known solution, then
// half-lines and lines on analytic fields whose lines are known (a dipole: L = r^3 / (x^2 + y^2);
// axisymmetric fields: their flux function), and the ends of a half-line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "common/cancel.hpp"
#include "trace_KV/accurate.hpp"
#include "trace_KV/dopri45.hpp"

using tracekv::AccurateParams;
using tracekv::Direction;
using tracekv::HalfLineEnd;
using tracekv::Lines;

namespace {

// --- the stepper alone ----------------------------------------------------------------------

// y' = (-y1, y0, -y2 / 2): y = (cos t, sin t, exp(-t / 2)) from (1, 0, 1).
struct Rotation {
  int operator()(const double y[3], double f[3], double aux[3]) const {
    f[0] = -y[1];
    f[1] = y[0];
    f[2] = -0.5 * y[2];
    aux[0] = aux[1] = aux[2] = 0.0;
    return 0;
  }
  static void exact(double t, double y[3]) {
    y[0] = std::cos(t);
    y[1] = std::sin(t);
    y[2] = std::exp(-0.5 * t);
  }
};

struct StepErrors {
  double global = 0.0;    // at t = 2, after fixed steps
  double estimate = 0.0;  // largest embedded error estimate of a step
  double dense = 0.0;     // largest error of the dense output at the middle of a step
};

StepErrors fixed_steps(int steps) {
  const double T = 2.0, h = T / steps;
  Rotation rhs;
  tracekv::DormandPrince45 dp;
  double y[3] = {1.0, 0.0, 1.0}, aux[3];
  rhs(y, dp.k[0], aux);
  StepErrors e;
  for (int i = 0; i < steps; ++i) {
    EXPECT_EQ(dp.attempt(rhs, y, h), 0);
    e.estimate = std::max(e.estimate, std::sqrt(dp.err[0] * dp.err[0] + dp.err[1] * dp.err[1] + dp.err[2] * dp.err[2]));
    // The dense output in the middle, against the solution through this step's start.
    dp.prepare_dense(y, h);
    double mid[3], ref_mid[3], y0_exact[3];
    dp.dense(0.5, mid);
    Rotation::exact(i * h, y0_exact);
    // The exact solution through y (not through the exact y at i h): rotate y by h/2, decay by h/4.
    const double c = std::cos(0.5 * h), s = std::sin(0.5 * h);
    ref_mid[0] = c * y[0] - s * y[1];
    ref_mid[1] = s * y[0] + c * y[1];
    ref_mid[2] = y[2] * std::exp(-0.25 * h);
    for (int a = 0; a < 3; ++a) e.dense = std::max(e.dense, std::fabs(mid[a] - ref_mid[a]));
    double end0[3], end1[3];
    dp.dense(0.0, end0);
    dp.dense(1.0, end1);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(end0[a], y[a], 1e-15);
      EXPECT_NEAR(end1[a], dp.y1[a], 1e-15);
    }
    for (int a = 0; a < 3; ++a) y[a] = dp.y1[a];
    dp.advance();
  }
  double ref[3];
  Rotation::exact(T, ref);
  for (int a = 0; a < 3; ++a) e.global = std::max(e.global, std::fabs(y[a] - ref[a]));
  return e;
}

// Halving the step: the global error falls as h^5 (ratio 32), the local error estimate of the
// embedded pair as h^5 and the dense output's local error as h^5 (a 4th-order extension).
TEST(DormandPrince45, OrdersOnAnOdeWithAKnownSolution) {
  const StepErrors a = fixed_steps(10), b = fixed_steps(20), c = fixed_steps(40);
  struct Case {
    const char* what;
    double coarse, mid, fine, order;
  } cases[] = {
      {"global error, order 5", a.global, b.global, c.global, 5.0},
      {"error estimate, h^5", a.estimate, b.estimate, c.estimate, 5.0},
      {"dense output local error, h^5", a.dense, b.dense, c.dense, 5.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const double o1 = std::log2(k.coarse / k.mid), o2 = std::log2(k.mid / k.fine);
    EXPECT_NEAR(o1, k.order, 0.4);
    EXPECT_NEAR(o2, k.order, 0.4);
  }
  EXPECT_LT(c.global, 1e-9);
}

TEST(DormandPrince45, StepFactorRule) {
  EXPECT_DOUBLE_EQ(tracekv::dp45_step_factor(0.0, false), 5.0);
  EXPECT_DOUBLE_EQ(tracekv::dp45_step_factor(1e9, false), 0.2);
  EXPECT_DOUBLE_EQ(tracekv::dp45_step_factor(1e-9, true), 1.0);
  EXPECT_DOUBLE_EQ(tracekv::dp45_step_factor(std::nan(""), false), 0.2);
  EXPECT_NEAR(tracekv::dp45_step_factor(1.0, false), 0.9, 1e-15);
}

// --- analytic fields ------------------------------------------------------------------------

constexpr double kB0 = 30000.0;  // nT at 1 RE on the equator

// An axisymmetric field from a flux function psi = rho^2 f(rho, z):
//   B_rho = -rho df/dz,  B_z = 2 f + rho df/drho  (divergence-free; psi is constant on a line).
// f = -B0 / r^3 (the Earth-like dipole, northward on the equator) + bz / 2 (a uniform Bz)
//     + a exp(-((rho - R)^2 + z^2) / w^2) (a ring of current at R).
struct Axisymmetric final : tracekv::FieldSource {
  double bz = 0.0, a = 0.0, R = 5.0, w = 1.5;
  double r_min = 1.0;  // no data inside (the dipole's centre)
  grid3d::Box b{{-19.875, -19.875, -19.875}, {19.875, 19.875, 19.875}};

  double psi(const double p[3]) const {
    const double rho2 = p[0] * p[0] + p[1] * p[1];
    const double r = std::sqrt(rho2 + p[2] * p[2]);
    const double rho = std::sqrt(rho2);
    const double q = ((rho - R) * (rho - R) + p[2] * p[2]) / (w * w);
    return rho2 * (-kB0 / (r * r * r) + 0.5 * bz + a * std::exp(-q));
  }
  grid3d::FieldStatus field(const double p[3], double out[3]) const override {
    for (int k = 0; k < 3; ++k)
      if (!(p[k] >= b.lo[k] && p[k] <= b.hi[k])) return grid3d::FieldStatus::outside;
    const double rho2 = p[0] * p[0] + p[1] * p[1];
    const double r2 = rho2 + p[2] * p[2];
    const double r = std::sqrt(r2);
    if (r < r_min) return grid3d::FieldStatus::no_data;
    const double rho = std::sqrt(rho2);
    const double r5 = r2 * r2 * r;
    const double e = a * std::exp(-((rho - R) * (rho - R) + p[2] * p[2]) / (w * w));
    const double f = -kB0 / (r2 * r) + 0.5 * bz + e;
    const double dfdz = 3.0 * kB0 * p[2] / r5 - e * 2.0 * p[2] / (w * w);
    // rho df/drho, written without dividing by rho
    const double rho_dfdrho = 3.0 * kB0 * rho2 / r5 - e * 2.0 * (rho - R) * rho / (w * w);
    // B_rho (x/rho, y/rho) = -rho df/dz (x/rho, y/rho) = -df/dz (x, y)
    out[0] = -dfdz * p[0];
    out[1] = -dfdz * p[1];
    out[2] = 2.0 * f + rho_dfdrho;
    return grid3d::FieldStatus::ok;
  }
  const grid3d::Box& box() const override { return b; }
};

// A uniform field in a box, with an optional band of x without data or with a zero field.
struct Uniform final : tracekv::FieldSource {
  double v[3] = {1.0, 0.3, 0.2};
  double band_lo = 1e9, band_hi = 1e9;
  bool band_zero = false;
  grid3d::Box b{{-5.0, -4.0, -3.0}, {5.0, 4.0, 3.0}};
  grid3d::FieldStatus field(const double p[3], double out[3]) const override {
    for (int k = 0; k < 3; ++k)
      if (!(p[k] >= b.lo[k] && p[k] <= b.hi[k])) return grid3d::FieldStatus::outside;
    if (p[0] > band_lo && p[0] < band_hi) {
      if (!band_zero) return grid3d::FieldStatus::no_data;
      out[0] = out[1] = out[2] = 0.0;
      return grid3d::FieldStatus::ok;
    }
    for (int k = 0; k < 3; ++k) out[k] = v[k];
    return grid3d::FieldStatus::ok;
  }
  const grid3d::Box& box() const override { return b; }
};

AccurateParams params(double tol, double max_step = 0.25) {
  AccurateParams p;
  p.tol = tol;
  p.max_step = max_step;
  return p;
}

double radius(const float* q) {
  const double x = q[0], y = q[1], z = q[2];
  return std::sqrt(x * x + y * y + z * z);
}

// Seeds in the meridian planes of several longitudes, at radii 2..8 RE and latitudes -40..40.
std::vector<float> meridian_seeds() {
  std::vector<float> s;
  for (double lon : {0.0, 1.3, 3.9})
    for (double r : {2.0, 3.5, 5.0, 8.0})
      for (double lat : {-40.0, -10.0, 0.0, 25.0}) {
        const double la = lat * M_PI / 180.0;
        s.push_back(static_cast<float>(r * std::cos(la) * std::cos(lon)));
        s.push_back(static_cast<float>(r * std::cos(la) * std::sin(lon)));
        s.push_back(static_cast<float>(r * std::sin(la)));
      }
  return s;
}

// The largest relative change of the flux function along each line, from its seed value.
double worst_invariant_error(const Axisymmetric& f, const Lines& lines) {
  double worst = 0.0;
  for (std::int64_t k = 0; k < lines.size(); ++k) {
    const std::int64_t a = lines.offsets[k], e = lines.offsets[k + 1];
    const std::int64_t seed = a + lines.lm[k] - (lines.lm[k] > 0 ? 1 : 0);
    const double ps[3] = {lines.points[3 * seed], lines.points[3 * seed + 1], lines.points[3 * seed + 2]};
    const double psi0 = f.psi(ps);
    for (std::int64_t q = a; q < e; ++q) {
      const double p[3] = {lines.points[3 * q], lines.points[3 * q + 1], lines.points[3 * q + 2]};
      worst = std::max(worst, std::fabs(f.psi(p) - psi0) / std::fabs(psi0));
    }
  }
  return worst;
}

// The flux function holds along lines of the three fields, within bounds that follow the tolerance
// (the points are stored in 32-bit floats: about 1e-7 relative at best).  Measured: the largest
// relative change over all lines 2.0e-6 at tol 1e-6, 2.1e-7 at tol 1e-9.
TEST(AccurateTrace, InvariantHeldAlongLinesOfAnalyticFields) {
  struct Case {
    const char* name;
    double bz, a;
    double tol, bound;
  } cases[] = {
      {"dipole", 0.0, 0.0, 1e-6, 1e-5},     {"dipole", 0.0, 0.0, 1e-9, 5e-7},
      {"dipole_bz", -10.0, 0.0, 1e-6, 1e-5}, {"dipole_bz", -10.0, 0.0, 1e-9, 5e-7},
      {"ring", 0.0, -25.0, 1e-6, 1e-5},      {"ring", 0.0, -25.0, 1e-9, 5e-7},
  };
  const std::vector<float> seeds = meridian_seeds();
  const std::int64_t n = static_cast<std::int64_t>(seeds.size() / 3);
  for (const Case& c : cases) {
    char what[64];
    std::snprintf(what, sizeof what, "%s tol %g", c.name, c.tol);
    SCOPED_TRACE(what);
    Axisymmetric f;
    f.bz = c.bz;
    f.a = c.a;
    const Lines lines = tracekv::trace_lines_accurate(f, seeds.data(), n, Direction::both, params(c.tol), 2);
    ASSERT_EQ(lines.size(), n);
    EXPECT_LT(worst_invariant_error(f, lines), c.bound);
  }
}

// Lines of the dipole end on the inner sphere: the last point on r = r_inner to the rounding of
// the stored 32-bit point; the length is the arc length, a little above the sum of the chords.
TEST(AccurateTrace, LastPointOnTheInnerSphere) {
  Axisymmetric f;
  f.r_min = 0.5;
  const std::vector<float> seeds = meridian_seeds();
  const std::int64_t n = static_cast<std::int64_t>(seeds.size() / 3);
  for (double r_inner : {1.0, 1.7}) {
    AccurateParams p = params(1e-7);
    p.r_inner = r_inner;
    const Lines lines = tracekv::trace_lines_accurate(f, seeds.data(), n, Direction::both, p, 2);
    ASSERT_EQ(lines.size(), n);
    for (std::int64_t k = 0; k < n; ++k) {
      if (radius(&seeds[3 * k]) <= r_inner) continue;
      EXPECT_EQ(lines.end_minus[k], static_cast<std::int8_t>(HalfLineEnd::inner_sphere));
      EXPECT_EQ(lines.end_plus[k], static_cast<std::int8_t>(HalfLineEnd::inner_sphere));
      EXPECT_NEAR(radius(&lines.points[3 * lines.offsets[k]]), r_inner, 1.5e-7 * r_inner);
      EXPECT_NEAR(radius(&lines.points[3 * (lines.offsets[k + 1] - 1)]), r_inner, 1.5e-7 * r_inner);
      const double chords = tracekv::polyline_length(&lines.points[3 * lines.offsets[k]],
                                                     lines.offsets[k + 1] - lines.offsets[k]);
      EXPECT_GE(lines.length[k], chords - 1e-5);
      EXPECT_LT(lines.length[k], chords * 1.005);
    }
  }
  // The dipole line of L = 4 from the equator: its arc length to r = 1, both halves,
  // 2 * integral of L cos(l) sqrt(1 + 3 sin^2 l) dl from 0 to acos(1/2).
  const float seed[3] = {4.0f, 0.0f, 0.0f};
  const Lines one = tracekv::trace_lines_accurate(f, seed, 1, Direction::both, params(1e-9), 1);
  double exact = 0.0;
  const int m = 200000;
  const double top = std::acos(0.5);
  for (int i = 0; i < m; ++i) {
    const double l = (i + 0.5) * top / m;
    exact += 4.0 * std::cos(l) * std::sqrt(1.0 + 3.0 * std::sin(l) * std::sin(l)) * (top / m);
  }
  EXPECT_NEAR(one.length[0], 2.0 * exact, 1e-6);
}

// A seed on the inner sphere: the half-line leaving the sphere is traced, the one entering it is
// its seed alone.
TEST(AccurateTrace, SeedOnTheInnerSphere) {
  Axisymmetric f;
  f.r_min = 0.5;
  const double la = 50.0 * M_PI / 180.0;
  const float seed[3] = {static_cast<float>(std::cos(la)), 0.0f, static_cast<float>(std::sin(la))};
  const Lines l = tracekv::trace_lines_accurate(f, seed, 1, Direction::both, params(1e-7), 1);
  ASSERT_EQ(l.size(), 1);
  // Northern footpoint of an Earth-like dipole: the field points inward there, so the half-line
  // along it (minus) enters the sphere at once and the one against it (plus) goes out.
  EXPECT_EQ(l.lm[0], 1);
  EXPECT_EQ(l.end_minus[0], static_cast<std::int8_t>(HalfLineEnd::inner_sphere));
  EXPECT_GT(l.lp[0], 10);
  EXPECT_EQ(l.end_plus[0], static_cast<std::int8_t>(HalfLineEnd::inner_sphere));
  // The line comes down at the conjugate point, latitude -50 degrees.
  const float* last = &l.points[3 * (l.offsets[1] - 1)];
  EXPECT_NEAR(std::asin(static_cast<double>(last[2]) / radius(last)) * 180.0 / M_PI, -50.0, 1e-4);
}

// Ends in a uniform field: the grid's faces, a band without data, a band of zero field, the point
// and length limits.  Direction minus (along) moves along +v, plus (against) along -v.
TEST(AccurateTrace, EndsOfAHalfLine) {
  const float seed[3] = {0.5f, 0.25f, -0.5f};
  const double sd[3] = {0.5, 0.25, -0.5};
  struct Case {
    const char* name;
    double band_lo, band_hi;
    bool band_zero;
    std::int64_t max_points;
    double max_length;
    HalfLineEnd minus, plus;
  } cases[] = {
      {"faces", 1e9, 1e9, false, 100000, 1e4, HalfLineEnd::left_grid, HalfLineEnd::left_grid},
      {"band without data", 2.0, 3.0, false, 100000, 1e4, HalfLineEnd::no_data, HalfLineEnd::left_grid},
      {"band of zero field", 2.0, 3.0, true, 100000, 1e4, HalfLineEnd::zero_field, HalfLineEnd::left_grid},
      {"point limit", 1e9, 1e9, false, 7, 1e4, HalfLineEnd::point_limit, HalfLineEnd::point_limit},
      {"length limit", 1e9, 1e9, false, 100000, 2.5, HalfLineEnd::length_limit, HalfLineEnd::length_limit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Uniform f;
    f.band_lo = c.band_lo;
    f.band_hi = c.band_hi;
    f.band_zero = c.band_zero;
    AccurateParams p = params(1e-6, 0.3);
    p.r_inner = 0.0;
    p.max_points = c.max_points;
    p.max_length = c.max_length;
    const Lines l = tracekv::trace_lines_accurate(f, seed, 1, Direction::both, p, 1);
    ASSERT_EQ(l.size(), 1);
    EXPECT_EQ(l.end_minus[0], static_cast<std::int8_t>(c.minus));
    EXPECT_EQ(l.end_plus[0], static_cast<std::int8_t>(c.plus));
    const float* first = &l.points[0];                          // far end of the minus half-line
    const float* last = &l.points[3 * (l.offsets[1] - 1)];      // far end of the plus half-line
    EXPECT_GT(first[0], seed[0]);
    EXPECT_LT(last[0], seed[0]);
    const double vn = std::sqrt(1.0 + 0.09 + 0.04);
    if (c.minus == HalfLineEnd::left_grid) {
      // along +v the line leaves through x = 5 (y and z stay inside): on the face, on the line
      EXPECT_EQ(first[0], 5.0f);
      const double s = (5.0 - sd[0]) / (1.0 / vn);
      EXPECT_NEAR(first[1], sd[1] + s * 0.3 / vn, 2e-6);
      EXPECT_NEAR(first[2], sd[2] + s * 0.2 / vn, 2e-6);
    }
    if (c.plus == HalfLineEnd::left_grid) {
      // along -v it leaves through x = -5 (z reaches -1.6 only)
      EXPECT_EQ(last[0], -5.0f);
      EXPECT_NEAR(last[2], sd[2] - 5.5 * 0.2, 2e-6);
    }
    if (c.minus == HalfLineEnd::no_data || c.minus == HalfLineEnd::zero_field) {
      // the edge of the band located to within min_step (1e-6 RE) along the line
      EXPECT_LE(first[0], 2.0f);
      EXPECT_GT(first[0], 2.0 - 2e-6);
    }
    if (c.minus == HalfLineEnd::point_limit) {
      EXPECT_EQ(l.lm[0], 7);
      EXPECT_EQ(l.lp[0], 7);
    }
    if (c.minus == HalfLineEnd::length_limit) {
      EXPECT_DOUBLE_EQ(l.length[0], 5.0);
      const double d = std::sqrt(std::pow(static_cast<double>(first[0]) - sd[0], 2) +
                                 std::pow(static_cast<double>(first[1]) - sd[1], 2) +
                                 std::pow(static_cast<double>(first[2]) - sd[2], 2));
      EXPECT_NEAR(d, 2.5, 1e-6);
    }
  }
}

// The same Lines, bit for bit, for any thread count and for a seed traced alone.
TEST(AccurateTrace, ThreadCountAndBatchInvariance) {
  Axisymmetric f;
  f.bz = -10.0;
  f.a = -25.0;
  std::vector<float> seeds = meridian_seeds();
  for (int k = 0; k < 60; ++k) {  // and some seeds outside the box or without data
    seeds.push_back(static_cast<float>(-19.0 + 0.7 * k));
    seeds.push_back(static_cast<float>(0.3 * (k % 7)));
    seeds.push_back(static_cast<float>(3.0 - 0.1 * k));
  }
  seeds.insert(seeds.end(), {30.0f, 0.0f, 0.0f, 0.2f, 0.1f, 0.0f});
  const std::int64_t n = static_cast<std::int64_t>(seeds.size() / 3);
  const AccurateParams p = params(1e-6);
  const Lines one = tracekv::trace_lines_accurate(f, seeds.data(), n, Direction::both, p, 1);
  EXPECT_GT(one.size(), 100);
  EXPECT_LT(one.size(), n);
  auto same = [](const Lines& a, const Lines& b) {
    return a.points == b.points && a.field == b.field && a.offsets == b.offsets && a.seed_index == b.seed_index &&
           a.end_minus == b.end_minus && a.end_plus == b.end_plus && a.lm == b.lm && a.lp == b.lp &&
           std::memcmp(a.length.data(), b.length.data(), a.length.size() * sizeof(double)) == 0;
  };
  for (int threads : {2, 3}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(same(one, tracekv::trace_lines_accurate(f, seeds.data(), n, Direction::both, p, threads)));
  }
  for (std::int64_t k : {std::int64_t{0}, one.size() / 2, one.size() - 1}) {
    const std::int64_t s = one.seed_index[k];
    const Lines alone = tracekv::trace_lines_accurate(f, &seeds[3 * s], 1, Direction::both, p, 1);
    ASSERT_EQ(alone.size(), 1);
    EXPECT_TRUE(std::equal(alone.points.begin(), alone.points.end(), one.points.begin() + 3 * one.offsets[k]));
    EXPECT_EQ(alone.length[0], one.length[k]);
  }
}

// A field circling the Z axis: a half-line of a million points (the point limit), and the same
// line cut by its length.
struct Circling final : tracekv::FieldSource {
  grid3d::Box b{{-5.0, -5.0, -5.0}, {5.0, 5.0, 5.0}};
  grid3d::FieldStatus field(const double p[3], double out[3]) const override {
    for (int k = 0; k < 3; ++k)
      if (!(p[k] >= b.lo[k] && p[k] <= b.hi[k])) return grid3d::FieldStatus::outside;
    out[0] = -p[1];
    out[1] = p[0];
    out[2] = 0.0;
    return grid3d::FieldStatus::ok;
  }
  const grid3d::Box& box() const override { return b; }
};

TEST(AccurateTrace, AMillionPointsAndTheLengthLimit) {
  Circling f;
  const float seed[3] = {2.0f, 0.0f, 0.0f};
  AccurateParams p = params(1e-8, 1e-3);
  p.r_inner = 0.0;
  p.max_length = 1e9;
  p.max_points = 1000000;
  const Lines l = tracekv::trace_lines_accurate(f, seed, 1, Direction::along, p, 1);
  ASSERT_EQ(l.size(), 1);
  EXPECT_EQ(l.lm[0], 1000000);
  EXPECT_EQ(l.end_minus[0], static_cast<std::int8_t>(HalfLineEnd::point_limit));
  EXPECT_NEAR(l.length[0], 999999 * 1e-3, 1e-6);  // steps of max_step on a circle of radius 2
  double worst = 0.0;
  for (std::int64_t q = 0; q < l.point_count(); ++q) worst = std::max(worst, std::fabs(radius(&l.points[3 * q]) - 2.0));
  EXPECT_LT(worst, 1e-6);
  // the length limit: the last point at arc length 5 (radius 2: angle 2.5 rad) along the field
  p.max_length = 5.0;
  const Lines c = tracekv::trace_lines_accurate(f, seed, 1, Direction::along, p, 1);
  EXPECT_EQ(c.end_minus[0], static_cast<std::int8_t>(HalfLineEnd::length_limit));
  EXPECT_EQ(c.length[0], 5.0);
  const float* last = &c.points[0];  // the minus half-line reversed: its far end first
  EXPECT_NEAR(last[0], 2.0 * std::cos(2.5), 2e-6);
  EXPECT_NEAR(last[1], 2.0 * std::sin(2.5), 2e-6);
}

TEST(AccurateTrace, CancellationEndsTheCall) {
  Circling f;
  const std::vector<float> seeds(3 * 64, 1.0f);
  flcommon::request_cancel();
  EXPECT_THROW(tracekv::trace_lines_accurate(f, seeds.data(), 64, Direction::both, params(1e-6), 2),
               flcommon::Cancelled);
  flcommon::clear_cancel();
  EXPECT_EQ(tracekv::trace_lines_accurate(f, seeds.data(), 64, Direction::both, params(1e-6), 2).size(), 64);
}

TEST(AccurateTrace, BadSettingsRefused) {
  struct Case {
    const char* name;
    std::function<void(AccurateParams&)> set;
  } cases[] = {
      {"tol 0", [](AccurateParams& p) { p.tol = 0.0; }},
      {"tol nan", [](AccurateParams& p) { p.tol = std::nan(""); }},
      {"max_step < 0", [](AccurateParams& p) { p.max_step = -1.0; }},
      {"min_step 0", [](AccurateParams& p) { p.min_step = 0.0; }},
      {"min_step > max_step", [](AccurateParams& p) { p.min_step = 1.0, p.max_step = 0.5; }},
      {"max_length 0", [](AccurateParams& p) { p.max_length = 0.0; }},
      {"max_length inf", [](AccurateParams& p) { p.max_length = INFINITY; }},
      {"max_points 0", [](AccurateParams& p) { p.max_points = 0; }},
      {"max_points 2^30 + 1", [](AccurateParams& p) { p.max_points = (std::int64_t{1} << 30) + 1; }},
      {"r_inner nan", [](AccurateParams& p) { p.r_inner = std::nan(""); }},
  };
  Uniform f;
  const float seed[3] = {0.0f, 0.0f, 0.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccurateParams p = params(1e-6);
    c.set(p);
    EXPECT_THROW(tracekv::trace_lines_accurate(f, seed, 1, Direction::both, p, 1), std::invalid_argument);
  }
  AccurateParams p = params(1e-6);
  p.max_step = 0.0;  // "one cell" has no meaning without a grid
  EXPECT_THROW(tracekv::trace_lines_accurate(f, seed, 1, Direction::both, p, 1), std::invalid_argument);
  const float nan_seed[3] = {0.0f, NAN, 0.0f};
  EXPECT_THROW(tracekv::trace_lines_accurate(f, nan_seed, 1, Direction::both, params(1e-6), 1), std::invalid_argument);
}

}  // namespace
