// The cell test and the visited window of a field lookup, shared by the lookup versions.
#pragma once

#include <cstdint>

#include "read_3D_grid/store.hpp"

namespace grid3d {

struct Window {
  std::int32_t i1, i2, j1, j2, k1, k2;  // inclusive index ranges, from 1
};

// The position of the grid point with index i0 + 1 along an axis of cells of size d from lo: the
// centre of that cell, in this order (the axes are built with it, and the 512-bit lookup kernel
// computes its weights' positions with the same operations lane by lane).
inline float axis_position(std::int32_t i0, float d, float lo) { return (static_cast<float>(i0) * d + lo) + d * 0.5f; }

// trunc(q) + 1 for a cell or window index, with q kept far inside the 32-bit range first so that
// the conversion is always defined (a larger |q| is outside or clamped either way).
inline std::int32_t index_of(float q) {
  if (q > 1.0e9f) q = 1.0e9f;
  if (q < -1.0e9f) q = -1.0e9f;
  return static_cast<std::int32_t>(q) + 1;
}

inline std::int32_t clamp_index(std::int32_t v, std::int32_t n) {
  if (v > n) v = n;
  if (v < 1) v = 1;
  return v;
}

// The cell test and the window.  False when the point lies outside the grid (a NaN coordinate
// included): cell index below 1 or above n on an axis.
inline bool lookup_window(const DimGrid& g, float rint, float x, float y, float z, Window& w) {
  const float qx = (x - g.x1) / g.dx;
  const float qy = (y - g.y1) / g.dy;
  const float qz = (z - g.z1) / g.dz;
  if (!(qx == qx) || !(qy == qy) || !(qz == qz)) return false;
  const std::int32_t ix = index_of(qx), jy = index_of(qy), kz = index_of(qz);
  if (ix <= 0 || jy <= 0 || kz <= 0) return false;
  if (ix > g.nx || jy > g.ny || kz > g.nz) return false;
  w.i1 = clamp_index(index_of(((x - rint) - g.x1) / g.dx), g.nx);
  w.i2 = clamp_index(index_of(((x + rint) - g.x1) / g.dx), g.nx);
  w.j1 = clamp_index(index_of(((y - rint) - g.y1) / g.dy), g.ny);
  w.j2 = clamp_index(index_of(((y + rint) - g.y1) / g.dy), g.ny);
  w.k1 = clamp_index(index_of(((z - rint) - g.z1) / g.dz), g.nz);
  w.k2 = clamp_index(index_of(((z + rint) - g.z1) / g.dz), g.nz);
  return true;
}

// Steps 7 and 8 of a lookup: each component from its own weight sum.
inline void finish_lookup(float somvx, float somvy, float somvz, float somwx, float somwy, float somwz,
                          float& vx, float& vy, float& vz, std::int32_t& iout) {
  std::int32_t ioutx = 0, iouty = 0, ioutz = 0;
  if (somwx > 0.0f) { vx = somvx / somwx; } else { vx = 0.0f; ioutx = 1; }
  if (somwy > 0.0f) { vy = somvy / somwy; } else { vy = 0.0f; iouty = 1; }
  if (somwz > 0.0f) { vz = somvz / somwz; } else { vz = 0.0f; ioutz = 1; }
  iout = (ioutx == 1 || iouty == 1 || ioutz == 1) ? 1 : 0;
}

}  // namespace grid3d
