// Angle utilities and Euler-angle interpolation (see dededudo/angles.hpp).
#include "dededudo/angles.hpp"

#include <cmath>

namespace dededudo {

void cp_angle_and_ratio(float ux, float uy, float uz, float vx, float vy, float vz, float& angle,
                        float& ratio) {
  const double dux = ux, duy = uy, duz = uz;
  const double dvx = vx, dvy = vy, dvz = vz;
  const double ru = std::sqrt(dux * dux + duy * duy + duz * duz);
  const double rv = std::sqrt(dvx * dvx + dvy * dvy + dvz * dvz);
  if (ru == 0.0 || rv == 0.0) {
    // No direction to measure from: a defined answer instead of a division by zero.
    angle = 0.0f;
    ratio = 0.0f;  // |u| / |v| when only u is zero; chosen when v is zero
    return;
  }
  ratio = static_cast<float>(ru / rv);
  const double dp = dux * dvx + duy * dvy + duz * dvz;
  double cot = dp / (ru * rv);
  // Keep the cosine strictly inside (-1, 1).
  if (std::signbit(cot)) {
    cot = cot + 1e-13;
  } else {
    cot = cot - 1e-13;
  }
  angle = static_cast<float>(std::acos(cot));
}

float rmodulo(float a, float p) {
  if (!(std::fabs(p) > 0.0f)) return a;
  const bool same_sign = (a > 0.0f && p > 0.0f) || (a < 0.0f && p < 0.0f);
  const float q = a / p;
  // 2^31 as a float; the truncated quotient must fit a 32-bit integer, minus 1.
  constexpr float kLimit = 2147483648.0f;
  if (q > -kLimit && q < kLimit) {
    std::int32_t ifloor = static_cast<std::int32_t>(q);
    if (!same_sign) ifloor = ifloor - 1;
    return a - static_cast<float>(ifloor) * p;
  }
  // Quotient beyond the integer range (or NaN): the exact remainder by the same rule.
  const float rem = std::fmod(a, p);
  return same_sign ? rem : rem + p;
}

std::int32_t imodulo(std::int32_t ia, std::int32_t ip) {
  if (ip == 0) return ia;
  const bool same_sign = (ia > 0 && ip > 0) || (ia < 0 && ip < 0);
  // In 64 bits the rule cannot overflow, and its result always lies within |ip| of 0.
  std::int64_t ifloor = static_cast<std::int64_t>(ia) / static_cast<std::int64_t>(ip);
  if (!same_sign) ifloor = ifloor - 1;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(ia) -
                                   static_cast<std::int64_t>(ip) * ifloor);
}

void cp_euler_interp(float a1, float b1, float c1, float a2, float b2, float c2, float ti, float dt,
                     float& ai, float& bi, float& ci) {
  if (dt == 0.0f) {
    // Both instants the same: the angles of the first.
    ai = rmodulo(a1, 360.0f);
    bi = rmodulo(b1, 360.0f);
    ci = rmodulo(c1, 360.0f);
    return;
  }
  const float diff_a = rmodulo(a2 - a1, 360.0f);
  float diff_b = b2 - b1;
  if (std::fabs(diff_b) > 180.0f) diff_b = diff_b < 0.0f ? diff_b + 360.0f : diff_b - 360.0f;
  float diff_c = c2 - c1;
  if (std::fabs(diff_c) > 180.0f) diff_c = diff_c < 0.0f ? diff_c + 360.0f : diff_c - 360.0f;

  ai = rmodulo(a1 + (diff_a * ti) / dt, 360.0f);
  bi = rmodulo(b1 + (diff_b * ti) / dt, 360.0f);
  ci = rmodulo(c1 + (diff_c * ti) / dt, 360.0f);
}

}  // namespace dededudo
