// Topology, footpoints and the quantities along a line: hand-made lines whose answers are exact,
// lines of the analytic sample fields traced by the accurate tracer (the dipole: footpoint
// latitude from L by cos^2(lat) = r_inner / L; dipole_bz: the open-closed boundary from its flux
// function), a uniform field, and the coordinates against the library's own transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "dededudo/arrays.hpp"
#include "dededudo/frames.hpp"
#include "dededudo/time_param.hpp"
#include "read_3D_grid/sample_field.hpp"
#include "trace_KV/accurate.hpp"
#include "trace_KV/topology.hpp"

using tracekv::HalfLineEnd;
using tracekv::Lines;
using tracekv::Topology;

namespace {

constexpr double kDeg = 180.0 / std::numbers::pi;
constexpr double kB0 = 30000.0;  // the samples' dipole: nT at 1 RE on the equator

tracekv::TopologySettings in_sm(int threads = 1) {
  tracekv::TopologySettings s;
  s.where.frame = dededudo::Frame::sm;
  s.threads = threads;
  return s;
}

// A line from explicit points: the along half-line (from its far end to the seed) and the
// against half-line (from the seed outward), with a field of |B| = b at each point.
void add_line(Lines& l, const std::vector<std::vector<double>>& along, const std::vector<std::vector<double>>& against,
              HalfLineEnd em, HalfLineEnd ep, const std::vector<double>& b = {}) {
  std::vector<float> xyz, f;
  std::size_t i = 0;
  for (const auto* part : {&along, &against})
    for (const auto& p : *part) {
      for (int a = 0; a < 3; ++a) xyz.push_back(static_cast<float>(p[static_cast<std::size_t>(a)]));
      const double m = b.empty() ? 1.0 : b[i];
      f.push_back(0.0f), f.push_back(0.0f), f.push_back(static_cast<float>(m));
      ++i;
    }
  const auto n = static_cast<std::int64_t>(xyz.size() / 3);
  l.append(static_cast<std::int64_t>(l.size()), xyz.data(), f.data(), n, static_cast<std::int32_t>(along.size()),
           static_cast<std::int32_t>(against.size()), em, ep);
}

// Hand-made lines: each case's topology and footpoints follow from the points alone.
TEST(Topology, HandMadeLines) {
  using E = HalfLineEnd;
  struct Case {
    const char* name;
    std::vector<std::vector<double>> along, against;
    E em, ep;
    Topology topo;
    double foot0[3], foot1[3];  // NaN: none
  };
  const double N = std::nan("");
  const Case cases[] = {
      // Classic ends: the last point inside the sphere; the footpoint on the last chord.
      {"closed", {{0, 0, 0.5}, {0, 0, 1.5}, {0, 2, 2}}, {{0, 2, 2}, {0, 0, -1.5}, {0, 0, -0.5}},
       E::inner_sphere, E::inner_sphere, Topology::closed, {0, 0, 1}, {0, 0, -1}},
      {"open north", {{0, 0, 0.8}, {0, 0, 3}}, {{0, 0, 3}, {0, 0, 9}}, E::inner_sphere, E::left_grid,
       Topology::open_north, {0, 0, 1}, {N, N, N}},
      {"open south at the against end", {{3, 0, 0}, {9, 0, 0}}, {{3, 0, 0}, {0, 0, -2}, {0, 0, -0.25}}, E::left_grid,
       E::inner_sphere, Topology::open_south, {N, N, N}, {0, 0, -1}},
      // An accurate end: the last point on the sphere itself.
      {"end on the sphere", {{0.6, 0, 0.8}, {1.2, 0, 1.6}}, {{1.2, 0, 1.6}, {5, 0, 5}}, E::inner_sphere, E::left_grid,
       Topology::open_north, {0.6, 0, 0.8}, {N, N, N}},
      {"detached", {{20, 0, 0}, {9, 0, 0}}, {{9, 0, 0}, {9, 0, 20}}, E::left_grid, E::left_grid, Topology::detached,
       {N, N, N}, {N, N, N}},
      {"point limit", {{0, 0, 0.5}, {0, 0, 3}}, {{0, 0, 3}, {4, 0, 4}}, E::inner_sphere, E::point_limit,
       Topology::unknown, {0, 0, 1}, {N, N, N}},
      {"no data", {{0, 0, 0.5}, {0, 0, 3}}, {{0, 0, 3}, {4, 0, 4}}, E::inner_sphere, E::no_data, Topology::unknown,
       {0, 0, 1}, {N, N, N}},
      {"one half-line", {}, {{0, 0, 3}, {0, 0, 0.5}}, E::not_traced, E::inner_sphere, Topology::unknown, {N, N, N},
       {0, 0, 1}},
      {"seed inside", {{0, 0, 0.2}, {0, 0, 0.5}}, {{0, 0, 0.5}, {0, 0, 3}}, E::inner_sphere, E::left_grid,
       Topology::inside, {N, N, N}, {N, N, N}},
      {"from a file", {{0, 0, 0.5}, {0, 0, 3}}, {{0, 0, 3}, {0, 0, 0.5}}, E::unknown, E::unknown, Topology::unknown,
       {N, N, N}, {N, N, N}},
  };
  Lines l;
  for (const Case& c : cases) add_line(l, c.along, c.against, c.em, c.ep);
  const tracekv::LineTopology t = tracekv::line_topology(tracekv::view_of(l), in_sm());
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.code[k], static_cast<std::int8_t>(c.topo)) << tracekv::topology_name(static_cast<Topology>(t.code[k]));
    for (int e = 0; e < 2; ++e)
      for (int a = 0; a < 3; ++a) {
        const double want = (e == 0 ? c.foot0 : c.foot1)[a];
        const double got = t.foot[6 * k + 3 * static_cast<std::size_t>(e) + static_cast<std::size_t>(a)];
        if (std::isnan(want))
          EXPECT_TRUE(std::isnan(got)) << "end " << e << " axis " << a << ": " << got;
        else
          EXPECT_NEAR(got, want, 1e-7) << "end " << e << " axis " << a;
      }
  }
  // The closed line: length between its feet, 0.5 + sqrt(4 + 0.25) + sqrt(4 + 12.25) + 0.5.
  EXPECT_NEAR(t.length[0], 1.0 + std::sqrt(4.25) + std::sqrt(16.25), 1e-6);
  EXPECT_NEAR(t.foot_mlat[0], 90.0, 1e-12);
  EXPECT_NEAR(t.foot_mlat[1], -90.0, 1e-12);
  EXPECT_TRUE(std::isnan(t.l_shell[1]));  // L only for closed lines
}

// The minimum of |B| between stored points: the parabola's vertex; and the SM-equator crossing.
TEST(Topology, MinimumFieldAndEquator) {
  Lines l;
  // Points along x = 2 from z = -3 to 3 with |B| = 10 + (z - 0.3)^2: minimum at z = 0.3.
  std::vector<std::vector<double>> along, against;
  std::vector<double> b;
  for (int i = 0; i <= 6; ++i) {
    const double z = -3.0 + i;
    (i < 3 ? along : against).push_back({2.0, 0.0, z});
  }
  for (const auto* part : {&along, &against})
    for (const auto& p : *part) b.push_back(10.0 + (p[2] - 0.3) * (p[2] - 0.3));
  add_line(l, along, against, HalfLineEnd::left_grid, HalfLineEnd::left_grid, b);
  const tracekv::LineTopology t = tracekv::line_topology(tracekv::view_of(l), in_sm());
  EXPECT_EQ(t.code[0], static_cast<std::int8_t>(Topology::detached));
  EXPECT_NEAR(t.min_b[0], 10.0, 1e-5);
  EXPECT_NEAR(t.min_b_point[2], 0.3, 1e-6);
  EXPECT_NEAR(t.equator[0], 2.0, 1e-12);
  EXPECT_NEAR(t.equator[2], 0.0, 1e-12);
  EXPECT_NEAR(t.length[0], 6.0, 1e-12);
}

// An analytic sample field as a field source (no data inside 0.5 RE, the box of the samples).
struct SampleSource final : tracekv::FieldSource {
  grid3d::SampleModel m;
  double bz;
  grid3d::Box b{{-20.0, -20.0, -20.0}, {20.0, 20.0, 20.0}};
  SampleSource(grid3d::SampleModel model, double bz0) : m(model), bz(bz0) {}
  grid3d::FieldStatus field(const double p[3], double out[3]) const override {
    for (int k = 0; k < 3; ++k)
      if (!(p[k] >= b.lo[k] && p[k] <= b.hi[k])) return grid3d::FieldStatus::outside;
    if (p[0] * p[0] + p[1] * p[1] + p[2] * p[2] < 0.25) return grid3d::FieldStatus::no_data;
    grid3d::analytic_field(m, bz, p, out);
    return grid3d::FieldStatus::ok;
  }
  const grid3d::Box& box() const override { return b; }
};

tracekv::AccurateParams tight() {
  tracekv::AccurateParams p;
  p.tol = 1e-9;
  p.max_step = 0.25;
  return p;
}

// Dipole lines from the program's seeds whose exact line stays within the box (L below 18) are
// closed; their feet lie at |mlat| = acos(sqrt(1 / L)), the north one at the end along the field
// (the Earth-like dipole points north on its equator), L is the distance of the minimum |B|.
TEST(Topology, DipoleFootpointsFromL) {
  std::vector<float> seeds;
  std::vector<double> Ls;
  for (const tracekv::SweepSeed& s : tracekv::sweep_seed_points()) {
    const double x = s.x, y = s.y, z = s.z, rho2 = x * x + y * y, r2 = rho2 + z * z;
    const double L = r2 * std::sqrt(r2) / rho2;
    if (!(L < 18.0) || s.j != 0 || s.it % 10 != 0) continue;  // a subset keeps the test short
    seeds.insert(seeds.end(), {s.x, s.y, s.z});
    Ls.push_back(L);
  }
  ASSERT_GT(Ls.size(), 100u);
  const SampleSource dip(grid3d::SampleModel::dipole, 0.0);
  const Lines lines = tracekv::trace_lines_accurate(dip, seeds.data(), static_cast<std::int64_t>(Ls.size()),
                                                    tracekv::Direction::both, tight(), 2);
  ASSERT_EQ(lines.size(), static_cast<std::int64_t>(Ls.size()));
  const tracekv::LineTopology t = tracekv::line_topology(tracekv::view_of(lines), in_sm(2));
  double worst_lat = 0.0, worst_l = 0.0, worst_eq = 0.0;
  for (std::size_t k = 0; k < Ls.size(); ++k) {
    ASSERT_EQ(t.code[k], static_cast<std::int8_t>(Topology::closed)) << "seed " << k << " L " << Ls[k];
    const double lat = std::acos(std::sqrt(1.0 / Ls[k])) * kDeg;
    EXPECT_GT(t.foot_mlat[2 * k], 0.0);
    EXPECT_LT(t.foot_mlat[2 * k + 1], 0.0);
    worst_lat = std::max({worst_lat, std::fabs(t.foot_mlat[2 * k] - lat), std::fabs(-t.foot_mlat[2 * k + 1] - lat)});
    worst_l = std::max(worst_l, std::fabs(t.l_shell[k] / Ls[k] - 1.0));
    const double* e = &t.equator[3 * k];
    EXPECT_NEAR(e[2], 0.0, 1e-12);  // on z = 0, the SM equator of a grid in SM
    worst_eq = std::max(worst_eq, std::fabs(std::sqrt(e[0] * e[0] + e[1] * e[1]) / Ls[k] - 1.0));
  }
  // The exact field traced to 1e-9: the feet within 1e-4 degree, L (the parabola through stored
  // points) within 1e-3, the equatorial crossing (parabola through three points) at L within 1e-5
  // (measured: 2.4e-6 degree, 2.4e-6, 4.3e-6).
  EXPECT_LT(worst_lat, 1e-4);
  EXPECT_LT(worst_l, 1e-3);
  EXPECT_LT(worst_eq, 1e-5);
}

// dipole_bz (bz = -10 nT): psi = -B0 sin^2(theta) / r + bz rho^2 / 2 is constant on lines; the
// separatrix passes through the neutral ring at rho_n = (B0 / |bz|)^(1/3) on the equator, where
// psi_s = -1.5 B0 / rho_n; on the sphere r = 1, psi = -sin^2(theta) (B0 + |bz| / 2), so the
// boundary colatitude has sin^2(theta_b) = 1.5 B0 / (rho_n (B0 + |bz| / 2)): |mlat| 71.1876.
// Seeds 0.02 degree on either side of it at several MLTs: closed below, open above (north or
// south by the hemisphere); seeds on the equator beyond the ring: detached.
TEST(Topology, DipoleBzBoundaryFromItsFluxFunction) {
  const double bz = -10.0, rho_n = std::cbrt(kB0 / -bz);
  const double s2 = 1.5 * kB0 / (rho_n * (kB0 - 0.5 * bz));
  const double lat_b = 90.0 - std::asin(std::sqrt(s2)) * kDeg;
  EXPECT_NEAR(lat_b, 71.1876, 1e-4);
  std::vector<double> r, lat, mlt;
  std::vector<Topology> want;
  for (double m : {0.0, 6.0, 12.0, 18.0})
    for (int h : {1, -1})
      for (double d : {-0.02, 0.02}) {
        r.push_back(1.0001);
        lat.push_back(h * (lat_b + d));
        mlt.push_back(m);
        want.push_back(d < 0 ? Topology::closed : (h > 0 ? Topology::open_north : Topology::open_south));
      }
  for (double m : {3.0, 15.0}) {
    r.push_back(rho_n + 1.5);
    lat.push_back(0.0);
    mlt.push_back(m);
    want.push_back(Topology::detached);
  }
  const auto n = static_cast<std::int64_t>(r.size());
  tracekv::FrameAt sm;
  sm.frame = dededudo::Frame::sm;
  std::vector<float> seeds(3 * r.size());
  tracekv::sm_points(r.data(), lat.data(), mlt.data(), n, sm, seeds.data());
  const SampleSource f(grid3d::SampleModel::dipole_bz, bz);
  const Lines lines = tracekv::trace_lines_accurate(f, seeds.data(), n, tracekv::Direction::both, tight(), 2);
  ASSERT_EQ(lines.size(), n);
  const tracekv::LineTopology t = tracekv::line_topology(tracekv::view_of(lines), in_sm(2));
  for (std::size_t k = 0; k < r.size(); ++k)
    EXPECT_EQ(t.code[k], static_cast<std::int8_t>(want[k]))
        << "seed " << k << " lat " << lat[k] << " mlt " << mlt[k] << ": "
        << tracekv::topology_name(static_cast<Topology>(t.code[k]));
}

// A uniform field: every line through seeds off the sphere's shadow leaves the grid both ways.
TEST(Topology, UniformFieldIsDetached) {
  struct Uniform final : tracekv::FieldSource {
    grid3d::Box b{{-10.0, -10.0, -10.0}, {10.0, 10.0, 10.0}};
    grid3d::FieldStatus field(const double p[3], double out[3]) const override {
      for (int k = 0; k < 3; ++k)
        if (!(p[k] >= b.lo[k] && p[k] <= b.hi[k])) return grid3d::FieldStatus::outside;
      out[0] = 0.0, out[1] = 0.0, out[2] = -10.0;
      return grid3d::FieldStatus::ok;
    }
    const grid3d::Box& box() const override { return b; }
  } u;
  std::vector<float> seeds;
  for (float x : {-8.0f, -2.0f, 1.5f, 6.0f})
    for (float z : {-5.0f, 0.0f, 7.0f}) seeds.insert(seeds.end(), {x, 0.5f * x, z});
  const auto n = static_cast<std::int64_t>(seeds.size() / 3);
  const Lines lines = tracekv::trace_lines_accurate(u, seeds.data(), n, tracekv::Direction::both, tight(), 1);
  const tracekv::LineTopology t = tracekv::line_topology(tracekv::view_of(lines), in_sm());
  for (std::int64_t k = 0; k < n; ++k) {
    EXPECT_EQ(t.code[static_cast<std::size_t>(k)], static_cast<std::int8_t>(Topology::detached)) << k;
    EXPECT_TRUE(std::isnan(t.l_shell[static_cast<std::size_t>(k)]));
  }
}

// The coordinates of a footpoint at an instant are the library's own transforms of it: GSM -> SM
// for latitude and MLT, GSM -> GEO for geographic latitude and longitude, bit for bit the same
// 32-bit turning; and sm_points turns SM back with the library's SM -> GSM.
TEST(Topology, CoordinatesThroughTheLibrary) {
  tracekv::FrameAt at;
  at.frame = dededudo::Frame::gsm;
  at.has_instant = true;
  at.instant = {2005, 3, 5, 20, 36, 0};
  const dededudo::TimeParams p = dededudo::time_params(2005, 3, 5, 20, 36, 0);
  const double pts[4][3] = {{0.3, -0.4, 0.866}, {-0.5, 0.5, -0.70710678}, {1.0, 0.0, 0.0}, {0.0, -0.6, 0.8}};
  double mlat[4], mlt[4], glat[4], glon[4];
  tracekv::foot_coordinates(&pts[0][0], 4, at, mlat, mlt, glat, glon, 1);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    float sx, sy, sz, gx, gy, gz;
    const float x = static_cast<float>(pts[i][0]), y = static_cast<float>(pts[i][1]), z = static_cast<float>(pts[i][2]);
    dededudo::t_gsm_to_sm(p, x, y, z, sx, sy, sz);
    dededudo::t_gsm_to_geo(p, x, y, z, gx, gy, gz);
    const double want_mlat = std::atan2(double(sz), std::hypot(double(sx), double(sy))) * kDeg;
    double want_mlt = std::atan2(double(sy), double(sx)) * kDeg / 15.0 + 12.0;
    if (want_mlt >= 24.0) want_mlt -= 24.0;
    EXPECT_NEAR(mlat[i], want_mlat, 1e-12);
    EXPECT_NEAR(mlt[i], want_mlt, 1e-12);
    EXPECT_NEAR(glat[i], std::atan2(double(gz), std::hypot(double(gx), double(gy))) * kDeg, 1e-12);
    EXPECT_NEAR(glon[i], std::atan2(double(gy), double(gx)) * kDeg, 1e-12);
  }
  // SM (mlat 60, MLT 18: dusk, +y) at r 2: x_SM = 0, y_SM = 1, z_SM = sqrt(3); into GSM by the
  // library.
  const double r = 2.0, la = 60.0, mt = 18.0;
  float out[3];
  tracekv::sm_points(&r, &la, &mt, 1, at, out, 1);
  float gx, gy, gz;
  dededudo::t_sm_to_gsm(p, 0.0f, 1.0f, static_cast<float>(std::sqrt(3.0)), gx, gy, gz);
  EXPECT_NEAR(out[0], gx, 2e-7);
  EXPECT_NEAR(out[1], gy, 2e-7);
  EXPECT_NEAR(out[2], gz, 2e-7);
  // Without an instant only a grid in SM has magnetic coordinates.
  tracekv::FrameAt none;
  EXPECT_THROW(tracekv::foot_coordinates(&pts[0][0], 1, none, mlat, mlt, glat, glon, 1), std::invalid_argument);
  none.frame = dededudo::Frame::sm;
  tracekv::foot_coordinates(&pts[0][0], 1, none, mlat, mlt, glat, glon, 1);
  EXPECT_NEAR(mlat[0], std::asin(0.866 / std::sqrt(0.09 + 0.16 + 0.866 * 0.866)) * kDeg, 1e-5);
  EXPECT_TRUE(std::isnan(glat[0]) && std::isnan(glon[0]));
}

// The cap's quadrature integrates a dipole's B_r exactly (linear in sin(lat)): flux through the
// cap poleward of colatitude theta_b on r = 1 is 2 pi B0 sin^2(theta_b) (nT RE^2), inward in
// the north; the area is 2 pi (1 - cos(theta_b)).
TEST(Topology, CapQuadratureOfADipole) {
  tracekv::FrameAt sm;
  sm.frame = dededudo::Frame::sm;
  for (double lat_b : {60.0, 71.1876, 85.0}) {
    SCOPED_TRACE(lat_b);
    const std::vector<double> b(24, lat_b);
    const tracekv::CapQuadrature q = tracekv::cap_quadrature(b.data(), 24, true, 1.0, sm, 8, 2);
    const double th = (90.0 - lat_b) / kDeg;
    EXPECT_NEAR(q.area, 2.0 * std::numbers::pi * (1.0 - std::cos(th)), 1e-12);
    const auto n = static_cast<std::int64_t>(q.weight.size());
    std::vector<float> f(3 * q.weight.size());
    for (std::int64_t i = 0; i < n; ++i) {
      const double p[3] = {q.nodes[3 * i], q.nodes[3 * i + 1], q.nodes[3 * i + 2]};
      double v[3];
      grid3d::analytic_field(grid3d::SampleModel::dipole, 0.0, p, v);
      for (int a = 0; a < 3; ++a) f[static_cast<std::size_t>(3 * i + a)] = static_cast<float>(v[a]);
    }
    const double flux = tracekv::radial_flux(q.nodes.data(), q.weight.data(), n, f.data(), nullptr);
    EXPECT_NEAR(flux / (-2.0 * std::numbers::pi * kB0 * std::sin(th) * std::sin(th)), 1.0, 1e-6);
  }
}

// Results do not depend on the thread count; bad settings are refused.
TEST(Topology, ThreadsAndRefusals) {
  const SampleSource dip(grid3d::SampleModel::dipole, 0.0);
  const std::vector<float> seeds = tracekv::sweep_seeds();
  const Lines lines = tracekv::trace_lines_accurate(dip, seeds.data(), 600, tracekv::Direction::both, tight(), 2);
  const tracekv::LineTopology a = tracekv::line_topology(tracekv::view_of(lines), in_sm(1));
  const tracekv::LineTopology b = tracekv::line_topology(tracekv::view_of(lines), in_sm(3));
  EXPECT_EQ(a.code, b.code);
  EXPECT_EQ(0, std::memcmp(a.foot.data(), b.foot.data(), a.foot.size() * sizeof(double)));
  EXPECT_EQ(0, std::memcmp(a.min_b_point.data(), b.min_b_point.data(), a.min_b_point.size() * sizeof(double)));
  EXPECT_EQ(0, std::memcmp(a.length.data(), b.length.data(), a.length.size() * sizeof(double)));

  tracekv::TopologySettings s = in_sm();
  s.r_inner = 0.0;
  EXPECT_THROW(tracekv::line_topology(tracekv::view_of(lines), s), std::invalid_argument);
  s = in_sm();
  s.where.frame = dededudo::Frame::mag;
  EXPECT_THROW(tracekv::line_topology(tracekv::view_of(lines), s), std::invalid_argument);
  s = in_sm();
  s.where.frame = dededudo::Frame::gse;  // no instant
  EXPECT_THROW(tracekv::line_topology(tracekv::view_of(lines), s), std::invalid_argument);
  s.where.has_instant = true;
  s.where.instant = {1900, 6, 1, 0, 0, 0};
  EXPECT_THROW(tracekv::line_topology(tracekv::view_of(lines), s), std::invalid_argument);
}

}  // namespace
