// The grid store's arrays and the Grid value.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/memory_limit.hpp"
#include "grid_internal.hpp"
#include "grid_parse.hpp"
#include "read_3D_grid/grid.hpp"

namespace grid3d {

namespace {
// Every array starts kHeader bytes after its block; the block's first bytes say how it was had
// and how large it is, so that an array is released without any table shared between grids.
// Large blocks are mapped directly, on huge pages where the system offers them: zeroed, and filled
// with few page faults.
constexpr std::size_t kHeader = 64;
constexpr std::size_t kMapThreshold = 4u << 20;
struct BlockHeader {
  std::size_t bytes;  // the whole block, header included
  bool mapped;
};

[[noreturn]] void allocation_failed(std::size_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Error allocating %lu bytes", static_cast<unsigned long>(bytes));
  throw GridError(GridError::Kind::allocation, buf);
}
}  // namespace

void* grid_alloc_zeroed(std::size_t count, std::size_t size) {
  if (count != 0 && size > (SIZE_MAX - kHeader) / count) allocation_failed(SIZE_MAX);
  const std::size_t bytes = (count == 0 ? 1 : count) * size;
  const std::size_t block = bytes + kHeader;
  char* p = nullptr;
  bool mapped = false;
  if (bytes >= kMapThreshold) {
    void* m = ::mmap(nullptr, block, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) allocation_failed(bytes);
    ::madvise(m, block, MADV_HUGEPAGE);
    p = static_cast<char*>(m);
    mapped = true;
  } else {
    // calloc keeps the zero pages untouched until written: a large grid costs no time to clear.
    p = static_cast<char*>(std::calloc(block, 1));
    if (p == nullptr) allocation_failed(bytes);
  }
  const BlockHeader h{block, mapped};
  std::memcpy(p, &h, sizeof h);
  return p + kHeader;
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
    allocation_failed(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, SIZE_MAX)));
}

void grid_leave_unfilled(void* a, std::size_t used) {
  if (a == nullptr) return;
  char* p = static_cast<char*>(a) - kHeader;
  BlockHeader h;
  std::memcpy(&h, p, sizeof h);
  if (!h.mapped) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(a) + used + page - 1) & ~(page - 1);
  const std::uintptr_t e = reinterpret_cast<std::uintptr_t>(p) + h.bytes;
  // No huge pages there: a read then maps the shared zero page instead of a fresh 2 MB page.
  if (b < e) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_NOHUGEPAGE);
}

void grid_free(void* a) {
  if (a == nullptr) return;
  char* p = static_cast<char*>(a) - kHeader;
  BlockHeader h;
  std::memcpy(&h, p, sizeof h);
  if (h.mapped) {
    ::munmap(p, h.bytes);
  } else {
    std::free(p);
  }
}

void free_store(DimGrid& g) {
  grid_free(g.vxyzm);
  grid_free(g.grid_v0);
  grid_free(g.gri_div);
  grid_free(g.gri_dsc);
  grid_free(g.gri_abj);
  grid_free(g.nval);
  grid_free(g.row_gap_span);
  grid_free(g.rows_gap_sum);
  grid_free(g.gri_px);
  grid_free(g.gri_py);
  grid_free(g.gri_pz);
  g = DimGrid{};
}

Grid::~Grid() { free_store(g_); }

Grid::Grid(Grid&& o) noexcept : g_(std::exchange(o.g_, DimGrid{})), rint_(o.rint_) {}

Grid& Grid::operator=(Grid&& o) noexcept {
  if (this != &o) {
    free_store(g_);
    g_ = std::exchange(o.g_, DimGrid{});
    rint_ = o.rint_;
  }
  return *this;
}

namespace {
void check_rint(float rint) {
  if (!std::isfinite(rint) || !(rint > 0.0f))
    throw GridArgumentError("grid: the lookup radius rint must be a finite value above 0, got " +
                                std::to_string(rint));
}
std::string text(float v) { return std::to_string(v); }

// The sizes, the bounds and the field values of a grid from arrays.
void check_from_arrays(std::int32_t nx, std::int32_t ny, std::int32_t nz, const float* bx, const float* by,
                       const float* bz, const std::uint8_t* valid, const float lo[3], const float hi[3]) {
  const std::int32_t n[3] = {nx, ny, nz};
  const char* axis = "xyz";
  for (int a = 0; a < 3; ++a)
    if (n[a] < 1)
      throw GridArgumentError(std::string("grid: n") + axis[a] + " = " + std::to_string(n[a]) +
                              " is below 1 (the grid needs at least one point on each axis)");
  const long long np_all = static_cast<long long>(nx) * ny * nz;
  if (np_all > 2147483647LL)
    throw GridArgumentError("grid: point count nx*ny*nz = " + std::to_string(np_all) + " exceeds 2147483647");
  if (bx == nullptr || by == nullptr || bz == nullptr)
    throw GridArgumentError("grid: the field arrays bx, by, bz must be given");
  if (lo == nullptr || hi == nullptr) throw GridArgumentError("grid: the bounds lo and hi must be given");
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(lo[a]) || !std::isfinite(hi[a]))
      throw GridArgumentError(std::string("grid: the ") + axis[a] + " bounds must be finite (" +
                              (std::isfinite(lo[a]) ? "hi" : "lo") + " must be finite in 32-bit floats, got " +
                              text(std::isfinite(lo[a]) ? hi[a] : lo[a]) + ")");
    if (!(hi[a] > lo[a]))
      throw GridArgumentError(std::string("grid: hi must be above lo on every axis; the upper ") + axis[a] +
                              " bound " + text(hi[a]) + " is not above the lower one " + text(lo[a]));
    const float d = (hi[a] - lo[a]) / static_cast<float>(n[a]);
    if (!std::isfinite(d) || !(d > 0.0f))
      throw GridArgumentError(std::string("grid: the ") + axis[a] +
                              " cell size (hi - lo) / n is not a finite value above 0 in 32-bit floats");
  }
  const std::size_t np = static_cast<std::size_t>(np_all);
  const float* comp[3] = {bx, by, bz};
  static const char* const names[3] = {"bx", "by", "bz"};
  for (std::size_t p = 0; p < np; ++p) {
    if (valid != nullptr && valid[p] == 0) continue;
    for (int c = 0; c < 3; ++c) {
      if (std::isfinite(comp[c][p])) continue;
      const std::int64_t q = static_cast<std::int64_t>(p);
      const std::int64_t index[3] = {q / (static_cast<std::int64_t>(nz) * ny), (q / nz) % ny, q % nz};
      throw GridArgumentError(std::string("grid: ") + names[c] + " is not finite (" + text(comp[c][p]) +
                                  ") at index (" + std::to_string(index[0]) + ", " + std::to_string(index[1]) +
                                  ", " + std::to_string(index[2]) + "): point " + std::to_string(p) +
                                  " is not finite where it has data (mark it as without data, or give a finite "
                                  "value; values must be finite in 32-bit floats)",
                              names[c], index, comp[c][p]);
    }
  }
}

}  // namespace

void Grid::set_rint(float rint) {
  check_rint(rint);
  rint_ = rint;
}

Grid Grid::from_arrays(std::int32_t nx, std::int32_t ny, std::int32_t nz, const float* bx, const float* by,
                       const float* bz, const std::uint8_t* valid, const float lo[3], const float hi[3], float rint,
                       int threads) {
  check_from_arrays(nx, ny, nz, bx, by, bz, valid, lo, hi);
  check_rint(rint);
  const std::size_t np = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);

  Grid out;
  DimGrid& g = out.g_;
  g.nx = nx;
  g.ny = ny;
  g.nz = nz;
  g.nbvec = 0;  // not read from a file
  g.x1 = lo[0];
  g.x2 = hi[0];
  g.y1 = lo[1];
  g.y2 = hi[1];
  g.z1 = lo[2];
  g.z2 = hi[2];
  g.nval = grid_alloc<std::int32_t>(np);
  g.vxyzm = grid_alloc<float>(4 * np);
  g.grid_v0 = grid_alloc<float>(np);
  for (std::size_t p = 0; p < np; ++p) {
    const bool has = valid == nullptr || valid[p] != 0;
    // A point without data keeps finite values only: the lookup multiplies them by a zero flag.
    const bool finite = std::isfinite(bx[p]) && std::isfinite(by[p]) && std::isfinite(bz[p]);
    g.vxyzm[4 * p] = finite ? bx[p] : 0.0f;
    g.vxyzm[4 * p + 1] = finite ? by[p] : 0.0f;
    g.vxyzm[4 * p + 2] = finite ? bz[p] : 0.0f;
    g.vxyzm[4 * p + 3] = has ? 1.0f : 0.0f;
    g.nval[p] = has ? 1 : 0;
  }
  build_row_gaps(g, threads, np);
  build_axes(g);
  out.rint_ = rint;
  return out;
}

}  // namespace grid3d
