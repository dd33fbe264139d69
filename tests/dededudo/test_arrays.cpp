// The value forms (TimeParams, sunrise_sunset, seasons, mva) and the array entry points against
// the classic routines, bit for bit; their checks; thread-count invariance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/channels.hpp"
#include "dededudo/arrays.hpp"
#include "dededudo/calendar.hpp"
#include "dededudo/frames.hpp"
#include "dededudo/local_frames.hpp"
#include "dededudo/mva.hpp"
#include "dededudo/records.hpp"
#include "common/refusal.hpp"
#include "dededudo/seasons.hpp"
#include "dededudo/sunrise.hpp"
#include "dededudo/time_param.hpp"
#include "support/library_capture.hpp"

using namespace dededudo;

namespace {

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <typename T>
bool same_bytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Instants at the ends of the accepted years, of the pole table and its two runs, on leap days
// and at day and year boundaries.
const Instant kInstants[] = {
    {1901, 1, 1, 0, 0, 0},    {1904, 2, 29, 12, 30, 15}, {1969, 12, 31, 23, 59, 59},
    {1970, 1, 1, 0, 0, 0},    {2000, 2, 29, 6, 0, 1},    {2000, 3, 20, 7, 35, 0},
    {2005, 3, 5, 20, 36, 0},  {2024, 12, 31, 23, 0, 0},  {2025, 1, 1, 0, 0, 0},
    {2096, 2, 29, 18, 45, 30}, {2099, 12, 31, 23, 59, 59},
};

const Frame kFrames[] = {Frame::gei, Frame::geo, Frame::mag, Frame::sm,
                         Frame::gsm, Frame::gse, Frame::gseq};

using Classic = void (*)(float, float, float, float&, float&, float&);

// The classic routine of a pair, or null for the eight pairs without one.
Classic classic_routine(Frame a, Frame b) {
  const Classic table[7][7] = {
      {nullptr, t_gei_to_geo, t_gei_to_mag, t_gei_to_sm, t_gei_to_gsm, t_gei_to_gse, t_gei_to_gseq},
      {t_geo_to_gei, nullptr, t_geo_to_mag, t_geo_to_sm, t_geo_to_gsm, t_geo_to_gse, t_geo_to_gseq},
      {t_mag_to_gei, t_mag_to_geo, nullptr, t_mag_to_sm, t_mag_to_gsm, nullptr, nullptr},
      {t_sm_to_gei, t_sm_to_geo, t_sm_to_mag, nullptr, t_sm_to_gsm, nullptr, nullptr},
      {t_gsm_to_gei, t_gsm_to_geo, t_gsm_to_mag, t_gsm_to_sm, nullptr, t_gsm_to_gse, t_gsm_to_gseq},
      {t_gse_to_gei, t_gse_to_geo, nullptr, nullptr, t_gse_to_gsm, nullptr, t_gse_to_gseq},
      {t_gseq_to_gei, t_gseq_to_geo, nullptr, nullptr, t_gseq_to_gsm, t_gseq_to_gse, nullptr},
  };
  return table[static_cast<int>(a)][static_cast<int>(b)];
}

void set_classic(const Instant& t) {
  testing::internal::CaptureStdout();  // the pole table's warning from 2025 on
  cp_time_param(t.year, t.month, t.day, t.hour, t.minute, t.second);
  testing::internal::GetCapturedStdout();
}

}  // namespace

// time_params gives the sixteen records that cp_time_param stores, to the bit; the value getters
// agree with the classic ones.
TEST(TimeParamsValue, SameRecordsAsTheClassicRoutine) {
  for (const Instant& t : kInstants) {
    const TimeParams p = time_params(t.year, t.month, t.day, t.hour, t.minute, t.second);
    set_classic(t);
    EXPECT_TRUE(same_bytes(p, current_time_params())) << t.year << "-" << t.month << "-" << t.day;
    float a[6], b[6];
    g_gei_geo_dipole_dir(a[0], a[1], a[2], a[3], a[4], a[5]);
    g_gei_geo_dipole_dir(p, b[0], b[1], b[2], b[3], b[4], b[5]);
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(same_bits(a[k], b[k]));
    g_gsm_dipole_tilt_angle(a[0]);
    g_gsm_dipole_tilt_angle(p, b[0]);
    EXPECT_TRUE(same_bits(a[0], b[0]));
  }
  // Day counts and decimal hours, as cp_time_param2 and cp_time_param3 take them.
  const TimeParams p2 = time_params_jd1950(20000, 13.25f);
  cp_time_param2(20000, 13.25f);
  EXPECT_TRUE(same_bytes(p2, current_time_params()));
  const TimeParams p3 = time_params_jd2000(-3000, 0.5f);
  cp_time_param3(-3000, 0.5f);
  EXPECT_TRUE(same_bytes(p3, current_time_params()));
}

// A refused date throws the classic lines and stop text and writes nothing, neither on the console
// nor in the records.
TEST(TimeParamsValue, RefusalCarriesTheClassicText) {
  struct Case {
    Instant t;
  };
  const Instant bad_dates[] = {{1900, 12, 31, 0, 0, 0}, {2100, 1, 1, 0, 0, 0},
                               {2001, 2, 29, 0, 0, 0},  {2001, 13, 1, 0, 0, 0}};
  for (const Instant& t : bad_dates) {
    const fltest::Outcome classic =
        fltest::capture([&] { cp_time_param(t.year, t.month, t.day, 0, 0, 0); });
    ASSERT_TRUE(classic.stopped);
    set_time_params(TimeParams{});
    testing::internal::CaptureStdout();
    try {
      (void)time_params(t.year, t.month, t.day, 0, 0, 0);
      ADD_FAILURE() << "no refusal for " << t.year;
    } catch (const flcommon::Refusal& r) {
      std::string lines;
      for (const std::string& l : r.lines()) lines += l + "\n";
      EXPECT_EQ(lines, classic.printed);
      EXPECT_EQ(r.text(), classic.stop_text);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(same_bytes(current_time_params(), TimeParams{}));
  }
}

// Every ordered pair: transform_many equals the classic routine (or its two routines in turn)
// after cp_time_param at that instant, bit for bit; the same frame is a copy.
TEST(TransformMany, EveryPairEqualsTheClassicRoutines) {
  const std::vector<float> v = {1.0f, 0.0f, 0.0f,  0.3f, -2.5f, 7.25f, -6.0f, 1.0e-3f, 4.0f,
                                0.0f, -0.0f, 1.0f, 12.0f, 5.5f, -3.25f, 1.0e6f, 2.0e-6f, -1.0f};
  const std::size_t n = v.size() / 3;
  for (const Instant& t : kInstants) {
    set_classic(t);
    for (Frame a : kFrames) {
      for (Frame b : kFrames) {
        std::vector<float> out(v.size(), -9.0f);
        transform_many(v.data(), n, &t, 1, a, b, out.data(), 1);
        for (std::size_t i = 0; i < n; ++i) {
          float e[3];
          const float* x = &v[3 * i];
          if (a == b) {
            e[0] = x[0], e[1] = x[1], e[2] = x[2];
          } else if (Classic f = classic_routine(a, b)) {
            f(x[0], x[1], x[2], e[0], e[1], e[2]);
          } else {
            // Through GSM, as the header's table says.
            float g[3];
            classic_routine(a, Frame::gsm)(x[0], x[1], x[2], g[0], g[1], g[2]);
            classic_routine(Frame::gsm, b)(g[0], g[1], g[2], e[0], e[1], e[2]);
          }
          for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(same_bits(out[3 * i + k], e[k]))
                << frame_name(a) << "->" << frame_name(b) << " " << t.year << " row " << i;
          }
        }
      }
    }
  }
}

// The composed pairs and their reverses give back the input to 32-bit precision.
TEST(TransformMany, ComposedPairsRoundTrip) {
  const Instant t{2012, 7, 1, 3, 4, 5};
  const std::vector<float> v = {3.0f, -4.0f, 5.0f, -1.0f, 0.5f, 0.25f};
  const Frame sun[] = {Frame::gse, Frame::gseq};
  const Frame dip[] = {Frame::sm, Frame::mag};
  for (Frame a : sun) {
    for (Frame b : dip) {
      std::vector<float> there(6), back(6);
      transform_many(v.data(), 2, &t, 1, a, b, there.data(), 1);
      transform_many(there.data(), 2, &t, 1, b, a, back.data(), 1);
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(back[k], v[k], 4e-6f * 8.0f) << k;
      transform_many(v.data(), 2, &t, 1, b, a, there.data(), 1);
      transform_many(there.data(), 2, &t, 1, a, b, back.data(), 1);
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(back[k], v[k], 4e-6f * 8.0f) << k;
    }
  }
}

// One instant per row, runs of equal instants, any thread count: the same bits as one row at a
// time.
TEST(TransformMany, SameResultForEveryThreadCountAndGrouping) {
  const std::size_t n = 5000;
  std::vector<float> v(3 * n);
  std::vector<Instant> t(n);
  std::uint32_t s = 7u;
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      s = s * 1664525u + 1013904223u;
      v[3 * i + k] = static_cast<float>(s >> 8) / 65536.0f - 128.0f;
    }
    // Runs of 1 to 7 equal instants.
    t[i] = Instant{1950 + static_cast<std::int32_t>(i / 7 % 150), 1 + static_cast<std::int32_t>(i / 7 % 12), 28, 12,
                   static_cast<std::int32_t>(i % 5 == 0 ? i / 5 % 60 : 0), 0};
  }
  std::vector<float> one(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    transform_many(&v[3 * i], 1, &t[i], 1, Frame::gse, Frame::gsm, &one[3 * i], 1);
  }
  for (int threads : {1, 2, 3, 8, 0}) {
    std::vector<float> out(3 * n);
    transform_many(v.data(), n, t.data(), n, Frame::gse, Frame::gsm, out.data(), threads);
    EXPECT_EQ(std::memcmp(out.data(), one.data(), out.size() * sizeof(float)), 0) << threads;
  }
  // The same for an entry point over instants alone.
  std::vector<float> s1(3 * n), s2(3 * n);
  sun_direction_many(t.data(), n, Frame::gsm, s1.data(), 1);
  sun_direction_many(t.data(), n, Frame::gsm, s2.data(), 3);
  EXPECT_EQ(std::memcmp(s1.data(), s2.data(), s1.size() * sizeof(float)), 0);
}

// Bad inputs: the error names the entry point and the first bad index, and no output is written.
TEST(TransformMany, BadInputsNameTheFirstBadIndexAndWriteNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> v;
    std::vector<Instant> t;
    Frame src;
    const char* expected;
  };
  const Instant ok{2000, 1, 1, 0, 0, 0};
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {ok, {1900, 12, 31, 23, 0, 0}, {1900, 1, 1, 0, 0, 0}}, Frame::gse,
       "transform_many: instant 1 (1900-12-31 23:00:00)"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {ok, ok, {2100, 1, 1, 0, 0, 0}}, Frame::gse, "instant 2"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {ok, {2001, 2, 29, 0, 0, 0}, ok}, Frame::gse, "instant 1"},
      {{1, 2, 3, 4, nan, 6, 7, 8, nan}, {ok}, Frame::gse, "vector 1 component 1 is not finite"},
      {{1, 2, 3, 4, 5, 6, 7, 8, std::numeric_limits<float>::infinity()}, {ok}, Frame::gse,
       "vector 2 component 2"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {ok}, static_cast<Frame>(9), "unknown source frame 9"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {ok, ok}, Frame::gse, "instant count 2"},
  };
  for (const Case& c : cases) {
    std::vector<float> out(9, -7.0f);
    try {
      transform_many(c.v.data(), 3, c.t.data(), c.t.size(), c.src, Frame::gsm, out.data(), 2);
      ADD_FAILURE() << "accepted: " << c.expected;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
    for (float o : out) EXPECT_EQ(o, -7.0f);
  }
  EXPECT_THROW(frame_from_name("gsx"), std::invalid_argument);
  EXPECT_EQ(frame_from_name("GSEQ"), Frame::gseq);
  std::vector<Instant> ti(2);
  const std::int64_t secs[] = {0, -2177452801};  // 1970-01-01, then 1900-12-31 23:59:59
  try {
    instants_from_unix(secs, 2, ti.data());
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("instant 1 "), std::string::npos) << e.what();
  }
}

// Unix seconds to instants agree with the library's calendar over every day of the accepted
// years, and come back.
TEST(Instants, UnixSecondsFollowTheLibraryCalendar) {
  const std::int64_t jd50_of_1970 = 7305;  // 1970-01-01 is day 7305 since 1950
  std::vector<std::int64_t> secs;
  for (std::int64_t day = -25202; day < 47482; ++day) secs.push_back(day * 86400 + 45296);
  std::vector<Instant> t(secs.size());
  instants_from_unix(secs.data(), secs.size(), t.data());
  EXPECT_EQ(t.front(), (Instant{1901, 1, 1, 12, 34, 56}));
  EXPECT_EQ(t.back(), (Instant{2099, 12, 31, 12, 34, 56}));
  for (std::size_t i = 0; i < secs.size(); ++i) {
    const std::int64_t day = -25202 + static_cast<std::int64_t>(i);
    if (day + jd50_of_1970 >= 0) {
      std::int32_t y = 0, m = 0, d = 0;
      cv_jul1950_to_date(static_cast<std::int32_t>(day + jd50_of_1970), y, m, d);
      ASSERT_EQ(t[i], (Instant{y, m, d, 12, 34, 56})) << day;
    }
    ASSERT_EQ(unix_from_instant(t[i]), secs[i]);
  }
  EXPECT_EQ(instant_from_unix(-1), (Instant{1969, 12, 31, 23, 59, 59}));
}

// The local frames on arrays equal the classic routines; DM at each row's instant.
TEST(LocalFramesMany, EqualTheClassicRoutines) {
  const std::size_t n = 4;
  const float v[] = {1, 2, 3, -4, 5, 0.5f, 0, 0, 1, 7, -7, 2};
  const float lat[] = {0.7f, -1.2f, 1.5707964f, 0.0f};
  const float lon[] = {-2.0f, 3.1f, 0.2f, 0.0f};
  const float ext[] = {0.1f, 0.9f, 0.4f, 1, 0, 0, 0, 0, 2, 3, -1, 0.5f};
  const Instant t[] = {{2003, 10, 29, 6, 0, 0}, {2003, 10, 29, 6, 0, 0}, {1950, 6, 1, 0, 0, 0},
                       {2099, 12, 31, 23, 59, 59}};
  float out[12];
  float e[3];
  geo_to_vdh_many(v, lat, lon, n, out, 2);
  for (std::size_t i = 0; i < n; ++i) {
    t_geo_to_vdh(v[3 * i], v[3 * i + 1], v[3 * i + 2], lat[i], lon[i], e[0], e[1], e[2]);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(out[3 * i + k], e[k]));
  }
  geo_to_dm_many(v, lat, lon, n, t, n, out, 2);
  for (std::size_t i = 0; i < n; ++i) {
    set_classic(t[i]);
    t_geo_to_dm(v[3 * i], v[3 * i + 1], v[3 * i + 2], lat[i], lon[i], e[0], e[1], e[2]);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(out[3 * i + k], e[k])) << i;
  }
  dm_to_geo_many(v, lat, lon, n, t, n, out, 1);
  for (std::size_t i = 0; i < n; ++i) {
    set_classic(t[i]);
    t_dm_to_geo(v[3 * i], v[3 * i + 1], v[3 * i + 2], lat[i], lon[i], e[0], e[1], e[2]);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(out[3 * i + k], e[k])) << i;
  }
  gse_to_sr2_many(v, ext, n, out, 1);
  for (std::size_t i = 0; i < n; ++i) {
    t_gse_to_sr2(v[3 * i], v[3 * i + 1], v[3 * i + 2], ext[3 * i], ext[3 * i + 1], ext[3 * i + 2],
                 e[0], e[1], e[2]);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(out[3 * i + k], e[k]));
  }
  sr2_to_mfa_many(v, ext, ext, n, out, 1);
  for (std::size_t i = 0; i < n; ++i) {
    t_sr2_to_mfa(v[3 * i], v[3 * i + 1], v[3 * i + 2], ext[3 * i], ext[3 * i + 1], ext[3 * i + 2],
                 ext[3 * i], ext[3 * i + 1], ext[3 * i + 2], e[0], e[1], e[2]);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(out[3 * i + k], e[k]));
  }
  const float xs[] = {10, 12, 9, 11};
  gsm_to_tpn_many(v, ext, xs, n, out, 1);
  for (std::size_t i = 0; i < n; ++i) {
    t_gsm_to_tpn(v[3 * i], v[3 * i + 1], v[3 * i + 2], ext[3 * i], ext[3 * i + 1], ext[3 * i + 2],
                 xs[i], e[0], e[1], e[2]);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(out[3 * i + k], e[k]));
  }
  const float spifre[] = {0.25f, 1, 3, 0}, spipha[] = {0.1f, 0, -1, 2}, dt[] = {3, -2.5f, 100, 1};
  float o2[8];
  sr_to_sr2_many(v, spifre, spipha, dt, n, o2, 1);
  for (std::size_t i = 0; i < n; ++i) {
    t_sr_to_sr2(v[2 * i], v[2 * i + 1], spifre[i], spipha[i], dt[i], e[0], e[1]);
    EXPECT_TRUE(same_bits(o2[2 * i], e[0]));
    EXPECT_TRUE(same_bits(o2[2 * i + 1], e[1]));
  }
}

// Sunrise and sunset on arrays equal the classic routine (texts, angles, the sun track) for
// mid-latitudes, polar day, polar night and places near the date line; the classic routine still
// leaves the time parameters at its last instant.
TEST(SunriseMany, EqualTheClassicRoutine) {
  struct Case {
    Instant date;
    float lat_deg, lon_deg;
    std::int32_t icor;
  };
  const Case cases[] = {
      {{2005, 3, 5, 0, 0, 0}, 48.8f, 2.3f, 2},       // Paris
      {{2000, 2, 29, 0, 0, 0}, -33.9f, 18.4f, 3},    // Cape Town, leap day, refraction
      {{2010, 6, 21, 0, 0, 0}, 78.2f, 15.6f, 0},     // polar day
      {{2010, 12, 21, 0, 0, 0}, 78.2f, 15.6f, 1},    // polar night
      {{2020, 1, 15, 0, 0, 0}, -13.8f, -171.8f, 2},  // Samoa, west of the date line
      {{2020, 1, 15, 0, 0, 0}, 64.7f, 177.5f, 2},    // Anadyr, east of it
      {{2030, 9, 1, 0, 0, 0}, 10.0f, -80.0f, 2},     // after the pole table
  };
  const std::size_t n = std::size(cases);
  std::vector<Instant> dates;
  std::vector<float> lat, lon;
  for (const Case& c : cases) {
    dates.push_back(c.date);
    lat.push_back(c.lat_deg / 57.2957795f);
    lon.push_back(c.lon_deg / 57.2957795f);
  }
  for (const Case& c : cases) {
    std::vector<SunriseSunset> out(n);
    std::vector<Sunvdh> tracks(n);
    const std::size_t i = static_cast<std::size_t>(&c - cases);
    // One icor per call: run the whole table with this case's icor and look at this row.
    sunrise_sunset_many(dates.data(), lat.data(), lon.data(), n, c.icor, out.data(), tracks.data(),
                        2);
    char tmer[10], tris[10], tset[10], durd[10];
    float a[6];
    testing::internal::CaptureStdout();
    cp_sunrise_sunset(c.date.year, c.date.month, c.date.day, lat[i], lon[i], {tmer, 10},
                      {tris, 10}, {tset, 10}, {durd, 10}, a[0], a[1], a[2], a[3], a[4], a[5],
                      c.icor);
    testing::internal::GetCapturedStdout();
    const SunriseSunset& r = out[i];
    EXPECT_EQ(std::string(r.tmer, 8), std::string(tmer, 8)) << i;
    EXPECT_EQ(std::string(r.tris, 8), std::string(tris, 8)) << i;
    EXPECT_EQ(std::string(r.tset, 8), std::string(tset, 8)) << i;
    EXPECT_EQ(std::string(r.durd, 8), std::string(durd, 8)) << i;
    const float b[6] = {r.elemer, r.azimer, r.eleris, r.aziris, r.eleset, r.aziset};
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(same_bits(a[k], b[k])) << i << " " << k;
    EXPECT_TRUE(same_bytes(tracks[i], sunvdh)) << i;
    // The classic routine's last instant: the sunset, else sunrise, else meridian passage.
    const std::int32_t last = r.milset >= 0 ? r.milset : r.milris >= 0 ? r.milris : r.milmer;
    if (last >= 0) {
      const TimeParams p = time_params(c.date.year, c.date.month, c.date.day, last / 3600000,
                                       last / 60000 % 60, last / 1000 % 60);
      EXPECT_TRUE(same_bytes(p, current_time_params())) << i;
    }
  }
  // Outside the dates the scan can take: the first bad index.
  dates[3] = Instant{1950, 1, 1, 0, 0, 0};
  std::vector<SunriseSunset> out(n);
  try {
    sunrise_sunset_many(dates.data(), lat.data(), lon.data(), n, 2, out.data(), nullptr, 2);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("date 3 (1950-01-01)"), std::string::npos) << e.what();
  }
}

// Seasons on arrays equal the classic routine, which still leaves the time parameters at
// 31 December 23:50.
TEST(SeasonsMany, EqualTheClassicRoutine) {
  const std::int32_t years[] = {1901, 2000, 2024, 2099};
  Seasons out[4];
  seasons_many(years, 4, out, 2);
  for (int i = 0; i < 4; ++i) {
    std::int32_t d[4];
    char t[4][5];
    testing::internal::CaptureStdout();
    cp_seasons(years[i], d[0], d[1], d[2], d[3], {t[0], 5}, {t[1], 5}, {t[2], 5}, {t[3], 5});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(out[i].id_sso, d[0]);
    EXPECT_EQ(out[i].id_wso, d[1]);
    EXPECT_EQ(out[i].id_seq, d[2]);
    EXPECT_EQ(out[i].id_feq, d[3]);
    EXPECT_EQ(std::string(out[i].ct_sso, 5), std::string(t[0], 5));
    EXPECT_EQ(std::string(out[i].ct_wso, 5), std::string(t[1], 5));
    EXPECT_EQ(std::string(out[i].ct_seq, 5), std::string(t[2], 5));
    EXPECT_EQ(std::string(out[i].ct_feq, 5), std::string(t[3], 5));
    EXPECT_TRUE(same_bytes(time_params(years[i], 12, 31, 23, 50, 0), current_time_params()));
  }
  const std::int32_t bad_years[] = {2000, 1900};
  EXPECT_THROW(seasons_many(bad_years, 2, out, 1), std::invalid_argument);
}

// The calendar and the names on arrays.
TEST(CalendarMany, EqualTheCalendarRoutines) {
  const Instant d[] = {{1950, 1, 1, 0, 0, 0}, {2000, 2, 29, 0, 0, 0}, {2020, 12, 31, 0, 0, 0}};
  CalendarDay c[3];
  calendar_many(d, 3, c, 2);
  for (int i = 0; i < 3; ++i) {
    std::int32_t v = 0;
    cv_date_to_doty(d[i].year, d[i].month, d[i].day, v);
    EXPECT_EQ(c[i].doy, v);
    cv_date_to_jul2000(d[i].year, d[i].month, d[i].day, v);
    EXPECT_EQ(c[i].jd00, v);
    cv_date_to_weekn(d[i].year, d[i].month, d[i].day, v);
    EXPECT_EQ(c[i].week, v);
  }
  EXPECT_EQ(c[1].dow, 2);  // 29 February 2000 was a Tuesday
  const std::int32_t m[] = {2, 8, 12};
  EXPECT_EQ(month_names(m, 3, true), (std::vector<std::string>{"Février", "Août", "Décembre"}));
  const std::int32_t days[] = {1, 7, 8};
  EXPECT_EQ(day_names(days, 3, false), (std::vector<std::string>{"Monday", "Sunday", "Monday"}));
  const std::int32_t bad_month[] = {1, 13};
  EXPECT_THROW(month_names(bad_month, 2, false), std::invalid_argument);
}

// MVA as a value: the report is the text the classic routine writes on its channel, and nothing
// reaches the console.
TEST(MvaMany, ReportIsTheChannelText) {
  const std::size_t n = 6;
  const float v[] = {1, 2, 3, 2, 1, 0.5f, -1, 0, 2, 4, -2, 1, 0.5f, 0.5f, -3, 2, 2, 2};
  testing::internal::CaptureStdout();
  const MvaResult r = mva_many(v, n, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  std::vector<float> x(n), y(n), z(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = v[3 * i], y[i] = v[3 * i + 1], z[i] = v[3 * i + 2];
  Mat3 covar, eig;
  float lambda[3];
  fltest::StdoutCapture cap;
  mat_cp_varmin(flcommon::kStdout, x, y, z, static_cast<int>(n), 1, covar, lambda, eig);
  EXPECT_EQ(r.report, cap.text());
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(r.lambda[k], lambda[k]));
  for (int k = 0; k < 9; ++k) EXPECT_TRUE(same_bits(r.eigvec.a[k], eig.a[k]));
  for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(same_bits(r.vx[i], x[i]));
  EXPECT_THROW(mva_many(v, 0, false), std::invalid_argument);
}

// A capture on one thread turns the library's stop into an exception with its lines; the lines
// of other threads are not taken.
TEST(ArrayRefusals, ScopeTurnsTheCalendarStopIntoAnException) {
  flcommon::RefusalScope capture;
  try {
    std::int32_t idoy = 0;
    cv_date_to_doty(2001, 2, 30, idoy);
    ADD_FAILURE();
  } catch (const flcommon::Refusal& r) {
    ASSERT_EQ(r.lines().size(), 2u);
    EXPECT_NE(r.lines()[0].find("iday="), std::string::npos);
    EXPECT_EQ(r.text(), "*** Dededudo: error iday in cv_date_to_doty");
    EXPECT_NE(std::string(r.what()).find(r.lines()[1]), std::string::npos);
  }
}

// Places in degrees by mistake, or beyond any angle, and an unknown icor are refused before any
// output is written, with a message that says radians.
TEST(ArrayPlaces, OutOfRangeLatitudesLongitudesAndIcorAreRefused) {
  const Instant day{2024, 6, 21, 0, 0, 0};
  const float half_pi = 1.57079637f;  // the float nearest pi/2: accepted
  struct Case {
    float lat, lon;
    std::int32_t icor;
    const char* expected;  // nullptr: accepted
  };
  const Case cases[] = {
      {48.85f, 2.35f, 2, "latitude 0 (48.85) outside -pi/2..pi/2: latitudes are in radians"},
      {-1.6f, 0.0f, 2, "latitude 0"},
      {0.8f, 1.0e30f, 2, "longitude 0 (1e+30) outside -2 pi..2 pi: longitudes are in radians"},
      {0.8f, -7.0f, 2, "longitude 0"},
      {0.8f, 0.1f, 4, "icor (4) must be 0, 1, 2 or 3"},
      {0.8f, 0.1f, -1, "icor (-1)"},
      {half_pi, 6.28318548f, 3, nullptr},
      {-half_pi, -6.28318548f, 0, nullptr},
  };
  for (const Case& c : cases) {
    SunriseSunset out{};
    out.passages = -5;
    try {
      sunrise_sunset_many(&day, &c.lat, &c.lon, 1, c.icor, &out, nullptr, 1);
      EXPECT_EQ(c.expected, nullptr) << "accepted " << c.lat << " " << c.lon << " " << c.icor;
    } catch (const std::invalid_argument& e) {
      ASSERT_NE(c.expected, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      EXPECT_EQ(out.passages, -5);  // nothing written
    }
    if (c.icor != 2) continue;
    const float v[3] = {1.0f, 0.0f, 0.0f};
    float o[3] = {-7.0f, -7.0f, -7.0f};
    EXPECT_THROW(geo_to_vdh_many(v, &c.lat, &c.lon, 1, o, 1), std::invalid_argument);
    EXPECT_THROW(geo_to_dm_many(v, &c.lat, &c.lon, 1, &day, 1, o, 1), std::invalid_argument);
    EXPECT_EQ(o[0], -7.0f);
  }
}
