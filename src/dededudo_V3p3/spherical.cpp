// Spherical and Cartesian components of a vector.
#include "dededudo/spherical.hpp"

#include <cmath>

namespace dededudo {

void t_car_to_sph(float x, float y, float z, float& r, float& teta, float& phi) {
  teta = 0.0f;
  phi = 0.0f;
  const float sq = x * x + y * y;
  r = std::sqrt(z * z + sq);
  if (r < 1.0e-30f) return;
  // The squared distance from the z axis over the length (not the distance itself) decides
  // whether the longitude is meaningful.
  if (sq / r > 1.7e-6f) {
    phi = std::atan2(y, x);
    if (phi < -3.141575f) {
      phi = 3.1415927f;
    } else if (phi > -1.7453292e-6f && phi < 1.7453292e-6f) {
      phi = 0.0f;
    }
    teta = std::acos(z / r);
  } else {
    teta = z < 0.0f ? 3.1415927f : 0.0f;
  }
}

void t_sph_to_car(float r, float teta, float phi, float& x, float& y, float& z) {
  x = r * std::sin(teta) * std::cos(phi);
  y = r * std::sin(teta) * std::sin(phi);
  z = r * std::cos(teta);
}

}  // namespace dededudo
