// The classic lookups on a Grid value, for tests: lookup_plain, lookup_fast and lookup_batch
// (lookup.hpp) on the grid's store and radius.  std::invalid_argument when the grid is not
// uniform() (stretched axes).  Callers of the library use the store forms or lookup_points.
#pragma once

#include <cstdint>

#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/lookup.hpp"

namespace grid3d {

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
