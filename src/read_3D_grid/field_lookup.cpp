// Grid axes, the inside test and the field lookup (plain reference version).
#include <cmath>
#include <string>

#include "grid_internal.hpp"
#include "lookup_window.hpp"
#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/lookup.hpp"

namespace grid3d {

void build_axes(DimGrid& g) {
  // Four spare entries at the end of each axis let the vectorised lookup read its weights' positions
  // four at a time.
  g.gri_px = grid_alloc<float>(static_cast<std::size_t>(g.nx) + 4);
  g.gri_py = grid_alloc<float>(static_cast<std::size_t>(g.ny) + 4);
  g.gri_pz = grid_alloc<float>(static_cast<std::size_t>(g.nz) + 4);
  g.dx = (g.x2 - g.x1) / static_cast<float>(g.nx);
  g.dy = (g.y2 - g.y1) / static_cast<float>(g.ny);
  g.dz = (g.z2 - g.z1) / static_cast<float>(g.nz);
  for (std::int32_t i = 1; i <= g.nx; ++i) g.gri_px[i - 1] = axis_position(i - 1, g.dx, g.x1);
  for (std::int32_t j = 1; j <= g.ny; ++j) g.gri_py[j - 1] = axis_position(j - 1, g.dy, g.y1);
  for (std::int32_t k = 1; k <= g.nz; ++k) g.gri_pz[k - 1] = axis_position(k - 1, g.dz, g.z1);
}

bool inside_grid(const DimGrid& g, float x, float y, float z) {
  const float qx = (x - g.x1) / g.dx;
  const float qy = (y - g.y1) / g.dy;
  const float qz = (z - g.z1) / g.dz;
  if (!(qx == qx) || !(qy == qy) || !(qz == qz)) return false;
  const std::int32_t ix = index_of(qx), jy = index_of(qy), kz = index_of(qz);
  if (ix < 1 || jy < 1 || kz < 1 || ix > g.nx || jy > g.ny || kz > g.nz) return false;
  // Less than a cell below a lower bound the cell index truncates to 1 and the lookup answers, but
  // the point is beyond the grid's cube.
  return x >= g.x1 && y >= g.y1 && z >= g.z1;
}

void lookup_plain(const DimGrid& g, float rint, float x, float y, float z, float& vx, float& vy, float& vz,
                  std::int32_t& iout) {
  Window w;
  if (!lookup_window(g, rint, x, y, z, w)) {
    iout = 1;
    return;
  }
  float somvx = 0.0f, somvy = 0.0f, somvz = 0.0f;
  float somwx = 0.0f, somwy = 0.0f, somwz = 0.0f;
  for (std::int32_t i = w.i1; i <= w.i2; ++i) {
    for (std::int32_t j = w.j1; j <= w.j2; ++j) {
      for (std::int32_t k = w.k1; k <= w.k2; ++k) {
        const std::size_t p = g.point(i, j, k);
        if (g.nval[p] == 0) continue;
        const float dxb = std::fabs(g.gri_px[i - 1] - x);
        const float dyb = std::fabs(g.gri_py[j - 1] - y);
        const float dzb = std::fabs(g.gri_pz[k - 1] - z);
        float wx = 1.0f - dxb / rint;
        float wy = 1.0f - dyb / rint;
        float wz = 1.0f - dzb / rint;
        if (wx < 0.0f) wx = 0.0f;
        if (wy < 0.0f) wy = 0.0f;
        if (wz < 0.0f) wz = 0.0f;
        somvx += wx * g.vxyzm[4 * p];
        somvy += wy * g.vxyzm[4 * p + 1];
        somvz += wz * g.vxyzm[4 * p + 2];
        somwx += wx;
        somwy += wy;
        somwz += wz;
      }
    }
  }
  finish_lookup(somvx, somvy, somvz, somwx, somwy, somwz, vx, vy, vz, iout);
}

}  // namespace grid3d
