// Frame turning for the topology: points on a sphere given in SM coordinates, and footpoints'
// magnetic and geographic coordinates.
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

// Turns points given as radius, magnetic latitude and MLT into float Cartesian points in the
// grid's frame. It also turns footpoints in the grid frame into magnetic and geographic
// coordinates. Each function builds one Turner before touching any row. The Turner throws on a
// frame other than gsm, sm, gse or geo, and on a non-SM frame with no instant. Rows are split over
// threads with for_rows.
void sm_points(const double* rr, const double* mlat, const double* mlt, std::int64_t n, const FrameAt& where,
               float* out, int threads) {
  const Turner turn(where);
  if (n > 0 && (rr == nullptr || mlat == nullptr || mlt == nullptr || out == nullptr))
    throw std::invalid_argument("sm_points: null arrays");
  // Every point is checked before any is written, so a non-finite point throws with out untouched.
  for (std::int64_t i = 0; i < n; ++i)
    if (!std::isfinite(rr[i]) || !std::isfinite(mlat[i]) || !std::isfinite(mlt[i]))
      throw std::invalid_argument("sm_points: point " + std::to_string(i) + " is not finite");
  for_rows(n, threads, [&](std::int64_t i) {
    // MLT 12 maps to azimuth 0 and MLT 0 to -pi, so midnight lies on the negative x axis of SM.
    const double lat = mlat[i] / kDeg, phi = (mlt[i] - 12.0) * (std::numbers::pi / 12.0);
    const double c = rr[i] * std::cos(lat);
    const float x = static_cast<float>(c * std::cos(phi)), y = static_cast<float>(c * std::sin(phi)),
                z = static_cast<float>(rr[i] * std::sin(lat));
    turn.from_sm(x, y, z, out[3 * i], out[3 * i + 1], out[3 * i + 2]);
  });
}

void foot_coordinates(const double* xyz, std::int64_t n, const FrameAt& where, double* mlat, double* mlt,
                      double* glat, double* glon, int threads) {
  const Turner turn(where);
  // A row whose first component is not finite stays all NaN. Without an instant, glat and glon
  // stay NaN.
  for_rows(n, threads, [&](std::int64_t i) { coordinates(turn, xyz + 3 * i, mlat[i], mlt[i], glat[i], glon[i]); });
}

}  // namespace tracekv
