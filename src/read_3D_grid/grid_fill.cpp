// Filling a grid's store straight from a file's arrays (grid_fill.hpp).
#include "read_3D_grid/grid_fill.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/parallel.hpp"
#include "grid_internal.hpp"
#include "grid_parse.hpp"

namespace grid3d {

GridFill::GridFill(std::int32_t nx, std::int32_t ny, std::int32_t nz, const double* x, const double* y,
                   const double* z, float rint, int threads)
    : threads_(flcommon::resolve_threads(std::max(threads, 0))) {
  // The checks and bounds of Grid::from_axes, then those of Grid::from_arrays, in their order.
  const std::int32_t n[3] = {nx, ny, nz};
  const double* ax[3] = {x, y, z};
  float lo[3], hi[3];
  uniform_ = grid_axes(n, ax, axes_, lo, hi);
  check_sizes(n);
  check_bounds(n, lo, hi);
  check_rint(rint);
  DimGrid& g = grid_.g_;
  // Zeroed and untouched until put() writes them: the store's pages are had as the slabs come.
  start_store(g, nx, ny, nz, lo, hi);
  grid_.rint_ = rint;
}

namespace {

template <typename T>
inline float value_at(const char* base, std::ptrdiff_t off) {
  return static_cast<float>(*reinterpret_cast<const T*>(base + off));
}

// Points i = i0..i1-1 of the slab's rows j, planes k, in tiles of 16 x 64 (i, k) per row.  A tile
// is first gathered into a small buffer in the file's order (each plane's 16 values of X read
// together), then written row by row in the store's order (whole runs of Z): the file's planes lie
// a power of two of bytes apart, so reading them along Z straight into the store would keep
// evicting the lines it reads again for the next X.
template <typename T, bool kMask, bool kScale>
std::int64_t fill_part(DimGrid& g, const FillSource comp[3], const FillSource* valid, std::int32_t i0,
                       std::int32_t i1, std::int32_t j0, std::int32_t j1, std::int32_t k0, std::int32_t k1,
                       double factor) {
  constexpr int kTi = 16, kTk = 64;
  const char* s[3] = {static_cast<const char*>(comp[0].data), static_cast<const char*>(comp[1].data),
                      static_cast<const char*>(comp[2].data)};
  const std::ptrdiff_t si[3] = {comp[0].step[0], comp[1].step[0], comp[2].step[0]};
  const std::ptrdiff_t sk[3] = {comp[0].step[2], comp[1].step[2], comp[2].step[2]};
  const char* m = kMask ? static_cast<const char*>(valid->data) : nullptr;
  const std::ptrdiff_t mi = kMask ? valid->step[0] : 0, mk = kMask ? valid->step[2] : 0;
  const std::size_t ny = static_cast<std::size_t>(g.ny), nz = static_cast<std::size_t>(g.nz);
  float buf[kTi][kTk][3];
  std::uint8_t mbuf[kTi][kTk];
  std::int64_t dropped = 0;
  for (std::int32_t j = j0; j < j1; ++j)
    for (std::int32_t ib = i0; ib < i1; ib += kTi)
      for (std::int32_t kb = k0; kb < k1; kb += kTk) {
        const std::int32_t ni = std::min(i1 - ib, kTi), nk = std::min(k1 - kb, kTk);
        for (std::int32_t t = 0; t < nk; ++t) {
          const std::ptrdiff_t kk = kb + t - k0;
          for (int c = 0; c < 3; ++c) {
            const char* p = s[c] + ib * si[c] + (j - j0) * comp[c].step[1] + kk * sk[c];
            for (std::int32_t u = 0; u < ni; ++u) {
              float v = value_at<T>(p, u * si[c]);
              if (kScale) v = static_cast<float>(static_cast<double>(v) * factor);
              buf[u][t][c] = v;
            }
          }
          if (kMask) {
            const char* p = m + ib * mi + (j - j0) * valid->step[1] + kk * mk;
            for (std::int32_t u = 0; u < ni; ++u) mbuf[u][t] = static_cast<std::uint8_t>(p[u * mi] != 0);
          }
        }
        for (std::int32_t u = 0; u < ni; ++u) {
          const std::size_t row = (static_cast<std::size_t>(ib + u) * ny + static_cast<std::size_t>(j)) * nz +
                                  static_cast<std::size_t>(kb);
          float* out = g.vxyzm + 4 * row;
          std::int32_t* cnt = g.nval + row;
          for (std::int32_t t = 0; t < nk; ++t) {
            const float* v = buf[u][t];
            const bool finite = std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
            bool has = !kMask || mbuf[u][t] != 0;
            if (has && !finite) {
              ++dropped;
              has = false;
            }
            float* q = out + 4 * static_cast<std::size_t>(t);
            // A point without data keeps finite values only: the lookup multiplies them by a zero flag.
            q[0] = finite ? v[0] : 0.0f;
            q[1] = finite ? v[1] : 0.0f;
            q[2] = finite ? v[2] : 0.0f;
            q[3] = has ? 1.0f : 0.0f;
            cnt[t] = has ? 1 : 0;
          }
        }
      }
  return dropped;
}

template <typename T>
std::int64_t fill_typed(DimGrid& g, const FillSource comp[3], const FillSource* valid, std::int32_t i0,
                        std::int32_t i1, std::int32_t j0, std::int32_t j1, std::int32_t k0, std::int32_t k1,
                        double factor) {
  const bool scale = factor != 1.0;
  if (valid != nullptr)
    return scale ? fill_part<T, true, true>(g, comp, valid, i0, i1, j0, j1, k0, k1, factor)
                 : fill_part<T, true, false>(g, comp, valid, i0, i1, j0, j1, k0, k1, factor);
  return scale ? fill_part<T, false, true>(g, comp, valid, i0, i1, j0, j1, k0, k1, factor)
               : fill_part<T, false, false>(g, comp, valid, i0, i1, j0, j1, k0, k1, factor);
}

}  // namespace

void GridFill::put(const FillSource comp[3], const FillSource* valid, std::int32_t j0, std::int32_t j1,
                   std::int32_t k0, std::int32_t k1, double factor) {
  DimGrid& g = grid_.g_;
  if (g.vxyzm == nullptr) throw std::logic_error("grid fill: the grid was already finished");
  if (j0 < 0 || j1 > g.ny || j0 > j1 || k0 < 0 || k1 > g.nz || k0 > k1)
    throw std::invalid_argument("grid fill: rows " + std::to_string(j0) + ".." + std::to_string(j1) + " or planes " +
                                std::to_string(k0) + ".." + std::to_string(k1) + " lie beyond the grid");
  const FillSource::Type t = comp[0].type;
  for (int c = 0; c < 3; ++c) {
    if (comp[c].data == nullptr) throw std::invalid_argument("grid fill: a field component is missing");
    if (comp[c].type != t || t == FillSource::Type::u8)
      throw std::invalid_argument("grid fill: the field components must all be 32-bit or all 64-bit reals");
  }
  if (valid != nullptr && (valid->data == nullptr || valid->type != FillSource::Type::u8))
    throw std::invalid_argument("grid fill: the data mask must be an array of bytes");
  if (j0 == j1 || k0 == k1) return;
  const std::int32_t nx = g.nx;
  // Tiles of 16 x-planes, in as many contiguous runs as there are workers.
  const int w = std::max(1, std::min(threads_, nx / 16));
  const bool t32 = t == FillSource::Type::f32;
  const std::int64_t tiles = (nx + 15) / 16;
  const std::int64_t run = (tiles + w - 1) / w;
  std::vector<std::int64_t> lost(static_cast<std::size_t>(flcommon::parallel_workers(tiles, run, w)), 0);
  flcommon::parallel_chunks(tiles, run, w, [&](std::int64_t ta, std::int64_t tb, int worker) {
    const std::int32_t a = static_cast<std::int32_t>(std::min<std::int64_t>(nx, 16 * ta));
    const std::int32_t b = static_cast<std::int32_t>(std::min<std::int64_t>(nx, 16 * tb));
    lost[static_cast<std::size_t>(worker)] +=
        t32 ? fill_typed<float>(g, comp, valid, a, b, j0, j1, k0, k1, factor)
            : fill_typed<double>(g, comp, valid, a, b, j0, j1, k0, k1, factor);
  });
  for (std::int64_t n : lost) dropped_ += n;
  filled_ += static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(j1 - j0) * static_cast<std::uint64_t>(k1 - k0);
}

Grid GridFill::finish() {
  DimGrid& g = grid_.g_;
  if (g.vxyzm == nullptr) throw std::logic_error("grid fill: the grid was already finished");
  const std::size_t np = g.npoints();
  if (filled_ != np)
    throw std::logic_error("grid fill: " + std::to_string(filled_) + " points were given for a grid of " +
                           std::to_string(np));
  build_row_gaps(g, threads_, np);
  build_axes(g);
  if (!uniform_) put_stretched_axes(g, axes_);
  grid_.uniform_ = uniform_;
  for (int a = 0; a < 3; ++a) grid_.axes_[a] = std::move(axes_[a]);
  return std::move(grid_);
}

namespace {
template <typename T>
bool on_axis(const FillSource& c, std::int32_t ni, std::int32_t nj, std::int32_t nk, int axis, const double* pos,
             std::int32_t j0, std::int32_t k0, double tol) {
  const char* base = static_cast<const char*>(c.data);
  const T t = static_cast<T>(tol);
  bool ok = true;
  for (std::int32_t k = 0; k < nk && ok; ++k)
    for (std::int32_t j = 0; j < nj && ok; ++j) {
      const char* row = base + k * c.step[2] + j * c.step[1];
      if (axis == 0) {
        for (std::int32_t i = 0; i < ni; ++i) {
          const T d = *reinterpret_cast<const T*>(row + i * c.step[0]) - static_cast<T>(pos[i]);
          ok &= std::fabs(d) <= t;  // false for NaN
        }
      } else {
        const T p = static_cast<T>(axis == 1 ? pos[j0 + j] : pos[k0 + k]);
        for (std::int32_t i = 0; i < ni; ++i) {
          const T d = *reinterpret_cast<const T*>(row + i * c.step[0]) - p;
          ok &= std::fabs(d) <= t;
        }
      }
    }
  return ok;
}
}  // namespace

bool coordinates_on_axis(const FillSource& c, std::int32_t ni, std::int32_t nj, std::int32_t nk, int axis,
                         const double* pos, std::int32_t j0, std::int32_t k0, double tol) {
  if (c.data == nullptr || pos == nullptr || axis < 0 || axis > 2 || c.type == FillSource::Type::u8)
    throw std::invalid_argument("coordinates_on_axis: a coordinate slab of 32- or 64-bit reals and an axis 0..2");
  return c.type == FillSource::Type::f32 ? on_axis<float>(c, ni, nj, nk, axis, pos, j0, k0, tol)
                                         : on_axis<double>(c, ni, nj, nk, axis, pos, j0, k0, tol);
}

}  // namespace grid3d
