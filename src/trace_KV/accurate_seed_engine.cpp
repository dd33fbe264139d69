// The accurate seed engine: the half-line integrator run on several threads, its lines handed on
// in seed order; and the entries that trace seeds on a field source or a grid.
#include "trace_KV/accurate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/cancel.hpp"
#include "common/parallel.hpp"
#include "engines.hpp"
#include "half_line_numbers.hpp"
#include "read_3D_grid/grid.hpp"

namespace tracekv {

namespace {
using half_line_detail::norm3;
using half_line_detail::num;
}  // namespace

namespace {

// The lines of a run of neighbouring seeds, traced by one worker: flat arrays of the lines in seed
// order, handed to the consumer by the calling thread.
struct Chunk {
  std::vector<float> xyz, b;       // points and fields of the chunk's lines, line after line
  std::vector<LineView> views;     // their views (pointers set when handed over)
  std::vector<std::int64_t> first; // first point of each line in xyz / 3
  void clear() {
    xyz.clear();
    b.clear();
    views.clear();
    first.clear();
  }
};

// Seeds -> lines on the core's ordered engine (common/parallel.hpp): its items are chunks of kChunk
// neighbouring seeds, each traced by one worker into its slot (the chunk's lines in seed order) and
// handed to the consumer by the calling thread in chunk order.  At most `window` chunks are in
// flight, so the memory stays bounded whatever the number of seeds.  Nothing written by a worker is
// read by another; a line depends on its seed only, so the result does not depend on the thread
// count.
class AccurateSeedEngine {
 public:
  AccurateSeedEngine(const FieldSource& f, const double* seeds, std::int64_t n, Direction d, const AccurateParams& p,
                     int threads)
      : f_(f),
        seeds_(seeds),
        n_(n),
        d_(d),
        p_(p),
        threads_(threads),
        window_((n + kChunk - 1) / kChunk, 4 * std::int64_t{threads} + 2),
        budget_(budget_points(p)) {
    slots_.resize(static_cast<std::size_t>(window_.window()));
  }

  void run(LineConsumer& out, AccurateStats* stats) {
    const int nw = static_cast<int>(std::min<std::int64_t>(threads_, std::max<std::int64_t>(window_.items(), 1)));
    try {
      flcommon::run_ordered(
          window_, nw, [this](int) { work(); }, [&](std::int64_t c) { hand_over(c, out); });
    } catch (const MemoryStop&) {
      total_.memory_limit = true;
    }
    if (stats != nullptr) *stats = total_;
  }

 private:
  static constexpr std::int64_t kChunk = 16;
  // Thrown by the hand-over after the line that met the memory bound: the call ends there.
  struct MemoryStop {};

  // A worker: claim the next chunk when the window has room, trace its seeds, publish it.
  void work() {
    AccurateStats mine;
    HalfLinePoints half[2];
    AccurateHalfLine tracer(f_, p_, &budget_);
    struct Tally {  // the worker's work joins the call's, also when it ends by an exception
      AccurateSeedEngine& e;
      AccurateStats& mine;
      ~Tally() {
        std::lock_guard<std::mutex> lk(e.m_);
        e.total_.lookups += mine.lookups;
        e.total_.accepted += mine.accepted;
        e.total_.rejected += mine.rejected;
      }
    } tally{*this, mine};
    for (;;) {
      const std::int64_t c = window_.claim(1, true).first;
      if (c < 0) break;
      Chunk& ch = slots_[window_.slot(c)];
      ch.clear();
      const std::int64_t s1 = std::min(n_, (c + 1) * kChunk);
      for (std::int64_t s = c * kChunk; s < s1; ++s) {
        flcommon::throw_if_cancelled();
        trace_seed(s, tracer, half, ch, mine);
      }
      window_.publish(c);
    }
  }

  // The line of seed s into the chunk: minus half-line reversed, then plus.
  void trace_seed(std::int64_t s, AccurateHalfLine& tracer, HalfLinePoints half[2], Chunk& ch, AccurateStats& st) {
    const double* q = seeds_ + 3 * s;
    const double y0[3] = {q[0], q[1], q[2]};
    double b0[3] = {0.0, 0.0, 0.0};
    const AccurateStats before = st;
    ++st.lookups;
    if (f_.field(y0, b0) != grid3d::FieldStatus::ok) return;
    const double nb0 = norm3(b0);
    if (!(nb0 > 0.0) || !std::isfinite(nb0)) return;
    HalfLinePoints& plus = half[0];
    HalfLinePoints& minus = half[1];
    plus.clear();
    minus.clear();
    if (d_ != Direction::along) tracer.trace(y0, b0, +1.0, plus, st);
    if (d_ != Direction::against) tracer.trace(y0, b0, -1.0, minus, st);
    LineView v;
    v.seed = s;
    v.lm = static_cast<std::int32_t>(minus.count());
    v.lp = static_cast<std::int32_t>(plus.count());
    v.n = v.lm + v.lp;
    v.end_minus = minus.end;
    v.end_plus = plus.end;
    v.length = minus.length + plus.length;
    v.work.evaluations = st.lookups - before.lookups;
    v.work.accepted = st.accepted - before.accepted;
    v.work.rejected = st.rejected - before.rejected;
    ch.first.push_back(static_cast<std::int64_t>(ch.xyz.size() / 3));
    for (std::int64_t e = minus.count() - 1; e >= 0; --e) {
      ch.xyz.insert(ch.xyz.end(), &minus.xyz[3 * e], &minus.xyz[3 * e] + 3);
      ch.b.insert(ch.b.end(), &minus.b[3 * e], &minus.b[3 * e] + 3);
    }
    ch.xyz.insert(ch.xyz.end(), plus.xyz.begin(), plus.xyz.end());
    ch.b.insert(ch.b.end(), plus.b.begin(), plus.b.end());
    ch.views.push_back(v);
  }

  // The calling thread: the lines of chunk c to the consumer.
  void hand_over(std::int64_t c, LineConsumer& out) {
    Chunk& ch = slots_[window_.slot(c)];
    std::size_t line = 0;
    const std::int64_t s1 = std::min(n_, (c + 1) * kChunk);
    for (std::int64_t s = c * kChunk; s < s1; ++s) {
      out.before_seed(s);
      if (line < ch.views.size() && ch.views[line].seed == s) {
        LineView v = ch.views[line];
        v.points = ch.xyz.data() + 3 * ch.first[line];
        v.field = ch.b.data() + 3 * ch.first[line];
        out.line(v);
        ++line;
        if (v.end_minus == HalfLineEnd::memory_limit || v.end_plus == HalfLineEnd::memory_limit) throw MemoryStop{};
      }
    }
  }

  const FieldSource& f_;
  const double* seeds_;
  std::int64_t n_;
  Direction d_;
  const AccurateParams& p_;
  int threads_;
  flcommon::OrderedWindow window_;
  PointBudget budget_;
  std::vector<Chunk> slots_;
  std::mutex m_;
  AccurateStats total_;  // guarded by m_
};

}  // namespace

void run_accurate_engine(const FieldSource& f, const double* seeds, std::int64_t n, Direction d,
                         const AccurateParams& p, int threads, LineConsumer& out, AccurateStats* stats) {
  AccurateSeedEngine engine(f, seeds, n, d, p, flcommon::resolve_threads(threads));
  engine.run(out, stats);
}

void trace_seeds_accurate(const FieldSource& f, const double* seeds, std::int64_t n, Direction d,
                          const AccurateParams& p, int threads, LineConsumer& out, AccurateStats* stats) {
  check_accurate_params(p);
  if (!(p.max_step > 0.0)) throw std::invalid_argument("trace: max_step must be > 0 on a field source");
  if (threads < 0) throw std::invalid_argument("trace: threads must be 0 (all cores) or more");
  if (n < 0) throw std::invalid_argument("trace: the seed count is negative");
  if (n > 0 && seeds == nullptr) throw std::invalid_argument("trace: no seed array");
  check_finite_seeds(seeds, n);
  run_accurate_engine(f, seeds, n, d, p, threads, out, stats);
}

void trace_seeds_accurate(const FieldSource& f, const float* seeds, std::int64_t n, Direction d,
                          const AccurateParams& p, int threads, LineConsumer& out, AccurateStats* stats) {
  const std::vector<double> wide = widen_seeds(seeds, n);
  trace_seeds_accurate(f, wide.data(), n, d, p, threads, out, stats);
}

Lines trace_lines_accurate(const FieldSource& f, const float* seeds, std::int64_t n, Direction d,
                           const AccurateParams& p, int threads, AccurateStats* stats) {
  CollectLines c;
  // Room for the lines, and address space for their points (taken from the system only as it is
  // written: see Lines::reserve).
  if (n > 0) c.lines.reserve(n, std::min<std::int64_t>(std::int64_t{1} << 26, n * 4096));
  trace_seeds_accurate(f, seeds, n, d, p, threads, c, stats);
  return std::move(c.lines);
}

AccurateParams resolve_max_step(const grid3d::Grid& g, const AccurateParams& p) {
  AccurateParams q = p;
  if (q.max_step == 0.0) {
    // One cell: the narrowest cell side of the three axes; on stretched axes the cell each step
    // starts in, below the widest cell (a line in the coarse part is not held to the finest
    // part's steps).
    double narrowest = std::numeric_limits<double>::infinity(), widest = 0.0;
    for (int a = 0; a < 3; ++a) {
      const std::vector<double>& x = g.axis(a).pos;
      for (std::size_t i = 1; i < x.size(); ++i) {
        narrowest = std::min(narrowest, x[i] - x[i - 1]);
        widest = std::max(widest, x[i] - x[i - 1]);
      }
    }
    if (!std::isfinite(narrowest)) throw std::invalid_argument("trace: the grid needs 2 points on every axis");
    if (q.min_step > narrowest)
      throw std::invalid_argument("min_step (" + num(q.min_step) + ") must not exceed max_step (one cell, " +
                                  num(narrowest) + ")");
    q.max_step = g.uniform() ? narrowest : widest;
    q.step_within_cell = !g.uniform();
  }
  return q;
}

Lines trace_lines_accurate(const grid3d::Grid& g, grid3d::Method m, const float* seeds, std::int64_t n, Direction d,
                           const AccurateParams& p, int threads, AccurateStats* stats) {
  if (m == grid3d::Method::classic)
    throw std::invalid_argument("trace: the classic method has its own tracer (trace_lines)");
  if (g.empty()) throw std::invalid_argument("trace: the grid is empty");
  check_accurate_params(p);
  const AccurateParams q = resolve_max_step(g, p);
  const InterpolatorSource src(g, m);
  return trace_lines_accurate(src, seeds, n, d, q, threads, stats);
}

}  // namespace tracekv
