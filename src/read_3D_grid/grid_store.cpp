// The grid store's arrays and the Grid value.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/memory_limit.hpp"
#include "common/parallel.hpp"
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
// Blocks whose payload reaches 4 << 20 = 4,194,304 bytes are mapped and the smaller ones come from
// calloc; the test is on the payload, not on the block with its header. For example, 1,000,000
// floats (4,000,000 bytes) are calloc'd, and 2,000,000 floats (8,000,000 bytes) are mapped.
constexpr std::size_t kMapThreshold = 4u << 20;
// Copied with memcpy into the start of each block's 64-byte header. grid_free and
// grid_leave_unfilled read it back from a - kHeader, so any pointer passed to them must come from
// grid_alloc_zeroed or be null.
struct BlockHeader {
  std::size_t bytes;  // the whole block, header included
  bool mapped;
};

// Formats the byte count into a 64-byte buffer and throws GridError of kind allocation.
// read_grid_file's catch then frees the partly built store before rethrowing.
[[noreturn]] void allocation_failed(std::size_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Error allocating %lu bytes", static_cast<unsigned long>(bytes));
  throw GridError(GridError::Kind::allocation, buf);
}
}  // namespace

void* grid_alloc_zeroed(std::size_t count, std::size_t size) {
  // Rejects a count whose product with size, plus the header, would wrap around size_t; the error
  // then reports SIZE_MAX bytes.
  if (count != 0 && size > (SIZE_MAX - kHeader) / count) allocation_failed(SIZE_MAX);
  // A count of 0 still gets room for one element, so the caller always receives a distinct
  // non-null pointer.
  const std::size_t bytes = (count == 0 ? 1 : count) * size;
  const std::size_t block = bytes + kHeader;
  char* p = nullptr;
  bool mapped = false;
  // Anonymous private mappings come zeroed, like calloc's memory. The huge-page advice is only a
  // hint and its result is not checked.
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
  // The header sits at the block's start and the caller gets p + 64, so the payload keeps whatever
  // alignment the block start had, plus 64.
  const BlockHeader h{block, mapped};
  std::memcpy(p, &h, sizeof h);
  return p + kHeader;
}

// Computed in 64 bits, so that 2147483647 points times 36 bytes cannot wrap. Example: nx = ny = nz
// = 100 with nbvec 4 gives 1e6 * 24 + 10,000 row bytes + 101 * 101 * 4 = 24,050,804 bytes.
std::uint64_t grid_bytes(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::int32_t nbvec) {
  const std::uint64_t np = static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(ny) * static_cast<std::uint64_t>(nz);
  const std::uint64_t rows = static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(ny);
  // vxyzm (4 floats), grid_v0, nval; three more floats for 7 values per point.
  const std::uint64_t per_point = (4 + 1 + 1 + (nbvec == 7 ? 3 : 0)) * 4;
  return np * per_point + rows +
         (static_cast<std::uint64_t>(nx) + 1) * (static_cast<std::uint64_t>(ny) + 1) * sizeof(std::int32_t);
}

// The byte count reported is clamped to SIZE_MAX where size_t is narrower than 64 bits.
void refuse_grid_beyond_memory(std::uint64_t bytes) {
  if (bytes > flcommon::usable_memory_bytes())
    allocation_failed(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, SIZE_MAX)));
}

// Only mapped blocks are advised; a calloc'd block returns at once. b rounds a + used up to the
// next page boundary, so the page holding the last used byte keeps its huge-page advice, and e is
// the end of the whole block.
void grid_leave_unfilled(void* a, std::size_t used) {
  if (a == nullptr) return;
  char* p = static_cast<char*>(a) - kHeader;
  BlockHeader h;
  std::memcpy(&h, p, sizeof h);
  if (!h.mapped) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Example: a page of 4096, a block starting on a page boundary, and used = 10000 give a + used =
  // block + 10064, so b = block + 12288.
  const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(a) + used + page - 1) & ~(page - 1);
  const std::uintptr_t e = reinterpret_cast<std::uintptr_t>(p) + h.bytes;
  // No huge pages there: a read then maps the shared zero page instead of a fresh 2 MB page.
  if (b < e) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_NOHUGEPAGE);
}

// Null is ignored. The header decides between unmapping the whole block and free, so each pointer
// may be released only once.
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

// Releases every array the store can hold, the axis and row lookup arrays included, then resets g
// to DimGrid{}, so the caller no longer holds the released pointers.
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

// Releases both layouts a grid can hold: the store and the per-component arrays with their hole
// and row_holes arrays. It is used by the destructor and by move assignment.
void Grid::free_values() {
  free_store(g_);
  for (const float* b : arrays_.b) grid_free(const_cast<float*>(b));
  grid_free(const_cast<std::uint8_t*>(arrays_.hole));
  grid_free(const_cast<std::int32_t*>(arrays_.row_holes));
  arrays_ = FieldArrays{};
}

Grid::~Grid() { free_values(); }

void Grid::FreeBlock::operator()(const float* p) const { grid_free(const_cast<float*>(p)); }

// std::exchange leaves o with an empty store and empty arrays, so o's destructor frees nothing the
// new grid now owns.
Grid::Grid(Grid&& o) noexcept
    : g_(std::exchange(o.g_, DimGrid{})),
      arrays_(std::exchange(o.arrays_, FieldArrays{})),
      store_once_(std::move(o.store_once_)),
      rint_(o.rint_),
      uniform_(o.uniform_),
      frame_(std::move(o.frame_)),
      time_(o.time_),
      background_(o.background_),
      residual_(std::move(o.residual_)),
      auto_once_(std::move(o.auto_once_)) {
  for (int a = 0; a < 3; ++a) axes_[a] = std::move(o.axes_[a]);
}

Grid& Grid::operator=(Grid&& o) noexcept {
  // Without this guard, a self-move would free the arrays and then take back the freed pointers.
  if (this != &o) {
    free_values();
    g_ = std::exchange(o.g_, DimGrid{});
    arrays_ = std::exchange(o.arrays_, FieldArrays{});
    store_once_ = std::move(o.store_once_);
    rint_ = o.rint_;
    uniform_ = o.uniform_;
    for (int a = 0; a < 3; ++a) axes_[a] = std::move(o.axes_[a]);
    frame_ = std::move(o.frame_);
    time_ = o.time_;
    background_ = o.background_;
    residual_ = std::move(o.residual_);
    auto_once_ = std::move(o.auto_once_);
  }
  return *this;
}

// Copies the positions, checks that they are finite and strictly increasing, and then builds a
// table that maps evenly spaced bins to cells, plus the cubic's derivative weights. Cells run from
// 0 to n - 2.
GridAxis make_grid_axis(const double* x, std::int32_t n, const char* name) {
  if (x == nullptr) throw std::invalid_argument(std::string("grid: the ") + name + " axis must be given");
  if (n < 1) throw std::invalid_argument(std::string("grid: the ") + name + " axis has no points");
  GridAxis ax;
  ax.pos.assign(x, x + n);
  for (std::int32_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i]))
      throw std::invalid_argument(std::string("grid: the ") + name + " axis is not finite at index " +
                                  std::to_string(i));
  double hmin = 0.0;
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    const double h = x[i + 1] - x[i];
    if (!(h > 0.0))
      throw std::invalid_argument(std::string("grid: the ") + name + " axis must be strictly increasing; " + name +
                                  "[" + std::to_string(i + 1) + "] = " + std::to_string(x[i + 1]) +
                                  " does not exceed " + name + "[" + std::to_string(i) + "] = " +
                                  std::to_string(x[i]));
    // hmin ends up as the narrowest gap between neighbouring points.
    if (i == 0 || h < hmin) hmin = h;
  }
  // A single point gets one bin pointing to cell 0; inv_bin and the weights keep their defaults.
  if (n < 2) {
    ax.bin_cell.assign(1, 0);
    return ax;
  }
  // The bins of the auxiliary axis are no wider than the narrowest cell (at most 2^20 of them).
  const double length = x[n - 1] - x[0];
  // Example x = {0, 1, 3}: length 3 and hmin 1 give 3 bins and inv_bin 1. The bins start at 0, 1
  // and 2, so bin 0 maps to cell 0 and bins 1 and 2 map to cell 1.
  const double want = std::ceil(length / hmin);
  const std::int32_t bins = want >= 1048576.0 ? 1048576 : std::max<std::int32_t>(1, static_cast<std::int32_t>(want));
  ax.inv_bin = static_cast<double>(bins) / length;
  ax.bin_cell.resize(static_cast<std::size_t>(bins));
  std::int32_t i = 0;
  // The bin starts increase, so i only moves forward: the table costs O(bins + n). The cap i < n -
  // 2 keeps the last bin on the last cell.
  for (std::int32_t m = 0; m < bins; ++m) {
    const double start = x[0] + static_cast<double>(m) / ax.inv_bin;
    while (i < n - 2 && x[i + 1] <= start) ++i;
    ax.bin_cell[static_cast<std::size_t>(m)] = i;
  }
  // The cubic's derivative weights at both ends of each cell whose ends have two neighbours.
  ax.hermite.assign(6 * static_cast<std::size_t>(n - 1), 0.0);
  // Three-point derivative weights at x[j] for uneven spacing. Example: hm = hp = 1 gives -0.5, 0
  // and 0.5, the central difference.
  auto deriv = [x](std::int32_t j, double w[3]) {
    const double hm = x[j] - x[j - 1];
    const double hp = x[j + 1] - x[j];
    w[0] = -hp / (hm * (hm + hp));
    w[1] = (hp - hm) / (hm * hp);
    w[2] = hm / (hp * (hm + hp));
  };
  for (std::int32_t c = 1; c + 2 < n; ++c) {
    const double h = x[c + 1] - x[c];
    double w0[3], w1[3];
    deriv(c, w0);
    deriv(c + 1, w1);
    // e[0..2] weight points c - 1 to c + 1 (derivative at the cell's left end) and e[3..5] weight
    // points c to c + 2 (right end), each scaled by the cell width h.
    double* e = &ax.hermite[6 * static_cast<std::size_t>(c)];
    for (int q = 0; q < 3; ++q) {
      e[q] = h * w0[q];
      e[3 + q] = h * w1[q];
    }
  }
  return ax;
}

// Lowercases the name and returns the lowercase form of the match. On failure the message lists
// every name of kGridFrames in order.
std::string check_frame(std::string_view frame) {
  std::string f(frame);
  for (char& ch : f) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string names;
  for (const dededudo::Frame g : kGridFrames) {
    const char* name = flcommon::name_in(dededudo::kFrameNames, g);
    if (f == name) return f;
    names += (names.empty() ? "" : ", ") + std::string(name);
  }
  throw std::invalid_argument("grid: unknown frame \"" + std::string(frame) + "\" (" + names + ")");
}

void Grid::set_frame(std::string_view frame) { frame_ = check_frame(frame); }

// Throws whenever uniform_ is false, naming the caller's operation in the message.
void Grid::require_uniform(const char* what) const {
  if (!uniform_)
    throw std::invalid_argument(std::string(what) +
                                ": the classic lookup needs the program's uniform grid of cells; this grid has "
                                "stretched axes (use the accurate lookups: linear or cubic)");
}

// Widens the store's float positions gri_px, gri_py and gri_pz to double. They must already be
// set; read and from_arrays call build_axes just before this.
void Grid::build_accurate_axes() {
  const float* p[3] = {g_.gri_px, g_.gri_py, g_.gri_pz};
  const std::int32_t n[3] = {g_.nx, g_.ny, g_.nz};
  const char* names[3] = {"x", "y", "z"};
  for (int a = 0; a < 3; ++a) {
    std::vector<double> v(static_cast<std::size_t>(n[a]));
    for (std::int32_t i = 0; i < n[a]; ++i) v[static_cast<std::size_t>(i)] = static_cast<double>(p[a][i]);
    axes_[a] = make_grid_axis(v.data(), n[a], names[a]);
  }
}

// A grid built from arrays makes its store form lazily, once, under call_once, so concurrent const
// callers share one build. A grid read from a file returns g_ as it is.
const DimGrid& Grid::store() const {
  if (!holds_arrays()) return g_;
  std::call_once(*store_once_, [this] { store_from_arrays(g_, arrays_, 0); });
  return g_;
}

// i, j and k are zero-based. The array layout indexes i + nx * (j + ny * k) with a nonzero hole
// meaning no data. The store is indexed one-based through point() with flag component 3. On false,
// v is left untouched.
bool Grid::point_value(std::int32_t i, std::int32_t j, std::int32_t k, float v[3]) const {
  if (holds_arrays()) {
    const std::size_t p = static_cast<std::size_t>(i) +
                          static_cast<std::size_t>(g_.nx) *
                              (static_cast<std::size_t>(j) + static_cast<std::size_t>(g_.ny) * static_cast<std::size_t>(k));
    if (arrays_.hole != nullptr && arrays_.hole[p] != 0) return false;
    for (int c = 0; c < 3; ++c) v[c] = arrays_.b[c][p];
    return true;
  }
  const float* q = g_.vxyzm + 4 * g_.point(i + 1, j + 1, k + 1);
  if (q[3] == 0.0f) return false;
  for (int c = 0; c < 3; ++c) v[c] = q[c];
  return true;
}

// The outputs use the layout (i * ny + j) * nz + k, with z fastest. The store branch copies whole
// i-planes per chunk, since its points lie in that same order. The array branch writes each z run
// that arrays_in_z_runs hands it.
void Grid::export_fields(float* bx, float* by, float* bz, std::uint8_t* valid, int threads) const {
  const std::size_t nx = static_cast<std::size_t>(g_.nx), ny = static_cast<std::size_t>(g_.ny),
                    nz = static_cast<std::size_t>(g_.nz);
  float* out[3] = {bx, by, bz};
  if (!holds_arrays()) {
    flcommon::parallel_chunks(static_cast<std::int64_t>(nx), 1, threads, [&](std::int64_t a, std::int64_t e, int) {
      for (std::size_t q = static_cast<std::size_t>(a) * ny * nz; q < static_cast<std::size_t>(e) * ny * nz; ++q) {
        for (int c = 0; c < 3; ++c) out[c][q] = g_.vxyzm[4 * q + static_cast<std::size_t>(c)];
        valid[q] = g_.vxyzm[4 * q + 3] != 0.0f ? 1 : 0;
      }
    });
    return;
  }
  arrays_in_z_runs(arrays_, nx, ny, nz, threads,
                   [&](std::size_t i, std::size_t j, std::size_t k0, std::size_t nk, const float (*v)[3],
                       const std::uint8_t* hole) {
                     const std::size_t row = (i * ny + j) * nz + k0;
                     for (std::size_t k = 0; k < nk; ++k) {
                       for (int c = 0; c < 3; ++c) out[c][row + k] = v[k][c];
                       valid[row + k] = hole[k] == 0 ? 1 : 0;
                     }
                   });
}

// Dropping auto_once_ cancels any pending automatic fit, so a later settle_background does
// nothing.
void Grid::set_background(const Background& bg) {
  auto_once_.reset();
  apply_background(bg);
}

// Clears any residual now and arms a once flag; the automatic fit runs at the first
// settle_background.
void Grid::set_background_auto() {
  if (empty()) throw std::invalid_argument("grid: a background needs a grid with points");
  apply_background(Background{});
  auto_once_ = std::make_unique<std::once_flag>();
}

void Grid::settle_background() const {
  if (!auto_once_) return;
  // call_once makes concurrent const callers fit only once.
  std::call_once(*auto_once_, [this] { apply_background(auto_background(*this)); });
}

// Builds value minus background for each data point, in a fresh zeroed block. Points without data
// stay zero. residual_ and background_ change only at the end, so a throw keeps the previous ones
// while res frees the new block.
void Grid::apply_background(const Background& bg) const {
  if (bg.kind == BackgroundKind::none) {
    residual_.reset();
    background_ = bg;  // none, or the record of an "auto" that turned the fit down
    return;
  }
  if (empty()) throw std::invalid_argument("grid: a background needs a grid with points");
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(bg.moment[a]) || !std::isfinite(bg.uniform[a]))
      throw std::invalid_argument("grid: the background's moment and uniform field must be finite");
  const std::size_t np = g_.npoints();
  // The values minus the background in the layout the grid holds (accurate_values()).
  const bool arrays = holds_arrays();
  // The array layout stores three component planes (a * np + pa); the store layout stores four
  // floats per point, with a flag at 3.
  float* r = grid_alloc<float>(arrays ? 3 * np : 4 * np);
  std::shared_ptr<const float> res(r, FreeBlock{});
  const std::int32_t nx = g_.nx, ny = g_.ny, nz = g_.nz;
  auto one = [&](std::int32_t i, std::int32_t j, std::int32_t k) {
    float v[3];
    if (!point_value(i, j, k, v)) return;  // stays 0, 0, 0 (with flag 0)
    const double p[3] = {axes_[0].pos[static_cast<std::size_t>(i)], axes_[1].pos[static_cast<std::size_t>(j)],
                         axes_[2].pos[static_cast<std::size_t>(k)]};
    double b[3];
    background_field(bg, p, b);
    const std::size_t q = g_.point(i + 1, j + 1, k + 1);
    const std::size_t pa = static_cast<std::size_t>(i) +
                           static_cast<std::size_t>(nx) *
                               (static_cast<std::size_t>(j) + static_cast<std::size_t>(ny) * static_cast<std::size_t>(k));
    for (int a = 0; a < 3; ++a) {
      const double d = static_cast<double>(v[a]) - b[a];
      // Narrowing to float can overflow to infinity even when d is finite, and the check below
      // catches that too.
      const float f = static_cast<float>(d);
      if (!std::isfinite(f))
        throw std::invalid_argument("grid: the background is not finite at grid point (" + std::to_string(i) +
                                    ", " + std::to_string(j) + ", " + std::to_string(k) +
                                    "), which has data (a dipole centred on a grid point)");
      if (arrays) {
        r[static_cast<std::size_t>(a) * np + pa] = f;
      } else {
        r[4 * q + static_cast<std::size_t>(a)] = f;
      }
    }
    if (!arrays) r[4 * q + 3] = 1.0f;
  };
  // The points in the order the grid holds them (each point's value is its own).
  if (arrays) {
    for (std::int32_t k = 0; k < nz; ++k)
      for (std::int32_t j = 0; j < ny; ++j)
        for (std::int32_t i = 0; i < nx; ++i) one(i, j, k);
  } else {
    for (std::int32_t i = 0; i < nx; ++i)
      for (std::int32_t j = 0; j < ny; ++j)
        for (std::int32_t k = 0; k < nz; ++k) one(i, j, k);
  }
  residual_ = std::move(res);
  background_ = bg;
}

// Rejects 0, negative values, infinities and NaN.
void check_rint(float rint) {
  if (!std::isfinite(rint) || !(rint > 0.0f))
    throw GridArgumentError("grid: the lookup radius rint must be a finite value above 0, got " +
                                std::to_string(rint));
}

namespace {
std::string text(float v) { return std::to_string(v); }
}  // namespace

void check_sizes(const std::int32_t n[3]) {
  const char* axis = "xyz";
  for (int a = 0; a < 3; ++a)
    if (n[a] < 1)
      throw GridArgumentError(std::string("grid: n") + axis[a] + " = " + std::to_string(n[a]) +
                              " is below 1 (the grid needs at least one point on each axis)");
  const long long np_all = static_cast<long long>(n[0]) * n[1] * n[2];
  if (np_all > 2147483647LL)
    throw GridArgumentError("grid: point count nx*ny*nz = " + std::to_string(np_all) + " exceeds 2147483647");
}

// hi > lo is not enough: the cell size in float can overflow or underflow. For example, lo = -3e38
// and hi = 3e38 give hi - lo = infinity.
void check_bounds(const std::int32_t n[3], const float lo[3], const float hi[3]) {
  const char* axis = "xyz";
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
}

namespace {
// The sizes, the bounds and the field values of a grid from arrays.
void check_from_arrays(std::int32_t nx, std::int32_t ny, std::int32_t nz, const float* bx, const float* by,
                       const float* bz, const std::uint8_t* valid, const float lo[3], const float hi[3]) {
  // The order of these checks decides which error a caller sees first: sizes, then field pointers,
  // then bound pointers, then the bounds themselves.
  const std::int32_t n[3] = {nx, ny, nz};
  check_sizes(n);
  if (bx == nullptr || by == nullptr || bz == nullptr)
    throw GridArgumentError("grid: the field arrays bx, by, bz must be given");
  if (lo == nullptr || hi == nullptr) throw GridArgumentError("grid: the bounds lo and hi must be given");
  check_bounds(n, lo, hi);
  const std::size_t np = static_cast<std::size_t>(n[0]) * static_cast<std::size_t>(n[1]) * static_cast<std::size_t>(n[2]);
  // Values that are not finite are rare: a vector scan of the components first, the search point by
  // point for the first one (with data) only when there is one.
  if (!any_not_finite(bx, np) && !any_not_finite(by, np) && !any_not_finite(bz, np)) return;
  const float* comp[3] = {bx, by, bz};
  static const char* const names[3] = {"bx", "by", "bz"};
  for (std::size_t p = 0; p < np; ++p) {
    if (valid != nullptr && valid[p] == 0) continue;
    for (int c = 0; c < 3; ++c) {
      if (std::isfinite(comp[c][p])) continue;
      const std::int64_t q = static_cast<std::int64_t>(p);
      // p decodes with z fastest, as p = (i * ny + j) * nz + k. Example: ny = 3, nz = 4 and p = 17
      // give (1, 1, 1).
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

void set_store_box(DimGrid& g, std::int32_t nx, std::int32_t ny, std::int32_t nz, const float lo[3],
                   const float hi[3]) {
  g.nx = nx;
  g.ny = ny;
  g.nz = nz;
  // The store's fields are set here; no arrays are allocated.
  g.nbvec = 0;  // not read from a file
  g.x1 = lo[0];
  g.x2 = hi[0];
  g.y1 = lo[1];
  g.y2 = hi[1];
  g.z1 = lo[2];
  g.z2 = hi[2];
}

// Allocates only nval, vxyzm and grid_v0, all zeroed. The three extra value arrays of a 7-value
// file are left as they were.
void start_store(DimGrid& g, std::int32_t nx, std::int32_t ny, std::int32_t nz, const float lo[3], const float hi[3]) {
  const std::size_t np = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
  set_store_box(g, nx, ny, nz, lo, hi);
  g.nval = grid_alloc<std::int32_t>(np);
  g.vxyzm = grid_alloc<float>(4 * np);
  g.grid_v0 = grid_alloc<float>(np);
}

void Grid::set_rint(float rint) {
  check_rint(rint);
  rint_ = rint;
}

// Checks the input, then fills the store in parallel chunks of 65,536 points. The input index p is
// used directly as the store index, and row gaps cover all np points. The lookup radius is
// assigned after validation, so it is never invalid.
Grid Grid::from_arrays(std::int32_t nx, std::int32_t ny, std::int32_t nz, const float* bx, const float* by,
                       const float* bz, const std::uint8_t* valid, const float lo[3], const float hi[3], float rint,
                       int threads) {
  check_from_arrays(nx, ny, nz, bx, by, bz, valid, lo, hi);
  check_rint(rint);
  const std::size_t np = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);

  Grid out;
  DimGrid& g = out.g_;
  start_store(g, nx, ny, nz, lo, hi);
  flcommon::parallel_chunks(static_cast<std::int64_t>(np), 1 << 16, threads, [&](std::int64_t a, std::int64_t e, int) {
    for (std::size_t p = static_cast<std::size_t>(a); p < static_cast<std::size_t>(e); ++p) {
      // A null valid array means every point has data.
      const bool has = valid == nullptr || valid[p] != 0;
      // A point without data keeps finite values only: the lookup multiplies them by a zero flag.
      const bool finite = std::isfinite(bx[p]) && std::isfinite(by[p]) && std::isfinite(bz[p]);
      g.vxyzm[4 * p] = finite ? bx[p] : 0.0f;
      g.vxyzm[4 * p + 1] = finite ? by[p] : 0.0f;
      g.vxyzm[4 * p + 2] = finite ? bz[p] : 0.0f;
      g.vxyzm[4 * p + 3] = has ? 1.0f : 0.0f;
      g.nval[p] = has ? 1 : 0;
    }
  });
  build_row_gaps(g, threads, np);
  build_axes(g);
  out.build_accurate_axes();
  out.rint_ = rint;
  return out;
}

// Each axis needs at least two points. An axis is uniform when every point lies within 1e-4 * d of
// p[0] + i * d. Once one axis fails that test, later axes skip it but are still built.
bool grid_axes(const std::int32_t n[3], const double* const ax[3], GridAxis axes[3], float lo[3], float hi[3]) {
  const char* names[3] = {"x", "y", "z"};
  bool uniform = true;
  for (int a = 0; a < 3; ++a) {
    if (n[a] < 2)
      throw std::invalid_argument(std::string("grid: the ") + names[a] + " axis needs at least 2 points, got " +
                                  std::to_string(n[a]));
    axes[a] = make_grid_axis(ax[a], n[a], names[a]);
    const double* p = ax[a];
    const std::int32_t m = n[a];
    const double d = (p[m - 1] - p[0]) / static_cast<double>(m - 1);
    for (std::int32_t i = 0; i < m && uniform; ++i)
      if (!(std::fabs(p[i] - (p[0] + static_cast<double>(i) * d)) <= 1.0e-4 * d)) uniform = false;
    // The bounds extend half an end cell past each end. Example x = {0, 1, 2}: lo = -0.5 and hi =
    // 2.5, and (hi - lo) / 3 = 1 matches the spacing.
    lo[a] = static_cast<float>(p[0] - 0.5 * (p[1] - p[0]));
    hi[a] = static_cast<float>(p[m - 1] + 0.5 * (p[m - 1] - p[m - 2]));
  }
  return uniform;
}

// Overwrites the store's axis positions, narrowed to float. The gri arrays must already hold n[a]
// floats each; from_axes calls this after from_arrays, which runs build_axes.
void put_stretched_axes(DimGrid& g, const GridAxis axes[3]) {
  float* store_axes[3] = {g.gri_px, g.gri_py, g.gri_pz};
  for (int a = 0; a < 3; ++a)
    for (std::int32_t i = 0; i < axes[a].n(); ++i)
      store_axes[a][i] = static_cast<float>(axes[a].pos[static_cast<std::size_t>(i)]);
}

// Goes through from_arrays using the derived bounds. Stretched axes then replace the store's
// positions, and the double-precision axes replace the ones from_arrays built from floats, even on
// a uniform grid.
Grid Grid::from_axes(std::int32_t nx, std::int32_t ny, std::int32_t nz, const float* bx, const float* by,
                     const float* bz, const std::uint8_t* valid, const double* x, const double* y, const double* z,
                     float rint, int threads) {
  const std::int32_t n[3] = {nx, ny, nz};
  const double* ax[3] = {x, y, z};
  GridAxis axes[3];
  float lo[3], hi[3];
  const bool uniform = grid_axes(n, ax, axes, lo, hi);
  Grid out = from_arrays(nx, ny, nz, bx, by, bz, valid, lo, hi, rint, threads);
  if (!uniform) put_stretched_axes(out.g_, axes);
  out.uniform_ = uniform;
  for (int a = 0; a < 3; ++a) out.axes_[a] = std::move(axes[a]);
  return out;
}

}  // namespace grid3d
