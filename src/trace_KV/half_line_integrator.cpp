// The half-line integrator of the accurate tracer: Dormand-Prince 5(4) with step control, dense
// output to the inner sphere and the box's faces; and the check of its parameters.
#include "trace_KV/accurate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/cancel.hpp"
#include "common/memory_limit.hpp"
#include "half_line_numbers.hpp"

namespace tracekv {

namespace {
using half_line_detail::norm3;
using half_line_detail::num;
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

std::int64_t budget_points(const AccurateParams& p) {
  const std::uint64_t bytes = p.max_memory != 0 ? p.max_memory : flcommon::usable_memory_bytes() / 2;
  const std::uint64_t points = bytes / kBytesPerPoint;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(points, std::numeric_limits<std::int64_t>::max() / 2));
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
  store_end(e);
}

// Store the last point of a half-line on a boundary, e: the points before it (the seed apart)
// that lie within kMerge of it are dropped, so that the approach to a face or the sphere in ever
// shorter steps leaves no points that a file's fixed decimals would write alike.  The end itself is
// always stored: it carries the reason's place (on the face, on the sphere).
void AccurateHalfLine::store_end(const double e[3]) {
  auto near = [&](std::int64_t k) {
    double d2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double d = static_cast<double>(out_->xyz[static_cast<std::size_t>(3 * k + a)]) - e[a];
      d2 += d * d;
    }
    return d2 < kMerge * kMerge;
  };
  while (out_->count() > 1 && near(out_->count() - 1)) {
    out_->xyz.resize(out_->xyz.size() - 3);
    out_->b.resize(out_->b.size() - 3);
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
  std::int64_t taken = 0;  // points taken from the budget for this half-line
  auto finish = [&](HalfLineEnd e) {
    out.end = e;
    out.length = s;
    if (budget_ != nullptr && out.count() > taken) budget_->spend(out.count() - taken);
  };
  // A seed on (to within kOnSphere) or inside the inner sphere whose tangent points inward ends at
  // once.
  const double r_seed = norm3(y);
  if (r_seed <= p_.r_inner * (1.0 + kOnSphere) && y[0] * dp_.k[0][0] + y[1] * dp_.k[0][1] + y[2] * dp_.k[0][2] < 0.0)
    return finish(HalfLineEnd::inner_sphere);
  if (out.count() >= p_.max_points) return finish(HalfLineEnd::point_limit);
  // The call's bound already met (by longer lines, or by many short ones): the seed alone.
  if (budget_ != nullptr && budget_->exhausted()) return finish(HalfLineEnd::memory_limit);

  double h = initial_step(y, dp_.k[0]);
  bool after_reject = false;
  for (std::int64_t attempt = 1;; ++attempt) {
    if (attempt % kPollPoints == 0) flcommon::throw_if_cancelled();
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
      store_end(e);
      return finish(HalfLineEnd::inner_sphere);
    }
    for (int a = 0; a < 3; ++a) y[a] = dp_.y1[a];
    s = to_length_end ? p_.max_length : s + step;
    store(y, dp_.aux);
    dp_.advance();
    if (to_length_end) return finish(HalfLineEnd::length_limit);
    if (out.count() >= p_.max_points) return finish(HalfLineEnd::point_limit);
    if (budget_ != nullptr && out.count() >= taken + kPollPoints) {
      if (!budget_->take(kPollPoints)) return finish(HalfLineEnd::memory_limit);
      taken += kPollPoints;
    }
    h = std::clamp(step * dp45_step_factor(err, after_reject), p_.min_step, max_step_at(y));
    after_reject = false;
  }
}

}  // namespace tracekv
