// Seeds traced ahead by workers, confirmed and handed on in seed order.
//
// A half-line's points depend on its start point, its direction, the settings and one bit decided
// by the probe at its start: the sign of ad, which comes from the step factor ds3 left by the last
// step attempt of the half-line traced before it.  Workers trace every half-line ahead with ad
// guessed from the sign that ds3 has there in practice (-ds/3 of the half-line before it, whose ds
// has the sign of its dir), or, for the first half-line of a seed traced on its own, from the
// given state exactly.  The caller's thread then walks the seeds in order with the true ds3,
// repeats each probe exactly, and traces again, on its own thread, the rare half-line whose probe
// comes out differently.  The results and the final ds3 are those of tracing the seeds one after
// another, for any number of workers.
//
// Each worker advances several half-lines side by side (HalfLineTracer) and makes their pending
// field lookups together, so that the lookups' long chains of additions overlap.
#include "trace_KV/trace_lines.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/cancel.hpp"
#include "read_3D_grid/lookup.hpp"

namespace tracekv {

namespace {

struct HalfLine {
  std::unique_ptr<float[]> x, y, z;
  std::unique_ptr<PointField[]> b;
  std::int32_t l = 0;
  float ad = 0.0f;       // the ad it was traced with
  float ds3_end = 0.0f;  // ds3 of its last step attempt; NaN when it made none
  HalfLineEnd end = HalfLineEnd::not_traced;

  explicit HalfLine(std::int32_t cap)
      : x(new float[static_cast<std::size_t>(cap)]),
        y(new float[static_cast<std::size_t>(cap)]),
        z(new float[static_cast<std::size_t>(cap)]),
        b(new PointField[static_cast<std::size_t>(cap)]) {}
  HalfLineSink sink() { return HalfLineSink{x.get(), y.get(), z.get(), b.get()}; }
};

// One seed in flight: the field at its start and its half-lines, plus (h[0]) before minus (h[1]).
struct Slot {
  bool has_field = false;  // the lookup at the start point gave a field
  PointField start;
  HalfLine h[2];
  explicit Slot(std::int32_t cap) : h{HalfLine(cap), HalfLine(cap)} {}
};

// The vectorised single lookup on one store, telling where a failed lookup lay outside the grid.
struct GridField {
  const grid3d::DimGrid* g;
  float rint;
  void operator()(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout) const {
    grid3d::lookup_fast(*g, rint, x, y, z, bx, by, bz, iout);
  }
  bool outside(float x, float y, float z) const { return !grid3d::inside_grid(*g, x, y, z); }
};

constexpr float kNoAttempt = std::numeric_limits<float>::quiet_NaN();
// The size of the ds3 a half-line typically leaves (|ds| = 0.5): its sign is -dir of that half-line.
constexpr float kGuessDs3 = 0.5f / 3.0f;

inline float dir_of(int half) { return half == 0 ? 1.0f : -1.0f; }

// Trace one half-line with a given ad (the start point has a usable field).
void trace_with(const GridField& f, const float* s, float dir, const TraceParams& p, const PointField& start,
                float ad, HalfLine& h) {
  GridField fc = f;
  float ds3 = kNoAttempt;
  h.ad = ad;
  h.end = trace_half_line(fc, ds3, s[0], s[1], s[2], dir, p, h.sink(), h.l, start, ad);
  h.ds3_end = ds3;
}

// Confirm one half-line against the true ds3 and advance ds3 past it.
void confirm(const GridField& f, const float* s, float dir, const TraceParams& p, const PointField& start,
             HalfLine& h, float& ds3, std::int64_t& retraced) {
  float ad = 0.0f;
  probe_ad(start, ds3, s[0], s[1], s[2], ad);
  if (ad != h.ad) {
    trace_with(f, s, dir, p, start, ad, h);
    ++retraced;
  }
  if (!std::isnan(h.ds3_end)) ds3 = h.ds3_end;
}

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
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const GridField field{&g, rint};
  // The half-lines of a seed, in tracing order: 0 = plus, 1 = minus.
  const int first_half = d == Direction::along ? 1 : 0;
  const int last_half = d == Direction::against ? 0 : 1;
  // The guessed ds3 for the probe of each half-line: that of the half-line traced before it.
  float guess[2];
  for (int h = first_half; h <= last_half; ++h) {
    const int before = h == first_half ? last_half : h - 1;  // the previous seed's last, or this seed's plus
    guess[h] = -dir_of(before) * kGuessDs3;
  }
  if (!carry_ds3) guess[first_half] = state.ds3;

  // Seeds in flight: a worker claims up to kCohort neighbouring ones at a time and holds them while
  // it traces; finished ones wait for the caller's thread.
  constexpr std::int64_t kCohort = 8;
  const std::int64_t ring = (kCohort + 4) * static_cast<std::int64_t>(threads) + 16;
  std::vector<std::unique_ptr<Slot>> slots(static_cast<std::size_t>(ring));
  for (auto& sl : slots) sl = std::make_unique<Slot>(p.max_points);
  std::vector<std::atomic<int>> ready(static_cast<std::size_t>(ring));
  for (auto& r : ready) r.store(0);

  std::atomic<std::int64_t> next{0};
  std::atomic<std::int64_t> lookups{0};  // made by the workers (the confirming retraces not counted)
  std::atomic<bool> abort{false};
  std::int64_t written = 0;  // guarded by m
  std::mutex m;
  std::condition_variable cv_free, cv_ready;

  // Claim up to kCohort consecutive seeds, as many as the ring has room for: the first and one past
  // the last, or -1 when none can be had now (or the call is ending).
  auto try_claim = [&](bool block) -> std::pair<std::int64_t, std::int64_t> {
    std::unique_lock<std::mutex> lk(m);
    if (block)
      cv_free.wait(lk, [&] { return abort.load() || next.load() >= n || next.load() < written + ring; });
    const std::int64_t s = next.load();
    if (abort.load() || s >= n || s >= written + ring) return {-1, -1};
    const std::int64_t e = std::min({s + kCohort, n, written + ring});
    next.store(e);
    return {s, e};
  };
  auto worker = [&]() {
    std::int64_t my_lookups = 0;
    constexpr int kLanes = 8;
    struct Lane {
      HalfLineTracer t;
      std::int64_t slot = -1;
      int half = 0;
      bool busy = false;
    } lanes[kLanes];
    std::vector<int> remaining(static_cast<std::size_t>(ring), 0);
    // Half-lines waiting for a lane: (seed, half).
    std::vector<std::pair<std::int64_t, int>> queue;
    GridField f = field;
    auto publish = [&](std::int64_t s) {
      {
        std::lock_guard<std::mutex> lk(m);
        ready[static_cast<std::size_t>(s % ring)].store(1);
      }
      cv_ready.notify_all();
    };
    auto begin_point = [&](std::int64_t s) {
      const float* q = seeds + 3 * s;
      Slot& sl = *slots[static_cast<std::size_t>(s % ring)];
      sl.start = look_up(f, q[0], q[1], q[2]);
      ++my_lookups;
      sl.has_field = sl.start.iout != 1;
      for (HalfLine& h : sl.h) {
        h.l = 0;
        h.ds3_end = kNoAttempt;
        h.end = HalfLineEnd::not_traced;
      }
      float ad = 0.0f;
      if (!sl.has_field || !probe_ad(sl.start, guess[first_half], q[0], q[1], q[2], ad)) {
        publish(s);
        return;
      }
      remaining[static_cast<std::size_t>(s % ring)] = last_half - first_half + 1;
      queue.emplace_back(s, first_half);
    };
    auto start_lane = [&](Lane& ln, std::int64_t s, int half) {
      const float* q = seeds + 3 * s;
      Slot& sl = *slots[static_cast<std::size_t>(s % ring)];
      HalfLine& h = sl.h[half];
      float ad = 0.0f;
      probe_ad(sl.start, guess[half], q[0], q[1], q[2], ad);
      h.ad = ad;
      ln.t.start(q[0], q[1], q[2], dir_of(half), p, h.sink(), sl.start, ad);
      ln.slot = s;
      ln.half = half;
      ln.busy = true;
    };
    // A finished half-line: its count, end and last step factor go to its slot.
    auto complete = [&](Lane& ln) {
      Slot& sl = *slots[static_cast<std::size_t>(ln.slot % ring)];
      HalfLine& h = sl.h[ln.half];
      h.l = ln.t.count();
      h.end = ln.t.end();
      h.ds3_end = ln.t.attempted() ? ln.t.ds3() : kNoAttempt;
      ln.busy = false;
      if (--remaining[static_cast<std::size_t>(ln.slot % ring)] == 0) publish(ln.slot);
    };
    std::size_t qhead = 0;
    for (;;) {
      // Fill idle lanes, claiming seeds as needed (blocking only when nothing is in flight).
      for (Lane& ln : lanes) {
        if (ln.busy) continue;
        while (qhead >= queue.size()) {
          queue.clear();
          qhead = 0;
          bool any_busy = false;
          for (const Lane& o : lanes) any_busy = any_busy || o.busy;
          const auto [s0, s1] = try_claim(!any_busy);
          if (s0 < 0) break;
          // The first half-lines of neighbouring seeds first, then their second ones: lanes that
          // start together near each other stay near each other, and their lookups share the
          // grid's cache lines.
          for (std::int64_t s = s0; s < s1; ++s) begin_point(s);
          if (last_half != first_half) {
            const std::size_t nfirst = queue.size();
            for (std::size_t k = 0; k < nfirst; ++k) queue.emplace_back(queue[k].first, last_half);
          }
        }
        if (qhead >= queue.size()) break;
        const auto [s, half] = queue[qhead++];
        start_lane(ln, s, half);
        if (ln.t.finished()) complete(ln);
      }
      // Lookups of all busy lanes at once.
      float x[kLanes], y[kLanes], z[kLanes], bx[kLanes], by[kLanes], bz[kLanes];
      std::int32_t io[kLanes];
      int idx[kLanes];
      int nb = 0;
      for (int k = 0; k < kLanes; ++k) {
        if (!lanes[k].busy) continue;
        idx[nb] = k;
        x[nb] = lanes[k].t.px();
        y[nb] = lanes[k].t.py();
        z[nb] = lanes[k].t.pz();
        bx[nb] = by[nb] = bz[nb] = 0.0f;
        io[nb] = 0;
        ++nb;
      }
      if (nb == 0) {
        if (next.load() >= n || abort.load()) {
          lookups.fetch_add(my_lookups);
          return;
        }
        continue;
      }
      grid3d::lookup_batch(g, rint, nb, x, y, z, bx, by, bz, io);
      my_lookups += nb;
      for (int u = 0; u < nb; ++u) {
        Lane& ln = lanes[idx[u]];
        PointField pf;
        pf.bx = bx[u];
        pf.by = by[u];
        pf.bz = bz[u];
        pf.iout = io[u];
        pf.known = true;
        if (io[u] == 1) pf.outside = !grid3d::inside_grid(g, x[u], y[u], z[u]);
        ln.t.resume(pf);
        if (ln.t.finished()) complete(ln);
      }
    }
  };
  std::vector<std::thread> pool;
  auto stop_workers = [&]() {
    {
      std::lock_guard<std::mutex> lk(m);
      abort.store(true);
    }
    cv_free.notify_all();
    for (auto& th : pool)
      if (th.joinable()) th.join();
  };

  float ds3 = state.ds3;
  std::int64_t retraced = 0;
  // The joined line: minus reversed, then plus, with the field at every point.
  std::vector<float> xyz(6 * static_cast<std::size_t>(p.max_points)), bf(6 * static_cast<std::size_t>(p.max_points));
  auto put = [&](std::size_t at, float x, float y, float z, const PointField& b) {
    float bx = 0.0f, by = 0.0f, bz = 0.0f;
    std::int32_t iout = 0;
    if (b.known) {
      bx = b.bx;
      by = b.by;
      bz = b.bz;
      iout = b.iout;
    } else {
      grid3d::lookup_fast(g, rint, x, y, z, bx, by, bz, iout);
    }
    if (iout == 1) bx = by = bz = 0.0f;
    xyz[3 * at] = x;
    xyz[3 * at + 1] = y;
    xyz[3 * at + 2] = z;
    bf[3 * at] = bx;
    bf[3 * at + 1] = by;
    bf[3 * at + 2] = bz;
  };
  try {
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::int64_t s = 0; s < n; ++s) {
      flcommon::throw_if_cancelled();  // a face's interrupt ends the call between seeds
      consumer.before_seed(s);
      const float* q = seeds + 3 * s;
      const std::size_t k = static_cast<std::size_t>(s % ring);
      {
        std::unique_lock<std::mutex> lk(m);
        cv_ready.wait(lk, [&] { return ready[k].load() == 1; });
      }
      Slot& sl = *slots[k];
      if (!carry_ds3) ds3 = state.ds3;
      float ad = 0.0f;
      if (sl.has_field && probe_ad(sl.start, ds3, q[0], q[1], q[2], ad)) {
        for (int h = first_half; h <= last_half; ++h) confirm(field, q, dir_of(h), p, sl.start, sl.h[h], ds3, retraced);
        const HalfLine& plus = sl.h[0];
        const HalfLine& minus = sl.h[1];
        if (plus.l != 0 || minus.l != 0) {
          std::size_t at = 0;
          for (std::int32_t e = minus.l; e >= 1; --e, ++at) put(at, minus.x[e - 1], minus.y[e - 1], minus.z[e - 1], minus.b[e - 1]);
          for (std::int32_t e = 1; e <= plus.l; ++e, ++at) put(at, plus.x[e - 1], plus.y[e - 1], plus.z[e - 1], plus.b[e - 1]);
          LineView v;
          v.seed = s;
          v.points = xyz.data();
          v.field = bf.data();
          v.n = minus.l + plus.l;
          v.lm = minus.l;
          v.lp = plus.l;
          v.end_minus = minus.end;
          v.end_plus = plus.end;
          consumer.line(v);
        }
      }
      {
        std::lock_guard<std::mutex> lk(m);
        ready[k].store(0);
        written = s + 1;
      }
      cv_free.notify_all();
    }
  } catch (...) {
    stop_workers();
    throw;
  }
  for (auto& th : pool) th.join();
  if (carry_ds3) state.ds3 = ds3;
  if (stats != nullptr) {
    stats->lookups = lookups.load();
    stats->retraced = retraced;
  }
}

namespace {
// The most points reserved ahead (1.5 GB of address space for points and field together).
constexpr std::int64_t kReservePoints = std::int64_t{1} << 26;

struct Collect final : LineConsumer {
  Lines lines;
  void line(const LineView& v) override {
    lines.append(v.seed, v.points, v.field, v.n, v.lm, v.lp, v.end_minus, v.end_plus, v.length);
  }
};
}  // namespace

Lines trace_lines(const grid3d::Grid& g, const float* seeds, std::int64_t n, Direction d, const TraceParams& p,
                  int threads, bool carry_ds3, TracerState& state, TraceStats* stats) {
  g.require_uniform("trace_lines");
  Collect c;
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
