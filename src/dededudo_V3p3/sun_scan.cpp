// The sun's direction in GEO for scans over many instants.

#include "sun_scan.hpp"

#include <cmath>

#include "dededudo/calendar.hpp"
#include "dededudo/sun_dipole.hpp"
#include "dededudo/time_param.hpp"
#include "time_param_core.hpp"

namespace dededudo {

void SunScan::set_date(std::int32_t iyear, std::int32_t imonth, std::int32_t iday) {
  iyear_ = iyear;
  imonth_ = imonth;
  iday_ = iday;
  cv_date_to_doty(iyear, imonth, iday, idoy_);
  // The dipole axis, which the time parameters compute first, warns for the years outside its
  // pole table (up to 1900, from 2025 on).  The scan does not need the axis, only that line.
  dipole_warning_ = warn_ && (iyear <= 1900 || iyear >= 2025);
}

void SunScan::sun_position(std::int32_t ih, std::int32_t im, std::int32_t is, float& gst,
                           float& srasn, float& sdecl) {
  if (dipole_warning_) {
    float d1 = 0.0f, d2 = 0.0f, d3 = 0.0f;
    cp_geo_dipole_dir(iyear_, idoy_, d1, d2, d3);
  }
  float slong = 0.0f, obliq = 0.0f;
  cp_gei_sun_dir(iyear_, idoy_, ih, im, is, gst, slong, srasn, sdecl, obliq);
}

void SunScan::sun_geo(std::int32_t ih, std::int32_t im, std::int32_t is, float& x, float& y,
                      float& z) {
  float gst = 0.0f, srasn = 0.0f, sdecl = 0.0f;
  sun_position(ih, im, is, gst, srasn, sdecl);
  // Sun in GEI, then turned about z by the sidereal time into GEO.
  const float gs1 = std::cos(srasn) * std::cos(sdecl);
  const float gs2 = std::sin(srasn) * std::cos(sdecl);
  const float gs3 = std::sin(sdecl);
  const float sgst = std::sin(gst);
  const float cgst = std::cos(gst);
  x = cgst * gs1 + sgst * gs2;
  y = cgst * gs2 - sgst * gs1;
  z = gs3;
}

float SunScan::sun_z(std::int32_t ih, std::int32_t im, std::int32_t is) {
  float gst = 0.0f, srasn = 0.0f, sdecl = 0.0f;
  sun_position(ih, im, is, gst, srasn, sdecl);
  return std::sin(sdecl);
}

TimeParams SunScan::full(std::int32_t ih, std::int32_t im, std::int32_t is) const {
  return checked_time_params(iyear_, imonth_, iday_, ih, im, is, warn_);
}

}  // namespace dededudo
