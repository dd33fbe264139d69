// The field-line tracer in parts: the right-hand side, one Kutta-Merson step with its error
// estimate and step control, and the half-line driver with its stop tests and step-size rule.
//
// Every part is a template over the field source, a callable
//   void field(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout)
// so that the plain lookup and faster versions of it drive the same arithmetic.  The scale factor
// ds3 (-ds/3 of the latest step attempt) is passed by reference: the program's run keeps it in the
// shared epoch record, where it carries from one half-line to the next.
//
// All arithmetic is 32-bit, in the order written.  A field looked up at the point where a step
// starts is looked up once and reused by every retried attempt of that step (the lookup is a pure
// function of the point), and it is kept for the caller as the field at the stored point.
#pragma once

#include <cmath>
#include <cstdint>

namespace tracekv {

inline constexpr int kMaxPoints = 999;     // points stored per half-line
inline constexpr int kBufferSize = 1000;   // elements of each point buffer

// Field at one point, as the lookup gave it.
struct PointField {
  float bx = 0.0f, by = 0.0f, bz = 0.0f;
  std::int32_t iout = 1;
  bool known = false;  // looked up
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

template <class Field>
inline PointField look_up(Field& field, float x, float y, float z) {
  PointField f;
  f.iout = 0;
  field(x, y, z, f.bx, f.by, f.bz, f.iout);
  f.known = true;
  return f;
}

// Right-hand side at a point: 0 and the scaled unit field vector, or 1 with r untouched.
template <class Field>
inline std::int32_t rhand(Field& field, float ds3, float x, float y, float z, float& r1, float& r2,
                          float& r3) {
  return scale_field(look_up(field, x, y, z), ds3, r1, r2, r3);
}

// One adaptive step from (x, y, z).  at_start is the field at the starting point (looked up here
// when not yet known).  Returns iout: 0 with the point moved and ds possibly enlarged; 1 when the
// field is not available at a stage point, the point unchanged and ds as it was at that moment.
template <class Field>
inline std::int32_t step(Field& field, float& ds3, float& x, float& y, float& z, float& ds, float errin,
                         PointField& at_start) {
  if (!at_start.known) at_start = look_up(field, x, y, z);
  for (;;) {
    ds3 = -ds / 3.0f;
    float r1x = 0.0f, r1y = 0.0f, r1z = 0.0f, r2x = 0.0f, r2y = 0.0f, r2z = 0.0f;
    float r3x = 0.0f, r3y = 0.0f, r3z = 0.0f, r4x = 0.0f, r4y = 0.0f, r4z = 0.0f;
    float r5x = 0.0f, r5y = 0.0f, r5z = 0.0f;
    if (scale_field(at_start, ds3, r1x, r1y, r1z) == 1) return 1;
    if (rhand(field, ds3, x + r1x, y + r1y, z + r1z, r2x, r2y, r2z) == 1) return 1;
    if (rhand(field, ds3, x + 0.5f * (r1x + r2x), y + 0.5f * (r1y + r2y), z + 0.5f * (r1z + r2z),
              r3x, r3y, r3z) == 1)
      return 1;
    if (rhand(field, ds3, x + 0.375f * (r1x + 3.0f * r3x), y + 0.375f * (r1y + 3.0f * r3y),
              z + 0.375f * (r1z + 3.0f * r3z), r4x, r4y, r4z) == 1)
      return 1;
    if (rhand(field, ds3, x + 1.5f * ((r1x - 3.0f * r3x) + 4.0f * r4x),
              y + 1.5f * ((r1y - 3.0f * r3y) + 4.0f * r4y),
              z + 1.5f * ((r1z - 3.0f * r3z) + 4.0f * r4z), r5x, r5y, r5z) == 1)
      return 1;
    const float ex = ((r1x - 4.5f * r3x) + 4.0f * r4x) - 0.5f * r5x;
    const float ey = ((r1y - 4.5f * r3y) + 4.0f * r4y) - 0.5f * r5y;
    const float ez = ((r1z - 4.5f * r3z) + 4.0f * r4z) - 0.5f * r5z;
    const float errcur = (std::fabs(ex) + std::fabs(ey)) + std::fabs(ez);
    if (errcur < errin) {
      x = x + 0.5f * ((r1x + 4.0f * r4x) + r5x);
      y = y + 0.5f * ((r1y + 4.0f * r4y) + r5y);
      z = z + 0.5f * ((r1z + 4.0f * r4z) + r5z);
      if (errcur < 0.04f * errin && std::fabs(ds) < 1.33f) ds = ds * 1.5f;
      return 0;
    }
    ds = ds * 0.5f;
  }
}

// Why a half-line ended.
enum class HalfLineEnd { no_field_at_start, field_unavailable, inner_sphere, buffer_full };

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

// One half-line from (xi, yi, zi) in direction dir with inner radius r0.  start_field is the field
// at the start point (looked up here when not known).  force_ad, when non-zero, replaces the
// probe's choice of ad (a trace ahead whose probe is confirmed later).
template <class Field>
inline HalfLineEnd trace_half_line(Field& field, float& ds3, float xi, float yi, float zi, float dir,
                                   float r0, HalfLineSink sink, std::int32_t& l,
                                   PointField start_field = PointField{}, float force_ad = 0.0f) {
  const float err = 1.0e-4f;
  l = 0;
  float ds = 0.5f * dir;
  float x = xi, y = yi, z = zi;
  if (!start_field.known) start_field = look_up(field, x, y, z);
  float ad = 0.0f;
  if (!probe_ad(start_field, ds3, x, y, z, ad)) return HalfLineEnd::no_field_at_start;
  if (force_ad != 0.0f) ad = force_ad;
  float rr = std::sqrt(x * x + y * y + z * z) + ad;
  PointField here = start_field;
  for (;;) {
    l += 1;
    if (l > kMaxPoints) {
      l = kMaxPoints;
      return HalfLineEnd::buffer_full;
    }
    sink.xx[l - 1] = x;
    sink.yy[l - 1] = y;
    sink.zz[l - 1] = z;
    const float ryz = y * y + z * z;
    const float r = std::sqrt(x * x + ryz);
    if (r < r0 && r < rr) {
      if (sink.bf != nullptr) sink.bf[l - 1] = here;
      return HalfLineEnd::inner_sphere;
    }
    inner_step_rule(r, rr, r0, dir, ds);
    const std::int32_t iout = step(field, ds3, x, y, z, ds, err, here);
    if (sink.bf != nullptr) sink.bf[l - 1] = here;
    if (iout == 1) return HalfLineEnd::field_unavailable;
    here = PointField{};
    rr = r;
  }
}

}  // namespace tracekv
