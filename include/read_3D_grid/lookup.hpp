// Field lookups on a grid store and radius: the plain reference, the vectorised single lookup, the
// batched lookup, and many points on several threads.  All give the same bits.
//
// The field at (x, y, z) is the weighted mean of the grid values within rint (RE) along each axis,
// each component weighted by the distance along its own axis (w = max(1 - d / rint, 0)).
//   iout = 0: (vx, vy, vz) formed.
//   iout = 1, outputs untouched: the point is outside the grid (cell index below 1 or above n on
//     an axis; a NaN coordinate counts as outside).
//   iout = 1, a component set to 0: no weighted data for that component.
// rint must be > 0 (a Grid guarantees it: pass g.store(), g.rint()).  Nothing is kept between
// calls; any number of threads may look up on one store at once.
#pragma once

#include <cstdint>

#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/store.hpp"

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

// The field at n points of the grid g (xyz: x, y, z of point q at xyz[3 q ..], RE) into field
// (3 n floats, the lookup's outputs; 0 where it had nothing) and ok (n flags: the lookup formed a
// field, iout = 0).  The points are cut into chunks of 4096 shared by `threads` workers (0: all
// cores); each chunk runs the batched lookup, or with plain the reference one point at a time.
// The results do not depend on the thread count.
//   Throws std::invalid_argument for an empty grid, a grid that is not uniform() (stretched axes),
//   n < 0, threads < 0, null arrays with n > 0;
//   flcommon::Cancelled when cancellation is requested (checked between chunks; the outputs are
//   then partly written).
void lookup_points(const Grid& g, std::int64_t n, const float* xyz, float* field, bool* ok, int threads,
                   bool plain = false);

}  // namespace grid3d
