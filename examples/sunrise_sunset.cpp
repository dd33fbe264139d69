// Sunrise, meridian passage and sunset at a place and a date.
#include <cstdio>

#include "dededudo.hpp"

int main() {
  const float deg = 3.14159265f / 180.0f;
  const float lat = 48.85f * deg, lon = 2.35f * deg;  // Paris: north and east positive, radians
  char tmer[8], tris[8], tset[8], durd[8];             // hh:mm:ss texts, filled in place
  float elemer = 0.0f, azimer = 0.0f, eleris = 0.0f, aziris = 0.0f, eleset = 0.0f, aziset = 0.0f;
  dededudo::cp_sunrise_sunset(2024, 6, 21, lat, lon, tmer, tris, tset, durd, elemer, azimer,
                              eleris, aziris, eleset, aziset, 3);  // 3: refraction corrected
  std::printf("2024-06-21 Paris (UT): sunrise %s  noon %s (%.1f deg high)  sunset %s  day %s\n",
              flcommon::trimmed(tris).c_str(), flcommon::trimmed(tmer).c_str(),
              static_cast<double>(elemer), flcommon::trimmed(tset).c_str(),
              flcommon::trimmed(durd).c_str());
  return 0;
}
