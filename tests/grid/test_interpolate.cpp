// The accurate lookups (linear, cubic) on uniform and stretched grids: exactness on polynomial
// fields, the order of accuracy measured on the dipole, the rule for points without data, the
// statuses, the background fields (given, the library's, fitted), and the classic lookup refused
// on stretched axes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dededudo/frames.hpp"
#include "dededudo/time_param.hpp"
#include "read_3D_grid/background.hpp"
#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/interpolate.hpp"
#include "read_3D_grid/lookup.hpp"
#include "read_3D_grid/lookup_testing.hpp"
#include "read_3D_grid/sample_field.hpp"
#include "trace_KV/trace_lines.hpp"

namespace {

using grid3d::FieldStatus;
using grid3d::Grid;
using grid3d::Interpolator;
using grid3d::Method;
using Field = std::function<void(const double p[3], double b[3])>;

// A grid on the given axes with the field f at its points; valid(p) says which points have data.
Grid grid_on(const std::vector<double> ax[3], const Field& f,
             const std::function<bool(const double p[3])>& valid = nullptr) {
  const std::size_t nx = ax[0].size(), ny = ax[1].size(), nz = ax[2].size();
  std::vector<float> bx(nx * ny * nz), by(bx.size()), bz(bx.size());
  std::vector<std::uint8_t> ok(bx.size(), 1);
  for (std::size_t i = 0; i < nx; ++i)
    for (std::size_t j = 0; j < ny; ++j)
      for (std::size_t k = 0; k < nz; ++k) {
        const std::size_t q = (i * ny + j) * nz + k;
        const double p[3] = {ax[0][i], ax[1][j], ax[2][k]};
        if (valid && !valid(p)) {
          ok[q] = 0;
          continue;
        }
        double b[3];
        f(p, b);
        bx[q] = static_cast<float>(b[0]);
        by[q] = static_cast<float>(b[1]);
        bz[q] = static_cast<float>(b[2]);
      }
  return Grid::from_axes(static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny), static_cast<std::int32_t>(nz),
                         bx.data(), by.data(), bz.data(), ok.data(), ax[0].data(), ax[1].data(), ax[2].data());
}

// n cell centres of -20..20 (as the program places its grid points, in 32-bit floats).
std::vector<double> centres(int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<double>(grid3d::sample_axis(i, n)));
  return v;
}

// Positions from `lo` with the given steps (dyadic numbers: exact in floats and doubles).
std::vector<double> steps(double lo, const std::vector<double>& h) {
  std::vector<double> v{lo};
  for (double s : h) v.push_back(v.back() + s);
  return v;
}

// A stretched axis: fine near 0, coarse outside (dyadic steps).
std::vector<double> stretched() {
  return steps(-4.0, {1.0, 1.0, 0.5, 0.5, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.5, 0.5, 1.0, 1.0});
}
std::vector<double> even() { return steps(-4.0, std::vector<double>(16, 0.5)); }

void linear_field(const double p[3], double b[3]) {
  b[0] = 2.0 * p[0] - p[1] + 0.5 * p[2] + 3.0;
  b[1] = -p[0] + 4.0 * p[2] - 1.0;
  b[2] = 0.25 * p[0] + p[1] + p[2];
}
void quadratic_field(const double p[3], double b[3]) {
  const double x = p[0], y = p[1], z = p[2];
  b[0] = x * x - 2.0 * y * z + 0.5 * z * z + x - 1.0;
  b[1] = x * y + 3.0 * y * y - z + 2.0;
  b[2] = -x * z + 0.25 * y * y + x * y + 0.5;
}
void trilinear_field(const double p[3], double b[3]) {  // also bilinear terms: linear's exact class
  b[0] = p[0] * p[1] * p[2] + p[0];
  b[1] = p[0] * p[1] - p[2];
  b[2] = p[1] * p[2] + 1.0;
}

// The sample dipole (moment (0, 0, -30000) nT RE^3) in double precision.
void dipole_field(const double p[3], double b[3]) {
  grid3d::analytic_field(grid3d::SampleModel::dipole, 0.0, p, b);
}

// Random points in the box [lo, hi] of each axis.
std::vector<std::array<double, 3>> points_in(const double lo[3], const double hi[3], int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::array<double, 3>> v;
  for (int q = 0; q < n; ++q) {
    std::array<double, 3> p;
    for (int a = 0; a < 3; ++a) p[a] = std::uniform_real_distribution<double>(lo[a], hi[a])(rng);
    v.push_back(p);
  }
  return v;
}

// n points (random generator seeded with `seed`) in random directions, at radii uniform in [r0, r1].
std::vector<std::array<double, 3>> shell_points(unsigned seed, double r0, double r1, int n) {
  std::mt19937_64 rng(seed);
  std::vector<std::array<double, 3>> pts;
  for (int q = 0; q < n; ++q) {
    double u[3];
    for (double& v : u) v = std::normal_distribution<double>()(rng);
    const double nn = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double r = std::uniform_real_distribution<double>(r0, r1)(rng);
    pts.push_back({u[0] / nn * r, u[1] / nn * r, u[2] / nn * r});
  }
  return pts;
}

// The median over pts of the relative error of g's lookup by method m against the analytic
// dipole; every lookup must find data.
double median_dipole_error(const Grid& g, Method m, const std::vector<std::array<double, 3>>& pts) {
  const Interpolator in(g, m);
  std::vector<double> err;
  for (const auto& p : pts) {
    double b[3], e[3];
    EXPECT_EQ(in(p.data(), b), FieldStatus::ok);
    dipole_field(p.data(), e);
    err.push_back(std::hypot(b[0] - e[0], b[1] - e[1], b[2] - e[2]) / std::hypot(e[0], e[1], e[2]));
  }
  std::nth_element(err.begin(), err.begin() + static_cast<long>(err.size() / 2), err.end());
  return err[err.size() / 2];
}

}  // namespace

TEST(Interpolate, MethodNames) {
  const struct {
    const char* name;
    Method m;
  } cases[] = {{"classic", Method::classic}, {"linear", Method::linear}, {"cubic", Method::cubic}};
  for (const auto& c : cases) {
    EXPECT_EQ(grid3d::parse_method(c.name), c.m);
    EXPECT_STREQ(grid3d::method_name(c.m), c.name);
  }
  for (const char* bad : {"", "Cubic", "tricubic", "nearest"}) {
    try {
      grid3d::parse_method(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + bad + "\""), std::string::npos) << e.what();
    }
  }
}

// Reference: a polynomial of the method's exact class comes back to rounding (the grid values are
// exact in 32-bit floats), on even and on stretched axes, at random points and at grid points.
TEST(Interpolate, ReproducesItsPolynomialsExactly) {
  const struct {
    const char* what;
    Method m;
    void (*f)(const double*, double*);
    bool stretch;
  } cases[] = {
      {"linear, even axes, linear field", Method::linear, linear_field, false},
      {"linear, even axes, trilinear field", Method::linear, trilinear_field, false},
      {"linear, stretched axes, linear field", Method::linear, linear_field, true},
      {"cubic, even axes, quadratic field", Method::cubic, quadratic_field, false},
      {"cubic, stretched axes, quadratic field", Method::cubic, quadratic_field, true},
      {"cubic, stretched axes, linear field", Method::cubic, linear_field, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> ax[3] = {c.stretch ? stretched() : even(), even(),
                                       c.stretch ? stretched() : even()};
    const Grid g = grid_on(ax, c.f);
    EXPECT_EQ(g.uniform(), !c.stretch);
    const Interpolator in(g, c.m);
    // Inside the cells whose cubic stencil lies in the grid (one cell in from each face).
    const double lo[3] = {ax[0][1], ax[1][1], ax[2][1]};
    const double hi[3] = {ax[0][ax[0].size() - 2], ax[1][ax[1].size() - 2], ax[2][ax[2].size() - 2]};
    auto pts = points_in(lo, hi, 2000, 7);
    pts.push_back({ax[0][3], ax[1][5], ax[2][7]});  // a grid point
    pts.push_back({lo[0], lo[1], lo[2]});
    pts.push_back({hi[0], hi[1], hi[2]});
    double worst = 0.0;
    for (const auto& p : pts) {
      double b[3], e[3];
      ASSERT_EQ(in(p.data(), b), FieldStatus::ok);
      c.f(p.data(), e);
      for (int a = 0; a < 3; ++a) worst = std::max(worst, std::fabs(b[a] - e[a]));
    }
    EXPECT_LT(worst, 1e-11);
  }
}

// The order of accuracy, measured: the median relative error at fixed points between 3 and 9 RE
// of the analytic dipole on the 40 and 80 per axis grids of -20..20 (cells of 1 and 0.5 RE).
// Linear is second order (ratio about 4), cubic third order (about 8).
TEST(Interpolate, ErrorShrinksAtTheStatedOrderWhenTheCellHalves) {
  std::mt19937_64 rng(11);
  std::vector<std::array<double, 3>> pts;
  while (pts.size() < 3000) {
    std::array<double, 3> p;
    for (double& v : p) v = std::uniform_real_distribution<double>(-9.0, 9.0)(rng);
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (r >= 3.0 && r <= 9.0) pts.push_back(p);
  }
  auto median_error = [&](int n, Method m) {
    const std::vector<double> ax[3] = {centres(n), centres(n), centres(n)};
    return median_dipole_error(grid_on(ax, dipole_field), m, pts);
  };
  const struct {
    Method m;
    double order;
  } cases[] = {{Method::linear, 2.0}, {Method::cubic, 3.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(grid3d::method_name(c.m));
    const double coarse = median_error(40, c.m), fine = median_error(80, c.m);
    const double measured = std::log2(coarse / fine);
    std::printf("[ measured ] %s: median error %.3g (40) %.3g (80), order %.2f\n", grid3d::method_name(c.m), coarse,
                fine, measured);
    EXPECT_GT(measured, c.order - 0.35);
    EXPECT_LT(measured, c.order + 0.6);
  }
}

// Points without data: linear renormalises over the points with data and gives no_data only
// where none of its 8 has data; cubic gives linear's result where a stencil point lacks data or
// the stencil leaves the grid.
TEST(Interpolate, PointsWithoutDataAndTheGridsEdges) {
  const std::vector<double> ax[3] = {even(), even(), even()};
  // No data in the slab -1 < x < 1 (grid points x = -0.5, 0, 0.5), a constant field elsewhere.
  auto field = [](const double*, double* b) { b[0] = 1.0, b[1] = -2.0, b[2] = 4.0; };
  const Grid g = grid_on(ax, field, [](const double* p) { return !(p[0] > -1.0 && p[0] < 1.0); });
  const Interpolator lin(g, Method::linear), cub(g, Method::cubic);
  const struct {
    const char* what;
    double p[3];
    FieldStatus status;
  } cases[] = {
      {"cell with data on one face only (x in -1 .. -0.5)", {-0.9, 0.3, 0.2}, FieldStatus::ok},
      {"on the last grid points with data (x = -1)", {-1.0, 0.3, 0.2}, FieldStatus::ok},
      {"on the first without (x = -0.5: the cell from there lies in the slab)", {-0.5, 0.3, 0.2},
       FieldStatus::no_data},
      {"cell of the slab (x in 0 .. 0.5)", {0.25, 0.3, 0.2}, FieldStatus::no_data},
      {"cell of the slab (x in -0.5 .. 0)", {-0.2, 0.3, 0.2}, FieldStatus::no_data},
      {"far from the slab", {2.6, -3.3, 1.2}, FieldStatus::ok},
      {"in the first cell of an axis (cubic falls back)", {-3.8, 0.3, 0.2}, FieldStatus::ok},
      {"on the last grid point", {4.0, 4.0, 4.0}, FieldStatus::ok},
      {"just outside", {4.0 + 1e-12, 0.0, 0.0}, FieldStatus::outside},
      {"below the first point", {0.0, -4.5, 0.0}, FieldStatus::outside},
      {"NaN", {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0}, FieldStatus::outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Interpolator* in : {&lin, &cub}) {
      double b[3] = {7.0, 7.0, 7.0};
      EXPECT_EQ((*in)(c.p, b), c.status);
      if (c.status == FieldStatus::ok) {
        // A constant field stays constant whatever the weights, if they are renormalised.
        EXPECT_NEAR(b[0], 1.0, 1e-12);
        EXPECT_NEAR(b[1], -2.0, 1e-12);
        EXPECT_NEAR(b[2], 4.0, 1e-12);
      } else {
        EXPECT_EQ(b[0], 7.0);  // untouched
      }
    }
  }
  // Beside the slab cubic equals linear (fallback), and away from it cubic differs from linear on
  // a curved field.
  const Grid q = grid_on(ax, quadratic_field, [](const double* p) { return !(p[0] > -1.0 && p[0] < 1.0); });
  const Interpolator ql(q, Method::linear), qc(q, Method::cubic);
  for (const auto& p : std::vector<std::array<double, 3>>{{-1.3, 0.1, 0.2}, {1.4, 2.2, -1.7}, {-3.7, 0.3, 0.3}}) {
    double bl[3], bc[3];
    ASSERT_EQ(ql(p.data(), bl), FieldStatus::ok);
    ASSERT_EQ(qc(p.data(), bc), FieldStatus::ok);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(bl[a], bc[a]);
  }
  const double far[3] = {2.6, -1.3, 1.2};
  double bl[3], bc[3], e[3];
  ASSERT_EQ(ql(far, bl), FieldStatus::ok);
  ASSERT_EQ(qc(far, bc), FieldStatus::ok);
  quadratic_field(far, e);
  EXPECT_NEAR(bc[0], e[0], 1e-11);
  EXPECT_GT(std::fabs(bl[0] - e[0]), 1e-3);
}

// The dipole sample grid (no data inside 1 RE): every point between 1 and 1.1 RE gets a field,
// with the right direction, so that a line reaches the inner sphere.
TEST(Interpolate, ReachesTheInnerSphereOfTheDipoleSample) {
  const Grid g = grid3d::sample_grid(grid3d::SampleModel::dipole, 40, 40, 40, 0.0f);
  for (Method m : {Method::linear, Method::cubic}) {
    const Interpolator in(g, m);
    std::mt19937_64 rng(5);
    for (int q = 0; q < 500; ++q) {
      double u[3];
      for (double& v : u) v = std::normal_distribution<double>()(rng);
      const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
      const double r = 1.0 + 0.1 * std::uniform_real_distribution<double>()(rng);
      const double p[3] = {u[0] / n * r, u[1] / n * r, u[2] / n * r};
      double b[3], e[3];
      ASSERT_EQ(in(p, b), FieldStatus::ok) << p[0] << " " << p[1] << " " << p[2];
      dipole_field(p, e);
      EXPECT_GT(b[0] * e[0] + b[1] * e[1] + b[2] * e[2], 0.0);
    }
  }
}

TEST(Interpolate, Refusals) {
  const std::vector<double> ax[3] = {even(), even(), even()};
  const Grid g = grid_on(ax, linear_field);
  EXPECT_THROW(Interpolator(g, Method::classic), std::invalid_argument);
  const Grid empty;
  EXPECT_THROW(Interpolator(empty, Method::linear), std::invalid_argument);
  const float v[2] = {1.0f, 1.0f};
  const float lo[3] = {-1.0f, -1.0f, -1.0f}, hi[3] = {1.0f, 1.0f, 1.0f};
  const Grid flat = Grid::from_arrays(2, 1, 1, v, v, v, nullptr, lo, hi, 1.0f);
  EXPECT_THROW(Interpolator(flat, Method::cubic), std::invalid_argument);
}

// --- the sample models' exact fields and flux functions --------------------------------------

// Reference: the definitions B_rho = -(1/rho) dpsi/dz, B_z = (1/rho) dpsi/drho, evaluated by
// central differences of flux_function (step 1e-5 RE: error about 1e-9 of the field), and the
// divergence of analytic_field by central differences.
TEST(SampleModels, FieldIsTheFluxFunctionsAndDivergenceFree) {
  using grid3d::SampleModel;
  const SampleModel models[] = {SampleModel::dipole, SampleModel::dipole_bz, SampleModel::dipole_ring};
  const double pts[][3] = {{3.0, 0.0, 0.5}, {4.2, -2.5, 1.1}, {0.3, 0.2, -4.0}, {-5.0, 0.4, 0.0}, {1.5, 1.0, 1.2}};
  for (SampleModel m : models) {
    for (const auto& p : pts) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(m) << " at " << p[0] << " " << p[1] << " " << p[2]);
      const double bz0 = -10.0, h = 1e-5;
      double b[3];
      grid3d::analytic_field(m, bz0, p, b);
      const double rho = std::hypot(p[0], p[1]);
      auto psi_at = [&](double r, double z) {
        const double q[3] = {r, 0.0, z};
        return grid3d::flux_function(m, bz0, q);
      };
      const double b_rho = -(psi_at(rho, p[2] + h) - psi_at(rho, p[2] - h)) / (2 * h) / rho;
      const double b_z = (psi_at(rho + h, p[2]) - psi_at(rho - h, p[2])) / (2 * h) / rho;
      const double scale = std::hypot(b[0], b[1], b[2]);
      EXPECT_NEAR(b[0], b_rho * p[0] / rho, 1e-7 * scale);
      EXPECT_NEAR(b[1], b_rho * p[1] / rho, 1e-7 * scale);
      EXPECT_NEAR(b[2], b_z, 1e-7 * scale);
      double div = 0.0;
      for (int a = 0; a < 3; ++a) {
        double lo[3] = {p[0], p[1], p[2]}, hi[3] = {p[0], p[1], p[2]}, bl[3], bh[3];
        lo[a] -= h;
        hi[a] += h;
        grid3d::analytic_field(m, bz0, lo, bl);
        grid3d::analytic_field(m, bz0, hi, bh);
        div += (bh[a] - bl[a]) / (2 * h);
      }
      EXPECT_NEAR(div, 0.0, 1e-6 * scale);
    }
  }
  // The ring: 80 nT weaker at its centre, the dipole's field on the axis.
  const double centre[3] = {grid3d::kRingR, 0.0, 0.0};
  double b[3], d[3];
  grid3d::analytic_field(SampleModel::dipole_ring, 0.0, centre, b);
  grid3d::analytic_field(SampleModel::dipole, 0.0, centre, d);
  EXPECT_NEAR(b[2] - d[2], -80.0, 1e-9);
}

// --- background fields -------------------------------------------------------------------------

namespace {
// A tilted dipole plus a uniform field, no data inside 1.5 RE.
const double kMoment[3] = {3000.0, -2000.0, -29000.0};
const double kUniform[3] = {5.0, -3.0, -12.0};
void tilted(const double p[3], double b[3]) {
  grid3d::Background bg;
  for (int a = 0; a < 3; ++a) bg.moment[a] = kMoment[a], bg.uniform[a] = kUniform[a];
  grid3d::background_field(bg, p, b);
}
bool beyond_1p5(const double p[3]) { return p[0] * p[0] + p[1] * p[1] + p[2] * p[2] >= 2.25; }
}  // namespace

// The fit recovers a known moment: within 1e-6 of |m| (and the uniform field within 1e-3 nT) from
// 32-bit grid values of the exact field; without the uniform term in the fit, the uniform field
// biases the moment by a few 1e-4; on the ring sample (whose ring adds a few nT at 2 RE) the
// Earth's moment within 1e-3.
TEST(Background, FitRecoversAKnownMoment) {
  const std::vector<double> ax[3] = {centres(60), centres(60), centres(60)};
  const Grid g = grid_on(ax, tilted, beyond_1p5);
  const double mnorm = std::sqrt(kMoment[0] * kMoment[0] + kMoment[1] * kMoment[1] + kMoment[2] * kMoment[2]);
  const grid3d::Background with_u = grid3d::fit_background(g, 1.0, true);
  EXPECT_EQ(with_u.kind, grid3d::BackgroundKind::fit);
  EXPECT_GT(with_u.fit_points, 100);
  EXPECT_GE(with_u.fit_r_min, 1.5);  // the innermost point with data
  EXPECT_LT(with_u.fit_r_min, 1.8);
  EXPECT_DOUBLE_EQ(with_u.fit_r_max, with_u.fit_r_min + 1.0);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(with_u.moment[a], kMoment[a], 1e-6 * mnorm);
    EXPECT_NEAR(with_u.uniform[a], kUniform[a], 1e-3);
  }
  EXPECT_LT(with_u.fit_rms, 1e-3 * with_u.fit_rms_field);
  const grid3d::Background no_u = grid3d::fit_background(g, 1.0, false);
  double dm = 0.0;
  for (int a = 0; a < 3; ++a) dm = std::max(dm, std::fabs(no_u.moment[a] - kMoment[a]));
  EXPECT_LT(dm, 1e-3 * mnorm);
  EXPECT_EQ(no_u.uniform[2], 0.0);

  const Grid ring = grid3d::sample_grid(grid3d::SampleModel::dipole_ring, 80, 80, 80, 0.0f);
  const grid3d::Background f = grid3d::fit_background(ring, 1.0, false);
  EXPECT_NEAR(f.moment[0], 0.0, 1e-3 * 30000.0);
  EXPECT_NEAR(f.moment[1], 0.0, 1e-3 * 30000.0);
  EXPECT_NEAR(f.moment[2], -30000.0, 1e-3 * 30000.0);

  EXPECT_THROW(grid3d::fit_background(g, 0.0, false), std::invalid_argument);
  EXPECT_THROW(grid3d::fit_background(g, NAN, false), std::invalid_argument);
  const std::vector<double> two[3] = {{1.0, 2.0}, {1.0, 2.0}, {1.0, 2.0}};
  const Grid eight = grid_on(two, tilted);
  EXPECT_NO_THROW(grid3d::fit_background(eight, 10.0, false));
  EXPECT_THROW(grid3d::fit_background(eight, 10.0, true), std::invalid_argument);  // 8 points, 12 needed
  EXPECT_THROW(grid3d::fit_background(Grid(), 1.0, false), std::invalid_argument);
}

// With the background kept apart, the accurate lookups of the dipole sample hold the field to the
// grid values' 32-bit rounding, where without it they miss by up to a percent near the Earth
// (median over r 1.3-2 RE).  The classic lookup does not see the background.
TEST(Background, KeptApartTheLookupsNearTheEarthBecomeExact) {
  Grid g = grid3d::sample_grid(grid3d::SampleModel::dipole, 80, 80, 80, 0.0f);
  const std::vector<std::array<double, 3>> pts = shell_points(3, 1.3, 2.0, 2000);
  auto median_error = [&](Method m) { return median_dipole_error(g, m, pts); };
  const double classic_probe[3] = {1.7f, 0.3f, -0.9f};
  float c0[3], c1[3];
  std::int32_t i0 = 0, i1 = 0;
  grid3d::lookup_fast(g, static_cast<float>(classic_probe[0]), static_cast<float>(classic_probe[1]),
                      static_cast<float>(classic_probe[2]), c0[0], c0[1], c0[2], i0);
  const double without[2] = {median_error(Method::linear), median_error(Method::cubic)};
  const double m[3] = {0.0, 0.0, -30000.0};
  g.set_background(grid3d::dipole_background(m));
  const double with[2] = {median_error(Method::linear), median_error(Method::cubic)};
  std::printf("[ measured ] r 1.3-2 RE, 80 per axis: linear %.3g -> %.3g, cubic %.3g -> %.3g\n", without[0], with[0],
              without[1], with[1]);
  for (int q = 0; q < 2; ++q) {
    EXPECT_GT(without[q], 1e-3);
    EXPECT_LT(with[q], 1e-6);
  }
  grid3d::lookup_fast(g, static_cast<float>(classic_probe[0]), static_cast<float>(classic_probe[1]),
                      static_cast<float>(classic_probe[2]), c1[0], c1[1], c1[2], i1);
  EXPECT_EQ(i0, i1);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(std::memcmp(&c0[a], &c1[a], sizeof(float)), 0);
  // An Interpolator keeps the background its grid had when it was made.
  const Interpolator kept(g, Method::cubic);
  double before[3], after[3];
  ASSERT_EQ(kept(pts[0].data(), before), FieldStatus::ok);
  // none again: the plain values once more.
  g.set_background(grid3d::Background{});
  ASSERT_EQ(kept(pts[0].data(), after), FieldStatus::ok);
  EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
  EXPECT_EQ(g.accurate_values(), g.store().vxyzm);
  EXPECT_NEAR(median_error(Method::linear), without[0], 1e-15);
}

TEST(Background, Refusals) {
  // A dipole centred on a grid point that has data.
  const std::vector<double> ax[3] = {even(), even(), even()};  // holds 0
  Grid g = grid_on(ax, linear_field);
  const double m[3] = {0.0, 0.0, -30000.0};
  EXPECT_THROW(g.set_background(grid3d::dipole_background(m)), std::invalid_argument);
  EXPECT_EQ(g.background().kind, grid3d::BackgroundKind::none);
  const double bad[3] = {0.0, NAN, 1.0};
  EXPECT_THROW(grid3d::dipole_background(bad), std::invalid_argument);
  for (const char* name : {"none", "dipole", "library", "fit"})
    EXPECT_STREQ(grid3d::background_kind_name(grid3d::parse_background_kind(name)), name);
  EXPECT_THROW(grid3d::parse_background_kind("igrf"), std::invalid_argument);
}

// The library's dipole at the grid's instant, in the grid's frame.  Reference: the coordinate
// library's own getters at the same instant: in GSM the axis is (sin tilt, 0, cos tilt), in SM it
// is Z, in GEO the pole of g_gei_geo_dipole_dir; GSE from GEO by t_geo_to_gse.
TEST(Background, LibraryDipoleAtTheGridsInstantAndFrame) {
  const std::vector<double> ax[3] = {centres(8), centres(8), centres(8)};
  Grid g = grid_on(ax, linear_field);
  EXPECT_THROW(grid3d::library_background(g), std::invalid_argument);  // no instant
  const std::int64_t t = 961588800;  // 2000-06-21 12:00:00 UTC
  g.set_time(t);
  const dededudo::TimeParams tp = dededudo::time_params(2000, 6, 21, 12, 0, 0);
  float tilt = 0.0f, gx, gy, gz, d[3], e[3];
  dededudo::g_gsm_dipole_tilt_angle(tp, tilt);
  dededudo::g_gei_geo_dipole_dir(tp, gx, gy, gz, d[0], d[1], d[2]);
  dededudo::t_geo_to_gse(tp, d[0], d[1], d[2], e[0], e[1], e[2]);
  const struct {
    const char* frame;
    double axis[3];
  } cases[] = {
      {"gsm", {std::sin(static_cast<double>(tilt)), 0.0, std::cos(static_cast<double>(tilt))}},
      {"sm", {0.0, 0.0, 1.0}},
      {"geo", {d[0], d[1], d[2]}},
      {"gse", {e[0], e[1], e[2]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    g.set_frame(c.frame);
    const grid3d::Background bg = grid3d::library_background(g, 31000.0);
    EXPECT_EQ(bg.kind, grid3d::BackgroundKind::library);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(bg.moment[a], -31000.0 * c.axis[a], 31000.0 * 2e-6);
  }
  EXPECT_GT(tilt, 0.4f);  // the northern summer solstice: the pole leans toward the sun
  EXPECT_THROW(grid3d::library_background(g, 0.0), std::invalid_argument);
  g.set_time(-3786825600);  // 1850-01-01: outside the library's years
  EXPECT_THROW(grid3d::library_background(g), std::invalid_argument);
}

TEST(GridFrame, NamesAndRefusals) {
  Grid g = grid_on(std::array<std::vector<double>, 3>{even(), even(), even()}.data(), linear_field);
  EXPECT_EQ(g.frame(), "gsm");
  EXPECT_FALSE(g.time());
  for (const char* f : {"sm", "GSE", "geo", "gsm"}) {
    g.set_frame(f);
    std::string lower(f);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
    EXPECT_EQ(g.frame(), lower);
  }
  EXPECT_THROW(g.set_frame("gei"), std::invalid_argument);
  EXPECT_THROW(g.set_frame(""), std::invalid_argument);
  EXPECT_EQ(g.frame(), "gsm");
}

// --- stretched axes ------------------------------------------------------------------------------

// A stretched grid holds the analytic field within the method's bound: on axes finer near the
// Earth (sinh spacing, 0.2 RE cells at the centre, 1 RE at 20 RE) the error at 2-4 RE is below the
// uniform grid's of the same point count (0.67 RE cells), and within stated bounds.
TEST(StretchedGrid, LookupsHoldTheAnalyticField) {
  const int n = 60;
  std::vector<double> s(n);
  for (int i = 0; i < n; ++i) s[static_cast<std::size_t>(i)] = std::sinh(-2.4 + 4.8 * i / (n - 1)) / std::sinh(2.4) * 19.9;
  const std::vector<double> sax[3] = {s, s, s};
  const std::vector<double> uax[3] = {centres(n), centres(n), centres(n)};
  auto no_hole = [](const double* p) { return p[0] * p[0] + p[1] * p[1] + p[2] * p[2] >= 1.0; };
  const Grid st = grid_on(sax, dipole_field, no_hole), un = grid_on(uax, dipole_field, no_hole);
  EXPECT_FALSE(st.uniform());
  EXPECT_TRUE(un.uniform());
  const std::vector<std::array<double, 3>> pts = shell_points(9, 2.0, 4.0, 2000);
  const struct {
    Method m;
    double bound;
  } cases[] = {{Method::linear, 1e-2}, {Method::cubic, 2e-3}};
  for (const auto& c : cases) {
    const double es = median_dipole_error(st, c.m, pts), eu = median_dipole_error(un, c.m, pts);
    std::printf("[ measured ] %s at r 2-4 RE, 60 per axis: stretched %.3g, uniform %.3g\n", grid3d::method_name(c.m),
                es, eu);
    EXPECT_LT(es, c.bound);
    EXPECT_LT(es, 0.5 * eu);
  }
}

// The classic lookup and tracer refuse a stretched grid; on a uniform grid given by its axes they
// give the bits of the same grid made from its bounds.
TEST(StretchedGrid, ClassicRefusedThereAndUnchangedOnUniformAxes) {
  const std::vector<double> sax[3] = {stretched(), even(), even()};
  const Grid st = grid_on(sax, linear_field);
  float b[3];
  std::int32_t iout = 0;
  auto says_stretched = [](const std::function<void()>& f) {
    try {
      f();
      ADD_FAILURE() << "not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("stretched"), std::string::npos) << e.what();
    }
  };
  says_stretched([&] { grid3d::lookup_fast(st, 0.0f, 0.0f, 0.0f, b[0], b[1], b[2], iout); });
  says_stretched([&] { grid3d::lookup_plain(st, 0.0f, 0.0f, 0.0f, b[0], b[1], b[2], iout); });
  says_stretched([&] {
    const float x = 0.0f;
    grid3d::lookup_batch(st, 1, &x, &x, &x, &b[0], &b[1], &b[2], &iout);
  });
  const float seed[3] = {1.0f, 0.5f, 0.5f};
  tracekv::TracerState state;
  says_stretched([&] { tracekv::trace_lines(st, seed, 1, tracekv::Direction::both, tracekv::TraceParams{}, 1, false, state); });
  says_stretched([&] { tracekv::sweep(st, 1); });

  // Uniform axes given as coordinates: the centres of 16 cells of 0.5 RE on -4..4.
  std::vector<double> c(16);
  for (int i = 0; i < 16; ++i) c[static_cast<std::size_t>(i)] = -3.75 + 0.5 * i;
  const std::vector<double> uax[3] = {c, c, c};
  const Grid by_axes = grid_on(uax, linear_field);
  ASSERT_TRUE(by_axes.uniform());
  const grid3d::DimGrid& s = by_axes.store();
  EXPECT_EQ(s.x1, -4.0f);
  EXPECT_EQ(s.z2, 4.0f);
  std::vector<float> bx(s.npoints()), by(s.npoints()), bz(s.npoints());
  for (std::size_t q = 0; q < s.npoints(); ++q) bx[q] = s.vxyzm[4 * q], by[q] = s.vxyzm[4 * q + 1], bz[q] = s.vxyzm[4 * q + 2];
  const float lo[3] = {-4.0f, -4.0f, -4.0f}, hi[3] = {4.0f, 4.0f, 4.0f};
  const Grid by_bounds = Grid::from_arrays(16, 16, 16, bx.data(), by.data(), bz.data(), nullptr, lo, hi, 1.0f);
  std::mt19937 rng(4);
  for (int q = 0; q < 500; ++q) {
    const float x = std::uniform_real_distribution<float>(-4.2f, 4.2f)(rng);
    const float y = std::uniform_real_distribution<float>(-4.2f, 4.2f)(rng);
    const float z = std::uniform_real_distribution<float>(-4.2f, 4.2f)(rng);
    float a[3] = {0, 0, 0}, e[3] = {0, 0, 0};
    std::int32_t ia = 0, ie = 0;
    grid3d::lookup_fast(by_axes, x, y, z, a[0], a[1], a[2], ia);
    grid3d::lookup_fast(by_bounds, x, y, z, e[0], e[1], e[2], ie);
    ASSERT_EQ(ia, ie);
    EXPECT_EQ(std::memcmp(a, e, sizeof a), 0);
  }
}

TEST(StretchedGrid, AxesRefused) {
  const std::vector<float> v(2 * 3 * 2, 1.0f);
  const double good2[2] = {0.0, 1.0}, good3[3] = {0.0, 0.5, 2.0};
  const double flat[3] = {0.0, 0.0, 1.0}, down[3] = {0.0, 2.0, 1.0}, nan[3] = {0.0, NAN, 1.0};
  const struct {
    const char* what;
    std::int32_t ny;
    const double* y;
    const char* message;
  } cases[] = {
      {"repeated coordinate", 3, flat, "strictly increasing"},
      {"decreasing", 3, down, "strictly increasing"},
      {"NaN", 3, nan, "not finite"},
      {"missing", 3, nullptr, "must be given"},
      {"one point", 1, good3, "at least 2 points"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Grid::from_axes(2, c.ny, 2, v.data(), v.data(), v.data(), nullptr, good2, c.y, good2);
      ADD_FAILURE() << "not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("y axis"), std::string::npos) << e.what();
    }
  }
  EXPECT_NO_THROW(Grid::from_axes(2, 3, 2, v.data(), v.data(), v.data(), nullptr, good2, good3, good2));
}

// The batched lookup gives the same bits on any thread count.
TEST(Interpolate, SameBitsOnAnyThreadCount) {
  const Grid g = grid3d::sample_grid(grid3d::SampleModel::dipole_ring, 40, 40, 40, 0.0f);
  const double lo[3] = {-21.0, -21.0, -21.0}, hi[3] = {21.0, 21.0, 21.0};
  const auto pts = points_in(lo, hi, 30000, 1);
  std::vector<double> p;
  for (const auto& q : pts) p.insert(p.end(), q.begin(), q.end());
  for (Method m : {Method::linear, Method::cubic}) {
    std::vector<double> b1(p.size()), b3(p.size());
    std::vector<FieldStatus> s1(pts.size()), s3(pts.size());
    grid3d::interpolate_points(g, m, p.data(), static_cast<std::int64_t>(pts.size()), b1.data(), s1.data(), 1);
    grid3d::interpolate_points(g, m, p.data(), static_cast<std::int64_t>(pts.size()), b3.data(), s3.data(), 3);
    EXPECT_EQ(std::memcmp(b1.data(), b3.data(), b1.size() * sizeof(double)), 0);
    EXPECT_TRUE(s1 == s3);
    EXPECT_NE(std::count(s1.begin(), s1.end(), FieldStatus::outside), 0);
  }
}
