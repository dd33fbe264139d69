// Spherical and Cartesian components of a vector: length, colatitude and longitude.
//
// The colatitude teta is measured from the +z axis (0 to pi) and the longitude phi in the xy
// plane from +x toward +y; both in radians.  The length has the unit of the components, in any
// frame.  All arithmetic is 32-bit; neither routine refuses an input or prints anything.
#pragma once

namespace dededudo {

// Length r, colatitude teta and longitude phi of (x, y, z).
//   - A vector shorter than 1.0e-30 gives r as computed and teta = phi = 0.
//   - On or next to the z axis (x^2 + y^2 over r at most 1.7e-6) phi = 0 and teta = 0 or pi
//     by the sign of z.
//   - Otherwise phi = atan2(y, x), with a phi below -3.141575 (within about 0.001 degree of
//     -180 degrees) reported as +3.1415927 and a phi within 1.7453292e-6 of 0 (1.0e-4 degree)
//     reported as 0, so phi lies in (-3.141575, 3.1415927]; teta = acos(z / r).
void t_car_to_sph(float x, float y, float z, float& r, float& teta, float& phi);

// Cartesian components of length r, colatitude teta and longitude phi (radians):
// x = r sin(teta) cos(phi), y = r sin(teta) sin(phi), z = r cos(teta).
void t_sph_to_car(float r, float teta, float phi, float& x, float& y, float& z);

}  // namespace dededudo
