// The polar cap's quadrature and the radial flux through it.
#include "trace_KV/topology.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "topology_frames.hpp"

namespace tracekv {

namespace {
using namespace topology_detail;
}  // namespace

// Builds a quadrature over a polar cap whose edge is given per MLT sector by a boundary latitude,
// and sums a field's radial part over its nodes to give the flux through the cap. cap_quadrature
// splits each of n_mlt sectors into n_lat Gauss-Legendre nodes in u = sin(|lat|), running from
// sin(boundary) to 1, and n_phi midpoint nodes in MLT. It turns the nodes from SM into the grid
// frame with sm_points. Each sector's weights sum to its area. radial_flux needs the field sampled
// at those nodes, in the same order as the weights.
CapQuadrature cap_quadrature(const double* lat_b, std::int64_t n_mlt, bool north, double r, const FrameAt& where,
                             int n_lat, int n_phi) {
  if (n_mlt < 1 || n_lat < 1 || n_lat > 64 || n_phi < 1)
    throw std::invalid_argument("cap_quadrature: n_mlt, n_lat (1..64) and n_phi must be at least 1");
  if (!std::isfinite(r) || !(r > 0.0)) throw std::invalid_argument("cap_quadrature: r must be finite and above 0");
  // Gauss-Legendre nodes and weights on [-1, 1] by Newton's iteration on P_n.
  std::vector<double> gx(static_cast<std::size_t>(n_lat)), gw(static_cast<std::size_t>(n_lat));
  for (int i = 0; i < n_lat; ++i) {
    // The first guess sits near the i-th root. For n_lat = 1 it is cos(pi/2) = 0, which is already
    // the root of P_1.
    double x = std::cos(std::numbers::pi * (i + 0.75) / (n_lat + 0.5));
    double dp = 1.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = x;
      for (int k = 2; k <= n_lat; ++k) {
        const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
        p0 = p1, p1 = p2;
      }
      // This is the derivative from the last two recurrence values: P_n' = n(x P_n - P_{n-1})/(x^2
      // - 1).
      dp = n_lat * (x * p1 - p0) / (x * x - 1.0);
      const double dx = p1 / dp;
      x -= dx;
      if (std::fabs(dx) < 1e-16) break;
    }
    gx[static_cast<std::size_t>(i)] = x;
    // Check with n_lat = 1: x = 0 and dp = 1, so the weight is 2, the length of [-1, 1].
    gw[static_cast<std::size_t>(i)] = 2.0 / ((1.0 - x * x) * dp * dp);
  }
  CapQuadrature q;
  const double dphi = 2.0 * std::numbers::pi / static_cast<double>(n_mlt);
  double area = 0.0;
  std::vector<double> rr, la, mt, w;
  for (std::int64_t k = 0; k < n_mlt; ++k) {
    const double b = lat_b[k];
    // A bad boundary makes the whole area NaN, which later sums cannot undo. Its sector adds no
    // nodes, so the node count drops.
    if (!std::isfinite(b) || b < 0.0 || b > 90.0) {
      area = kNaN;
      continue;
    }
    const double u0 = std::sin(b / kDeg);  // sin(|lat|) from u0 to 1
    // The area element is r^2 du dphi. With b = 60, u0 is about 0.866, so the sector adds about
    // 0.134 r^2 dphi.
    area += r * r * dphi * (1.0 - u0);
    for (int i = 0; i < n_lat; ++i) {
      const double u = 0.5 * (1.0 - u0) * gx[static_cast<std::size_t>(i)] + 0.5 * (1.0 + u0);
      // The min keeps rounding above 1 out of asin.
      const double lat = std::asin(std::min(1.0, u)) * kDeg;
      for (int j = 0; j < n_phi; ++j) {
        // Sector k is centred on MLT 24k/n_mlt. With n_mlt = 24, k = 0 and n_phi = 1, m = 0 and
        // the sector spans -0.5 to 0.5 hours.
        const double m = 24.0 * (static_cast<double>(k) + (j + 0.5) / n_phi - 0.5) / static_cast<double>(n_mlt);
        rr.push_back(r);
        la.push_back(north ? lat : -lat);
        mt.push_back(m);
        w.push_back(r * r * 0.5 * (1.0 - u0) * gw[static_cast<std::size_t>(i)] * dphi / n_phi);
      }
    }
  }
  q.area = area;
  q.nodes.resize(3 * rr.size());
  sm_points(rr.data(), la.data(), mt.data(), static_cast<std::int64_t>(rr.size()), where, q.nodes.data(), 1);
  q.weight = std::move(w);
  return q;
}

double radial_flux(const float* nodes, const double* weight, std::int64_t n, const float* f, const std::uint8_t* ok) {
  double sum = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    // One node flagged 0 in ok turns the whole flux into NaN rather than a partial sum.
    if (ok != nullptr && ok[i] == 0) return kNaN;
    const double x = nodes[3 * i], y = nodes[3 * i + 1], z = nodes[3 * i + 2];
    const double rn = std::sqrt(x * x + y * y + z * z);
    const double bx = f[3 * i], by = f[3 * i + 1], bz = f[3 * i + 2];
    const double br = (bx * x + by * y + bz * z) / rn;
    sum += weight[i] * br;
  }
  return sum;
}

}  // namespace tracekv
