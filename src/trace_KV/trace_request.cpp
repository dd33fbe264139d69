// One trace request: options checked once, the method's tracer run, the seeds' fates and the work
// gathered.
#include "trace_KV/trace_request.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/parallel.hpp"
#include "engines.hpp"
#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/lookup.hpp"
#include "seed_engine.hpp"

namespace tracekv {

namespace {

// Serves one trace request. trace checks the grid, the seeds and the thread count, then takes one
// of two paths. The classic path narrows the seeds to float and runs the seed engine with
// TraceParams from classic_params. The accurate path runs run_accurate_engine over a single
// InterpolatorSource, with AccurateParams from accurate_params. Both feed lines and per-line work
// into CollectTrace. seed_fates then gives every seed a status, using a callback from each path
// that says why a seed got no line. refuse_for_classic lets classic_params throw on options only
// the accurate methods read.
void refuse_for_classic(const std::optional<double>& v, const char* name) {
  if (v)
    throw std::invalid_argument(std::string(name) + " applies to the accurate methods (linear, cubic), not to classic");
}

// Keeps the lines and each line's work.
struct CollectTrace final : LineConsumer {
  // The result is held by pointer and must outlive the collector. Each call appends to all four
  // arrays, so index i of every array describes the same line.
  TraceResult* r;
  explicit CollectTrace(TraceResult& res) : r(&res) {}
  void line(const LineView& v) override {
    r->lines.append(v.seed, v.points, v.field, v.n, v.lm, v.lp, v.end_minus, v.end_plus, v.length);
    r->steps_accepted.push_back(v.work.accepted);
    r->steps_rejected.push_back(v.work.rejected);
    r->evaluations.push_back(v.work.evaluations);
  }
};

// What became of each seed: traced (inside when within r_inner), or why its start has no line;
// `why(s)` gives the reason of a seed without one.
template <class Why>
std::vector<std::int8_t> seed_fates(const double* seeds, std::int64_t n, const Lines& lines, double r_inner, Why why) {
  // -1 marks a seed that no line has claimed yet.
  std::vector<std::int8_t> st(static_cast<std::size_t>(n), -1);
  for (const std::int64_t s : lines.seed_index) {
    const double* q = seeds + 3 * s;
    const double r = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    // A seed that got a line but started within r_inner is reported as inside, not traced.
    st[static_cast<std::size_t>(s)] = static_cast<std::int8_t>(r < r_inner ? SeedStatus::inside : SeedStatus::traced);
  }
  for (std::int64_t s = 0; s < n; ++s)
    if (st[static_cast<std::size_t>(s)] < 0) st[static_cast<std::size_t>(s)] = static_cast<std::int8_t>(why(s));
  return st;
}

}  // namespace

TraceParams classic_params(const TraceOptions& o) {
  refuse_for_classic(o.max_step, "max_step");
  refuse_for_classic(o.min_step, "min_step");
  refuse_for_classic(o.max_length, "max_length");
  TraceParams p;
  p.r0 = static_cast<float>(o.r_inner);
  // The cast is checked too, since a finite double such as 1e39 becomes infinite as a float.
  if (!std::isfinite(o.r_inner) || !std::isfinite(p.r0))
    throw std::invalid_argument("r_inner must be finite, got " + std::to_string(o.r_inner));
  const double tol = o.tol.value_or(kClassicTol);
  p.tol = static_cast<float>(tol);
  if (!std::isfinite(tol) || !std::isfinite(p.tol) || !(p.tol > 0.0f))
    throw std::invalid_argument("tol must be a finite value above 0, got " + std::to_string(tol));
  const std::int64_t max_points = o.max_points.value_or(kMaxPoints);
  // The range is checked on the 64-bit value before narrowing, so a huge count cannot wrap into
  // the int32 range.
  if (max_points < 1 || max_points > kMaxPoints)
    throw std::invalid_argument("max_points must be from 1 to 999, got " + std::to_string(max_points));
  p.max_points = static_cast<std::int32_t>(max_points);
  return p;
}

AccurateParams accurate_params(const TraceOptions& o) {
  if (o.carry_step)
    throw std::invalid_argument("carry_step=True is the classic tracer's rule; it needs method=\"classic\"");
  AccurateParams p;
  p.r_inner = o.r_inner;
  p.tol = o.tol.value_or(p.tol);
  // Written as !(x > 0) so that NaN is refused as well.
  if (o.max_step && !(*o.max_step > 0.0))
    throw std::invalid_argument("max_step must be finite and > 0 (or None: one cell), got " +
                                std::to_string(*o.max_step));
  // An unset max_step is passed on as 0.
  p.max_step = o.max_step.value_or(0.0);
  p.min_step = o.min_step.value_or(p.min_step);
  p.max_length = o.max_length.value_or(p.max_length);
  if (o.max_points && (*o.max_points < 1 || *o.max_points > kMaxAccuratePoints))
    throw std::invalid_argument("max_points must be from 1 to 2**30, got " + std::to_string(*o.max_points));
  p.max_points = o.max_points.value_or(p.max_points);
  check_accurate_params(p);
  return p;
}

TraceResult trace(const grid3d::Grid& g, const double* seeds, std::int64_t n, const TraceOptions& o) {
  if (g.empty()) throw std::invalid_argument("the grid is empty");
  if (n < 0) throw std::invalid_argument("trace: the seed count is negative");
  if (n > 0 && seeds == nullptr) throw std::invalid_argument("trace: no seed array");
  check_finite_seeds(seeds, n);
  if (o.threads < 0) throw std::invalid_argument("trace: threads must be 0 (all cores) or more");
  TraceResult r;
  CollectTrace collect(r);
  if (o.method == grid3d::Method::classic) {
    const TraceParams p = classic_params(o);
    // Uniformity is checked after the options, so option errors are reported first.
    g.require_uniform("trace");
    std::vector<float> s32(static_cast<std::size_t>(3 * n));
    for (std::size_t q = 0; q < s32.size(); ++q) s32[q] = static_cast<float>(seeds[q]);
    const std::int64_t per_seed = (o.direction == Direction::both ? 2 : 1) * static_cast<std::int64_t>(p.max_points);
    constexpr std::int64_t kReservePoints = std::int64_t{1} << 26;
    // Example with 999 points in both directions: per_seed is 1998. For 1000 seeds that reserves
    // 1,998,000 points. Past 33,587 seeds the reservation is capped at 2^26.
    if (n > 0) r.lines.reserve(n, n <= kReservePoints / per_seed ? n * per_seed : kReservePoints);
    TracerState state;
    TraceStats stats;
    engine::SeedEngine eng(g.store(), g.rint(), s32.data(), n, o.direction, p, flcommon::resolve_threads(o.threads),
                           o.carry_step, state);
    eng.run(collect, state, &stats);
    // The classic engine gives no step counts, so -1 marks them unknown. Only the lookups are
    // reported.
    r.total.accepted = -1;
    r.total.rejected = -1;
    r.total.evaluations = stats.lookups;
    const grid3d::DimGrid& store = g.store();
    r.seed_status = seed_fates(seeds, n, r.lines, static_cast<double>(p.r0), [&](std::int64_t s) {
      const float* q = s32.data() + 3 * s;
      // The reason uses the float seed the engine saw, while the inside test above uses the double
      // seed.
      if (!grid3d::inside_grid(store, q[0], q[1], q[2])) return SeedStatus::outside;
      float bx = 0.0f, by = 0.0f, bz = 0.0f;
      std::int32_t iout = 1;
      grid3d::lookup_fast(store, g.rint(), q[0], q[1], q[2], bx, by, bz, iout);
      // An iout of 1 from the lookup means no data. Any other value is taken as a zero field.
      return iout == 1 ? SeedStatus::no_data : SeedStatus::zero_field;
    });
  } else {
    const AccurateParams p = resolve_max_step(g, accurate_params(o));
    const InterpolatorSource src(g, o.method);  // the one lookup of the call
    // Up to 4096 points per seed are reserved, with a cap of 2^26 in total.
    if (n > 0) r.lines.reserve(n, std::min<std::int64_t>(std::int64_t{1} << 26, n * 4096));
    AccurateStats stats;
    run_accurate_engine(src, seeds, n, o.direction, p, o.threads, collect, &stats);
    r.total.accepted = stats.accepted;
    r.total.rejected = stats.rejected;
    r.total.evaluations = stats.lookups;
    r.seed_status = seed_fates(seeds, n, r.lines, p.r_inner, [&](std::int64_t s) {
      double b[3] = {0.0, 0.0, 0.0};
      const grid3d::FieldStatus fs = src.field(seeds + 3 * s, b);
      if (fs == grid3d::FieldStatus::outside) return SeedStatus::outside;
      if (fs == grid3d::FieldStatus::no_data) return SeedStatus::no_data;
      return SeedStatus::zero_field;
    });
  }
  return r;
}

void check_finite_seeds(const double* seeds, std::int64_t n) {
  // It reads 3n values and reports the seed as q/3, so q = 7 names seed 2.
  for (std::int64_t q = 0; q < 3 * n; ++q)
    if (!std::isfinite(seeds[q])) throw std::invalid_argument("seeds must be finite; seed " + std::to_string(q / 3) + " is not");
}

std::vector<double> widen_seeds(const float* seeds, std::int64_t n) {
  // A null array or a count of 0 or less gives an empty vector.
  if (seeds == nullptr || n <= 0) return {};
  return std::vector<double>(seeds, seeds + 3 * n);
}

}  // namespace tracekv
