// The accurate lookups (linear, cubic) on uniform and stretched grids: exactness on polynomial
// fields, the order of accuracy measured on the dipole, the rule for points without data, the
// statuses, the background fields (given, the library's, fitted), and the classic lookup refused
// on stretched axes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "read_3D_grid/background.hpp"
#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/interpolate.hpp"
#include "read_3D_grid/lookup.hpp"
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
    const Grid g = grid_on(ax, dipole_field);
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
