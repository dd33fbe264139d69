// Block grids: the tree and the placing of cells (and their refusals), the value at every cell
// centre, continuity across each kind of resolution change (face, edge, corner; Cartesian and
// spherical), second order on a smooth field, exactness on a linear one, the body, and lines
// traced on a block grid.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "read_3D_grid/block_grid.hpp"
#include "support/block_tree.hpp"
#include "trace_KV/block_source.hpp"

namespace {

using grid3d::BlockGeometry;
using grid3d::BlockGrid;
using grid3d::BlockGridError;
using grid3d::BlockLayout;
using grid3d::BlockTree;
using grid3d::FieldStatus;
using Field = std::function<void(const double g[3], double b[3])>;
using Refine = std::function<bool(int, const std::array<int, 3>&)>;

constexpr double kPi = std::numbers::pi;

BlockLayout cartesian_layout(int nb, double lo = -1.0, double hi = 1.0) {
  BlockLayout L;
  for (int d = 0; d < 3; ++d) {
    L.block_size[d] = nb;
    L.lo[d] = lo;
    L.hi[d] = hi;
  }
  return L;
}

BlockLayout spherical_layout(BlockGeometry geo, int nb) {
  BlockLayout L;
  L.geometry = geo;
  for (int d = 0; d < 3; ++d) L.block_size[d] = nb;
  L.lo[0] = geo == BlockGeometry::spherical_lnr ? std::log(2.0) : 0.0;
  L.hi[0] = geo == BlockGeometry::spherical_lnr ? std::log(32.0) : 1.0;
  if (geo == BlockGeometry::spherical_genr) L.lnr_table = {std::log(2.0), std::log(4.0), std::log(6.0), std::log(32.0)};
  L.lo[1] = 0.0;
  L.hi[1] = 2.0 * kPi;
  L.lo[2] = -0.5 * kPi;
  L.hi[2] = 0.5 * kPi;
  return L;
}

// A grid whose cells hold f at their centres (f of the generalised coordinates), given in the
// grid's own order (or reversed, as an older file sorted otherwise would give them).
BlockGrid filled(const BlockLayout& L, const BlockTree& t, const Field& f, bool reversed = false) {
  BlockGrid g(L, t);
  const std::int64_t n = g.cell_count();
  std::vector<double> c(3 * static_cast<std::size_t>(n)), v(3 * static_cast<std::size_t>(n));
  for (std::int64_t s = 0; s < n; ++s) {
    const std::int64_t q = reversed ? n - 1 - s : s;
    g.centre(s, &c[3 * static_cast<std::size_t>(q)]);
    double gen[3];
    g.to_general(&c[3 * static_cast<std::size_t>(q)], gen);
    f(gen, &v[3 * static_cast<std::size_t>(q)]);
  }
  std::vector<double> col[6];
  for (int k = 0; k < 6; ++k) {
    col[k].resize(static_cast<std::size_t>(n));
    for (std::int64_t q = 0; q < n; ++q)
      col[k][static_cast<std::size_t>(q)] = (k < 3 ? c : v)[3 * static_cast<std::size_t>(q) + static_cast<std::size_t>(k % 3)];
  }
  g.put_cells(n, col[0].data(), col[1].data(), col[2].data(), col[3].data(), col[4].data(), col[5].data(), 0);
  g.finish();
  return g;
}

// A smooth field whose second derivatives do not vanish (a ghost or mean of children that is only
// first-order right shows as a jump).
void smooth(const double g[3], double b[3]) {
  b[0] = std::sin(1.3 * g[0] + 0.4 * g[1]) + g[2] * g[2];
  b[1] = g[0] * g[1] - 0.5 * g[2] + std::cos(2.0 * g[2]);
  b[2] = std::cos(g[1]) + g[0] * g[2];
}

void linear(const double g[3], double b[3]) {
  b[0] = 1.0 + 2.0 * g[0] - 3.0 * g[1] + 0.5 * g[2];
  b[1] = -0.25 * g[0] + g[2];
  b[2] = 7.0;
}

// The trees: two levels meeting on a face (one root of two refined), and one octant of eight
// refined (its faces, edges and corner meet coarse blocks), and three levels.
const Refine kFace = [](int level, const std::array<int, 3>& c) { return level == 0 && c[0] == 1; };
const Refine kOctant = [](int level, const std::array<int, 3>& c) {
  return level == 0 && c[0] == 1 && c[1] == 1 && c[2] == 1;
};
const Refine kThree = [](int level, const std::array<int, 3>& c) {
  return (level == 0 && c[0] == 1 && c[1] == 1 && c[2] == 1) || (level == 1 && c[0] == 2 && c[1] == 2 && c[2] == 2);
};

double diff3(const double a[3], const double b[3]) {
  return std::max({std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])});
}

TEST(BlockGrid, ValueAtEveryCentre) {
  struct Case {
    const char* name;
    BlockLayout layout;
    std::array<int, 3> roots;
    Refine refine;
  };
  const Case cases[] = {
      {"cartesian face", cartesian_layout(4), {2, 1, 1}, kFace},
      {"cartesian octant", cartesian_layout(4), {2, 2, 2}, kOctant},
      {"cartesian three levels", cartesian_layout(2), {2, 2, 2}, kThree},
      {"spherical_lnr", spherical_layout(BlockGeometry::spherical_lnr, 4), {2, 4, 2}, kOctant},
      {"spherical_genr", spherical_layout(BlockGeometry::spherical_genr, 4), {2, 4, 2}, kOctant},
  };
  for (const Case& k : cases) {
    const BlockGrid g = filled(k.layout, testsupport::make_block_tree(k.roots, k.refine), smooth, true);
    for (std::int64_t s = 0; s < g.cell_count(); ++s) {
      double c[3], b[3];
      g.centre(s, c);
      ASSERT_EQ(g.field(c, b), FieldStatus::ok) << k.name << " cell " << s;
      const float* v = g.values() + 3 * s;
      const double want[3] = {v[0], v[1], v[2]};
      EXPECT_LT(diff3(b, want), 1.0e-12) << k.name << " cell " << s;
    }
  }
}

TEST(BlockGrid, OrderOfCellsDoesNotMatter) {
  const BlockTree t = testsupport::make_block_tree({2, 2, 2}, kOctant);
  const BlockGrid a = filled(cartesian_layout(4), t, smooth, false);
  const BlockGrid b = filled(cartesian_layout(4), t, smooth, true);
  for (std::int64_t q = 0; q < 3 * a.cell_count(); ++q) ASSERT_EQ(a.values()[q], b.values()[q]);
}

// The jump of the value between p - delta e and p + delta e, at points p on a resolution change:
// it shrinks with delta (a discontinuity keeps it at the jump's size).
TEST(BlockGrid, ContinuousAcrossResolutionChanges) {
  const BlockTree t = testsupport::make_block_tree({2, 2, 2}, kOctant);
  const BlockGrid g = filled(cartesian_layout(4), t, smooth);
  const BlockGrid g3 = filled(cartesian_layout(2), testsupport::make_block_tree({2, 2, 2}, kThree), smooth);
  struct Case {
    const char* name;
    const BlockGrid* grid;
    std::function<void(double s, double p[3])> on;  // points of the change, s in 0..1
    std::array<double, 3> e;                        // the direction across it
  };
  const double r = std::sqrt(1.0 / 3.0);
  const Case cases[] = {
      {"face x = 0", &g, [](double s, double p[3]) { p[0] = 0.0; p[1] = -0.95 + 0.9 * s; p[2] = -0.3 - 0.6 * s * s; }, {1, 0, 0}},
      {"face y = 0", &g, [](double s, double p[3]) { p[0] = -0.9 * s; p[1] = 0.0; p[2] = -0.05 - 0.9 * s; }, {0, 1, 0}},
      {"edge x = y = 0", &g, [](double s, double p[3]) { p[0] = 0.0; p[1] = 0.0; p[2] = -0.99 + 0.98 * s; }, {0.6, 0.8, 0}},
      {"edge, across the other way", &g, [](double s, double p[3]) { p[0] = 0.0; p[1] = 0.0; p[2] = -0.9 * s; }, {0.8, -0.6, 0}},
      {"corner", &g, [](double, double p[3]) { p[0] = p[1] = p[2] = 0.0; }, {r, r, r}},
      {"corner, skew", &g, [](double, double p[3]) { p[0] = p[1] = p[2] = 0.0; }, {0.2, -0.7, 0.68}},
      {"three levels: inner corner", &g3, [](double, double p[3]) { p[0] = p[1] = p[2] = -0.5; }, {r, r, r}},
      {"three levels: inner face", &g3, [](double s, double p[3]) { p[0] = -0.5; p[1] = -0.95 + 0.4 * s; p[2] = -0.7; }, {1, 0, 0}},
  };
  for (const Case& k : cases) {
    double worst_wide = 0.0, worst_narrow = 0.0;
    for (int i = 0; i <= 40; ++i) {
      double p[3];
      k.on(i / 40.0, p);
      auto jump = [&](double delta) {
        double a[3], b[3], pa[3], pb[3];
        for (int d = 0; d < 3; ++d) {
          pa[d] = p[d] - delta * k.e[static_cast<std::size_t>(d)];
          pb[d] = p[d] + delta * k.e[static_cast<std::size_t>(d)];
        }
        EXPECT_EQ(k.grid->field(pa, a), FieldStatus::ok);
        EXPECT_EQ(k.grid->field(pb, b), FieldStatus::ok);
        return diff3(a, b);
      };
      worst_wide = std::max(worst_wide, jump(1.0e-3));
      worst_narrow = std::max(worst_narrow, jump(1.0e-7));
      // Lipschitz: the jump is at most a bounded slope times the distance.
      EXPECT_LT(jump(1.0e-7), 1.0e-5) << k.name << " at point " << i;
    }
    EXPECT_LT(worst_narrow, 1.0e-3 * worst_wide + 1.0e-12) << k.name;
  }
}

TEST(BlockGrid, ContinuousOnSphericalGrids) {
  for (BlockGeometry geo : {BlockGeometry::spherical_lnr, BlockGeometry::spherical_genr}) {
    // A field smooth in space (so periodic in longitude).
    BlockGrid g0(spherical_layout(geo, 4), testsupport::make_block_tree({2, 4, 2}, kOctant));
    const BlockGrid g = filled(spherical_layout(geo, 4), testsupport::make_block_tree({2, 4, 2}, kOctant),
                               [&](const double gen[3], double b[3]) {
                                 double p[3];
                                 g0.to_cartesian(gen, p);
                                 for (double& x : p) x *= 0.1;
                                 smooth(p, b);
                               });
    // Across the level change at longitude pi/2, the one at the equator, and across longitude 0.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    double worst = 0.0;
    int worst_kind = -1;
    for (int i = 0; i < 300; ++i) {
      const double r = 2.2 + 8.0 * U(rng);
      const int kind = i % 3;
      const double lon = kind == 0 ? 0.5 * kPi : kind == 1 ? 1.5 * U(rng) : 0.0;
      const double lat = kind == 1 ? 0.0 : -1.4 + 1.3 * U(rng);
      const double delta = 1.0e-8;
      double pa[3], pb[3], a[3], b[3];
      const double la = kind == 1 ? lat - delta : lat, lb = kind == 1 ? lat + delta : lat;
      const double oa = kind == 1 ? lon : lon - delta, ob = kind == 1 ? lon : lon + delta;
      for (auto [p, la_, lo_] : {std::tuple{pa, la, oa}, std::tuple{pb, lb, ob}}) {
        p[0] = r * std::cos(la_) * std::cos(lo_);
        p[1] = r * std::cos(la_) * std::sin(lo_);
        p[2] = r * std::sin(la_);
      }
      ASSERT_EQ(g.field(pa, a), FieldStatus::ok);
      ASSERT_EQ(g.field(pb, b), FieldStatus::ok);
      if (diff3(a, b) > worst) worst_kind = kind;
      worst = std::max(worst, diff3(a, b));
    }
    EXPECT_LT(worst, 1.0e-6) << grid3d::block_geometry_name(geo) << " kind " << worst_kind;
  }
}

// The error at fixed points falls by about 4 when every cell halves (block size 4 -> 8 on the
// same tree), everywhere: in the blocks, on the bands between levels and at the range's edges.
TEST(BlockGrid, SecondOrder) {
  for (const Refine& ref : {kOctant, kThree}) {
    const BlockTree t = testsupport::make_block_tree({2, 2, 2}, ref);
    double err[2] = {0.0, 0.0};
    for (int k = 0; k < 2; ++k) {
      const BlockGrid g = filled(cartesian_layout(k == 0 ? 4 : 8), t, smooth);
      std::mt19937 rng(11);
      std::uniform_real_distribution<double> U(-1.0, 1.0);
      for (int i = 0; i < 4000; ++i) {
        const double p[3] = {U(rng), U(rng), U(rng)};
        double b[3], want[3];
        ASSERT_EQ(g.field(p, b), FieldStatus::ok);
        smooth(p, want);
        err[k] = std::max(err[k], diff3(b, want));
      }
    }
    EXPECT_GT(err[0] / err[1], 3.5) << err[0] << " then " << err[1];
  }
}

TEST(BlockGrid, LinearFieldExact) {
  const BlockGrid g = filled(cartesian_layout(2), testsupport::make_block_tree({2, 2, 2}, kThree), linear);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  for (int i = 0; i < 2000; ++i) {
    const double p[3] = {U(rng), U(rng), U(rng)};
    double b[3], want[3];
    ASSERT_EQ(g.field(p, b), FieldStatus::ok);
    linear(p, want);
    EXPECT_LT(diff3(b, want), 1.0e-12);
  }
}

TEST(BlockGrid, StatusesAndBox) {
  BlockLayout L = cartesian_layout(4, -8.0, 8.0);
  L.r_body = 4.5;
  const BlockGrid g = filled(L, testsupport::make_block_tree({2, 2, 2}, kOctant), linear);
  EXPECT_GT(g.cells_without_data(), 0);
  double b[3];
  const double far[3] = {8.5, 0.0, 0.0}, nan[3] = {NAN, 0.0, 0.0}, in[3] = {6.0, 1.0, -1.0}, centre[3] = {0.0, 0.0, 0.0};
  EXPECT_EQ(g.field(far, b), FieldStatus::outside);
  EXPECT_EQ(g.field(nan, b), FieldStatus::outside);
  EXPECT_EQ(g.field(in, b), FieldStatus::ok);
  EXPECT_EQ(g.field(centre, b), FieldStatus::no_data);  // every cell around the origin is inside the body
  EXPECT_EQ(g.box().lo[0], -8.0);
  EXPECT_EQ(g.box().hi[2], 8.0);
  // The cell size of the leaf: 1 RE in the refined octant, 2 RE elsewhere.
  const double fine[3] = {-3.0, -3.0, -3.0}, coarse[3] = {3.0, 3.0, 3.0};
  EXPECT_DOUBLE_EQ(g.cell_size(fine), 1.0);
  EXPECT_DOUBLE_EQ(g.cell_size(coarse), 2.0);
  EXPECT_EQ(g.leaf_level(fine), 1);
  EXPECT_EQ(g.leaf_level(coarse), 0);
}

// With the dipole kept apart, the cells hold the uniform rest, which the interpolation gives
// exactly: the field anywhere is the dipole plus the uniform field to the rounding of 32-bit cells.
TEST(BlockGrid, BackgroundKeptApart) {
  BlockLayout L = cartesian_layout(4, -16.0, 16.0);
  L.r_body = 2.5;
  const double m[3] = {0.0, 0.0, -30000.0};
  const grid3d::Background bg = grid3d::dipole_background(m);
  auto total = [&](const double p[3], double b[3]) {
    grid3d::background_field(bg, p, b);
    b[2] += -10.0;
  };
  BlockGrid g = filled(L, testsupport::make_block_tree({2, 2, 2}, kThree), total);
  g.set_background(bg);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> U(-15.0, 15.0);
  for (int i = 0; i < 500; ++i) {
    const double p[3] = {U(rng), U(rng), U(rng)};
    if (std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) < 4.0) continue;
    double b[3], want[3];
    ASSERT_EQ(g.field(p, b), FieldStatus::ok);
    total(p, want);
    EXPECT_LT(diff3(b, want), 1.0e-3);
  }
  double c[3], f[3], want[3];
  g.centre(g.cell_count() - 1, c);
  g.cell_field(g.cell_count() - 1, f);
  total(c, want);
  EXPECT_LT(diff3(f, want), 1.0e-3);
}

// A refusal's message names its fault.
void expect_refused(const std::function<void()>& f, const std::string& words) {
  try {
    f();
    ADD_FAILURE() << "not refused; expected \"" << words << "\"";
  } catch (const BlockGridError& e) {
    EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
  }
}

TEST(BlockGrid, Refusals) {
  const BlockTree good = testsupport::make_block_tree({2, 2, 2}, kOctant);
  const BlockLayout L = cartesian_layout(4);
  {
    BlockTree t = good;
    t.ratio[1] = 3;
    expect_refused([&] { BlockGrid g(L, t); }, "refinement ratio in direction 2 is 3");
  }
  expect_refused([] { (void)grid3d::parse_block_geometry("roundcube"); }, "unknown geometry \"roundcube\"");
  {
    BlockTree t = good;
    t.info[8 * 18 + 6] = 5;  // the first child's coordinate
    expect_refused([&] { BlockGrid g(L, t); }, "tree node 9 has coordinates (5");
  }
  {
    BlockLayout l2 = L;
    l2.roots[0] = 3;
    expect_refused([&] { BlockGrid g(l2, good); }, "gives 3 root blocks in direction 1, the tree 2");
  }
  {
    BlockLayout l2 = spherical_layout(BlockGeometry::spherical_genr, 4);
    l2.lnr_table = {1.0, 0.5};
    expect_refused([&] { BlockGrid g(l2, good); }, "ln r table is not increasing");
  }
  // Cells: one off its centre, one outside, one twice, one missing.
  auto put = [&](BlockGrid& g, double x, double y, double z) {
    const double v = 1.0;
    g.put_cells(1, &x, &y, &z, &v, &v, &v, 41);
  };
  {
    BlockGrid g(L, good);
    expect_refused([&] { put(g, 0.3, 0.375, 0.375); }, "cell 42 at (0.3, 0.375, 0.375) is not at the centre of a cell");
  }
  {
    BlockGrid g(L, good);
    expect_refused([&] { put(g, 1.5, 0.375, 0.375); }, "outside the plot range: on no leaf");
  }
  {
    BlockGrid g(L, good);
    put(g, 0.375, 0.375, 0.375);
    expect_refused([&] { put(g, 0.375, 0.375, 0.375); }, "is a cell given twice");
  }
  {
    BlockGrid g(L, good);
    put(g, 0.375, 0.375, 0.375);
    expect_refused([&] { g.finish(); }, "hold " + std::to_string(g.cell_count()) + " cells but 1 were given");
  }
  {
    // A tree with a hole (an unused root): a cell there lies on no used leaf.
    BlockTree t = good;
    t.info[7 * 18] = 0;
    BlockGrid g(L, t);
    expect_refused([&] { put(g, 0.375, 0.375, 0.375); }, "lies on no used leaf");
  }
}

// Lines of a uniform field on a block grid are straight (the interpolation is exact on it), across
// the levels; lines of a dipole keep r / cos^2(latitude).
TEST(BlockGrid, TracedLines) {
  const BlockGrid g = filled(cartesian_layout(4, -8.0, 8.0), testsupport::make_block_tree({2, 2, 2}, kThree),
                             [](const double p[3], double b[3]) {
                               (void)p;
                               b[0] = 1.0;
                               b[1] = 2.0;
                               b[2] = -2.0;
                             });
  const tracekv::BlockGridSource src(g);
  tracekv::AccurateParams par;
  par.max_step = 0.5;
  const float seeds[] = {-3.0f, -1.0f, 0.5f, 2.0f, 2.0f, 2.0f};
  const tracekv::Lines lines = tracekv::trace_lines_accurate(src, seeds, 2, tracekv::Direction::both, par, 1);
  ASSERT_EQ(lines.size(), 2u);
  for (std::size_t l = 0; l < 2; ++l) {
    for (std::int64_t q = lines.offsets[l]; q < lines.offsets[l + 1]; ++q) {
      const float* p = &lines.points[3 * static_cast<std::size_t>(q)];
      // The distance from the seed's line along (1, 2, -2) / 3.
      double d[3];
      for (int a = 0; a < 3; ++a) d[a] = p[a] - seeds[3 * l + static_cast<std::size_t>(a)];
      const double along = (d[0] + 2.0 * d[1] - 2.0 * d[2]) / 3.0;
      const double off = std::sqrt(std::max(0.0, d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - along * along));
      EXPECT_LT(off, 1.0e-5);
    }
  }
}

}  // namespace
