// Background fields of the accurate lookups: a given dipole, the coordinate library's dipole at the
// grid's instant and frame, and a dipole fitted to the grid's own values near its inner boundary.
#include "read_3D_grid/background.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/cancel.hpp"
#include "common/refusal.hpp"
#include "dededudo/arrays.hpp"
#include "dededudo/frames.hpp"
#include "dededudo/time_param.hpp"
#include "read_3D_grid/grid.hpp"

namespace grid3d {

BackgroundKind parse_background_kind(std::string_view name) {
  if (const auto k = flcommon::value_in(kBackgroundKindNames, name)) return *k;
  throw std::invalid_argument("unknown background \"" + std::string(name) + "\" (" +
                              flcommon::names_of(kBackgroundKindNames) + ")");
}

const char* background_kind_name(BackgroundKind k) {
  const char* name = flcommon::name_in(kBackgroundKindNames, k);
  return name != nullptr ? name : "?";
}

Background dipole_background(const double m[3]) {
  Background bg;
  bg.kind = BackgroundKind::dipole;
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(m[a])) throw std::invalid_argument("background: the dipole moment must be finite");
    bg.moment[a] = m[a];
  }
  return bg;
}

Background library_background(const Grid& g, double b0) {
  if (!std::isfinite(b0) || !(b0 > 0.0))
    throw std::invalid_argument("background: the library dipole's equatorial field b0 must be finite and above 0, got " +
                                std::to_string(b0));
  if (!g.time())
    throw std::invalid_argument("background: the library dipole needs the grid's instant, and this grid has none");
  // The grid's instant as the library's date and time of day (whole seconds): every instant of
  // the library's years, 1901-01-01T00:00:00 .. 2099-12-31T23:59:59, is accepted, its ends too.
  const dededudo::Instant t = dededudo::instant_from_unix(*g.time());
  if (!dededudo::instant_valid(t))
    throw std::invalid_argument("background: the grid's instant " + instant_text(t) +
                                " lies outside the library's years 1901..2099");
  dededudo::TimeParams tp;
  try {
    tp = dededudo::time_params(t.year, t.month, t.day, t.hour, t.minute, t.second);
  } catch (const flcommon::Refusal& r) {
    throw std::invalid_argument(std::string("background: the library refuses the grid's instant: ") + r.what());
  }
  float gx, gy, gz, d[3];
  dededudo::g_gei_geo_dipole_dir(tp, gx, gy, gz, d[0], d[1], d[2]);
  float e[3] = {d[0], d[1], d[2]};
  const std::string& f = g.frame();
  if (f == "gsm") {
    dededudo::t_geo_to_gsm(tp, d[0], d[1], d[2], e[0], e[1], e[2]);
  } else if (f == "sm") {
    dededudo::t_geo_to_sm(tp, d[0], d[1], d[2], e[0], e[1], e[2]);
  } else if (f == "gse") {
    dededudo::t_geo_to_gse(tp, d[0], d[1], d[2], e[0], e[1], e[2]);
  }
  // The 32-bit axis made a unit vector again in double precision.
  const double ed[3] = {static_cast<double>(e[0]), static_cast<double>(e[1]), static_cast<double>(e[2])};
  const double n = std::sqrt(ed[0] * ed[0] + ed[1] * ed[1] + ed[2] * ed[2]);
  Background bg;
  bg.kind = BackgroundKind::library;
  for (int a = 0; a < 3; ++a) bg.moment[a] = -b0 * ed[a] / n;
  return bg;
}

namespace {
// Solve the n x n system a x = y (a row after row) by Gaussian elimination with partial pivoting;
// false when a pivot vanishes against the matrix's size.
bool solve(int n, double* a, double* y, double* x) {
  double scale = 0.0;
  for (int i = 0; i < n * n; ++i) scale = std::fmax(scale, std::fabs(a[i]));
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[piv * n + c])) piv = r;
    if (!(std::fabs(a[piv * n + c]) > 1.0e-12 * scale)) return false;
    if (piv != c) {
      for (int k = 0; k < n; ++k) std::swap(a[c * n + k], a[piv * n + k]);
      std::swap(y[c], y[piv]);
    }
    for (int r = c + 1; r < n; ++r) {
      const double f = a[r * n + c] / a[c * n + c];
      for (int k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
      y[r] -= f * y[c];
    }
  }
  for (int c = n - 1; c >= 0; --c) {
    double s = y[c];
    for (int k = c + 1; k < n; ++k) s -= a[c * n + k] * x[k];
    x[c] = s / a[c * n + c];
  }
  return true;
}

// The dipole's field per unit moment component at p: D[a][b] = (3 p_a p_b - r^2 delta_ab) / r^5.
void dipole_matrix(const double p[3], double d[3][3]) {
  const double r2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  const double inv_r5 = 1.0 / (r2 * r2 * std::sqrt(r2));
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) d[a][b] = (3.0 * p[a] * p[b] - (a == b ? r2 : 0.0)) * inv_r5;
}
}  // namespace

Background fit_background(const Grid& g, double shell, bool with_uniform) {
  if (g.empty()) throw std::invalid_argument("background fit: the grid has no points");
  if (!std::isfinite(shell) || !(shell > 0.0))
    throw std::invalid_argument("background fit: the shell width must be finite and above 0, got " +
                                std::to_string(shell));
  const std::vector<double>& px = g.axis(0).pos;
  const std::vector<double>& py = g.axis(1).pos;
  const std::vector<double>& pz = g.axis(2).pos;
  const std::int32_t nx = g.nx(), ny = g.ny(), nz = g.nz();
  auto has = [&](std::int32_t i, std::int32_t j, std::int32_t k) {
    float v[3];
    return g.point_value(i, j, k, v);
  };
  // The innermost point with data (off the origin).
  double r2_min = INFINITY;
  for (std::int32_t i = 0; i < nx; ++i) {
    flcommon::throw_if_cancelled();  // a face's interrupt ends the fit between planes
    for (std::int32_t j = 0; j < ny; ++j)
      for (std::int32_t k = 0; k < nz; ++k) {
        if (!has(i, j, k)) continue;
        const double r2 = px[i] * px[i] + py[j] * py[j] + pz[k] * pz[k];
        if (r2 > 0.0 && r2 < r2_min) r2_min = r2;
      }
  }
  if (!std::isfinite(r2_min)) throw std::invalid_argument("background fit: the grid has no point with data");
  const double r_min = std::sqrt(r2_min);
  const double r_max = r_min + shell;
  const double r2_max = r_max * r_max;
  // fn(p, values) for the points with data within the shell, in the grid's order, with a poll of
  // the cancellation flag between planes.
  // Only the index ranges whose coordinates lie within r_max of 0 can hold such points.
  auto within = [&](const std::vector<double>& x, std::int32_t& a, std::int32_t& b) {
    a = static_cast<std::int32_t>(std::lower_bound(x.begin(), x.end(), -r_max) - x.begin());
    b = static_cast<std::int32_t>(std::upper_bound(x.begin(), x.end(), r_max) - x.begin());
  };
  std::int32_t i0, i1, j0, j1, k0, k1;
  within(px, i0, i1);
  within(py, j0, j1);
  within(pz, k0, k1);
  auto for_shell_points = [&](auto fn) {
    for (std::int32_t i = i0; i < i1; ++i) {
      flcommon::throw_if_cancelled();
      for (std::int32_t j = j0; j < j1; ++j)
        for (std::int32_t k = k0; k < k1; ++k) {
          const double p[3] = {px[i], py[j], pz[k]};
          const double r2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
          float v[3];
          if (!(r2 > 0.0 && r2 <= r2_max) || !g.point_value(i, j, k, v)) continue;
          fn(p, v);
        }
    }
  };
  const int nu = with_uniform ? 6 : 3;
  double ata[36] = {0.0}, atb[6] = {0.0};
  std::int64_t used = 0;
  double sum_b2 = 0.0;
  for_shell_points([&](const double p[3], const float* v) {
    double d[3][3];
    dipole_matrix(p, d);
    // Rows of the design matrix: component a depends on m through D[a][.] and on u_a.
    for (int a = 0; a < 3; ++a) {
      double row[6] = {d[a][0], d[a][1], d[a][2], 0.0, 0.0, 0.0};
      if (with_uniform) row[3 + a] = 1.0;
      const double bval = static_cast<double>(v[a]);
      for (int r = 0; r < nu; ++r) {
        atb[r] += row[r] * bval;
        for (int c = 0; c < nu; ++c) ata[r * nu + c] += row[r] * row[c];
      }
      sum_b2 += bval * bval;
    }
    ++used;
  });
  if (used < 2 * nu)
    throw std::invalid_argument("background fit: " + std::to_string(used) + " grid points with data lie within " +
                                std::to_string(shell) + " RE of the innermost one; at least " +
                                std::to_string(2 * nu) + " are needed");
  double x[6] = {0.0};
  if (!solve(nu, ata, atb, x))
    throw std::invalid_argument("background fit: the points near the inner boundary do not fix the dipole");
  Background bg;
  bg.kind = BackgroundKind::fit;
  for (int a = 0; a < 3; ++a) {
    bg.moment[a] = x[a];
    bg.uniform[a] = with_uniform ? x[3 + a] : 0.0;
  }
  // The misfit over the same points.
  double sum_r2 = 0.0;
  for_shell_points([&](const double p[3], const float* v) {
    double b[3];
    background_field(bg, p, b);
    for (int a = 0; a < 3; ++a) {
      const double e = static_cast<double>(v[a]) - b[a];
      sum_r2 += e * e;
    }
  });
  bg.fit_points = used;
  bg.fit_r_min = r_min;
  bg.fit_r_max = r_max;
  bg.fit_rms = std::sqrt(sum_r2 / static_cast<double>(used));
  bg.fit_rms_field = std::sqrt(sum_b2 / static_cast<double>(used));
  return bg;
}

Background auto_background(const Grid& g) {
  if (g.empty()) throw std::invalid_argument("background auto: the grid has no points");
  Background none;
  none.automatic = true;
  Background fit;
  try {
    fit = fit_background(g, kAutoShell, true);
  } catch (const std::invalid_argument&) {
    // No data, too few points near the innermost one, or points that do not fix a dipole.
    none.decision = "none: too few points with data near the innermost one to fit a dipole";
    return none;
  }
  none.fit_points = fit.fit_points;
  none.fit_r_min = fit.fit_r_min;
  none.fit_r_max = fit.fit_r_max;
  none.fit_rms = fit.fit_rms;
  none.fit_rms_field = fit.fit_rms_field;
  for (int a = 0; a < 3; ++a) {
    none.moment[a] = fit.moment[a];
    none.uniform[a] = fit.uniform[a];
  }
  const double m = std::sqrt(fit.moment[0] * fit.moment[0] + fit.moment[1] * fit.moment[1] + fit.moment[2] * fit.moment[2]);
  const double u = std::sqrt(fit.uniform[0] * fit.uniform[0] + fit.uniform[1] * fit.uniform[1] +
                             fit.uniform[2] * fit.uniform[2]);
  const double r = fit.fit_r_min;
  if (r > kAutoInnerRadius) {
    none.decision = "none: no data within 5 RE of the origin (no Earth in the grid)";
  } else if (!(fit.fit_rms_field > 0.0)) {
    none.decision = "none: the field is zero near the innermost data";
  } else if (!(fit.fit_rms <= kAutoResidual * fit.fit_rms_field)) {
    none.decision = "none: a centred dipole does not explain the innermost data (residual above 5 %)";
  } else if (!(m / (r * r * r) >= u)) {
    none.decision = "none: the innermost data is a uniform field, not a dipole";
  } else if (!(m <= kAutoMaxMoment)) {
    none.decision = "none: the fitted moment is implausible (are the grid's lengths in km, not RE?)";
  } else {
    fit.automatic = true;
    fit.decision = "kept: a centred dipole explains the innermost data";
    return fit;
  }
  return none;  // with the fit that was turned down (a none background does not use it)
}

}  // namespace grid3d
