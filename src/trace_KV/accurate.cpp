// The accurate tracer: the half-line driver over Dormand-Prince 5(4), and the seed engine that
// runs it on several threads with results in seed order.
#include "trace_KV/accurate.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/cancel.hpp"
#include "common/parallel.hpp"
#include "read_3D_grid/grid.hpp"

namespace tracekv {

namespace {

double norm3(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

void check_accurate_params(const AccurateParams& p) {
  if (!std::isfinite(p.r_inner) || p.r_inner < 0.0)
    throw std::invalid_argument("r_inner must be finite and >= 0, got " + num(p.r_inner));
  if (!std::isfinite(p.tol) || !(p.tol > 0.0)) throw std::invalid_argument("tol must be finite and > 0, got " + num(p.tol));
  if (!std::isfinite(p.max_step) || p.max_step < 0.0)
    throw std::invalid_argument("max_step must be finite and > 0 (or None: one cell), got " + num(p.max_step));
  if (!std::isfinite(p.min_step) || !(p.min_step > 0.0))
    throw std::invalid_argument("min_step must be finite and > 0, got " + num(p.min_step));
  if (p.max_step > 0.0 && p.min_step > p.max_step)
    throw std::invalid_argument("min_step (" + num(p.min_step) + ") must not exceed max_step (" + num(p.max_step) + ")");
  if (!std::isfinite(p.max_length) || !(p.max_length > 0.0))
    throw std::invalid_argument("max_length must be finite and > 0, got " + num(p.max_length));
  if (p.max_points < 1 || p.max_points > kMaxAccuratePoints)
    throw std::invalid_argument("max_points must be from 1 to " + std::to_string(kMaxAccuratePoints) + ", got " +
                                std::to_string(p.max_points));
}

// --- one half-line ----------------------------------------------------------------------------

int AccurateHalfLine::rhs(const double y[3], double t[3], double b[3]) {
  ++st_->lookups;
  switch (f_.field(y, b)) {
    case grid3d::FieldStatus::ok: break;
    case grid3d::FieldStatus::outside: return outside;
    default: return no_data;
  }
  const double n = norm3(b);
  if (!(n > 0.0) || !std::isfinite(n)) return zero;
  const double s = sign_ / n;
  t[0] = b[0] * s;
  t[1] = b[1] * s;
  t[2] = b[2] * s;
  return ok;
}

void AccurateHalfLine::store(const double y[3], const double b[3]) {
  for (int a = 0; a < 3; ++a) {
    out_->xyz.push_back(static_cast<float>(y[a]));
    out_->b.push_back(static_cast<float>(b[a]));
  }
}

void AccurateHalfLine::store_looked_up(const double y[3]) {
  double b[3] = {0.0, 0.0, 0.0};
  ++st_->lookups;
  if (f_.field(y, b) != grid3d::FieldStatus::ok) b[0] = b[1] = b[2] = 0.0;
  store(y, b);
}

// The first step: the usual estimate from the sizes of y, f and the change of f over a small
// Euler step (Hairer, Norsett and Wanner, II.4), within max_step.
double AccurateHalfLine::initial_step(const double y0[3], const double t0[3]) {
  const double sc = p_.tol * std::max(1.0, norm3(y0));
  const double d1 = 1.0 / sc;  // |f| = 1
  const double h_max = max_step_at(y0);
  double h0 = std::min(0.01 * std::max(norm3(y0), 1.0), h_max);
  h0 = std::max(h0, p_.min_step);
  double y1[3], t1[3], b1[3];
  for (int a = 0; a < 3; ++a) y1[a] = y0[a] + h0 * t0[a];
  if (rhs(y1, t1, b1) != ok) return h0;
  const double df[3] = {t1[0] - t0[0], t1[1] - t0[1], t1[2] - t0[2]};
  const double d2 = norm3(df) / h0 / sc;
  const double h1 = std::pow(0.01 / std::max(d1, d2), 0.2);
  return std::clamp(std::min(100.0 * h0, h1), p_.min_step, h_max);
}

// The nearest boundary ahead of y along the unit tangent t: a face of the box, or the inner sphere
// when the line heads into it.  Returns its distance (RE, infinite when none) and sets `end` to the
// reason a half-line reaching it ends with.
double AccurateHalfLine::boundary_ahead(const double y[3], const double t[3], HalfLineEnd& end) const {
  const grid3d::Box& box = f_.box();
  double d = std::numeric_limits<double>::infinity();
  for (int a = 0; a < 3; ++a) {
    if (t[a] == 0.0) continue;
    const double face = t[a] > 0.0 ? box.hi[a] : box.lo[a];
    d = std::min(d, std::max(0.0, (face - y[a]) / t[a]));
  }
  end = HalfLineEnd::left_grid;
  const double yt = y[0] * t[0] + y[1] * t[1] + y[2] * t[2];
  const double c = y[0] * y[0] + y[1] * y[1] + y[2] * y[2] - p_.r_inner * p_.r_inner;
  if (yt < 0.0 && c >= 0.0 && yt * yt - c >= 0.0) {
    const double ds = -yt - std::sqrt(yt * yt - c);
    if (ds < d) {
      d = std::max(0.0, ds);
      end = HalfLineEnd::inner_sphere;
    }
  }
  return d;
}

// Store the last point of a half-line that reaches a boundary at distance d along t from y: on the
// face (that coordinate set to the face's) or on the sphere (scaled to r_inner).
void AccurateHalfLine::store_on_boundary(const double y[3], const double t[3], double d, HalfLineEnd end) {
  const grid3d::Box& box = f_.box();
  double e[3];
  for (int a = 0; a < 3; ++a) e[a] = y[a] + d * t[a];
  if (end == HalfLineEnd::inner_sphere) {
    const double r = norm3(e);
    for (int a = 0; a < 3; ++a) e[a] = e[a] * (p_.r_inner / r);
  } else {
    // the face nearest to the point, then every coordinate within the box
    int ba = 0;
    double best = std::numeric_limits<double>::infinity(), bv = 0.0;
    for (int a = 0; a < 3; ++a) {
      if (std::fabs(e[a] - box.lo[a]) < best) best = std::fabs(e[a] - box.lo[a]), ba = a, bv = box.lo[a];
      if (std::fabs(box.hi[a] - e[a]) < best) best = std::fabs(box.hi[a] - e[a]), ba = a, bv = box.hi[a];
    }
    e[ba] = bv;
    for (int a = 0; a < 3; ++a) e[a] = std::clamp(e[a], box.lo[a], box.hi[a]);
  }
  store_looked_up(e);
}

// The theta in (0, 1] where the accepted step from y0 (dense output prepared) crosses r_inner:
// |y(theta)|^2 - r_inner^2 changes sign from >= 0 to < 0.  Regula falsi (Illinois) with bisection
// as a guard, to the last bits of theta.
double AccurateHalfLine::sphere_crossing(const double y0[3]) {
  const double r2 = p_.r_inner * p_.r_inner;
  auto g = [&](double th) {
    double y[3];
    dp_.dense(th, y);
    return y[0] * y[0] + y[1] * y[1] + y[2] * y[2] - r2;
  };
  double a = 0.0, b = 1.0;
  double ga = y0[0] * y0[0] + y0[1] * y0[1] + y0[2] * y0[2] - r2;
  double gb = g(1.0);
  int side = 0;
  for (int it = 0; it < 200 && b - a > 1.0e-16; ++it) {
    double m = (a * gb - b * ga) / (gb - ga);
    if (!(m > a && m < b) || it % 8 == 7) m = 0.5 * (a + b);
    const double gm = g(m);
    if (gm >= 0.0) {
      a = m;
      ga = gm;
      if (side == 1) gb *= 0.5;
      side = 1;
    } else {
      b = m;
      gb = gm;
      if (side == -1) ga *= 0.5;
      side = -1;
    }
  }
  return b;  // the inside end: the crossing point found lies on or just inside the sphere
}

void AccurateHalfLine::trace(const double seed[3], const double b0[3], double dir, HalfLinePoints& out,
                             AccurateStats& st) {
  out.clear();
  out_ = &out;
  st_ = &st;
  sign_ = dir > 0.0 ? -1.0 : 1.0;  // plus: against the field vector
  const double nb0 = norm3(b0);
  double y[3] = {seed[0], seed[1], seed[2]};
  for (int a = 0; a < 3; ++a) dp_.k[0][a] = sign_ * b0[a] / nb0;
  store(y, b0);
  double s = 0.0;
  auto finish = [&](HalfLineEnd e) {
    out.end = e;
    out.length = s;
  };
  // A seed on (to within kOnSphere) or inside the inner sphere whose tangent points inward ends at
  // once.
  const double r_seed = norm3(y);
  if (r_seed <= p_.r_inner * (1.0 + kOnSphere) && y[0] * dp_.k[0][0] + y[1] * dp_.k[0][1] + y[2] * dp_.k[0][2] < 0.0)
    return finish(HalfLineEnd::inner_sphere);
  if (out.count() >= p_.max_points) return finish(HalfLineEnd::point_limit);

  double h = initial_step(y, dp_.k[0]);
  bool after_reject = false;
  for (;;) {
    const double remaining = p_.max_length - s;
    const bool to_length_end = h >= remaining;
    const double step = to_length_end ? remaining : h;
    const int code = dp_.attempt([this](const double* q, double* t, double* b) { return rhs(q, t, b); }, y, step);
    if (code != ok) {
      // A stage without a field: aim the step at the boundary ahead when it lies within the step
      // (the line ends there once within kEdge of it); else halve the step, down to kEdge when the
      // stage left the box (the line grazes a face) and to min_step when it met no data or a zero
      // field (which locates the edge of the data to within min_step).
      ++st.rejected;
      after_reject = true;
      HalfLineEnd at = HalfLineEnd::left_grid;
      const double d = boundary_ahead(y, dp_.k[0], at);
      if (d <= kEdge) {
        s += d;
        store_on_boundary(y, dp_.k[0], d, at);
        return finish(at);
      }
      if (step > d) {
        h = d;
        continue;
      }
      if (code == outside) {
        if (step < kEdge) {
          store_on_boundary(y, dp_.k[0], 0.0, HalfLineEnd::left_grid);
          return finish(HalfLineEnd::left_grid);
        }
        h = 0.5 * step;
        continue;
      }
      if (step <= p_.min_step) return finish(code == zero ? HalfLineEnd::zero_field : HalfLineEnd::no_data);
      h = std::max(0.5 * step, p_.min_step);
      continue;
    }
    const double r0 = norm3(y);
    const double scale = p_.tol * std::max(1.0, r0);
    const double err = norm3(dp_.err) / scale;
    if (!(err <= 1.0) && step > p_.min_step) {
      ++st.rejected;
      h = std::max(step * dp45_step_factor(err, true), p_.min_step);
      after_reject = true;
      continue;
    }
    ++st.accepted;
    // Crossing the inner sphere inward during the step: end on the sphere.
    const double r1 = norm3(dp_.y1);
    if (r1 < p_.r_inner && r0 >= p_.r_inner) {
      dp_.prepare_dense(y, step);
      const double th = sphere_crossing(y);
      double e[3];
      dp_.dense(th, e);
      const double re = norm3(e);
      for (int a = 0; a < 3; ++a) e[a] = e[a] * (p_.r_inner / re);
      s += th * step;
      store_looked_up(e);
      return finish(HalfLineEnd::inner_sphere);
    }
    for (int a = 0; a < 3; ++a) y[a] = dp_.y1[a];
    s = to_length_end ? p_.max_length : s + step;
    store(y, dp_.aux);
    dp_.advance();
    if (to_length_end) return finish(HalfLineEnd::length_limit);
    if (out.count() >= p_.max_points) return finish(HalfLineEnd::point_limit);
    h = std::clamp(step * dp45_step_factor(err, after_reject), p_.min_step, max_step_at(y));
    after_reject = false;
  }
}

// --- the seed engine --------------------------------------------------------------------------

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

// Seeds -> lines: workers trace chunks of neighbouring seeds (a chunk holds its lines in seed
// order); the calling thread hands the chunks to the consumer in order.  At most `window` chunks
// are in flight, so the memory stays bounded whatever the number of seeds.  Nothing written by a
// worker is read by another; a line depends on its seed only, so the result does not depend on the
// thread count.
class AccurateSeedEngine {
 public:
  AccurateSeedEngine(const FieldSource& f, const float* seeds, std::int64_t n, Direction d, const AccurateParams& p,
                     int threads)
      : f_(f), seeds_(seeds), n_(n), d_(d), p_(p), threads_(threads) {
    chunks_ = (n_ + kChunk - 1) / kChunk;
    window_ = 4 * static_cast<std::int64_t>(threads_) + 2;
    slots_.resize(static_cast<std::size_t>(window_));
    ready_.assign(static_cast<std::size_t>(window_), 0);
  }

  void run(LineConsumer& out, AccurateStats* stats) {
    std::vector<std::thread> pool;
    const std::int64_t nw = std::min<std::int64_t>(threads_, std::max<std::int64_t>(chunks_, 1));
    try {
      for (std::int64_t w = 0; w < nw; ++w) pool.emplace_back([this] { work(); });
      hand_over(out);
    } catch (...) {
      stop(pool);
      throw;
    }
    stop(pool);
    if (error_) std::rethrow_exception(error_);
    if (stats != nullptr) *stats = total_;
  }

 private:
  static constexpr std::int64_t kChunk = 16;

  // A worker: claim the next chunk when the window has room, trace its seeds, publish it.
  void work() {
    AccurateStats mine;
    HalfLinePoints half[2];
    AccurateHalfLine tracer(f_, p_);
    try {
      for (;;) {
        std::int64_t c;
        {
          std::unique_lock<std::mutex> lk(m_);
          cv_free_.wait(lk, [&] { return abort_ || next_ >= chunks_ || next_ < handed_ + window_; });
          if (abort_ || next_ >= chunks_) break;
          c = next_++;
        }
        Chunk& ch = slots_[static_cast<std::size_t>(c % window_)];
        ch.clear();
        const std::int64_t s1 = std::min(n_, (c + 1) * kChunk);
        for (std::int64_t s = c * kChunk; s < s1; ++s) {
          flcommon::throw_if_cancelled();
          trace_seed(s, tracer, half, ch, mine);
        }
        {
          std::lock_guard<std::mutex> lk(m_);
          ready_[static_cast<std::size_t>(c % window_)] = 1;
        }
        cv_ready_.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lk(m_);
      if (!error_) error_ = std::current_exception();
      abort_ = true;
    }
    {
      std::lock_guard<std::mutex> lk(m_);
      total_.lookups += mine.lookups;
      total_.accepted += mine.accepted;
      total_.rejected += mine.rejected;
    }
    cv_ready_.notify_all();
    cv_free_.notify_all();
  }

  // The line of seed s into the chunk: minus half-line reversed, then plus.
  void trace_seed(std::int64_t s, AccurateHalfLine& tracer, HalfLinePoints half[2], Chunk& ch, AccurateStats& st) {
    const float* q = seeds_ + 3 * s;
    const double y0[3] = {q[0], q[1], q[2]};
    double b0[3] = {0.0, 0.0, 0.0};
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
    ch.first.push_back(static_cast<std::int64_t>(ch.xyz.size() / 3));
    for (std::int64_t e = minus.count() - 1; e >= 0; --e) {
      ch.xyz.insert(ch.xyz.end(), &minus.xyz[3 * e], &minus.xyz[3 * e] + 3);
      ch.b.insert(ch.b.end(), &minus.b[3 * e], &minus.b[3 * e] + 3);
    }
    ch.xyz.insert(ch.xyz.end(), plus.xyz.begin(), plus.xyz.end());
    ch.b.insert(ch.b.end(), plus.b.begin(), plus.b.end());
    ch.views.push_back(v);
  }

  // The calling thread: chunks in order to the consumer.
  void hand_over(LineConsumer& out) {
    for (std::int64_t c = 0; c < chunks_; ++c) {
      const std::size_t k = static_cast<std::size_t>(c % window_);
      {
        std::unique_lock<std::mutex> lk(m_);
        cv_ready_.wait(lk, [&] { return abort_ || ready_[k] == 1; });
        if (abort_) return;
      }
      Chunk& ch = slots_[k];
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
        }
      }
      {
        std::lock_guard<std::mutex> lk(m_);
        ready_[k] = 0;
        handed_ = c + 1;
      }
      cv_free_.notify_all();
    }
  }

  void stop(std::vector<std::thread>& pool) {
    {
      std::lock_guard<std::mutex> lk(m_);
      if (handed_ < chunks_) abort_ = true;
    }
    cv_free_.notify_all();
    for (auto& t : pool)
      if (t.joinable()) t.join();
  }

  const FieldSource& f_;
  const float* seeds_;
  std::int64_t n_;
  Direction d_;
  const AccurateParams& p_;
  int threads_;
  std::int64_t chunks_ = 0, window_ = 0;
  std::vector<Chunk> slots_;
  std::vector<int> ready_;              // guarded by m_
  std::mutex m_;
  std::condition_variable cv_free_, cv_ready_;
  std::int64_t next_ = 0, handed_ = 0;  // guarded by m_
  bool abort_ = false;                  // guarded by m_
  std::exception_ptr error_;            // guarded by m_
  AccurateStats total_;                 // guarded by m_
};

}  // namespace

void trace_seeds_accurate(const FieldSource& f, const float* seeds, std::int64_t n, Direction d,
                          const AccurateParams& p, int threads, LineConsumer& out, AccurateStats* stats) {
  check_accurate_params(p);
  if (!(p.max_step > 0.0)) throw std::invalid_argument("trace: max_step must be > 0 on a field source");
  if (threads < 0) throw std::invalid_argument("trace: threads must be 0 (all cores) or more");
  if (n < 0) throw std::invalid_argument("trace: the seed count is negative");
  if (n > 0 && seeds == nullptr) throw std::invalid_argument("trace: no seed array");
  for (std::int64_t q = 0; q < 3 * n; ++q)
    if (!std::isfinite(seeds[q])) throw std::invalid_argument("seeds must be finite; seed " + std::to_string(q / 3) + " is not");
  threads = flcommon::resolve_threads(threads);
  AccurateSeedEngine engine(f, seeds, n, d, p, threads);
  engine.run(out, stats);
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

Lines trace_lines_accurate(const grid3d::Grid& g, grid3d::Method m, const float* seeds, std::int64_t n, Direction d,
                           const AccurateParams& p, int threads, AccurateStats* stats) {
  if (m == grid3d::Method::classic)
    throw std::invalid_argument("trace: the classic method has its own tracer (trace_lines)");
  if (g.empty()) throw std::invalid_argument("trace: the grid is empty");
  check_accurate_params(p);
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
  const InterpolatorSource src(g, m);
  return trace_lines_accurate(src, seeds, n, d, q, threads, stats);
}

}  // namespace tracekv
