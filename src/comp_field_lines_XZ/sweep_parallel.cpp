// The parallel sweep: start points traced ahead by workers, confirmed and written in sweep order.
//
// A half-line's points depend on its start point, its direction and one bit decided by the probe
// at its start: the sign of ad, which comes from the scale factor ds3 left by the last step
// attempt of the half-line traced before it in sweep order.  Workers trace each start point's two
// half-lines ahead, the plus half-line with ad guessed from a positive ds3 (what a preceding minus
// half-line leaves) and the minus half-line with the ds3 its own plus half-line left.  The writer
// then walks the start points in sweep order with the true ds3, repeats each probe exactly, and
// traces again, on its own thread, the rare half-line whose probe comes out differently.  The file,
// the console text and the final ds3 are those of the sequential sweep, for any number of workers.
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

// Trace one half-line with a given ad; returns false when the start has no usable field.
void trace_with(const StartPoint& s, float dir, float r0, const PointField& start, float ad, HalfLine& h) {
  FastField f;
  float ds3 = kNoAttempt;
  h.ad = ad;
  tracekv::trace_half_line(f, ds3, s.xi, s.yi, s.zi, dir, r0, tracekv::HalfLineSink{h.x, h.y, h.z, h.b},
                           h.l, start, ad);
  h.ds3_end = ds3;
}

// Trace ahead: both half-lines of one start point.
void trace_ahead(const StartPoint& s, float r0, Slot& slot) {
  FastField f;
  slot.start = tracekv::look_up(f, s.xi, s.yi, s.zi);
  slot.has_field = slot.start.iout != 1;
  slot.plus.l = slot.minus.l = 0;
  slot.plus.ds3_end = slot.minus.ds3_end = kNoAttempt;
  if (!slot.has_field) return;
  float ad = 0.0f;
  if (!tracekv::probe_ad(slot.start, kGuessDs3, s.xi, s.yi, s.zi, ad)) return;
  trace_with(s, 1.0f, r0, slot.start, ad, slot.plus);
  const float ds3 = std::isnan(slot.plus.ds3_end) ? kGuessDs3 : slot.plus.ds3_end;
  tracekv::probe_ad(slot.start, ds3, s.xi, s.yi, s.zi, ad);
  trace_with(s, -1.0f, r0, slot.start, ad, slot.minus);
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
  const std::int64_t ring = 16 * static_cast<std::int64_t>(threads) + 16;
  std::vector<std::unique_ptr<Slot>> slots(static_cast<std::size_t>(ring));
  for (auto& sl : slots) sl = std::make_unique<Slot>();
  std::vector<std::atomic<int>> ready(static_cast<std::size_t>(ring));
  for (auto& r : ready) r.store(0);

  std::atomic<std::int64_t> next{0};
  std::int64_t written = 0;  // guarded by m
  std::mutex m;
  std::condition_variable cv_free, cv_ready;

  auto worker = [&]() {
    for (;;) {
      const std::int64_t s = next.fetch_add(1);
      if (s >= n) return;
      {
        std::unique_lock<std::mutex> lk(m);
        cv_free.wait(lk, [&] { return s < written + ring; });
      }
      const std::size_t k = static_cast<std::size_t>(s % ring);
      trace_ahead(pts[static_cast<std::size_t>(s)], r0, *slots[k]);
      {
        std::lock_guard<std::mutex> lk(m);
        ready[k].store(1);
      }
      cv_ready.notify_all();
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
  return nltot;
}

std::int64_t& last_sweep_retraced() {
  static std::int64_t n = 0;
  return n;
}

}  // namespace flxz
