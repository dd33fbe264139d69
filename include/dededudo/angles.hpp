// Angle utilities and Euler-angle interpolation.
//
// The angle between two vectors and the ratio of their lengths; floor-style remainders of a real
// and of an integer value; interpolation of three Euler angles between two instants across the
// 0/360 degree passage.  No routine keeps state between calls or prints anything.
#pragma once

#include <cstdint>

namespace dededudo {

// cp_angle_and_ratio: angle between u = (ux, uy, uz) and v = (vx, vy, vz), and ratio = |u| / |v|.
// Works in 64 bits throughout: the lengths, the scalar product and the cosine; the cosine is moved
// 1e-13 toward zero (down from +0 and above, up from -0 and below) before the arc cosine, so the
// angle of parallel vectors is about 4.47e-7 rad and that of antiparallel vectors pi less that.
// Outputs, stored as 32-bit floats: angle (radians, 0 to pi), ratio.
// A zero vector has no direction: when u or v is zero, angle = 0; ratio = 0 when v is zero
// (and |u| / |v| = 0 when only u is zero).
void cp_angle_and_ratio(float ux, float uy, float uz, float vx, float vy, float vz, float& angle,
                        float& ratio);

// rmodulo: floor-style remainder of a by the period p, in 32-bit floats.  p = 0 (or NaN) gives a.
// Otherwise, with q the truncated quotient a / p, the result is a - q.p when a and p are both
// non-zero and of the same sign, else a - (q - 1).p.  For p > 0 this lies in [0, p) for a > 0 and
// in (0, p] for a <= 0 (0 and negative exact multiples give p).
// A quotient beyond the 32-bit integer range (|a / p| >= 2^31) gives the exact remainder by the
// same rule: fmod(a, p) when a and p are non-zero and of the same sign, else fmod(a, p) + p.
// A NaN or infinite a gives NaN.
float rmodulo(float a, float p);

// imodulo: the same rule on 32-bit integers: ip = 0 gives ia; otherwise ia - ip.q with q the
// truncated quotient ia / ip when ia and ip are non-zero and of the same sign, else that quotient
// minus 1.  For ip > 0 the result lies in 1..ip for ia <= 0 and in 0..ip-1 for ia > 0.
// The rule is evaluated exactly (its result always fits 32 bits), so the ends of the integer range
// (ia near the limits, ip = -2^31, ia = -2^31 with ip = -1) give the exact value of the rule.
std::int32_t imodulo(std::int32_t ia, std::int32_t ip);

// cp_euler_interp: Euler angles (a1, b1, c1) at the first instant and (a2, b2, c2) at the second,
// in degrees; dt the time from the first instant to the second, ti that of the wanted instant from
// the first (any one unit).  The first angle always advances: its change is rmodulo(a2 - a1, 360),
// so equal angles mean a full turn.  The second and third take the shorter way round (a change
// beyond +-180 is brought back by 360; exactly +-180 stays).  Outputs ai, bi, ci in degrees:
// rmodulo(first + (change . ti) / dt, 360), so an exact 0 comes out as 360.
// dt = 0 (both instants the same) gives the first angles reduced by rmodulo, as ti = 0 does.
void cp_euler_interp(float a1, float b1, float c1, float a2, float b2, float c2, float ti, float dt,
                     float& ai, float& bi, float& ci);

}  // namespace dededudo
