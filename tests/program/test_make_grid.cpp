// The sample-grid generator, run as a program on tiny grids in a temporary directory.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cstring>

#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/sample_field.hpp"

namespace {

namespace fs = std::filesystem;

class MakeGrid : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "make_grid_XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool in the temporary directory; returns its exit status.
  int run(const std::string& args) {
    const std::string cmd = "cd '" + dir_.string() + "' && '" FL_BINARY_DIR "/make_grid' " + args +
                            " >out.txt 2>err.txt";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string slurp(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The file as lines of tokens.
  std::vector<std::vector<std::string>> records(const std::string& name) const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(slurp(name));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::vector<std::string> toks;
      std::string t;
      while (ls >> t) toks.push_back(t);
      out.push_back(toks);
    }
    return out;
  }

  fs::path dir_;
};

float as_float(const std::string& s) {
  float v = 0.0f;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  EXPECT_TRUE(ec == std::errc() && p == s.data() + s.size()) << "not a number: " << s;
  return v;
}

int as_int(const std::string& s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  EXPECT_TRUE(ec == std::errc() && p == s.data() + s.size()) << "not an integer: " << s;
  return v;
}

// Centre of cell i (from 1) of n cells over -20..20.
double centre(int i, int n) { return -20.0 + (i - 0.5) * 40.0 / n; }

// Dipole field with moment (0, 0, -1), 30000 nT at 1 RE on the equator, plus a uniform bz.
void dipole(double x, double y, double z, double bz, double b[3]) {
  const double r = std::sqrt(x * x + y * y + z * z);
  const double s = 30000.0 / (r * r * r);
  const double mu = -z / r;
  b[0] = s * 3.0 * mu * x / r;
  b[1] = s * 3.0 * mu * y / r;
  b[2] = s * (3.0 * mu * z / r + 1.0) + bz;
}

// Sizes differ per axis so that any mix-up of the record order moves the values.
TEST_F(MakeGrid, RecordOrderAndDipoleValues) {
  ASSERT_EQ(run("dipole -n 5 3 7 -o sub/dir/g.dat"), 0) << slurp("err.txt");
  const auto rec = records("sub/dir/g.dat");
  ASSERT_EQ(rec.size(), 1u + 5 * 3 * 7);
  EXPECT_EQ(rec[0], (std::vector<std::string>{"5", "3", "7", "4"}));

  std::size_t line = 1;
  for (int i = 1; i <= 5; ++i) {
    for (int j = 1; j <= 3; ++j) {
      for (int k = 1; k <= 7; ++k, ++line) {
        SCOPED_TRACE(testing::Message() << "point " << i << "," << j << "," << k);
        const auto& t = rec[line];
        ASSERT_EQ(t.size(), 5u);
        const double x = centre(i, 5), y = centre(j, 3), z = centre(k, 7);
        if (std::sqrt(x * x + y * y + z * z) < 1.0) {
          EXPECT_EQ(t, (std::vector<std::string>{"0", "0", "0", "0", "0"}));
          continue;
        }
        double b[3];
        dipole(x, y, z, 0.0, b);
        const double mag = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(as_float(t[c]), b[c], 1e-5 * mag) << "component " << c;
        }
        EXPECT_NEAR(as_float(t[3]), mag, 1e-5 * mag);
        EXPECT_EQ(as_int(t[4]), 1);
      }
    }
  }

  // Fixed points of the dipole: the centre has no data, the field is northward on the equator
  // (8 RE: 30000/512 nT) and southward above the north pole (twice as strong at the same distance).
  auto at = [&](int i, int j, int k) { return rec[1 + ((i - 1) * 3 + (j - 1)) * 7 + (k - 1)]; };
  EXPECT_EQ(at(3, 2, 4)[4], "0");
  EXPECT_NEAR(as_float(at(4, 2, 4)[2]), 30000.0 / 512.0, 1e-3);
  EXPECT_NEAR(as_float(at(4, 2, 4)[0]), 0.0, 1e-3);
  const double zc = centre(6, 7);
  EXPECT_NEAR(as_float(at(3, 2, 6)[2]), -2.0 * 30000.0 / (zc * zc * zc), 1e-3);
}

TEST_F(MakeGrid, UniformFieldSevenValuesAndDefaultName) {
  struct Case {
    std::string args, path;
    int nbvec;
    double bz;
  };
  const Case cases[] = {
      {"dipole_bz -n 2", "grid_B/grid_Bxyz_002002002_m10_DBZ.dat", 4, -10.0},
      {"dipole_bz -n 2 3 4 -b 5.5 -v 7", "grid_B/grid_Bxyz_002003004_p06_DBZ.dat", 7, 5.5},
      {"-n 3 -v 7 dipole", "grid_B/grid_Bxyz_003003003_p00_DIP.dat", 7, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(run(c.args), 0) << slurp("err.txt");
    const auto rec = records(c.path);
    ASSERT_GT(rec.size(), 1u);
    const int nx = as_int(rec[0][0]), ny = as_int(rec[0][1]), nz = as_int(rec[0][2]);
    EXPECT_EQ(as_int(rec[0][3]), c.nbvec);
    ASSERT_EQ(rec.size(), 1u + static_cast<std::size_t>(nx * ny * nz));
    // Last point: (nx, ny, nz), well outside 1 RE.
    const auto& t = rec.back();
    ASSERT_EQ(t.size(), static_cast<std::size_t>(c.nbvec + 1));
    double b[3];
    dipole(centre(nx, nx), centre(ny, ny), centre(nz, nz), c.bz, b);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(as_float(t[i]), b[i], 1e-4);
    for (int e = 4; e < c.nbvec; ++e) EXPECT_EQ(t[e], "0");
    EXPECT_EQ(t.back(), "1");
  }
}

// The ring-current field: the file's default name and, read back, the values of sample_grid bit for
// bit; the ring's part against its formula (flux function, sample_field.hpp).
TEST_F(MakeGrid, RingCurrentFileIsTheSampleGrid) {
  ASSERT_EQ(run("dipole_ring -n 8 6 10"), 0) << slurp("err.txt");
  grid3d::ReadReport rep;
  const grid3d::Grid g = grid3d::Grid::read((dir_ / "grid_B/grid_Bxyz_008006010_p00_RNG.dat").string(), 1, rep);
  const grid3d::Grid s = grid3d::sample_grid(grid3d::SampleModel::dipole_ring, 8, 6, 10, 0.0f);
  ASSERT_EQ(g.store().npoints(), s.store().npoints());
  EXPECT_EQ(std::memcmp(g.store().vxyzm, s.store().vxyzm, 16 * s.store().npoints()), 0);
  // Every point: the dipole plus the ring, within 32-bit rounding.
  const grid3d::DimGrid& st = g.store();
  for (int i = 1; i <= 8; ++i)
    for (int j = 1; j <= 6; ++j)
      for (int k = 1; k <= 10; ++k) {
        const double p[3] = {centre(i, 8), centre(j, 6), centre(k, 10)};
        if (std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) < 1.0) continue;
        double b[3], ring[3];
        dipole(p[0], p[1], p[2], 0.0, b);
        grid3d::ring_field(p[0], p[1], p[2], ring);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(st.vxyzm[4 * st.point(i, j, k) + c], b[c] + ring[c], 1e-4 + 1e-5 * std::fabs(b[c]));
      }
}

TEST_F(MakeGrid, BadArgumentsShowUsage) {
  const char* cases[] = {"",
                         "quadrupole",
                         "dipole -n 0",
                         "dipole -n 4 4",
                         "dipole -v 5",
                         "dipole_bz -b ten",
                         "dipole -o",
                         "dipole -n 2000 2000 2000",
                         "dipole -n 1000 -o big.dat -x"};
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    EXPECT_NE(run(args), 0);
    EXPECT_NE(slurp("err.txt").find("usage: make_grid"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "grid_B"));
  }
}

}  // namespace
