// Lines through seeds on a grid value: the program's sweep through it, thread-count invariance,
// seeds on their own and with the step factor carried, directions, end reasons, refusals, and two
// grids traced side by side.
//
// The reference is the classic path: the plain lookup on the shared grid record and trace_kv with
// the step factor in the shared epoch record, one half-line after another.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "driver.hpp"
#include "support/grid_fixture.hpp"
#include "read_3D_grid/dim_grid.hpp"
#include "read_3D_grid/grid.hpp"
#include "trace_KV/epoch.hpp"
#include "trace_KV/lines.hpp"
#include "trace_KV/trace_lines.hpp"
#include "trace_KV/tracer.hpp"

namespace {

using tracekv::Direction;
using tracekv::HalfLineEnd;
using FieldFn = std::function<int(float, float, float, float&, float&, float&)>;

// A dipole with a southward offset field, no data beyond 9 RE in X or Z and a hole north of X 4..7.
int dipole_with_holes(float x, float y, float z, float& bx, float& by, float& bz) {
  const int n = fltest::dipole(x, y, z, bx, by, bz);
  bz -= 10.0f;
  if (std::fabs(x) > 9.0f || std::fabs(z) > 9.0f) return 0;
  return (x > 4.0f && x < 7.0f && z > 0.0f) ? 0 : n;
}

// A uniform field with x . B < 0 at the program's first start point, so that the step factor
// carried into a probe decides ad.
int slanted(float x, float, float z, float& bx, float& by, float& bz) {
  bx = -1.0f;
  by = 0.25f;
  bz = 0.5f;
  return (std::fabs(x) > 9.0f || std::fabs(z) > 9.0f) ? 0 : 1;
}

struct TraceLinesTest : testing::Test {
  std::filesystem::path dir = fltest::temp_dir("tlines");
  void TearDown() override {
    grid3d::reset_grid();
    std::filesystem::remove_all(dir);
  }
  std::string grid_file(int n, const FieldFn& f) {
    const std::string path = (dir / ("g" + std::to_string(n) + ".dat")).string();
    fltest::write_file(path, fltest::grid_text(n, n, n, 4, f));
    return path;
  }
  grid3d::Grid grid(int n, const FieldFn& f) {
    grid3d::ReadReport rep;
    return grid3d::Grid::read(grid_file(n, f), 0, rep);
  }
  // The same file in the shared record, for the classic routines.
  void load_classic(const std::string& path) {
    grid3d::reset_grid();
    fltest::captured([&] {
      grid3d::read_3d_grid(1, path);
      grid3d::alloc_grid1d();
    });
    grid3d::rweigh.rint = 1.0f;
  }
};

// One seed the classic way, appended to `ref` like trace_lines does (step factor in epoch1).
void classic_seed(tracekv::Lines& ref, std::int64_t s, const float* q, Direction d, float r0) {
  float bx = 0.0f, by = 0.0f, bz = 0.0f;
  std::int32_t iout = 0;
  grid3d::give_model_b(q[0], q[1], q[2], bx, by, bz, iout);
  if (iout == 1) return;
  std::vector<float> xp(1000), yp(1000), zp(1000), xm(1000), ym(1000), zm(1000);
  std::int32_t lp = 0, lm = 0;
  if (d != Direction::along) tracekv::trace_kv(q[0], q[1], q[2], 1.0f, r0, xp, yp, zp, lp);
  if (d != Direction::against) tracekv::trace_kv(q[0], q[1], q[2], -1.0f, r0, xm, ym, zm, lm);
  if (lp == 0 && lm == 0) return;
  std::vector<float> xyz, b;
  auto put = [&](float x, float y, float z) {
    float v[3] = {0.0f, 0.0f, 0.0f};
    std::int32_t io = 0;
    grid3d::give_model_b(x, y, z, v[0], v[1], v[2], io);
    if (io == 1) v[0] = v[1] = v[2] = 0.0f;
    xyz.insert(xyz.end(), {x, y, z});
    b.insert(b.end(), v, v + 3);
  };
  for (std::int32_t n = lm; n >= 1; --n) put(xm[n - 1], ym[n - 1], zm[n - 1]);
  for (std::int32_t n = 1; n <= lp; ++n) put(xp[n - 1], yp[n - 1], zp[n - 1]);
  ref.append(s, xyz.data(), b.data(), lm + lp, lm, lp, HalfLineEnd::unknown, HalfLineEnd::unknown);
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Points, fields, offsets, seeds and counts identical (end reasons too when `ends`).
void expect_same_lines(const tracekv::Lines& a, const tracekv::Lines& b, bool ends, const std::string& what) {
  EXPECT_TRUE(same_bits(a.offsets, b.offsets)) << what;
  EXPECT_TRUE(same_bits(a.seed_index, b.seed_index)) << what;
  EXPECT_TRUE(same_bits(a.points, b.points)) << what;
  EXPECT_TRUE(same_bits(a.field, b.field)) << what;
  EXPECT_TRUE(same_bits(a.lm, b.lm)) << what;
  EXPECT_TRUE(same_bits(a.lp, b.lp)) << what;
  if (ends) {
    EXPECT_TRUE(same_bits(a.end_minus, b.end_minus)) << what;
    EXPECT_TRUE(same_bits(a.end_plus, b.end_plus)) << what;
  }
}

// Every 23rd start point of the program, and two seeds without a field (outside, in no data).
std::vector<float> some_seeds() {
  const std::vector<float> all = tracekv::sweep_seeds();
  std::vector<float> s = {25.0f, 0.0f, 0.0f};
  for (std::size_t k = 0; k < all.size() / 3; k += 23) s.insert(s.end(), {all[3 * k], all[3 * k + 1], all[3 * k + 2]});
  s.insert(s.end(), {15.0f, 0.0f, 15.0f});
  return s;
}

}  // namespace

TEST_F(TraceLinesTest, SweepIsTheProgramsFileByteForByte) {
  for (const auto& [n, f] : std::vector<std::pair<int, FieldFn>>{{16, fltest::dipole}, {30, dipole_with_holes}}) {
    const std::string path = grid_file(n, f);
    // The program's plain sequential sweep on the shared record.
    load_classic(path);
    std::FILE* tmp = std::tmpfile();
    fltest::captured([&] {
      float r0 = 0.0f;
      flxz::set_run_epoch(r0);
      tracekv::epoch1.ds3 = 0.0f;
      flxz::SweepOptions opt;
      opt.plain = true;
      flxz::sweep(tmp, r0, opt);
    });
    std::fflush(tmp);
    std::rewind(tmp);
    std::string expect;
    char buf[1 << 16];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, tmp)) > 0;) expect.append(buf, got);
    std::fclose(tmp);
    ASSERT_GT(expect.size(), 10000u);

    grid3d::ReadReport rep;
    const grid3d::Grid g = grid3d::Grid::read(path, 2, rep);
    tracekv::TraceStats stats;
    const tracekv::Lines lines = tracekv::sweep(g, 2, &stats);
    std::string text;
    tracekv::write_lines(lines, text);
    EXPECT_TRUE(text == expect) << "grid " << n;
    EXPECT_GT(stats.lookups, 0);
    // Every line has both half-lines, the start point twice in a row.
    for (std::int64_t k = 0; k < lines.size(); ++k) {
      ASSERT_GE(lines.lm[k], 1);
      ASSERT_GE(lines.lp[k], 1);
      const std::int64_t s = lines.offsets[k] + lines.lm[k] - 1;
      EXPECT_EQ(std::memcmp(&lines.points[3 * s], &lines.points[3 * (s + 1)], 3 * sizeof(float)), 0);
    }
  }
}

TEST_F(TraceLinesTest, SameLinesForEveryThreadCount) {
  const grid3d::Grid g = grid(30, dipole_with_holes);
  const tracekv::Lines one = tracekv::sweep(g, 1);
  for (int threads : {2, 3, 0}) expect_same_lines(one, tracekv::sweep(g, threads), true, std::to_string(threads));
  // Seeds on their own, too.
  const std::vector<float> seeds = some_seeds();
  const std::int64_t n = static_cast<std::int64_t>(seeds.size() / 3);
  tracekv::TracerState st;
  const tracekv::Lines a = tracekv::trace_lines(g, seeds.data(), n, Direction::both, {}, 1, false, st);
  const tracekv::Lines b = tracekv::trace_lines(g, seeds.data(), n, Direction::both, {}, 4, false, st);
  expect_same_lines(a, b, true, "independent seeds");
}

TEST_F(TraceLinesTest, SeedsOnTheirOwnAndWithTheStepFactorCarried) {
  const std::string path = grid_file(20, slanted);
  grid3d::ReadReport rep;
  const grid3d::Grid g = grid3d::Grid::read(path, 0, rep);
  load_classic(path);
  const std::vector<float> seeds = some_seeds();
  const std::int64_t n = static_cast<std::int64_t>(seeds.size() / 3);
  for (float initial : {0.0f, 0.25f, -0.1f}) {
    for (Direction d : {Direction::both, Direction::against, Direction::along}) {
      const std::string what = "ds3 " + std::to_string(initial) + " direction " + std::to_string(static_cast<int>(d));
      // On their own: every seed starts from the given step factor.
      tracekv::TracerState st{initial};
      const tracekv::Lines own = tracekv::trace_lines(g, seeds.data(), n, d, {}, 2, false, st);
      EXPECT_EQ(st.ds3, initial);
      tracekv::Lines ref;
      for (std::int64_t s = 0; s < n; ++s) {
        tracekv::epoch1.ds3 = initial;
        classic_seed(ref, s, &seeds[3 * s], d, 1.0f);
      }
      expect_same_lines(own, ref, false, "own, " + what);
      // The seed outside and the one without data give no line.
      ASSERT_GT(own.size(), 10);
      EXPECT_GT(own.seed_index.front(), 0);
      EXPECT_LT(own.seed_index.back(), n - 1);
      // Seed k's line is that of tracing seed k alone.
      for (std::int64_t line : {std::int64_t{1}, own.size() / 2}) {
        const std::int64_t k = own.seed_index[line];
        tracekv::TracerState one{initial};
        tracekv::Lines alone = tracekv::trace_lines(g, &seeds[3 * k], 1, d, {}, 1, false, one);
        ASSERT_EQ(alone.size(), 1);
        const std::int64_t a = own.offsets[line], b = own.offsets[line + 1];
        ASSERT_EQ(alone.point_count(), b - a);
        EXPECT_EQ(std::memcmp(alone.points.data(), &own.points[3 * a], 3 * sizeof(float) * (b - a)), 0) << what;
        EXPECT_EQ(std::memcmp(alone.field.data(), &own.field[3 * a], 3 * sizeof(float) * (b - a)), 0) << what;
      }

      // Carried: the step factor runs from one half-line to the next, as through epoch1.
      tracekv::TracerState carried{initial};
      tracekv::TraceStats stats;
      const tracekv::Lines chain = tracekv::trace_lines(g, seeds.data(), n, d, {}, 3, true, carried, &stats);
      tracekv::Lines cref;
      tracekv::epoch1.ds3 = initial;
      for (std::int64_t s = 0; s < n; ++s) classic_seed(cref, s, &seeds[3 * s], d, 1.0f);
      expect_same_lines(chain, cref, false, "carried, " + what);
      EXPECT_EQ(carried.ds3, tracekv::epoch1.ds3) << what;
      if (d == Direction::both && initial == 0.0f) {
        // The probes differ between the two ways on this grid, and the trace ahead guessed some wrong.
        EXPECT_FALSE(same_bits(own.points, chain.points));
        EXPECT_GT(stats.retraced, 0);
      }
    }
  }
}

TEST_F(TraceLinesTest, EndReasons) {
  auto uniform_z = [](float, float, float, float& bx, float& by, float& bz) {
    bx = 0.0f;
    by = 0.0f;
    bz = 1.0f;
    return 1;
  };
  struct Case {
    const char* what;
    int n;
    FieldFn field;
    float seed[3];
    std::int32_t max_points;
    HalfLineEnd minus, plus;  // minus: along the field, plus: against it
  } cases[] = {
      // 40 points per axis: axis positions at +-0.5, +-1.5, ... (with 20, the plane y = 0 lies
      // exactly rint from its neighbours on both sides and has no weighted data).
      {"uniform field leaves the grid", 40, uniform_z, {8.0f, 0.0f, 0.0f}, 999, HalfLineEnd::left_grid,
       HalfLineEnd::left_grid},
      {"dipole comes back inside r0", 40, fltest::dipole, {5.0f, 0.0f, 0.0f}, 999, HalfLineEnd::inner_sphere,
       HalfLineEnd::inner_sphere},
      {"band without data above z = 3", 40,
       [](float, float, float z, float& bx, float& by, float& bz) {
         bx = by = 0.0f;
         bz = 1.0f;
         return z > 3.0f && z < 12.0f ? 0 : 1;
       },
       {8.0f, 0.0f, 0.0f}, 999, HalfLineEnd::no_data, HalfLineEnd::left_grid},
      {"zero field above z = 4", 40,
       [](float, float, float z, float& bx, float& by, float& bz) {
         bx = by = 0.0f;
         bz = z > 4.0f ? 0.0f : 1.0f;
         return 1;
       },
       {8.0f, 0.0f, 0.0f}, 999, HalfLineEnd::zero_field, HalfLineEnd::left_grid},
      {"circles: the point limit", 40,
       [](float x, float, float z, float& bx, float& by, float& bz) {
         bx = -z;
         by = 0.0f;
         bz = x;
         return 1;
       },
       {10.0f, 0.0f, 0.0f}, 999, HalfLineEnd::point_limit, HalfLineEnd::point_limit},
      {"circles: a smaller point limit", 40,
       [](float x, float, float z, float& bx, float& by, float& bz) {
         bx = -z;
         by = 0.0f;
         bz = x;
         return 1;
       },
       {10.0f, 0.0f, 0.0f}, 40, HalfLineEnd::point_limit, HalfLineEnd::point_limit},
  };
  for (const Case& c : cases) {
    const grid3d::Grid g = grid(c.n, c.field);
    tracekv::TraceParams p;
    p.max_points = c.max_points;
    tracekv::TracerState st;
    const tracekv::Lines l = tracekv::trace_lines(g, c.seed, 1, Direction::both, p, 1, false, st);
    ASSERT_EQ(l.size(), 1) << c.what;
    EXPECT_EQ(static_cast<HalfLineEnd>(l.end_minus[0]), c.minus)
        << c.what << ": " << tracekv::end_name(static_cast<HalfLineEnd>(l.end_minus[0]));
    EXPECT_EQ(static_cast<HalfLineEnd>(l.end_plus[0]), c.plus)
        << c.what << ": " << tracekv::end_name(static_cast<HalfLineEnd>(l.end_plus[0]));
    if (c.plus == HalfLineEnd::point_limit) {
      EXPECT_EQ(l.lm[0], c.max_points) << c.what;
      EXPECT_EQ(l.lp[0], c.max_points) << c.what;
    }
    // One direction only: the other half-line is not traced.
    const tracekv::Lines along = tracekv::trace_lines(g, c.seed, 1, Direction::along, p, 1, false, st);
    ASSERT_EQ(along.size(), 1);
    EXPECT_EQ(static_cast<HalfLineEnd>(along.end_minus[0]), c.minus) << c.what;
    EXPECT_EQ(static_cast<HalfLineEnd>(along.end_plus[0]), HalfLineEnd::not_traced) << c.what;
    EXPECT_EQ(along.lp[0], 0);
  }
  // Against the field runs against the vector: down in Z for a field pointing up.
  const grid3d::Grid g = grid(40, uniform_z);
  const float seed[3] = {8.0f, 0.0f, 0.0f};
  tracekv::TracerState st;
  const tracekv::Lines l = tracekv::trace_lines(g, seed, 1, Direction::against, {}, 1, false, st);
  ASSERT_EQ(l.size(), 1);
  EXPECT_EQ(l.lm[0], 0);
  EXPECT_LT(l.points[3 * (l.point_count() - 1) + 2], -15.0f);
  // A seed without a field gives no line.
  const float outside[6] = {25.0f, 0.0f, 0.0f, 8.0f, 0.0f, 0.0f};
  const tracekv::Lines o = tracekv::trace_lines(g, outside, 2, Direction::both, {}, 1, false, st);
  ASSERT_EQ(o.size(), 1);
  EXPECT_EQ(o.seed_index[0], 1);
}

TEST_F(TraceLinesTest, Refusals) {
  const grid3d::Grid g = grid(10, fltest::dipole);
  const grid3d::Grid empty;
  const float seed[3] = {5.0f, 0.0f, 0.0f};
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    const grid3d::Grid* grid;
    const float* seeds;
    std::int64_t n;
    tracekv::TraceParams p;
    int threads;
    float ds3;
    const char* message;
  } cases[] = {
      {"empty grid", &empty, seed, 1, {}, 1, 0.0f, "grid is empty"},
      {"max_points 0", &g, seed, 1, {1.0f, 1e-4f, 0}, 1, 0.0f, "max_points"},
      {"max_points 1000", &g, seed, 1, {1.0f, 1e-4f, 1000}, 1, 0.0f, "max_points"},
      {"tolerance 0", &g, seed, 1, {1.0f, 0.0f, 999}, 1, 0.0f, "tolerance"},
      {"r0 NaN", &g, seed, 1, {nan, 1e-4f, 999}, 1, 0.0f, "r0"},
      {"threads -1", &g, seed, 1, {}, -1, 0.0f, "threads"},
      {"negative count", &g, seed, -1, {}, 1, 0.0f, "negative"},
      {"no seeds", &g, nullptr, 1, {}, 1, 0.0f, "no seed array"},
      {"ds3 NaN", &g, seed, 1, {}, 1, nan, "ds3"},
  };
  for (const Case& c : cases) {
    tracekv::TracerState st{c.ds3};
    try {
      (void)tracekv::trace_lines(*c.grid, c.seeds, c.n, Direction::both, c.p, c.threads, true, st);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  tracekv::TracerState st;
  EXPECT_EQ(tracekv::trace_lines(g, nullptr, 0, Direction::both, {}, 2, true, st).size(), 0);
}

TEST_F(TraceLinesTest, TwoGridsTracedSideBySide) {
  const grid3d::Grid a = grid(30, dipole_with_holes);
  const grid3d::Grid b = grid(20, slanted);
  const tracekv::Lines ra = tracekv::sweep(a, 1), rb = tracekv::sweep(b, 1);
  tracekv::Lines pa, pb;
  std::thread ta([&] { pa = tracekv::sweep(a, 2); });
  std::thread tb([&] { pb = tracekv::sweep(b, 2); });
  ta.join();
  tb.join();
  expect_same_lines(ra, pa, true, "grid a");
  expect_same_lines(rb, pb, true, "grid b");
  EXPECT_FALSE(same_bits(ra.points, rb.points));
}

TEST_F(TraceLinesTest, AConsumerThatThrowsEndsTheCall) {
  const grid3d::Grid g = grid(20, fltest::dipole);
  struct Throwing final : tracekv::LineConsumer {
    int seen = 0;
    void line(const tracekv::LineView&) override {
      if (++seen == 50) throw std::runtime_error("enough");
    }
  } c;
  const std::vector<float> seeds = tracekv::sweep_seeds();
  tracekv::TracerState st{0.5f};
  EXPECT_THROW(tracekv::trace_seeds(g.store(), g.rint(), seeds.data(), 5430, Direction::both, {}, 3, true, st, c),
               std::runtime_error);
  EXPECT_EQ(st.ds3, 0.5f);  // left as it was
  EXPECT_EQ(c.seen, 50);
}
