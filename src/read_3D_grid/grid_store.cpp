// The shared grid record and its allocation.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <map>

#include "grid_internal.hpp"
#include "read_3D_grid/dim_grid.hpp"

namespace grid3d {

DimGrid dim_grid;
Rweigh rweigh;

namespace {
// Large arrays are mapped directly, on huge pages where the system offers them: zeroed, and
// filled with few page faults.  Their sizes are kept to release them.
std::map<void*, std::size_t>& mapped_arrays() {
  static std::map<void*, std::size_t> m;
  return m;
}
constexpr std::size_t kMapThreshold = 4u << 20;
}  // namespace

void* grid_alloc_zeroed(std::size_t count, std::size_t size) {
  if (count != 0 && size > SIZE_MAX / count) flcommon::fail_allocation(SIZE_MAX);
  const std::size_t bytes = (count == 0 ? 1 : count) * size;
  if (bytes >= kMapThreshold) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) flcommon::fail_allocation(bytes);
    ::madvise(p, bytes, MADV_HUGEPAGE);
    mapped_arrays()[p] = bytes;
    return p;
  }
  // calloc keeps the zero pages untouched until written: a large grid costs no time to clear.
  void* p = std::calloc(count == 0 ? 1 : count, size);
  if (p == nullptr) flcommon::fail_allocation(bytes);
  return p;
}

void grid_free(void* p) {
  if (p == nullptr) return;
  auto it = mapped_arrays().find(p);
  if (it != mapped_arrays().end()) {
    ::munmap(p, it->second);
    mapped_arrays().erase(it);
    return;
  }
  std::free(p);
}

void reset_grid() {
  DimGrid& g = dim_grid;
  grid_free(g.vxyzm);
  grid_free(g.grid_v0);
  grid_free(g.gri_div);
  grid_free(g.gri_dsc);
  grid_free(g.gri_abj);
  grid_free(g.nval);
  grid_free(g.row_full);
  grid_free(g.rows_gap_sum);
  grid_free(g.gri_px);
  grid_free(g.gri_py);
  grid_free(g.gri_pz);
  g = DimGrid{};
}

}  // namespace grid3d
