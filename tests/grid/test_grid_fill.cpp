// A grid filled slab by slab from a file's arrays (GridFill) against Grid::from_axes on the same
// values in the core's order.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/grid_fill.hpp"
#include "read_3D_grid/interpolate.hpp"

namespace {

using grid3d::FillSource;
using grid3d::Grid;
using grid3d::GridFill;

// How the test lays out a field for the fill.
enum class Layout {
  x_fastest_f32,      // one float32 array per component, point i + nx * (j + ny * k) (IDL real4)
  x_fastest_f64,      // the same in float64 (IDL real8)
  interleaved_f32,    // one float32 array of vectors, X fastest (a VTK vector array)
  z_fastest_f32,      // one array per component in the core's own order
};

struct Case {
  const char* name;
  Layout layout;
  int nx, ny, nz;
  int rows, planes;  // slab size: Y rows by Z planes per put() (0: all)
  bool stretched;
  bool mask;
  bool non_finite;   // NaN and infinities at some points
  double factor;
};

bool same_bytes(const void* a, const void* b, std::size_t n) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::memcmp(a, b, n) == 0;
}

void expect_same_grid(const Grid& a, const Grid& b) {
  // The field given back in point order (from the arrays' layout or the store's), before and
  // after the store is made.
  const std::size_t n = a.layout().npoints();
  std::vector<float> ea(3 * n), eb(3 * n);
  std::vector<std::uint8_t> va(n), vb(n);
  a.export_fields(ea.data(), ea.data() + n, ea.data() + 2 * n, va.data(), 3);
  b.export_fields(eb.data(), eb.data() + n, eb.data() + 2 * n, vb.data(), 3);
  EXPECT_TRUE(same_bytes(ea.data(), eb.data(), 12 * n));
  EXPECT_TRUE(va == vb);
  const grid3d::DimGrid& g = a.store();
  const grid3d::DimGrid& h = b.store();
  ASSERT_EQ(g.nx, h.nx);
  ASSERT_EQ(g.ny, h.ny);
  ASSERT_EQ(g.nz, h.nz);
  const std::size_t np = g.npoints(), rows = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny);
  EXPECT_TRUE(same_bytes(g.vxyzm, h.vxyzm, 16 * np));
  EXPECT_TRUE(same_bytes(g.nval, h.nval, 4 * np));
  EXPECT_TRUE(same_bytes(g.grid_v0, h.grid_v0, 4 * np));
  EXPECT_TRUE(same_bytes(g.row_gap_span, h.row_gap_span, 8 * rows));
  EXPECT_TRUE(same_bytes(g.rows_gap_sum, h.rows_gap_sum,
                         4 * (static_cast<std::size_t>(g.nx) + 1) * (static_cast<std::size_t>(g.ny) + 1)));
  EXPECT_TRUE(same_bytes(g.gri_px, h.gri_px, 4 * static_cast<std::size_t>(g.nx)));
  EXPECT_TRUE(same_bytes(g.gri_py, h.gri_py, 4 * static_cast<std::size_t>(g.ny)));
  EXPECT_TRUE(same_bytes(g.gri_pz, h.gri_pz, 4 * static_cast<std::size_t>(g.nz)));
  const float fa[] = {g.x1, g.x2, g.y1, g.y2, g.z1, g.z2, g.dx, g.dy, g.dz};
  const float fb[] = {h.x1, h.x2, h.y1, h.y2, h.z1, h.z2, h.dx, h.dy, h.dz};
  EXPECT_TRUE(same_bytes(fa, fb, sizeof fa));
  EXPECT_EQ(g.nbvec, h.nbvec);
  EXPECT_EQ(a.uniform(), b.uniform());
  EXPECT_EQ(a.rint(), b.rint());
  for (int ax = 0; ax < 3; ++ax) {
    EXPECT_EQ(a.axis(ax).pos, b.axis(ax).pos);
    EXPECT_EQ(a.axis(ax).bin_cell, b.axis(ax).bin_cell);
    EXPECT_EQ(a.axis(ax).hermite, b.axis(ax).hermite);
    EXPECT_EQ(a.axis(ax).inv_bin, b.axis(ax).inv_bin);
  }
}

// The accurate lookups on a grid that holds the files' layout give the bits of the store's layout,
// on a net of points over the whole box (cells at the edges, next to holes, and outside), with and
// without a background; the fitted background too.
void expect_same_lookups(Grid& a, Grid& b) {
  std::vector<double> pts;
  for (int t = 0; t < 400; ++t)
    for (int ax = 0; ax < 3; ++ax) {
      const grid3d::GridAxis& axis = b.axis(ax);
      const double lo = axis.pos.front(), hi = axis.pos.back();
      pts.push_back(lo - 0.05 * (hi - lo) + 1.1 * (hi - lo) * std::fmod(0.6180339887 * (t + 1) * (ax + 2), 1.0));
    }
  const std::int64_t n = static_cast<std::int64_t>(pts.size() / 3);
  const double m[3] = {30.0, -20.0, 80.0};
  for (int with_bg = 0; with_bg < 2; ++with_bg) {
    if (with_bg) {
      // Refused alike where the dipole's centre is a grid point with data.
      bool refused_a = false, refused_b = false;
      try {
        a.set_background(grid3d::dipole_background(m));
      } catch (const std::invalid_argument&) {
        refused_a = true;
      }
      try {
        b.set_background(grid3d::dipole_background(m));
      } catch (const std::invalid_argument&) {
        refused_b = true;
      }
      EXPECT_EQ(refused_a, refused_b);
      if (refused_a) continue;
    }
    for (grid3d::Method meth : {grid3d::Method::linear, grid3d::Method::cubic}) {
      std::vector<double> ra(3 * n), rb(3 * n);
      std::vector<grid3d::FieldStatus> sa(n), sb(n);
      grid3d::interpolate_points(a, meth, pts.data(), n, ra.data(), sa.data(), 2);
      grid3d::interpolate_points(b, meth, pts.data(), n, rb.data(), sb.data(), 2);
      for (std::int64_t q = 0; q < n; ++q)
        if (sa[q] != sb[q]) {
          ADD_FAILURE() << "status " << int(sa[q]) << " vs " << int(sb[q]) << " at " << pts[3 * q] << " "
                        << pts[3 * q + 1] << " " << pts[3 * q + 2] << " " << grid3d::method_name(meth);
          break;
        }
      for (std::size_t q = 0; q < ra.size(); ++q)
        if (!same_bytes(&ra[q], &rb[q], sizeof(double))) {
          ADD_FAILURE() << grid3d::method_name(meth) << (with_bg ? " with" : " without") << " background: " << ra[q]
                        << " vs " << rb[q] << " at point " << q / 3;
          break;
        }
    }
  }
  a.set_background(grid3d::Background{});
  b.set_background(grid3d::Background{});
  if (a.nx() >= 4 && a.ny() >= 4 && a.nz() >= 4) {
    const grid3d::Background fa = grid3d::fit_background(a, 2.0, true), fb = grid3d::fit_background(b, 2.0, true);
    EXPECT_TRUE(same_bytes(fa.moment, fb.moment, sizeof fa.moment));
    EXPECT_TRUE(same_bytes(fa.uniform, fb.uniform, sizeof fa.uniform));
  }
}

class GridFillLayouts : public testing::TestWithParam<Case> {};

TEST_P(GridFillLayouts, GivesTheGridOfFromAxes) {
  const Case& c = GetParam();
  const int nx = c.nx, ny = c.ny, nz = c.nz;
  const std::size_t np = static_cast<std::size_t>(nx) * ny * nz;
  std::vector<double> axis[3];
  const int n[3] = {nx, ny, nz};
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < n[a]; ++i)
      axis[a].push_back(c.stretched ? -3.0 + 0.25 * i + 0.01 * i * i * (a + 1) : -2.0 + 0.5 * i);
  // The field in the file's order (X fastest), as float64 values that 32 bits do not hold exactly.
  auto xf = [&](int i, int j, int k) { return static_cast<std::size_t>(i) + nx * (j + static_cast<std::size_t>(ny) * k); };
  std::vector<double> file[3];
  std::vector<std::uint8_t> mask_file(np, 1);
  const double inf = std::numeric_limits<double>::infinity();
  for (int comp = 0; comp < 3; ++comp) file[comp].resize(np);
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const std::size_t p = xf(i, j, k);
        for (int comp = 0; comp < 3; ++comp)
          file[comp][p] = std::sin(0.37 * i + 1.1 * j - 0.71 * k + comp) * 1.0e3 / 3.0 + 1.0e-7 * (comp + 1);
        if (c.mask && (i + 2 * j + 3 * k) % 5 == 0) mask_file[p] = 0;
        if (c.non_finite && (i * 7 + j * 3 + k) % 11 == 2) file[(i + j + k) % 3][p] = (p % 3 == 0) ? std::numeric_limits<double>::quiet_NaN() : (p % 3 == 1 ? inf : -inf);
      }
  if (c.factor != 1.0) file[0][xf(0, 0, 0)] = 3.0e38;  // finite in 32 bits, not after the factor of 1e3
  // The reference: the values a reader gives in the core's order (rounded to 32 bits, scaled in
  // double and rounded again), the mask cut to the points whose field is finite.
  std::vector<float> core[3];
  std::vector<std::uint8_t> valid(np);
  std::int64_t lost = 0;
  for (int comp = 0; comp < 3; ++comp) core[comp].resize(np);
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j)
      for (int k = 0; k < nz; ++k) {
        const std::size_t q = (static_cast<std::size_t>(i) * ny + j) * nz + k, p = xf(i, j, k);
        bool finite = true;
        for (int comp = 0; comp < 3; ++comp) {
          float v = static_cast<float>(file[comp][p]);
          if (c.factor != 1.0) v = static_cast<float>(static_cast<double>(v) * c.factor);
          core[comp][q] = v;
          finite = finite && std::isfinite(v);
        }
        valid[q] = (mask_file[p] != 0 && finite) ? 1 : 0;
        if (mask_file[p] != 0 && !finite) ++lost;
      }
  Grid ref = Grid::from_axes(nx, ny, nz, core[0].data(), core[1].data(), core[2].data(), valid.data(),
                                   axis[0].data(), axis[1].data(), axis[2].data(), 0.75f);

  // The file's arrays in the case's layout.
  std::vector<float> f32[3], vec;
  for (int comp = 0; comp < 3; ++comp) f32[comp].resize(np);
  vec.resize(3 * np);
  for (std::size_t p = 0; p < np; ++p)
    for (int comp = 0; comp < 3; ++comp) {
      f32[comp][p] = static_cast<float>(file[comp][p]);
      vec[3 * p + static_cast<std::size_t>(comp)] = f32[comp][p];
    }
  std::vector<float> zf[3];
  for (int comp = 0; comp < 3; ++comp) {
    zf[comp].resize(np);
    for (int i = 0; i < nx; ++i)
      for (int j = 0; j < ny; ++j)
        for (int k = 0; k < nz; ++k)
          zf[comp][(static_cast<std::size_t>(i) * ny + j) * nz + k] = f32[comp][xf(i, j, k)];
  }

  GridFill fill(nx, ny, nz, axis[0].data(), axis[1].data(), axis[2].data(), 0.75f, 3);
  const int rows = c.rows > 0 ? c.rows : ny, planes = c.planes > 0 ? c.planes : nz;
  // Slabs in an order other than the file's: last planes first.
  for (int k0 = ((nz - 1) / planes) * planes; k0 >= 0; k0 -= planes)
    for (int j0 = 0; j0 < ny; j0 += rows) {
      const int j1 = std::min(ny, j0 + rows), k1 = std::min(nz, k0 + planes);
      FillSource src[3];
      const std::size_t at = xf(0, j0, k0);
      for (int comp = 0; comp < 3; ++comp) {
        FillSource& s = src[comp];
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(nx), plane = static_cast<std::ptrdiff_t>(nx) * ny;
        switch (c.layout) {
          case Layout::x_fastest_f32:
            s.data = f32[comp].data() + at;
            s.step[0] = 4, s.step[1] = 4 * row, s.step[2] = 4 * plane;
            break;
          case Layout::x_fastest_f64:
            s.type = FillSource::Type::f64;
            s.data = file[comp].data() + at;
            s.step[0] = 8, s.step[1] = 8 * row, s.step[2] = 8 * plane;
            break;
          case Layout::interleaved_f32:
            s.data = vec.data() + 3 * at + comp;
            s.step[0] = 12, s.step[1] = 12 * row, s.step[2] = 12 * plane;
            break;
          case Layout::z_fastest_f32:
            s.data = zf[comp].data() + static_cast<std::size_t>(j0) * nz + k0;
            s.step[0] = 4 * static_cast<std::ptrdiff_t>(ny) * nz, s.step[1] = 4 * static_cast<std::ptrdiff_t>(nz), s.step[2] = 4;
            break;
        }
      }
      FillSource m;
      m.type = FillSource::Type::u8;
      m.data = mask_file.data() + at;
      m.step[0] = 1, m.step[1] = nx, m.step[2] = static_cast<std::ptrdiff_t>(nx) * ny;
      fill.put(src, c.mask ? &m : nullptr, j0, j1, k0, k1, c.factor);
    }
  Grid got = fill.finish();
  EXPECT_EQ(fill.dropped(), lost);
  ASSERT_TRUE(got.holds_arrays());
  expect_same_lookups(got, ref);
  expect_same_grid(got, ref);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, GridFillLayouts,
    testing::Values(
        Case{"idl_real4_whole", Layout::x_fastest_f32, 5, 4, 3, 0, 0, false, false, false, 1.0},
        Case{"idl_real4_plane_slabs_stretched", Layout::x_fastest_f32, 6, 5, 7, 0, 2, true, false, false, 1.0},
        Case{"idl_real8_plane_slabs", Layout::x_fastest_f64, 5, 6, 4, 0, 3, false, false, false, 1.0},
        Case{"vtk_vectors_row_slabs_masked", Layout::interleaved_f32, 7, 5, 4, 2, 0, false, true, false, 1.0},
        Case{"vtk_vectors_not_finite", Layout::interleaved_f32, 6, 6, 5, 4, 0, true, true, true, 1.0},
        Case{"not_finite_without_mask", Layout::x_fastest_f32, 5, 5, 5, 0, 0, false, false, true, 1.0},
        Case{"field_units_converted", Layout::x_fastest_f64, 4, 3, 5, 1, 2, false, true, false, 1.0e3},
        Case{"core_order", Layout::z_fastest_f32, 4, 5, 6, 3, 4, true, true, true, 1.0},
        // Several workers (16-point tiles of X) and several 64-plane tiles of Z.
        Case{"tiles_and_workers", Layout::interleaved_f32, 53, 3, 130, 2, 0, true, true, true, 1.0},
        Case{"tiles_and_workers_planes", Layout::x_fastest_f32, 40, 2, 70, 0, 33, false, false, true, 1.0e-9}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(GridFill, RefusesWhatFromAxesRefuses) {
  const double good[3] = {0.0, 1.0, 2.0}, down[3] = {0.0, 2.0, 1.0}, one[1] = {0.0};
  EXPECT_THROW(GridFill(3, 3, 3, good, down, good), std::invalid_argument);
  EXPECT_THROW(GridFill(1, 3, 3, one, good, good), std::invalid_argument);
  EXPECT_THROW(GridFill(3, 3, 3, good, good, nullptr), std::invalid_argument);
  EXPECT_THROW(GridFill(3, 3, 3, good, good, good, 0.0f), std::invalid_argument);
}

TEST(GridFill, RefusesSlabsBeyondTheGridAndAnUnfinishedGrid) {
  const double ax[3] = {0.0, 1.0, 2.0};
  std::vector<float> b(27, 1.0f);
  std::vector<double> d(27, 1.0);
  FillSource s[3];
  for (FillSource& f : s) f.data = b.data(), f.step[0] = 4, f.step[1] = 12, f.step[2] = 36;
  GridFill fill(3, 3, 3, ax, ax, ax);
  EXPECT_THROW(fill.put(s, nullptr, 0, 4, 0, 3), std::invalid_argument);
  EXPECT_THROW(fill.put(s, nullptr, 0, 3, 2, 4), std::invalid_argument);
  FillSource mixed[3] = {s[0], s[1], s[2]};
  mixed[2].type = FillSource::Type::f64;
  mixed[2].data = d.data();
  EXPECT_THROW(fill.put(mixed, nullptr, 0, 3, 0, 3), std::invalid_argument);
  FillSource not_bytes = s[0];
  EXPECT_THROW(fill.put(s, &not_bytes, 0, 3, 0, 3), std::invalid_argument);
  fill.put(s, nullptr, 0, 3, 0, 2);
  EXPECT_THROW(fill.finish(), std::logic_error);  // plane 2 was never given
  fill.put(s, nullptr, 0, 3, 2, 3);
  const Grid g = fill.finish();
  EXPECT_EQ(g.store().vxyzm[4 * 26 + 3], 1.0f);
  EXPECT_THROW(fill.finish(), std::logic_error);
}

// A temporary file that goes with the test.
struct TempFile {
  std::string path;
  int fd = -1;
  explicit TempFile(const std::vector<char>& bytes) {
    char name[] = "/tmp/grid_fill_test.XXXXXX";
    fd = ::mkstemp(name);
    path = name;
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ~TempFile() {
    ::close(fd);
    ::unlink(path.c_str());
  }
};

template <typename T>
void append(std::vector<char>& out, T v, bool swap) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  if (swap) std::reverse(b, b + sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

// The reads straight from a file (one array per component in float32 of this machine's order and
// float64 of the other, vectors, a mask, each after a header) give the grid that put() gives from
// the same values; more points than one read chunk, on two workers.
TEST(GridFill, ReadsFromAFileAsPutGivesThem) {
  const int nx = 70, ny = 61, nz = 67;  // 286,090 points: two chunks of reads
  const std::size_t np = static_cast<std::size_t>(nx) * ny * nz;
  std::vector<double> axis[3];
  const int n[3] = {nx, ny, nz};
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < n[a]; ++i) axis[a].push_back(-5.0 + 0.2 * i + 0.001 * i * i);
  std::vector<float> f[3];
  std::vector<std::uint8_t> mask(np, 1);
  for (int c = 0; c < 3; ++c) f[c].resize(np);
  for (std::size_t p = 0; p < np; ++p) {
    for (int c = 0; c < 3; ++c) f[c][p] = static_cast<float>(std::cos(1e-3 * static_cast<double>(p) * (c + 1)) * 50.0);
    if (p % 977 == 5) mask[p] = 0;
    if (p % 1301 == 7) f[p % 3][p] = std::numeric_limits<float>::quiet_NaN();
  }
  // The file: 16 bytes of header, bx as native float32, by as swapped float64, bz as swapped float32, the
  // vectors (native float32), the mask.
  std::vector<char> bytes(16, 'h');
  const std::int64_t at_bx = 16;
  for (float v : f[0]) append(bytes, v, false);
  const std::int64_t at_by = static_cast<std::int64_t>(bytes.size());
  for (float v : f[1]) append(bytes, static_cast<double>(v), true);
  const std::int64_t at_bz = static_cast<std::int64_t>(bytes.size());
  for (float v : f[2]) append(bytes, v, true);
  const std::int64_t at_vec = static_cast<std::int64_t>(bytes.size());
  for (std::size_t p = 0; p < np; ++p)
    for (int c = 0; c < 3; ++c) append(bytes, f[c][p], false);
  const std::int64_t at_mask = static_cast<std::int64_t>(bytes.size());
  bytes.insert(bytes.end(), mask.begin(), mask.end());
  // The points' coordinates, one record per axis (as float32 of this machine's order), and the same
  // with one y coordinate moved off its axis.
  std::int64_t at_coord[3];
  std::vector<char> moved;
  for (int a = 0; a < 3; ++a) {
    at_coord[a] = static_cast<std::int64_t>(bytes.size());
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          const int idx[3] = {i, j, k};
          const bool off = a == 1 && i == 40 && j == 30 && k == 50;
          append(bytes, static_cast<float>(axis[a][static_cast<std::size_t>(idx[a])] + (off ? 0.05 : 0.0)), false);
          if (off) {
            moved.assign(bytes.end() - 4, bytes.end());
            bytes.resize(bytes.size() - 4);
            append(bytes, static_cast<float>(axis[a][static_cast<std::size_t>(idx[a])]), false);
          }
        }
  }
  const std::int64_t at_moved = at_coord[1] + 4 * (40 + nx * (30 + static_cast<std::int64_t>(ny) * 50));
  TempFile file(bytes);

  FillSource src[3], m;
  for (int c = 0; c < 3; ++c) {
    src[c].data = f[c].data();
    src[c].step[0] = 4, src[c].step[1] = 4 * nx, src[c].step[2] = 4 * static_cast<std::ptrdiff_t>(nx) * ny;
  }
  m.type = FillSource::Type::u8;
  m.data = mask.data();
  m.step[0] = 1, m.step[1] = nx, m.step[2] = static_cast<std::ptrdiff_t>(nx) * ny;
  GridFill put(nx, ny, nz, axis[0].data(), axis[1].data(), axis[2].data(), 1.0f, 2);
  put.put(src, &m, 0, ny, 0, nz);
  Grid ref = put.finish();

  // The components and, in the same pass, the coordinates (on their axes), then the mask.
  using grid3d::FileValues;
  const double* pos[3] = {axis[0].data(), axis[1].data(), axis[2].data()};
  const double tol[3] = {1e-4, 1e-4, 1e-4};
  const FileValues comp_at[3] = {{file.fd, at_bx, FillSource::Type::f32, false},
                                 {file.fd, at_by, FillSource::Type::f64, true},
                                 {file.fd, at_bz, FillSource::Type::f32, true}};
  FileValues coord_at[3];
  for (int a = 0; a < 3; ++a) coord_at[a] = FileValues{file.fd, at_coord[a], FillSource::Type::f32, false};
  GridFill comps(nx, ny, nz, axis[0].data(), axis[1].data(), axis[2].data(), 1.0f, 2);
  EXPECT_EQ(comps.read_components_on_axes(comp_at, coord_at, pos, tol), -1);
  comps.read_mask(FileValues{file.fd, at_mask, FillSource::Type::u8, false});
  Grid got = comps.finish();
  EXPECT_EQ(comps.dropped(), put.dropped());
  EXPECT_GT(put.dropped(), 0);
  expect_same_lookups(got, ref);
  expect_same_grid(got, ref);

  GridFill vecs(nx, ny, nz, axis[0].data(), axis[1].data(), axis[2].data(), 1.0f, 2);
  vecs.read_mask(FileValues{file.fd, at_mask, FillSource::Type::u8, false});  // the mask may come first
  vecs.read_vectors(FileValues{file.fd, at_vec, FillSource::Type::f32, false});
  Grid got_v = vecs.finish();
  expect_same_grid(got_v, ref);

  // One y coordinate moved off its axis.
  ASSERT_EQ(::pwrite(file.fd, moved.data(), 4, at_moved), 4);
  GridFill off(nx, ny, nz, axis[0].data(), axis[1].data(), axis[2].data(), 1.0f, 2);
  EXPECT_EQ(off.read_components_on_axes(comp_at, coord_at, pos, tol), 1);

  // A file cut inside the values.
  GridFill cut(nx, ny, nz, axis[0].data(), axis[1].data(), axis[2].data(), 1.0f, 2);
  const std::int64_t near_end = static_cast<std::int64_t>(bytes.size()) - 100;
  const FileValues cut_at[3] = {{file.fd, near_end, FillSource::Type::f32, false}, comp_at[1], comp_at[2]};
  EXPECT_THROW(cut.read_components_on_axes(cut_at, coord_at, pos, tol), grid3d::FileCutError);
  EXPECT_THROW(cut.finish(), std::logic_error);
}

// An array compressed with zlib block by block (VTK's layout: the block table, then the blocks),
// in blocks that split points, with tables of 4 and 8 bytes in either byte order, gives the grid
// that the same values uncompressed give; a spoilt block or a table that does not fit is refused.
TEST(GridFill, ReadsZlibBlocksAsThePlainValues) {
  const int nx = 70, ny = 61, nz = 67;  // 3.4 MB of vectors: several runs of blocks on two workers
  const std::size_t np = static_cast<std::size_t>(nx) * ny * nz;
  std::vector<double> axis[3];
  const int n[3] = {nx, ny, nz};
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < n[a]; ++i) axis[a].push_back(-3.0 + 0.25 * i);
  for (int wide = 0; wide < 2; ++wide)
    for (int big = 0; big < 2; ++big) {
      std::vector<char> plain;  // the vectors, then the mask
      for (std::size_t p = 0; p < np; ++p)
        for (int c = 0; c < 3; ++c)
          append(plain, static_cast<float>(std::sin(0.001 * static_cast<double>(p) * (c + 1)) * 40.0), big != 0);
      std::vector<char> mask(np);
      for (std::size_t p = 0; p < np; ++p) mask[p] = p % 53 == 4 ? 0 : 1;
      const int hb = wide ? 8 : 4;
      auto entry = [&](std::vector<char>& out, std::uint64_t v) {
        if (wide) {
          append(out, v, big != 0);
        } else {
          append(out, static_cast<std::uint32_t>(v), big != 0);
        }
      };
      // Blocks of 1000 bytes (not a multiple of a 12-byte vector) compressed one by one.
      auto compressed = [&](const std::vector<char>& data, std::vector<char>& out) {
        const std::size_t block = 1000, blocks = (data.size() + block - 1) / block;
        std::vector<std::vector<unsigned char>> parts;
        for (std::size_t b = 0; b < blocks; ++b) {
          const std::size_t len = std::min(block, data.size() - b * block);
          uLongf clen = compressBound(static_cast<uLong>(len));
          std::vector<unsigned char> c(clen);
          EXPECT_EQ(compress2(c.data(), &clen, reinterpret_cast<const Bytef*>(data.data()) + b * block,
                              static_cast<uLong>(len), 6), Z_OK);
          c.resize(clen);
          parts.push_back(c);
        }
        const std::int64_t at = static_cast<std::int64_t>(out.size());
        entry(out, blocks);
        entry(out, block);
        entry(out, data.size() % block);
        for (const auto& c : parts) entry(out, c.size());
        for (const auto& c : parts) out.insert(out.end(), c.begin(), c.end());
        return at;
      };
      std::vector<char> bytes(7, 'h');
      const std::int64_t at_plain = static_cast<std::int64_t>(bytes.size());
      bytes.insert(bytes.end(), plain.begin(), plain.end());
      const std::int64_t at_vec = compressed(plain, bytes);
      const std::int64_t at_mask = compressed(mask, bytes);
      TempFile file(bytes);
      using grid3d::FileValues;
      GridFill ref_fill(nx, ny, nz, axis[0].data(), axis[1].data(), axis[2].data(), 1.0f, 2);
      ref_fill.read_vectors(FileValues{file.fd, at_plain, FillSource::Type::f32, big != 0});
      ref_fill.put_file_run(4, mask.data(), 0, np, FillSource::Type::u8, false);
      Grid ref = ref_fill.finish();
      GridFill z(nx, ny, nz, axis[0].data(), axis[1].data(), axis[2].data(), 1.0f, 2);
      z.read_zlib(FileValues{file.fd, at_vec, FillSource::Type::f32, big != 0}, hb, big != 0, 3);
      z.read_zlib(FileValues{file.fd, at_mask, FillSource::Type::u8, false}, hb, big != 0, 4);
      Grid got = z.finish();
      expect_same_grid(got, ref);
    }
}

TEST(GridFill, RefusesZlibBlocksThatDoNotFit) {
  const double ax[4] = {0.0, 1.0, 2.0, 3.0};
  std::vector<char> data(4 * 4 * 4 * 12, 0);
  std::vector<char> bytes;
  uLongf clen = compressBound(static_cast<uLong>(data.size()));
  std::vector<unsigned char> c(clen);
  ASSERT_EQ(compress2(c.data(), &clen, reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 6),
            Z_OK);
  append(bytes, std::uint32_t{1}, false);
  append(bytes, static_cast<std::uint32_t>(data.size()), false);
  append(bytes, std::uint32_t{0}, false);
  append(bytes, static_cast<std::uint32_t>(clen), false);
  bytes.insert(bytes.end(), c.begin(), c.begin() + static_cast<std::ptrdiff_t>(clen));
  std::vector<char> spoilt = bytes, huge = bytes;
  spoilt[20] = static_cast<char>(spoilt[20] ^ 0x5a);
  huge[15] = static_cast<char>(0x7f);  // the block's compressed size said to be about 2 GB
  const TempFile good(bytes), bad(spoilt), too_big(huge);
  using grid3d::FileValues;
  GridFill other(4, 4, 5, ax, ax, std::vector<double>{0, 1, 2, 3, 4}.data());  // 80 points: the table says 64
  EXPECT_THROW(other.read_zlib(FileValues{good.fd, 0, FillSource::Type::f32, false}, 4, false, 3),
               std::invalid_argument);
  GridFill fill(4, 4, 4, ax, ax, ax);
  EXPECT_THROW(fill.read_zlib(FileValues{bad.fd, 0, FillSource::Type::f32, false}, 4, false, 3), std::invalid_argument);
  EXPECT_THROW(fill.read_zlib(FileValues{too_big.fd, 0, FillSource::Type::f32, false}, 4, false, 3),
               std::invalid_argument);
  GridFill ok(4, 4, 4, ax, ax, ax);
  ok.read_zlib(FileValues{good.fd, 0, FillSource::Type::f32, false}, 4, false, 3);
  EXPECT_EQ(ok.finish().arrays().b[0][63], 0.0f);
}

TEST(GridFill, ChecksFileCoordinatesAgainstTheAxes) {
  const int n[3] = {40, 9, 1200};  // the Z planes span several read chunks
  std::vector<double> axis[3];
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < n[a]; ++i) axis[a].push_back(-2.0 + 0.5 * i * (a + 1));
  const double* pos[3] = {axis[0].data(), axis[1].data(), axis[2].data()};
  const double tol[3] = {1e-6, 1e-6, 1e-6};
  const std::size_t np = static_cast<std::size_t>(n[0]) * n[1] * n[2];
  using grid3d::FileValues;
  for (int swap = 0; swap < 2; ++swap) {
    // The three coordinate records, one after another; they serve as the components too.
    std::vector<char> bytes;
    std::vector<float> c[3];
    for (int a = 0; a < 3; ++a) {
      c[a].resize(np);
      for (int k = 0; k < n[2]; ++k)
        for (int j = 0; j < n[1]; ++j)
          for (int i = 0; i < n[0]; ++i) {
            const int idx[3] = {i, j, k};
            c[a][static_cast<std::size_t>(i) + n[0] * (j + static_cast<std::size_t>(n[1]) * k)] =
                static_cast<float>(axis[a][static_cast<std::size_t>(idx[a])]);
          }
      for (float v : c[a]) append(bytes, v, swap != 0);
    }
    auto values = [&](int fd) {
      std::vector<FileValues> v;
      for (int a = 0; a < 3; ++a)
        v.push_back(FileValues{fd, static_cast<std::int64_t>(4 * np * static_cast<std::size_t>(a)),
                               FillSource::Type::f32, swap != 0});
      return v;
    };
    auto check = [&](const TempFile& f) {
      const std::vector<FileValues> v = values(f.fd);
      GridFill fill(n[0], n[1], n[2], pos[0], pos[1], pos[2], 1.0f, 2);
      return fill.read_components_on_axes(v.data(), v.data(), pos, tol);
    };
    const TempFile good(bytes);
    EXPECT_EQ(check(good), -1);
    for (int a = 0; a < 3; ++a) {
      // One point off its axis value, late in the record.
      std::vector<char> off = bytes;
      std::vector<char> one;
      append(one, c[a][np - 77] + 0.25f, swap != 0);
      std::memcpy(off.data() + 4 * (np * static_cast<std::size_t>(a) + np - 77), one.data(), 4);
      const TempFile moved(off);
      EXPECT_EQ(check(moved), a);
    }
    std::vector<char> short_bytes(bytes.begin(), bytes.end() - 4);
    const TempFile cut(short_bytes);
    EXPECT_THROW(check(cut), grid3d::FileCutError);
  }
}

// The checks run whole vectors of values at a time and the rest one by one: a fault is found in
// every lane and in the rest, in 32- and 64-bit values.
TEST(GridFill, FindsAFaultAtEveryPositionOfARun) {
  const int nx = 37, ny = 3, nz = 2;
  std::vector<double> axis[3];
  const int n[3] = {nx, ny, nz};
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < n[a]; ++i) axis[a].push_back(-3.0 + 0.25 * i + 0.01 * i * i);
  const std::size_t np = static_cast<std::size_t>(nx) * ny * nz;
  auto coordinates = [&](int a) {
    std::vector<double> c(np);
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          const int idx[3] = {i, j, k};
          c[static_cast<std::size_t>(i) + nx * (j + static_cast<std::size_t>(ny) * k)] =
              axis[a][static_cast<std::size_t>(idx[a])];
        }
    return c;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (FillSource::Type type : {FillSource::Type::f32, FillSource::Type::f64})
    for (int a = 0; a < 3; ++a) {
      const std::vector<double> c = coordinates(a);
      auto on_axis = [&](std::size_t at, double value) {
        std::vector<char> bytes;
        for (std::size_t p = 0; p < np; ++p) {
          const double v = p == at ? value : c[p];
          if (type == FillSource::Type::f32) append(bytes, static_cast<float>(v), false);
          else append(bytes, v, false);
        }
        const std::ptrdiff_t size = type == FillSource::Type::f32 ? 4 : 8;
        FillSource s;
        s.type = type;
        s.data = bytes.data();
        s.step[0] = size, s.step[1] = size * nx, s.step[2] = size * nx * ny;
        return grid3d::coordinates_on_axis(s, nx, ny, nz, a, axis[a].data(), 0, 0, 1e-6);
      };
      EXPECT_TRUE(on_axis(np, 0.0));
      for (int i = 0; i < nx; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) + nx * (1 + static_cast<std::size_t>(ny));  // row j 1, plane 1
        EXPECT_FALSE(on_axis(at, c[at] + 0.125)) << "axis " << a << " i " << i;
        EXPECT_FALSE(on_axis(at, nan)) << "axis " << a << " i " << i;
      }
    }
  // A value that is not finite at any point of a run of values is taken as without data.
  for (std::size_t at = 0; at < np; ++at) {
    std::vector<float> v(np, 1.5f);
    v[at] = at % 2 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
    GridFill fill(nx, ny, nz, axis[0].data(), axis[1].data(), axis[2].data(), 1.0f, 1);
    const std::vector<float> ones(np, 1.0f);
    fill.put_file_run(0, ones.data(), 0, np, FillSource::Type::f32, false);
    fill.put_file_run(1, v.data(), 0, np, FillSource::Type::f32, false);
    fill.put_file_run(2, ones.data(), 0, np, FillSource::Type::f32, false);
    fill.finish();
    EXPECT_EQ(fill.dropped(), 1) << "point " << at;
  }
}

}  // namespace
