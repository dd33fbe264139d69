// The grid store: the layout of a gridded field model's arrays, shared by the Grid value
// (grid.hpp), the lookups (lookup.hpp) and the classic face's record dim_grid (dim_grid.hpp).
//
// The grid always spans a box of cells; point (i, j, k), i along X (1..nx), j along Y, k along Z,
// stands for the centre of cell (i, j, k) of the box divided into nx by ny by nz equal cells.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grid3d {

// The grid store.  Per-point arrays are held with Z varying fastest, then Y, then X (the order of
// the file's records and of the lookup's visits): point (i, j, k) is element point(i, j, k).
// The three field components are interleaved with a data flag, four floats per point:
//   vxyzm[4p] = vx, [4p+1] = vy, [4p+2] = vz, [4p+3] = 1.0 where nval != 0, else 0.0
// so that one lookup visit reads one 16-byte group.
struct DimGrid {
  float* vxyzm = nullptr;    // field components (grid unit, e.g. nT) and data flag
  float* grid_v0 = nullptr;  // fourth value per point (stored, not used)
  float* gri_div = nullptr;  // 7-value files only: three further values (stored, not used)
  float* gri_dsc = nullptr;
  float* gri_abj = nullptr;
  std::int32_t* nval = nullptr;  // count per point; 0 marks a point without data
  // Per (i, j), elements 2 * ((i - 1) * ny + j - 1) and the next: the first and the last k of the
  // Z row's points without data (nz + 1 and 0 for a full row: every point has data), so that a
  // part k1..k2 of the row has data at every point when k2 < first or k1 > last.
  std::int32_t* row_gap_span = nullptr;
  // Rows not full among rows (i', j') with i' < i and j' < j (from 0): element i * (ny + 1) + j,
  // for i = 0..nx, j = 0..ny; the rows of any window are counted with four elements.
  std::int32_t* rows_gap_sum = nullptr;
  float* gri_px = nullptr;   // axis positions (RE), nx elements, gri_px[i - 1] for index i
  float* gri_py = nullptr;   // ny elements
  float* gri_pz = nullptr;   // nz elements
  std::int32_t nx = 0, ny = 0, nz = 0;  // points per axis
  std::int32_t nbvec = 0;               // values per point in the file: 4 or 7
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f, z1 = 0.0f, z2 = 0.0f;  // bounds (RE)
  float dx = 0.0f, dy = 0.0f, dz = 0.0f;  // cell sizes (RE)

  std::size_t point(std::int32_t i, std::int32_t j, std::int32_t k) const {
    return (static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(ny) +
            static_cast<std::size_t>(j - 1)) * static_cast<std::size_t>(nz) +
           static_cast<std::size_t>(k - 1);
  }
  float grid_vx(std::int32_t i, std::int32_t j, std::int32_t k) const { return vxyzm[4 * point(i, j, k)]; }
  float grid_vy(std::int32_t i, std::int32_t j, std::int32_t k) const { return vxyzm[4 * point(i, j, k) + 1]; }
  float grid_vz(std::int32_t i, std::int32_t j, std::int32_t k) const { return vxyzm[4 * point(i, j, k) + 2]; }
  std::size_t npoints() const {
    return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
  }
};

}  // namespace grid3d
