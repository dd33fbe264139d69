// Filling a grid's store straight from a file's arrays (grid_fill.hpp).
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

namespace grid3d {

void read_file_bytes(int fd, void* buf, std::size_t count, std::int64_t offset) {
  char* p = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, p + done, count - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "reading the file");
    }
    if (got == 0)
      throw FileCutError("the file ends at byte " + std::to_string(offset + static_cast<std::int64_t>(done)) +
                         ", inside values that run to byte " + std::to_string(offset + static_cast<std::int64_t>(count)));
    done += static_cast<std::size_t>(got);
  }
}

namespace {

std::size_t type_size(FillSource::Type t) {
  return t == FillSource::Type::f64 ? 8 : t == FillSource::Type::f32 ? 4 : 1;
}

// The value at p (a file's bytes, swapped when asked) as float, scaled as put() scales.
template <typename T, bool kSwap>
inline float file_value(const char* p) {
  T v;
  if (kSwap) {
    if constexpr (sizeof(T) == 4) {
      std::uint32_t u;
      std::memcpy(&u, p, 4);
      u = __builtin_bswap32(u);
      std::memcpy(&v, &u, 4);
    } else {
      std::uint64_t u;
      std::memcpy(&u, p, 8);
      u = __builtin_bswap64(u);
      std::memcpy(&v, &u, 8);
    }
  } else {
    std::memcpy(&v, p, sizeof(T));
  }
  return static_cast<float>(v);
}

// count points of per_point values (f32 or f64, swapped or not; value v at in + v * step bytes) to
// floats, value c of point q into out[c][at + q], scaled by factor when it is not 1.
template <typename T, bool kSwap>
void convert_run(const char* in, std::size_t count, std::ptrdiff_t step, float* const out[], std::size_t per_point,
                 std::size_t at, double factor) {
  for (std::size_t q = 0; q < count; ++q)
    for (std::size_t c = 0; c < per_point; ++c) {
      float v = file_value<T, kSwap>(in + static_cast<std::ptrdiff_t>(q * per_point + c) * step);
      if (factor != 1.0) v = static_cast<float>(static_cast<double>(v) * factor);
      out[c][at + q] = v;
    }
}

// step: bytes from one value to the next.
void convert(FillSource::Type t, bool swap, const char* in, std::size_t count, float* const out[],
             std::size_t per_point, std::size_t at, double factor, std::ptrdiff_t step) {
  if (t == FillSource::Type::f32) {
    if (swap) convert_run<float, true>(in, count, step, out, per_point, at, factor);
    else convert_run<float, false>(in, count, step, out, per_point, at, factor);
  } else {
    if (swap) convert_run<double, true>(in, count, step, out, per_point, at, factor);
    else convert_run<double, false>(in, count, step, out, per_point, at, factor);
  }
}

// This machine's float vectors (x, y, z per point) split into three arrays: four points at a time
// as three 16-byte loads, six shuffles and three stores (the compiler leaves a plain loop scalar at
// -O2; measured on a 256^3 .vti: 0.064-0.068 s against 0.068-0.073 s for the whole read).
void split_vectors(const float* in, std::size_t n, float* x, float* y, float* z) {
  std::size_t q = 0;
#if defined(__GNUC__) && !defined(__clang__)
  typedef float F4 __attribute__((vector_size(16)));
  typedef std::int32_t I4 __attribute__((vector_size(16)));
  for (; q + 4 <= n; q += 4) {
    F4 a, b, c;
    std::memcpy(&a, in + 3 * q, 16);      // x0 y0 z0 x1
    std::memcpy(&b, in + 3 * q + 4, 16);  // y1 z1 x2 y2
    std::memcpy(&c, in + 3 * q + 8, 16);  // z2 x3 y3 z3
    const F4 bc = __builtin_shuffle(b, c, I4{2, 1, 5, 4});   // x2 z1 x3 z2
    const F4 vx = __builtin_shuffle(a, bc, I4{0, 3, 4, 6});  // x0 x1 x2 x3
    const F4 ab = __builtin_shuffle(a, b, I4{1, 4, 7, 5});   // y0 y1 y2 z1
    const F4 vy = __builtin_shuffle(ab, c, I4{0, 1, 2, 6});  // y0 y1 y2 y3
    const F4 az = __builtin_shuffle(a, b, I4{2, 5, 0, 0});   // z0 z1 . .
    const F4 vz = __builtin_shuffle(az, c, I4{0, 1, 4, 7});  // z0 z1 z2 z3
    std::memcpy(x + q, &vx, 16);
    std::memcpy(y + q, &vy, 16);
    std::memcpy(z + q, &vz, 16);
  }
#endif
  for (; q < n; ++q) {
    x[q] = in[3 * q];
    y[q] = in[3 * q + 1];
    z[q] = in[3 * q + 2];
  }
}

// The byte order of n values of `size` bytes (4 or 8) at p reversed in place; 32-bit values four
// at a time with vector shifts.
void swap_bytes(char* p, std::size_t n, std::size_t size) {
  std::size_t q = 0;
  if (size == 4) {
#if defined(__GNUC__) && !defined(__clang__)
    typedef std::uint32_t U4 __attribute__((vector_size(16)));
    const U4 lo = {0xff00u, 0xff00u, 0xff00u, 0xff00u}, hi = {0xff0000u, 0xff0000u, 0xff0000u, 0xff0000u};
    for (; q + 4 <= n; q += 4) {
      U4 u;
      std::memcpy(&u, p + 4 * q, 16);
      u = (u << 24) | ((u << 8) & hi) | ((u >> 8) & lo) | (u >> 24);
      std::memcpy(p + 4 * q, &u, 16);
    }
#endif
    for (; q < n; ++q) {
      std::uint32_t u;
      std::memcpy(&u, p + 4 * q, 4);
      u = __builtin_bswap32(u);
      std::memcpy(p + 4 * q, &u, 4);
    }
  } else {
    for (; q < n; ++q) {
      std::uint64_t u;
      std::memcpy(&u, p + 8 * q, 8);
      u = __builtin_bswap64(u);
      std::memcpy(p + 8 * q, &u, 8);
    }
  }
}

// Whether |v_i - ref[i]| <= t (ref_step 1) or |v_i - ref[0]| <= t (ref_step 0) for the n values of
// T at v, v_i `step` bytes after v_(i-1), in T: false for a value that is not finite.  Adjacent
// values (step sizeof(T), as files hold them) go whole vectors at a time: -t <= d <= t is the same
// test as fabs(d) <= t, lane by lane.
template <typename T>
bool run_within(const char* v, std::ptrdiff_t step, const T* ref, std::size_t ref_step, std::size_t n, T t) {
  std::size_t q = 0;
  bool ok = true;
#if defined(__GNUC__) && !defined(__clang__)
  if (step == static_cast<std::ptrdiff_t>(sizeof(T))) {
    typedef T V __attribute__((vector_size(16)));
    typedef decltype(V{} < V{}) M;
    constexpr std::size_t kLanes = 16 / sizeof(T);
    V tv, rv;
    for (std::size_t l = 0; l < kLanes; ++l) {
      tv[l] = t;
      rv[l] = ref[0];
    }
    M acc = (tv == tv) | (tv != tv);  // every lane set
    for (; q + 2 * kLanes <= n; q += 2 * kLanes) {
      V a, b;
      std::memcpy(&a, v + q * sizeof(T), 16);
      std::memcpy(&b, v + (q + kLanes) * sizeof(T), 16);
      V ra = rv, rb = rv;
      if (ref_step != 0) {
        std::memcpy(&ra, ref + q, 16);
        std::memcpy(&rb, ref + q + kLanes, 16);
      }
      const V da = a - ra, db = b - rb;
      acc &= (da <= tv) & (da >= -tv) & (db <= tv) & (db >= -tv);
    }
    for (std::size_t l = 0; l < kLanes; ++l) ok &= acc[l] != 0;
  }
#endif
  for (; q < n; ++q) {
    T x;
    std::memcpy(&x, v + static_cast<std::ptrdiff_t>(q) * step, sizeof(T));
    const T d = x - ref[q * ref_step];
    ok &= std::fabs(d) <= t;
  }
  return ok;
}

// Points per chunk of a read from a file (1 MB of 32-bit values): small enough to stay in the cache
// between the read and the check, large enough that a read costs little more than its bytes.
constexpr std::int64_t kReadPoints = 1 << 18;

}  // namespace

// Sixteen values at a time in vector registers, as the compiler leaves the plain loop scalar at -O2
// (on a 256^3 real4 file the scalar scan cost a quarter of the whole read).
bool any_not_finite(const float* v, std::size_t n) {
  constexpr std::uint32_t kExp = 0x7f800000u;
  std::size_t q = 0;
  bool found = false;
#if defined(__GNUC__) && !defined(__clang__)
  typedef std::uint32_t U4 __attribute__((vector_size(16)));
  const U4 m = {kExp, kExp, kExp, kExp};
  U4 acc = {0, 0, 0, 0};
  for (; q + 16 <= n; q += 16) {
    U4 a, b, c, d;
    std::memcpy(&a, v + q, 16);
    std::memcpy(&b, v + q + 4, 16);
    std::memcpy(&c, v + q + 8, 16);
    std::memcpy(&d, v + q + 12, 16);
    acc |= reinterpret_cast<U4>((a & m) == m) | reinterpret_cast<U4>((b & m) == m) |
           reinterpret_cast<U4>((c & m) == m) | reinterpret_cast<U4>((d & m) == m);
  }
  found = (acc[0] | acc[1] | acc[2] | acc[3]) != 0;
#endif
  for (; q < n && !found; ++q) {
    std::uint32_t u;
    std::memcpy(&u, v + q, 4);
    found = (u & kExp) == kExp;
  }
  return found;
}

void store_from_arrays(DimGrid& g, const FieldArrays& a, int threads) {
  const std::size_t np = g.npoints();
  try {
    g.nval = grid_alloc<std::int32_t>(np);
    g.vxyzm = grid_alloc<float>(4 * np);
    g.grid_v0 = grid_alloc<float>(np);
    const std::size_t ny = static_cast<std::size_t>(g.ny), nz = static_cast<std::size_t>(g.nz);
    const int t = flcommon::resolve_threads(std::max(threads, 0));
    arrays_in_z_runs(a, static_cast<std::size_t>(g.nx), ny, nz, t,
                     [&](std::size_t i, std::size_t j, std::size_t k0, std::size_t nk, const float (*v)[3],
                         const std::uint8_t* hole) {
                       const std::size_t row = (i * ny + j) * nz + k0;
                       float* out = g.vxyzm + 4 * row;
                       std::int32_t* cnt = g.nval + row;
                       for (std::size_t k = 0; k < nk; ++k) {
                         const bool has = hole[k] == 0;
                         float* q = out + 4 * k;
                         q[0] = v[k][0];
                         q[1] = v[k][1];
                         q[2] = v[k][2];
                         q[3] = has ? 1.0f : 0.0f;
                         cnt[k] = has ? 1 : 0;
                       }
                     });
    build_row_gaps(g, t, np);
  } catch (...) {
    for (void** p : {reinterpret_cast<void**>(&g.nval), reinterpret_cast<void**>(&g.vxyzm),
                     reinterpret_cast<void**>(&g.grid_v0), reinterpret_cast<void**>(&g.row_gap_span),
                     reinterpret_cast<void**>(&g.rows_gap_sum)}) {
      grid_free(*p);
      *p = nullptr;
    }
    throw;
  }
}

GridFill::GridFill(std::int32_t nx, std::int32_t ny, std::int32_t nz, const double* x, const double* y,
                   const double* z, float rint, int threads)
    : n_{nx, ny, nz}, rint_(rint), threads_(flcommon::resolve_threads(std::max(threads, 0))) {
  // The checks and bounds of Grid::from_axes, then those of Grid::from_arrays, in their order.
  const double* ax[3] = {x, y, z};
  uniform_ = grid_axes(n_, ax, axes_, lo_, hi_);
  check_sizes(n_);
  check_bounds(n_, lo_, hi_);
  check_rint(rint);
  const std::size_t np = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
  // Zeroed and untouched until written: the pages are had as the values come.
  try {
    for (float*& b : b_) b = grid_alloc<float>(np);
  } catch (...) {
    for (float*& b : b_) grid_free(b);
    throw;
  }
}

GridFill::~GridFill() {
  for (float* b : b_) grid_free(b);
  grid_free(hole_);
}

std::uint8_t* GridFill::holes() {
  std::call_once(hole_once_, [this] {
    hole_ = grid_alloc<std::uint8_t>(static_cast<std::size_t>(n_[0]) * static_cast<std::size_t>(n_[1]) *
                                     static_cast<std::size_t>(n_[2]));
  });
  return hole_;
}

void GridFill::mark_range(int c, std::size_t p0, std::size_t p1) {
  const float* v = b_[c];
  if (!any_not_finite(v + p0, p1 - p0)) return;
  std::uint8_t* h = holes();
  for (std::size_t p = p0; p < p1; ++p)
    if (!std::isfinite(v[p])) h[p] |= 2;
}

void GridFill::put(const FillSource comp[3], const FillSource* valid, std::int32_t j0, std::int32_t j1,
                   std::int32_t k0, std::int32_t k1, double factor) {
  if (finished_) throw std::logic_error("grid fill: the grid was already finished");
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
  if (j0 == j1 || k0 == k1) return;
  const std::size_t nx = static_cast<std::size_t>(n_[0]), ny = static_cast<std::size_t>(n_[1]);
  const std::int64_t rows_j = j1 - j0;
  const std::int64_t rows = rows_j * (k1 - k0);
  flcommon::parallel_chunks(rows, std::max<std::int64_t>(1, kReadPoints / static_cast<std::int64_t>(nx)), threads_,
                            [&](std::int64_t ra, std::int64_t rb, int) {
    for (std::int64_t r = ra; r < rb; ++r) {
      const std::int64_t jj = r % rows_j, kk = r / rows_j;
      const std::size_t at = nx * (static_cast<std::size_t>(j0 + jj) + ny * static_cast<std::size_t>(k0 + kk));
      for (int c = 0; c < 3; ++c) {
        const char* src = static_cast<const char*>(comp[c].data) + jj * comp[c].step[1] + kk * comp[c].step[2];
        float* const out[1] = {b_[c]};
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
  for (std::atomic<std::uint64_t>& g : given_) g += nx * static_cast<std::uint64_t>(rows);
}

template <typename Fn>
void GridFill::read_runs(const FileValues& f, std::size_t per_point, std::size_t size, Fn fn) {
  if (finished_) throw std::logic_error("grid fill: the grid was already finished");
  if (f.fd < 0 || f.offset < 0) throw std::invalid_argument("grid fill: the file and offset must be given");
  const std::int64_t np = static_cast<std::int64_t>(n_[0]) * n_[1] * n_[2];
  // Chunks of about 1 MB of the file's bytes, so that a chunk read into a buffer stays in the cache.
  const std::int64_t chunk = std::max<std::int64_t>(1, (kReadPoints * 4) / static_cast<std::int64_t>(per_point * size));
  const int workers = flcommon::parallel_workers(np, chunk, threads_);
  std::vector<std::vector<char>> bufs(static_cast<std::size_t>(workers));
  flcommon::parallel_chunks(np, chunk, threads_, [&](std::int64_t a, std::int64_t e, int w) {
    const std::size_t bytes = static_cast<std::size_t>(e - a) * per_point * size;
    std::vector<char>& buf = bufs[static_cast<std::size_t>(w)];
    if (buf.size() < bytes) buf.resize(bytes);
    fn(static_cast<std::size_t>(a), static_cast<std::size_t>(e), buf.data(),
       f.offset + a * static_cast<std::int64_t>(per_point * size), bytes);
  });
}

void GridFill::put_file_run(int what, const void* bytes, std::size_t first, std::size_t count, FillSource::Type type,
                            bool swap, double factor) {
  if (finished_) throw std::logic_error("grid fill: the grid was already finished");
  if (what < 0 || what > 4) throw std::invalid_argument("grid fill: a run is of a component (0-2), vectors (3) or a mask (4)");
  if ((what == 4) != (type == FillSource::Type::u8))
    throw std::invalid_argument(what == 4 ? "grid fill: the data mask must be bytes" : "grid fill: field values must be real");
  const std::size_t np = static_cast<std::size_t>(n_[0]) * static_cast<std::size_t>(n_[1]) * static_cast<std::size_t>(n_[2]);
  if (first > np || count > np - first) throw std::invalid_argument("grid fill: a run of points beyond the grid");
  const char* in = static_cast<const char*>(bytes);
  const std::size_t a = first, e = first + count;
  if (what == 4) {
    for (std::size_t p = a; p < e; ++p)
      if (in[p - a] == 0) holes()[p] |= 1;
    return;
  }
  const bool plain = type == FillSource::Type::f32 && !swap && factor == 1.0;
  if (what == 3) {
    if (plain) {
      split_vectors(reinterpret_cast<const float*>(in), count, b_[0] + a, b_[1] + a, b_[2] + a);
    } else {
      convert(type, swap, in, count, b_, 3, a, factor, static_cast<std::ptrdiff_t>(type_size(type)));
    }
    for (int c = 0; c < 3; ++c) {
      mark_range(c, a, e);
      given_[c] += count;
    }
    return;
  }
  if (plain) {
    if (in != reinterpret_cast<const char*>(b_[what] + a)) std::memcpy(b_[what] + a, in, 4 * count);
  } else {
    float* const out[1] = {b_[what]};
    convert(type, swap, in, count, out, 1, a, factor, static_cast<std::ptrdiff_t>(type_size(type)));
  }
  mark_range(what, a, e);
  given_[what] += count;
}

void GridFill::read_vectors(const FileValues& f, double factor) {
  if (f.type == FillSource::Type::u8) throw std::invalid_argument("grid fill: field vectors must be real");
  read_runs(f, 3, type_size(f.type), [&](std::size_t a, std::size_t e, char* buf, std::int64_t at, std::size_t bytes) {
    read_file_bytes(f.fd, buf, bytes, at);
    put_file_run(3, buf, a, e - a, f.type, f.swap, factor);
  });
}

void GridFill::read_mask(const FileValues& f) {
  if (f.type != FillSource::Type::u8) throw std::invalid_argument("grid fill: the data mask must be bytes");
  read_runs(f, 1, 1, [&](std::size_t a, std::size_t e, char* buf, std::int64_t at, std::size_t bytes) {
    read_file_bytes(f.fd, buf, bytes, at);
    put_file_run(4, buf, a, e - a, f.type, false);
  });
}

Grid GridFill::finish() {
  if (finished_) throw std::logic_error("grid fill: the grid was already finished");
  const std::size_t nx = static_cast<std::size_t>(n_[0]), ny = static_cast<std::size_t>(n_[1]),
                    nz = static_cast<std::size_t>(n_[2]);
  const std::size_t np = nx * ny * nz;
  for (int c = 0; c < 3; ++c)
    if (given_[c].load() != np)
      throw std::logic_error("grid fill: " + std::to_string(given_[c].load()) + " values of component " + std::to_string(c) +
                             " were given for a grid of " + std::to_string(np) + " points");
  std::int32_t* row_holes = nullptr;
  if (hole_ != nullptr) {
    // Per X row: the dropped points counted, the marks made 0 or 1, the values of a point whose field
    // is not finite zeroed (a point without data keeps finite values only), and the first and last
    // hole of the row.
    row_holes = grid_alloc<std::int32_t>(2 * ny * nz);
    const std::int64_t rows = static_cast<std::int64_t>(ny * nz);
    const int workers = flcommon::parallel_workers(rows, 1024, threads_);
    std::vector<std::int64_t> lost(static_cast<std::size_t>(workers), 0), any(static_cast<std::size_t>(workers), 0);
    flcommon::parallel_chunks(rows, 1024, threads_, [&](std::int64_t ra, std::int64_t rb, int w) {
      for (std::int64_t r = ra; r < rb; ++r) {
        std::uint8_t* h = hole_ + static_cast<std::size_t>(r) * nx;
        std::int32_t first = static_cast<std::int32_t>(nx), last = -1;
        for (std::size_t i = 0; i < nx; ++i) {
          if (h[i] == 0) continue;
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
  set_store_box(g, n_[0], n_[1], n_[2], lo_, hi_);  // the per-point arrays are made on first use
  out.arrays_.b[0] = std::exchange(b_[0], nullptr);
  out.arrays_.b[1] = std::exchange(b_[1], nullptr);
  out.arrays_.b[2] = std::exchange(b_[2], nullptr);
  out.arrays_.hole = std::exchange(hole_, nullptr);
  out.arrays_.row_holes = row_holes;
  finished_ = true;
  build_axes(g);
  if (!uniform_) put_stretched_axes(g, axes_);
  out.uniform_ = uniform_;
  out.rint_ = rint_;
  for (int a = 0; a < 3; ++a) out.axes_[a] = std::move(axes_[a]);
  return out;
}

namespace {
template <typename T>
bool on_axis(const FillSource& c, std::int32_t ni, std::int32_t nj, std::int32_t nk, int axis, const double* pos,
             std::int32_t j0, std::int32_t k0, double tol) {
  const char* base = static_cast<const char*>(c.data);
  const T t = static_cast<T>(tol);
  std::vector<T> px(axis == 0 ? static_cast<std::size_t>(ni) : 1);  // the X axis in T
  if (axis == 0)
    for (std::int32_t i = 0; i < ni; ++i) px[static_cast<std::size_t>(i)] = static_cast<T>(pos[i]);
  bool ok = true;
  for (std::int32_t k = 0; k < nk && ok; ++k)
    for (std::int32_t j = 0; j < nj && ok; ++j) {
      const char* row = base + k * c.step[2] + j * c.step[1];
      if (axis == 0) {
        ok = run_within<T>(row, c.step[0], px.data(), 1, static_cast<std::size_t>(ni), t);
      } else {
        const T p = static_cast<T>(axis == 1 ? pos[j0 + j] : pos[k0 + k]);
        ok = run_within<T>(row, c.step[0], &p, 0, static_cast<std::size_t>(ni), t);
      }
    }
  return ok;
}
}  // namespace

bool coordinates_on_axis(const FillSource& c, std::int32_t ni, std::int32_t nj, std::int32_t nk, int axis,
                         const double* pos, std::int32_t j0, std::int32_t k0, double tol) {
  if (c.data == nullptr || pos == nullptr || axis < 0 || axis > 2 || c.type == FillSource::Type::u8)
    throw std::invalid_argument("coordinates_on_axis: a coordinate slab of 32- or 64-bit reals and an axis 0..2");
  return c.type == FillSource::Type::f32 ? on_axis<float>(c, ni, nj, nk, axis, pos, j0, k0, tol)
                                         : on_axis<double>(c, ni, nj, nk, axis, pos, j0, k0, tol);
}

namespace {
// Whether coordinate `axis` of the points of rows ra..rb-1 (row r = (j, k) = (r % ny, r / ny), X
// fastest) lies within tol of the axis, read from f into buf.
bool rows_on_axis(const FileValues& f, std::vector<char>& buf, std::int64_t ra, std::int64_t rb,
                  const std::int32_t n[3], int axis, const double* pos, double tol) {
  const std::int64_t nx = n[0];
  const std::size_t size = type_size(f.type);
  const std::size_t bytes = static_cast<std::size_t>((rb - ra) * nx) * size;
  if (buf.size() < bytes) buf.resize(bytes);
  read_file_bytes(f.fd, buf.data(), bytes, f.offset + ra * nx * static_cast<std::int64_t>(size));
  if (f.swap) swap_bytes(buf.data(), bytes / size, size);
  FillSource c;
  c.type = f.type;
  c.step[0] = static_cast<std::ptrdiff_t>(size);
  c.step[1] = static_cast<std::ptrdiff_t>(nx * static_cast<std::int64_t>(size));
  // The rows as slabs of one Z plane each (or its part).
  for (std::int64_t r = ra; r < rb;) {
    const std::int32_t j = static_cast<std::int32_t>(r % n[1]), k = static_cast<std::int32_t>(r / n[1]);
    const std::int32_t nj = static_cast<std::int32_t>(std::min<std::int64_t>(n[1] - j, rb - r));
    c.data = buf.data() + (r - ra) * nx * static_cast<std::int64_t>(size);
    if (!coordinates_on_axis(c, n[0], nj, 1, axis, pos, j, k, tol)) return false;
    r += nj;
  }
  return true;
}

void check_coordinate_file(const FileValues& f, const double* pos) {
  if (f.fd < 0 || f.offset < 0 || pos == nullptr || f.type == FillSource::Type::u8)
    throw std::invalid_argument("coordinates from a file: a file of 32- or 64-bit reals and the axis");
}
}  // namespace

int GridFill::read_components_on_axes(const FileValues comp[3], const FileValues coord[3], const double* const pos[3],
                                      const double tol[3], double factor) {
  if (finished_) throw std::logic_error("grid fill: the grid was already finished");
  for (int c = 0; c < 3; ++c) {
    if (comp[c].fd < 0 || comp[c].offset < 0 || comp[c].type == FillSource::Type::u8)
      throw std::invalid_argument("grid fill: a field component must be real, from a file and an offset");
    check_coordinate_file(coord[c], pos[c]);
  }
  const std::int64_t nx = n_[0], rows = static_cast<std::int64_t>(n_[1]) * n_[2];
  // Rows of about 1 MB of 32-bit values per chunk: each chunk reads its part of the three
  // components into the grid and its part of the three coordinates into a buffer, so that the
  // grid's fresh memory and the file's pages are worked on together.
  const std::int64_t chunk = std::max<std::int64_t>(1, kReadPoints / nx);
  const int workers = flcommon::parallel_workers(rows, chunk, threads_);
  std::vector<std::vector<char>> bufs(static_cast<std::size_t>(workers));
  std::atomic<int> off{3};  // the first axis found off (3: none)
  flcommon::parallel_chunks(rows, chunk, threads_, [&](std::int64_t ra, std::int64_t rb, int w) {
    std::vector<char>& buf = bufs[static_cast<std::size_t>(w)];
    const std::size_t a = static_cast<std::size_t>(ra * nx), e = static_cast<std::size_t>(rb * nx);
    for (int c = 0; c < 3; ++c) {
      const FileValues& f = comp[c];
      const std::size_t size = type_size(f.type);
      const std::size_t bytes = (e - a) * size;
      const std::int64_t at = f.offset + static_cast<std::int64_t>(a * size);
      if (buf.size() < bytes) buf.resize(bytes);
      // 32-bit values go straight into the grid (their bytes turned there when the file's order is
      // not this machine's); others through the buffer, converted.
      const bool direct = f.type == FillSource::Type::f32 && factor == 1.0;
      char* to = direct ? reinterpret_cast<char*>(b_[c] + a) : buf.data();
      read_file_bytes(f.fd, to, bytes, at);
      if (direct && f.swap) swap_bytes(to, e - a, 4);
      put_file_run(c, to, a, e - a, f.type, f.swap && !direct, factor);
    }
    for (int ax = 0; ax < 3; ++ax) {
      if (ax >= off.load(std::memory_order_relaxed)) break;
      if (!rows_on_axis(coord[ax], buf, ra, rb, n_, ax, pos[ax], tol[ax])) {
        int cur = off.load();
        while (ax < cur && !off.compare_exchange_weak(cur, ax)) {
        }
      }
    }
  });
  const int found = off.load();
  return found == 3 ? -1 : found;
}

}  // namespace grid3d
