// Sunrise, sunset, meridian passage and the sun's track.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/stop.hpp"
#include "dededudo/records.hpp"
#include "dededudo/sunrise.hpp"
#include "dededudo/time_param.hpp"
#include "../src/dededudo_V3p3/sun_scan.hpp"

namespace {

constexpr float kRadPerDeg = 0.017453292f;

// One call with texts of 8 characters and everything it gives back.
struct Day {
  std::string tmer, tris, tset, durd;
  float elemer = 0, azimer = 0, eleris = 0, aziris = 0, eleset = 0, aziset = 0;
};

Day sun_day(std::int32_t y, std::int32_t m, std::int32_t d, float lat_deg, float lon_deg,
            std::int32_t icor) {
  char tmer[8], tris[8], tset[8], durd[8];
  Day r;
  dededudo::cp_sunrise_sunset(y, m, d, lat_deg * kRadPerDeg, lon_deg * kRadPerDeg, tmer, tris,
                              tset, durd, r.elemer, r.azimer, r.eleris, r.aziris, r.eleset,
                              r.aziset, icor);
  r.tmer.assign(tmer, 8);
  r.tris.assign(tris, 8);
  r.tset.assign(tset, 8);
  r.durd.assign(durd, 8);
  return r;
}

// Seconds of the day of "hh:mm:ss" (or " h:mm:ss"), -1 when the text is not a time.
int seconds_of(const std::string& t) {
  int h = 0, m = 0, s = 0;
  if (std::sscanf(t.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return -1;
  return h * 3600 + m * 60 + s;
}

// Difference a - b of two times of day, folded into -12 h .. +12 h.
int clock_diff(int a, int b) {
  int d = a - b;
  if (d > 43200) d -= 86400;
  if (d < -43200) d += 86400;
  return d;
}

struct StopGuard {
  flcommon::StopHandler old_stop = flcommon::set_stop_handler(flcommon::throwing_stop_handler);
  ~StopGuard() { flcommon::set_stop_handler(old_stop); }
};

}  // namespace

// Published sunrise and sunset, local civil times converted to UT, rounded to the minute
// (timeanddate.com and the U.S. Naval Observatory's one-day tables give the same minutes), for
// the standard sun centre 50' below the horizon, which is icor = 2.  The routine reports the first
// 10-second sample after each event with a sun model good to about 0.01 degree; tolerance 2 min.
TEST(SunriseSunset, PublishedTimesWithinTwoMinutes) {
  struct Case {
    const char* place;
    float lat, lon;
    std::int32_t y, m, d;
    const char* rise_ut;
    const char* set_ut;
  };
  const Case cases[] = {
      {"London, 04:43 / 21:21 BST", 51.5074f, -0.1278f, 2024, 6, 21, "03:43", "20:21"},
      {"London, 08:04 / 15:53 GMT", 51.5074f, -0.1278f, 2024, 12, 21, "08:04", "15:53"},
      {"New York, 07:17 / 16:32 EST", 40.7128f, -74.0060f, 2024, 12, 21, "12:17", "21:32"},
      // Sunset after midnight UT, sunrise before it: the rise time is later than the set time.
      {"New York, 05:25 / 20:31 EDT", 40.7128f, -74.0060f, 2024, 6, 21, "09:25", "00:31"},
      {"Reykjavik, 02:55 / 00:04", 64.1466f, -21.9426f, 2024, 6, 21, "02:55", "00:03"},
      {"Sydney, 05:41 / 20:05 AEDT", -33.8688f, 151.2093f, 2024, 12, 21, "18:41", "09:05"},
  };
  for (const Case& c : cases) {
    Day r = sun_day(c.y, c.m, c.d, c.lat, c.lon, 2);
    int rise = seconds_of(r.tris);
    int set = seconds_of(r.tset);
    ASSERT_GE(rise, 0) << c.place << " " << r.tris;
    ASSERT_GE(set, 0) << c.place << " " << r.tset;
    EXPECT_LE(std::abs(clock_diff(rise, seconds_of(std::string(c.rise_ut) + ":00"))), 120)
        << c.place << " rise " << r.tris;
    EXPECT_LE(std::abs(clock_diff(set, seconds_of(std::string(c.set_ut) + ":00"))), 120)
        << c.place << " set " << r.tset;
    EXPECT_EQ(rise % 10, 0) << c.place;
    // The day length is set - rise, plus a day when the set time is the earlier.
    int len = set - rise;
    if (len < 0) len += 86400;
    char expect[16];
    std::snprintf(expect, sizeof expect, "%2d:%02d:%02d", len / 3600, len / 60 % 60, len % 60);
    EXPECT_EQ(r.durd, expect) << c.place;
    // At the found events the geometric sun is about 50' below the horizon.
    EXPECT_NEAR(r.eleris, -0.83f, 0.1f) << c.place;
    EXPECT_NEAR(r.eleset, -0.83f, 0.1f) << c.place;
  }
}

// Meridian passage and azimuths at London on the June solstice: the sun culminates due south at
// 90 - 51.51 + 23.44 = 61.93 degrees, rises in the north-east and sets in the north-west (a
// negative azimuth); solar noon at 13:02 BST (published), 12:02 UT.
TEST(SunriseSunset, MeridianAndAzimuths) {
  Day r = sun_day(2024, 6, 21, 51.5074f, -0.1278f, 2);
  EXPECT_LE(std::abs(clock_diff(seconds_of(r.tmer), 12 * 3600 + 2 * 60)), 60) << r.tmer;
  EXPECT_NEAR(r.elemer, 61.93f, 0.05f);
  EXPECT_NEAR(r.azimer, 180.0f, 0.1f);
  EXPECT_NEAR(r.aziris, 49.5f, 1.0f);
  EXPECT_NEAR(r.aziset, -49.5f, 1.0f);
}

// Polar cases at Tromso (69.65 N, 18.96 E) and a little further south in winter.
TEST(SunriseSunset, PolarNightAndDay) {
  {  // Deep polar night: the sun stays more than 1 degree below the horizon.
    Day r = sun_day(2024, 12, 21, 69.6492f, 18.9553f, 2);
    EXPECT_EQ(r.tmer, "night   ");
    EXPECT_EQ(r.tris, "no SR   ");
    EXPECT_EQ(r.tset, "no SS   ");
    EXPECT_EQ(r.durd, "00:00:00");
    for (float a : {r.elemer, r.azimer, r.eleris, r.aziris, r.eleset, r.aziset}) EXPECT_EQ(a, 999.0f);
    // The track is still written for the whole day.
    for (int k = 0; k <= 1440; ++k) {
      ASSERT_EQ(dededudo::sunvdh.suntim[k], static_cast<float>(k));
      ASSERT_LT(dededudo::sunvdh.sunele[k], -1.0f) << k;
    }
  }
  {  // Shallow polar night at 67.9 N: the lifted sun culminates between -1 and 0 degrees, so the
     // meridian passage is found (geometric elevation about -1.3) but no rise or set.
    Day r = sun_day(2024, 12, 21, 67.9f, 18.9553f, 2);
    ASSERT_GE(seconds_of(r.tmer), 0) << r.tmer;
    EXPECT_NEAR(r.elemer, -1.3f, 0.15f);
    EXPECT_NEAR(r.azimer, 180.0f, 0.5f);
    EXPECT_EQ(r.tris, "no SR   ");
    EXPECT_EQ(r.tset, "no SS   ");
    EXPECT_EQ(r.durd, "00:00:00");
    EXPECT_EQ(r.eleris, 999.0f);
  }
  {  // Polar day: two passages, the upper one reported; rise and set both at the lowest sun.
    Day r = sun_day(2024, 6, 21, 69.6492f, 18.9553f, 2);
    EXPECT_EQ(r.durd, "24:00:00");
    EXPECT_NEAR(r.elemer, 90.0f - 69.6492f + 23.44f, 0.05f);
    EXPECT_NEAR(r.azimer, 180.0f, 0.2f);
    EXPECT_EQ(r.tris, r.tset);
    EXPECT_EQ(r.eleris, r.eleset);
    EXPECT_EQ(r.aziris, r.aziset);
    EXPECT_NEAR(r.eleris, 69.6492f - 90.0f + 23.44f, 0.05f);  // lower culmination, about 3.1
    // Local midnight: 24 h - 18.96 / 15 h = 22:44 UT, give or take the equation of time.
    EXPECT_LE(std::abs(clock_diff(seconds_of(r.tris), 22 * 3600 + 44 * 60)), 5 * 60) << r.tris;
    // In the track, that is where the lifted sun is lowest.
    int lowest = 0;
    for (int k = 1; k <= 1440; ++k) {
      if (dededudo::sunvdh.sunele[k] < dededudo::sunvdh.sunele[lowest]) lowest = k;
    }
    EXPECT_LE(std::abs(lowest * 60 - seconds_of(r.tris)), 60);
  }
}

// The correction of icor: the same day with 0, 1, 2 and 3.
TEST(SunriseSunset, HeightCorrections) {
  const float lat = 51.5074f, lon = -0.1278f;
  Day r0 = sun_day(2024, 6, 21, lat, lon, 0);
  float ele0[1441];
  std::memcpy(ele0, dededudo::sunvdh.sunele, sizeof ele0);
  float azi0[1441];
  std::memcpy(azi0, dededudo::sunvdh.sunazi, sizeof azi0);

  struct Case {
    std::int32_t icor;
    float lift;  // degrees added to every stored elevation (icor 3: refraction, not a constant)
  };
  for (Case c : {Case{1, 36.6f / 60.0f}, Case{2, 50.0f / 60.0f}, Case{5, 50.0f / 60.0f}}) {
    Day r = sun_day(2024, 6, 21, lat, lon, c.icor);
    for (int k = 0; k <= 1440; ++k) {
      ASSERT_NEAR(dededudo::sunvdh.sunele[k] - ele0[k], c.lift, 2e-4f) << c.icor << " " << k;
      ASSERT_EQ(dededudo::sunvdh.sunazi[k], azi0[k]);
    }
    // Lifted: rises earlier and sets later, by the few minutes the sun needs to climb the lift.
    int earlier = seconds_of(r0.tris) - seconds_of(r.tris);
    int later = seconds_of(r.tset) - seconds_of(r0.tset);
    EXPECT_GT(earlier, 120) << c.icor;
    EXPECT_LT(earlier, 600) << c.icor;
    EXPECT_GT(later, 120) << c.icor;
    EXPECT_LT(later, 600) << c.icor;
    // Reported elevations stay geometric.
    EXPECT_EQ(r.elemer, r0.elemer) << c.icor;
  }
  // icor 0 reports the events where the geometric sun crosses the horizon.
  EXPECT_NEAR(r0.eleris, 0.0f, 0.05f);
  EXPECT_NEAR(r0.eleset, 0.0f, 0.05f);

  // icor 3: events as icor 2, refraction added to the meridian elevation (about 0.5' at 62
  // degrees) and to the stored track (about 0.5 degree at the horizon), but not to rise and set.
  Day r2 = sun_day(2024, 6, 21, lat, lon, 2);
  Day r3 = sun_day(2024, 6, 21, lat, lon, 3);
  EXPECT_EQ(r3.tris, r2.tris);
  EXPECT_EQ(r3.tset, r2.tset);
  EXPECT_EQ(r3.eleris, r2.eleris);
  EXPECT_GT(r3.elemer - r0.elemer, 0.005f);
  EXPECT_LT(r3.elemer - r0.elemer, 0.015f);
  int rise_minute = seconds_of(r3.tris) / 60;
  float refr = dededudo::sunvdh.sunele[rise_minute] - ele0[rise_minute];
  EXPECT_GT(refr, 0.4f);
  EXPECT_LT(refr, 0.7f);
}

// Minute 1440 of the track is midnight of the following day: the same value as minute 0 of the
// next day's call.
TEST(SunriseSunset, TrackEndsAtNextMidnight) {
  sun_day(2024, 2, 28, 45.0f, 5.0f, 2);
  float last = dededudo::sunvdh.sunele[1440];
  float last_azi = dededudo::sunvdh.sunazi[1440];
  sun_day(2024, 2, 29, 45.0f, 5.0f, 2);
  EXPECT_EQ(dededudo::sunvdh.sunele[0], last);
  EXPECT_EQ(dededudo::sunvdh.sunazi[0], last_azi);
  EXPECT_EQ(dededudo::sunvdh.suntim[1440], 1440.0f);
}

// On return the time parameters hold the last instant computed: the sunset.
TEST(SunriseSunset, TimeParametersLeftAtSunset) {
  Day r = sun_day(2024, 6, 21, 51.5074f, -0.1278f, 2);
  float after[6];
  dededudo::g_gei_geo_sun_dir(after[0], after[1], after[2], after[3], after[4], after[5]);
  int set = seconds_of(r.tset);
  dededudo::cp_time_param(2024, 6, 21, set / 3600, set / 60 % 60, set % 60);
  float fresh[6];
  dededudo::g_gei_geo_sun_dir(fresh[0], fresh[1], fresh[2], fresh[3], fresh[4], fresh[5]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(after[i], fresh[i]) << i;
}

// Texts longer than 8 characters are padded with blanks; shorter ones stop the run, the first
// short one (in the order tmer, tris, tset, durd) being reported.
TEST(SunriseSunset, TextLengths) {
  {
    char tmer[8], tris[10], tset[9], durd[12];
    float a[6];
    dededudo::cp_sunrise_sunset(2024, 12, 21, 69.6492f * kRadPerDeg, 18.9553f * kRadPerDeg, tmer,
                                tris, tset, durd, a[0], a[1], a[2], a[3], a[4], a[5], 2);
    EXPECT_EQ(std::string(tmer, 8), "night   ");
    EXPECT_EQ(std::string(tris, 10), "no SR     ");
    EXPECT_EQ(std::string(durd, 12), "00:00:00    ");
    char mer[8], ris[8], set[8], dur[12];
    dededudo::cp_sunrise_sunset(2024, 12, 21, 51.5074f * kRadPerDeg, -0.1278f * kRadPerDeg, mer,
                                ris, set, dur, a[0], a[1], a[2], a[3], a[4], a[5], 2);
    EXPECT_EQ(std::string(dur, 12).substr(0, 3), " 7:");
    EXPECT_EQ(std::string(dur, 12).substr(8), "    ");
    EXPECT_EQ(std::string(ris, 8).substr(0, 3), "08:");
  }
  struct Case {
    std::size_t lmer, lris, lset, ldur;
    const char* name;
    const char* len_line;
  };
  const Case cases[] = {
      {7, 7, 8, 8, "tmer", "     len=           7\n"},
      {8, 7, 8, 8, "tris", "     len=           7\n"},
      {8, 8, 0, 3, "tset", "     len=           0\n"},
      {8, 8, 8, 5, "durd", "     len=           5\n"},
  };
  for (const Case& c : cases) {
    char buf[4][8];
    float a[6];
    StopGuard guard;
    testing::internal::CaptureStdout();
    std::string stop_text;
    try {
      dededudo::cp_sunrise_sunset(2024, 6, 21, 0.5f, 0.0f, flcommon::Text(buf[0], c.lmer),
                                  flcommon::Text(buf[1], c.lris), flcommon::Text(buf[2], c.lset),
                                  flcommon::Text(buf[3], c.ldur), a[0], a[1], a[2], a[3], a[4],
                                  a[5], 2);
    } catch (const flcommon::StopSignal& s) {
      EXPECT_FALSE(s.is_error);
      stop_text = s.text;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(" *** Dededudo/cp_sunrise_sunset: ") + c.name + " must be char*8\n" +
                       c.len_line)
        << c.name;
    EXPECT_EQ(stop_text, std::string("cp_sunrise_sunset: ") + c.name + " must be char*8 variable");
  }
}

// The scan needs the day before and the day after: 1 January 1950 and 31 December 2099 are
// refused through the calendar and the time parameters; the days next to them work.
TEST(SunriseSunset, DateRangeEnds) {
  struct Case {
    std::int32_t y, m, d;
    const char* stop_text;  // nullptr: accepted
  };
  const Case cases[] = {
      {1950, 1, 1, "*** Dededudo/cv_doty_to_date: idoy must be > 0"},
      {2099, 12, 31, "*** Dededudo/cp_gei_sun_dir: year must be >1901 and <3000"},
      {1950, 1, 2, nullptr},
      {2099, 12, 30, nullptr},
  };
  for (const Case& c : cases) {
    StopGuard guard;
    testing::internal::CaptureStdout();
    std::string stop_text;
    try {
      sun_day(c.y, c.m, c.d, 0.5f, 0.0f, 2);
    } catch (const flcommon::StopSignal& s) {
      stop_text = s.text;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stop_text, c.stop_text ? c.stop_text : "") << c.y << "-" << c.m << "-" << c.d;
  }
}

// A sun passing within 50' of the zenith (23.0 N at the June solstice, icor 2): the lifted zenith
// angle turns negative around noon, the recomputed eastward component changes sign twice more,
// and each passage from the third on is reported; the run goes on.
TEST(SunriseSunset, MoreThanTwoMeridianCrossingsWarn) {
  testing::internal::CaptureStdout();
  Day r = sun_day(2024, 6, 21, 23.0f, 0.0f, 2);
  std::string out = testing::internal::GetCapturedStdout();
  const std::string warning =
      " **Dededudo more than 2 meridian crossing!\n"
      "            last is taken into account\n";
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(out.size() % warning.size(), 0u) << out;
  for (std::size_t i = 0; i < out.size(); i += warning.size()) {
    EXPECT_EQ(out.substr(i, warning.size()), warning);
  }
  EXPECT_GE(seconds_of(r.tmer), 0);
  EXPECT_GE(seconds_of(r.tris), 0);
  EXPECT_GE(seconds_of(r.tset), 0);
}

// The scans take the sun's direction without the rest of the time parameters: it must be the
// direction of cp_time_param and g_gei_geo_sun_dir to the bit, with the same lines written (the
// dipole-table warning of the years outside the table), and leave the time parameters alone.
TEST(SunScan, SameDirectionAsTheTimeParameters) {
  struct Instant {
    std::int32_t y, m, d;
  };
  const Instant dates[] = {{1901, 1, 1},  {1950, 1, 2},  {1969, 12, 31}, {1970, 1, 1},
                           {2000, 2, 29}, {2000, 3, 20}, {2024, 6, 21},  {2024, 12, 31},
                           {2025, 1, 1},  {2030, 7, 14}, {2099, 12, 31}};
  for (const Instant& date : dates) {
    for (std::int32_t ih : {0, 7, 12, 23}) {
      for (std::int32_t is : {0, 30, 59}) {
        const std::int32_t im = (ih * 7 + is) % 60;
        testing::internal::CaptureStdout();
        dededudo::cp_time_param(date.y, date.m, date.d, ih, im, is);
        std::string out_full = testing::internal::GetCapturedStdout();
        float g[6];
        dededudo::g_gei_geo_sun_dir(g[0], g[1], g[2], g[3], g[4], g[5]);
        std::vector<unsigned char> before(sizeof dededudo::timp02);
        std::memcpy(before.data(), &dededudo::timp02, sizeof dededudo::timp02);

        dededudo::SunScan scan;
        testing::internal::CaptureStdout();
        scan.set_date(date.y, date.m, date.d);
        float x = 0, y = 0, z = 0;
        scan.sun_geo(ih, im, is, x, y, z);
        float zonly = scan.sun_z(ih, im, is);
        std::string out_scan = testing::internal::GetCapturedStdout();

        EXPECT_EQ(std::memcmp(&x, &g[3], sizeof x), 0) << date.y << " " << ih << ":" << im;
        EXPECT_EQ(std::memcmp(&y, &g[4], sizeof y), 0) << date.y << " " << ih << ":" << im;
        EXPECT_EQ(std::memcmp(&z, &g[5], sizeof z), 0) << date.y << " " << ih << ":" << im;
        EXPECT_EQ(std::memcmp(&zonly, &g[5], sizeof z), 0) << date.y;
        EXPECT_EQ(out_scan, out_full + out_full) << date.y;  // two instants, the same lines
        EXPECT_EQ(std::memcmp(before.data(), &dededudo::timp02, before.size()), 0);
      }
    }
  }
}
