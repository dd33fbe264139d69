// Points carried along a centred dipole between the body and the ionosphere (ionosphere.hpp).
#include "trace_KV/ionosphere.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace tracekv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The unit axis of m (m checked finite and non-zero by the callers).
void unit_axis(const double m[3], double a[3]) {
  const double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  for (int k = 0; k < 3; ++k) a[k] = m[k] / len;
}

void check_moment(const double m[3]) {
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(m[k])) throw std::invalid_argument("the dipole moment has a component that is not finite");
  if (m[0] == 0.0 && m[1] == 0.0 && m[2] == 0.0) throw std::invalid_argument("the dipole moment is zero");
}

}  // namespace

void dipole_carry_point(const double p[3], const double m[3], double r_to, double out[3]) {
  out[0] = out[1] = out[2] = kNaN;
  if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) return;
  double a[3];
  unit_axis(m, a);
  const double r2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  if (!(r2 > 0.0)) return;
  const double r = std::sqrt(r2);
  // The point's parts along the axis and across it.
  const double z = p[0] * a[0] + p[1] * a[1] + p[2] * a[2];
  double q[3] = {p[0] - z * a[0], p[1] - z * a[1], p[2] - z * a[2]};
  const double rho = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  const double s2 = rho * rho / r2;          // sin^2(theta)
  const double s2_to = s2 * (r_to / r);      // kept: sin^2(theta) / r
  if (!(s2_to <= 1.0)) return;               // the line turns back below r_to
  if (z == 0.0 && r_to < r) return;          // on the equator: no hemisphere to go to
  const double c_to = std::copysign(std::sqrt(1.0 - s2_to), z);
  const double rho_to = r_to * std::sqrt(s2_to);
  // Across the axis: the point's own direction (none on the axis).
  double e[3] = {0.0, 0.0, 0.0};
  if (rho > 0.0)
    for (int k = 0; k < 3; ++k) e[k] = q[k] / rho;
  for (int k = 0; k < 3; ++k) out[k] = r_to * c_to * a[k] + rho_to * e[k];
}

void dipole_carry(const double* xyz, std::int64_t n, const double m[3], double r_to, double* out) {
  check_moment(m);
  if (!(std::isfinite(r_to) && r_to > 0.0))
    throw std::invalid_argument("the radius to carry to must be finite and above 0, not " + std::to_string(r_to));
  if (n < 0 || (n > 0 && (xyz == nullptr || out == nullptr)))
    throw std::invalid_argument("dipole_carry: a negative count or a null array");
  for (std::int64_t i = 0; i < n; ++i) {
    const double p[3] = {xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]};
    dipole_carry_point(p, m, r_to, out + 3 * i);
  }
}

double dipole_apex(const double p[3], const double m[3]) {
  check_moment(m);
  double a[3];
  unit_axis(m, a);
  const double r2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  if (!(r2 > 0.0)) return kNaN;
  const double z = p[0] * a[0] + p[1] * a[1] + p[2] * a[2];
  const double rho2 = r2 - z * z;
  if (!(rho2 > 0.0)) return std::numeric_limits<double>::infinity();
  return r2 * std::sqrt(r2) / rho2;
}

}  // namespace tracekv
