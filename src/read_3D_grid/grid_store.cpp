// The shared grid record and its allocation.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>

#include "common/memory_limit.hpp"
#include <algorithm>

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

std::uint64_t grid_bytes(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::int32_t nbvec) {
  const std::uint64_t np = static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(ny) * static_cast<std::uint64_t>(nz);
  const std::uint64_t rows = static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(ny);
  // vxyzm (4 floats), grid_v0, nval; three more floats for 7 values per point.
  const std::uint64_t per_point = (4 + 1 + 1 + (nbvec == 7 ? 3 : 0)) * 4;
  return np * per_point + rows +
         (static_cast<std::uint64_t>(nx) + 1) * (static_cast<std::uint64_t>(ny) + 1) * sizeof(std::int32_t);
}

void refuse_grid_beyond_memory(std::uint64_t bytes) {
  if (bytes > flcommon::usable_memory_bytes())
    flcommon::fail_allocation(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, SIZE_MAX)));
}

void grid_leave_unfilled(void* p, std::size_t used) {
  auto it = mapped_arrays().find(p);
  if (it == mapped_arrays().end()) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(p) + used + page - 1) & ~(page - 1);
  const std::uintptr_t e = reinterpret_cast<std::uintptr_t>(p) + it->second;
  // No huge pages there: a read then maps the shared zero page instead of a fresh 2 MB page.
  if (b < e) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_NOHUGEPAGE);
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
