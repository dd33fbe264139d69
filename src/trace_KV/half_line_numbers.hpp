// Small helpers shared by the half-line integrator and the accurate seed engine.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace tracekv::half_line_detail {

inline double norm3(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// A double with all its digits, for messages.
inline std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace tracekv::half_line_detail
