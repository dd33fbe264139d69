// Records of the field-line file: the count record (I6) and the point record (3F10.4, 3F10.1).
//
// The fixed fields are written without printf per number and give exactly printf's text: a 32-bit
// float times 10 or 10000 is exact in a double, so rounding that product to an integer with ties
// to even gives the field's digits; the sign is the float's sign bit (a negative value that rounds
// to zero keeps its minus sign).  Values beyond the fast range go through the general formatter.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/format.hpp"

namespace tracekv {

// Write v as F(w).(d), d = 1 or 4, into out[0, w).  The fast route takes |v| below 1e11 (any
// value that can fit a field of 10); other values go through the general formatter.
inline void put_fixed(char* out, float v, int w, int d) {
  const double scale = d == 4 ? 10000.0 : 10.0;
  const double t = static_cast<double>(v) * scale;
  if (!(std::fabs(t) < 1.0e15)) {  // NaN, infinities and huge values
    std::string s;
    flcommon::append_f(s, static_cast<double>(v), w, d);
    s.copy(out, static_cast<std::size_t>(w));
    return;
  }
  std::uint64_t n = static_cast<std::uint64_t>(std::fabs(std::nearbyint(t)));
  char buf[32];
  int pos = 32;
  for (int k = 0; k < d; ++k) {
    buf[--pos] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  buf[--pos] = '.';
  do {
    buf[--pos] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  if (std::signbit(v)) buf[--pos] = '-';
  const int len = 32 - pos;
  if (len > w) {
    std::memset(out, '*', static_cast<std::size_t>(w));
    return;
  }
  std::memset(out, ' ', static_cast<std::size_t>(w - len));
  std::memcpy(out + (w - len), buf + pos, static_cast<std::size_t>(len));
}

// Whether v's F10.(d) text (d = 1 or 4) fits its field: finite, and no more digits than the field
// holds (a value that does not fit is written as asterisks, which no reader takes back).
inline bool fits_fixed10(float v, int d) {
  if (!std::isfinite(v)) return false;
  const double t = std::nearbyint(std::fabs(static_cast<double>(v)) * (d == 4 ? 10000.0 : 10.0));
  return t < (std::signbit(v) ? 1.0e8 : 1.0e9);
}

// The first of L lines (points xyz and fields b, offsets o) with a value that the point record
// cannot hold, or -1; at is set to that value's point (counted over all lines).
inline std::int64_t first_unwritable_line(const float* xyz, const float* b, const std::int64_t* o, std::int64_t L,
                                          std::int64_t& at) {
  for (std::int64_t k = 0; k < L; ++k)
    for (std::int64_t q = o[k]; q < o[k + 1]; ++q)
      for (int c = 0; c < 3; ++c)
        if (!fits_fixed10(xyz[3 * q + c], 4) || !fits_fixed10(b[3 * q + c], 1)) {
          at = q;
          return k;
        }
  return -1;
}

// Append v as F(w).(d) with d = 1 or 4.
inline void append_fixed(std::string& out, float v, int w, int d) {
  char field[32];
  put_fixed(field, v, w, d);
  out.append(field, static_cast<std::size_t>(w));
}

inline void append_count_record(std::string& out, std::int32_t lt) {
  flcommon::append_i(out, lt, 6);
  out.push_back('\n');
}

inline void append_point_record(std::string& out, float x, float y, float z, float bx, float by, float bz) {
  char line[61];
  put_fixed(line, x, 10, 4);
  put_fixed(line + 10, y, 10, 4);
  put_fixed(line + 20, z, 10, 4);
  put_fixed(line + 30, bx, 10, 1);
  put_fixed(line + 40, by, 10, 1);
  put_fixed(line + 50, bz, 10, 1);
  line[60] = '\n';
  out.append(line, sizeof line);
}

// One block: the count record, then n point records from xyz[3 * q ..] and b[3 * q ..].
inline void append_block(std::string& out, const float* xyz, const float* b, std::int64_t n) {
  append_count_record(out, static_cast<std::int32_t>(n));
  for (std::int64_t q = 0; q < n; ++q)
    append_point_record(out, xyz[3 * q], xyz[3 * q + 1], xyz[3 * q + 2], b[3 * q], b[3 * q + 1], b[3 * q + 2]);
}

}  // namespace tracekv
