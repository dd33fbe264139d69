// Filling a grid's store straight from a file's arrays (grid_fill.hpp): the fill.
#include "read_3D_grid/grid_fill.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/parallel.hpp"
#include "grid_internal.hpp"
#include "grid_parse.hpp"
#include "grid_values.hpp"

namespace grid3d {

namespace {
using namespace fill_detail;
}  // namespace

// Allocates the interleaved store's count, four-float and grid_v0 arrays, then walks the grid's
// X-fastest arrays in Z runs and writes each point into the Z-fastest store. Finally it builds the
// row gap tables over every point. grid_v0 is only allocated here, so it stays zeroed.
void store_from_arrays(DimGrid& g, const FieldArrays& a, int threads) {
  const std::size_t np = g.npoints();
  try {
    g.nval = grid_alloc<std::int32_t>(np);
    g.vxyzm = grid_alloc<float>(4 * np);
    g.grid_v0 = grid_alloc<float>(np);
    const std::size_t ny = static_cast<std::size_t>(g.ny), nz = static_cast<std::size_t>(g.nz);
    // A negative thread count is clamped to 0, which resolves to all cores.
    const int t = flcommon::resolve_threads(std::max(threads, 0));
    arrays_in_z_runs(a, static_cast<std::size_t>(g.nx), ny, nz, t,
                     [&](std::size_t i, std::size_t j, std::size_t k0, std::size_t nk, const float (*v)[3],
                         const std::uint8_t* hole) {
                       // The store is Z fastest: point (i, j, k) sits at (i*ny + j)*nz + k. For
                       // example, with ny=3, nz=4, i=1, j=2 and k0=0, row is 20 and the run's four
                       // floats start at vxyzm + 80.
                       const std::size_t row = (i * ny + j) * nz + k0;
                       float* out = g.vxyzm + 4 * row;
                       std::int32_t* cnt = g.nval + row;
                       for (std::size_t k = 0; k < nk; ++k) {
                         // A nonzero hole mark means the point has no data: its fourth float is 0
                         // and its count is 0, while its x, y and z are still copied.
                         const bool has = hole[k] == 0;
                         float* q = out + 4 * k;
                         q[0] = v[k][0];
                         q[1] = v[k][1];
                         q[2] = v[k][2];
                         q[3] = has ? 1.0f : 0.0f;
                         cnt[k] = has ? 1 : 0;
                       }
                     });
    // filled is np, so every row of the store is scanned for gaps.
    build_row_gaps(g, t, np);
  } catch (...) {
    // build_row_gaps may have allocated one of its two tables before failing. All five arrays are
    // released and nulled so that g's per-point arrays are left nullptr.
    for (void** p : {reinterpret_cast<void**>(&g.nval), reinterpret_cast<void**>(&g.vxyzm),
                     reinterpret_cast<void**>(&g.grid_v0), reinterpret_cast<void**>(&g.row_gap_span),
                     reinterpret_cast<void**>(&g.rows_gap_sum)}) {
      grid_free(*p);
      *p = nullptr;
    }
    throw;
  }
}

// Checks the axes and arguments, then holds three zeroed float arrays (b_), one per component,
// with X fastest, then Y, then Z. They are filled by put, put_file_run or the file readers, and
// handed over by finish.
GridFill::GridFill(std::int32_t nx, std::int32_t ny, std::int32_t nz, const double* x, const double* y,
                   const double* z, float rint, int threads)
    : n_{nx, ny, nz}, rint_(rint), threads_(flcommon::resolve_threads(std::max(threads, 0))) {
  // The checks and bounds of Grid::from_axes, then those of Grid::from_arrays, in their order.
  const double* ax[3] = {x, y, z};
  // uniform_ is true when every axis is evenly spaced; otherwise finish copies the stretched
  // positions into the store.
  uniform_ = grid_axes(n_, ax, axes_, lo_, hi_);
  check_sizes(n_);
  check_bounds(n_, lo_, hi_);
  check_rint(rint);
  const std::size_t np = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
  // Zeroed and untouched until written: the pages are had as the values come.
  try {
    // A failed allocation frees what was made and rethrows; the destructor does not run for a
    // constructor that throws.
    for (float*& b : b_) b = grid_alloc<float>(np);
  } catch (...) {
    for (float*& b : b_) grid_free(b);
    throw;
  }
}

// After finish, b_ and hole_ have been exchanged to nullptr, so a finished fill frees nothing
// here.
GridFill::~GridFill() {
  for (float* b : b_) grid_free(b);
  grid_free(hole_);
}

// The per-point hole marks are made on first need, zeroed. call_once gives all parallel workers
// the same single array. Bit 1 means the mask says no data, and bit 2 means a component is not
// finite.
std::uint8_t* GridFill::holes() {
  std::call_once(hole_once_, [this] {
    hole_ = grid_alloc<std::uint8_t>(static_cast<std::size_t>(n_[0]) * static_cast<std::size_t>(n_[1]) *
                                     static_cast<std::size_t>(n_[2]));
  });
  return hole_;
}

void GridFill::mark_range(int c, std::size_t p0, std::size_t p1) {
  const float* v = b_[c];
  // A quick scan first, so that a range of finite values never allocates the hole array.
  if (!any_not_finite(v + p0, p1 - p0)) return;
  std::uint8_t* h = holes();
  for (std::size_t p = p0; p < p1; ++p)
    if (!std::isfinite(v[p])) h[p] |= 2;
}

// Copies a box of whole X rows, rows j0..j1 and planes k0..k1 (half open), from three strided
// sources. step[0], step[1] and step[2] are the byte steps per X point, per row and per plane,
// counted from the box's first row.
void GridFill::put(const FillSource comp[3], const FillSource* valid, std::int32_t j0, std::int32_t j1,
                   std::int32_t k0, std::int32_t k1, double factor) {
  if (finished_) throw std::logic_error("grid fill: the grid was already finished");
  // Empty ranges pass this check; they are accepted and then add nothing.
  if (j0 < 0 || j1 > n_[1] || j0 > j1 || k0 < 0 || k1 > n_[2] || k0 > k1)
    throw std::invalid_argument("grid fill: rows " + std::to_string(j0) + ".." + std::to_string(j1) + " or planes " +
                                std::to_string(k0) + ".." + std::to_string(k1) + " lie beyond the grid");
  const FillSource::Type t = comp[0].type;
  for (int c = 0; c < 3; ++c) {
    if (comp[c].data == nullptr) throw std::invalid_argument("grid fill: a field component is missing");
    if (comp[c].type != t || t == FillSource::Type::u8)
      throw std::invalid_argument("grid fill: the field components must all be 32-bit or all 64-bit reals");
  }
  if (valid != nullptr && (valid->data == nullptr || valid->type != FillSource::Type::u8))
    throw std::invalid_argument("grid fill: the data mask must be an array of bytes");
  // An empty box returns after every argument check, without counting any points as given.
  if (j0 == j1 || k0 == k1) return;
  const std::size_t nx = static_cast<std::size_t>(n_[0]), ny = static_cast<std::size_t>(n_[1]);
  const std::int64_t rows_j = j1 - j0;
  const std::int64_t rows = rows_j * (k1 - k0);
  // Each chunk of rows holds about kReadPoints points, and at least one row.
  flcommon::parallel_chunks(rows, std::max<std::int64_t>(1, kReadPoints / static_cast<std::int64_t>(nx)), threads_,
                            [&](std::int64_t ra, std::int64_t rb, int) {
    for (std::int64_t r = ra; r < rb; ++r) {
      // Rows of the box are numbered with j fastest. With rows_j=3, r=7 gives jj=1 and kk=2.
      const std::int64_t jj = r % rows_j, kk = r / rows_j;
      // With nx=10, ny=4, j0=1, jj=1, k0=0 and kk=2, at = 10*(2 + 8) = 100.
      const std::size_t at = nx * (static_cast<std::size_t>(j0 + jj) + ny * static_cast<std::size_t>(k0 + kk));
      for (int c = 0; c < 3; ++c) {
        const char* src = static_cast<const char*>(comp[c].data) + jj * comp[c].step[1] + kk * comp[c].step[2];
        float* const out[1] = {b_[c]};
        // Converts the row's nx values, spaced step[0] bytes apart, into b_[c] from point at.
        convert(t, false, src, nx, out, 1, at, factor, comp[c].step[0]);
        mark_range(c, at, at + nx);
      }
      if (valid != nullptr) {
        const char* m = static_cast<const char*>(valid->data) + jj * valid->step[1] + kk * valid->step[2];
        for (std::size_t i = 0; i < nx; ++i)
          if (m[static_cast<std::ptrdiff_t>(i) * valid->step[0]] == 0) holes()[at + i] |= 1;
      }
    }
  });
  // given_ counts the points written per component; finish requires each count to equal the point
  // count.
  for (std::atomic<std::uint64_t>& g : given_) g += nx * static_cast<std::uint64_t>(rows);
}

// Splits the grid's points into chunks over the workers. It hands fn the chunk's point range, that
// worker's buffer, the chunk's file offset and its byte count; the file holds per_point values of
// size bytes for each point, in point order.
template <typename Fn>
void GridFill::read_runs(const FileValues& f, std::size_t per_point, std::size_t size, Fn fn) {
  if (finished_) throw std::logic_error("grid fill: the grid was already finished");
  if (f.fd < 0 || f.offset < 0) throw std::invalid_argument("grid fill: the file and offset must be given");
  const std::int64_t np = static_cast<std::int64_t>(n_[0]) * n_[1] * n_[2];
  // Chunks of about 1 MB of the file's bytes, so that a chunk read into a buffer stays in the cache.
  const std::int64_t chunk = std::max<std::int64_t>(1, (kReadPoints * 4) / static_cast<std::int64_t>(per_point * size));
  // One buffer per worker, indexed by the w that parallel_chunks passes, so no two chunks share a
  // buffer at the same time.
  const int workers = flcommon::parallel_workers(np, chunk, threads_);
  std::vector<std::vector<char>> bufs(static_cast<std::size_t>(workers));
  flcommon::parallel_chunks(np, chunk, threads_, [&](std::int64_t a, std::int64_t e, int w) {
    const std::size_t bytes = static_cast<std::size_t>(e - a) * per_point * size;
    std::vector<char>& buf = bufs[static_cast<std::size_t>(w)];
    // Buffers only grow, so each is reused across that worker's chunks.
    if (buf.size() < bytes) buf.resize(bytes);
    fn(static_cast<std::size_t>(a), static_cast<std::size_t>(e), buf.data(),
       f.offset + a * static_cast<std::int64_t>(per_point * size), bytes);
  });
}

// Puts count points from point first: a single component (what 0 to 2), interleaved x, y, z
// vectors (3), or mask bytes (4).
void GridFill::put_file_run(int what, const void* bytes, std::size_t first, std::size_t count, FillSource::Type type,
                            bool swap, double factor) {
  if (finished_) throw std::logic_error("grid fill: the grid was already finished");
  if (what < 0 || what > 4) throw std::invalid_argument("grid fill: a run is of a component (0-2), vectors (3) or a mask (4)");
  if ((what == 4) != (type == FillSource::Type::u8))
    throw std::invalid_argument(what == 4 ? "grid fill: the data mask must be bytes" : "grid fill: field values must be real");
  const std::size_t np = static_cast<std::size_t>(n_[0]) * static_cast<std::size_t>(n_[1]) * static_cast<std::size_t>(n_[2]);
  // The test count > np - first cannot overflow, unlike first + count > np.
  if (first > np || count > np - first) throw std::invalid_argument("grid fill: a run of points beyond the grid");
  const char* in = static_cast<const char*>(bytes);
  const std::size_t a = first, e = first + count;
  if (what == 4) {
    for (std::size_t p = a; p < e; ++p)
      if (in[p - a] == 0) holes()[p] |= 1;
    return;
  }
  // Only 32-bit floats with no swap and a factor of 1 can be copied as they stand.
  const bool plain = type == FillSource::Type::f32 && !swap && factor == 1.0;
  if (what == 3) {
    if (plain) {
      split_vectors(reinterpret_cast<const float*>(in), count, b_[0] + a, b_[1] + a, b_[2] + a);
    } else {
      // Each value is type_size bytes; the interleaved values go in turn to the three outputs.
      convert(type, swap, in, count, b_, 3, a, factor, static_cast<std::ptrdiff_t>(type_size(type)));
    }
    for (int c = 0; c < 3; ++c) {
      mark_range(c, a, e);
      given_[c] += count;
    }
    return;
  }
  if (plain) {
    // The copy is skipped when the run already lies at its place in b_, since memcpy onto itself
    // is undefined.
    if (in != reinterpret_cast<const char*>(b_[what] + a)) std::memcpy(b_[what] + a, in, 4 * count);
  } else {
    float* const out[1] = {b_[what]};
    convert(type, swap, in, count, out, 1, a, factor, static_cast<std::ptrdiff_t>(type_size(type)));
  }
  mark_range(what, a, e);
  given_[what] += count;
}

// Reads interleaved x, y, z values for every point, one chunk per worker, each chunk put as
// vectors as soon as it is read.
void GridFill::read_vectors(const FileValues& f, double factor) {
  if (f.type == FillSource::Type::u8) throw std::invalid_argument("grid fill: field vectors must be real");
  read_runs(f, 3, type_size(f.type), [&](std::size_t a, std::size_t e, char* buf, std::int64_t at, std::size_t bytes) {
    read_file_bytes(f.fd, buf, bytes, at);
    put_file_run(3, buf, a, e - a, f.type, f.swap, factor);
  });
}

// Reads one mask byte per point.
void GridFill::read_mask(const FileValues& f) {
  if (f.type != FillSource::Type::u8) throw std::invalid_argument("grid fill: the data mask must be bytes");
  read_runs(f, 1, 1, [&](std::size_t a, std::size_t e, char* buf, std::int64_t at, std::size_t bytes) {
    read_file_bytes(f.fd, buf, bytes, at);
    put_file_run(4, buf, a, e - a, f.type, false);
  });
}

// Checks that every component was fully given, settles the hole marks, and moves the arrays into a
// Grid. After this, every method of the fill throws.
Grid GridFill::finish() {
  if (finished_) throw std::logic_error("grid fill: the grid was already finished");
  const std::size_t nx = static_cast<std::size_t>(n_[0]), ny = static_cast<std::size_t>(n_[1]),
                    nz = static_cast<std::size_t>(n_[2]);
  const std::size_t np = nx * ny * nz;
  // For example, a grid of 1000 points with 999 values of component 1 throws.
  for (int c = 0; c < 3; ++c)
    if (given_[c].load() != np)
      throw std::logic_error("grid fill: " + std::to_string(given_[c].load()) + " values of component " + std::to_string(c) +
                             " were given for a grid of " + std::to_string(np) + " points");
  std::int32_t* row_holes = nullptr;
  // hole_ is still null when no point was masked or found non-finite, so no per-row pass is
  // needed.
  if (hole_ != nullptr) {
    // Per X row: the dropped points counted, the marks made 0 or 1, the values of a point whose field
    // is not finite zeroed (a point without data keeps finite values only), and the first and last
    // hole of the row.
    row_holes = grid_alloc<std::int32_t>(2 * ny * nz);
    const std::int64_t rows = static_cast<std::int64_t>(ny * nz);
    // Counters are kept per worker, so the chunks never share one.
    const int workers = flcommon::parallel_workers(rows, 1024, threads_);
    std::vector<std::int64_t> lost(static_cast<std::size_t>(workers), 0), any(static_cast<std::size_t>(workers), 0);
    flcommon::parallel_chunks(rows, 1024, threads_, [&](std::int64_t ra, std::int64_t rb, int w) {
      for (std::int64_t r = ra; r < rb; ++r) {
        std::uint8_t* h = hole_ + static_cast<std::size_t>(r) * nx;
        // A row without holes keeps first = nx and last = -1.
        std::int32_t first = static_cast<std::int32_t>(nx), last = -1;
        for (std::size_t i = 0; i < nx; ++i) {
          if (h[i] == 0) continue;
          // Only a point that had data but an unfinite value counts as dropped; a mark of 3 was
          // already left out by the mask.
          if (h[i] == 2) ++lost[static_cast<std::size_t>(w)];
          h[i] = 1;
          const std::size_t p = static_cast<std::size_t>(r) * nx + i;
          if (!(std::isfinite(b_[0][p]) && std::isfinite(b_[1][p]) && std::isfinite(b_[2][p])))
            for (float* b : b_) b[p] = 0.0f;
          if (first == static_cast<std::int32_t>(nx)) first = static_cast<std::int32_t>(i);
          last = static_cast<std::int32_t>(i);
        }
        row_holes[2 * r] = first;
        row_holes[2 * r + 1] = last;
        if (last >= 0) any[static_cast<std::size_t>(w)] = 1;
      }
    });
    for (std::int64_t v : lost) dropped_ += v;
    bool holes_at_all = false;
    for (std::int64_t v : any) holes_at_all |= v != 0;
    if (!holes_at_all) {  // every point has data after all
      grid_free(row_holes);
      row_holes = nullptr;
      grid_free(hole_);
      hole_ = nullptr;
    }
  }
  Grid out;
  DimGrid& g = out.g_;
  // set_store_box gives the store its sizes and box but no per-point arrays.
  set_store_box(g, n_[0], n_[1], n_[2], lo_, hi_);  // the per-point arrays are made on first use
  // Ownership moves to the Grid, and the nulled members leave the destructor nothing to free.
  out.arrays_.b[0] = std::exchange(b_[0], nullptr);
  out.arrays_.b[1] = std::exchange(b_[1], nullptr);
  out.arrays_.b[2] = std::exchange(b_[2], nullptr);
  out.arrays_.hole = std::exchange(hole_, nullptr);
  out.arrays_.row_holes = row_holes;
  finished_ = true;
  build_axes(g);
  // A stretched grid's positions replace the axes build_axes made.
  if (!uniform_) put_stretched_axes(g, axes_);
  out.uniform_ = uniform_;
  out.rint_ = rint_;
  for (int a = 0; a < 3; ++a) out.axes_[a] = std::move(axes_[a]);
  return out;
}

}  // namespace grid3d
