// Internal helpers of the gridded field model.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/parallel.hpp"
#include "read_3D_grid/grid.hpp"

namespace grid3d {

// Zeroed allocation; a failure throws GridError(allocation) "Error allocating %lu bytes".
void* grid_alloc_zeroed(std::size_t count, std::size_t size);
// The part of an array from byte `used` on holds only zeros and is never written: reading it must
// cost no memory (no huge pages are made for it).
void grid_leave_unfilled(void* p, std::size_t used);
// Release what grid_alloc_zeroed gave (nullptr: nothing).
void grid_free(void* p);

// Bytes of every array that reading a grid of nx by ny by nz points with nbvec values per point
// sizes: the per-point arrays, the row flags and the summed row counts.
std::uint64_t grid_bytes(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::int32_t nbvec);
// Throw GridError(allocation) "Error allocating <bytes> bytes" when more than the memory this process may
// use (physical memory, control group and resource limits) is asked for.
void refuse_grid_beyond_memory(std::uint64_t bytes);

struct DimGrid;
struct GridAxis;
// The three axes of a stretched or uniform grid from their points (at least 2 each, named in the
// error), with the box of cells around them; true when every axis is evenly spaced.
bool grid_axes(const std::int32_t n[3], const double* const ax[3], GridAxis axes[3], float lo[3], float hi[3]);
// The checks of a grid from arrays (GridArgumentError naming the fault): each size at least 1
// and the point count within 32 bits; bounds finite with hi above lo and a finite cell size above
// 0 in 32-bit floats; the lookup radius finite and above 0.
void check_sizes(const std::int32_t n[3]);
void check_bounds(const std::int32_t n[3], const float lo[3], const float hi[3]);
void check_rint(float rint);
// The store's 32-bit axes (built by build_axes) set to the given positions of a stretched grid.
void put_stretched_axes(DimGrid& g, const GridAxis axes[3]);
// The sizes and the box lo..hi of a grid not read from a file, without its per-point arrays.
void set_store_box(DimGrid& g, std::int32_t nx, std::int32_t ny, std::int32_t nz, const float lo[3],
                   const float hi[3]);
// The store of a grid not read from a file: sizes, the box lo..hi, and its per-point arrays
// zeroed (nothing has data until written).
void start_store(DimGrid& g, std::int32_t nx, std::int32_t ny, std::int32_t nz, const float lo[3], const float hi[3]);

struct FieldArrays;
// Make the interleaved store's per-point arrays (vxyzm, nval, grid_v0, row gaps) of g, whose
// sizes, bounds and axes are set, from a grid's arrays, with `threads` workers (0: all cores).
// Throws GridError(allocation); g's per-point arrays are then left nullptr.
void store_from_arrays(DimGrid& g, const FieldArrays& a, int threads);

// Whether any of the n floats at v is not finite.
bool any_not_finite(const float* v, std::size_t n);

// A grid's arrays (X fastest) in runs along Z, for the layouts that are Z fastest: per row j, tiles
// of up to 16 X points by 64 Z points are gathered into a small buffer (each plane's 16 values of X
// read together), then handed to run(i, j, k0, nk, v, hole) one X point at a time, v[t][c] and
// hole[t] the values and hole mark of point (i, j, k0 + t).  The arrays' planes lie a power of two
// of bytes apart, so reading them along Z straight would keep evicting the lines read again for the
// next X.  `threads` workers (0: all cores) over the tiles of X.
template <typename Run>
void arrays_in_z_runs(const FieldArrays& a, std::size_t nx, std::size_t ny, std::size_t nz, int threads, Run run) {
  constexpr std::size_t kTi = 16, kTk = 64;
  const std::int64_t tiles = static_cast<std::int64_t>((nx + kTi - 1) / kTi);
  flcommon::parallel_chunks(tiles, 1, threads, [&](std::int64_t ta, std::int64_t tb, int) {
    const std::size_t i0 = static_cast<std::size_t>(ta) * kTi, i1 = std::min(nx, static_cast<std::size_t>(tb) * kTi);
    float v[kTi][kTk][3];
    std::uint8_t hole[kTi][kTk];
    for (std::size_t j = 0; j < ny; ++j)
      for (std::size_t ib = i0; ib < i1; ib += kTi)
        for (std::size_t kb = 0; kb < nz; kb += kTk) {
          const std::size_t ni = std::min(i1 - ib, kTi), nk = std::min(nz - kb, kTk);
          for (std::size_t t = 0; t < nk; ++t) {
            const std::size_t at = ib + nx * (j + ny * (kb + t));
            for (int c = 0; c < 3; ++c)
              for (std::size_t u = 0; u < ni; ++u) v[u][t][c] = a.b[c][at + u];
            for (std::size_t u = 0; u < ni; ++u) hole[u][t] = a.hole != nullptr ? a.hole[at + u] : 0;
          }
          for (std::size_t u = 0; u < ni; ++u) run(ib + u, j, kb, nk, v[u], hole[u]);
        }
  });
}

template <typename T>
T* grid_alloc(std::size_t count) {
  return static_cast<T*>(grid_alloc_zeroed(count, sizeof(T)));
}

}  // namespace grid3d
