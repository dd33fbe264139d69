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
//   dipole_ring the dipole plus the field of a ring current: a tube of current around the Z axis
//              at rho = 5 RE in the equatorial plane, about 1 RE thick, that weakens the field
//              by 80 nT at its centre (the dipole's 240 nT there) and strengthens it beyond;
//              every line stays closed.  Its part beyond the dipole varies on the scale of a few
//              cells of a 0.25 RE grid, so that interpolating it is not trivial.
//
// The three fields are axisymmetric about Z and given by a flux function psi(rho, z)
// (nT RE^2; rho = sqrt(x^2 + y^2)):  B_rho = -(1/rho) dpsi/dz, B_z = (1/rho) dpsi/drho, B_phi = 0,
// i.e. B = grad psi x grad phi: divergence-free, and psi is constant along every field line.
//   dipole  psi = M rho^2 / r^3 with M = -30000 (the moment along -z)
//   uniform psi = bz rho^2 / 2
//   ring    psi = A rho^2 exp(-((rho - R)^2 + z^2) / (2 w^2)), A = -40 nT, R = 5 RE, w = 1 RE:
//           B_rho = A E z rho / w^2, B_z = A E (2 - rho (rho - R) / w^2), E the exponential.
// analytic_field() and flux_function() give them exactly, in double precision, at any point
// (the dipole also inside 1 RE; not finite at the origin).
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

#include "common/names.hpp"
#include "read_3D_grid/grid.hpp"

namespace grid3d {

enum class SampleModel { dipole, dipole_bz, dipole_ring };
inline constexpr flcommon::EnumName<SampleModel> kSampleModelNames[] = {
    {SampleModel::dipole, "dipole"}, {SampleModel::dipole_bz, "dipole_bz"}, {SampleModel::dipole_ring, "dipole_ring"}};

// The ring current's constants (see above).
inline constexpr double kRingA = -40.0;  // nT
inline constexpr double kRingR = 5.0;    // RE
inline constexpr double kRingW = 1.0;    // RE
// The sample dipole's moment along z (nT RE^3): 30000 nT at 1 RE on the equator, northward.
inline constexpr double kSampleMoment = -30000.0;

// The model of a name ("dipole", "dipole_bz", "dipole_ring"); false for any other name.
inline bool sample_model(std::string_view name, SampleModel& m) {
  const auto v = flcommon::value_in(kSampleModelNames, name);
  if (v) m = *v;
  return v.has_value();
}

// Centre of cell i (from 0) of n cells on -20..20.
inline float sample_axis(std::int32_t i, std::int32_t n) {
  const float d = (20.0f - -20.0f) / static_cast<float>(n);
  return (static_cast<float>(i) * d + -20.0f) + d * 0.5f;
}

// The ring current's field at (x, y, z) (RE) into b (nT), double precision.
inline void ring_field(double x, double y, double z, double b[3]) {
  const double rho = std::sqrt(x * x + y * y);
  const double w2 = kRingW * kRingW;
  const double e = std::exp(-((rho - kRingR) * (rho - kRingR) + z * z) / (2.0 * w2));
  const double f = kRingA * e * z / w2;  // B_rho / rho
  b[0] = f * x;
  b[1] = f * y;
  b[2] = kRingA * e * (2.0 - rho * (rho - kRingR) / w2);
}

// The exact field of a model at p (RE) into b (nT), double precision; bz0: the uniform Bz of
// dipole_bz (unused by the others).
inline void analytic_field(SampleModel m, double bz0, const double p[3], double b[3]) {
  const double x = p[0], y = p[1], z = p[2];
  const double r2 = x * x + y * y + z * z;
  const double r = std::sqrt(r2);
  const double inv_r5 = 1.0 / (r2 * r2 * r);
  // (3 (m.r) r - m r^2) / r^5 with m = (0, 0, M).
  const double mr = kSampleMoment * z;
  b[0] = 3.0 * mr * x * inv_r5;
  b[1] = 3.0 * mr * y * inv_r5;
  b[2] = (3.0 * mr * z - kSampleMoment * r2) * inv_r5;
  if (m == SampleModel::dipole_bz) b[2] += bz0;
  if (m == SampleModel::dipole_ring) {
    double q[3];
    ring_field(x, y, z, q);
    for (int a = 0; a < 3; ++a) b[a] += q[a];
  }
}

// The flux function psi (nT RE^2) of a model at p (RE): constant along each field line.
inline double flux_function(SampleModel m, double bz0, const double p[3]);

// analytic_field (flux = false: 3 values a point) or flux_function (flux = true: 1 value) at n
// points p (3 n values) into out.
inline void analytic_values(SampleModel m, double bz0, const double* p, std::int64_t n, bool flux, double* out) {
  for (std::int64_t q = 0; q < n; ++q) {
    if (flux) {
      out[q] = flux_function(m, bz0, p + 3 * q);
    } else {
      analytic_field(m, bz0, p + 3 * q, out + 3 * q);
    }
  }
}

inline double flux_function(SampleModel m, double bz0, const double p[3]) {
  const double rho2 = p[0] * p[0] + p[1] * p[1];
  const double r2 = rho2 + p[2] * p[2];
  double psi = kSampleMoment * rho2 / (r2 * std::sqrt(r2));
  if (m == SampleModel::dipole_bz) psi += 0.5 * bz0 * rho2;
  if (m == SampleModel::dipole_ring) {
    const double rho = std::sqrt(rho2);
    psi += kRingA * rho2 *
           std::exp(-((rho - kRingR) * (rho - kRingR) + p[2] * p[2]) / (2.0 * kRingW * kRingW));
  }
  return psi;
}

struct SamplePoint {
  float bx = 0.0f, by = 0.0f, bz = 0.0f, b0 = 0.0f;
  std::int32_t nval = 0;
};

// The field of the model at (x, y, z), as the sample files hold it: 32-bit arithmetic for the
// dipole and the uniform field (the files of dipole and dipole_bz depend on these bits), the
// ring's part in double precision rounded to 32 bits and added; bz0 is the uniform Bz of
// dipole_bz (unused by the others).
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
  if (m == SampleModel::dipole_ring) {
    // The ring's part in double precision, added to the dipole's 32-bit values.
    double q[3];
    ring_field(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z), q);
    s.bx = s.bx + static_cast<float>(q[0]);
    s.by = s.by + static_cast<float>(q[1]);
    s.bz = s.bz + static_cast<float>(q[2]);
  }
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
