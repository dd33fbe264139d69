// Angle between vectors, floor-style remainders and Euler-angle interpolation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "dededudo/angles.hpp"

using dededudo::cp_angle_and_ratio;
using dededudo::cp_euler_interp;
using dededudo::imodulo;
using dededudo::rmodulo;

TEST(AngleAndRatio, TableOfVectorPairs) {
  struct Case {
    float u[3], v[3];
    float angle, ratio;
  };
  // Parallel and antiparallel vectors sit 1e-13 inside the cosine range: acos(1 - 1e-13).
  const float tiny = static_cast<float>(std::acos(1.0 - 1e-13));
  const Case cases[] = {
      {{1, 0, 0}, {0, 2, 0}, 1.5707964f, 0.5f},
      {{1, 0, 0}, {2, 0, 0}, tiny, 0.5f},
      {{1, 0, 0}, {-2, 0, 0}, 3.1415923f, 0.5f},
      {{0, 0, 3}, {0, 4, 0}, 1.5707964f, 0.75f},
      // A zero vector has no direction: angle 0; ratio 0.
      {{0, 0, 0}, {1, 2, 3}, 0.0f, 0.0f},
      {{1, 2, 3}, {0, 0, 0}, 0.0f, 0.0f},
      {{0, 0, 0}, {0, 0, 0}, 0.0f, 0.0f},
  };
  EXPECT_NEAR(tiny, 4.47e-7f, 0.01e-7f);
  for (const Case& c : cases) {
    float angle = -1.0f, ratio = -1.0f;
    cp_angle_and_ratio(c.u[0], c.u[1], c.u[2], c.v[0], c.v[1], c.v[2], angle, ratio);
    EXPECT_EQ(angle, c.angle) << c.u[0] << " " << c.u[1] << " " << c.u[2];
    EXPECT_EQ(ratio, c.ratio);
  }
}

TEST(AngleAndRatio, SmallAngleResolvedIn64Bits) {
  // 1e-3 rad: a cosine held in 32 bits would be off by ~1e-4 relative in the angle.
  const float dy = 1e-3f;
  float angle = 0.0f, ratio = 0.0f;
  cp_angle_and_ratio(1.0f, 0.0f, 0.0f, 3.0f, 3.0f * dy, 0.0f, angle, ratio);
  EXPECT_NEAR(angle, std::atan2(static_cast<double>(dy), 1.0), 2e-10);
  EXPECT_FLOAT_EQ(ratio, static_cast<float>(1.0 / (3.0 * std::hypot(1.0, static_cast<double>(dy)))));
}

TEST(Modulo, RealTable) {
  struct Case {
    float a, p, expect;
  };
  const Case cases[] = {
      {370, 360, 10}, {-10, 360, 350}, {360, 360, 0}, {0, 360, 360}, {-360, 360, 360},
      {-0.0f, 360, 360}, {10, -360, -350}, {0, -360, -360}, {5, 0, 5}, {725.5f, 360, 5.5f},
      // Quotients beyond the 32-bit range: the exact remainder by the same rule.
      // (1e12 as a float is 999999995904 = 2777777766 * 360 + 144.)
      {1e12f, 360.0f, 144.0f}, {-1e12f, 360.0f, 216.0f}, {-1e12f, -360.0f, -144.0f},
      {-3e9f, 1.0f, 1.0f},
      // Largest in-range quotient.
      {2147483520.0f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(rmodulo(c.a, c.p), c.expect) << c.a << " mod " << c.p;
  EXPECT_EQ(rmodulo(5.0f, std::numeric_limits<float>::quiet_NaN()), 5.0f);
  EXPECT_TRUE(std::isnan(rmodulo(std::numeric_limits<float>::quiet_NaN(), 360.0f)));
  EXPECT_TRUE(std::isnan(rmodulo(std::numeric_limits<float>::infinity(), 360.0f)));
}

TEST(Modulo, IntegerTable) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::int32_t a, p, expect;
  };
  const Case cases[] = {
      {8, 7, 1}, {-1, 7, 6}, {7, 7, 0}, {0, 7, 7}, {-7, 7, 7}, {1, -7, -6}, {5, 0, 5},
      {-8, -7, -1}, {0, -7, -7},
      // Ends of the range, where the 32-bit products or quotient would overflow.
      {kMin, 7, 5}, {kMax, -7, -6}, {kMin, -1, 0}, {kMax, kMin, -1}, {kMin, kMax, kMax - 1},
      {0, kMin, kMin}, {kMin, kMin, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(imodulo(c.a, c.p), c.expect) << c.a << " mod " << c.p;
}

TEST(EulerInterp, Table) {
  struct Case {
    float a1, b1, c1, a2, b2, c2, ti, dt;
    float ai, bi, ci;
  };
  const Case cases[] = {
      // First angle always advances; second and third take the shorter way.
      {350, 350, 10, 10, 10, 350, 0.5f, 1, 0, 0, 360},
      {10, 10, 0, 350, 350, 180, 0.5f, 1, 180, 360, 90},
      // Equal first angles: a full turn.  A difference of exactly -180 is kept.
      {30, 0, 100, 30, -180, -100, 0.5f, 1, 210, 270, 180},
      // At the first instant: the first angles reduced.
      {-30, 400, 720, 50, 60, 70, 0, 1, 330, 40, 0},
      // At the second instant.
      {10, 170, 5, 50, -170, 5, 2, 2, 50, 190, 5},
      // The product is formed before the division: (20 * 1) / 3, not 20 * (1 / 3).
      {0, 0, 0, 20, 20, 20, 1, 3, 6.6666665f, 6.6666665f, 6.6666665f},
      // Both instants the same: the first angles, reduced.
      {-30, 370, 0, 90, 90, 90, 1, 0, 330, 10, 360},
  };
  for (const Case& c : cases) {
    float ai = -1, bi = -1, ci = -1;
    cp_euler_interp(c.a1, c.b1, c.c1, c.a2, c.b2, c.c2, c.ti, c.dt, ai, bi, ci);
    EXPECT_EQ(ai, c.ai) << c.a1 << " -> " << c.a2 << " at " << c.ti << "/" << c.dt;
    EXPECT_EQ(bi, c.bi) << c.b1 << " -> " << c.b2 << " at " << c.ti << "/" << c.dt;
    EXPECT_EQ(ci, c.ci) << c.c1 << " -> " << c.c2 << " at " << c.ti << "/" << c.dt;
  }
}
