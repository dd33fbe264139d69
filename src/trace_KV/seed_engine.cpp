// The seed engine's parts: the ring of seeds in flight, the workers' lanes, the in-order
// confirmation (seed_engine.hpp).
#include "seed_engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/lookup.hpp"

namespace tracekv::engine {

namespace {
constexpr float kNoAttempt = std::numeric_limits<float>::quiet_NaN();
// The size of the ds3 a half-line typically leaves (|ds| = 0.5): its sign is -dir of that half-line.
constexpr float kGuessDs3 = 0.5f / 3.0f;
}  // namespace

HalfLine::HalfLine(std::int32_t cap)
    : x(new float[static_cast<std::size_t>(cap)]),
      y(new float[static_cast<std::size_t>(cap)]),
      z(new float[static_cast<std::size_t>(cap)]),
      b(new PointField[static_cast<std::size_t>(cap)]) {}

void GridField::operator()(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout) const {
  grid3d::lookup_fast(*g, rint, x, y, z, bx, by, bz, iout);
}

bool GridField::outside(float x, float y, float z) const { return !grid3d::inside_grid(*g, x, y, z); }

Job::Job(const grid3d::DimGrid& g, float rint, const float* s, std::int64_t count, Direction d, const TraceParams& tp,
         bool carry_ds3, float ds3)
    : field{&g, rint}, seeds(s), n(count), p(tp) {
  first_half = d == Direction::along ? 1 : 0;
  last_half = d == Direction::against ? 0 : 1;
  for (int h = first_half; h <= last_half; ++h) {
    const int before = h == first_half ? last_half : h - 1;  // the previous seed's last, or this seed's plus
    guess[h] = -dir_of(before) * kGuessDs3;
  }
  if (!carry_ds3) guess[first_half] = ds3;
}

// --- the ring of seeds in flight -------------------------------------------------------------

SeedRing::SeedRing(std::int64_t n, std::int64_t size, std::int32_t cap)
    : window_(n, size), slots_(static_cast<std::size_t>(size)) {
  for (auto& sl : slots_) sl = std::make_unique<Slot>(cap);
}

// --- the workers' lanes ----------------------------------------------------------------------

Worker::Worker(const Job& job, SeedRing& ring)
    : job_(job), ring_(ring), field_(job.field), remaining_(static_cast<std::size_t>(ring.size()), 0) {}

// The lookup at a claimed seed's start and its first probe; its half-lines join the queue, or its
// slot is published at once when the start has no usable field.
void Worker::begin_seed(std::int64_t s) {
  if (auto hook = worker_hook.load(std::memory_order_relaxed)) hook(s);
  const float* q = job_.seed(s);
  Slot& sl = ring_.slot(s);
  sl.start = look_up(field_, q[0], q[1], q[2]);
  ++lookups_;
  sl.has_field = sl.start.iout != 1;
  for (HalfLine& h : sl.h) {
    h.l = 0;
    h.ds3_end = kNoAttempt;
    h.end = HalfLineEnd::not_traced;
  }
  float ad = 0.0f;
  if (!sl.has_field || !probe_ad(sl.start, job_.guess[job_.first_half], q[0], q[1], q[2], ad)) {
    ring_.publish(s);
    return;
  }
  remaining_[static_cast<std::size_t>(s % ring_.size())] = job_.last_half - job_.first_half + 1;
  queue_.emplace_back(s, job_.first_half);
}

bool Worker::refill_queue() {
  queue_.clear();
  qhead_ = 0;
  bool any_busy = false;
  for (const Lane& o : lanes_) any_busy = any_busy || o.busy;
  // Block for room only when nothing is in flight here.
  const auto [s0, s1] = ring_.claim(kCohort, !any_busy);
  if (s0 < 0) return false;
  // The first half-lines of neighbouring seeds first, then their second ones: lanes that start
  // together near each other stay near each other, and their lookups share the grid's cache lines.
  for (std::int64_t s = s0; s < s1; ++s) begin_seed(s);
  if (job_.last_half != job_.first_half) {
    const std::size_t nfirst = queue_.size();
    for (std::size_t k = 0; k < nfirst; ++k) queue_.emplace_back(queue_[k].first, job_.last_half);
  }
  return true;
}

bool Worker::fill_lanes() {
  for (Lane& ln : lanes_) {
    if (ln.busy) continue;
    while (qhead_ >= queue_.size())
      if (!refill_queue()) break;
    if (qhead_ >= queue_.size()) return false;
    const auto [s, half] = queue_[qhead_++];
    start_lane(ln, s, half);
    if (ln.t.finished()) complete(ln);
  }
  return true;
}

void Worker::start_lane(Lane& ln, std::int64_t s, int half) {
  const float* q = job_.seed(s);
  Slot& sl = ring_.slot(s);
  HalfLine& h = sl.h[half];
  float ad = 0.0f;
  probe_ad(sl.start, job_.guess[half], q[0], q[1], q[2], ad);
  h.ad = ad;
  ln.t.start(q[0], q[1], q[2], Job::dir_of(half), job_.p, h.sink(), sl.start, ad);
  ln.seed = s;
  ln.half = half;
  ln.busy = true;
}

// A finished half-line: its count, end and last step factor go to its slot.
void Worker::complete(Lane& ln) {
  HalfLine& h = ring_.slot(ln.seed).h[ln.half];
  h.l = ln.t.count();
  h.end = ln.t.end();
  h.ds3_end = ln.t.attempted() ? ln.t.ds3() : kNoAttempt;
  ln.busy = false;
  if (--remaining_[static_cast<std::size_t>(ln.seed % ring_.size())] == 0) ring_.publish(ln.seed);
}

int Worker::lookup_round() {
  float x[kLanes], y[kLanes], z[kLanes], bx[kLanes], by[kLanes], bz[kLanes];
  std::int32_t io[kLanes];
  int idx[kLanes];
  int nb = 0;
  for (int k = 0; k < kLanes; ++k) {
    if (!lanes_[k].busy) continue;
    idx[nb] = k;
    x[nb] = lanes_[k].t.px();
    y[nb] = lanes_[k].t.py();
    z[nb] = lanes_[k].t.pz();
    bx[nb] = by[nb] = bz[nb] = 0.0f;
    io[nb] = 0;
    ++nb;
  }
  if (nb == 0) return 0;
  grid3d::lookup_batch(*field_.g, field_.rint, nb, x, y, z, bx, by, bz, io);
  lookups_ += nb;
  for (int u = 0; u < nb; ++u) {
    Lane& ln = lanes_[idx[u]];
    PointField pf;
    pf.bx = bx[u];
    pf.by = by[u];
    pf.bz = bz[u];
    pf.iout = io[u];
    pf.known = true;
    if (io[u] == 1) pf.outside = field_.outside(x[u], y[u], z[u]);
    ln.t.resume(pf);
    if (ln.t.finished()) complete(ln);
  }
  return nb;
}

void Worker::run() {
  for (;;) {
    fill_lanes();
    if (lookup_round() == 0 && ring_.drained()) return;
  }
}

// --- the in-order confirmation ---------------------------------------------------------------

Confirmer::Confirmer(const Job& job, bool carry_ds3, float ds3)
    : job_(job),
      carry_(carry_ds3),
      ds3_start_(ds3),
      ds3_(ds3),
      xyz_(6 * static_cast<std::size_t>(job.p.max_points)),
      bf_(6 * static_cast<std::size_t>(job.p.max_points)) {}

// Confirm one half-line against the true ds3 (tracing it again when its probe differs from the
// guess) and advance ds3 past it.
void Confirmer::confirm(const float* q, int half, const PointField& start, HalfLine& h) {
  float ad = 0.0f;
  probe_ad(start, ds3_, q[0], q[1], q[2], ad);
  if (ad != h.ad) {
    GridField f = job_.field;
    float ds3 = kNoAttempt;
    h.ad = ad;
    h.end = trace_half_line(f, ds3, q[0], q[1], q[2], Job::dir_of(half), job_.p, h.sink(), h.l, start, ad);
    h.ds3_end = ds3;
    ++retraced_;
  }
  if (!std::isnan(h.ds3_end)) ds3_ = h.ds3_end;
}

void Confirmer::seed(std::int64_t s, Slot& sl, LineConsumer& out) {
  const float* q = job_.seed(s);
  if (!carry_) ds3_ = ds3_start_;
  float ad = 0.0f;
  if (!sl.has_field || !probe_ad(sl.start, ds3_, q[0], q[1], q[2], ad)) return;
  for (int h = job_.first_half; h <= job_.last_half; ++h) confirm(q, h, sl.start, sl.h[h]);
  const HalfLine& plus = sl.h[0];
  const HalfLine& minus = sl.h[1];
  if (plus.l != 0 || minus.l != 0) hand_on(s, minus, plus, out);
}

// The joined line: minus reversed, then plus, with the field at every point.
void Confirmer::hand_on(std::int64_t s, const HalfLine& minus, const HalfLine& plus, LineConsumer& out) {
  std::size_t at = 0;
  for (std::int32_t e = minus.l; e >= 1; --e, ++at) put(at, minus.x[e - 1], minus.y[e - 1], minus.z[e - 1], minus.b[e - 1]);
  for (std::int32_t e = 1; e <= plus.l; ++e, ++at) put(at, plus.x[e - 1], plus.y[e - 1], plus.z[e - 1], plus.b[e - 1]);
  LineView v;
  v.seed = s;
  v.points = xyz_.data();
  v.field = bf_.data();
  v.n = minus.l + plus.l;
  v.lm = minus.l;
  v.lp = plus.l;
  v.end_minus = minus.end;
  v.end_plus = plus.end;
  out.line(v);
}

// One point of the joined line with the field there: as the tracer looked it up, or looked up now
// (0, 0, 0 where the lookup gives none).
void Confirmer::put(std::size_t at, float x, float y, float z, const PointField& b) {
  float bx = 0.0f, by = 0.0f, bz = 0.0f;
  std::int32_t iout = 0;
  if (b.known) {
    bx = b.bx;
    by = b.by;
    bz = b.bz;
    iout = b.iout;
  } else {
    job_.field(x, y, z, bx, by, bz, iout);
  }
  if (iout == 1) bx = by = bz = 0.0f;
  xyz_[3 * at] = x;
  xyz_[3 * at + 1] = y;
  xyz_[3 * at + 2] = z;
  bf_[3 * at] = bx;
  bf_[3 * at + 1] = by;
  bf_[3 * at + 2] = bz;
}

// --- the whole call --------------------------------------------------------------------------

namespace {
// Seeds in flight: each worker holds up to kCohort claimed seeds while it traces, and finished
// ones wait for the confirmation.
std::int64_t ring_size(int threads) { return (Worker::kCohort + 4) * static_cast<std::int64_t>(threads) + 16; }
}  // namespace

SeedEngine::SeedEngine(const grid3d::DimGrid& g, float rint, const float* seeds, std::int64_t n, Direction d,
                       const TraceParams& p, int threads, bool carry_ds3, const TracerState& state)
    : job_(g, rint, seeds, n, d, p, carry_ds3, state.ds3),
      carry_(carry_ds3),
      threads_(threads),
      ring_(n, ring_size(threads), p.max_points) {}

void SeedEngine::run(LineConsumer& out, TracerState& state, TraceStats* stats) {
  Confirmer confirmer(job_, carry_, state.ds3);
  for (int t = 0; t < threads_; ++t) workers_.push_back(std::make_unique<Worker>(job_, ring_));
  flcommon::run_ordered(
      ring_.window(), threads_, [&](int w) { workers_[static_cast<std::size_t>(w)]->run(); },
      [&](std::int64_t s) {
        out.before_seed(s);
        confirmer.seed(s, ring_.slot(s), out);
      });
  if (carry_) state.ds3 = confirmer.ds3();
  if (stats != nullptr) {
    stats->lookups = 0;
    for (const auto& w : workers_) stats->lookups += w->lookups();
    stats->retraced = confirmer.retraced();
  }
}

}  // namespace tracekv::engine
