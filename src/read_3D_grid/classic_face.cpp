// The classic face of the gridded field model: the shared records dim_grid and rweigh and the
// routines read_3d_grid, alloc_grid1d and give_model_b, each a few lines over the core.  The face
// keeps the grid value that dim_grid views; stops and failures are raised here, never in the core.
#include <string>
#include <utility>

#include "common/channels.hpp"
#include "common/stop.hpp"
#include "common/text.hpp"
#include "read_3D_grid/dim_grid.hpp"
#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/lookup.hpp"

namespace grid3d {

DimGrid dim_grid;
Rweigh rweigh;

namespace {

int g_read_threads = 0;

// The grid that dim_grid views (empty when dim_grid was filled by other means or is empty).
Grid& held() {
  static Grid g;
  return g;
}

bool views_held() { return !held().empty() && dim_grid.nval == held().store().nval; }

}  // namespace

void set_read_threads(int threads) { g_read_threads = threads; }

const Grid& publish_grid(Grid&& g) {
  reset_grid();
  held() = std::move(g);
  dim_grid = held().store();
  return held();
}

void read_3d_grid(std::int32_t ifc, std::string_view grid_name) {
  (void)ifc;  // the file is read through its own descriptor; the channel number only names it
  if (dim_grid.nval != nullptr)
    flcommon::fail("read_3d_grid: the grid store is already filled; a grid is read once per run");
  const std::string path(flcommon::text_trim(grid_name));
  ReadReport rep;
  Grid g;
  try {
    g = Grid::read(path, g_read_threads, rep);
  } catch (const GridError& e) {
    for (const std::string& l : rep.lines) flcommon::print_line(l);
    if (e.kind() == GridError::Kind::nbvec) flcommon::stop(e.what());
    flcommon::fail(e.what());
  }
  for (const std::string& l : rep.lines) flcommon::print_line(l);
  publish_grid(std::move(g));
  // The axes are published by alloc_grid1d.
  dim_grid.gri_px = dim_grid.gri_py = dim_grid.gri_pz = nullptr;
}

void alloc_grid1d() {
  DimGrid& g = dim_grid;
  if (g.gri_px != nullptr) flcommon::fail("alloc_grid1d: the grid axes are already built; they are built once per run");
  if (g.nx < 1 || g.ny < 1 || g.nz < 1) flcommon::fail("alloc_grid1d: no grid has been read");
  if (views_held()) {
    const DimGrid& s = held().store();
    g.gri_px = s.gri_px;
    g.gri_py = s.gri_py;
    g.gri_pz = s.gri_pz;
    g.dx = s.dx;
    g.dy = s.dy;
    g.dz = s.dz;
    return;
  }
  try {
    build_axes(g);
  } catch (const GridError& e) {
    flcommon::fail(e.what());
  }
}

void give_model_b(float x, float y, float z, float& vx, float& vy, float& vz, std::int32_t& iout) {
  lookup_plain(dim_grid, rweigh.rint, x, y, z, vx, vy, vz, iout);
}

void reset_grid() {
  if (views_held()) {
    dim_grid = DimGrid{};
  } else {
    free_store(dim_grid);
  }
  held() = Grid();
}

}  // namespace grid3d
