// Local and spacecraft frames: VDH at a place, Euler-angle rotations, the dipole-meridian frame
// DM, the spacecraft frames SR and SR2, the field-aligned frame MFA and the paraboloid frame TPN.
//
// Angles are in radians except the Euler angles (degrees).  Latitudes are geographic (positive
// north), longitudes east.  All values are 32-bit floats and the arithmetic is 32-bit except the
// vector products of DM (64-bit, then rounded to 32-bit).  Only the DM routines read shared state
// (the dipole axis gd of timp02 and, on the axis itself, the MAG y axis yeoma of timp12); none
// writes any, none refuses an input and none prints.
//
// Accuracy (tests/dededudo/test_local_frames.cpp): every frame's axes agree with the frame's definition
// rebuilt independently in 64-bit arithmetic (and with the worked cases: VDH at the Greenwich
// equator, a quarter turn of Euler angles, the paraboloid through (0, 10, 0) with its nose at 10)
// within 2e-6 to 1.6e-5 per component of a unit vector (each frame's tolerance is stated in the
// test); round trips give back their input within 2.4e-5 of unit-size values.
//
// Where a frame is undefined the routines return a defined result, never NaN or infinity
// (a length below 1.0e-30 counts as zero, as elsewhere in the library):
//   VDH  at a place where cos(lat) = 0 the D and H axes follow the meridian of the given
//        longitude: D = (-sin long, cos long, 0), H = (-sin lat cos long, -sin lat sin long, 0).
//        (For finite 32-bit latitudes cos(lat) never rounds to zero, so the ordinary formulas
//        already give the frame at the poles; the guard is a safety net.)
//   DM   at a place on the dipole axis the DM frame is the MAG frame: y = the stored MAG y axis
//        yeoma, x = y x gd (magnetic longitude taken as 0).
//   SR2  a spin axis of zero length is taken as the GSE z axis (SR2 = GSE); a spin axis along
//        the GSE x axis takes the GSE z axis as its x axis, so y = s x z_GSE.
//   MFA  a field along the z axis of its frame (or a zero field, taken along z) is turned by an
//        azimuth of 0; a field along the sun direction is not turned about itself (psi = 0).
//   TPN  a point on the x axis takes the x-y plane (+y side) as its meridian plane: at the nose
//        (xo = xs) T = (0, -1, 0), N = (1, 0, 0); elsewhere on the axis the boundary degenerates
//        to a half-line and T = (sign dx, 0, 0), N = (0, sign dx, 0); P = (0, 0, -1) in both.
#pragma once

#include "dededudo/time_param.hpp"

namespace dededudo {

// GEO -> VDH at latitude rlat, longitude rlong (radians): V upward (the place's unit vector),
// D eastward, H northward.
void t_geo_to_vdh(float xgeo, float ygeo, float zgeo, float rlat, float rlong, float& xvdh,
                  float& yvdh, float& zvdh);
// VDH at (rlat, rlong) -> GEO.
void t_vdh_to_geo(float xvdh, float yvdh, float zvdh, float rlat, float rlong, float& xgeo,
                  float& ygeo, float& zgeo);

// Rotation by the Euler angles a1, a2, a3 (degrees): (v, d, h) = Rz(a3) Rx(a2) Rz(a1) (x, y, z).
void t_xyz_to_vdh(float x, float y, float z, float a1, float a2, float a3, float& v, float& d,
                  float& h);
// The reverse rotation (transposed matrix) for the same angles.
void t_vdh_to_xyz(float v, float d, float h, float a1, float a2, float a3, float& x, float& y,
                  float& z);

// GEO -> dipole-meridian frame at (rlat, rlong) for the dipole axis of the instant last set:
// z = gd, y = gd x r normalised, x = y x gd (from the axis toward the place).
void t_geo_to_dm(float xgeo, float ygeo, float zgeo, float rlat, float rlong, float& xdme,
                 float& ydme, float& zdme);
// DM at (rlat, rlong) -> GEO.
void t_dm_to_geo(float xdme, float ydme, float zdme, float rlat, float rlong, float& xgeo,
                 float& ygeo, float& zgeo);
// The same two for the instant of a TimeParams value (time_param.hpp); they read only p.
void t_geo_to_dm(const TimeParams& p, float xgeo, float ygeo, float zgeo, float rlat, float rlong,
                 float& xdme, float& ydme, float& zdme);
void t_dm_to_geo(const TimeParams& p, float xdme, float ydme, float zdme, float rlat, float rlong,
                 float& xgeo, float& ygeo, float& zgeo);

// GSE -> despun spacecraft frame SR2 for the spin axis (rotx, roty, rotz) in GSE, any length:
// z = spin axis, x = GSE x made perpendicular to it, y = z x x.
void t_gse_to_sr2(float xgse, float ygse, float zgse, float rotx, float roty, float rotz,
                  float& xsr2, float& ysr2, float& zsr2);
// SR2 -> GSE for the same spin axis.
void t_sr2_to_gse(float xsr2, float ysr2, float zsr2, float rotx, float roty, float rotz,
                  float& xgse, float& ygse, float& zgse);

// Spinning frame SR -> SR2, components across the spin axis only.  spifre: spin frequency in
// turns per unit of deltat; spipha: spin phase (radians); deltat: time since the phase reference.
// The spin angle 2 pi spifre deltat is reduced by a truncating remainder of 2 pi (sign of deltat).
void t_sr_to_sr2(float xsre, float ysre, float spifre, float spipha, float deltat, float& xsr2,
                 float& ysr2);
// SR2 -> SR, the same spin values.
void t_sr2_to_sr(float xsr2, float ysr2, float spifre, float spipha, float deltat, float& xsre,
                 float& ysre);

// SR2 -> field-aligned frame MFA for the field (bx, by, bz) given in SR2 and the spin axis
// (rox, roy, roz) in GSE: z along B, x perpendicular to B toward the sun, y = z x x.
void t_sr2_to_mfa(float xsr2, float ysr2, float zsr2, float bx, float by, float bz, float rox,
                  float roy, float roz, float& xm, float& ym, float& zm);
// GSE -> MFA for the field (bx, by, bz) given in GSE.
void t_gse_to_mfa(float xgse, float ygse, float zgse, float bx, float by, float bz, float& xmfa,
                  float& ymfa, float& zmfa);

// Unit vectors of the frame TPN at the point (xo, yo, zo) of the paraboloid of revolution about
// the x axis with its nose at (xs, 0, 0): T tangent in the meridian plane toward the nose,
// N the outward normal, P = N x T.
void cp_tpn_param(float xo, float yo, float zo, float xs, float& tx, float& ty, float& tz,
                  float& px, float& py, float& pz, float& nx, float& ny, float& nz);
// A vector, the point and the nose distance, all in GSE -> T, P, N components.
void t_gse_to_tpn(float xgse, float ygse, float zgse, float xo, float yo, float zo, float xs,
                  float& xtpn, float& ytpn, float& ztpn);
// The same operation with everything given in GSM.
void t_gsm_to_tpn(float xgsm, float ygsm, float zgsm, float xo, float yo, float zo, float xs,
                  float& xtpn, float& ytpn, float& ztpn);

}  // namespace dededudo
