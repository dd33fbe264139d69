// One trace request: the options of a trace with their defaults, checked once, dispatched to the
// classic or the accurate tracer, and the result with the work it took and what became of every
// seed.  The Python binding's trace() is this call with its arguments converted.
//
// Defaults, stated once (TRACE_DEFAULTS in Python reads them from here):
//   method cubic, direction both, r_inner 1 RE, threads 0 (all cores);
//   classic: tol kClassicTol (the program's 1e-4), max_points kMaxPoints (999);
//   linear, cubic: AccurateParams{} (tol 1e-6, min_step 1e-6, max_length 1e4 RE, max_points
//   100000, max_step one cell of the grid).
// An option that one tracer does not have (max_step, min_step, max_length for classic; carry_step
// for linear and cubic) is refused when given.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "read_3D_grid/interpolate.hpp"
#include "trace_KV/accurate.hpp"
#include "trace_KV/lines.hpp"
#include "trace_KV/trace_lines.hpp"

namespace grid3d {
class Grid;
}

namespace tracekv {

inline constexpr grid3d::Method kDefaultMethod = grid3d::Method::cubic;
inline constexpr Direction kDefaultDirection = Direction::both;
inline constexpr double kDefaultRInner = 1.0;
inline constexpr double kClassicTol = 1.0e-4;  // the program's step tolerance (TraceParams::tol)

struct TraceOptions {
  grid3d::Method method = kDefaultMethod;
  Direction direction = kDefaultDirection;
  double r_inner = kDefaultRInner;  // RE
  std::optional<double> tol;        // none: the method's default
  std::optional<std::int64_t> max_points;
  std::optional<double> max_step;    // accurate only; none: one cell
  std::optional<double> min_step;    // accurate only
  std::optional<double> max_length;  // accurate only
  bool carry_step = false;           // classic only: the step factor carried from seed to seed
  int threads = 0;                   // 0: all cores
};

// The work of a whole call: steps accepted and rejected, field evaluations (seeds without a line
// included).  The classic tracer counts its evaluations only (steps -1).
struct TraceWork {
  std::int64_t accepted = 0;
  std::int64_t rejected = 0;
  std::int64_t evaluations = 0;
};

struct TraceResult {
  Lines lines;
  // The work of each line (LineWork; -1 for the classic tracer's lines).
  std::vector<std::int64_t> steps_accepted, steps_rejected, evaluations;
  std::vector<std::int8_t> seed_status;  // per seed given: a SeedStatus
  TraceWork total;
};

// The settings of each tracer for the options, resolved against the defaults and checked;
// std::invalid_argument naming the option for a value out of its range or one the method does
// not have.
TraceParams classic_params(const TraceOptions& o);
AccurateParams accurate_params(const TraceOptions& o);

// Trace n seeds (x, y, z at seeds[3 s ..], RE, in double as given; the classic tracer rounds them
// to its 32-bit floats) on g.  Everything is checked before anything is traced: the options, an
// empty grid, seeds not finite, and what the method's lookup cannot serve (a stretched grid for
// classic).  Lines are those of trace_lines / trace_lines_accurate for the same settings.
TraceResult trace(const grid3d::Grid& g, const double* seeds, std::int64_t n, const TraceOptions& o);

}  // namespace tracekv
