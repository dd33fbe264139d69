// Equinoxes and solstices of a year.

#include "dededudo/seasons.hpp"

#include <cmath>
#include <cstdio>

#include "common/text.hpp"
#include "dededudo/calendar.hpp"
#include "sun_scan.hpp"

namespace dededudo {

namespace {

// Step through every 10 minutes of the month; keep(z), with z the sun's component along the
// Earth's axis, says whether a sample is the best so far, and then its day and hh:mm are taken.
// The samples take the sun's direction without the rest of the time parameters (the same values);
// with `leave_set`, the month's last sample goes through the full time parameters, which are thus
// left at that instant.
template <typename Keep>
void scan_month(std::int32_t iyear, std::int32_t imon, std::int32_t& day_out, flcommon::Text hhmm,
                Keep keep, bool leave_set) {
  std::int32_t nbday = 0;
  cp_nbday_in_month(iyear, imon, nbday);
  SunScan scan;
  for (std::int32_t iday = 1; iday <= nbday; ++iday) {
    scan.set_date(iyear, imon, iday);
    for (std::int32_t ih = 0; ih <= 23; ++ih) {
      for (std::int32_t im = 0; im <= 50; im += 10) {
        float z = 0.0f;
        if (leave_set && iday == nbday && ih == 23 && im == 50) {
          float x = 0.0f, y = 0.0f;
          scan.full(ih, im, 0, x, y, z);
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

}  // namespace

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
  flcommon::Text sso = ct_sso.first(5);
  flcommon::Text wso = ct_wso.first(5);
  flcommon::Text seq = ct_seq.first(5);
  flcommon::Text feq = ct_feq.first(5);
  for (flcommon::Text t : {sso, wso, seq, feq}) flcommon::text_assign(t, "?");

  scan_month(iyear, 3, id_seq, seq, EquinoxKeep{}, false);
  scan_month(iyear, 9, id_feq, feq, EquinoxKeep{}, false);
  float zmax = 0.0f;
  scan_month(iyear, 6, id_sso, sso, [&zmax](float z) {
    if (z > zmax) {
      zmax = z;
      return true;
    }
    return false;
  }, false);
  float zmin = 1.0f;
  scan_month(iyear, 12, id_wso, wso, [&zmin](float z) {
    if (z < zmin) {
      zmin = z;
      return true;
    }
    return false;
  }, true);
}

}  // namespace dededudo
