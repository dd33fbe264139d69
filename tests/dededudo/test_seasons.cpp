// Equinoxes and solstices.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/stop.hpp"
#include "dededudo/calendar.hpp"
#include "dededudo/seasons.hpp"
#include "dededudo/time_param.hpp"

namespace {

struct Seasons {
  std::int32_t sso = -1, wso = -1, seq = -1, feq = -1;
  std::string ct_sso, ct_wso, ct_seq, ct_feq;
};

Seasons seasons_of(std::int32_t year) {
  char a[5], b[5], c[5], d[5];
  Seasons s;
  dededudo::cp_seasons(year, s.sso, s.wso, s.seq, s.feq, a, b, c, d);
  s.ct_sso.assign(a, 5);
  s.ct_wso.assign(b, 5);
  s.ct_seq.assign(c, 5);
  s.ct_feq.assign(d, 5);
  return s;
}

// Minutes from the start of the month of day `day` at "hh:mm".
int month_minutes(std::int32_t day, const std::string& hhmm) {
  int h = 0, m = 0;
  if (std::sscanf(hhmm.c_str(), "%d:%d", &h, &m) != 2) return -1;
  return (day - 1) * 1440 + h * 60 + m;
}

float sun_z(std::int32_t y, std::int32_t mon, std::int32_t d, std::int32_t h, std::int32_t m) {
  dededudo::cp_time_param(y, mon, d, h, m, 0);
  float s[6];
  dededudo::g_gei_geo_sun_dir(s[0], s[1], s[2], s[3], s[4], s[5]);
  return s[5];
}

// The sample 10 minutes after (sign +1) or before (-1) day d, hh:mm of the same month.
void shift_10(std::int32_t& d, int& h, int& m, int sign) {
  int t = h * 60 + m + sign * 10;
  if (t < 0) {
    t += 1440;
    d -= 1;
  }
  if (t >= 1440) {
    t -= 1440;
    d += 1;
  }
  h = t / 60;
  m = t % 60;
}

}  // namespace

// Published instants (UT) of the equinoxes and solstices, from the U.S. Naval Observatory's
// "Earth's Seasons" table.  The routine samples every 10 minutes with a sun model of about 0.01
// degree; an equinox (the sun crossing the equator at 0.4 degree a day) comes within 20 minutes.
// A solstice is the maximum of a curve that is flat to 32-bit precision for about half an hour on
// either side, so it comes within 45 minutes.
TEST(Seasons, PublishedInstants) {
  struct Case {
    std::int32_t year;
    std::int32_t seq;
    const char* t_seq;
    std::int32_t sso;
    const char* t_sso;
    std::int32_t feq;
    const char* t_feq;
    std::int32_t wso;
    const char* t_wso;
  };
  const Case cases[] = {
      {2000, 20, "07:35", 21, "01:48", 22, "17:27", 21, "13:37"},
      {2023, 20, "21:24", 21, "14:57", 23, "06:50", 22, "03:27"},
      {2024, 20, "03:06", 20, "20:51", 22, "12:44", 21, "09:21"},
  };
  for (const Case& c : cases) {
    Seasons s = seasons_of(c.year);
    EXPECT_LE(std::abs(month_minutes(s.seq, s.ct_seq) - month_minutes(c.seq, c.t_seq)), 20)
        << c.year << " March " << s.seq << " " << s.ct_seq;
    EXPECT_LE(std::abs(month_minutes(s.feq, s.ct_feq) - month_minutes(c.feq, c.t_feq)), 20)
        << c.year << " September " << s.feq << " " << s.ct_feq;
    EXPECT_LE(std::abs(month_minutes(s.sso, s.ct_sso) - month_minutes(c.sso, c.t_sso)), 45)
        << c.year << " June " << s.sso << " " << s.ct_sso;
    EXPECT_LE(std::abs(month_minutes(s.wso, s.ct_wso) - month_minutes(c.wso, c.t_wso)), 45)
        << c.year << " December " << s.wso << " " << s.ct_wso;
  }
}

// For years across the range: days within their months, texts hh:mm on the 10-minute grid, the
// spring equinox the first sample with the sun north of the equator and the fall equinox the last
// one, and the time parameters left at 31 December 23:50.
TEST(Seasons, FormAndEquatorCrossings) {
  for (std::int32_t year : {1901, 1950, 2024, 2099}) {
    Seasons s = seasons_of(year);
    struct Event {
      std::int32_t month, day;
      const std::string* text;
    };
    for (Event e : {Event{3, s.seq, &s.ct_seq}, Event{6, s.sso, &s.ct_sso},
                    Event{9, s.feq, &s.ct_feq}, Event{12, s.wso, &s.ct_wso}}) {
      std::int32_t nbday = 0;
      dededudo::cp_nbday_in_month(year, e.month, nbday);
      EXPECT_GE(e.day, 1) << year << " " << e.month;
      EXPECT_LE(e.day, nbday) << year << " " << e.month;
      const std::string& t = *e.text;
      ASSERT_EQ(t.size(), 5u);
      EXPECT_EQ(t[2], ':') << t;
      int h = std::atoi(t.substr(0, 2).c_str());
      EXPECT_GE(h, 0);
      EXPECT_LE(h, 23);
      EXPECT_EQ(t[4], '0') << t;
      EXPECT_GE(t[3], '0');
      EXPECT_LE(t[3], '5');
    }
    // After the call: 31 December, 23:50:00.
    float after[6];
    dededudo::g_gei_geo_sun_dir(after[0], after[1], after[2], after[3], after[4], after[5]);
    float z_end = sun_z(year, 12, 31, 23, 50);
    EXPECT_EQ(after[5], z_end) << year;

    int h = std::atoi(s.ct_seq.substr(0, 2).c_str());
    int m = std::atoi(s.ct_seq.substr(3, 2).c_str());
    std::int32_t d = s.seq;
    EXPECT_GT(sun_z(year, 3, d, h, m), 0.0f) << year;
    shift_10(d, h, m, -1);
    EXPECT_LE(sun_z(year, 3, d, h, m), 0.0f) << year;

    h = std::atoi(s.ct_feq.substr(0, 2).c_str());
    m = std::atoi(s.ct_feq.substr(3, 2).c_str());
    d = s.feq;
    EXPECT_GT(sun_z(year, 9, d, h, m), 0.0f) << year;
    shift_10(d, h, m, +1);
    EXPECT_LE(sun_z(year, 9, d, h, m), 0.0f) << year;
  }
}

// Only the first five characters of each text are written; a shorter text is refused.
TEST(Seasons, Texts) {
  char a[8], b[5], c[6], d[5];
  std::memset(a, '#', sizeof a);
  std::memset(c, '#', sizeof c);
  std::int32_t i1, i2, i3, i4;
  dededudo::cp_seasons(2024, i1, i2, i3, i4, a, b, c, d);
  EXPECT_EQ(std::string(a, 8).substr(5), "###");
  EXPECT_EQ(std::string(c, 6).substr(5), "#");

  flcommon::ErrorHandler old = flcommon::set_error_handler(flcommon::throwing_error_handler);
  char shortt[4];
  EXPECT_THROW(dededudo::cp_seasons(2024, i1, i2, i3, i4, a, b, c, shortt), flcommon::StopSignal);
  flcommon::set_error_handler(old);
}
