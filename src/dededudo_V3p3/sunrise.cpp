// Sunrise, sunset, meridian passage and the sun's track.

#include "dededudo/sunrise.hpp"

#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "common/channels.hpp"
#include "common/format.hpp"
#include "common/stop.hpp"
#include "dededudo/calendar.hpp"
#include "dededudo/local_frames.hpp"
#include "dededudo/records.hpp"
#include "common/refusal.hpp"
#include "dededudo/spherical.hpp"
#include "dededudo/time_param.hpp"
#include "sun_scan.hpp"
#include "time_param_core.hpp"

namespace dededudo {

Sunvdh sunvdh{};

namespace {

constexpr float kDeg = 57.2957763f;         // degrees per radian
constexpr float kSvmin = -0.017452408f;     // sin(-1 degree): V above it can mark a meridian passage
constexpr float kEpsi = 1e-6f;              // |V| below it is on the horizon
constexpr float kNoValue = 999.0f;          // elevation or azimuth not found
constexpr std::int32_t kDayMs = 86400000;

// The sun seen from the place at one instant: its local components and their spherical form
// (zenith angle theta from V, angle phi in the horizontal plane from D toward H).
struct SunLocal {
  float v = 0.0f;
  float d = 0.0f;
  float h = 0.0f;
  float r = 0.0f;
  float theta = 0.0f;
  float phi = 0.0f;
};

// The sun's local components for its GEO direction, and their spherical form when asked.
SunLocal local_sun(float sxgeo, float sygeo, float szgeo, float rlat, float rlon, bool spherical) {
  SunLocal s;
  t_geo_to_vdh(sxgeo, sygeo, szgeo, rlat, rlon, s.v, s.d, s.h);
  if (spherical) t_car_to_sph(s.d, s.h, s.v, s.r, s.theta, s.phi);
  return s;
}

// The sun at an instant through the full time parameters, which become the last instant
// computed.
SunLocal sun_at(std::int32_t iyear, std::int32_t imon, std::int32_t iday, std::int32_t ih,
                std::int32_t im, std::int32_t is, float rlat, float rlon, bool warn,
                TimeParams& last) {
  last = checked_time_params(iyear, imon, iday, ih, im, is, warn);
  float sxgei = 0.0f, sygei = 0.0f, szgei = 0.0f, sxgeo = 0.0f, sygeo = 0.0f, szgeo = 0.0f;
  g_gei_geo_sun_dir(last, sxgei, sygei, szgei, sxgeo, sygeo, szgeo);
  return local_sun(sxgeo, sygeo, szgeo, rlat, rlon, true);
}

// Bennett's refraction (degrees) for an apparent elevation h in degrees.
float refraction(float h) { return 1.0f / std::tan((h + 7.31f / (h + 4.4f)) / kDeg) / 60.0f; }

// Lift a scan sample by the correction of icor (positive only).  V and D become those of the
// lifted sun; the returned zenith angle is the one stored in the track (for icor 3 the geometric
// one lowered by the refraction of the lifted elevation).
float correct_sample(SunLocal& s, std::int32_t icor) {
  if (icor <= 0) return s.theta;
  float c = icor == 1 ? 36.6f / 60.0f : 50.0f / 60.0f;
  float thetac = s.theta - c / kDeg;
  t_sph_to_car(s.r, thetac, s.phi, s.d, s.h, s.v);
  if (icor == 3) {
    float h = 90.0f - kDeg * thetac;
    float cor = refraction(h);
    thetac = s.theta - cor / kDeg;
  }
  return thetac;
}

// Write hh:mm:ss into the first 8 characters, blanks after; the hours with a leading zero
// (a clock time) or right-aligned in 2 with a blank (a day length).
void put_hms(std::span<char, 8> t, std::int32_t milday, bool blank_hour) {
  std::int32_t ih = 0, im = 0, is = 0, ims = 0;
  cv_msotd_to_hmsms(milday, ih, im, is, ims);
  char buf[32];
  std::snprintf(buf, sizeof buf, blank_hour ? "%2d:%02d:%02d" : "%02d:%02d:%02d", static_cast<int>(ih),
                static_cast<int>(im), static_cast<int>(is));
  flcommon::text_assign(t, std::string_view(buf).substr(0, 8));
}

void put_clock(std::span<char, 8> t, std::int32_t milday) { put_hms(t, milday, false); }
void put_duration(std::span<char, 8> t, std::int32_t milday) { put_hms(t, milday, true); }

void require_char8(flcommon::Text t, const char* name) {
  if (t.size() >= 8) return;
  std::string first = "*** Dededudo/cp_sunrise_sunset: ";
  first += name;
  first += " must be char*8";
  flcommon::print_line(flcommon::free_line(first));
  flcommon::print_line(flcommon::free_line("    len=", static_cast<long long>(t.size())));
  std::string text = "cp_sunrise_sunset: ";
  text += name;
  text += " must be char*8 variable";
  flcommon::stop(text);
}

// The date shifted by a number of days.
void shift_date(std::int32_t& iyear, std::int32_t& imon, std::int32_t& iday, std::int32_t days) {
  std::int32_t jd00 = 0;
  cv_date_to_jul2000(iyear, imon, iday, jd00);
  jd00 = jd00 + days;
  cv_jul2000_to_date(jd00, iyear, imon, iday);
}

}  // namespace

namespace {

// What the scan of a day found: the last sunrise, sunset and sun-lowering samples (ms of the day,
// -1: none), and the meridian passages met (the first two kept, with the sun's height there).
struct DayEvents {
  std::int32_t milris = -1;
  std::int32_t milset = -1;
  std::int32_t milmin = -1;
  std::int32_t imer = 0;
  std::int32_t mimer[2] = {0, 0};
  float vemer[2] = {-2.0f, -2.0f};
};

// One sample at t (ms of the day): the sun's vertical component v (set to 0 within kEpsi of the
// horizon) and meridian distance d, after the previous sample's vp and dp.
void classify_sample(std::int32_t t, float& v, float d, float vp, float dp, bool warn, DayEvents& ev) {
  bool general = true;
  if (v > kSvmin) {
    if (dp * d < 0.0f) {
      ev.imer = ev.imer + 1;
      if (ev.imer <= 2) {
        ev.mimer[ev.imer - 1] = t;
        ev.vemer[ev.imer - 1] = v;
      } else if (warn) {
        flcommon::print_line(flcommon::free_line("**Dededudo more than 2 meridian crossing!"));
        flcommon::print_line(
            flcommon::free_line(std::string(11, ' ') + "last is taken into account"));
      }
    }
    if (v >= 0.0f && vp >= 0.0f) {
      if (vp > v) ev.milmin = t;
      if (std::fabs(v) < kEpsi) {
        v = 0.0f;
        ev.milset = t;
        general = false;
      }
    } else if (std::fabs(v) < kEpsi) {
      v = 0.0f;
      if (vp < 0.0f) {
        ev.milris = t;
      } else {
        ev.milset = t;
      }
      general = false;
    }
  }
  if (general) {
    if (std::fabs(vp) < kEpsi) {
      if (v > 0.0f) {
        ev.milris = t;
      } else {
        ev.milset = t;
      }
    } else if (v * vp < 0.0f) {
      if (v > 0.0f) {
        ev.milris = t;
      } else {
        ev.milset = t;
      }
    }
  }
}

// The day's samples every 10 s from 23:59:30 of the day before to 00:00:30 of the day after; the
// track of the sun every minute (track, when given); last: the time parameters of the last sample.
DayEvents scan_day(std::int32_t iyear, std::int32_t imon, std::int32_t iday, float rlat, float rlon, std::int32_t icor,
                   bool warn, Sunvdh* track, TimeParams& last) {
  DayEvents ev;
  // Starting sample: 23:59:30 of the day before.  The scan takes the sun's direction without
  // the rest of the time parameters (the same values), except at its last sample, which leaves
  // them set.
  SunScan scan(warn);
  std::int32_t wy = iyear, wm = imon, wd = iday;
  shift_date(wy, wm, wd, -1);
  scan.set_date(wy, wm, wd);
  float px = 0.0f, py = 0.0f, pz = 0.0f;
  scan.sun_geo(23, 59, 30, px, py, pz);
  SunLocal s = local_sun(px, py, pz, rlat, rlon, icor > 0);
  correct_sample(s, icor);
  float dp = s.d;
  float vp = s.v;

  wy = iyear;
  wm = imon;
  wd = iday;
  scan.set_date(wy, wm, wd);
  for (std::int32_t minute = 0; minute <= 1440; ++minute) {
    std::int32_t last_second = 50;
    if (minute == 1440) {
      shift_date(wy, wm, wd, 1);
      scan.set_date(wy, wm, wd);
      last_second = 30;
    }
    for (std::int32_t second = 0; second <= last_second; second += 10) {
      std::int32_t t = minute < 1440 ? (minute * 60 + second) * 1000 : second * 1000;
      std::int32_t ih = 0, im = 0, is = 0, ims = 0;
      cv_msotd_to_hmsms(t, ih, im, is, ims);
      if (minute == 1440 && second == last_second) {
        last = scan.full(ih, im, is);
        float gx = 0.0f, gy = 0.0f, gz = 0.0f;
        g_gei_geo_sun_dir(last, gx, gy, gz, px, py, pz);
      } else {
        scan.sun_geo(ih, im, is, px, py, pz);
      }
      // The spherical form serves the correction and the track (second 0) only.
      s = local_sun(px, py, pz, rlat, rlon, icor > 0 || second == 0);
      float thetac = correct_sample(s, icor);
      float v = s.v;
      float d = s.d;

      if (second == 0 && track != nullptr) {
        std::size_t k = static_cast<std::size_t>(minute);
        track->suntim[k] = static_cast<float>(minute);
        track->sunele[k] = 90.0f - kDeg * thetac;
        track->sunazi[k] = 90.0f - kDeg * s.phi;
      }

      classify_sample(t, v, d, vp, dp, warn, ev);
      dp = d;
      vp = v;
    }
  }
  return ev;
}

// The events as the routine gives them: clock texts, day length, heights and azimuths.
void report_events(DayEvents& ev, std::int32_t iyear, std::int32_t imon, std::int32_t iday, float rlat, float rlon,
                   std::int32_t icor, bool warn, SunriseSunset& out, TimeParams& last) {
  const std::span<char, 8> tmer(out.tmer);
  const std::span<char, 8> tris(out.tris);
  const std::span<char, 8> tset(out.tset);
  const std::span<char, 8> durd(out.durd);
  float& elemer = out.elemer;
  float& azimer = out.azimer;
  float& eleris = out.eleris;
  float& aziris = out.aziris;
  float& eleset = out.eleset;
  float& aziset = out.aziset;
  std::int32_t milmer = -1;
  // Events not found.
  flcommon::text_assign(tmer, "night");
  flcommon::text_assign(tris, "no SR");
  flcommon::text_assign(tset, "no SS");
  flcommon::text_assign(durd, "00:00:00");
  elemer = kNoValue;
  azimer = kNoValue;
  eleris = kNoValue;
  aziris = kNoValue;
  eleset = kNoValue;
  aziset = kNoValue;

  // Meridian passage: of the first two, the one with the higher sun.
  if (ev.imer > 0) milmer = ev.vemer[0] > ev.vemer[1] ? ev.mimer[0] : ev.mimer[1];
  if (milmer >= 0) {
    put_clock(tmer, milmer);
    std::int32_t ih = 0, im = 0, is = 0, ims = 0;
    cv_msotd_to_hmsms(milmer, ih, im, is, ims);
    SunLocal m = sun_at(iyear, imon, iday, ih, im, is, rlat, rlon, warn, last);
    float theta = m.theta;
    if (icor == 3) {
      float h = 90.0f - kDeg * theta;
      theta = theta - refraction(h) / kDeg;
    }
    elemer = 90.0f - kDeg * theta;
    azimer = 90.0f - kDeg * m.phi;
  }

  // Day length.
  if (ev.milris >= 0 && ev.milset >= 0) {
    std::int32_t len = ev.milset - ev.milris;
    if (len < 0) len = len + kDayMs;
    put_duration(durd, len);
  } else if (milmer >= 0 && elemer > 0.0f) {
    flcommon::text_assign(durd, "24:00:00");
  }

  // Polar day: sunrise and sunset both at the last sample where the sun went down.
  if (std::string_view(durd.data(), 8) == "24:00:00" && ev.milmin >= 0) {
    ev.milris = ev.milmin;
    ev.milset = ev.milmin;
  }

  if (ev.milris >= 0) {
    put_clock(tris, ev.milris);
    std::int32_t ih = 0, im = 0, is = 0, ims = 0;
    cv_msotd_to_hmsms(ev.milris, ih, im, is, ims);
    SunLocal r = sun_at(iyear, imon, iday, ih, im, is, rlat, rlon, warn, last);
    eleris = 90.0f - kDeg * r.theta;
    aziris = 90.0f - kDeg * r.phi;
  }
  if (ev.milset >= 0) {
    put_clock(tset, ev.milset);
    std::int32_t ih = 0, im = 0, is = 0, ims = 0;
    cv_msotd_to_hmsms(ev.milset, ih, im, is, ims);
    SunLocal r = sun_at(iyear, imon, iday, ih, im, is, rlat, rlon, warn, last);
    eleset = 90.0f - kDeg * r.theta;
    aziset = 90.0f - kDeg * r.phi;
  }
  out.milmer = milmer;
  out.milris = ev.milris;
  out.milset = ev.milset;
  out.passages = ev.imer;
}

}  // namespace

static void sunrise_sunset_scan(std::int32_t iyear, std::int32_t imon, std::int32_t iday, float rlat,
                         float rlon, std::int32_t icor, bool warn, Sunvdh* track,
                         SunriseSunset& out, TimeParams& last) {
  DayEvents ev = scan_day(iyear, imon, iday, rlat, rlon, icor, warn, track, last);
  report_events(ev, iyear, imon, iday, rlat, rlon, icor, warn, out, last);
}

SunriseSunset sunrise_sunset(std::int32_t iyear, std::int32_t imon, std::int32_t iday, float rlat,
                             float rlon, std::int32_t icor, Sunvdh* track) {
  flcommon::RefusalScope capture;
  SunriseSunset out;
  TimeParams last{};
  sunrise_sunset_scan(iyear, imon, iday, rlat, rlon, icor, false, track, out, last);
  return out;
}

void cp_sunrise_sunset(std::int32_t iyear, std::int32_t imon, std::int32_t iday, float rlat,
                       float rlon, flcommon::Text tmer, flcommon::Text tris, flcommon::Text tset,
                       flcommon::Text durd, float& elemer, float& azimer, float& eleris,
                       float& aziris, float& eleset, float& aziset, std::int32_t icor) {
  require_char8(tmer, "tmer");
  require_char8(tris, "tris");
  require_char8(tset, "tset");
  require_char8(durd, "durd");
  SunriseSunset out;
  TimeParams last{};
  sunrise_sunset_scan(iyear, imon, iday, rlat, rlon, icor, true, &sunvdh, out, last);
  flcommon::text_assign(tmer, std::string_view(out.tmer, 8));
  flcommon::text_assign(tris, std::string_view(out.tris, 8));
  flcommon::text_assign(tset, std::string_view(out.tset, 8));
  flcommon::text_assign(durd, std::string_view(out.durd, 8));
  elemer = out.elemer;
  azimer = out.azimer;
  eleris = out.eleris;
  aziris = out.aziris;
  eleset = out.eleset;
  aziset = out.aziset;
  // The shared time parameters are left at the last instant computed, as they always were.
  set_time_params(last);
}

}  // namespace dededudo
