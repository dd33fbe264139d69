// Local and spacecraft frames: VDH, Euler angles, DM, SR and SR2, MFA and TPN.
//
// Each routine follows its formulas operation by operation in 32-bit floats (the DM vector
// products in 64-bit).  Where a frame is undefined (see local_frames.hpp) a guard picks a defined
// frame instead of dividing by zero; a length below 1.0e-30 counts as zero.
#include "dededudo/local_frames.hpp"

#include <cmath>

#include "dededudo/records.hpp"

namespace dededudo {
namespace {

constexpr float kTiny = 1.0e-30f;
constexpr float kDegToRad = 0.017453292f;
constexpr float kTwoPi = 6.2831855f;

// ---- VDH -------------------------------------------------------------------------------------

// The place's unit vector r and the four ratios the VDH formulas divide by q12:
// u1 = r1/q12, u2 = r2/q12, w1 = r1 r3/q12, w2 = r2 r3/q12.
struct Vdh {
  float r1, r2, r3, q12;
  float u1, u2, w1, w2;
};

Vdh vdh_place(float rlat, float rlong) {
  Vdh p{};
  p.r1 = std::cos(rlat) * std::cos(rlong);
  p.r2 = std::cos(rlat) * std::sin(rlong);
  p.r3 = std::sin(rlat);
  p.q12 = std::sqrt(p.r1 * p.r1 + p.r2 * p.r2);
  if (p.q12 < kTiny) {
    // cos(lat) = 0: D and H follow the meridian of the given longitude.
    p.q12 = 0.0f;
    p.u1 = std::cos(rlong);
    p.u2 = std::sin(rlong);
    p.w1 = p.u1 * p.r3;
    p.w2 = p.u2 * p.r3;
  } else {
    p.u1 = p.r1 / p.q12;
    p.u2 = p.r2 / p.q12;
    p.w1 = p.r1 * p.r3 / p.q12;
    p.w2 = p.r2 * p.r3 / p.q12;
  }
  return p;
}

// ---- Euler angles ----------------------------------------------------------------------------

// The matrix Rz(a3) Rx(a2) Rz(a1), element (i, j) at m[i - 1][j - 1].
struct Euler {
  float m[3][3];
};

Euler euler_matrix(float a1, float a2, float a3) {
  const float r1 = a1 * kDegToRad;
  const float r2 = a2 * kDegToRad;
  const float r3 = a3 * kDegToRad;
  const float c1 = std::cos(r1), s1 = std::sin(r1);
  const float c2 = std::cos(r2), s2 = std::sin(r2);
  const float c3 = std::cos(r3), s3 = std::sin(r3);
  Euler e{};
  e.m[0][0] = c1 * c3 - c2 * s1 * s3;
  e.m[0][1] = -s1 * c3 - c2 * c1 * s3;
  e.m[0][2] = s2 * s3;
  e.m[1][0] = c1 * s3 + c2 * s1 * c3;
  e.m[1][1] = c2 * c1 * c3 - s1 * s3;
  e.m[1][2] = -(s2 * c3);
  e.m[2][0] = s1 * s2;
  e.m[2][1] = c1 * s2;
  e.m[2][2] = c2;
  return e;
}

// ---- DM --------------------------------------------------------------------------------------

// Axes of the dipole-meridian frame at a place, in GEO.
struct Dm {
  float x[3], y[3], g[3];
};

float cross_component(float a, float b, float c, float d) {
  // a b - c d formed in 64-bit from the 32-bit values, then rounded to 32-bit.
  return static_cast<float>(static_cast<double>(a) * static_cast<double>(b) -
                            static_cast<double>(c) * static_cast<double>(d));
}

Dm dm_axes(const Timp02& t2, const Timp12& t12, float rlat, float rlong) {
  const float r1 = std::cos(rlat) * std::cos(rlong);
  const float r2 = std::cos(rlat) * std::sin(rlong);
  const float r3 = std::sin(rlat);
  Dm f{};
  f.g[0] = t2.gd1;
  f.g[1] = t2.gd2;
  f.g[2] = t2.gd3;
  const float y01 = cross_component(f.g[1], r3, f.g[2], r2);
  const float y02 = cross_component(f.g[2], r1, f.g[0], r3);
  const float y03 = cross_component(f.g[0], r2, f.g[1], r1);
  const float q = std::sqrt(y01 * y01 + y02 * y02 + y03 * y03);
  if (q < kTiny) {
    // A place on the dipole axis: the DM frame is the MAG frame (magnetic longitude 0).
    f.y[0] = t12.yeoma1;
    f.y[1] = t12.yeoma2;
    f.y[2] = t12.yeoma3;
  } else {
    f.y[0] = y01 / q;
    f.y[1] = y02 / q;
    f.y[2] = y03 / q;
  }
  f.x[0] = cross_component(f.y[1], f.g[2], f.y[2], f.g[1]);
  f.x[1] = cross_component(f.y[2], f.g[0], f.y[0], f.g[2]);
  f.x[2] = cross_component(f.y[0], f.g[1], f.y[1], f.g[0]);
  return f;
}

// ---- SR2 and MFA -----------------------------------------------------------------------------

// The normalised spin axis (rx, ry, rz) and e = sqrt(ry^2 + rz^2), a = 1/e.
struct Spin {
  float rx, ry, rz;
  float a;
  bool along_x;  // e counts as zero: the GSE z axis serves as the SR2 x axis
};

Spin spin_axis(float rotx, float roty, float rotz) {
  Spin s{};
  const float rmod = std::sqrt(rotx * rotx + roty * roty + rotz * rotz);
  if (rmod < kTiny) {
    // No spin axis: taken as the GSE z axis, so that SR2 is GSE.
    s.rx = 0.0f;
    s.ry = 0.0f;
    s.rz = 1.0f;
  } else {
    s.rx = rotx / rmod;
    s.ry = roty / rmod;
    s.rz = rotz / rmod;
  }
  const float e = std::sqrt(s.ry * s.ry + s.rz * s.rz);
  s.along_x = e < kTiny;
  s.a = s.along_x ? 0.0f : 1.0f / e;
  return s;
}

// Vector (x, y, z) and field (bx, by, bz) in the same frame.  The sun direction in that frame is
// (1, 0, 0) when use_gse, else (e, 0, rx): the GSE x axis written in SR2.
void to_mfa(float x, float y, float z, float bx, float by, float bz, bool use_gse, float rx,
            float e, float& xm, float& ym, float& zm) {
  float cosphi = 1.0f;
  float sinphi = 0.0f;
  const float bperp = std::sqrt(bx * bx + by * by);
  if (bperp >= kTiny) {
    cosphi = bx / bperp;
    sinphi = by / bperp;
  }
  float costet = 1.0f;
  float sintet = 0.0f;
  const float b0 = std::sqrt(bz * bz + bperp * bperp);
  if (b0 >= kTiny) {
    costet = bz / b0;
    sintet = bperp / b0;
  }
  const float xp = x * cosphi + y * sinphi;
  const float yp = y * cosphi - x * sinphi;
  const float xmag = xp * costet - z * sintet;
  const float zmag = xp * sintet + z * costet;
  const float ymag = yp;
  float sxm = 0.0f;
  float sym = 0.0f;
  if (use_gse) {
    sxm = cosphi * costet;
    sym = -sinphi;
  } else {
    sxm = costet * e * cosphi - rx * sintet;
    sym = -sinphi * e;
  }
  float cospsi = 1.0f;
  float sinpsi = 0.0f;
  const float smperp = std::sqrt(sxm * sxm + sym * sym);
  if (smperp >= kTiny) {
    cospsi = sxm / smperp;
    sinpsi = sym / smperp;
  }
  xm = xmag * cospsi + ymag * sinpsi;
  ym = ymag * cospsi - xmag * sinpsi;
  zm = zmag;
}

// ---- SR --------------------------------------------------------------------------------------

// Cosine and sine of the angle between the SR and SR2 x axes.
void spin_turn(float spifre, float spipha, float deltat, float& cosphi, float& sinphi) {
  const float depift = std::fmod(kTwoPi * spifre * deltat, kTwoPi);
  const float phicr = spipha - depift;
  cosphi = std::cos(phicr);
  sinphi = std::sin(phicr);
}

}  // namespace

void t_geo_to_vdh(float xgeo, float ygeo, float zgeo, float rlat, float rlong, float& xvdh,
                  float& yvdh, float& zvdh) {
  const Vdh p = vdh_place(rlat, rlong);
  xvdh = xgeo * p.r1 + ygeo * p.r2 + zgeo * p.r3;
  yvdh = p.u1 * ygeo - p.u2 * xgeo;
  zvdh = -p.w2 * ygeo - p.w1 * xgeo + zgeo * p.q12;
}

void t_vdh_to_geo(float xvdh, float yvdh, float zvdh, float rlat, float rlong, float& xgeo,
                  float& ygeo, float& zgeo) {
  const Vdh p = vdh_place(rlat, rlong);
  xgeo = xvdh * p.r1 - p.u2 * yvdh - p.w1 * zvdh;
  ygeo = p.u1 * yvdh + xvdh * p.r2 - p.w2 * zvdh;
  zgeo = xvdh * p.r3 + zvdh * p.q12;
}

void t_xyz_to_vdh(float x, float y, float z, float a1, float a2, float a3, float& v, float& d,
                  float& h) {
  const Euler e = euler_matrix(a1, a2, a3);
  v = e.m[0][0] * x + e.m[0][1] * y + e.m[0][2] * z;
  d = e.m[1][0] * x + e.m[1][1] * y + e.m[1][2] * z;
  h = e.m[2][0] * x + e.m[2][1] * y + e.m[2][2] * z;
}

void t_vdh_to_xyz(float v, float d, float h, float a1, float a2, float a3, float& x, float& y,
                  float& z) {
  const Euler e = euler_matrix(a1, a2, a3);
  x = e.m[0][0] * v + e.m[1][0] * d + e.m[2][0] * h;
  y = e.m[0][1] * v + e.m[1][1] * d + e.m[2][1] * h;
  z = e.m[0][2] * v + e.m[1][2] * d + e.m[2][2] * h;
}

void t_geo_to_dm(float xgeo, float ygeo, float zgeo, float rlat, float rlong, float& xdme,
                 float& ydme, float& zdme) {
  const Dm f = dm_axes(timp02, timp12, rlat, rlong);
  xdme = f.x[0] * xgeo + f.x[1] * ygeo + f.x[2] * zgeo;
  ydme = f.y[0] * xgeo + f.y[1] * ygeo + f.y[2] * zgeo;
  zdme = f.g[0] * xgeo + f.g[1] * ygeo + f.g[2] * zgeo;
}

void t_dm_to_geo(float xdme, float ydme, float zdme, float rlat, float rlong, float& xgeo,
                 float& ygeo, float& zgeo) {
  const Dm f = dm_axes(timp02, timp12, rlat, rlong);
  xgeo = xdme * f.x[0] + ydme * f.y[0] + zdme * f.g[0];
  ygeo = xdme * f.x[1] + ydme * f.y[1] + zdme * f.g[1];
  zgeo = xdme * f.x[2] + ydme * f.y[2] + zdme * f.g[2];
}

void t_geo_to_dm(const TimeParams& p, float xgeo, float ygeo, float zgeo, float rlat, float rlong, float& xdme,
                 float& ydme, float& zdme) {
  const Dm f = dm_axes(p.timp02, p.timp12, rlat, rlong);
  xdme = f.x[0] * xgeo + f.x[1] * ygeo + f.x[2] * zgeo;
  ydme = f.y[0] * xgeo + f.y[1] * ygeo + f.y[2] * zgeo;
  zdme = f.g[0] * xgeo + f.g[1] * ygeo + f.g[2] * zgeo;
}

void t_dm_to_geo(const TimeParams& p, float xdme, float ydme, float zdme, float rlat, float rlong, float& xgeo,
                 float& ygeo, float& zgeo) {
  const Dm f = dm_axes(p.timp02, p.timp12, rlat, rlong);
  xgeo = xdme * f.x[0] + ydme * f.y[0] + zdme * f.g[0];
  ygeo = xdme * f.x[1] + ydme * f.y[1] + zdme * f.g[1];
  zgeo = xdme * f.x[2] + ydme * f.y[2] + zdme * f.g[2];
}

void t_gse_to_sr2(float xgse, float ygse, float zgse, float rotx, float roty, float rotz,
                  float& xsr2, float& ysr2, float& zsr2) {
  const Spin s = spin_axis(rotx, roty, rotz);
  if (s.along_x) {
    // x = z_GSE, y = s x z_GSE = (0, -rx, 0).
    xsr2 = zgse;
    ysr2 = -s.rx * ygse;
  } else {
    xsr2 = (s.ry * s.ry + s.rz * s.rz) * s.a * xgse - s.rx * s.ry * s.a * ygse -
           s.rx * s.rz * s.a * zgse;
    ysr2 = s.rz * s.a * ygse - s.ry * s.a * zgse;
  }
  zsr2 = s.rx * xgse + s.ry * ygse + s.rz * zgse;
}

void t_sr2_to_gse(float xsr2, float ysr2, float zsr2, float rotx, float roty, float rotz,
                  float& xgse, float& ygse, float& zgse) {
  const Spin s = spin_axis(rotx, roty, rotz);
  if (s.along_x) {
    xgse = s.rx * zsr2;
    ygse = -s.rx * ysr2 + s.ry * zsr2;
    zgse = xsr2 + s.rz * zsr2;
    return;
  }
  xgse = (s.ry * s.ry + s.rz * s.rz) * s.a * xsr2 + s.rx * zsr2;
  ygse = -s.rx * s.ry * s.a * xsr2 + s.rz * s.a * ysr2 + s.ry * zsr2;
  zgse = -s.rx * s.rz * s.a * xsr2 - s.ry * s.a * ysr2 + s.rz * zsr2;
}

void t_sr_to_sr2(float xsre, float ysre, float spifre, float spipha, float deltat, float& xsr2,
                 float& ysr2) {
  float cosphi = 0.0f;
  float sinphi = 0.0f;
  spin_turn(spifre, spipha, deltat, cosphi, sinphi);
  xsr2 = xsre * cosphi + ysre * sinphi;
  ysr2 = ysre * cosphi - xsre * sinphi;
}

void t_sr2_to_sr(float xsr2, float ysr2, float spifre, float spipha, float deltat, float& xsre,
                 float& ysre) {
  float cosphi = 0.0f;
  float sinphi = 0.0f;
  spin_turn(spifre, spipha, deltat, cosphi, sinphi);
  xsre = xsr2 * cosphi - ysr2 * sinphi;
  ysre = xsr2 * sinphi + ysr2 * cosphi;
}

void t_sr2_to_mfa(float xsr2, float ysr2, float zsr2, float bx, float by, float bz, float rox,
                  float roy, float roz, float& xm, float& ym, float& zm) {
  const Spin s = spin_axis(rox, roy, roz);
  const float e = std::sqrt(s.ry * s.ry + s.rz * s.rz);
  to_mfa(xsr2, ysr2, zsr2, bx, by, bz, false, s.rx, e, xm, ym, zm);
}

void t_gse_to_mfa(float xgse, float ygse, float zgse, float bx, float by, float bz, float& xmfa,
                  float& ymfa, float& zmfa) {
  to_mfa(xgse, ygse, zgse, bx, by, bz, true, 0.0f, 0.0f, xmfa, ymfa, zmfa);
}

void cp_tpn_param(float xo, float yo, float zo, float xs, float& tx, float& ty, float& tz,
                  float& px, float& py, float& pz, float& nx, float& ny, float& nz) {
  const float r = std::sqrt(yo * yo + zo * zo);
  const float dx = 2.0f * (xs - xo);
  if (r >= kTiny) {
    const float a = dx * yo / r;
    const float b = dx * zo / r;
    const float rn = std::sqrt(r * r + a * a + b * b);
    const float rt = std::sqrt(yo * yo + dx * dx + zo * zo);
    const float p1 = b * yo - a * zo;
    const float p2 = dx * b + zo * r;
    const float p3 = -yo * r - dx * a;
    const float rp = std::sqrt(p1 * p1 + p2 * p2 + p3 * p3);
    if (rn >= kTiny && rt >= kTiny && rp >= kTiny) {
      nx = r / rn;
      ny = a / rn;
      nz = b / rn;
      tx = dx / rt;
      ty = -yo / rt;
      tz = -zo / rt;
      px = p1 / rp;
      py = p2 / rp;
      pz = p3 / rp;
      return;
    }
  }
  // On the x axis (or so close that the lengths above vanish): meridian plane x-y, +y side.
  px = 0.0f;
  py = 0.0f;
  pz = -1.0f;
  if (dx == 0.0f) {
    tx = 0.0f;
    ty = -1.0f;
    tz = 0.0f;
    nx = 1.0f;
    ny = 0.0f;
    nz = 0.0f;
  } else {
    const float sg = dx > 0.0f ? 1.0f : -1.0f;
    tx = sg;
    ty = 0.0f;
    tz = 0.0f;
    nx = 0.0f;
    ny = sg;
    nz = 0.0f;
  }
}

namespace {

void to_tpn(float x, float y, float z, float xo, float yo, float zo, float xs, float& xtpn,
            float& ytpn, float& ztpn) {
  float tx, ty, tz, px, py, pz, nx, ny, nz;
  cp_tpn_param(xo, yo, zo, xs, tx, ty, tz, px, py, pz, nx, ny, nz);
  xtpn = tx * x + ty * y + tz * z;
  ytpn = px * x + py * y + pz * z;
  ztpn = nx * x + ny * y + nz * z;
}

}  // namespace

void t_gse_to_tpn(float xgse, float ygse, float zgse, float xo, float yo, float zo, float xs,
                  float& xtpn, float& ytpn, float& ztpn) {
  to_tpn(xgse, ygse, zgse, xo, yo, zo, xs, xtpn, ytpn, ztpn);
}

void t_gsm_to_tpn(float xgsm, float ygsm, float zgsm, float xo, float yo, float zo, float xs,
                  float& xtpn, float& ytpn, float& ztpn) {
  to_tpn(xgsm, ygsm, zgsm, xo, yo, zo, xs, xtpn, ytpn, ztpn);
}

}  // namespace dededudo
