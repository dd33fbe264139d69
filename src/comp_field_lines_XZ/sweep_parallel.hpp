// Start points and the parallel sweep.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "trace_KV/tracer_core.hpp"

namespace flxz {

inline constexpr int kStartPoints = 5430;

struct StartPoint {
  float xi, yi, zi;
  std::int32_t j, ir, it;
};

// The start points in sweep order.
std::vector<StartPoint> start_points();
// The "Yi=" and "ir=" lines due before this start point.
void progress_lines(const StartPoint& s);
// One block: count record and the joined points, the minus half-line reversed, then the plus one.
// Fields already looked up at a point (b*[n].known) are written as they are; others are looked up.
void append_block(std::string& out, const float* xm, const float* ym, const float* zm,
                  const tracekv::PointField* bm, std::int32_t lm, const float* xp, const float* yp,
                  const float* zp, const tracekv::PointField* bp, std::int32_t lp);

// The sweep with `threads` trace workers (0: all cores); output identical to the plain sweep.
std::int32_t sweep_parallel(std::FILE* out, float r0, int threads);

}  // namespace flxz

namespace flxz {
// Half-lines that the last parallel sweep traced again because their probe differed.
std::int64_t& last_sweep_retraced();
// Field lookups that the last parallel sweep's workers made.
std::int64_t& last_sweep_lookups();
}  // namespace flxz
