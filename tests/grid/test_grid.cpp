// The grid reader and the field lookup.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../src/read_3D_grid/grid_parse.hpp"

#include "support/grid_fixture.hpp"
#include "read_3D_grid/dim_grid.hpp"
#include "read_3D_grid/fast_lookup.hpp"

using grid3d::dim_grid;

namespace {

struct GridTest : testing::Test {
  std::filesystem::path dir = fltest::temp_dir("grid");
  void TearDown() override {
    grid3d::reset_grid();
    grid3d::set_read_threads(0);
    std::filesystem::remove_all(dir);
  }
  std::string read(const std::string& text, flcommon::StopSignal* stop = nullptr) {
    grid3d::reset_grid();
    fltest::write_file(dir / "g.dat", text);
    return fltest::captured([&] { grid3d::read_3d_grid(1, (dir / "g.dat").string() + "   "); }, stop);
  }
};

std::string records(int n, int nval = 1) {
  std::string s;
  for (int r = 0; r < n; ++r) s += std::to_string(r) + ".5 " + std::to_string(-r) + " 0 0 " + std::to_string(nval) + "\n";
  return s;
}

}  // namespace

TEST_F(GridTest, RecordOrderZFastestAndSummary) {
  const std::string out = read("2 2 2 4\n" + records(8, 2));
  for (int r = 0; r < 8; ++r) {
    const int i = r / 4 + 1, j = (r / 2) % 2 + 1, k = r % 2 + 1;
    EXPECT_EQ(dim_grid.grid_vx(i, j, k), static_cast<float>(r) + 0.5f);
  }
  EXPECT_EQ(dim_grid.dx, 20.0f);
  EXPECT_EQ(dim_grid.x1, -20.0f);
  EXPECT_EQ(dim_grid.z2, 20.0f);
  EXPECT_NE(out.find(" nx,ny,nz,nbvec=           2           2           2           4 ie ntot=           8\n"),
            std::string::npos);
  EXPECT_NE(out.find("\nreading...          8 points\nreading...   48 %\nreading...  100 %\nread !!!     100 %\n\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" read, nvt,ntot=          16           8\n"), std::string::npos);
}

TEST_F(GridTest, ProgressStepsForTenPlanes) {
  const std::string out = read("10 1 1 4\n" + records(10));
  std::string expect;
  for (int p : {8, 20, 28, 40, 48, 60, 68, 80, 88, 100}) expect += "reading...  " + fltest::fixed3(p) + " %\n";
  EXPECT_NE(out.find(expect + "read !!!     100 %\n"), std::string::npos) << out;
}

TEST_F(GridTest, SplitRecordsExtraValuesAndSevenValues) {
  read("1 1 3 7\n1 2 3\n4 5 6 7 1\n8 9 10 11 12 13 14 2 99 99\n\n15,16,17,18,19,20,21,3\n");
  EXPECT_EQ(dim_grid.grid_vx(1, 1, 1), 1.0f);
  EXPECT_EQ(dim_grid.gri_abj[0], 7.0f);
  EXPECT_EQ(dim_grid.nval[0], 1);
  EXPECT_EQ(dim_grid.grid_vx(1, 1, 2), 8.0f);
  EXPECT_EQ(dim_grid.nval[1], 2);
  EXPECT_EQ(dim_grid.grid_vz(1, 1, 3), 17.0f);
  EXPECT_EQ(dim_grid.nval[2], 3);
}

TEST_F(GridTest, BadRecordAndShortFileKeepWhatWasRead) {
  std::string out = read("2 1 2 4\n1 1 1 1 1\n2 2 2 2 3.0\n4 4 4 4 1\n4 4 4 4 1\n");
  EXPECT_NE(out.find(" iosta2="), std::string::npos);
  EXPECT_NE(out.find(" record #           1 cannot be read\nread !!!     100 %\n"), std::string::npos) << out;
  EXPECT_NE(out.find("nvt,ntot=           1           1\n"), std::string::npos);
  EXPECT_EQ(dim_grid.grid_vx(1, 1, 2), 2.0f);  // values before the failing one stay
  EXPECT_EQ(dim_grid.nval[1], 0);
  EXPECT_EQ(dim_grid.grid_vx(2, 1, 1), 0.0f);  // points after it keep zero

  out = read("2 1 2 4\n1 1 1 1 1\n2 2 2 2 1\n3 3");
  EXPECT_EQ(out.find("iosta2"), std::string::npos);
  EXPECT_NE(out.find("reading...  100 %\nread !!!     100 %\n"), std::string::npos) << out;
  EXPECT_NE(out.find("nvt,ntot=           2           2\n"), std::string::npos);
  EXPECT_EQ(dim_grid.grid_vx(2, 1, 1), 3.0f);  // a cut record may keep the values it had
  EXPECT_EQ(dim_grid.nval[2], 0);
}

TEST_F(GridTest, HeaderRefusals) {
  flcommon::StopSignal s;
  std::string out = read("2 2 2 5\n", &s);
  EXPECT_FALSE(s.is_error);
  EXPECT_EQ(s.text, "nbvec only 4 or 7");
  EXPECT_NE(out.find("ie ntot="), std::string::npos);
  EXPECT_EQ(dim_grid.nval, nullptr);

  struct Case {
    const char* text;
    const char* names;
  } cases[] = {{"0 2 2 4\n", "nx = 0"}, {"2 -1 2 4\n", "ny = -1"}, {"2000 2000 2000 4\n", "8000000000"},
               {"2 2\n", "ends before"}, {"2 2 2.0 4\n", "cannot be read"}};
  for (const Case& c : cases) {
    s = {};
    read(c.text, &s);
    EXPECT_TRUE(s.is_error) << c.text;
    EXPECT_NE(s.text.find(c.names), std::string::npos) << s.text;
    EXPECT_EQ(dim_grid.nval, nullptr);
  }
  s = {};
  grid3d::reset_grid();
  fltest::captured([&] { grid3d::read_3d_grid(1, (dir / "missing.dat").string()); }, &s);
  EXPECT_TRUE(s.is_error);
  EXPECT_NE(s.text.find("missing.dat"), std::string::npos);
}

TEST_F(GridTest, ParallelReadingMatchesRecordByRecord) {
  // Regular lines, then a record split over two lines, a blank line and a bad value later on.
  std::string body;
  for (int r = 0; r < 3000; ++r) {
    if (r == 1700) body += "1.25\n";
    if (r == 2100) body += "\n";
    body += std::to_string(r) + "e-2 " + std::to_string(r % 7) + " -1.5D0 2 " + std::to_string(r % 3) + "\n";
  }
  body += "bad\n";
  const std::string text = "10 10 31 4\n" + body;
  grid3d::set_read_threads(-1);  // the record-by-record reference
  const std::string ref_out = read(text);
  std::vector<float> ref(dim_grid.vxyzm, dim_grid.vxyzm + 4 * dim_grid.npoints());
  for (int threads : {1, 2, 3, 8}) {
    grid3d::set_read_threads(threads);
    EXPECT_EQ(read(text), ref_out);
    EXPECT_EQ(std::vector<float>(dim_grid.vxyzm, dim_grid.vxyzm + 4 * dim_grid.npoints()), ref);
  }
  EXPECT_NE(ref_out.find("record #        3000 cannot be read"), std::string::npos) << ref_out;
}

struct LookupTest : GridTest {
  void load(int n, const std::function<int(float, float, float, float&, float&, float&)>& f) {
    read(fltest::grid_text(n, n, n, 4, f));
    fltest::captured([] { grid3d::alloc_grid1d(); });
    grid3d::rweigh.rint = 1.0f;
  }

  // Eight points looked up in one batch and each with the plain lookup give the same iout and the
  // same bits (outputs start at 9: left alone outside the grid).
  static void expect_batch_of_eight_as_plain(const float* x, const float* y, const float* z, const char* what) {
    float b[3][8];
    std::int32_t io[8];
    for (auto& row : b)
      for (float& v : row) v = 9.0f;
    grid3d::give_model_b_batch(8, x, y, z, b[0], b[1], b[2], io);
    for (int q = 0; q < 8; ++q) {
      float a[3] = {9.0f, 9.0f, 9.0f};
      std::int32_t ia = 5;
      grid3d::give_model_b(x[q], y[q], z[q], a[0], a[1], a[2], ia);
      ASSERT_EQ(ia, io[q]) << what;
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(std::memcmp(&a[k], &b[k][q], sizeof(float)), 0) << what << ": " << x[q] << " " << y[q] << " " << z[q];
    }
  }
};

TEST_F(LookupTest, AxesAndWindowMean) {
  // Values that identify each point: the X component is the X index.
  load(40, [](float x, float, float, float& bx, float& by, float& bz) {
    bx = std::floor(x + 20.0f) + 1.0f;
    by = 1.0f;
    bz = 2.0f;
    return 1;
  });
  EXPECT_EQ(dim_grid.gri_px[0], -19.5f);
  EXPECT_EQ(dim_grid.gri_pz[39], 19.5f);
  float vx = 0, vy = 0, vz = 0;
  std::int32_t iout = 7;
  grid3d::give_model_b(0.0f, 0.0f, 0.0f, vx, vy, vz, iout);
  EXPECT_EQ(iout, 0);
  EXPECT_EQ(vx, 20.5f);  // mean of indices 20 and 21 (index 22 at 1.5 has weight 0)
  EXPECT_EQ(vy, 1.0f);
  EXPECT_EQ(vz, 2.0f);
}

TEST_F(LookupTest, OutsideHolesAndEdges) {
  load(80, [](float x, float, float, float& bx, float& by, float& bz) {
    bx = 3.0f;
    by = -4.0f;
    bz = 5.0f;
    return x > 10.0f ? 0 : 1;  // no data beyond x = 10
  });
  struct Case {
    float x, y, z;
    std::int32_t iout;
    bool untouched;
  } cases[] = {
      {-20.4f, 0.0f, 0.0f, 0, false},   // less than a cell below the bound: cell 1
      {20.0f, 0.0f, 0.0f, 1, true},     // on the upper bound: outside
      {-20.0f, -20.0f, -20.0f, 0, false},
      {-20.5f, 0.0f, 0.0f, 1, true},    // a whole cell below: outside
      {std::nanf(""), 0.0f, 0.0f, 1, true},
      {0.0f, 1.0e30f, 0.0f, 1, true},
      {15.0f, 0.0f, 0.0f, 1, false},    // inside, no data around: zeros
  };
  for (const Case& c : cases) {
    float v[3] = {9.0f, 9.0f, 9.0f};
    std::int32_t iout = 5;
    grid3d::give_model_b(c.x, c.y, c.z, v[0], v[1], v[2], iout);
    EXPECT_EQ(iout, c.iout) << c.x;
    if (c.untouched) {
      EXPECT_EQ(v[0], 9.0f) << c.x;
    } else if (c.iout == 1) {
      EXPECT_EQ(v[0], 0.0f);
    } else {
      EXPECT_NEAR(v[0], 3.0f, 1e-4f);  // a mean of a constant, to rounding
      EXPECT_NEAR(v[1], -4.0f, 1e-4f);
    }
  }
}

TEST_F(LookupTest, FastLookupIsBitIdentical) {
  load(48, [](float x, float y, float z, float& bx, float& by, float& bz) {
    const int n = fltest::dipole(x, y, z, bx, by, bz);
    return (std::fabs(x - 3.0f) < 1.5f && y > 0.0f) ? 0 : n;  // a hole beside the dipole
  });
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-21.0f, 21.0f);
  // Batches mix inside points of equal and unequal window shapes (edges) and outside points; every
  // kernel the processor has runs the same batches.
  constexpr int kBatch = 37;
  auto check_batches = [&] {
    for (int rep = 0; rep < 300; ++rep) {
      float x[kBatch], y[kBatch], z[kBatch], b[3][kBatch];
      std::int32_t io[kBatch];
      for (int q = 0; q < kBatch; ++q) {
        x[q] = u(rng);
        y[q] = q % 5 == 0 ? 19.9f : u(rng);
        z[q] = u(rng) * 0.3f;
        b[0][q] = b[1][q] = b[2][q] = 9.0f;
      }
      grid3d::give_model_b_batch(kBatch, x, y, z, b[0], b[1], b[2], io);
      for (int q = 0; q < kBatch; ++q) {
        float a[3] = {9.0f, 9.0f, 9.0f};
        std::int32_t ia = 5;
        grid3d::give_model_b(x[q], y[q], z[q], a[0], a[1], a[2], ia);
        ASSERT_EQ(ia, io[q]);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(std::memcmp(&a[c], &b[c][q], sizeof(float)), 0);
      }
    }
  };
  int kernels = 0;
  for (grid3d::LookupKernel kernel :
       {grid3d::LookupKernel::avx512, grid3d::LookupKernel::avx2, grid3d::LookupKernel::single}) {
    if (!grid3d::set_lookup_kernel(kernel)) continue;
    ++kernels;
    // A radius of 1 leaves the weights' division out; 2.3 divides (and widens the windows).
    for (float rint : {1.0f, 2.3f}) {
      grid3d::rweigh.rint = rint;
      check_batches();
    }
  }
  EXPECT_GE(kernels, 1);
  grid3d::set_lookup_kernel(grid3d::LookupKernel::best);
  grid3d::rweigh.rint = 1.0f;
  for (int n = 0; n < 20000; ++n) {
    const float x = u(rng), y = u(rng), z = u(rng);
    float a[3] = {1, 2, 3}, b[3] = {1, 2, 3};
    std::int32_t ia = 9, ib = 9;
    grid3d::give_model_b(x, y, z, a[0], a[1], a[2], ia);
    grid3d::give_model_b_fast(x, y, z, b[0], b[1], b[2], ib);
    ASSERT_EQ(ia, ib);
    for (int c = 0; c < 3; ++c) ASSERT_EQ(std::memcmp(&a[c], &b[c], sizeof(float)), 0) << x << " " << y << " " << z;
  }
}

// Batches of eight, as the sweep makes them, around places where the batched lookup chooses a
// path: windows whose rows have points without data inside their Z part (the flags are used) or
// only outside it (left out), windows cut by the grid's faces (unequal shapes in one batch),
// points outside the grid, radii whose weights divide and whose windows pass 16 and 64 points, and
// a file cut short (the rows never read have no data).  Every kernel gives the plain lookup's bits.
TEST_F(LookupTest, BatchesOfEightMatchThePlainLookupAroundHolesFacesAndCutFiles) {
  const auto field = [](float x, float y, float z, float& bx, float& by, float& bz) {
    fltest::dipole(x, y, z + 6.0f, bx, by, bz);
    bx += 0.25f * x;
    // A ball without data: the Z rows through it have a gap in their middle only.
    const float dz = z - 6.0f;
    return x * x + y * y + dz * dz < 9.0f ? 0 : 1;
  };
  struct Case {
    const char* what;
    int n;           // points per axis
    bool cut;        // the file ends after two fifths of its records
    float rint;
    float x, y, z;   // centre of the batch's points
    float spread;    // half-width of the cube they are drawn from
  } cases[] = {
      {"windows meeting the gap", 40, false, 1.0f, 0.5f, -0.5f, 6.0f, 3.5f},
      {"gap rows, gap outside the Z part", 40, false, 1.0f, 0.0f, 0.5f, -8.0f, 2.0f},
      {"both in one batch", 40, false, 1.0f, 0.0f, 0.0f, -1.0f, 9.0f},
      {"faces: clamped windows of several shapes", 40, false, 1.0f, 19.0f, -19.0f, 19.0f, 1.5f},
      {"outside points among inside ones", 40, false, 1.0f, 0.0f, 0.0f, 19.0f, 2.5f},
      {"a dividing radius", 40, false, 2.3f, 1.0f, 0.0f, 4.0f, 6.0f},
      {"windows of 17 to 33 points per axis", 40, false, 7.5f, 0.0f, 0.0f, 2.0f, 8.0f},
      {"windows past 64 points (the plain lookup)", 72, false, 19.0f, 0.0f, 0.0f, 0.0f, 4.0f},
      {"rows past the end of a cut file", 40, true, 1.0f, 2.0f, 0.0f, 0.0f, 20.0f},
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const Case& c : cases) {
    std::string text = fltest::grid_text(c.n, c.n, c.n, 4, field);
    if (c.cut) {
      std::size_t at = 0;
      for (int line = 0; line < 1 + c.n * c.n * c.n * 2 / 5; ++line) at = text.find('\n', at) + 1;
      text.resize(at);
    }
    read(text);
    fltest::captured([] { grid3d::alloc_grid1d(); });
    grid3d::rweigh.rint = c.rint;
    for (grid3d::LookupKernel kernel :
         {grid3d::LookupKernel::avx512, grid3d::LookupKernel::avx2, grid3d::LookupKernel::single}) {
      if (!grid3d::set_lookup_kernel(kernel)) continue;
      for (int rep = 0; rep < 60; ++rep) {
        float x[8], y[8], z[8];
        for (int q = 0; q < 8; ++q) {
          x[q] = c.x + c.spread * u(rng);
          y[q] = c.y + c.spread * u(rng);
          z[q] = c.z + c.spread * u(rng);
        }
        if (rep % 7 == 3) x[rep % 8] = std::nanf("");
        ASSERT_NO_FATAL_FAILURE(expect_batch_of_eight_as_plain(x, y, z, c.what));
      }
    }
    grid3d::set_lookup_kernel(grid3d::LookupKernel::best);
  }
  grid3d::rweigh.rint = 1.0f;
}

// Seven lookups of whole windows and one whose window a face of the grid cuts (the batched lookup
// gives it the seven's spare lane): every face and corner, the last rows of the store (the cut
// window's rows then end the store), a cut window that meets points without data, and six whole
// ones with two cut ones.  Every kernel gives the plain lookup's bits.
TEST_F(LookupTest, BatchesWithOneCutWindowMatchThePlainLookup) {
  load(40, [](float x, float y, float z, float& bx, float& by, float& bz) {
    fltest::dipole(x, y, z + 6.0f, bx, by, bz);
    bx += 0.25f * z;
    // No data in a slab by the upper X face and in a ball by the lower Z face.
    const float dz = z + 18.5f;
    return (x > 19.0f && y < 0.0f) || x * x + y * y + dz * dz < 4.0f ? 0 : 1;
  });
  struct Case {
    const char* what;
    float x, y, z;  // the cut window's point
    int cut;        // lookups with cut windows (the last ones of the batch)
  } cases[] = {
      {"lower X face", -19.6f, 0.3f, 1.1f, 1},
      {"upper X face", 19.7f, 2.2f, -0.4f, 1},
      {"upper X face, no data there", 19.7f, -2.2f, -0.4f, 1},
      {"lower Y face", 0.4f, -19.8f, 2.0f, 1},
      {"upper Y face", -1.3f, 19.6f, 0.5f, 1},
      {"lower Z face", 2.5f, 0.1f, -19.9f, 1},
      {"lower Z face by the ball", 0.3f, 0.2f, -19.7f, 1},
      {"upper Z face", -0.7f, 1.4f, 19.8f, 1},
      {"the store's last rows", 19.8f, 19.8f, 19.8f, 1},
      {"the store's first rows", -19.9f, -19.9f, -19.9f, 1},
      {"two cut windows", 19.6f, 0.5f, 19.7f, 2},
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (grid3d::LookupKernel kernel :
       {grid3d::LookupKernel::avx512, grid3d::LookupKernel::avx2, grid3d::LookupKernel::single}) {
    if (!grid3d::set_lookup_kernel(kernel)) continue;
    for (const Case& c : cases) {
      for (int rep = 0; rep < 20; ++rep) {
        float x[8], y[8], z[8];
        for (int q = 0; q < 8; ++q) {
          const bool cut = q >= 8 - c.cut;
          const float s = cut ? 0.1f : 4.0f;
          x[q] = (cut ? c.x : 2.0f) + s * u(rng);
          y[q] = (cut ? c.y : -1.0f) + s * u(rng);
          z[q] = (cut ? c.z : 3.0f) + s * u(rng);
        }
        ASSERT_NO_FATAL_FAILURE(expect_batch_of_eight_as_plain(x, y, z, c.what));
      }
    }
  }
  grid3d::set_lookup_kernel(grid3d::LookupKernel::best);
}

TEST_F(GridTest, MalformedAndLongNumbersInRecordsReadAlikeOnEveryPath) {
  // Each text is read record by record and in parallel chunks; both must agree with the expected
  // outcome: the record number that cannot be read (-1: none), and the X value of point 2.
  const std::string z200(200, '0');
  const std::string good = "1 1 1 1 1\n";
  struct Case {
    std::string record;  // point 2 of three
    int bad_record;
    float vx2;
  } cases[] = {
      {"+-1.5 0 0 0 1\n", 1, 0.0f},
      {"1.5 ++1 0 0 1\n", 1, 1.5f},  // the values before the failing one stay
      {"1e 0 0 0 1\n", 1, 0.0f},
      {"1.5 0 0 0 +-1\n", 1, 1.5f},
      {z200 + "2.5" + z200 + " 0 0 0 1\n", -1, 2.5f},
      {"1.000000059604644775390625" + z200 + "1 0 0 0 1\n", -1, 1.00000012f},
      {"0." + z200 + "1 0 0 0 " + z200 + "1\n", -1, 0.0f},  // an integer padded with zeros too
  };
  for (const Case& c : cases) {
    const std::string text = "1 1 3 4\n" + good + c.record + good;
    std::string outs[3];
    int n = 0;
    for (int threads : {-1, 1, 2}) {
      grid3d::set_read_threads(threads);
      outs[n] = read(text);
      EXPECT_EQ(dim_grid.grid_vx(1, 1, 2), c.vx2) << c.record << " threads " << threads;
      EXPECT_EQ(dim_grid.nval[1], c.bad_record < 0 ? 1 : 0) << c.record;
      EXPECT_EQ(outs[n], outs[0]) << c.record << " threads " << threads;
      ++n;
    }
    if (c.bad_record >= 0) {
      EXPECT_NE(outs[0].find(" record #           1 cannot be read\n"), std::string::npos) << outs[0];
    } else {
      EXPECT_NE(outs[0].find("nvt,ntot=           3           3\n"), std::string::npos) << outs[0];
    }
  }
}

TEST_F(GridTest, AFileCutWhileItIsReadEndsWhereItWasCut) {
  // The reader learnt a larger size than the file now has (another process cut it after the
  // open): both readers read what is there, as a file that ends there, and stop at its end.
  std::string body;
  for (int r = 0; r < 40000; ++r) body += std::to_string(r) + ".25 1 2 3 1\n";
  const std::string head = "40 40 40 4\n";
  const std::string full = head + body;
  std::size_t cut = head.size();
  for (int n = 0; n < 20000; ++n) cut = full.find('\n', cut) + 1;
  cut += 3;  // inside record 20000: "200"
  fltest::write_file(dir / "cut.dat", full.substr(0, cut));
  const int fd = ::open((dir / "cut.dat").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  grid3d::reset_grid();
  dim_grid.nx = dim_grid.ny = dim_grid.nz = 40;
  dim_grid.nbvec = 4;
  const std::size_t np = dim_grid.npoints();
  std::vector<float> v(4 * np), v0(np);
  std::vector<std::int32_t> nval(np);
  dim_grid.vxyzm = v.data();
  dim_grid.grid_v0 = v0.data();
  dim_grid.nval = nval.data();
  const std::int64_t claimed = static_cast<std::int64_t>(full.size());
  for (int threads : {-1, 1, 2}) {
    std::fill(v.begin(), v.end(), 0.0f);
    std::fill(nval.begin(), nval.end(), 0);
    grid3d::ReadOutcome out;
    if (threads < 0) {
      flcommon::FileSource src(fd, static_cast<std::int64_t>(head.size()), claimed);
      out = grid3d::read_records_plain(src, dim_grid);
      EXPECT_TRUE(src.cut());
    } else {
      out = grid3d::read_records(fd, static_cast<std::int64_t>(head.size()), claimed, dim_grid, threads);
    }
    const int whole = static_cast<int>(std::count(full.begin() + static_cast<std::ptrdiff_t>(head.size()),
                                                  full.begin() + static_cast<std::ptrdiff_t>(cut), '\n'));
    // The cut record has too few values: the file ends inside it.
    EXPECT_EQ(out.ntot, whole) << threads;
    EXPECT_FALSE(out.bad) << threads;
    EXPECT_EQ(v[4 * static_cast<std::size_t>(whole - 1)], static_cast<float>(whole - 1) + 0.25f);
    EXPECT_EQ(nval[static_cast<std::size_t>(whole)], 0);
    EXPECT_EQ(v[4 * static_cast<std::size_t>(whole + 5)], 0.0f);
  }
  ::close(fd);
  dim_grid = grid3d::DimGrid{};
}

TEST_F(GridTest, OnlyRegularFilesAreOpenedAndEveryRefusalSaysWhy) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "sub");
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {
      {(dir / "fifo").string(), "it is a FIFO, not a regular file"},  // would wait for a writer
      {(dir / "sub").string(), "it is a directory, not a regular file"},
      {"/dev/null", "it is a character device, not a regular file"},
      {(dir / "missing.dat").string(), "No such file or directory"},
      {(dir / "sub/x/y.dat").string(), "No such file or directory"},
  };
  for (const Case& c : cases) {
    flcommon::StopSignal s;
    grid3d::reset_grid();
    fltest::captured([&] { grid3d::read_3d_grid(1, c.path); }, &s);
    EXPECT_TRUE(s.is_error) << c.path;
    EXPECT_NE(s.text.find("cannot open grid file \"" + c.path + "\" for reading: " + c.why), std::string::npos)
        << s.text;
    EXPECT_EQ(dim_grid.nval, nullptr);
  }
}

TEST_F(GridTest, AFileThatEndsEarlyLeavesTheRestOfTheArraysUntouched) {
  // 400 x 400 x 400 points (1.5 GB of arrays) in a file of one record: the arrays are mapped but
  // only the pages of what was read are ever touched (no zeros written, no flags read there).
  for (int threads : {-1, 2}) {
    grid3d::set_read_threads(threads);
    const std::string out = read("400 400 400 4\n1 2 3 4 1\n");
    EXPECT_NE(out.find("nvt,ntot=           1           1\n"), std::string::npos) << out;
    ASSERT_NE(dim_grid.vxyzm, nullptr);
    const long page = ::sysconf(_SC_PAGESIZE);
    // From the middle of each array to 4 MB before its end (a huge page written at the start of
    // the array mapped next may reach that far): no page may be present.
    auto untouched = [page](const void* p, std::size_t bytes) {
      const std::uintptr_t mask = ~static_cast<std::uintptr_t>(page - 1);
      const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(p) + bytes / 2) & mask;
      const std::uintptr_t e = (reinterpret_cast<std::uintptr_t>(p) + bytes - (4u << 20)) & mask;
      std::vector<unsigned char> vec((e - b) / static_cast<std::uintptr_t>(page));
      if (::mincore(reinterpret_cast<void*>(b), e - b, vec.data()) != 0) return false;
      return std::none_of(vec.begin(), vec.end(), [](unsigned char x) { return (x & 1) != 0; });
    };
    const std::size_t np = dim_grid.npoints();
    EXPECT_TRUE(untouched(dim_grid.vxyzm, 16 * np)) << threads;
    EXPECT_TRUE(untouched(dim_grid.grid_v0, 4 * np)) << threads;
    EXPECT_TRUE(untouched(dim_grid.nval, 4 * np)) << threads;
  }
}
