// Internal helpers of the gridded field model.
#pragma once

#include <cstddef>
#include <cstdint>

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

template <typename T>
T* grid_alloc(std::size_t count) {
  return static_cast<T*>(grid_alloc_zeroed(count, sizeof(T)));
}

}  // namespace grid3d
