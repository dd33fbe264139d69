// Analytic sample fields for trying the field-line program: the values that the tool make_grid
// writes to a grid file, and the same grid as a value without a file.
//
// Point (i, j, k), from 0, is the centre of cell (i, j, k) of the -20..20 RE cube cut into
// nx x ny x nz equal cells: x = (i dx + (-20)) + dx / 2 with dx = 40 / nx, in 32-bit floats as the
// program places its grid points.  Fields in nT:
//   dipole     Earth-centred dipole with its moment along -z, 30000 nT at 1 RE on the equator
//              (northward there, like the Earth's): B = 30000 / r^3 (3 (m.u) u - m), m = (0, 0, -1),
//              u = r / |r|.  Points inside 1 RE have no data: values 0, nval 0.
//   dipole_bz  the dipole plus a uniform field (0, 0, bz): with bz < 0 the field has a neutral ring
//              on the equator and both closed and open lines.
// v0 is |B| and nval 1 where there are data.
//
// A file holds each value as text, in the shortest form that reads back to the same float, and
// zero as "0" (so a negative zero reads back as +0).  sample_value() is that text;
// sample_grid() gives every value as the grid reader reads it back from there.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "read_3D_grid/grid.hpp"

namespace grid3d {

enum class SampleModel { dipole, dipole_bz };

// The model of a name ("dipole", "dipole_bz"); false for any other name.
inline bool sample_model(std::string_view name, SampleModel& m) {
  if (name == "dipole") {
    m = SampleModel::dipole;
    return true;
  }
  if (name == "dipole_bz") {
    m = SampleModel::dipole_bz;
    return true;
  }
  return false;
}

// Centre of cell i (from 0) of n cells on -20..20.
inline float sample_axis(std::int32_t i, std::int32_t n) {
  const float d = (20.0f - -20.0f) / static_cast<float>(n);
  return (static_cast<float>(i) * d + -20.0f) + d * 0.5f;
}

struct SamplePoint {
  float bx = 0.0f, by = 0.0f, bz = 0.0f, b0 = 0.0f;
  std::int32_t nval = 0;
};

// The field of the model at (x, y, z); bz0 is the uniform Bz of dipole_bz (unused for dipole).
inline SamplePoint sample_point(SampleModel m, float bz0, float x, float y, float z) {
  SamplePoint s;
  const float r2 = x * x + y * y + z * z;
  const float r = std::sqrt(r2);
  if (!(r >= 1.0f)) return s;
  const float add = m == SampleModel::dipole_bz ? bz0 : 0.0f;
  // m = (0, 0, -1): m.u = -z/r, and 3 (m.u) u - m = (3 mu ux, 3 mu uy, 3 mu uz + 1).
  const float ux = x / r;
  const float uy = y / r;
  const float uz = z / r;
  const float mu = -uz;
  const float scale = 30000.0f / (r2 * r);
  s.bx = scale * (3.0f * mu * ux);
  s.by = scale * (3.0f * mu * uy);
  s.bz = scale * (3.0f * mu * uz + 1.0f) + add;
  s.b0 = std::sqrt(s.bx * s.bx + s.by * s.by + s.bz * s.bz);
  s.nval = 1;
  return s;
}

// The text of a value in the file: the shortest form that reads back to v, "0" for either zero.
// Writes at most 16 characters at p; returns the end.
inline char* sample_value(char* p, char* end, float v) {
  if (v == 0.0f) {
    *p++ = '0';
    return p;
  }
  return std::to_chars(p, end, v).ptr;
}

// The sample grid of nx x ny x nz points as read back from make_grid's file (4 values per point),
// with lookup radius rint.  threads: workers for the row flags (0: all cores).
//   Throws std::invalid_argument for a size below 1 or above 2147483647 points, bz0 not finite,
//   rint not finite or <= 0; GridError(allocation) when memory cannot be had.
Grid sample_grid(SampleModel m, std::int32_t nx, std::int32_t ny, std::int32_t nz, float bz0, float rint = 1.0f,
                 int threads = 0);

}  // namespace grid3d
