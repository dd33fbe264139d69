// Dormand-Prince 5(4): one step of the embedded Runge-Kutta pair with its error estimate, the
// step-size rule, and the dense output (the pair's 4th-order continuous extension), for an
// autonomous system y' = f(y) in three dimensions, in double precision.
//
// The stepper knows nothing of grids or field lines: its right-hand side is a callable
//   int rhs(const double y[3], double f[3], double aux[3])
// that returns 0 with f (and an auxiliary vector aux that the caller wants kept, such as the field
// that gave f) filled, or a non-zero code when f cannot be had at y; the code is handed back.
//
// The step is FSAL (first same as last): the 7th stage is f at the step's end, which is the first
// stage of the next step.  The solution advanced is the 5th-order one; the error estimate is the
// difference to the embedded 4th-order one.  The dense output is the continuous extension of the
// pair (its coefficients d1..d7): of order 4, it matches y and f at both ends of the step.
#pragma once

#include <algorithm>
#include <cmath>

namespace tracekv {

// The Butcher tableau of the pair.
struct Dp45 {
  static constexpr double c2 = 1.0 / 5.0, c3 = 3.0 / 10.0, c4 = 4.0 / 5.0, c5 = 8.0 / 9.0;
  static constexpr double a21 = 1.0 / 5.0;
  static constexpr double a31 = 3.0 / 40.0, a32 = 9.0 / 40.0;
  static constexpr double a41 = 44.0 / 45.0, a42 = -56.0 / 15.0, a43 = 32.0 / 9.0;
  static constexpr double a51 = 19372.0 / 6561.0, a52 = -25360.0 / 2187.0, a53 = 64448.0 / 6561.0,
                          a54 = -212.0 / 729.0;
  static constexpr double a61 = 9017.0 / 3168.0, a62 = -355.0 / 33.0, a63 = 46732.0 / 5247.0, a64 = 49.0 / 176.0,
                          a65 = -5103.0 / 18656.0;
  // 5th-order weights (the 7th stage's row).
  static constexpr double b1 = 35.0 / 384.0, b3 = 500.0 / 1113.0, b4 = 125.0 / 192.0, b5 = -2187.0 / 6784.0,
                          b6 = 11.0 / 84.0;
  // 5th-order minus 4th-order weights: the error estimate.
  static constexpr double e1 = 71.0 / 57600.0, e3 = -71.0 / 16695.0, e4 = 71.0 / 1920.0,
                          e5 = -17253.0 / 339200.0, e6 = 22.0 / 525.0, e7 = -1.0 / 40.0;
  // Dense output.
  static constexpr double d1 = -12715105075.0 / 11282082432.0, d3 = 87487479700.0 / 32700410799.0,
                          d4 = -10690763975.0 / 1880347072.0, d5 = 701980252875.0 / 199316789632.0,
                          d6 = -1453857185.0 / 822651844.0, d7 = 69997945.0 / 29380423.0;
};

// One step attempt and its dense output.  k[0] holds f at the step's start (set by the caller for
// the first step, kept from the last stage after each accepted step).
class DormandPrince45 {
 public:
  double k[7][3] = {};  // stages 1..7 (k[6] = f at y1 when the attempt completed)
  double aux[3] = {};   // the right-hand side's auxiliary vector at y1
  double y1[3] = {};    // the 5th-order end point
  double err[3] = {};   // the error estimate (5th minus 4th order), in units of y

  // Attempt a step of size h from y0.  Returns 0 and fills y1, err, k[1..6], aux; or the
  // right-hand side's non-zero code of the first stage that failed.
  template <class Rhs>
  int attempt(Rhs&& rhs, const double y0[3], double h) {
    double p[3];
    int code = 0;
    for (int a = 0; a < 3; ++a) p[a] = y0[a] + h * (Dp45::a21 * k[0][a]);
    if ((code = rhs(p, k[1], aux)) != 0) return code;
    for (int a = 0; a < 3; ++a) p[a] = y0[a] + h * (Dp45::a31 * k[0][a] + Dp45::a32 * k[1][a]);
    if ((code = rhs(p, k[2], aux)) != 0) return code;
    for (int a = 0; a < 3; ++a)
      p[a] = y0[a] + h * (Dp45::a41 * k[0][a] + Dp45::a42 * k[1][a] + Dp45::a43 * k[2][a]);
    if ((code = rhs(p, k[3], aux)) != 0) return code;
    for (int a = 0; a < 3; ++a)
      p[a] = y0[a] + h * (Dp45::a51 * k[0][a] + Dp45::a52 * k[1][a] + Dp45::a53 * k[2][a] + Dp45::a54 * k[3][a]);
    if ((code = rhs(p, k[4], aux)) != 0) return code;
    for (int a = 0; a < 3; ++a)
      p[a] = y0[a] + h * (Dp45::a61 * k[0][a] + Dp45::a62 * k[1][a] + Dp45::a63 * k[2][a] + Dp45::a64 * k[3][a] +
                          Dp45::a65 * k[4][a]);
    if ((code = rhs(p, k[5], aux)) != 0) return code;
    for (int a = 0; a < 3; ++a)
      y1[a] = y0[a] + h * (Dp45::b1 * k[0][a] + Dp45::b3 * k[2][a] + Dp45::b4 * k[3][a] + Dp45::b5 * k[4][a] +
                           Dp45::b6 * k[5][a]);
    if ((code = rhs(y1, k[6], aux)) != 0) return code;
    for (int a = 0; a < 3; ++a)
      err[a] = h * (Dp45::e1 * k[0][a] + Dp45::e3 * k[2][a] + Dp45::e4 * k[3][a] + Dp45::e5 * k[4][a] +
                    Dp45::e6 * k[5][a] + Dp45::e7 * k[6][a]);
    return 0;
  }

  // After a completed attempt from y0 with step h: the coefficients of the dense output.
  void prepare_dense(const double y0[3], double h) {
    for (int a = 0; a < 3; ++a) {
      const double dy = y1[a] - y0[a];
      const double bspl = h * k[0][a] - dy;
      rc_[0][a] = y0[a];
      rc_[1][a] = dy;
      rc_[2][a] = bspl;
      rc_[3][a] = dy - h * k[6][a] - bspl;
      rc_[4][a] = h * (Dp45::d1 * k[0][a] + Dp45::d3 * k[2][a] + Dp45::d4 * k[3][a] + Dp45::d5 * k[4][a] +
                       Dp45::d6 * k[5][a] + Dp45::d7 * k[6][a]);
    }
  }

  // The dense output at y0 + theta h (theta in 0..1): y(0) = y0, y(1) = y1.
  void dense(double theta, double out[3]) const {
    const double t1 = 1.0 - theta;
    for (int a = 0; a < 3; ++a)
      out[a] = rc_[0][a] + theta * (rc_[1][a] + t1 * (rc_[2][a] + theta * (rc_[3][a] + t1 * rc_[4][a])));
  }

  // Make the last stage the first of the next step (FSAL).
  void advance() {
    for (int a = 0; a < 3; ++a) k[0][a] = k[6][a];
  }

 private:
  double rc_[5][3] = {};
};

// The step-size rule: the usual controller of a 5th-order pair with safety factor 0.9, growth at
// most 5 and shrinkage at most 0.2 per step (no growth right after a rejection).  err_norm is the
// error estimate divided by its bound (accept when <= 1).
inline double dp45_step_factor(double err_norm, bool after_reject) {
  constexpr double kSafety = 0.9, kMaxGrow = 5.0, kMaxShrink = 0.2;
  if (std::isnan(err_norm)) return kMaxShrink;
  double f = kMaxGrow;
  if (err_norm > 0.0) f = kSafety * std::pow(err_norm, -0.2);
  f = std::clamp(f, kMaxShrink, kMaxGrow);
  if (after_reject) f = std::min(f, 1.0);
  return f;
}

}  // namespace tracekv
