// Field lookups on a given grid store and radius: the plain reference, the vectorised single
// lookup and the batched lookup.  All three give the same bits.
//
// The field at (x, y, z) is the weighted mean of the grid values within rint (RE) along each axis,
// each component weighted by the distance along its own axis (w = max(1 - d / rint, 0)).
//   iout = 0: (vx, vy, vz) formed.
//   iout = 1, outputs untouched: the point is outside the grid (cell index below 1 or above n on
//     an axis; a NaN coordinate counts as outside).
//   iout = 1, a component set to 0: no weighted data for that component.
// rint must be > 0 (a Grid guarantees it).  Nothing is kept between calls; any number of threads
// may look up on one store at once.
#pragma once

#include <cstdint>

#include "read_3D_grid/dim_grid.hpp"
#include "read_3D_grid/grid.hpp"

namespace grid3d {

// The plain reference: one visit per window point, in the order X, Y, Z.
void lookup_plain(const DimGrid& g, float rint, float x, float y, float z, float& vx, float& vy, float& vz,
                  std::int32_t& iout);

// One lookup, vectorised over the three components.
void lookup_fast(const DimGrid& g, float rint, float x, float y, float z, float& vx, float& vy, float& vz,
                 std::int32_t& iout);

// n independent lookups (points x[q], y[q], z[q]); lookups whose windows have one shape run four
// or eight at a time on the kernel selected by set_lookup_kernel (fast_lookup.hpp).
void lookup_batch(const DimGrid& g, float rint, int n, const float* x, const float* y, const float* z, float* vx,
                  float* vy, float* vz, std::int32_t* iout);

// The same on a Grid; std::invalid_argument when the grid is not uniform() (stretched axes).
inline void lookup_plain(const Grid& g, float x, float y, float z, float& vx, float& vy, float& vz,
                         std::int32_t& iout) {
  g.require_uniform("lookup_plain");
  lookup_plain(g.store(), g.rint(), x, y, z, vx, vy, vz, iout);
}
inline void lookup_fast(const Grid& g, float x, float y, float z, float& vx, float& vy, float& vz,
                        std::int32_t& iout) {
  g.require_uniform("lookup_fast");
  lookup_fast(g.store(), g.rint(), x, y, z, vx, vy, vz, iout);
}
inline void lookup_batch(const Grid& g, int n, const float* x, const float* y, const float* z, float* vx, float* vy,
                         float* vz, std::int32_t* iout) {
  g.require_uniform("lookup_batch");
  lookup_batch(g.store(), g.rint(), n, x, y, z, vx, vy, vz, iout);
}

}  // namespace grid3d
