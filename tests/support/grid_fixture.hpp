// Helpers of the grid and program tests: temporary directories, grid files and captured runs.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <cstring>

#include "common/stop.hpp"
#include "read_3D_grid/dim_grid.hpp"

namespace fltest {

inline std::filesystem::path temp_dir(const std::string& tag) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("fl_" + tag + "_XXXXXX")).string();
  char* d = ::mkdtemp(tmpl.data());
  EXPECT_NE(d, nullptr);
  return std::filesystem::path(tmpl);
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A grid file of a field given per point position (cell centres of the -20..20 cube).
// field(x, y, z, bx, by, bz) returns the count nval for the point.
inline std::string grid_text(int nx, int ny, int nz, int nbvec,
                             const std::function<int(float, float, float, float&, float&, float&)>& field) {
  std::string s = std::to_string(nx) + " " + std::to_string(ny) + " " + std::to_string(nz) + " " +
                  std::to_string(nbvec) + "\n";
  const float dx = 40.0f / static_cast<float>(nx), dy = 40.0f / static_cast<float>(ny),
              dz = 40.0f / static_cast<float>(nz);
  char buf[256];
  for (int i = 1; i <= nx; ++i)
    for (int j = 1; j <= ny; ++j)
      for (int k = 1; k <= nz; ++k) {
        const float x = (static_cast<float>(i - 1) * dx + -20.0f) + dx * 0.5f;
        const float y = (static_cast<float>(j - 1) * dy + -20.0f) + dy * 0.5f;
        const float z = (static_cast<float>(k - 1) * dz + -20.0f) + dz * 0.5f;
        float bx = 0.0f, by = 0.0f, bz = 0.0f;
        const int n = field(x, y, z, bx, by, bz);
        if (nbvec == 4)
          std::snprintf(buf, sizeof buf, "%.7g %.7g %.7g 0.0 %d\n", static_cast<double>(bx),
                        static_cast<double>(by), static_cast<double>(bz), n);
        else
          std::snprintf(buf, sizeof buf, "%.7g %.7g %.7g 0.0 1.0 2.0 3.0 %d\n", static_cast<double>(bx),
                        static_cast<double>(by), static_cast<double>(bz), n);
        s += buf;
      }
  return s;
}

// A centred Earth-like dipole (moment along -z): 30000 nT northward at 1 RE on the equator; no
// data inside 1 RE.
inline int dipole(float x, float y, float z, float& bx, float& by, float& bz) {
  const double xd = x, yd = y, zd = z;
  const double r = std::sqrt(xd * xd + yd * yd + zd * zd);
  if (r < 1.0) return 0;
  const double mr = -zd / r;  // m = (0, 0, -1)
  const double f = 30000.0 / (r * r * r);
  bx = static_cast<float>(f * 3.0 * mr * xd / r);
  by = static_cast<float>(f * 3.0 * mr * yd / r);
  bz = static_cast<float>(f * (3.0 * mr * zd / r + 1.0));
  return 1;
}

// Run fn with stdout captured and stops/failures thrown; returns the captured text.
inline std::string captured(const std::function<void()>& fn, flcommon::StopSignal* stop = nullptr) {
  auto old_stop = flcommon::set_stop_handler(flcommon::throwing_stop_handler);
  auto old_err = flcommon::set_error_handler(flcommon::throwing_error_handler);
  testing::internal::CaptureStdout();
  try {
    fn();
  } catch (const flcommon::StopSignal& s) {
    if (stop != nullptr) *stop = s;
  }
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  flcommon::set_stop_handler(old_stop);
  flcommon::set_error_handler(old_err);
  return out;
}

// An integer right-aligned in 3 characters.
inline std::string fixed3(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%3d", v);
  return b;
}

}  // namespace fltest
