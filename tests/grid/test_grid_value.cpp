// The grid as a value: reading without printing, grids from arrays and their refusals, lookups on
// a given grid, and two grids side by side.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/grid_fixture.hpp"
#include "read_3D_grid/dim_grid.hpp"
#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/lookup.hpp"

namespace {

// Fixture: each test gets its own temporary directory, removed in TearDown. file() writes the text
// there and returns the path as a string, ready for the reader.
struct GridValueTest : testing::Test {
  std::filesystem::path dir = fltest::temp_dir("gridv");
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string file(const std::string& name, const std::string& text) {
    fltest::write_file(dir / name, text);
    return (dir / name).string();
  }
};

// Field callback for grid_text that puts the constant field (1, -2, 3) at every point. It returns
// 1 so that every point has data; the filter in the bit-for-bit test returns 0 to make a hole.
int uniform(float, float, float, float& bx, float& by, float& bz) {
  bx = 1.0f;
  by = -2.0f;
  bz = 3.0f;
  return 1;
}

// The grid's field components and data flags as arrays in point order.
struct Arrays {
  std::vector<float> bx, by, bz;
  std::vector<std::uint8_t> valid;
};
// Reads the store's vxyzm with a stride of 4 per point, keeping the first three floats as Bx, By,
// Bz and skipping the fourth. Any nonzero nval becomes flag 1. The result is the input from_arrays
// needs to rebuild the same grid.
Arrays arrays_of(const grid3d::DimGrid& g) {
  Arrays a;
  for (std::size_t p = 0; p < g.npoints(); ++p) {
    a.bx.push_back(g.vxyzm[4 * p]);
    a.by.push_back(g.vxyzm[4 * p + 1]);
    a.bz.push_back(g.vxyzm[4 * p + 2]);
    a.valid.push_back(g.nval[p] != 0 ? 1 : 0);
  }
  return a;
}

}  // namespace

// 10 x 6 x 4 gives 240 points, so npoints and ntot are both 240. Ten cells over -20..20 are 4 RE
// wide, which puts the first centre at -20 + 2 = -18.
TEST_F(GridValueTest, ReadingPrintsNothingAndReportsTheProgramsLines) {
  // The classic reader's console text is the report's lines, one per line.
  const std::string path = file("g.dat", fltest::grid_text(10, 6, 4, 4, fltest::dipole));
  grid3d::ReadReport rep;
  std::string printed = fltest::captured([&] {
    grid3d::Grid g = grid3d::Grid::read(path, 2, rep);
    EXPECT_EQ(g.nx(), 10);
    EXPECT_EQ(g.store().gri_px[0], -18.0f);
    EXPECT_EQ(g.rint(), 1.0f);
  });
  EXPECT_EQ(printed, "");
  // Clearing the classic global record around read_3d_grid keeps it from leaking into later tests.
  // TwoGridsSideBySide expects that record to be empty.
  grid3d::reset_grid();
  const std::string classic = fltest::captured([&] { grid3d::read_3d_grid(1, path); });
  grid3d::reset_grid();
  std::string joined;
  for (const std::string& l : rep.lines) joined += l + "\n";
  EXPECT_EQ(joined, classic);
  EXPECT_EQ(rep.npoints, 240);
  EXPECT_EQ(rep.ntot, 240);
  EXPECT_FALSE(rep.bad_record);
  EXPECT_FALSE(rep.early_end);
}

TEST_F(GridValueTest, ReportOfABadRecordAndOfAShortFile) {
  std::string bad = fltest::grid_text(4, 4, 4, 4, uniform);
  std::size_t at = 0;
  // After 11 newlines, at is the start of the record that follows the header and ten good records.
  // Writing 'q' over its first character makes it unreadable, so the reader stops with ten records
  // counted (ntot, nvt), a positive iostat, and point 10 left without data.
  for (int n = 0; n < 11; ++n) at = bad.find('\n', at) + 1;  // header + 10 records: record #10
  bad.replace(at, 1, "q");
  grid3d::ReadReport rep;
  grid3d::Grid g = grid3d::Grid::read(file("bad.dat", bad), 0, rep);
  EXPECT_TRUE(rep.bad_record);
  EXPECT_EQ(rep.bad_record_number, 10);
  EXPECT_EQ(rep.ntot, 10);
  EXPECT_EQ(rep.nvt, 10);
  EXPECT_GT(rep.iostat, 0);
  EXPECT_FALSE(rep.early_end);
  EXPECT_EQ(g.store().nval[10], 0);

  std::string cut = fltest::grid_text(4, 4, 4, 4, uniform);
  // Half the text ends in the middle of the data. This is an early end rather than a bad record,
  // with fewer than the 4 x 4 x 4 = 64 points read. The last report line is the rule of 53 dashes.
  cut.resize(cut.size() / 2);
  g = grid3d::Grid::read(file("cut.dat", cut), -1, rep);
  EXPECT_FALSE(rep.bad_record);
  EXPECT_TRUE(rep.early_end);
  EXPECT_LT(rep.ntot, 64);
  EXPECT_EQ(rep.lines.back(), " " + std::string(53, '-'));
}

// Each case must throw GridError of the given kind, with the message as a substring, print
// nothing, and leave exactly `lines` report lines. 2000^3 = 8e9 exceeds the int32 limit. The nbvec
// case passes the header check, which gives it a third line.
TEST_F(GridValueTest, ReadingErrorsAreExceptionsWithTheProgramsMessages) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    grid3d::GridError::Kind kind;
    const char* message;
    std::size_t lines;  // report lines due before the failure
  } cases[] = {
      {"missing.dat", nullptr, grid3d::GridError::Kind::open, "cannot open grid file", 2},
      {"h.dat", "4 4 x 4\n", grid3d::GridError::Kind::header, "cannot be read as four integers", 2},
      {"e.dat", "4 4\n", grid3d::GridError::Kind::header, "ends before its header", 2},
      {"z.dat", "4 0 4 4\n", grid3d::GridError::Kind::header, "ny = 0 is below 1", 2},
      {"big.dat", "2000 2000 2000 4\n", grid3d::GridError::Kind::header, "exceeds 2147483647", 2},
      {"nb.dat", "2 2 2 5\n", grid3d::GridError::Kind::nbvec, "nbvec only 4 or 7", 3},
  };
  for (const Case& c : cases) {
    // With no text, the path points into the directory but is never written, so opening fails.
    const std::string path = c.text != nullptr ? file(c.name, c.text) : (dir / c.name).string();
    grid3d::ReadReport rep;
    bool thrown = false;
    // The capture wraps the catch as well, so that anything printed on the failure path also shows
    // up in out.
    const std::string out = fltest::captured([&] {
      try {
        (void)grid3d::Grid::read(path, 1, rep);
      } catch (const grid3d::GridError& e) {
        thrown = true;
        EXPECT_EQ(e.kind(), c.kind) << c.name;
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
      }
    });
    EXPECT_TRUE(thrown) << c.name;
    EXPECT_EQ(out, "") << c.name;
    EXPECT_EQ(rep.lines.size(), c.lines) << c.name;
  }
}

TEST_F(GridValueTest, FromArraysEqualsTheFileGridBitForBit) {
  // A grid with holes, its values and flags taken from the file grid: same axes, same lookups.
  const std::string path = file("g.dat", fltest::grid_text(12, 10, 14, 4, [](float x, float y, float z, float& bx,
                                                                             float& by, float& bz) {
                                  const int n = fltest::dipole(x, y, z, bx, by, bz);
                                  return (x > 3.0f && z < 0.0f) ? 0 : n;
                                }));
  grid3d::ReadReport rep;
  const grid3d::Grid f = grid3d::Grid::read(path, 1, rep);
  const Arrays a = arrays_of(f.store());
  // These are the bounds and radius the file grid had (first centre -18 for 10 cells, rint 1 in
  // the first test), so the axes built from the arrays can match the file's bit for bit.
  const float lo[3] = {-20.0f, -20.0f, -20.0f}, hi[3] = {20.0f, 20.0f, 20.0f};
  const grid3d::Grid g = grid3d::Grid::from_arrays(12, 10, 14, a.bx.data(), a.by.data(), a.bz.data(), a.valid.data(),
                                                   lo, hi, 1.0f);
  const grid3d::DimGrid& s = f.store();
  const grid3d::DimGrid& t = g.store();
  EXPECT_EQ(std::memcmp(s.gri_px, t.gri_px, 12 * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(s.gri_py, t.gri_py, 10 * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(s.gri_pz, t.gri_pz, 14 * sizeof(float)), 0);
  // 12 x 10 = 120 rows, with two int32 values per row.
  EXPECT_EQ(std::memcmp(s.row_gap_span, t.row_gap_span, 2 * 120 * sizeof(std::int32_t)), 0);
  EXPECT_EQ(s.dx, t.dx);
  // 3000 points in ±21 reach 1 RE past the ±20 box, so the outside cases are exercised too.
  // Outputs start at 7 and flags at 5, so an untouched output can be detected. The plain lookup on
  // the file grid must agree in flag and in every bit with the fast and batched lookups on the
  // array grid.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-21.0f, 21.0f);
  for (int n = 0; n < 3000; ++n) {
    const float x = u(rng), y = u(rng), z = u(rng);
    float b1[3] = {7, 7, 7}, b2[3] = {7, 7, 7}, b3[3] = {7, 7, 7};
    std::int32_t i1 = 5, i2 = 5, i3 = 5;
    grid3d::lookup_plain(f, x, y, z, b1[0], b1[1], b1[2], i1);
    grid3d::lookup_fast(g, x, y, z, b2[0], b2[1], b2[2], i2);
    grid3d::lookup_batch(g, 1, &x, &y, &z, &b3[0], &b3[1], &b3[2], &i3);
    ASSERT_EQ(i1, i2);
    ASSERT_EQ(i1, i3);
    ASSERT_EQ(std::memcmp(b1, b2, sizeof b1), 0) << x << " " << y << " " << z;
    ASSERT_EQ(std::memcmp(b1, b3, sizeof b1), 0);
    // Outside, the lookup leaves its outputs as they were; inside, it sets every component.  It
    // also answers less than a cell below a lower bound, beyond the cube.
    const bool answered = i1 == 0 || b1[0] != 7.0f;
    EXPECT_EQ(grid3d::inside_grid(g.store(), x, y, z), answered && x >= -20.0f && y >= -20.0f && z >= -20.0f)
        << x << " " << y << " " << z;
  }
}

TEST_F(GridValueTest, FromArraysBoundsAxesAndRadius) {
  // Bounds of the caller's choosing: 4 cells from 0 to 2 on X (dx = 0.5, centres 0.25 .. 1.75).
  std::vector<float> bx(4 * 2 * 3, 1.0f), by(24, 0.0f), bz(24, 2.0f);
  const float lo[3] = {0.0f, -1.0f, 10.0f}, hi[3] = {2.0f, 1.0f, 13.0f};
  // A null flag array gives every point data: the lookup at (1, 0, 11.5) below returns flag 0 with
  // the stored values.
  grid3d::Grid g = grid3d::Grid::from_arrays(4, 2, 3, bx.data(), by.data(), bz.data(), nullptr, lo, hi, 0.75f);
  EXPECT_EQ(g.store().dx, 0.5f);
  EXPECT_EQ(g.store().gri_px[0], 0.25f);
  EXPECT_EQ(g.store().gri_px[3], 1.75f);
  // Z spans 10..13 over 3 cells, so dz = 1 and the third centre is 10 + 2.5 = 12.5.
  EXPECT_EQ(g.store().gri_pz[2], 12.5f);
  EXPECT_EQ(g.rint(), 0.75f);
  float v[3];
  std::int32_t iout = 9;
  grid3d::lookup_fast(g, 1.0f, 0.0f, 11.5f, v[0], v[1], v[2], iout);
  EXPECT_EQ(iout, 0);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[2], 2.0f);
  grid3d::lookup_fast(g, 2.0f, 0.0f, 11.5f, v[0], v[1], v[2], iout);  // on the upper X bound: outside
  EXPECT_EQ(iout, 1);
  EXPECT_FALSE(grid3d::inside_grid(g.store(), 2.0f, 0.0f, 11.5f));
  // Radius 0 is refused with invalid_argument. A positive value such as 2 is then accepted and
  // read back.
  EXPECT_THROW(g.set_rint(0.0f), std::invalid_argument);
  g.set_rint(2.0f);
  EXPECT_EQ(g.rint(), 2.0f);

  // Moving hands the arrays over; the grid moved from is empty.
  grid3d::Grid h = std::move(g);
  EXPECT_TRUE(g.empty());
  EXPECT_FALSE(h.empty());
  EXPECT_EQ(h.rint(), 2.0f);
}

// A null message means the inputs must be accepted and give a non-empty grid. A NaN is allowed at
// a point whose flag is 0, but refused at point 5 when that point has data, whether through a flag
// of 1 or through a null mask. Bounds of ±3e38 span 6e38, which is beyond the float maximum, so
// the x cell size cannot be formed.
TEST(GridFromArrays, Refusals) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> f(8, 1.0f), bad = f;
  bad[5] = nan;
  std::vector<std::uint8_t> valid(8, 1), hole = valid;
  hole[5] = 0;
  const float lo[3] = {-1.0f, -1.0f, -1.0f}, hi[3] = {1.0f, 1.0f, 1.0f};
  const float lo_inf[3] = {-inf, -1.0f, -1.0f}, hi_eq[3] = {1.0f, -1.0f, 1.0f}, lo_nan[3] = {-1.0f, -1.0f, nan};
  const float lo_huge[3] = {-3.0e38f, -1.0f, -1.0f}, hi_huge[3] = {3.0e38f, 1.0f, 1.0f};
  struct Case {
    const char* what;
    std::int32_t nx, ny, nz;
    const float* bx;
    const std::uint8_t* valid;
    const float* lo;
    const float* hi;
    float rint;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"accepted", 2, 2, 2, f.data(), valid.data(), lo, hi, 1.0f, nullptr},
      {"NaN where there is no data", 2, 2, 2, bad.data(), hole.data(), lo, hi, 1.0f, nullptr},
      {"nx 0", 0, 2, 2, f.data(), nullptr, lo, hi, 1.0f, "nx = 0 is below 1"},
      {"nz negative", 2, 2, -3, f.data(), nullptr, lo, hi, 1.0f, "nz = -3 is below 1"},
      {"too many points", 2000, 2000, 2000, f.data(), nullptr, lo, hi, 1.0f, "exceeds 2147483647"},
      {"no field array", 2, 2, 2, nullptr, nullptr, lo, hi, 1.0f, "must be given"},
      {"infinite bound", 2, 2, 2, f.data(), nullptr, lo_inf, hi, 1.0f, "x bounds must be finite"},
      {"NaN bound", 2, 2, 2, f.data(), nullptr, lo_nan, hi, 1.0f, "z bounds must be finite"},
      {"hi equal to lo", 2, 2, 2, f.data(), nullptr, lo, hi_eq, 1.0f, "upper y bound"},
      {"cell size overflows", 2, 2, 2, f.data(), nullptr, lo_huge, hi_huge, 1.0f, "x cell size"},
      {"rint 0", 2, 2, 2, f.data(), nullptr, lo, hi, 0.0f, "rint"},
      {"rint NaN", 2, 2, 2, f.data(), nullptr, lo, hi, nan, "rint"},
      {"NaN field with data", 2, 2, 2, bad.data(), valid.data(), lo, hi, 1.0f, "point 5 is not finite"},
      {"NaN field, no mask", 2, 2, 2, bad.data(), nullptr, lo, hi, 1.0f, "point 5 is not finite"},
  };
  for (const Case& c : cases) {
    // By is null only together with Bx, so the "no field array" case passes both as null. Bz is
    // always the good array.
    const float* by = c.bx == nullptr ? nullptr : f.data();
    try {
      grid3d::Grid g = grid3d::Grid::from_arrays(c.nx, c.ny, c.nz, c.bx, by, f.data(), c.valid, c.lo, c.hi, c.rint);
      EXPECT_EQ(c.message, nullptr) << c.what << ": accepted";
      EXPECT_FALSE(g.empty());
    } catch (const std::invalid_argument& e) {
      ASSERT_NE(c.message, nullptr) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

// The two grids differ in field and radius. Each thread runs 200 batches of 64 points in ±19,
// which lies inside the ±20 box, and counts every point that has a nonzero flag or a component
// other than the expected one.
TEST_F(GridValueTest, TwoGridsSideBySide) {
  // Two grids in one process, looked up from two threads at once: each gives its own field.
  const float lo[3] = {-20.0f, -20.0f, -20.0f}, hi[3] = {20.0f, 20.0f, 20.0f};
  const std::size_t n = 16 * 16 * 16;
  std::vector<float> one(n, 1.0f), zero(n, 0.0f), two(n, 2.0f);
  const grid3d::Grid a = grid3d::Grid::from_arrays(16, 16, 16, one.data(), zero.data(), zero.data(), nullptr, lo, hi, 2.0f);
  const grid3d::Grid b = grid3d::Grid::from_arrays(16, 16, 16, zero.data(), zero.data(), two.data(), nullptr, lo, hi, 3.0f);
  auto check = [](const grid3d::Grid& g, float ex, float ez, int& bad) {
    // The seeds come from the expected components: 10 for grid a and 2 for grid b, so the threads
    // draw different points.
    std::mt19937 rng(static_cast<unsigned>(ex * 10 + ez));
    std::uniform_real_distribution<float> u(-19.0f, 19.0f);
    std::vector<float> x(64), y(64), z(64), bx(64), by(64), bz(64);
    std::vector<std::int32_t> io(64);
    for (int r = 0; r < 200; ++r) {
      for (int q = 0; q < 64; ++q) {
        x[q] = u(rng);
        y[q] = u(rng);
        z[q] = u(rng);
      }
      grid3d::lookup_batch(g, 64, x.data(), y.data(), z.data(), bx.data(), by.data(), bz.data(), io.data());
      for (int q = 0; q < 64; ++q) bad += io[q] != 0 || bx[q] != ex || by[q] != 0.0f || bz[q] != ez;
    }
  };
  int bad_a = 0, bad_b = 0;
  std::thread ta([&] { check(a, 1.0f, 0.0f, bad_a); });
  std::thread tb([&] { check(b, 0.0f, 2.0f, bad_b); });
  ta.join();
  tb.join();
  EXPECT_EQ(bad_a, 0);
  EXPECT_EQ(bad_b, 0);
  // The classic record is untouched by either.
  EXPECT_EQ(grid3d::dim_grid.nval, nullptr);
}
