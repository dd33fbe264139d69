// Whether a file's coordinate arrays lie on the grid's axes, and the fill that checks them as it
// reads its components.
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
