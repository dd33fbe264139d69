// Points carried along a centred dipole between the body and the ionosphere.  References: the
// dipole line r = L sin^2(theta) in closed form (a point at colatitude theta on the line of apex L
// lands at sin^2(theta_to) = r_to / L, same longitude and hemisphere), for an axis along z and for
// a tilted axis; the edges: the poles, the equator, the line's apex, bad moments and radii.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "trace_KV/ionosphere.hpp"

namespace {

constexpr double kPi = std::numbers::pi;

// The point of colatitude theta (from the axis a), longitude phi about it, radius r; (e1, e2, a)
// a right-handed orthonormal frame.
void at(const double a[3], const double e1[3], const double e2[3], double r, double theta, double phi,
        double out[3]) {
  for (int k = 0; k < 3; ++k)
    out[k] = r * (std::cos(theta) * a[k] + std::sin(theta) * (std::cos(phi) * e1[k] + std::sin(phi) * e2[k]));
}

struct Axis {
  const char* name;
  double a[3], e1[3], e2[3];  // unit axis (the moment's direction) and two across it
};

// The Earth's moment points south: the same axis either way (only the direction is used).
const double kTilt = 0.4;
const Axis kAxes[] = {
    {"z", {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
    {"minus_z", {0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
    {"tilted", {std::sin(kTilt), 0, std::cos(kTilt)}, {std::cos(kTilt), 0, -std::sin(kTilt)}, {0, 1, 0}},
};

TEST(DipoleCarry, LandsOnTheClosedFormLine) {
  // (L, longitude): each carried down from a body at 2.5 RE to the ionosphere and up from the
  // ionosphere to the body, in both hemispheres.
  struct Case { double l, phi; };
  const Case cases[] = {{6.6, 0.3}, {6.6, 2.0}, {3.0, -1.0}, {12.0, 3.0}, {2.6, 0.7}};
  const double r_body = 2.5;
  for (const Axis& ax : kAxes)
    for (const Case& c : cases)
      for (double hemi : {1.0, -1.0})
        for (bool down : {true, false}) {
          const double r_from = down ? r_body : tracekv::kIonosphereRadius;
          const double r_to = down ? tracekv::kIonosphereRadius : r_body;
          double s_from = std::asin(std::sqrt(r_from / c.l));
          double s_to = std::asin(std::sqrt(r_to / c.l));
          if (hemi < 0) s_from = kPi - s_from, s_to = kPi - s_to;
          double p[3], want[3], got[3];
          at(ax.a, ax.e1, ax.e2, r_from, s_from, c.phi, p);
          at(ax.a, ax.e1, ax.e2, r_to, s_to, c.phi, want);
          const double m[3] = {-30000.0 * ax.a[0], -30000.0 * ax.a[1], -30000.0 * ax.a[2]};
          tracekv::dipole_carry(p, 1, m, r_to, got);
          for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], want[k], 1e-12) << ax.name << " L=" << c.l << " hemi=" << hemi << " down=" << down;
          EXPECT_NEAR(tracekv::dipole_apex(got, m), c.l, 1e-11 * c.l);
        }
}

TEST(DipoleCarry, RoundTripKeepsThePoint) {
  const double m[3] = {1200.0, -500.0, -29000.0};
  std::vector<double> pts;
  for (double th : {0.05, 0.3, 0.6, 2.6, 3.0})
    for (double ph : {0.0, 1.0, 4.0}) {
      const double r = 3.0;
      pts.push_back(r * std::sin(th) * std::cos(ph));
      pts.push_back(r * std::sin(th) * std::sin(ph));
      pts.push_back(r * std::cos(th));
    }
  const auto n = static_cast<std::int64_t>(pts.size() / 3);
  std::vector<double> down(pts.size()), back(pts.size());
  tracekv::dipole_carry(pts.data(), n, m, tracekv::kIonosphereRadius, down.data());
  tracekv::dipole_carry(down.data(), n, m, 3.0, back.data());
  for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(back[i], pts[i], 1e-12) << i;
  // In place gives the same.
  std::vector<double> inplace = pts;
  tracekv::dipole_carry(inplace.data(), n, m, tracekv::kIonosphereRadius, inplace.data());
  for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(inplace[i], down[i]) << i;
}

TEST(DipoleCarry, Edges) {
  const double m[3] = {0.0, 0.0, -30000.0};
  const double r_iono = tracekv::kIonosphereRadius;
  struct Case { const char* what; double p[3]; double r_to; bool nan; double want[3]; };
  const Case cases[] = {
      {"north pole stays on the axis", {0, 0, 3.0}, r_iono, false, {0, 0, r_iono}},
      {"south pole stays on the axis", {0, 0, -3.0}, r_iono, false, {0, 0, -r_iono}},
      {"equator inward: no hemisphere", {3.0, 0, 0}, r_iono, true, {}},
      {"equator outward: past the apex", {3.0, 0, 0}, 3.5, true, {}},
      {"equator to its own radius", {3.0, 0, 0}, 3.0, false, {3.0, 0, 0}},
      {"outward past the apex", {2.0, 0, 0.5}, 3.0, true, {}},
      {"outward to the apex", {1.0, 0, 1.0}, 2.0 * std::sqrt(2.0), false, {2.0 * std::sqrt(2.0), 0, 0}},
      {"centre", {0, 0, 0}, r_iono, true, {}},
      {"not finite", {NAN, 0, 1}, r_iono, true, {}},
  };
  for (const Case& c : cases) {
    double got[3];
    tracekv::dipole_carry(c.p, 1, m, c.r_to, got);
    for (int k = 0; k < 3; ++k) {
      if (c.nan)
        EXPECT_TRUE(std::isnan(got[k])) << c.what;
      else
        EXPECT_NEAR(got[k], c.want[k], 1e-12) << c.what;
    }
  }
  const double p[3] = {0, 0, 2.0};
  EXPECT_TRUE(std::isinf(tracekv::dipole_apex(p, m)));
}

TEST(DipoleCarry, Refusals) {
  const double p[3] = {1, 0, 1};
  double out[3];
  const double zero[3] = {0, 0, 0}, bad[3] = {0, NAN, 1}, m[3] = {0, 0, 1};
  EXPECT_THROW(tracekv::dipole_carry(p, 1, zero, 1.0, out), std::invalid_argument);
  EXPECT_THROW(tracekv::dipole_carry(p, 1, bad, 1.0, out), std::invalid_argument);
  for (double r : {0.0, -1.0, double(NAN), double(INFINITY)})
    EXPECT_THROW(tracekv::dipole_carry(p, 1, m, r, out), std::invalid_argument) << r;
  EXPECT_THROW(tracekv::dipole_carry(nullptr, 1, m, 1.0, out), std::invalid_argument);
}

}  // namespace
