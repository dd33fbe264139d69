// Convert a vector from GSE to GSM at one instant, and see a refused date reach the caller.
#include <cstdio>

#include "dededudo.hpp"

int main() {
  // Set the instant once (UT), then transform any number of vectors at it.
  dededudo::cp_time_param(2005, 3, 5, 20, 36, 0);
  float xgsm = 0.0f, ygsm = 0.0f, zgsm = 0.0f;
  dededudo::t_gse_to_gsm(0.0f, 0.0f, 1.0f, xgsm, ygsm, zgsm);  // the GSE z axis, in GSM
  float tilt = 0.0f;
  dededudo::g_gsm_dipole_tilt_angle(tilt);  // radians
  std::printf("GSE z axis in GSM: %.6f %.6f %.6f  (dipole tilt %.4f rad)\n",
              static_cast<double>(xgsm), static_cast<double>(ygsm), static_cast<double>(zgsm),
              static_cast<double>(tilt));

  // By default a refused value ends the process.  Inside a RefusalScope it throws instead,
  // carrying the lines the routine wrote and its stop text.
  try {
    flcommon::RefusalScope scope;
    dededudo::cp_time_param(1900, 1, 1, 0, 0, 0);  // the sun position accepts 1901 to 2099
  } catch (const flcommon::Refusal& r) {
    std::printf("refused: %s\n", r.text().c_str());
    return 0;
  }
  return 1;  // year 1900 was not refused
}
