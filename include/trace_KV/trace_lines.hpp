// Field lines through many seeds on one grid, on several threads, with results that do not depend
// on the thread count.
//
// Each seed gives up to two half-lines, traced in this order:
//   plus  (dir = +1): the steps run AGAINST the field vector (ds3 = -ds/3 with ds > 0);
//   minus (dir = -1): the steps run ALONG the field vector.
// The line of a seed is the minus half-line reversed followed by the plus half-line (lines.hpp).
// A seed whose start point has no usable field (outside the grid, no data, zero vector) gives no
// line; Lines::seed_index maps lines back to seeds.
//
// The step factor ds3 (TracerState) decides one bit of each half-line: the sign of ad at its
// start, whether the first point counts as moving inward.  With carry_ds3 false every seed starts
// from the given state, so the lines of a seed do not depend on the other seeds of the call.  With
// carry_ds3 true the factor carries from each half-line to the next in seed order, as the
// program's sweep does, and the state is left at its final value.
//
// Workers trace the half-lines ahead with a guessed ad; the caller's thread confirms them in seed
// order against the true ds3 and traces again the rare half-line whose guess was wrong, so every
// result is the one of tracing the seeds one after another.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "read_3D_grid/store.hpp"
#include "read_3D_grid/grid.hpp"
#include "trace_KV/lines.hpp"
#include "trace_KV/tracer_core.hpp"

namespace tracekv {

enum class Direction : std::int8_t {
  both = 0,     // plus, then minus; the line joins them
  against = 1,  // the plus half-line only (dir = +1, against the field vector)
  along = 2,    // the minus half-line only (dir = -1, along the field vector)
};
inline constexpr flcommon::EnumName<Direction> kDirectionNames[] = {
    {Direction::both, "both"}, {Direction::against, "against"}, {Direction::along, "along"}};
// "both", "against", "along" -> Direction; std::invalid_argument naming the text otherwise.
Direction parse_direction(std::string_view name);

// What became of a seed: traced (it has a line), or why it has none (its start point has no
// usable field: outside the grid, no data around it, a zero field vector).  inside: traced, but
// the seed lies within the inner sphere (|seed| < r_inner), where the line cannot mean much.
enum class SeedStatus : std::int8_t { traced = 0, outside = 1, no_data = 2, zero_field = 3, inside = 4 };
inline constexpr flcommon::EnumName<SeedStatus> kSeedStatusNames[] = {{SeedStatus::traced, "traced"},
                                                                      {SeedStatus::outside, "outside"},
                                                                      {SeedStatus::no_data, "no_data"},
                                                                      {SeedStatus::zero_field, "zero_field"},
                                                                      {SeedStatus::inside, "inside"}};

// Work done by one call.
struct TraceStats {
  std::int64_t lookups = 0;   // field lookups made by the workers
  std::int64_t retraced = 0;  // half-lines traced again because their probe differed from the guess
};

// The work of one line: steps accepted and rejected, and field evaluations (the seed's included);
// -1 where the tracer does not count them (the classic tracer).
struct LineWork {
  std::int64_t accepted = -1;
  std::int64_t rejected = -1;
  std::int64_t evaluations = -1;
};

// One seed's line as handed to a consumer: n = lm + lp points (xyz, then field, 3 n floats each).
struct LineView {
  std::int64_t seed = 0;
  const float* points = nullptr;
  const float* field = nullptr;
  std::int32_t n = 0, lm = 0, lp = 0;
  HalfLineEnd end_minus = HalfLineEnd::not_traced;
  HalfLineEnd end_plus = HalfLineEnd::not_traced;
  double length = std::numeric_limits<double>::quiet_NaN();  // arc length (RE); NaN: not given
  LineWork work;
};

// Receives the results in seed order, on the calling thread.
class LineConsumer {
 public:
  virtual ~LineConsumer() = default;
  // Before the result of seed s (every seed, with or without a line).
  virtual void before_seed(std::int64_t /*s*/) {}
  // The line of a seed that has one; the view is valid during the call only.
  virtual void line(const LineView& v) = 0;
};

// The consumer that keeps every line handed to it, in the order handed.
struct CollectLines final : LineConsumer {
  Lines lines;
  void line(const LineView& v) override {
    lines.append(v.seed, v.points, v.field, v.n, v.lm, v.lp, v.end_minus, v.end_plus, v.length);
  }
};

// Trace the n seeds (x, y, z at seeds[3 s ..]) on the store g with lookup radius rint and hand the
// lines to `out` in seed order.  threads: workers (0: all cores).  state: the step factor the first
// half-line (carry) or every seed (no carry) starts from; with carry it is left at the last
// half-line's value.  stats (optional) receives the work done.
//   Throws std::invalid_argument for: an empty grid, rint not finite or <= 0, r0 not finite,
//   tol not finite or <= 0, max_points outside 1..999, threads < 0, n < 0, seeds null with n > 0,
//   state.ds3 not finite.  An exception from the consumer ends the call (workers stopped) and is
//   passed on; the state is then left as it was.
void trace_seeds(const grid3d::DimGrid& g, float rint, const float* seeds, std::int64_t n, Direction d,
                 const TraceParams& p, int threads, bool carry_ds3, TracerState& state, LineConsumer& out,
                 TraceStats* stats = nullptr);

// The same, collecting the lines.  Lines of a seed are bit-identical for any thread count and,
// without carry, for any other seeds in the call.  Also throws std::invalid_argument for a grid
// that is not uniform() (stretched axes: the classic tracer needs the program's uniform cube).
Lines trace_lines(const grid3d::Grid& g, const float* seeds, std::int64_t n, Direction d, const TraceParams& p,
                  int threads, bool carry_ds3, TracerState& state, TraceStats* stats = nullptr);

// The program's 5430 start points in sweep order: Y = -0.5, 0, 0.5 (j = -1, 0, 1) outermost,
// then radius ir = 2, 4, ..., 20, then angle it = 0, 2, ..., 360 degrees innermost, with
// a = (it * 3.14159) / 180, x = ir cos a, z = ir sin a (32-bit floats).
struct SweepSeed {
  float x, y, z;
  std::int32_t j, ir, it;
};
inline constexpr int kSweepSeeds = 5430;
std::vector<SweepSeed> sweep_seed_points();
// The same as an N x 3 array of floats.
std::vector<float> sweep_seeds();

// The program's sweep on g: its start points, both directions, r0 = 1, tolerance 1e-4, 999 points,
// ds3 carried from 0 (the program's value at the sweep's start).  The lookup radius is the grid's
// (the program uses 1).  The lines, written with write_lines, are the program's file byte for byte.
// std::invalid_argument for a grid that is not uniform().
Lines sweep(const grid3d::Grid& g, int threads, TraceStats* stats = nullptr);

}  // namespace tracekv
