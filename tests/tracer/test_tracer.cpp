// The field-line tracer: stop tests, step-size rules, direction, and one physical check.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/grid_fixture.hpp"
#include "read_3D_grid/dim_grid.hpp"
#include "trace_KV/epoch.hpp"
#include "trace_KV/tracer.hpp"

namespace {

struct TracerTest : testing::Test {
  std::filesystem::path dir = fltest::temp_dir("trace");
  std::vector<float> xx = std::vector<float>(1000, -777.0f), yy = xx, zz = xx;
  void load(int n, const std::function<int(float, float, float, float&, float&, float&)>& f) {
    grid3d::reset_grid();
    fltest::write_file(dir / "g.dat", fltest::grid_text(n, n, n, 4, f));
    fltest::captured([&] {
      grid3d::read_3d_grid(1, (dir / "g.dat").string());
      grid3d::alloc_grid1d();
    });
    grid3d::rweigh.rint = 1.0f;
    tracekv::epoch1.ds3 = 0.0f;
  }
  void TearDown() override {
    grid3d::reset_grid();
    std::filesystem::remove_all(dir);
  }
  std::int32_t trace(float x, float y, float z, float dir) {
    std::int32_t l = -1;
    tracekv::trace_kv(x, y, z, dir, 1.0f, xx, yy, zz, l);
    return l;
  }
};

int uniform_z(float, float, float, float& bx, float& by, float& bz) {
  bx = 0.0f;
  by = 0.0f;
  bz = 1.0f;
  return 1;
}

}  // namespace

TEST(StepRule, TableOfCases) {
  struct Case {
    float r, rr, dir, ds_in, ds_out;
  } cases[] = {
      {6.0f, 7.0f, 1.0f, 0.3f, 0.3f},       // inward but above 5: kept
      {4.0f, 3.0f, -1.0f, -0.3f, -0.3f},    // outward: kept
      {5.0f, 5.5f, -1.0f, -0.3f, -1.0f},    // inward from 5 down to 3: dir
      {3.0f, 3.5f, 1.0f, 0.3f, 1.0f},
      {2.0f, 2.5f, 1.0f, 0.3f, 0.24f},      // 0.2 * (2 - 1 + 0.2)
      {1.04f, 1.2f, -1.0f, -0.3f, -0.012f}, // 0.05 * (1.04 - 1 + 0.2)
  };
  for (const Case& c : cases) {
    float ds = c.ds_in;
    tracekv::inner_step_rule(c.r, c.rr, 1.0f, c.dir, ds);
    EXPECT_FLOAT_EQ(ds, c.ds_out) << c.r;
  }
}

TEST_F(TracerTest, OutsideStartAndStartInsideTheInnerSphere) {
  load(40, uniform_z);
  EXPECT_EQ(trace(25.0f, 0.0f, 0.0f, 1.0f), 0);
  EXPECT_EQ(trace(25.0f, 0.0f, 0.0f, -1.0f), 0);
  EXPECT_EQ(xx[0], -777.0f);
  // First half-line of the run (ds3 still zero: ad = +0.01) from inside r0: the start point only.
  tracekv::epoch1.ds3 = 0.0f;
  EXPECT_EQ(trace(0.5f, 0.0f, 0.0f, 1.0f), 1);
  EXPECT_EQ(xx[0], 0.5f);
}

TEST_F(TracerTest, DirectionStepGrowthAndGridEdge) {
  load(40, uniform_z);
  const std::int32_t l = trace(8.0f, 0.0f, 0.0f, 1.0f);  // above radius 5: no inner-sphere rule
  ASSERT_GT(l, 5);
  // dir = +1 runs against the field vector (+z): z decreases.
  EXPECT_LT(zz[1], zz[0]);
  // Every step accepted with a negligible error estimate: 0.5, 0.75, 1.125, 1.6875, then no growth.
  const float expect[] = {0.5f, 0.75f, 1.125f, 1.6875f, 1.6875f};
  for (int n = 0; n < 5; ++n) EXPECT_NEAR(zz[n] - zz[n + 1], expect[n], 1e-5f) << n;
  // The line ends at the last point before the grid edge.
  EXPECT_GT(zz[l - 1], -20.0f);
  EXPECT_LT(zz[l - 1] - 1.6875f, -20.0f + 2.0f);
  EXPECT_EQ(xx[l], -777.0f);
  // The step factor of the last attempt stays in the shared record.
  EXPECT_LT(tracekv::epoch1.ds3, 0.0f);
}

TEST_F(TracerTest, FullBufferOnAClosedCircle) {
  // Field lines are circles about the Y axis: a line at radius 10 neither leaves nor comes in.
  load(40, [](float x, float, float z, float& bx, float& by, float& bz) {
    bx = -z;
    by = 0.0f;
    bz = x;
    return 1;
  });
  EXPECT_EQ(trace(10.0f, 0.0f, 0.0f, -1.0f), 999);
  EXPECT_EQ(xx[999], -777.0f);  // element 1000 never written
}

TEST_F(TracerTest, ZeroFieldEndsLikeNoField) {
  load(20, [](float, float, float, float& bx, float& by, float& bz) {
    bx = by = bz = 0.0f;
    return 1;
  });
  EXPECT_EQ(trace(5.0f, 0.0f, 0.0f, 1.0f), 0);
}

TEST_F(TracerTest, DipoleLineFollowsTheDipoleShapeAndClosesInside) {
  // A line from radius L on the equator follows r = L cos^2(latitude).  The lookup's weighted mean
  // smooths the field over about 1 RE and has no data inside 1 RE, which bends the line most where
  // the field changes fastest, near the Earth: the radius stays within 10 % of L down to 1.2 RE on
  // an 80-per-axis grid (dx = 0.5 RE; 9 % is reached near 1.4 RE, far less above 2 RE).
  load(80, fltest::dipole);
  const float L = 5.0f;
  for (float dir : {1.0f, -1.0f}) {
    const std::int32_t l = trace(L, 0.0f, 0.0f, dir);
    ASSERT_GT(l, 3);
    ASSERT_LT(l, 999);
    for (int n = 0; n < l; ++n) {
      const float r = std::sqrt(xx[n] * xx[n] + yy[n] * yy[n] + zz[n] * zz[n]);
      if (r < 1.2f) continue;
      const float c = std::sqrt(xx[n] * xx[n] + yy[n] * yy[n]) / r;  // cos(latitude)
      EXPECT_NEAR(r, L * c * c, 0.10f * L) << "point " << n << " r " << r;
    }
    const float rl = std::sqrt(xx[l - 1] * xx[l - 1] + yy[l - 1] * yy[l - 1] + zz[l - 1] * zz[l - 1]);
    EXPECT_LT(rl, 1.0f);  // closed: ends inside the inner sphere
    // The equatorial field points north (+z): dir = +1 runs against it, to the south.
    EXPECT_EQ(zz[l - 1] < 0.0f, dir > 0.0f);
  }
}
