// A file's values as the store's floats: reads at an offset, conversion, byte swaps, the scan for
// values that are not finite.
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

namespace fill_detail {

std::size_t type_size(FillSource::Type t) {
  return t == FillSource::Type::f64 ? 8 : t == FillSource::Type::f32 ? 4 : 1;
}

namespace {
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

}  // namespace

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

}  // namespace fill_detail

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

}  // namespace grid3d
