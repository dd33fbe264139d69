// The sweep of start points and the line blocks.
//
// 5430 start points on circles of radius 2..20 RE (step 2) at angles 0..360 degrees (step 2) in the
// planes Y = -0.5, 0, 0.5.  Through each start point with a field, two half-lines are traced
// (dir = +1, then -1), joined from the far end of the minus half-line to the far end of the plus
// half-line, and written as one block: the count record, then one point record per joined point
// with the field there (0, 0, 0 where the lookup gives none).
#include <cmath>
#include <string>
#include <vector>

#include "common/channels.hpp"
#include "common/format.hpp"
#include "driver.hpp"
#include "line_format.hpp"
#include "read_3D_grid/dim_grid.hpp"
#include "sweep_parallel.hpp"
#include "trace_KV/epoch.hpp"
#include "trace_KV/tracer.hpp"

namespace flxz {

std::vector<StartPoint> start_points() {
  std::vector<StartPoint> pts;
  pts.reserve(kStartPoints);
  for (std::int32_t j = -1; j <= 1; ++j) {
    const float yi = static_cast<float>(j) * 0.5f;
    for (std::int32_t ir = 2; ir <= 20; ir += 2) {
      for (std::int32_t it = 0; it <= 360; it += 2) {
        const float a = (static_cast<float>(it) * 3.14159f) / 180.0f;
        StartPoint s;
        s.xi = static_cast<float>(ir) * std::cos(a);
        s.yi = yi;
        s.zi = static_cast<float>(ir) * std::sin(a);
        s.j = j;
        s.ir = ir;
        s.it = it;
        pts.push_back(s);
      }
    }
  }
  return pts;
}

void progress_lines(const StartPoint& s) {
  if (s.it != 0) return;
  if (s.ir == 2) flcommon::print_line(flcommon::free_line("Yi=", s.yi));
  flcommon::print_line(flcommon::free_line("    ir=", s.ir));
  // Shown as it happens, also in a log file or a pipe: the sweep's progress.
  std::fflush(stdout);
}

void append_block(std::string& out, const float* xm, const float* ym, const float* zm,
                  const tracekv::PointField* bm, std::int32_t lm, const float* xp, const float* yp,
                  const float* zp, const tracekv::PointField* bp, std::int32_t lp) {
  append_count_record(out, lm + lp);
  auto point = [&](float x, float y, float z, const tracekv::PointField* known) {
    float bx = 0.0f, by = 0.0f, bz = 0.0f;
    std::int32_t iout = 0;
    if (known != nullptr && known->known) {
      bx = known->bx;
      by = known->by;
      bz = known->bz;
      iout = known->iout;
    } else {
      grid3d::give_model_b(x, y, z, bx, by, bz, iout);
    }
    if (iout == 1) bx = by = bz = 0.0f;
    append_point_record(out, x, y, z, bx, by, bz);
  };
  for (std::int32_t n = lm; n >= 1; --n) point(xm[n - 1], ym[n - 1], zm[n - 1], bm ? &bm[n - 1] : nullptr);
  for (std::int32_t n = 1; n <= lp; ++n) point(xp[n - 1], yp[n - 1], zp[n - 1], bp ? &bp[n - 1] : nullptr);
}

namespace {

// The plain sequential sweep: the program's reference, through the public tracer entry points.
std::int32_t sweep_plain(std::FILE* out, float r0) {
  std::vector<float> xxp(1000), yyp(1000), zzp(1000), xxm(1000), yym(1000), zzm(1000);
  std::int32_t nltot = 0;
  std::string buf;
  for (const StartPoint& s : start_points()) {
    progress_lines(s);
    float bx = 0.0f, by = 0.0f, bz = 0.0f;
    std::int32_t iout = 0;
    grid3d::give_model_b(s.xi, s.yi, s.zi, bx, by, bz, iout);
    if (iout == 1) continue;
    std::int32_t lp = 0, lm = 0;
    tracekv::trace_kv(s.xi, s.yi, s.zi, 1.0f, r0, xxp, yyp, zzp, lp);
    tracekv::trace_kv(s.xi, s.yi, s.zi, -1.0f, r0, xxm, yym, zzm, lm);
    if (lp == 0 && lm == 0) continue;
    buf.clear();
    append_block(buf, xxm.data(), yym.data(), zzm.data(), nullptr, lm, xxp.data(), yyp.data(), zzp.data(),
                 nullptr, lp);
    std::fwrite(buf.data(), 1, buf.size(), out);
    nltot += 1;
  }
  return nltot;
}

}  // namespace

std::int32_t sweep(std::FILE* out, float r0, const SweepOptions& opt) {
  if (opt.plain) return sweep_plain(out, r0);
  return sweep_parallel(out, r0, opt.threads);
}

}  // namespace flxz
