// The field-line tracer in parts: the scaled field direction, the stage points of one
// Kutta-Merson step, its error estimate and step control, the step-size rule near the inner sphere,
// the half-line driver that says why it stopped (HalfLineTracer, trace_half_line) and the sink that
// stores the points.  The seed engine (trace_lines.hpp) runs many half-lines with them; the classic
// routines trace_kv, step_kv and rhand_kv (tracer.hpp) are a face over the same parts.
//
// The driver is a template over the field source, a callable
//   void field(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout)
// so that the plain lookup and faster versions of it drive the same arithmetic.  The scale factor
// ds3 (-ds/3 of the latest step attempt) is passed by reference: the caller keeps it (a local
// TracerState in the program's sweep, the shared epoch record in the classic routines), and it
// carries from one half-line to the next.
//
// All arithmetic is 32-bit, in the order written.  A field looked up at the point where a step
// starts is looked up once and reused by every retried attempt of that step (the lookup is a pure
// function of the point), and it is kept for the caller as the field at the stored point.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "common/names.hpp"

namespace tracekv {

inline constexpr int kMaxPoints = 999;     // points stored per half-line (the program's limit)
inline constexpr int kBufferSize = 1000;   // elements of each point buffer of the classic entries

// Settings of a half-line.
struct TraceParams {
  float r0 = 1.0f;             // inner radius (RE): a half-line moving inward ends inside it
  float tol = 1.0e-4f;         // step tolerance errin: bound of the step's error estimate (kClassicTol)
  std::int32_t max_points = kMaxPoints;  // points stored per half-line, 1..999
};

// The carried step factor: ds3 = -ds/3 of the latest step attempt.  The probe at a half-line's
// start reads it (it decides only the sign of ad); every step attempt writes it.
struct TracerState {
  float ds3 = 0.0f;
};

// Field at one point, as the lookup gave it.
struct PointField {
  float bx = 0.0f, by = 0.0f, bz = 0.0f;
  std::int32_t iout = 1;
  bool known = false;    // looked up
  bool outside = false;  // iout = 1 because the point lies outside the grid (when the source says)
};

// Scaled unit field vector from a looked-up field: (bx, by, bz) * ds3 / |B|.  Returns 1 (field not
// available, r untouched) when the lookup said so, or when the field vector is exactly zero and so
// has no direction.
inline std::int32_t scale_field(const PointField& f, float ds3, float& r1, float& r2, float& r3) {
  if (f.iout == 1) return 1;
  if (f.bx == 0.0f && f.by == 0.0f && f.bz == 0.0f) return 1;
  const float b = ds3 / std::sqrt(f.bx * f.bx + f.by * f.by + f.bz * f.bz);
  r1 = f.bx * b;
  r2 = f.by * b;
  r3 = f.bz * b;
  return 0;
}

// A field source may also tell where a failed lookup lay outside the grid: field.outside(x, y, z).
template <class Field>
inline PointField look_up(Field& field, float x, float y, float z) {
  PointField f;
  f.iout = 0;
  field(x, y, z, f.bx, f.by, f.bz, f.iout);
  f.known = true;
  if constexpr (requires { field.outside(x, y, z); }) {
    if (f.iout == 1) f.outside = field.outside(x, y, z);
  }
  return f;
}

// Stage vectors of one step attempt: r[0] = R1 ... r[4] = R5, each (x, y, z).
using Stages = float[5][3];

// The point where stage k (1..4) looks the field up, from P and R1..Rk.
inline void stage_point(int k, float x, float y, float z, const Stages& r, float& px, float& py, float& pz) {
  switch (k) {
    case 1:
      px = x + r[0][0];
      py = y + r[0][1];
      pz = z + r[0][2];
      break;
    case 2:
      px = x + 0.5f * (r[0][0] + r[1][0]);
      py = y + 0.5f * (r[0][1] + r[1][1]);
      pz = z + 0.5f * (r[0][2] + r[1][2]);
      break;
    case 3:
      px = x + 0.375f * (r[0][0] + 3.0f * r[2][0]);
      py = y + 0.375f * (r[0][1] + 3.0f * r[2][1]);
      pz = z + 0.375f * (r[0][2] + 3.0f * r[2][2]);
      break;
    default:
      px = x + 1.5f * ((r[0][0] - 3.0f * r[2][0]) + 4.0f * r[3][0]);
      py = y + 1.5f * ((r[0][1] - 3.0f * r[2][1]) + 4.0f * r[3][1]);
      pz = z + 1.5f * ((r[0][2] - 3.0f * r[2][2]) + 4.0f * r[3][2]);
      break;
  }
}

// End of an attempt with all five stages: the error estimate (sum of the absolute components) and
// the step control.  Accepted (true): P moves by 0.5 (R1 + 4 R4 + R5) and ds grows by 1.5 when the
// estimate is below 0.04 errin and |ds| < 1.33.  Rejected (false): ds is halved.
inline bool finish_attempt(float& x, float& y, float& z, float& ds, float errin, const Stages& r) {
  const float ex = ((r[0][0] - 4.5f * r[2][0]) + 4.0f * r[3][0]) - 0.5f * r[4][0];
  const float ey = ((r[0][1] - 4.5f * r[2][1]) + 4.0f * r[3][1]) - 0.5f * r[4][1];
  const float ez = ((r[0][2] - 4.5f * r[2][2]) + 4.0f * r[3][2]) - 0.5f * r[4][2];
  const float errcur = (std::fabs(ex) + std::fabs(ey)) + std::fabs(ez);
  if (errcur < errin) {
    x = x + 0.5f * ((r[0][0] + 4.0f * r[3][0]) + r[4][0]);
    y = y + 0.5f * ((r[0][1] + 4.0f * r[3][1]) + r[4][1]);
    z = z + 0.5f * ((r[0][2] + 4.0f * r[3][2]) + r[4][2]);
    if (errcur < 0.04f * errin && std::fabs(ds) < 1.33f) ds = ds * 1.5f;
    return true;
  }
  ds = ds * 0.5f;
  return false;
}

// Why a half-line ended.
enum class HalfLineEnd : std::int8_t {
  unknown = -1,           // not recorded (a line read back from a file)
  not_traced = 0,         // the direction was not asked for
  no_field_at_start = 1,  // the start point has no usable field (no line at all)
  left_grid = 2,          // a step needed the field at a point outside the grid
  no_data = 3,            // a step needed the field at a point inside the grid without weighted data
  zero_field = 4,         // a step met a field vector that is exactly zero (no direction)
  inner_sphere = 5,       // the line came back inside r0 while moving inward
  point_limit = 6,        // max_points points stored
  length_limit = 7,       // the accurate tracer's half-line reached its max_length (RE)
  memory_limit = 8,       // the accurate tracer's call reached its memory bound (the call stops there)
};
inline constexpr flcommon::EnumName<HalfLineEnd> kHalfLineEndNames[] = {
    {HalfLineEnd::unknown, "unknown"},         {HalfLineEnd::not_traced, "not_traced"},
    {HalfLineEnd::no_field_at_start, "no_field_at_start"}, {HalfLineEnd::left_grid, "left_grid"},
    {HalfLineEnd::no_data, "no_data"},         {HalfLineEnd::zero_field, "zero_field"},
    {HalfLineEnd::inner_sphere, "inner_sphere"}, {HalfLineEnd::point_limit, "point_limit"},
    {HalfLineEnd::length_limit, "length_limit"}, {HalfLineEnd::memory_limit, "memory_limit"}};

// The end reason of a step that failed on the field f.
inline HalfLineEnd failed_field_end(const PointField& f) {
  if (f.iout == 1) return f.outside ? HalfLineEnd::left_grid : HalfLineEnd::no_data;
  return HalfLineEnd::zero_field;
}

// Step size near the inner sphere: moving inward below radius 5, 1 (times dir) down to radius 3,
// then a fraction of the height above r0.  Otherwise ds is kept.
inline void inner_step_rule(float r, float rr, float r0, float dir, float& ds) {
  if (r >= rr || r > 5.0f) return;
  if (r >= 3.0f) {
    ds = dir;
    return;
  }
  const float fc = (r - r0 < 0.05f) ? 0.05f : 0.2f;
  ds = dir * fc * ((r - r0) + 0.2f);
}

// Where a half-line's points go: xx, yy, zz with the count l, and optionally the field at each
// stored point where the tracer looked it up (bf[n].known false elsewhere).
struct HalfLineSink {
  float* xx;
  float* yy;
  float* zz;
  PointField* bf = nullptr;
};

// The probe at the start point: ad = -0.01 when the start's scaled field points inward
// (x*r1 + y*r2 + z*r3 < 0), else +0.01; false when the field is not available there.
inline bool probe_ad(const PointField& f, float ds3, float x, float y, float z, float& ad) {
  float r1 = 0.0f, r2 = 0.0f, r3 = 0.0f;
  if (scale_field(f, ds3, r1, r2, r3) == 1) return false;
  ad = 0.01f;
  if (x * r1 + y * r2 + z * r3 < 0.0f) ad = -0.01f;
  return true;
}

// One half-line as a resumable computation: it stops wherever it needs a field lookup and goes
// on when given the result, so that a caller can advance several half-lines side by side and
// make their lookups together.  The arithmetic is that of trace_half_line() below, which runs it
// with one lookup at a time.
class HalfLineTracer {
 public:
  // Begin at (xi, yi, zi) in direction dir with the settings p (inner radius, tolerance, point
  // limit: the sink holds p.max_points points), the field at the start point already looked up
  // (and usable: the probe succeeded) and ad chosen by the probe.
  void start(float xi, float yi, float zi, float dir, const TraceParams& p, HalfLineSink sink,
             const PointField& start_field, float ad) {
    dir_ = dir;
    r0_ = p.r0;
    tol_ = p.tol;
    max_points_ = p.max_points;
    sink_ = sink;
    l_ = 0;
    ds_ = 0.5f * dir;
    x_ = xi;
    y_ = yi;
    z_ = zi;
    rr_ = std::sqrt(x_ * x_ + y_ * y_ + z_ * z_) + ad;
    here_ = start_field;
    attempted_ = false;
    finished_ = false;
    recent_n_ = 0;
    recent_at_ = 0;
    next_point();
    settle();
  }

  bool finished() const { return finished_; }
  float direction() const { return dir_; }
  // The point where the pending lookup is wanted.
  float px() const { return px_; }
  float py() const { return py_; }
  float pz() const { return pz_; }

  // Give the pending lookup's result and run on to the next lookup or the end.  Lookups of a
  // point met again (see recall) are answered here and never become pending.
  void resume(const PointField& f) {
    remember(f);
    advance(f);
    settle();
  }

  std::int32_t count() const { return l_; }
  HalfLineEnd end() const { return end_; }
  // Whether a step was attempted, and the scale factor -ds/3 of the last attempt.
  bool attempted() const { return attempted_; }
  float ds3() const { return ds3_; }

 private:
  // Points the half-line looked up lately, with their fields.  A lookup is a function of its point
  // alone, so a point met again, bit for bit, has the field it had: when the step is so small
  // that a stage point rounds back onto the step's start, or onto a stage point of the attempt
  // before, its lookup is answered from here.
  static constexpr int kRecent = 6;
  static std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
  static bool same_point(float ax, float ay, float az, float bx, float by, float bz) {
    return ((bits(ax) ^ bits(bx)) | (bits(ay) ^ bits(by)) | (bits(az) ^ bits(bz))) == 0;
  }

  void remember(const PointField& f) {
    recent_[recent_at_] = Recent{px_, py_, pz_, f};
    recent_at_ = recent_at_ + 1 == kRecent ? 0 : recent_at_ + 1;
    if (recent_n_ < kRecent) ++recent_n_;
  }

  // The field at the pending point when the half-line knows it already.
  const PointField* recall() const {
    if (stage_ != 0 && here_.known && same_point(px_, py_, pz_, x_, y_, z_)) return &here_;
    for (int k = 0; k < recent_n_; ++k)
      if (same_point(px_, py_, pz_, recent_[k].x, recent_[k].y, recent_[k].z)) return &recent_[k].f;
    return nullptr;
  }

  // Run on while the pending lookup's answer is known.
  void settle() {
    while (!finished_) {
      const PointField* known = recall();
      if (known == nullptr) return;
      const PointField f = *known;
      advance(f);
    }
  }

  // The pending lookup's result: the step goes on to the next stage, the next attempt, the next
  // point or the end.
  void advance(const PointField& f) {
    if (stage_ == 0) {
      here_ = f;
      attempt();
      return;
    }
    if (scale_field(f, ds3_, r_[stage_][0], r_[stage_][1], r_[stage_][2]) == 1) {
      end_step_failed(f);
      return;
    }
    if (stage_ < 4) {
      ++stage_;
      stage_point(stage_, x_, y_, z_, r_, px_, py_, pz_);
      return;
    }
    if (finish_attempt(x_, y_, z_, ds_, tol_, r_)) {
      if (sink_.bf != nullptr) sink_.bf[l_ - 1] = here_;
      here_ = PointField{};
      rr_ = r_here_;
      next_point();
    } else {
      attempt();
    }
  }

  // Store the current point and apply the stop tests and the step-size rule; then start a step.
  void next_point() {
    l_ += 1;
    if (l_ > max_points_) {
      l_ = max_points_;
      finish(HalfLineEnd::point_limit);
      return;
    }
    sink_.xx[l_ - 1] = x_;
    sink_.yy[l_ - 1] = y_;
    sink_.zz[l_ - 1] = z_;
    const float ryz = y_ * y_ + z_ * z_;
    const float r = std::sqrt(x_ * x_ + ryz);
    if (r < r0_ && r < rr_) {
      if (sink_.bf != nullptr) sink_.bf[l_ - 1] = here_;
      finish(HalfLineEnd::inner_sphere);
      return;
    }
    inner_step_rule(r, rr_, r0_, dir_, ds_);
    r_here_ = r;
    if (!here_.known) {
      stage_ = 0;
      px_ = x_;
      py_ = y_;
      pz_ = z_;
      return;
    }
    attempt();
  }

  // One attempt of the step from the current point, with the field there known.
  void attempt() {
    ds3_ = -ds_ / 3.0f;
    attempted_ = true;
    if (scale_field(here_, ds3_, r_[0][0], r_[0][1], r_[0][2]) == 1) {
      end_step_failed(here_);
      return;
    }
    stage_ = 1;
    stage_point(1, x_, y_, z_, r_, px_, py_, pz_);
  }

  void end_step_failed(const PointField& failed) {
    if (sink_.bf != nullptr) sink_.bf[l_ - 1] = here_;
    finish(failed_field_end(failed));
  }

  void finish(HalfLineEnd e) {
    end_ = e;
    finished_ = true;
  }

  float dir_ = 1.0f, r0_ = 1.0f, tol_ = 1.0e-4f;
  std::int32_t max_points_ = kMaxPoints;
  HalfLineSink sink_{nullptr, nullptr, nullptr, nullptr};
  std::int32_t l_ = 0;
  float ds_ = 0.0f, ds3_ = 0.0f, rr_ = 0.0f, r_here_ = 0.0f;
  float x_ = 0.0f, y_ = 0.0f, z_ = 0.0f;
  float px_ = 0.0f, py_ = 0.0f, pz_ = 0.0f;
  PointField here_;
  Stages r_ = {};
  int stage_ = 0;
  struct Recent {
    float x, y, z;
    PointField f;
  };
  Recent recent_[kRecent];
  int recent_n_ = 0, recent_at_ = 0;
  bool attempted_ = false;
  bool finished_ = false;
  HalfLineEnd end_ = HalfLineEnd::no_field_at_start;
};

// One half-line from (xi, yi, zi) in direction dir with the settings p, looking the field up
// one point at a time; the sink holds p.max_points points.  start_field is the field at the start
// point (looked up here when not known).  force_ad, when non-zero, replaces the probe's choice of
// ad (a trace ahead whose probe is confirmed later).  ds3 is read by the probe and left at the last
// attempt's -ds/3.
template <class Field>
inline HalfLineEnd trace_half_line(Field& field, float& ds3, float xi, float yi, float zi, float dir,
                                   const TraceParams& p, HalfLineSink sink, std::int32_t& l,
                                   PointField start_field = PointField{}, float force_ad = 0.0f) {
  l = 0;
  if (!start_field.known) start_field = look_up(field, xi, yi, zi);
  float ad = 0.0f;
  if (!probe_ad(start_field, ds3, xi, yi, zi, ad)) return HalfLineEnd::no_field_at_start;
  if (force_ad != 0.0f) ad = force_ad;
  HalfLineTracer t;
  t.start(xi, yi, zi, dir, p, sink, start_field, ad);
  while (!t.finished()) t.resume(look_up(field, t.px(), t.py(), t.pz()));
  l = t.count();
  if (t.attempted()) ds3 = t.ds3();
  return t.end();
}

}  // namespace tracekv
