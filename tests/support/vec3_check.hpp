// 64-bit three-vector arithmetic for tests that rebuild reference frames and axes independently
// of the 32-bit library code: scalar and vector products, normalisation, widening of a 32-bit
// vector.
#pragma once

#include <array>
#include <cmath>

namespace fltest {

using D3 = std::array<double, 3>;

inline double dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline D3 cross(const D3& a, const D3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline D3 unit(const D3& a) {
  const double n = std::sqrt(dot(a, a));
  return {a[0] / n, a[1] / n, a[2] / n};
}

inline D3 wide(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

}  // namespace fltest
