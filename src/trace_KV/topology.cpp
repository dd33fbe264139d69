// Topology, footpoints and the quantities along a line (topology.hpp): the per-line measures.
#include "trace_KV/topology.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "topology_frames.hpp"

namespace tracekv {

namespace {
using namespace topology_detail;
}  // namespace

namespace {

struct P3 {
  double x, y, z;
};
inline P3 pt(const float* p, std::int64_t i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }
inline double norm(const P3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
inline double dist(const P3& a, const P3& b) {
  const P3 d{b.x - a.x, b.y - a.y, b.z - a.z};
  return norm(d);
}

// The footpoint of the end e of a half-line of h points that runs from e by steps d (+1 or -1)
// toward its seed.  Returns false when no point of the half-line is at or outside the sphere.
// cut: the arc length from the end to the footpoint's outer point replaced by the chord part
// from there to the footpoint, given back as (arc to drop, length to add).
bool footpoint(const float* pts, std::int64_t e, std::int64_t d, std::int64_t h, double ri, double* out,
               std::int64_t& outer, double& add) {
  std::int64_t j = e, q = 0;
  for (; q < h; ++q, j += d)
    if (norm(pt(pts, j)) >= ri) break;
  add = 0.0;
  if (q == h) {
    // No point at or outside: an end on the sphere to float rounding, from slightly inside.
    const P3 a = pt(pts, e);
    const double r = norm(a);
    if (!(r > 0.0) || std::fabs(r - ri) > 1.0e-5 * ri) return false;
    outer = e;
    out[0] = a.x * (ri / r), out[1] = a.y * (ri / r), out[2] = a.z * (ri / r);
    return true;
  }
  outer = j;
  const P3 a = pt(pts, j);
  if (q == 0) {
    // The end itself is at or outside the sphere: on it to float rounding, or not a crossing.
    const double r = norm(a);
    if (r - ri > 1.0e-5 * ri) return false;
    out[0] = a.x * (ri / r), out[1] = a.y * (ri / r), out[2] = a.z * (ri / r);
    return true;
  }
  const P3 b = pt(pts, j - d);
  const P3 v{b.x - a.x, b.y - a.y, b.z - a.z};
  const double vv = v.x * v.x + v.y * v.y + v.z * v.z;
  const double av = a.x * v.x + a.y * v.y + a.z * v.z;
  const double c = (a.x * a.x + a.y * a.y + a.z * a.z) - ri * ri;  // >= 0
  // f(t) = vv t^2 + 2 av t + c: f(0) >= 0 > f(1), one root in [0, 1): the smaller one.
  const double disc = std::max(0.0, av * av - vv * c);
  const double den = -av + std::sqrt(disc);
  double t = den > 0.0 ? c / den : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  out[0] = a.x + t * v.x, out[1] = a.y + t * v.y, out[2] = a.z + t * v.z;
  add = t * std::sqrt(vv);
  return true;
}

struct Scratch {
  std::vector<double> s;  // arc length at each point
};

// One line of the input, as the steps below see it.
struct OneLine {
  const float* pts;
  const float* fld;
  std::int64_t np;
  std::int64_t lm;  // points of the along half-line (seed at lm - 1), -1 when unknown
  double ri;
  const std::vector<double>& sa;  // arc length at each point

  double bmag(std::int64_t i) const {
    const double bx = fld[3 * i], by = fld[3 * i + 1], bz = fld[3 * i + 2];
    return std::sqrt(bx * bx + by * by + bz * bz);
  }
  // At or outside the sphere with a field.
  bool usable(std::int64_t i) const { return norm(pt(pts, i)) >= ri && bmag(i) > 0.0; }
  // A point of the line at or outside the sphere.
  bool usable_point(std::int64_t i) const { return i >= 0 && i < np && norm(pt(pts, i)) >= ri; }
  double arc(std::int64_t i) const { return sa[static_cast<std::size_t>(i)]; }
};

void check_lines(const LinesView& in, double ri) {
  if (!std::isfinite(ri) || !(ri > 0.0)) throw std::invalid_argument("topology: r_inner must be finite and above 0");
  const std::int64_t L = in.n_lines;
  if (L < 0) throw std::invalid_argument("topology: negative line count");
  if (L > 0 && (in.points == nullptr || in.field == nullptr || in.offsets == nullptr || in.end_minus == nullptr ||
                in.end_plus == nullptr))
    throw std::invalid_argument("topology: null line arrays");
  if (L > 0 && in.offsets[0] != 0) throw std::invalid_argument("topology: offsets must start at 0");
  for (std::int64_t k = 0; k < L; ++k)
    if (in.offsets[k + 1] < in.offsets[k]) throw std::invalid_argument("topology: offsets must rise");
}

// The result arrays of n lines, every value unknown.
void allocate(LineTopology& r, std::size_t n) {
  r.code.assign(n, static_cast<std::int8_t>(Topology::unknown));
  r.foot.assign(6 * n, kNaN);
  r.foot_mlat.assign(2 * n, kNaN);
  r.foot_mlt.assign(2 * n, kNaN);
  r.foot_glat.assign(2 * n, kNaN);
  r.foot_glon.assign(2 * n, kNaN);
  r.min_b.assign(n, kNaN);
  r.min_b_point.assign(3 * n, kNaN);
  r.equator.assign(3 * n, kNaN);
  r.l_shell.assign(n, kNaN);
  r.length.assign(n, kNaN);
}

void arc_lengths(const float* pts, std::int64_t np, std::vector<double>& sa) {
  sa.resize(static_cast<std::size_t>(np));
  sa[0] = 0.0;
  for (std::int64_t i = 1; i < np; ++i)
    sa[static_cast<std::size_t>(i)] = sa[static_cast<std::size_t>(i - 1)] + dist(pt(pts, i - 1), pt(pts, i));
}

// The footpoints of line u at its ends on the inner sphere, with their coordinates; on[c] tells
// which ends have one, and length loses the arc inside the sphere.
void footpoints(const OneLine& ln, const HalfLineEnd ends[2], const Turner& turn, std::size_t u, LineTopology& r,
                bool on[2], double& length) {
  // Half-line spans: along end 0..lm-1 (seed at lm-1), against end lm..np-1 (seed at lm).
  const std::int64_t h_along = ln.lm >= 0 ? ln.lm : ln.np;
  const std::int64_t h_against = ln.lm >= 0 ? ln.np - ln.lm : ln.np;
  for (int c = 0; c < 2; ++c) {
    const std::int64_t h = c == 0 ? h_along : h_against;
    if (ends[c] != HalfLineEnd::inner_sphere || h <= 0) continue;
    const std::int64_t end = c == 0 ? 0 : ln.np - 1;
    const std::int64_t d = c == 0 ? 1 : -1;
    double f[3], add = 0.0;
    std::int64_t outer = end;
    if (!footpoint(ln.pts, end, d, h, ln.ri, f, outer, add)) continue;
    on[c] = true;
    for (int a = 0; a < 3; ++a) r.foot[6 * u + 3 * static_cast<std::size_t>(c) + static_cast<std::size_t>(a)] = f[a];
    length = length - std::fabs(ln.arc(outer) - ln.arc(end)) + add;
    const std::size_t q = 2 * u + static_cast<std::size_t>(c);
    coordinates(turn, f, r.foot_mlat[q], r.foot_mlt[q], r.foot_glat[q], r.foot_glon[q]);
  }
}

// Minimum |B| over the points at or outside the sphere with a field, refined on the parabola in
// arc length through its neighbours.  Returns the point's index (-1: none) and its arc length.
std::int64_t minimum_b(const OneLine& ln, std::size_t u, LineTopology& r, double& smin) {
  std::int64_t best = -1;
  double bbest = 0.0;
  for (std::int64_t i = 0; i < ln.np; ++i) {
    if (!ln.usable(i)) continue;
    const double b = ln.bmag(i);
    if (best < 0 || b < bbest) best = i, bbest = b;
  }
  smin = kNaN;
  if (best < 0) return best;
  P3 pmin = pt(ln.pts, best);
  double bmin = bbest;
  smin = ln.arc(best);
  // Neighbours at a different arc length (the seed is stored twice).
  std::int64_t i0 = best - 1, i2 = best + 1;
  while (i0 >= 0 && ln.arc(i0) == smin) --i0;
  while (i2 < ln.np && ln.arc(i2) == smin) ++i2;
  if (i0 >= 0 && i2 < ln.np && ln.usable(i0) && ln.usable(i2)) {
    const double s0 = ln.arc(i0), s1 = smin, s2 = ln.arc(i2);
    const double b0 = ln.bmag(i0), b1 = bbest, b2 = ln.bmag(i2);
    // Divided differences of the parabola through the three points.
    const double d01 = (b1 - b0) / (s1 - s0), d12 = (b2 - b1) / (s2 - s1);
    const double c2 = (d12 - d01) / (s2 - s0);
    if (c2 > 0.0) {
      double sv = 0.5 * (s0 + s1) - d01 / (2.0 * c2);
      sv = std::clamp(sv, s0, s2);
      auto lag = [&](double v0, double v1, double v2) {
        const double l0 = (sv - s1) * (sv - s2) / ((s0 - s1) * (s0 - s2));
        const double l1 = (sv - s0) * (sv - s2) / ((s1 - s0) * (s1 - s2));
        const double l2 = (sv - s0) * (sv - s1) / ((s2 - s0) * (s2 - s1));
        return l0 * v0 + l1 * v1 + l2 * v2;
      };
      const P3 a = pt(ln.pts, i0), b = pt(ln.pts, best), c = pt(ln.pts, i2);
      pmin = {lag(a.x, b.x, c.x), lag(a.y, b.y, c.y), lag(a.z, b.z, c.z)};
      bmin = std::max(0.0, lag(b0, b1, b2));
      smin = sv;
    }
  }
  r.min_b[u] = bmin;
  r.min_b_point[3 * u] = pmin.x, r.min_b_point[3 * u + 1] = pmin.y, r.min_b_point[3 * u + 2] = pmin.z;
  return best;
}

// Crossing of the SM equator (normal ez) nearest the minimum-|B| point (arc length smin) along the
// line: the sign change of z_SM between two points, refined on the parabola in arc length through
// them and a third point (the next one beyond, else the one before) by Newton's steps from the
// chord's root.
void equator_crossing(const OneLine& ln, const P3& ez, double smin, std::size_t u, LineTopology& r) {
  auto zsm = [&](const P3& p) { return p.x * ez.x + p.y * ez.y + p.z * ez.z; };
  double best_gap = std::numeric_limits<double>::infinity();
  for (std::int64_t i = 0; i + 1 < ln.np; ++i) {
    if (!ln.usable_point(i) || !ln.usable_point(i + 1)) continue;
    const P3 a = pt(ln.pts, i), b = pt(ln.pts, i + 1);
    const double za = zsm(a), zb = zsm(b);
    if (!((za <= 0.0 && zb > 0.0) || (za >= 0.0 && zb < 0.0))) continue;
    const double s0 = ln.arc(i), s1 = ln.arc(i + 1);
    const double t = za / (za - zb);
    double at = s0 + t * (s1 - s0);
    P3 cross{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
    std::int64_t k = -1;
    if (ln.usable_point(i + 2) && ln.arc(i + 2) > s1) k = i + 2;
    else if (ln.usable_point(i - 1) && ln.arc(i - 1) < s0) k = i - 1;
    if (k >= 0 && s1 > s0) {
      const P3 c = pt(ln.pts, k);
      const double s2 = ln.arc(k), zc = zsm(c);
      auto lag = [&](double sv, double v0, double v1, double v2) {
        return v0 * (sv - s1) * (sv - s2) / ((s0 - s1) * (s0 - s2)) +
               v1 * (sv - s0) * (sv - s2) / ((s1 - s0) * (s1 - s2)) +
               v2 * (sv - s0) * (sv - s1) / ((s2 - s0) * (s2 - s1));
      };
      auto dlag = [&](double sv, double v0, double v1, double v2) {
        return v0 * ((sv - s1) + (sv - s2)) / ((s0 - s1) * (s0 - s2)) +
               v1 * ((sv - s0) + (sv - s2)) / ((s1 - s0) * (s1 - s2)) +
               v2 * ((sv - s0) + (sv - s1)) / ((s2 - s0) * (s2 - s1));
      };
      double sv = at;
      for (int it = 0; it < 4; ++it) {
        const double d = dlag(sv, za, zb, zc);
        if (!(d != 0.0)) break;
        sv -= lag(sv, za, zb, zc) / d;
      }
      if (sv >= s0 && sv <= s1) {
        at = sv;
        cross = {lag(sv, a.x, b.x, c.x), lag(sv, a.y, b.y, c.y), lag(sv, a.z, b.z, c.z)};
      }
    }
    const double gap = std::isfinite(smin) ? std::fabs(at - smin) : at;
    if (gap < best_gap) {
      best_gap = gap;
      r.equator[3 * u] = cross.x;
      r.equator[3 * u + 1] = cross.y;
      r.equator[3 * u + 2] = cross.z;
    }
  }
}

// The topology of a line from its seed, its footpoints and how its half-lines ended.
Topology classify(const OneLine& ln, const HalfLineEnd ends[2], const bool on[2], std::size_t u,
                  const LineTopology& r) {
  const P3 seed = pt(ln.pts, ln.lm > 0 ? ln.lm - 1 : 0);
  const bool seed_known = ln.lm >= 0;
  if (seed_known && norm(seed) < ln.ri) return Topology::inside;
  if (on[0] && on[1]) return Topology::closed;
  if (on[0] != on[1]) {
    const int c = on[0] ? 0 : 1;
    const HalfLineEnd other = ends[1 - c];
    if (other == HalfLineEnd::left_grid)
      return r.foot_mlat[2 * u + static_cast<std::size_t>(c)] >= 0.0 ? Topology::open_north : Topology::open_south;
    return Topology::unknown;
  }
  if (ends[0] == HalfLineEnd::left_grid && ends[1] == HalfLineEnd::left_grid) return Topology::detached;
  return Topology::unknown;
}

}  // namespace

const char* topology_name(Topology t) { return flcommon::name_in(kTopologyNames, t); }

LinesView view_of(const Lines& l) {
  LinesView v;
  v.points = l.points.data();
  v.field = l.field.data();
  v.offsets = l.offsets.data();
  v.n_lines = l.size();
  v.end_minus = l.end_minus.data();
  v.end_plus = l.end_plus.data();
  v.lm = l.lm.data();
  if (l.length.size() == l.seed_index.size()) v.length = l.length.data();
  return v;
}

LineTopology line_topology(const LinesView& in, const TopologySettings& s) {
  const double ri = s.r_inner;
  check_lines(in, ri);
  const std::int64_t L = in.n_lines;
  const Turner turn(s.where);
  // The SM z axis in the grid frame: the normal of the magnetic equator.
  P3 ez{0.0, 0.0, 1.0};
  {
    float x, y, z;
    turn.from_sm(0.0f, 0.0f, 1.0f, x, y, z);
    ez = {x, y, z};
  }

  LineTopology r;
  allocate(r, static_cast<std::size_t>(L));
  for_rows(L, s.threads, [&](std::int64_t k) {
    thread_local Scratch sc;
    const std::size_t u = static_cast<std::size_t>(k);
    const std::int64_t off = in.offsets[k], np = in.offsets[k + 1] - off;
    if (np <= 0) return;
    std::int64_t lm = in.lm != nullptr ? in.lm[k] : -1;
    if (lm < 0 || lm > np) lm = -1;
    arc_lengths(in.points + 3 * off, np, sc.s);
    const OneLine ln{in.points + 3 * off, in.field + 3 * off, np, lm, ri, sc.s};
    // The ends of the along (minus) and against (plus) half-lines.
    const HalfLineEnd ends[2] = {static_cast<HalfLineEnd>(in.end_minus[k]), static_cast<HalfLineEnd>(in.end_plus[k])};

    double length = ln.arc(np - 1);
    if (in.length != nullptr && std::isfinite(in.length[k])) length = in.length[k];
    bool on[2] = {false, false};
    footpoints(ln, ends, turn, u, r, on, length);
    r.length[u] = length;
    double smin = kNaN;
    const std::int64_t best = minimum_b(ln, u, r, smin);
    equator_crossing(ln, ez, smin, u, r);
    const Topology topo = classify(ln, ends, on, u, r);
    r.code[u] = static_cast<std::int8_t>(topo);
    if (topo == Topology::closed && best >= 0)
      r.l_shell[u] = norm({r.min_b_point[3 * u], r.min_b_point[3 * u + 1], r.min_b_point[3 * u + 2]});
  });
  return r;
}

}  // namespace tracekv