// The accurate lookups: trilinear and tricubic (Hermite, Catmull-Rom on even spacing) interpolation
// in double precision of the grid's values minus its background, with the background added back
// at the point.  See interpolate.hpp for the rules; the sums below run in one fixed order.
#include "read_3D_grid/interpolate.hpp"

#include <cmath>
#include <limits>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/parallel.hpp"
#include "read_3D_grid/grid.hpp"

namespace grid3d {

Method parse_method(std::string_view name) {
  if (const auto m = flcommon::value_in(kMethodNames, name)) return *m;
  throw std::invalid_argument("unknown lookup method \"" + std::string(name) + "\" (" +
                              flcommon::names_of(kMethodNames) + ")");
}

const char* method_name(Method m) {
  const char* name = flcommon::name_in(kMethodNames, m);
  return name != nullptr ? name : "?";
}

Interpolator::Interpolator(const Grid& g, Method m) : method_(m) {
  if (m != Method::linear && m != Method::cubic)
    throw std::invalid_argument(std::string("the accurate lookup takes the methods linear and cubic, not ") +
                                method_name(m));
  if (g.empty()) throw std::invalid_argument("the accurate lookup needs a grid with points");
  const char* names[3] = {"x", "y", "z"};
  for (int a = 0; a < 3; ++a) {
    const GridAxis& ax = g.axis(a);
    if (ax.n() < 2)
      throw std::invalid_argument(std::string("the accurate lookup needs at least 2 grid points on each axis; the ") +
                                  names[a] + " axis has " + std::to_string(ax.n()));
    axes_[a] = &ax;
    box_.lo[a] = ax.pos.front();
    box_.hi[a] = ax.pos.back();
  }
  g.settle_background();  // a pending "auto" is decided before the values are taken
  values_ = g.accurate_values();
  values_owner_ = g.accurate_values_owner();
  arrays_ = g.holds_arrays();
  ny_ = g.ny();
  if (arrays_) {
    const std::size_t np = g.layout().npoints();
    // The values minus a background are one block of three arrays; the grid's own, three blocks.
    for (int c = 0; c < 3; ++c)
      comp_[c] = values_owner_ ? values_ + static_cast<std::size_t>(c) * np : g.arrays().b[c];
    hole_ = g.arrays().hole;
    row_gaps_ = g.arrays().row_holes;
    stride_x_ = 1;
    stride_y_ = g.nx();
    stride_z_ = static_cast<std::int64_t>(g.nx()) * g.ny();
  } else {
    row_gaps_ = g.store().row_gap_span;
    stride_x_ = static_cast<std::int64_t>(g.ny()) * g.nz();
    stride_y_ = g.nz();
    stride_z_ = 1;
  }
  background_ = g.background();
  has_background_ = background_.kind != BackgroundKind::none;
}

FieldStatus Interpolator::operator()(const double p[3], double b[3]) const {
  std::int32_t c[3];
  for (int a = 0; a < 3; ++a) {
    // Also false for a NaN coordinate.
    if (!(p[a] >= box_.lo[a] && p[a] <= box_.hi[a])) return FieldStatus::outside;
    c[a] = axes_[a]->cell(p[a]);
  }
  if (method_ == Method::cubic) return cubic_at(p, c, b);
  return linear_at(p, c, b);
}

double Interpolator::cell_size(const double p[3]) const {
  double side = std::numeric_limits<double>::infinity();
  for (int a = 0; a < 3; ++a) {
    const GridAxis& ax = *axes_[a];
    const double q = p[a] >= box_.lo[a] ? std::min(p[a], box_.hi[a]) : box_.lo[a];
    const std::size_t c = static_cast<std::size_t>(ax.cell(q));
    side = std::min(side, ax.pos[c + 1] - ax.pos[c]);
  }
  return side;
}

FieldStatus Interpolator::finish(const double p[3], double b[3]) const {
  if (has_background_) {
    double bg[3];
    background_field(background_, p, bg);
    if (!std::isfinite(bg[0]) || !std::isfinite(bg[1]) || !std::isfinite(bg[2])) return FieldStatus::no_data;
    for (int a = 0; a < 3; ++a) b[a] += bg[a];
  }
  return FieldStatus::ok;
}

namespace {
// Four doubles: a grid point's three values and its data flag, summed lane by lane.  Written
// with the compiler's vector extension so that the same operations, in the same order, run on
// 256-bit registers where the processor has them and on pairs of 128-bit ones elsewhere: the
// bits are the same either way (no fused multiply-add: -ffp-contract=off).
typedef double V4 __attribute__((vector_size(32)));

typedef float F4U __attribute__((vector_size(16), aligned(4), may_alias));
// A grid point's group of four floats as doubles (a macro: a function returning V4 would change
// its calling convention between the two builds of the sum).
#define FL_LOAD4(v) __builtin_convertvector(*reinterpret_cast<const F4U*>(v), V4)

// The tricubic sum over the 4 x 4 x 4 points from base (X rows stride sx points, Y rows sy): along
// Z first, then Y, then X, each in index order.
__attribute__((always_inline)) inline void cubic_body(const float* base, std::int64_t sx, std::int64_t sy,
                                                      const double (*w)[4], double out[3]) {
  V4 s = {0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < 4; ++i) {
    V4 sy_acc = {0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < 4; ++j) {
      const float* v = base + 4 * (i * sx + j * sy);
      const V4 sz = ((w[2][0] * FL_LOAD4(v) + w[2][1] * FL_LOAD4(v + 4)) + w[2][2] * FL_LOAD4(v + 8)) +
                     w[2][3] * FL_LOAD4(v + 12);
      sy_acc += w[1][j] * sz;
    }
    s += w[0][i] * sy_acc;
  }
  out[0] = s[0];
  out[1] = s[1];
  out[2] = s[2];
}
#undef FL_LOAD4

__attribute__((target("avx"))) void cubic_sum_avx(const float* base, std::int64_t sx, std::int64_t sy,
                                                  const double (*w)[4], double out[3]) {
  cubic_body(base, sx, sy, w, out);
}
void cubic_sum_plain(const float* base, std::int64_t sx, std::int64_t sy, const double (*w)[4], double out[3]) {
  cubic_body(base, sx, sy, w, out);
}
void cubic_sum(const float* base, std::int64_t sx, std::int64_t sy, const double (*w)[4], double out[3]) {
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) {
    cubic_sum_avx(base, sx, sy, w, out);
  } else {
    cubic_sum_plain(base, sx, sy, w, out);
  }
}

// The same sum on the arrays' layout (X fastest: a row of 4 X values is contiguous), one component
// at a time with the four X points in the lanes: for each X point the same operations in the same
// order as above (Z first, then Y, then the X points in index order), so the bits are the same.
typedef float F4X __attribute__((vector_size(16), aligned(4), may_alias));
__attribute__((always_inline)) inline void cubic_body_arrays(const float* const comp[3], std::int64_t base,
                                                             std::int64_t sy, std::int64_t sz, const double (*w)[4],
                                                             double out[3]) {
  for (int c = 0; c < 3; ++c) {
    const float* v0 = comp[c] + base;
    V4 acc = {0.0, 0.0, 0.0, 0.0};  // lane i: the sum over Y for X point i
    for (int j = 0; j < 4; ++j) {
      const float* v = v0 + j * sy;
      const V4 r0 = __builtin_convertvector(*reinterpret_cast<const F4X*>(v), V4);
      const V4 r1 = __builtin_convertvector(*reinterpret_cast<const F4X*>(v + sz), V4);
      const V4 r2 = __builtin_convertvector(*reinterpret_cast<const F4X*>(v + 2 * sz), V4);
      const V4 r3 = __builtin_convertvector(*reinterpret_cast<const F4X*>(v + 3 * sz), V4);
      const V4 zsum = ((w[2][0] * r0 + w[2][1] * r1) + w[2][2] * r2) + w[2][3] * r3;
      acc += w[1][j] * zsum;
    }
    double s = 0.0;
    for (int i = 0; i < 4; ++i) s += w[0][i] * acc[i];
    out[c] = s;
  }
}
__attribute__((target("avx"))) void cubic_arrays_avx(const float* const comp[3], std::int64_t base, std::int64_t sy,
                                                     std::int64_t sz, const double (*w)[4], double out[3]) {
  cubic_body_arrays(comp, base, sy, sz, w, out);
}
void cubic_arrays_plain(const float* const comp[3], std::int64_t base, std::int64_t sy, std::int64_t sz,
                        const double (*w)[4], double out[3]) {
  cubic_body_arrays(comp, base, sy, sz, w, out);
}
void cubic_sum_arrays(const float* const comp[3], std::int64_t base, std::int64_t sy, std::int64_t sz,
                      const double (*w)[4], double out[3]) {
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) {
    cubic_arrays_avx(comp, base, sy, sz, w, out);
  } else {
    cubic_arrays_plain(comp, base, sy, sz, w, out);
  }
}

// Offset of the fraction of p in the cell c of an axis: (p - pos[c]) / (pos[c+1] - pos[c]).
inline double fraction(const GridAxis& ax, std::int32_t c, double p) {
  const double x0 = ax.pos[static_cast<std::size_t>(c)];
  const double x1 = ax.pos[static_cast<std::size_t>(c) + 1];
  return (p - x0) / (x1 - x0);
}
}  // namespace

FieldStatus Interpolator::linear_at(const double p[3], const std::int32_t c[3], double b[3]) const {
  double w[3][2];
  for (int a = 0; a < 3; ++a) {
    const double t = fraction(*axes_[a], c[a], p[a]);
    w[a][0] = 1.0 - t;
    w[a][1] = t;
  }
  const std::int64_t base = c[0] * stride_x_ + c[1] * stride_y_ + c[2] * stride_z_;
  double s[3] = {0.0, 0.0, 0.0};
  double wsum = 0.0;
  double msum[3] = {0.0, 0.0, 0.0};
  int with_data = 0;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      const double wxy = w[0][i] * w[1][j];
      for (int k = 0; k < 2; ++k) {
        const std::int64_t o = base + i * stride_x_ + j * stride_y_ + k * stride_z_;
        double v[3];
        if (arrays_) {
          if (hole_ != nullptr && hole_[o] != 0) continue;
          for (int a = 0; a < 3; ++a) v[a] = static_cast<double>(comp_[a][o]);
        } else {
          const float* q = values_ + 4 * o;
          if (q[3] == 0.0f) continue;
          for (int a = 0; a < 3; ++a) v[a] = static_cast<double>(q[a]);
        }
        const double wk = wxy * w[2][k];
        for (int a = 0; a < 3; ++a) {
          s[a] += wk * v[a];
          msum[a] += v[a];
        }
        wsum += wk;
        ++with_data;
      }
    }
  if (with_data == 8) {
    // The weights sum to 1: no division, so that a linear field comes back exactly.
    for (int a = 0; a < 3; ++a) b[a] = s[a];
  } else if (with_data == 0) {
    return FieldStatus::no_data;
  } else if (wsum > 0.0) {
    for (int a = 0; a < 3; ++a) b[a] = s[a] / wsum;
  } else {
    for (int a = 0; a < 3; ++a) b[a] = msum[a] / static_cast<double>(with_data);
  }
  return finish(p, b);
}

bool Interpolator::cubic_stencil_full(const std::int32_t c[3]) const {
  if (row_gaps_ == nullptr) return true;  // arrays without a point lacking data
  if (arrays_) {
    // The 16 X rows' parts i1..i2 (from 0): full when i2 < first or i1 > last.
    const std::int32_t i1 = c[0] - 1, i2 = c[0] + 2;
    for (std::int32_t k = c[2] - 1; k <= c[2] + 2; ++k)
      for (std::int32_t j = c[1] - 1; j <= c[1] + 2; ++j) {
        const std::int32_t* span = row_gaps_ + 2 * (static_cast<std::int64_t>(k) * ny_ + j);
        if (!(i2 < span[0] || i1 > span[1])) return false;
      }
    return true;
  }
  // The 16 Z rows' parts k1..k2 (from 1): full when k2 < first or k1 > last.
  const std::int32_t k1 = c[2], k2 = c[2] + 3;
  for (std::int32_t i = c[0] - 1; i <= c[0] + 2; ++i)
    for (std::int32_t j = c[1] - 1; j <= c[1] + 2; ++j) {
      const std::int32_t* span = row_gaps_ + 2 * (static_cast<std::int64_t>(i) * ny_ + j);
      if (!(k2 < span[0] || k1 > span[1])) return false;
    }
  return true;
}

FieldStatus Interpolator::cubic_at(const double p[3], const std::int32_t c[3], double b[3]) const {
  // The stencil c-1 .. c+2 must lie inside every axis, and every point of it must have data.
  for (int a = 0; a < 3; ++a)
    if (c[a] < 1 || c[a] + 2 >= axes_[a]->n()) return linear_at(p, c, b);
  if (!cubic_stencil_full(c)) return linear_at(p, c, b);
  double w[3][4];
  for (int a = 0; a < 3; ++a) {
    const GridAxis& ax = *axes_[a];
    const double t = fraction(ax, c[a], p[a]);
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double h00 = 2.0 * t3 - 3.0 * t2 + 1.0;
    const double h10 = t3 - 2.0 * t2 + t;
    const double h01 = -2.0 * t3 + 3.0 * t2;
    const double h11 = t3 - t2;
    const double* e = &ax.hermite[6 * static_cast<std::size_t>(c[a])];
    w[a][0] = h10 * e[0];
    w[a][1] = h00 + h10 * e[1] + h11 * e[3];
    w[a][2] = h01 + h10 * e[2] + h11 * e[4];
    w[a][3] = h11 * e[5];
  }
  const std::int64_t base = (c[0] - 1) * stride_x_ + (c[1] - 1) * stride_y_ + (c[2] - 1) * stride_z_;
  if (arrays_) {
    cubic_sum_arrays(comp_, base, stride_y_, stride_z_, w, b);
  } else {
    cubic_sum(values_ + 4 * base, stride_x_, stride_y_, w, b);
  }
  return finish(p, b);
}

void interpolate_points(const Grid& g, Method m, const double* p, std::int64_t n, double* b, FieldStatus* status,
                        int threads) {
  if (n < 0) throw std::invalid_argument("interpolate_points: the point count must not be negative");
  if (threads < 0) throw std::invalid_argument("interpolate_points: threads must not be negative");
  const Interpolator in(g, m);
  flcommon::parallel_chunks(n, 4096, threads, [&](std::int64_t a, std::int64_t e, int) {
    for (std::int64_t q = a; q < e; ++q) {
      status[q] = in(p + 3 * q, b + 3 * q);
      if (status[q] != FieldStatus::ok)
        b[3 * q] = b[3 * q + 1] = b[3 * q + 2] = std::numeric_limits<double>::quiet_NaN();
    }
  });
}

}  // namespace grid3d
