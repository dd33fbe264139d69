// The program's sweep through the tracer's seed engine: the start points in sweep order, both
// directions, the step factor carried from one half-line to the next as the shared epoch record
// carries it; each line written as a block as soon as it is confirmed, with the progress lines
// printed in between.
#include <string>
#include <vector>

#include "common/format.hpp"
#include "read_3D_grid/dim_grid.hpp"
#include "sweep_parallel.hpp"
#include "trace_KV/epoch.hpp"
#include "trace_KV/line_format.hpp"
#include "trace_KV/trace_lines.hpp"

namespace flxz {

namespace {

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

}  // namespace

std::int32_t sweep_parallel(std::FILE* out, float r0, int threads) {
  const std::vector<tracekv::SweepSeed> pts = tracekv::sweep_seed_points();
  std::vector<float> seeds;
  seeds.reserve(3 * pts.size());
  for (const tracekv::SweepSeed& s : pts) seeds.insert(seeds.end(), {s.x, s.y, s.z});
  tracekv::TraceParams p;
  p.r0 = r0;
  tracekv::TracerState state{tracekv::epoch1.ds3};
  tracekv::TraceStats stats;
  BlockWriter w(pts, out);
  tracekv::trace_seeds(grid3d::dim_grid, grid3d::rweigh.rint, seeds.data(), static_cast<std::int64_t>(pts.size()),
                       tracekv::Direction::both, p, threads, true, state, w, &stats);
  w.flush();
  tracekv::epoch1.ds3 = state.ds3;
  last_sweep_retraced() = stats.retraced;
  last_sweep_lookups() = stats.lookups;
  return w.nltot;
}

std::int64_t& last_sweep_lookups() {
  static std::int64_t n = 0;
  return n;
}

std::int64_t& last_sweep_retraced() {
  static std::int64_t n = 0;
  return n;
}

}  // namespace flxz
