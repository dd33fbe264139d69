// Spherical and Cartesian components.  Exact cases are the guarded directions (zero vector, z
// axis, longitudes next to 0 and -180 degrees), whose results are fixed constants; the others are
// checked against the geometry within a few 32-bit roundings.
#include <gtest/gtest.h>

#include <cmath>

#include "dededudo/spherical.hpp"

using namespace dededudo;

namespace {
constexpr float kPi = 3.1415927f;
}

TEST(Spherical, GuardedDirectionsGiveExactAngles) {
  struct Case { float x, y, z, r, teta, phi; };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {0.0f, 0.0f, -2.0f, 2.0f, kPi, 0.0f},
      {0.0f, 0.0f, 3.0f, 3.0f, 0.0f, 0.0f},
      // Next to -180 degrees the longitude is reported as +180 degrees.
      {-1.0f, -1.0e-7f, 0.0f, 1.0f, std::acos(0.0f), kPi},
      // Within 1.0e-4 degree of 0 the longitude is 0.
      {1.0f, 1.0e-7f, 0.0f, 1.0f, std::acos(0.0f), 0.0f},
      {1.0f, -1.0e-7f, 0.0f, 1.0f, std::acos(0.0f), 0.0f},
      // Squared distance from the axis over the length is 1.0e-6, below 1.7e-6: on the axis,
      // although the vector is 0.057 degree away from it.
      {0.001f, 0.0f, 1.0f, std::sqrt(1.0f + 1.0e-6f), 0.0f, 0.0f},
      {0.001f, 0.0f, -1.0f, std::sqrt(1.0f + 1.0e-6f), kPi, 0.0f},
      // The squares of a very short vector underflow: its length is 0 and it has no angles,
      // even on the -z axis; a short one whose squares hold keeps its direction.
      {0.0f, 0.0f, -1.0e-25f, 0.0f, 0.0f, 0.0f},
      {0.0f, 0.0f, -1.0e-10f, 1.0e-10f, kPi, 0.0f},
  };
  for (const Case& c : cases) {
    float r = -1.0f, teta = -1.0f, phi = -1.0f;
    t_car_to_sph(c.x, c.y, c.z, r, teta, phi);
    EXPECT_EQ(r, c.r) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(teta, c.teta) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(phi, c.phi) << c.x << " " << c.y << " " << c.z;
    EXPECT_FALSE(std::signbit(phi)) << c.x << " " << c.y << " " << c.z;
  }
}

TEST(Spherical, LongitudeBandEdges) {
  float r, teta, phi;
  // -0 from atan2 is reported as +0.
  t_car_to_sph(1.0f, -0.0f, 0.5f, r, teta, phi);
  EXPECT_EQ(phi, 0.0f);
  EXPECT_FALSE(std::signbit(phi));
  // 2.0e-5 rad away from -180 degrees is beyond the band: the longitude stays negative.
  t_car_to_sph(-1.0f, -2.0e-5f, 0.0f, r, teta, phi);
  EXPECT_LT(phi, -3.14157f);
  EXPECT_GT(phi, -3.141575f);
  // 1.0e-5 rad from 0 is beyond the 1.7453292e-6 band.
  t_car_to_sph(1.0f, 1.0e-5f, 0.0f, r, teta, phi);
  EXPECT_NEAR(phi, 1.0e-5f, 1.0e-11f);
}

TEST(Spherical, UnitVectorsAndRoundTrip) {
  struct Case { float x, y, z, teta, phi; };
  const Case axes[] = {
      {1.0f, 0.0f, 0.0f, kPi / 2.0f, 0.0f},
      {0.0f, 1.0f, 0.0f, kPi / 2.0f, kPi / 2.0f},
      {0.0f, -1.0f, 0.0f, kPi / 2.0f, -kPi / 2.0f},
      {0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
  };
  for (const Case& c : axes) {
    float r, teta, phi;
    t_car_to_sph(c.x, c.y, c.z, r, teta, phi);
    EXPECT_EQ(r, 1.0f);
    EXPECT_NEAR(teta, c.teta, 1.0e-6f);
    EXPECT_NEAR(phi, c.phi, 1.0e-6f);
  }
  float x, y, z;
  t_sph_to_car(1.0f, kPi / 2.0f, 0.0f, x, y, z);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 0.0f);
  EXPECT_NEAR(z, 0.0f, 1.0e-7f);

  // Away from the guards the two routines invert each other within a few roundings.
  for (float teta = 0.1f; teta < 3.1f; teta += 0.37f) {
    for (float phi = -3.0f; phi < 3.1f; phi += 0.53f) {
      float r2, teta2, phi2;
      t_sph_to_car(2.5f, teta, phi, x, y, z);
      t_car_to_sph(x, y, z, r2, teta2, phi2);
      EXPECT_NEAR(r2, 2.5f, 1.0e-6f);
      EXPECT_NEAR(teta2, teta, 2.0e-6f);
      EXPECT_NEAR(phi2, phi, 2.0e-6f);
    }
  }
}
