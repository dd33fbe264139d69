// The program's grid file written from a grid: the converse of Grid::read.
//
// Layout (the one Grid::read takes and the tool make_grid writes): a header line "nx ny nz 4",
// then one record per point, X outermost, Z innermost: "vx vy vz v0 nval".  Each value is the
// shortest text that reads back to the same 32-bit float ("0" for either zero); v0 is |B| in
// 32-bit floats (sqrt(vx * vx + vy * vy + vz * vz)) where the point has data, else 0; nval is the
// point's count (1 for grids made from arrays, the file's count for grids read from a file).
#pragma once

#include <string>

#include "read_3D_grid/grid.hpp"

namespace grid3d {

// Whether the grid's points are the program's: on each axis the centres of n equal cells of
// -20..20 RE (as the program places them), within a thousandth of a cell.  When not, `why` says
// which axis differs and how.
bool program_box(const DimGrid& g, std::string& why);

// Write the grid file of grid `g` at `path` (created or truncated; the caller renames it into
// place).  Refuses (false, with the reason in `why`, nothing promised about the file): an empty
// grid, a grid whose points are not the program's (program_box), a file that cannot be created
// or written (the system's reason).
bool write_grid_file(const std::string& path, const DimGrid& g, std::string& why);

}  // namespace grid3d
