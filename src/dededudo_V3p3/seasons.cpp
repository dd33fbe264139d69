// Equinoxes and solstices of a year.

#include "dededudo/seasons.hpp"

#include <cmath>
#include <cstdio>

#include "common/text.hpp"
#include "dededudo/calendar.hpp"
#include "common/refusal.hpp"
#include "dededudo/time_param.hpp"
#include "sun_scan.hpp"

namespace dededudo {

namespace {

// Step through every 10 minutes of the month; keep(z), with z the sun's component along the
// Earth's axis, says whether a sample is the best so far, and then its day and hh:mm are taken.
// The samples take the sun's direction without the rest of the time parameters (the same values);
// with `last`, the month's last sample goes through the full time parameters, given back there.
template <typename Keep>
void scan_month(std::int32_t iyear, std::int32_t imon, std::int32_t& day_out, char* hhmm,
                Keep keep, bool warn, TimeParams* last) {
  std::int32_t nbday = 0;
  cp_nbday_in_month(iyear, imon, nbday);
  SunScan scan(warn);
  for (std::int32_t iday = 1; iday <= nbday; ++iday) {
    scan.set_date(iyear, imon, iday);
    for (std::int32_t ih = 0; ih <= 23; ++ih) {
      for (std::int32_t im = 0; im <= 50; im += 10) {
        float z = 0.0f;
        if (last != nullptr && iday == nbday && ih == 23 && im == 50) {
          *last = scan.full(ih, im, 0);
          float gx = 0.0f, gy = 0.0f, gz = 0.0f, x = 0.0f, y = 0.0f;
          g_gei_geo_sun_dir(*last, gx, gy, gz, x, y, z);
        } else {
          z = scan.sun_z(ih, im, 0);
        }
        if (keep(z)) {
          day_out = iday;
          char buf[16];
          std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(ih), static_cast<int>(im));
          for (std::size_t i = 0; i < 5; ++i) hhmm[i] = buf[i];
        }
      }
    }
  }
}

// Equinox test: the sun farthest from the north pole while still north of the equator.
struct EquinoxKeep {
  float tetmax = 0.0f;
  bool operator()(float z) {
    float teta = std::acos(z) * 180.0f / 3.14159f;
    if (teta > tetmax && z > 0.0f) {
      tetmax = teta;
      return true;
    }
    return false;
  }
};

void seasons_scan(std::int32_t iyear, bool warn, Seasons& out, TimeParams* last) {
  out = Seasons{};
  for (char* t : {out.ct_sso, out.ct_wso, out.ct_seq, out.ct_feq}) {
    flcommon::text_assign(flcommon::Text(t, 5), "?");
  }
  scan_month(iyear, 3, out.id_seq, out.ct_seq, EquinoxKeep{}, warn, nullptr);
  scan_month(iyear, 9, out.id_feq, out.ct_feq, EquinoxKeep{}, warn, nullptr);
  float zmax = 0.0f;
  scan_month(iyear, 6, out.id_sso, out.ct_sso, [&zmax](float z) {
    if (z > zmax) {
      zmax = z;
      return true;
    }
    return false;
  }, warn, nullptr);
  float zmin = 1.0f;
  scan_month(iyear, 12, out.id_wso, out.ct_wso, [&zmin](float z) {
    if (z < zmin) {
      zmin = z;
      return true;
    }
    return false;
  }, warn, last);
}

}  // namespace

Seasons seasons(std::int32_t iyear) {
  flcommon::RefusalScope capture;
  Seasons out;
  seasons_scan(iyear, false, out, nullptr);
  return out;
}

void cp_seasons(std::int32_t iyear, std::int32_t& id_sso, std::int32_t& id_wso,
                std::int32_t& id_seq, std::int32_t& id_feq, flcommon::Text ct_sso,
                flcommon::Text ct_wso, flcommon::Text ct_seq, flcommon::Text ct_feq) {
  flcommon::require_length(ct_sso, 5, "cp_seasons", "ct_sso");
  flcommon::require_length(ct_wso, 5, "cp_seasons", "ct_wso");
  flcommon::require_length(ct_seq, 5, "cp_seasons", "ct_seq");
  flcommon::require_length(ct_feq, 5, "cp_seasons", "ct_feq");

  id_sso = 0;
  id_wso = 0;
  id_seq = 0;
  id_feq = 0;
  Seasons out;
  TimeParams last{};
  seasons_scan(iyear, true, out, &last);
  id_sso = out.id_sso;
  id_wso = out.id_wso;
  id_seq = out.id_seq;
  id_feq = out.id_feq;
  for (std::size_t i = 0; i < 5; ++i) {
    ct_sso[i] = out.ct_sso[i];
    ct_wso[i] = out.ct_wso[i];
    ct_seq[i] = out.ct_seq[i];
    ct_feq[i] = out.ct_feq[i];
  }
  // The shared time parameters are left at the last sample, 31 December 23:50:00.
  set_time_params(last);
}

}  // namespace dededudo
