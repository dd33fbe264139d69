// The gridded field model as the program's shared records: the grid store dim_grid, the lookup
// radius rweigh, and the classic routines over them (reader, axes, lookup).  They are a face over
// the core: a grid as a value is grid.hpp, lookups on any grid lookup.hpp.
//
// The grid always spans the cube -20..+20 RE on each axis; the file gives the number of points per
// axis and the values at every point.  Point (i, j, k), i along X (1..nx), j along Y, k along Z,
// stands for the centre of cell (i, j, k) of the cube divided into nx by ny by nz equal cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// The lookup radius (RE): half-width of the visited window and distance where a weight reaches 0.
struct Rweigh {
  float rint = 0.0f;
};

extern DimGrid dim_grid;
extern Rweigh rweigh;

// Read the grid file at grid_name (trailing blanks ignored) on input channel ifc into dim_grid,
// writing the progress lines on standard output.
//   Refuses: a file that cannot be opened or is not a regular file (never waiting on a FIFO or a
//   device; the system's reason in the message), a header that cannot be read, nx/ny/nz below 1
//   or a point count above 2147483647, arrays beyond the memory the process may use ("Error
//   allocating N bytes", before anything is allocated) (failures, non-zero exit); nbvec other
//   than 4 or 7 (stop "nbvec only 4 or 7"); a second call (failure).  A bad record or an early end
//   of file (also one cut while it is read) stops the reading and keeps what was read; the arrays
//   beyond the records read are never touched.
// Reading uses `threads` worker threads for the regular part of the file (0: all cores), or, with
// threads = -1, the plain record-by-record reader (the reference); the result and the console text
// are the same for every setting.
void read_3d_grid(std::int32_t ifc, std::string_view grid_name);
void set_read_threads(int threads);

// Build the axes gri_px, gri_py, gri_pz (cell centres) and set dx, dy, dz again.  A second call is
// a failure.
void alloc_grid1d();

// Field at (x, y, z) by the weighted mean of the grid values within rweigh.rint along each axis.
//   iout = 0: (vx, vy, vz) formed.  iout = 1 and outputs untouched: the point is outside the grid
//   (cell index below 1 or above n on an axis; a NaN coordinate counts as outside).  iout = 1 with
//   a component set to 0: no weighted data for that component.
// This is the plain reference; give_model_b_fast() gives bit-identical results.
void give_model_b(float x, float y, float z, float& vx, float& vy, float& vz, std::int32_t& iout);

// Release the store so that a new grid can be read (tests and embedding programs).
void reset_grid();

}  // namespace grid3d
