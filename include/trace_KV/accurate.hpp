// The accurate tracer: field lines of an interpolated (or analytic) field integrated with
// Dormand-Prince 5(4) in double precision, with exact ends on the inner sphere and on the grid's
// faces.  The classic tracer (tracer_core.hpp, trace_lines.hpp) stays the program's definition;
// this is the tracer of the accurate lookups (interpolate.hpp).
//
// The parts, each apart (stepper, step-size rule, half-line driver, sink, seed engine):
//   - DormandPrince45 and dp45_step_factor (dopri45.hpp): one step with its error estimate and
//     dense output; the step-size rule.
//   - AccurateHalfLine: one half-line from a seed; says why it ended.
//   - HalfLinePoints: the sink of one half-line (points, fields, arc length).
//   - AccurateSeedEngine (accurate_seed_engine.cpp): seeds -> lines in seed order on N threads.
//
// The line is integrated along its unit tangent t = sign b / |b| with the arc length s (RE) as the
// variable.  The two half-lines of a seed have the meaning they have in the classic tracer:
// plus (dir = +1) runs AGAINST the field vector (t = -b/|b|), minus (dir = -1) ALONG it.
//
// Error control: a step of length h is accepted when the error estimate e (RE, the difference of
// the 5th- and 4th-order solutions) has |e| <= tol * max(1, |y|) (Euclidean norms, y the step's
// start): an absolute bound of tol RE within 1 RE of the origin and a relative one beyond.  Steps
// stay within [min_step, max_step]; a step of min_step is accepted whatever its estimate.
//
// Ends of a half-line (HalfLineEnd):
//   inner_sphere  the line crosses r = r_inner moving inward: the crossing is found on the dense
//                 output (root of |y(theta)|^2 - r_inner^2) and the last point is put on the sphere
//                 (|r - r_inner| within the rounding of the stored 32-bit point).  A seed on
//                 (to 1e-6 relative) or inside r_inner whose tangent points inward ends at once
//                 (its one point).
//   left_grid     a stage of a step needs the field outside the lookup's box: the step is cut to
//                 the box along the tangent until the line is within kEdge of a face; the last
//                 point is then on the face (that coordinate equal to the face's).  A stage without
//                 data just above the inner sphere is met the same way: the step is aimed at the
//                 sphere, and the half-line ends on it (inner_sphere).
//   On either end (face or sphere) the points stored before the last one that lie within kMerge
//   of it are dropped (the seed is kept): no two points of a line print alike in a line file.
//   no_data       a stage meets a point without data: the step is halved down to min_step, which
//                 locates the edge of the data to within min_step; the half-line ends at its last
//                 good point.
//   zero_field    a stage meets a field vector exactly zero (no direction): handled as no_data.
//   point_limit   max_points points stored (the seed counts as the first).
//   length_limit  the arc length reached max_length: the last step is cut so that its end lies at
//                 s = max_length exactly.
//   memory_limit  the points of the call reached its memory bound (AccurateParams::max_memory):
//                 the half-line ends at its last point, and the call hands on no line after it.
//   no_field_at_start  the seed itself has no usable field: no line.
// Results are deterministic: a half-line depends on its seed and settings only (double arithmetic
// in a fixed order), so lines are bit-identical for any thread count and any batch of seeds.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "read_3D_grid/interpolate.hpp"
#include "trace_KV/dopri45.hpp"
#include "trace_KV/lines.hpp"
#include "trace_KV/trace_lines.hpp"
#include "trace_KV/tracer_core.hpp"

namespace grid3d {
class Grid;
}

namespace tracekv {

inline constexpr std::int64_t kMaxAccuratePoints = std::int64_t{1} << 30;  // points per half-line at most

// Settings of the accurate tracer.
struct AccurateParams {
  double r_inner = 1.0;         // inner sphere (RE): a half-line crossing it inward ends on it
  double tol = 1.0e-6;          // error bound of a step (RE, absolute within 1 RE, relative beyond)
  double max_step = 0.0;        // longest step (RE); 0: one cell of the grid (see trace_lines_accurate)
  // Each step also at most the narrowest side of the source's cell it starts in (at least min_step).
  bool step_within_cell = false;
  double min_step = 1.0e-6;     // shortest step (RE); also how closely the edge of the data is found
  double max_length = 1.0e4;    // arc length of a half-line at most (RE)
  std::int64_t max_points = 100000;  // points of a half-line at most (the seed included), 1..2^30
  // Bytes the points of one call may take at most (kBytesPerPoint each); 0: half the memory this
  // process may use (flcommon::usable_memory_bytes).
  std::uint64_t max_memory = 0;
};

// What one stored point costs a call: its position and field (24 bytes) held three times (the
// half-line, the worker's chunk, the collected lines), with the slack of growing arrays.
inline constexpr std::uint64_t kBytesPerPoint = 96;

// The points a call may still store, shared by its half-lines.  A half-line takes its points in
// runs of kPollPoints as it grows; a run that cannot be had ends it with memory_limit.
class PointBudget {
 public:
  explicit PointBudget(std::int64_t points) : left_(points) {}
  // Takes n points; false (and nothing taken) when fewer are left.
  bool take(std::int64_t n) {
    std::int64_t l = left_.load(std::memory_order_relaxed);
    while (l >= n)
      if (left_.compare_exchange_weak(l, l - n, std::memory_order_relaxed)) return true;
    return false;
  }
  // Takes n points whether or not they are left (the few stored after the last run).
  void spend(std::int64_t n) { left_.fetch_sub(n, std::memory_order_relaxed); }
  bool exhausted() const { return left_.load(std::memory_order_relaxed) <= 0; }

 private:
  std::atomic<std::int64_t> left_;
};

// The points of the memory bound of p (resolving max_memory 0 to its default).
std::int64_t budget_points(const AccurateParams& p);

// Check settings; std::invalid_argument naming the value for: r_inner not finite or < 0, tol not
// finite or <= 0, max_step not finite or < 0 (0 means one cell), min_step not finite or <= 0,
// min_step > max_step (when max_step > 0), max_length not finite or <= 0, max_points outside
// 1..kMaxAccuratePoints.
void check_accurate_params(const AccurateParams& p);

// A field the accurate tracer can follow: field at a point, and the box where it is defined.
// The calls are const and may run on any number of threads at once.
class FieldSource {
 public:
  virtual ~FieldSource() = default;
  // Field at p (RE); b written only when the result is ok.
  virtual grid3d::FieldStatus field(const double p[3], double b[3]) const = 0;
  virtual const grid3d::Box& box() const = 0;
  // The narrowest side (RE) of the cell of the source's grid that holds p; infinite for a source
  // without cells.
  virtual double cell_size(const double p[3]) const {
    (void)p;
    return std::numeric_limits<double>::infinity();
  }
};

// An accurate lookup of a grid (linear or cubic) as a FieldSource.
class InterpolatorSource final : public FieldSource {
 public:
  InterpolatorSource(const grid3d::Grid& g, grid3d::Method m) : interp_(g, m) {}
  grid3d::FieldStatus field(const double p[3], double b[3]) const override { return interp_(p, b); }
  const grid3d::Box& box() const override { return interp_.box(); }
  double cell_size(const double p[3]) const override { return interp_.cell_size(p); }

 private:
  grid3d::Interpolator interp_;
};

// The points of one half-line, from the seed outward, as stored (32-bit), with the field at each
// point (0 where it has none) and the arc length of the half-line (RE).
struct HalfLinePoints {
  std::vector<float> xyz;
  std::vector<float> b;
  double length = 0.0;
  HalfLineEnd end = HalfLineEnd::not_traced;
  std::int64_t count() const { return static_cast<std::int64_t>(xyz.size() / 3); }
  void clear() {
    xyz.clear();
    b.clear();
    length = 0.0;
    end = HalfLineEnd::not_traced;
  }
};

// Work of a call.
struct AccurateStats {
  std::int64_t lookups = 0;   // field evaluations
  std::int64_t accepted = 0;  // accepted steps
  std::int64_t rejected = 0;  // rejected attempts (error too large, or cut at an edge)
  bool memory_limit = false;  // the call stopped at its memory bound
};

// One half-line of the accurate tracer over a field source.
class AccurateHalfLine {
 public:
  // Distance (RE) from a face within which a line leaving the box is put on the face.
  static constexpr double kEdge = 1.0e-7;
  // Relative distance from the inner sphere within which a seed counts as on it (a point on the
  // sphere rounded to 32-bit floats lies within 1e-7 of it).
  static constexpr double kOnSphere = 1.0e-6;
  // Distance (RE) from a half-line's end on a face or the sphere within which the points before it
  // are dropped: points closer than 2e-4 RE may print alike in a line file's 4 decimals.
  static constexpr double kMerge = 2.0e-4;

  // Points between two polls of the cancellation flag and two takes from the budget: a long line
  // can be interrupted, and is held to its call's memory bound, within a few thousand steps.
  static constexpr std::int64_t kPollPoints = 4096;

  // p must have passed check_accurate_params with max_step > 0 (resolved by the caller).  budget:
  // the points of the call (none: no bound but max_points).
  AccurateHalfLine(const FieldSource& f, const AccurateParams& p, PointBudget* budget = nullptr)
      : f_(f), p_(p), budget_(budget) {}

  // Trace from seed (RE) in direction dir (+1: against the field vector, -1: along it) into out
  // (cleared first).  The seed's field must already be known and usable: b0 (non-zero).  Throws
  // flcommon::Cancelled when cancellation is requested (polled every kPollPoints attempts).
  void trace(const double seed[3], const double b0[3], double dir, HalfLinePoints& out, AccurateStats& st);

  // The code the right-hand side returns for each failure.
  enum Code : int { ok = 0, outside = 1, no_data = 2, zero = 3 };

 private:
  // f at y: the unit tangent (sign b / |b|) and the field b.
  int rhs(const double y[3], double t[3], double b[3]);
  double initial_step(const double y0[3], const double t0[3]);
  // The longest step from y: max_step, or (step_within_cell) the narrowest side of y's cell when
  // smaller, never below min_step.
  double max_step_at(const double y[3]) const {
    if (!p_.step_within_cell) return p_.max_step;
    return std::max(p_.min_step, std::min(p_.max_step, f_.cell_size(y)));
  }
  void store(const double y[3], const double b[3]);
  void store_looked_up(const double y[3]);
  void store_end(const double e[3]);
  double boundary_ahead(const double y[3], const double t[3], HalfLineEnd& end) const;
  void store_on_boundary(const double y[3], const double t[3], double d, HalfLineEnd end);
  double sphere_crossing(const double y0[3]);

  const FieldSource& f_;
  const AccurateParams& p_;
  PointBudget* budget_;
  double sign_ = 1.0;
  HalfLinePoints* out_ = nullptr;
  AccurateStats* st_ = nullptr;
  DormandPrince45 dp_;
};

// Lines through n seeds (x, y, z at seeds[3 s ..]) on a field source, handed to out in seed order
// (on the calling thread).  p.max_step must be > 0.  threads: workers (0: all cores).  A seed whose
// start has no usable field (outside the box, no data, zero field) gives no line.  The lines carry
// their arc length (LineView::length: the sum of both half-lines).  Cancellation
// (flcommon::request_cancel) is polled between seeds and within a half-line every few thousand
// steps: the call then throws flcommon::Cancelled.  The call's points are held to p.max_memory:
// the first half-line in seed order that reaches it ends with memory_limit, its line is the last
// handed on, and stats->memory_limit is set (with one thread the same line for any run; with
// several, the line where the bound is met may come earlier or later).
//   Throws std::invalid_argument for bad settings (check_accurate_params), max_step 0,
//   threads < 0, n < 0, seeds null with n > 0, a seed not finite.
// Seeds are taken in double as given; the float form widens them.  Each line's LineView::work
// holds its steps and evaluations.
void trace_seeds_accurate(const FieldSource& f, const double* seeds, std::int64_t n, Direction d,
                          const AccurateParams& p, int threads, LineConsumer& out, AccurateStats* stats = nullptr);
void trace_seeds_accurate(const FieldSource& f, const float* seeds, std::int64_t n, Direction d,
                          const AccurateParams& p, int threads, LineConsumer& out, AccurateStats* stats = nullptr);

// The same on a grid with an accurate method (linear, cubic), collected into Lines.  max_step 0
// means one cell: on a uniform grid its narrowest cell side (of the three axes); on stretched axes
// the narrowest side of the cell each step starts in (step_within_cell, below the widest cell),
// so that a line in coarse cells is not held to the steps of the finest.  Throws
// std::invalid_argument also for the classic method (use trace_lines) and an empty grid.
Lines trace_lines_accurate(const grid3d::Grid& g, grid3d::Method m, const float* seeds, std::int64_t n, Direction d,
                           const AccurateParams& p, int threads, AccurateStats* stats = nullptr);

// The same on any field source, collected into Lines (p.max_step must be > 0).
Lines trace_lines_accurate(const FieldSource& f, const float* seeds, std::int64_t n, Direction d,
                           const AccurateParams& p, int threads, AccurateStats* stats = nullptr);

}  // namespace tracekv
