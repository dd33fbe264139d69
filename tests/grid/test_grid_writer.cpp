// The program's grid file written from a grid: read back by the program's reader it gives the same
// grid; grids whose points are not the program's, and files that cannot be made, are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/grid_fixture.hpp"
#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/grid_writer.hpp"
#include "read_3D_grid/sample_field.hpp"

namespace {

struct GridWriterTest : testing::Test {
  std::filesystem::path dir = fltest::temp_dir("gridw");
  void TearDown() override { std::filesystem::remove_all(dir); }
};

std::string text_of(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(GridWriterTest, ReadBackGivesTheSameGrid) {
  // dipole_bz on 7 x 5 x 6 points: points without data inside 1 RE, values of both signs.
  const grid3d::Grid g = grid3d::sample_grid(grid3d::SampleModel::dipole_bz, 7, 5, 6, -10.0f);
  const std::string path = (dir / "g.dat").string();
  std::string why;
  ASSERT_TRUE(grid3d::write_grid_file(path, g.store(), why)) << why;
  const std::string text = text_of(path);
  EXPECT_EQ(text.substr(0, text.find('\n')), "7 5 6 4");
  grid3d::ReadReport rep;
  const grid3d::Grid back = grid3d::Grid::read(path, 1, rep);
  EXPECT_EQ(rep.ntot, 7 * 5 * 6);
  EXPECT_FALSE(rep.bad_record);
  const grid3d::DimGrid& a = g.store();
  const grid3d::DimGrid& b = back.store();
  for (std::size_t p = 0; p < a.npoints(); ++p) {
    for (int c = 0; c < 4; ++c) ASSERT_EQ(a.vxyzm[4 * p + c], b.vxyzm[4 * p + c]) << "point " << p;
    ASSERT_EQ(a.nval[p], b.nval[p]);
    // v0 is |B| in 32-bit floats where there are data, as make_grid writes it
    const float vx = a.vxyzm[4 * p], vy = a.vxyzm[4 * p + 1], vz = a.vxyzm[4 * p + 2];
    ASSERT_EQ(b.grid_v0[p], a.nval[p] != 0 ? std::sqrt(vx * vx + vy * vy + vz * vz) : 0.0f) << "point " << p;
  }
}

TEST_F(GridWriterTest, RefusesPointsThatAreNotTheProgramsAndUnwritablePaths) {
  std::vector<float> bx(24, 1.0f), by(24, 2.0f), bz(24, 3.0f);
  struct Case {
    float lo, hi;
    const char* words;
  };
  const Case cases[] = {
      {-10.0f, 10.0f, "point 0 of the x axis is at -7.500000 RE, not -15.000000"},  // another box
      {-20.0f, 20.5f, "the program's grid spans -20..20 RE on every axis"},        // half an RE off
  };
  for (const Case& c : cases) {
    const float lo[3] = {c.lo, -20.0f, -20.0f}, hi[3] = {c.hi, 20.0f, 20.0f};
    const grid3d::Grid g = grid3d::Grid::from_arrays(4, 3, 2, bx.data(), by.data(), bz.data(), nullptr, lo, hi, 1.0f);
    std::string why;
    EXPECT_FALSE(grid3d::write_grid_file((dir / "x.dat").string(), g.store(), why));
    EXPECT_NE(why.find(c.words), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(dir / "x.dat"));
  }
  const float lo[3] = {-20.0f, -20.0f, -20.0f}, hi[3] = {20.0f, 20.0f, 20.0f};
  const grid3d::Grid g = grid3d::Grid::from_arrays(4, 3, 2, bx.data(), by.data(), bz.data(), nullptr, lo, hi, 1.0f);
  std::string why;
  EXPECT_FALSE(grid3d::write_grid_file((dir / "none" / "x.dat").string(), g.store(), why));
  EXPECT_NE(why.find("cannot create the grid file"), std::string::npos) << why;
  std::string empty_why;
  EXPECT_FALSE(grid3d::program_box(grid3d::Grid().store(), empty_why));
  EXPECT_EQ(empty_why, "the grid is empty");
}
