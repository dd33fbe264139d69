// The seed engine's entry points (trace_seeds, trace_lines, sweep) and the program's seeds.  The
// engine itself, its ring of seeds in flight, the workers' lanes and the in-order confirmation, is
// seed_engine.hpp.
#include "trace_KV/trace_lines.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "seed_engine.hpp"

namespace tracekv {

Direction parse_direction(std::string_view name) {
  if (const auto d = flcommon::value_in(kDirectionNames, name)) return *d;
  throw std::invalid_argument("direction must be \"both\", \"along\" or \"against\", not \"" + std::string(name) +
                              "\"");
}

namespace {

void check_arguments(const grid3d::DimGrid& g, float rint, const float* seeds, std::int64_t n, const TraceParams& p,
                     int threads, const TracerState& state) {
  if (g.nval == nullptr || g.gri_px == nullptr) throw std::invalid_argument("trace: the grid is empty");
  if (!std::isfinite(rint) || !(rint > 0.0f))
    throw std::invalid_argument("trace: the lookup radius rint must be a finite value above 0");
  if (!std::isfinite(p.r0)) throw std::invalid_argument("trace: the inner radius r0 must be finite");
  if (!std::isfinite(p.tol) || !(p.tol > 0.0f))
    throw std::invalid_argument("trace: the tolerance must be a finite value above 0");
  if (p.max_points < 1 || p.max_points > kMaxPoints)
    throw std::invalid_argument("trace: max_points must be 1 to 999, got " + std::to_string(p.max_points));
  if (threads < 0) throw std::invalid_argument("trace: threads must be 0 (all cores) or more");
  if (n < 0) throw std::invalid_argument("trace: the seed count is negative");
  if (n > 0 && seeds == nullptr) throw std::invalid_argument("trace: no seed array");
  if (!std::isfinite(state.ds3)) throw std::invalid_argument("trace: the step factor ds3 must be finite");
}

}  // namespace

void trace_seeds(const grid3d::DimGrid& g, float rint, const float* seeds, std::int64_t n, Direction d,
                 const TraceParams& p, int threads, bool carry_ds3, TracerState& state, LineConsumer& consumer,
                 TraceStats* stats) {
  check_arguments(g, rint, seeds, n, p, threads, state);
  threads = flcommon::resolve_threads(threads);
  engine::SeedEngine eng(g, rint, seeds, n, d, p, threads, carry_ds3, state);
  eng.run(consumer, state, stats);
}

namespace {
// The most points reserved ahead (1.5 GB of address space for points and field together).
constexpr std::int64_t kReservePoints = std::int64_t{1} << 26;
}  // namespace

Lines trace_lines(const grid3d::Grid& g, const float* seeds, std::int64_t n, Direction d, const TraceParams& p,
                  int threads, bool carry_ds3, TracerState& state, TraceStats* stats) {
  g.require_uniform("trace_lines");
  CollectLines c;
  if (n > 0 && p.max_points >= 1 && p.max_points <= kMaxPoints) {  // the others are refused below
    // Room for the longest possible lines of every seed, up to kReservePoints points: the room is
    // only reserved (see Lines::reserve), and the arrays never move while they fill.
    const std::int64_t per_seed = (d == Direction::both ? 2 : 1) * static_cast<std::int64_t>(p.max_points);
    c.lines.reserve(n, n <= kReservePoints / per_seed ? n * per_seed : kReservePoints);
  }
  trace_seeds(g.store(), g.rint(), seeds, n, d, p, threads, carry_ds3, state, c, stats);
  return std::move(c.lines);
}

std::vector<SweepSeed> sweep_seed_points() {
  std::vector<SweepSeed> pts;
  pts.reserve(kSweepSeeds);
  for (std::int32_t j = -1; j <= 1; ++j) {
    const float yi = static_cast<float>(j) * 0.5f;
    for (std::int32_t ir = 2; ir <= 20; ir += 2) {
      for (std::int32_t it = 0; it <= 360; it += 2) {
        const float a = (static_cast<float>(it) * 3.14159f) / 180.0f;
        SweepSeed s;
        s.x = static_cast<float>(ir) * std::cos(a);
        s.y = yi;
        s.z = static_cast<float>(ir) * std::sin(a);
        s.j = j;
        s.ir = ir;
        s.it = it;
        pts.push_back(s);
      }
    }
  }
  return pts;
}

std::vector<float> sweep_seeds() {
  std::vector<float> out;
  out.reserve(3 * kSweepSeeds);
  for (const SweepSeed& s : sweep_seed_points()) {
    out.push_back(s.x);
    out.push_back(s.y);
    out.push_back(s.z);
  }
  return out;
}

Lines sweep(const grid3d::Grid& g, int threads, TraceStats* stats) {
  g.require_uniform("sweep");
  const std::vector<float> seeds = sweep_seeds();
  TracerState state;  // ds3 = 0: no step has been made yet
  TraceParams p;      // r0 = 1, tolerance 1e-4, 999 points
  return trace_lines(g, seeds.data(), static_cast<std::int64_t>(seeds.size() / 3), Direction::both, p, threads, true,
                     state, stats);
}

}  // namespace tracekv
