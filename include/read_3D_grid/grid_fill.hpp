// Filling a grid's store straight from a file's arrays, slab by slab, in the file's point order.
//
// Files hold a field in their own layout: X fastest (VTK, IDL plot files, most HDF5 and NetCDF),
// the three components interleaved (a VTK vector array) or one array each (an IDL record per
// variable), in 32- or 64-bit reals, often read a slab at a time.  GridFill writes each slab's
// points into the store (four floats per point, Z fastest) as it comes, so that no copy of the
// whole field is made besides the grid itself.  The grid it gives is the one Grid::from_axes gives
// for the same values in the core's order, with the points whose field is not finite taken as
// without data (as the readers do), bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "read_3D_grid/grid.hpp"

namespace grid3d {

// One array of a slab as the fill reads it: the value of point (i, j, k) of the slab (counted from
// the slab's first point on each axis) is at data + i * step[0] + j * step[1] + k * step[2] bytes.
struct FillSource {
  enum class Type : std::uint8_t { f32, f64, u8 };
  const void* data = nullptr;
  std::ptrdiff_t step[3] = {0, 0, 0};
  Type type = Type::f32;
};

class GridFill {
 public:
  // A grid of nx * ny * nz points on the axes x, y, z (RE, strictly increasing, at least 2 points
  // each) with lookup radius rint; every point is to be given by put().  Throws what
  // Grid::from_axes throws for the sizes, axes and rint (std::invalid_argument), and
  // GridError(allocation) when the store's memory cannot be had.  threads: workers of put() and
  // finish() (0: all cores).
  GridFill(std::int32_t nx, std::int32_t ny, std::int32_t nz, const double* x, const double* y, const double* z,
           float rint = 1.0f, int threads = 0);

  // The points i = 0..nx-1, j = j0..j1-1, k = k0..k1-1 of the grid: field components from comp[0],
  // comp[1], comp[2] (f32 or f64; a value is rounded to 32 bits, then, when factor is not 1,
  // multiplied by factor in double and rounded again, as a unit conversion of float32 values does),
  // data mask from *valid (u8, non-zero: data; nullptr: every point has data).  A point whose field
  // is not finite is taken as without data and keeps zeros; one that the mask gives data is counted
  // in dropped().  Throws std::invalid_argument for ranges beyond the grid, a null or u8 component,
  // a mask that is not u8.
  void put(const FillSource comp[3], const FillSource* valid, std::int32_t j0, std::int32_t j1, std::int32_t k0,
           std::int32_t k1, double factor = 1.0);

  // Points the mask gave data whose field was not finite (taken as without data).
  std::int64_t dropped() const { return dropped_; }
  std::int32_t nx() const { return grid_.nx(); }

  // The grid.  Throws std::logic_error unless put() gave as many points as the grid has; the
  // filler is empty afterwards.
  Grid finish();

 private:
  Grid grid_;
  GridAxis axes_[3];
  bool uniform_ = true;
  int threads_ = 0;
  std::uint64_t filled_ = 0;
  std::int64_t dropped_ = 0;
};

// Whether the coordinate `axis` (0 x, 1 y, 2 z) of every point of a slab of points lies within tol
// of its axis position: the value at slab point (i, j, k) of c (f32 or f64, ni x nj x nk points)
// against pos[i], pos[j0 + j] or pos[k0 + k].  The difference is formed, and compared with tol,
// in the values' own precision (pos and tol rounded to it); a value that is not finite fails.
// Used to check that a file's list of point coordinates forms a rectilinear grid.
bool coordinates_on_axis(const FillSource& c, std::int32_t ni, std::int32_t nj, std::int32_t nk, int axis,
                         const double* pos, std::int32_t j0, std::int32_t k0, double tol);

}  // namespace grid3d
