// The sweep of start points and the line blocks.
//
// 5430 start points on circles of radius 2..20 RE (step 2) at angles 0..360 degrees (step 2) in the
// planes Y = -0.5, 0, 0.5.  Through each start point with a field, two half-lines are traced
// (dir = +1, then -1), joined from the far end of the minus half-line to the far end of the plus
// half-line, and written as one block: the count record, then one point record per joined point
// with the field there (0, 0, 0 where the lookup gives none).  The step factor ds3 carries from one
// half-line to the next in sweep order.
//
// Two ways give the same bytes: the seed engine (workers tracing ahead, confirmed in order), and
// the plain reference (--plain): the tracer's parts with the plain lookup, one lookup at a time.
#include <cstdio>
#include <string>
#include <vector>

#include "common/channels.hpp"
#include "common/format.hpp"
#include "driver.hpp"
#include "read_3D_grid/lookup.hpp"
#include "trace_KV/line_format.hpp"
#include "trace_KV/tracer_core.hpp"

namespace flxz {

void progress_lines(const tracekv::SweepSeed& s) {
  if (s.it != 0) return;
  if (s.ir == 2) flcommon::print_line(flcommon::free_line("Yi=", s.y));
  flcommon::print_line(flcommon::free_line("    ir=", s.ir));
  // Shown as it happens, also in a log file or a pipe: the sweep's progress.
  std::fflush(stdout);
}

namespace {

// The plain lookup on the program's grid.
struct PlainField {
  const grid3d::Grid* g;
  void operator()(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout) const {
    grid3d::lookup_plain(g->store(), g->rint(), x, y, z, bx, by, bz, iout);
  }
};

// One block of the plain sweep: the count record and the joined points, the minus half-line
// reversed, then the plus one, each with the field looked up there.
void append_block(std::string& out, const PlainField& f, const float* xm, const float* ym, const float* zm,
                  std::int32_t lm, const float* xp, const float* yp, const float* zp, std::int32_t lp) {
  tracekv::append_count_record(out, lm + lp);
  auto point = [&](float x, float y, float z) {
    float bx = 0.0f, by = 0.0f, bz = 0.0f;
    std::int32_t iout = 0;
    f(x, y, z, bx, by, bz, iout);
    if (iout == 1) bx = by = bz = 0.0f;
    tracekv::append_point_record(out, x, y, z, bx, by, bz);
  };
  for (std::int32_t n = lm; n >= 1; --n) point(xm[n - 1], ym[n - 1], zm[n - 1]);
  for (std::int32_t n = 1; n <= lp; ++n) point(xp[n - 1], yp[n - 1], zp[n - 1]);
}

// The plain sequential sweep: the program's reference.
void sweep_plain(const grid3d::Grid& g, std::FILE* out, float r0, SweepResult& res) {
  const PlainField f{&g};
  std::vector<float> xxp(tracekv::kBufferSize), yyp(tracekv::kBufferSize), zzp(tracekv::kBufferSize);
  std::vector<float> xxm(tracekv::kBufferSize), yym(tracekv::kBufferSize), zzm(tracekv::kBufferSize);
  tracekv::TraceParams p;
  p.r0 = r0;
  std::string buf;
  for (const tracekv::SweepSeed& s : tracekv::sweep_seed_points()) {
    progress_lines(s);
    float bx = 0.0f, by = 0.0f, bz = 0.0f;
    std::int32_t iout = 0;
    f(s.x, s.y, s.z, bx, by, bz, iout);
    if (iout == 1) continue;
    std::int32_t lp = 0, lm = 0;
    PlainField fc = f;
    tracekv::trace_half_line(fc, res.ds3, s.x, s.y, s.z, 1.0f, p, {xxp.data(), yyp.data(), zzp.data()}, lp);
    tracekv::trace_half_line(fc, res.ds3, s.x, s.y, s.z, -1.0f, p, {xxm.data(), yym.data(), zzm.data()}, lm);
    if (lp == 0 && lm == 0) continue;
    buf.clear();
    append_block(buf, f, xxm.data(), yym.data(), zzm.data(), lm, xxp.data(), yyp.data(), zzp.data(), lp);
    std::fwrite(buf.data(), 1, buf.size(), out);
    res.nltot += 1;
  }
}

// Writes each line's block to the output file and the progress lines to standard output.
struct BlockWriter final : tracekv::LineConsumer {
  const std::vector<tracekv::SweepSeed>& pts;
  std::FILE* out;
  std::string buf;
  std::int32_t nltot = 0;
  BlockWriter(const std::vector<tracekv::SweepSeed>& p, std::FILE* f) : pts(p), out(f) { buf.reserve(4 << 20); }
  void before_seed(std::int64_t s) override { progress_lines(pts[static_cast<std::size_t>(s)]); }
  void line(const tracekv::LineView& v) override {
    tracekv::append_block(buf, v.points, v.field, v.n);
    nltot += 1;
    if (buf.size() >= (3u << 20)) flush();
  }
  void flush() {
    if (!buf.empty()) std::fwrite(buf.data(), 1, buf.size(), out);
    buf.clear();
  }
};

// The sweep on the seed engine: each line written as a block as soon as it is confirmed, with the
// progress lines printed in between.
void sweep_engine(const grid3d::Grid& g, std::FILE* out, float r0, int threads, SweepResult& res) {
  const std::vector<tracekv::SweepSeed> pts = tracekv::sweep_seed_points();
  const std::vector<float> seeds = tracekv::sweep_seeds();
  tracekv::TraceParams p;
  p.r0 = r0;
  tracekv::TracerState state{res.ds3};
  tracekv::TraceStats stats;
  BlockWriter w(pts, out);
  tracekv::trace_seeds(g.store(), g.rint(), seeds.data(), static_cast<std::int64_t>(pts.size()),
                       tracekv::Direction::both, p, threads, true, state, w, &stats);
  w.flush();
  res.nltot = w.nltot;
  res.ds3 = state.ds3;
  res.retraced = stats.retraced;
  res.lookups = stats.lookups;
}

}  // namespace

SweepResult sweep(const grid3d::Grid& g, std::FILE* out, float r0, const SweepOptions& opt, float ds3) {
  SweepResult res;
  res.ds3 = ds3;
  if (opt.plain) {
    sweep_plain(g, out, r0, res);
  } else {
    sweep_engine(g, out, r0, opt.threads, res);
  }
  return res;
}

}  // namespace flxz
