// The parallel sweep: start points traced ahead by workers, confirmed and written in sweep order.
//
// A half-line's points depend on its start point, its direction and one bit decided by the probe
// at its start: the sign of ad, which comes from the scale factor ds3 left by the last step
// attempt of the half-line traced before it in sweep order.  Workers trace every half-line ahead
// with ad guessed from the sign that ds3 has there in practice: positive before a plus half-line
// (a minus half-line came before it), negative before a minus one.  The writer then walks the
// start points in sweep order with the true ds3, repeats each probe exactly, and traces again, on
// its own thread, the rare half-line whose probe comes out differently.  The file, the console text
// and the final ds3 are those of the sequential sweep, for any number of workers.
//
// Each worker advances several half-lines side by side (HalfLineTracer) and makes their pending
// field lookups together, so that the lookups' long chains of additions overlap.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "read_3D_grid/dim_grid.hpp"
#include "read_3D_grid/fast_lookup.hpp"
#include "sweep_parallel.hpp"
#include "trace_KV/epoch.hpp"

namespace flxz {

namespace {

using tracekv::PointField;

struct HalfLine {
  float x[tracekv::kBufferSize];
  float y[tracekv::kBufferSize];
  float z[tracekv::kBufferSize];
  PointField b[tracekv::kBufferSize];
  std::int32_t l = 0;
  float ad = 0.0f;      // the ad it was traced with
  float ds3_end = 0.0f; // ds3 of its last step attempt; NaN when it made none
};

struct Slot {
  bool has_field = false;  // the lookup at the start point gave a field
  PointField start;
  HalfLine plus, minus;
};

struct FastField {
  void operator()(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout) const {
    grid3d::give_model_b_fast(x, y, z, bx, by, bz, iout);
  }
};

constexpr float kNoAttempt = std::numeric_limits<float>::quiet_NaN();
// The ds3 a minus half-line typically leaves (ds < 0): used to guess a plus half-line's probe.
constexpr float kGuessDs3 = 0.5f / 3.0f;

// Trace one half-line with a given ad (the start point has a usable field).
void trace_with(const StartPoint& s, float dir, float r0, const PointField& start, float ad, HalfLine& h) {
  FastField f;
  float ds3 = kNoAttempt;
  h.ad = ad;
  tracekv::trace_half_line(f, ds3, s.xi, s.yi, s.zi, dir, r0, tracekv::HalfLineSink{h.x, h.y, h.z, h.b},
                           h.l, start, ad);
  h.ds3_end = ds3;
}

// Confirm one half-line against the true ds3 and advance ds3 past it.
void confirm(const StartPoint& s, float dir, float r0, const PointField& start, HalfLine& h, float& ds3,
             std::int64_t& retraced) {
  float ad = 0.0f;
  tracekv::probe_ad(start, ds3, s.xi, s.yi, s.zi, ad);
  if (ad != h.ad) {
    trace_with(s, dir, r0, start, ad, h);
    ++retraced;
  }
  if (!std::isnan(h.ds3_end)) ds3 = h.ds3_end;
}

}  // namespace

std::int32_t sweep_parallel(std::FILE* out, float r0, int threads) {
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const std::vector<StartPoint> pts = start_points();
  const std::int64_t n = static_cast<std::int64_t>(pts.size());
  // Start points in flight: a worker claims up to kCohort neighbouring ones at a time and holds
  // them while it traces; finished ones wait for the writer.  A slot holds two half-lines, about
  // 56 KB.
  constexpr std::int64_t kCohort = 8;
  const std::int64_t ring = (kCohort + 4) * static_cast<std::int64_t>(threads) + 16;
  std::vector<std::unique_ptr<Slot>> slots(static_cast<std::size_t>(ring));
  for (auto& sl : slots) sl = std::make_unique<Slot>();
  std::vector<std::atomic<int>> ready(static_cast<std::size_t>(ring));
  for (auto& r : ready) r.store(0);

  std::atomic<std::int64_t> next{0};
  std::atomic<std::int64_t> lookups{0};  // made by the workers (the writer's retraces not counted)
  std::int64_t written = 0;  // guarded by m
  std::mutex m;
  std::condition_variable cv_free, cv_ready;

  // Claim up to kCohort consecutive start points, as many as the ring has room for: the first and
  // one past the last, or -1 when none can be had now.
  auto try_claim = [&](bool block) -> std::pair<std::int64_t, std::int64_t> {
    std::unique_lock<std::mutex> lk(m);
    if (block) cv_free.wait(lk, [&] { return next.load() >= n || next.load() < written + ring; });
    const std::int64_t s = next.load();
    if (s >= n || s >= written + ring) return {-1, -1};
    const std::int64_t e = std::min({s + kCohort, n, written + ring});
    next.store(e);
    return {s, e};
  };
  auto worker = [&]() {
    std::int64_t my_lookups = 0;
    constexpr int kLanes = 8;
    struct Lane {
      tracekv::HalfLineTracer t;
      std::int64_t slot = -1;
      bool busy = false;
    } lanes[kLanes];
    std::vector<int> remaining(static_cast<std::size_t>(ring), 0);
    // Half-lines waiting for a lane: (start point, dir).
    std::vector<std::pair<std::int64_t, float>> queue;
    FastField f;
    auto publish = [&](std::int64_t s) {
      {
        std::lock_guard<std::mutex> lk(m);
        ready[static_cast<std::size_t>(s % ring)].store(1);
      }
      cv_ready.notify_all();
    };
    auto begin_point = [&](std::int64_t s) {
      const StartPoint& p = pts[static_cast<std::size_t>(s)];
      Slot& sl = *slots[static_cast<std::size_t>(s % ring)];
      sl.start = tracekv::look_up(f, p.xi, p.yi, p.zi);
      ++my_lookups;
      sl.has_field = sl.start.iout != 1;
      sl.plus.l = sl.minus.l = 0;
      sl.plus.ds3_end = sl.minus.ds3_end = kNoAttempt;
      float ad = 0.0f;
      if (!sl.has_field || !tracekv::probe_ad(sl.start, kGuessDs3, p.xi, p.yi, p.zi, ad)) {
        publish(s);
        return;
      }
      remaining[static_cast<std::size_t>(s % ring)] = 2;
      queue.emplace_back(s, 1.0f);
    };
    auto start_lane = [&](Lane& ln, std::int64_t s, float dir) {
      const StartPoint& p = pts[static_cast<std::size_t>(s)];
      Slot& sl = *slots[static_cast<std::size_t>(s % ring)];
      HalfLine& h = dir > 0.0f ? sl.plus : sl.minus;
      float ad = 0.0f;
      tracekv::probe_ad(sl.start, dir > 0.0f ? kGuessDs3 : -kGuessDs3, p.xi, p.yi, p.zi, ad);
      h.ad = ad;
      ln.t.start(p.xi, p.yi, p.zi, dir, r0, tracekv::HalfLineSink{h.x, h.y, h.z, h.b}, sl.start, ad);
      ln.slot = s;
      ln.busy = true;
    };
    // A finished half-line: its count and last step factor go to its slot.
    auto complete = [&](Lane& ln) {
      Slot& sl = *slots[static_cast<std::size_t>(ln.slot % ring)];
      HalfLine& h = ln.t.direction() > 0.0f ? sl.plus : sl.minus;
      h.l = ln.t.count();
      h.ds3_end = ln.t.attempted() ? ln.t.ds3() : kNoAttempt;
      ln.busy = false;
      if (--remaining[static_cast<std::size_t>(ln.slot % ring)] == 0) publish(ln.slot);
    };
    std::size_t qhead = 0;
    for (;;) {
      // Fill idle lanes, claiming start points as needed (blocking only when nothing is in flight).
      for (Lane& ln : lanes) {
        if (ln.busy) continue;
        while (qhead >= queue.size()) {
          queue.clear();
          qhead = 0;
          bool any_busy = false;
          for (const Lane& o : lanes) any_busy = any_busy || o.busy;
          const auto [s0, s1] = try_claim(!any_busy);
          if (s0 < 0) break;
          // The plus half-lines of neighbouring start points first, then their minus half-lines:
          // lanes that start together near each other stay near each other, and their lookups
          // share the grid's cache lines.
          for (std::int64_t s = s0; s < s1; ++s) begin_point(s);
          const std::size_t nplus = queue.size();
          for (std::size_t q = 0; q < nplus; ++q) queue.emplace_back(queue[q].first, -1.0f);
        }
        if (qhead >= queue.size()) break;
        const auto [s, dir] = queue[qhead++];
        start_lane(ln, s, dir);
        if (ln.t.finished()) complete(ln);
      }
      // Lookups of all busy lanes at once.
      float x[kLanes], y[kLanes], z[kLanes], bx[kLanes], by[kLanes], bz[kLanes];
      std::int32_t io[kLanes];
      int idx[kLanes];
      int nb = 0;
      for (int q = 0; q < kLanes; ++q) {
        if (!lanes[q].busy) continue;
        idx[nb] = q;
        x[nb] = lanes[q].t.px();
        y[nb] = lanes[q].t.py();
        z[nb] = lanes[q].t.pz();
        bx[nb] = by[nb] = bz[nb] = 0.0f;
        io[nb] = 0;
        ++nb;
      }
      if (nb == 0) {
        if (next.load() >= n) {
          lookups.fetch_add(my_lookups);
          return;
        }
        continue;
      }
      grid3d::give_model_b_batch(nb, x, y, z, bx, by, bz, io);
      my_lookups += nb;
      for (int u = 0; u < nb; ++u) {
        Lane& ln = lanes[idx[u]];
        PointField pf;
        pf.bx = bx[u];
        pf.by = by[u];
        pf.bz = bz[u];
        pf.iout = io[u];
        pf.known = true;
        ln.t.resume(pf);
        if (ln.t.finished()) complete(ln);
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(worker);

  float ds3 = tracekv::epoch1.ds3;
  std::int32_t nltot = 0;
  std::int64_t retraced = 0;
  std::string buf;
  buf.reserve(4 << 20);
  for (std::int64_t s = 0; s < n; ++s) {
    const StartPoint& p = pts[static_cast<std::size_t>(s)];
    progress_lines(p);
    const std::size_t k = static_cast<std::size_t>(s % ring);
    {
      std::unique_lock<std::mutex> lk(m);
      cv_ready.wait(lk, [&] { return ready[k].load() == 1; });
    }
    Slot& sl = *slots[k];
    if (sl.has_field) {
      float ad = 0.0f;
      if (tracekv::probe_ad(sl.start, ds3, p.xi, p.yi, p.zi, ad)) {
        confirm(p, 1.0f, r0, sl.start, sl.plus, ds3, retraced);
        confirm(p, -1.0f, r0, sl.start, sl.minus, ds3, retraced);
        if (sl.plus.l != 0 || sl.minus.l != 0) {
          append_block(buf, sl.minus.x, sl.minus.y, sl.minus.z, sl.minus.b, sl.minus.l, sl.plus.x, sl.plus.y,
                       sl.plus.z, sl.plus.b, sl.plus.l);
          nltot += 1;
          if (buf.size() >= (3u << 20)) {
            std::fwrite(buf.data(), 1, buf.size(), out);
            buf.clear();
          }
        }
      }
    }
    {
      std::lock_guard<std::mutex> lk(m);
      ready[k].store(0);
      written = s + 1;
    }
    cv_free.notify_all();
  }
  for (auto& th : pool) th.join();
  if (!buf.empty()) std::fwrite(buf.data(), 1, buf.size(), out);
  tracekv::epoch1.ds3 = ds3;
  last_sweep_retraced() = retraced;
  last_sweep_lookups() = lookups.load();
  return nltot;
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
