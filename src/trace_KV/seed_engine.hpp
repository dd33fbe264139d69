// The seed engine: seeds traced ahead by workers, confirmed and handed on in seed order.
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
// Three parts:
//   SeedRing    the seeds in flight: a ring of slots that workers claim a few neighbouring seeds
//               at a time and fill, and that the confirmation frees in seed order;
//   Worker      one worker thread's lanes: several half-lines advanced side by side
//               (HalfLineTracer), their pending field lookups made together so that the lookups'
//               long chains of additions overlap;
//   Confirmer   the in-order confirmation on the caller's thread: the true probe of each
//               half-line, the retrace of a half-line whose guess was wrong, the joined line
//               handed to the consumer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/parallel.hpp"
#include "read_3D_grid/store.hpp"
#include "trace_KV/trace_lines.hpp"
#include "trace_KV/tracer_core.hpp"

namespace tracekv::engine {

// Called by a worker as it begins each seed when set (the tests make a worker fail through it).
inline std::atomic<void (*)(std::int64_t seed)> worker_hook{nullptr};

// One half-line of a seed in flight, with its points and the field at each.
struct HalfLine {
  std::unique_ptr<float[]> x, y, z;
  std::unique_ptr<PointField[]> b;
  std::int32_t l = 0;
  float ad = 0.0f;       // the ad it was traced with
  float ds3_end = 0.0f;  // ds3 of its last step attempt; NaN when it made none
  HalfLineEnd end = HalfLineEnd::not_traced;

  explicit HalfLine(std::int32_t cap);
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
  void operator()(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout) const;
  bool outside(float x, float y, float z) const;
};

// What every part reads: the grid, the seeds, the settings and the half-lines to trace.
struct Job {
  GridField field;
  const float* seeds = nullptr;
  std::int64_t n = 0;
  TraceParams p;
  int first_half = 0, last_half = 1;  // the half-lines of a seed, in tracing order: 0 plus, 1 minus
  float guess[2] = {0.0f, 0.0f};      // the ds3 guessed for the probe of each half-line

  Job(const grid3d::DimGrid& g, float rint, const float* s, std::int64_t count, Direction d, const TraceParams& tp,
      bool carry_ds3, float ds3);
  const float* seed(std::int64_t s) const { return seeds + 3 * s; }
  static float dir_of(int half) { return half == 0 ? 1.0f : -1.0f; }
};

// The slots of the seeds in flight, over the core's ordered window (common/parallel.hpp): workers
// claim runs of neighbouring seeds while the window has room, fill their slots and publish them;
// the confirmation takes each slot in seed order and releases it.
class SeedRing {
 public:
  SeedRing(std::int64_t n, std::int64_t size, std::int32_t cap);
  std::int64_t size() const { return window_.window(); }
  Slot& slot(std::int64_t s) { return *slots_[window_.slot(s)]; }
  flcommon::OrderedWindow& window() { return window_; }

  // Claim up to `most` consecutive seeds: [first, end), or (-1, -1) when none can be had now (or
  // the call is ending).  block: wait for room first.
  std::pair<std::int64_t, std::int64_t> claim(std::int64_t most, bool block) { return window_.claim(most, block); }
  // Whether every seed has been claimed, or the call is ending.
  bool drained() const { return window_.drained(); }
  void publish(std::int64_t s) { window_.publish(s); }  // a worker filled the slot of seed s

 private:
  flcommon::OrderedWindow window_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

// One worker thread: claims seeds, traces their half-lines in its lanes, publishes full slots.
class Worker {
 public:
  static constexpr int kLanes = 8;
  static constexpr std::int64_t kCohort = 8;  // seeds claimed at a time

  Worker(const Job& job, SeedRing& ring);
  void run();  // until every seed is claimed and traced, or the call ends
  std::int64_t lookups() const { return lookups_; }

 private:
  struct Lane {
    HalfLineTracer t;
    std::int64_t seed = -1;
    int half = 0;
    bool busy = false;
  };
  void begin_seed(std::int64_t s);
  bool refill_queue();  // claim seeds for the queue; false when none could be had
  bool fill_lanes();    // start half-lines in idle lanes; false when the queue ran dry
  void start_lane(Lane& ln, std::int64_t s, int half);
  void complete(Lane& ln);
  int lookup_round();   // the pending lookups of every busy lane at once; returns how many

  const Job& job_;
  SeedRing& ring_;
  GridField field_;
  Lane lanes_[kLanes];
  std::vector<int> remaining_;  // half-lines of each ring slot still being traced
  std::vector<std::pair<std::int64_t, int>> queue_;  // half-lines waiting for a lane: (seed, half)
  std::size_t qhead_ = 0;
  std::int64_t lookups_ = 0;
};

// The in-order confirmation on the caller's thread.
class Confirmer {
 public:
  Confirmer(const Job& job, bool carry_ds3, float ds3);
  // Confirm the half-lines of seed s (its slot filled) and hand its line, if any, to out.
  void seed(std::int64_t s, Slot& sl, LineConsumer& out);
  float ds3() const { return ds3_; }
  std::int64_t retraced() const { return retraced_; }

 private:
  void confirm(const float* q, int half, const PointField& start, HalfLine& h);
  void hand_on(std::int64_t s, const HalfLine& minus, const HalfLine& plus, LineConsumer& out);
  void put(std::size_t at, float x, float y, float z, const PointField& b);

  const Job& job_;
  bool carry_;
  float ds3_start_, ds3_;
  std::int64_t retraced_ = 0;
  std::vector<float> xyz_, bf_;  // the joined line: minus reversed, then plus, with the field
};

// The whole call on the core's ordered engine: the workers on their threads, the confirmation on
// the caller's.
class SeedEngine {
 public:
  SeedEngine(const grid3d::DimGrid& g, float rint, const float* seeds, std::int64_t n, Direction d,
             const TraceParams& p, int threads, bool carry_ds3, const TracerState& state);
  // Trace every seed, handing the lines to out in seed order; state gets the final ds3 with carry.
  void run(LineConsumer& out, TracerState& state, TraceStats* stats);

 private:
  Job job_;
  bool carry_;
  int threads_;
  SeedRing ring_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace tracekv::engine
