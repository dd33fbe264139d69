// Time per cp_sunrise_sunset call and per cp_seasons call.
//
// Build with -DFL_BENCH=ON and run build/bench_sun [repeats].  Each figure is the mean over the
// calls of the best of the repeats.  The checksum folds every result of the calls (texts, angles,
// the sun track and the time parameters left behind) so that a faster build can be checked to give
// the same results.  The library's own lines (the meridian warnings of the near-zenith place) go
// to /dev/null while the calls run.  The places and years lie inside the dipole pole table
// (1900-2025): outside it every sample writes the table's warning line, and a call's time is then
// mostly the writing of those lines.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "dededudo/records.hpp"
#include "dededudo/seasons.hpp"
#include "dededudo/sunrise.hpp"
#include "dededudo/time_param.hpp"

namespace {

std::uint64_t fold(std::uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct Place {
  float lat, lon;  // degrees
  std::int32_t y, m, d, icor;
};

const Place kPlaces[] = {
    {51.5074f, -0.1278f, 2024, 6, 21, 2}, {40.7128f, -74.006f, 2024, 12, 21, 2},
    {-33.8688f, 151.2093f, 2010, 3, 1, 3}, {69.6492f, 18.9553f, 2015, 6, 21, 2},
    {69.6492f, 18.9553f, 2015, 12, 21, 0}, {0.0f, 0.0f, 2000, 9, 22, 1},
    {23.0f, 0.0f, 2024, 6, 21, 2},        {-77.85f, 166.67f, 1999, 1, 15, 2},
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
  if (repeats < 1) repeats = 1;
  constexpr float kRad = 0.017453292f;
  std::uint64_t h = 1469598103934665603ull;

  // The library writes on standard output: send it to /dev/null until the figures.
  std::fflush(stdout);
  int console = ::dup(1);
  int devnull = ::open("/dev/null", O_WRONLY);
  if (console >= 0 && devnull >= 0) ::dup2(devnull, 1);

  double best_sun = 1e30;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (const Place& p : kPlaces) {
      char tmer[8], tris[8], tset[8], durd[8];
      float a[6];
      dededudo::cp_sunrise_sunset(p.y, p.m, p.d, p.lat * kRad, p.lon * kRad, tmer, tris, tset,
                                  durd, a[0], a[1], a[2], a[3], a[4], a[5], p.icor);
      if (r == 0) {
        h = fold(h, tmer, 8);
        h = fold(h, tris, 8);
        h = fold(h, tset, 8);
        h = fold(h, durd, 8);
        h = fold(h, a, sizeof a);
        h = fold(h, &dededudo::sunvdh, sizeof dededudo::sunvdh);
        float s[6];
        dededudo::g_gei_geo_sun_dir(s[0], s[1], s[2], s[3], s[4], s[5]);
        h = fold(h, s, sizeof s);
      }
    }
    double t = seconds_since(t0) / static_cast<double>(std::size(kPlaces));
    if (t < best_sun) best_sun = t;
  }

  const std::int32_t years[] = {1901, 1950, 1987, 2024};
  double best_seasons = 1e30;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (std::int32_t y : years) {
      std::int32_t d[4];
      char t[4][5];
      dededudo::cp_seasons(y, d[0], d[1], d[2], d[3], t[0], t[1], t[2], t[3]);
      if (r == 0) {
        h = fold(h, d, sizeof d);
        h = fold(h, t, sizeof t);
        float s[6];
        dededudo::g_gei_geo_sun_dir(s[0], s[1], s[2], s[3], s[4], s[5]);
        h = fold(h, s, sizeof s);
      }
    }
    double t = seconds_since(t0) / static_cast<double>(std::size(years));
    if (t < best_seasons) best_seasons = t;
  }

  std::fflush(stdout);
  if (console >= 0) ::dup2(console, 1);

  std::printf("cp_sunrise_sunset: %9.3f ms per call (%zu places, best of %d)\n", best_sun * 1e3,
              std::size(kPlaces), repeats);
  std::printf("cp_seasons:        %9.3f ms per call (%zu years, best of %d)\n",
              best_seasons * 1e3, std::size(years), repeats);
  std::printf("checksum of results: %016llx\n", static_cast<unsigned long long>(h));
  return 0;
}
