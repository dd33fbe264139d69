// Trace one field line through a gridded field model: a small dipole grid written here, or the
// grid file given as the first argument (the format of comp_field_lines_XZ's grids).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "read_3D_grid/dim_grid.hpp"
#include "trace_KV/tracer.hpp"

// A 40-per-axis grid of an Earth dipole (30000 nT at 1 RE on the equator, no data inside 1 RE):
// the header "nx ny nz 4", then "bx by bz b0 nval" per point, X slowest and Z fastest, at the
// cell centres of the cube -20..+20 RE.
static std::string write_dipole_grid() {
  const std::string path =
      (std::filesystem::temp_directory_path() / "dededudo_example_grid.dat").string();
  std::FILE* out = std::fopen(path.c_str(), "w");
  const int n = 40;
  std::fprintf(out, "%d %d %d 4\n", n, n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        const double x = i - 19.5, y = j - 19.5, z = k - 19.5, r = std::sqrt(x * x + y * y + z * z);
        const double b = 30000.0 / (r * r * r), f = -3.0 * b * z / (r * r);  // moment along -z
        std::fprintf(out, "%.7g %.7g %.7g 0 %d\n", f * x, f * y, f * z + b, r < 1.0 ? 0 : 1);
      }
  std::fclose(out);
  return path;
}

int main(int argc, char** argv) {
  const std::string grid = argc > 1 ? argv[1] : write_dipole_grid();
  grid3d::read_3d_grid(1, grid);  // prints its progress; refuses an unreadable file
  grid3d::alloc_grid1d();
  grid3d::rweigh.rint = 1.0f;  // lookup radius (RE), as the program uses

  // Both half-lines from (6, 0, 0) RE, down to the inner sphere of 1 RE.
  std::vector<float> xx(1000), yy(1000), zz(1000);
  for (float dir : {1.0f, -1.0f}) {
    std::int32_t l = 0;
    tracekv::trace_kv(6.0f, 0.0f, 0.0f, dir, 1.0f, xx, yy, zz, l);
    std::printf("dir %+.0f: %d points, ends at (%.3f, %.3f, %.3f) RE\n", static_cast<double>(dir), l,
                static_cast<double>(xx[l - 1]), static_cast<double>(yy[l - 1]),
                static_cast<double>(zz[l - 1]));
  }
  return 0;
}
