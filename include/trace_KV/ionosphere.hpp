// The body and the ionosphere: points carried along a centred dipole between two spheres.
//
// A simulation has no valid field inside its body (a sphere of 2.5-3.5 RE), while footpoints are
// read on the ionosphere (1 RE + 110 km).  Between the two the field is taken to be a centred
// dipole, whose lines keep
//     sin^2(theta) / r       (theta: the colatitude from the dipole's axis, r the distance, RE)
// and the magnetic longitude (the angle about the axis), and stay in their hemisphere.  A point at
// radius r is carried to radius r_to by
//     sin^2(theta_to) = sin^2(theta) * r_to / r,   cos(theta_to) = sign(cos theta) sqrt(1 - sin^2(theta_to))
// with its component along the axis and the direction of its component across it kept.
//
// The dipole is given by its moment vector (nT RE^3, any length) in the frame of the points (the
// grid's background dipole, or the coordinate library's at the grid's instant turned into the
// grid's frame): only its direction matters.  The result is the same whether the moment points
// to the northern or the southern magnetic pole: the hemisphere of a point is its side of the
// magnetic equator, whichever pole that side holds.
//
// No dipole line joins the two radii (the result is NaN) when the line through the point turns
// back below r_to (sin^2(theta) r_to / r > 1: carrying outward past the line's apex), when the
// point lies on the magnetic equator and r_to < r (the line reaches both hemispheres alike), when
// the point is the centre, or when a coordinate is not finite.  A point on the axis stays on it.
//
// Arithmetic in double; each point on its own (the same bits for any batch).
#pragma once

#include <cstdint>

#include "trace_KV/topology.hpp"

namespace tracekv {

// The ionosphere's radius by default: 1 RE + 110 km (RE = kEarthRadiusKm).
inline constexpr double kIonosphereRadius = 1.0 + 110.0 / kEarthRadiusKm;

// One point p (RE, in the moment's frame) carried along the dipole of moment m to radius r_to
// (RE): out (RE, same frame), NaN x 3 where no dipole line joins (see above).  The caller checks
// m and r_to (dipole_carry does).
void dipole_carry_point(const double p[3], const double m[3], double r_to, double out[3]);

// n points (xyz: n x 3, RE) carried to radius r_to (RE) along the centred dipole of moment m
// (nT RE^3, any frame: the points' own): out (n x 3, RE; may be xyz itself).  The same call
// carries footpoints on a body down to the ionosphere (r_to < r) and seeds on the ionosphere up
// to a body (r_to > r); points at r_to come back unchanged but for rounding.
//   Throws std::invalid_argument when m is not finite or zero, when r_to is not finite or <= 0,
//   or when n < 0 (n > 0 with a null array).
void dipole_carry(const double* xyz, std::int64_t n, const double m[3], double r_to, double* out);

// The radius where the dipole line through p (RE) crosses the magnetic equator: r / sin^2(theta),
// the line's apex (the dipole L value); +infinity on the axis, NaN at the centre.
double dipole_apex(const double p[3], const double m[3]);

}  // namespace tracekv
