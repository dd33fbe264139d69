// The frame turning shared by the topology's entries: a grid frame and instant checked once, points
// turned to and from SM and GEO, and the magnetic and geographic coordinates of a point.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "common/parallel.hpp"
#include "dededudo/arrays.hpp"
#include "dededudo/frames.hpp"
#include "dededudo/time_param.hpp"
#include "trace_KV/topology.hpp"

namespace tracekv::topology_detail {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDeg = 180.0 / std::numbers::pi;

// Runs body(i) for i in 0..n-1 on `threads` workers (0: all cores), in fixed chunks; each i is
// written by one worker only, so the results do not depend on the count.
template <class Body>
void for_rows(std::int64_t n, int threads, Body body) {
  flcommon::parallel_chunks(n, 256, std::max(threads, 0), [&](std::int64_t a, std::int64_t b, int) {
    for (std::int64_t i = a; i < b; ++i) body(i);
  });
}

// The frame and instant, checked once, with the time parameters when there is an instant.
struct Turner {
  dededudo::Frame frame;
  bool has_instant;
  dededudo::TimeParams p{};

  explicit Turner(const FrameAt& w) : frame(w.frame), has_instant(w.has_instant) {
    using dededudo::Frame;
    if (frame != Frame::gsm && frame != Frame::sm && frame != Frame::gse && frame != Frame::geo)
      throw std::invalid_argument("topology: the grid's frame must be gsm, sm, gse or geo");
    if (has_instant) {
      const dededudo::Instant& t = w.instant;
      if (!dededudo::instant_valid(t))
        throw std::invalid_argument("topology: instant " + dededudo::instant_text(t) + " outside 1901..2099");
      p = dededudo::time_params(t.year, t.month, t.day, t.hour, t.minute, t.second);
    } else if (frame != Frame::sm) {
      throw std::invalid_argument(std::string("topology: a grid in ") + dededudo::frame_name(frame) +
                                  " needs an instant to give magnetic coordinates");
    }
  }
  // v (grid frame) in SM.
  void to_sm(float x, float y, float z, float& ox, float& oy, float& oz) const {
    if (frame == dededudo::Frame::sm) {
      ox = x, oy = y, oz = z;
      return;
    }
    dededudo::transform(p, frame, dededudo::Frame::sm, x, y, z, ox, oy, oz);
  }
  void from_sm(float x, float y, float z, float& ox, float& oy, float& oz) const {
    if (frame == dededudo::Frame::sm) {
      ox = x, oy = y, oz = z;
      return;
    }
    dededudo::transform(p, dededudo::Frame::sm, frame, x, y, z, ox, oy, oz);
  }
  // v (grid frame) in GEO; false without an instant.
  bool to_geo(float x, float y, float z, float& ox, float& oy, float& oz) const {
    if (!has_instant) return false;
    if (frame == dededudo::Frame::geo) {
      ox = x, oy = y, oz = z;
      return true;
    }
    dededudo::transform(p, frame, dededudo::Frame::geo, x, y, z, ox, oy, oz);
    return true;
  }
};

// Latitude (degrees) and the azimuth angle atan2(y, x) (radians) of a vector.
inline void lat_az(float x, float y, float z, double& lat, double& az) {
  const double dx = x, dy = y, dz = z;
  const double rho = std::sqrt(dx * dx + dy * dy);
  lat = std::atan2(dz, rho) * kDeg;
  az = std::atan2(dy, dx);
}

inline void coordinates(const Turner& t, const double* v, double& mlat, double& mlt, double& glat, double& glon) {
  mlat = mlt = glat = glon = kNaN;
  if (!std::isfinite(v[0])) return;
  const float x = static_cast<float>(v[0]), y = static_cast<float>(v[1]), z = static_cast<float>(v[2]);
  float sx, sy, sz;
  t.to_sm(x, y, z, sx, sy, sz);
  double az;
  lat_az(sx, sy, sz, mlat, az);
  mlt = std::fmod(az * (12.0 / std::numbers::pi) + 36.0, 24.0);
  float gx, gy, gz;
  if (t.to_geo(x, y, z, gx, gy, gz)) {
    lat_az(gx, gy, gz, glat, az);
    glon = az * kDeg;
    if (glon <= -180.0) glon += 360.0;
  }
}

}  // namespace tracekv::topology_detail
