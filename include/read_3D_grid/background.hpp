// Background fields that the accurate lookups keep apart from the interpolation.
//
// Near the Earth the field falls as r^-3 and changes by half its value over one cell of a 0.25 RE
// grid at 1.3 RE: no interpolation of the total field is accurate there.  A grid may therefore
// carry a background field: the accurate lookups (interpolate.hpp) interpolate the grid's values
// minus the background, and add the background at the point exactly.
//
// A background is an Earth-centred dipole plus a uniform field:
//   B(r) = (3 (m . r) r - m |r|^2) / |r|^5 + u      (nT; r in RE; m in nT RE^3; u in nT)
// so that |m| is the field on the dipole's equator at 1 RE: the Earth's moment points to the
// southern geomagnetic pole and m = (0, 0, -30000) gives 30000 nT northward at 1 RE on the
// equator, the sample grids' dipole.
//
// Kinds: none; dipole (a moment given by the caller); library (the dipole of the coordinate
// library at the grid's instant, turned into the grid's frame, library_background()); fit (a
// dipole, optionally with a uniform field, fitted by least squares to the grid's own values near
// its inner boundary, fit_background()).
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "common/names.hpp"

namespace grid3d {

class Grid;

enum class BackgroundKind : std::int8_t { none = 0, dipole = 1, library = 2, fit = 3 };
inline constexpr flcommon::EnumName<BackgroundKind> kBackgroundKindNames[] = {
    {BackgroundKind::none, "none"},
    {BackgroundKind::dipole, "dipole"},
    {BackgroundKind::library, "library"},
    {BackgroundKind::fit, "fit"}};

// "none", "dipole", "library", "fit" and back; std::invalid_argument naming the text otherwise.
BackgroundKind parse_background_kind(std::string_view name);
const char* background_kind_name(BackgroundKind k);

struct Background {
  BackgroundKind kind = BackgroundKind::none;
  double moment[3] = {0.0, 0.0, 0.0};   // nT RE^3
  double uniform[3] = {0.0, 0.0, 0.0};  // nT
  // A fit's record (zeros for the other kinds):
  std::int64_t fit_points = 0;  // grid points used
  double fit_r_min = 0.0;       // their radius range (RE): the innermost point with data ...
  double fit_r_max = 0.0;       // ... and that plus the shell width
  double fit_rms = 0.0;         // root mean square of |B - fitted B| over them (nT)
  double fit_rms_field = 0.0;   // root mean square of |B| over them (nT)
  // The decision of the rule "auto" (auto_background()): whether this background came from it,
  // and why it was kept or turned down (a static text).  A turned-down grid has kind none and,
  // when a fit was made, the fit's record above.
  bool automatic = false;
  const char* decision = "";
};

// The rule "auto": keep a fitted dipole apart when the grid holds an Earth.  The grid's innermost
// data must lie within kAutoInnerRadius of the origin; a dipole plus a uniform field is fitted on
// the shell of width kAutoShell from there (fit_background()); the fit is kept when its residual
// (rms |B - fitted B|) is at most kAutoResidual of the rms field over the shell, the fitted
// dipole's equatorial field at the innermost radius is at least as strong as the uniform part,
// and the moment is at most kAutoMaxMoment (above it the grid's lengths are likely km, not RE).
// Otherwise none, with the reason.
constexpr double kAutoInnerRadius = 5.0;    // RE
constexpr double kAutoShell = 1.0;          // RE
constexpr double kAutoResidual = 0.05;      // of the rms field
constexpr double kAutoMaxMoment = 1.0e7;    // nT RE^3 (the Earth's: about 3e4)

// The background field at p (RE) into b (nT).  At the dipole's centre the field is not finite.
inline void background_field(const Background& bg, const double p[3], double b[3]) {
  const double r2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  const double mr = bg.moment[0] * p[0] + bg.moment[1] * p[1] + bg.moment[2] * p[2];
  const double inv_r2 = 1.0 / r2;
  const double inv_r3 = inv_r2 / std::sqrt(r2);
  const double s = 3.0 * mr * inv_r2;
  for (int a = 0; a < 3; ++a) b[a] = (s * p[a] - bg.moment[a]) * inv_r3 + bg.uniform[a];
}

// A dipole background of moment m (nT RE^3).  std::invalid_argument when m is not finite.
Background dipole_background(const double m[3]);

// The Earth's dipole of the coordinate library at the grid's instant, in the grid's frame: the
// axis of dededudo's dipole (its table of the northern geomagnetic pole, sun_dipole.hpp), turned
// from GEO into the grid's frame by dededudo's transformations at the grid's instant
// (time_params, frames.hpp), with the moment -b0 times that axis (b0: the equatorial field at
// 1 RE, nT; the library gives the axis, not the strength: 30000 nT by default, the sample grids'
// dipole).  Throws std::invalid_argument when the grid has no instant, when the instant is outside
// the library's years 1901..2099 (its message), or when b0 is not finite and > 0.
Background library_background(const Grid& g, double b0 = 30000.0);

// A dipole (and, with_uniform, a uniform field) fitted by linear least squares to the grid's own
// values at the points with data whose radius lies between r_min, the radius of the innermost
// point with data, and r_min + shell (RE).  The three moment components (and the three uniform
// ones) solve the normal equations in double precision; every point counts with weight 1, so
// the points nearest the boundary, where the dipole dominates, weigh most.  The dipole is
// centred on the origin.  Throws std::invalid_argument for an empty grid, shell not finite or
// <= 0, or fewer than 6 (with_uniform: 12) points in the shell, or equations that do not fix the
// unknowns (the points in one plane through the origin).
Background fit_background(const Grid& g, double shell = 1.0, bool with_uniform = false);

// The rule "auto" on grid g: a fit background (automatic, decision "kept: ...") or none
// (automatic, decision: why not).  Never throws for a grid that has points; std::invalid_argument
// for an empty grid.  Cancellation (flcommon) ends it like the fit.
Background auto_background(const Grid& g);

}  // namespace grid3d
