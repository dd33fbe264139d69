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
#include "trace_KV/line_format.hpp"
#include "read_3D_grid/dim_grid.hpp"
#include "sweep_parallel.hpp"
#include "trace_KV/epoch.hpp"
#include "trace_KV/tracer.hpp"

namespace flxz {

void progress_lines(const tracekv::SweepSeed& s) {
  if (s.it != 0) return;
  if (s.ir == 2) flcommon::print_line(flcommon::free_line("Yi=", s.y));
  flcommon::print_line(flcommon::free_line("    ir=", s.ir));
  // Shown as it happens, also in a log file or a pipe: the sweep's progress.
  std::fflush(stdout);
}

namespace {

// One block of the plain sweep: the count record and the joined points, the minus half-line
// reversed, then the plus one, each with the field looked up there.
void append_block(std::string& out, const float* xm, const float* ym, const float* zm,
                  std::int32_t lm, const float* xp, const float* yp, const float* zp, std::int32_t lp) {
  tracekv::append_count_record(out, lm + lp);
  auto point = [&](float x, float y, float z) {
    float bx = 0.0f, by = 0.0f, bz = 0.0f;
    std::int32_t iout = 0;
    grid3d::give_model_b(x, y, z, bx, by, bz, iout);
    if (iout == 1) bx = by = bz = 0.0f;
    tracekv::append_point_record(out, x, y, z, bx, by, bz);
  };
  for (std::int32_t n = lm; n >= 1; --n) point(xm[n - 1], ym[n - 1], zm[n - 1]);
  for (std::int32_t n = 1; n <= lp; ++n) point(xp[n - 1], yp[n - 1], zp[n - 1]);
}

// The plain sequential sweep: the program's reference, through the public tracer entry points.
std::int32_t sweep_plain(std::FILE* out, float r0) {
  std::vector<float> xxp(1000), yyp(1000), zzp(1000), xxm(1000), yym(1000), zzm(1000);
  std::int32_t nltot = 0;
  std::string buf;
  for (const tracekv::SweepSeed& s : tracekv::sweep_seed_points()) {
    progress_lines(s);
    float bx = 0.0f, by = 0.0f, bz = 0.0f;
    std::int32_t iout = 0;
    grid3d::give_model_b(s.x, s.y, s.z, bx, by, bz, iout);
    if (iout == 1) continue;
    std::int32_t lp = 0, lm = 0;
    tracekv::trace_kv(s.x, s.y, s.z, 1.0f, r0, xxp, yyp, zzp, lp);
    tracekv::trace_kv(s.x, s.y, s.z, -1.0f, r0, xxm, yym, zzm, lm);
    if (lp == 0 && lm == 0) continue;
    buf.clear();
    append_block(buf, xxm.data(), yym.data(), zzm.data(), lm, xxp.data(), yyp.data(), zzp.data(), lp);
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
