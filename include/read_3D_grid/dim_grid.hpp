// The gridded field model's classic face: the program's shared records, the grid store dim_grid
// and the lookup radius rweigh, and the classic routines over them (reader, axes, lookup).  Each
// routine is a few lines over the core: read_3d_grid is Grid::read with its console lines printed
// and the grid published into dim_grid, alloc_grid1d publishes the grid's axes, give_model_b is the
// plain lookup on the published grid.  The core's grid value is grid.hpp, its lookups lookup.hpp.
//
// The grid always spans the cube -20..+20 RE on each axis; the file gives the number of points per
// axis and the values at every point.  Point (i, j, k), i along X (1..nx), j along Y, k along Z,
// stands for the centre of cell (i, j, k) of the cube divided into nx by ny by nz equal cells.
#pragma once

#include <cstdint>
#include <string_view>

#include "read_3D_grid/store.hpp"

namespace grid3d {

class Grid;

// The lookup radius (RE): half-width of the visited window and distance where a weight reaches 0.
struct Rweigh {
  float rint = 0.0f;
};

extern DimGrid dim_grid;
extern Rweigh rweigh;

// Read the grid file at grid_name (trailing blanks ignored) on input channel ifc into dim_grid,
// writing the progress lines on standard output (Grid::read, then the grid published here).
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

// Publish the axes gri_px, gri_py, gri_pz (cell centres) of the grid read, and set dx, dy, dz
// again (a store filled by other means gets its axes built).  A second call is a failure.
void alloc_grid1d();

// Field at (x, y, z) by the weighted mean of the grid values within rweigh.rint along each axis:
// lookup_plain (lookup.hpp) on dim_grid.
//   iout = 0: (vx, vy, vz) formed.  iout = 1 and outputs untouched: the point is outside the grid
//   (cell index below 1 or above n on an axis; a NaN coordinate counts as outside).  iout = 1 with
//   a component set to 0: no weighted data for that component.
void give_model_b(float x, float y, float z, float& vx, float& vy, float& vz, std::int32_t& iout);

// Publish a grid value as the shared record: dim_grid views its arrays and axes (the face keeps
// the grid until reset_grid).  Returns the grid as kept.  The program reads its grid as a value
// and publishes it, so that the record is filled as the classic routines expect.
const Grid& publish_grid(Grid&& g);

// Release the store so that a new grid can be read (tests and embedding programs).
void reset_grid();

}  // namespace grid3d
