// The shared grid record and its allocation.
#include <cstdlib>

#include "grid_internal.hpp"
#include "read_3D_grid/dim_grid.hpp"

namespace grid3d {

DimGrid dim_grid;
Rweigh rweigh;

void* grid_alloc_zeroed(std::size_t count, std::size_t size) {
  // calloc keeps the zero pages untouched until written: a large grid costs no time to clear.
  void* p = std::calloc(count == 0 ? 1 : count, size);
  if (p == nullptr) flcommon::fail_allocation(count * size);
  return p;
}

void reset_grid() {
  DimGrid& g = dim_grid;
  std::free(g.vxyzm);
  std::free(g.grid_v0);
  std::free(g.gri_div);
  std::free(g.gri_dsc);
  std::free(g.gri_abj);
  std::free(g.nval);
  std::free(g.gri_px);
  std::free(g.gri_py);
  std::free(g.gri_pz);
  g = DimGrid{};
}

}  // namespace grid3d
