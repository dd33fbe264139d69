// The sun's direction in GEO for scans over many instants (sunrise and sunset, seasons).
//
// A scan asks for the sun at thousands of instants and uses nothing else of the time parameters.
// SunScan gives, bit for bit, the sun direction in GEO that cp_time_param followed by
// g_gei_geo_sun_dir gives for the same instant, and makes the same refusals on the way (the day
// of year of the date, the sun position's year refusal) and, when asked to warn, writes the
// dipole table's warning line of the years outside the table as cp_time_param does; it skips the
// dipole axis and the frame axes that only the transformations read.  It writes nothing shared:
// full() gives the whole time parameters of an instant as a value.
#pragma once

#include <cstdint>

#include "dededudo/time_param.hpp"

namespace dededudo {

class SunScan {
 public:
  explicit SunScan(bool warn = true) : warn_(warn) {}

  // Take a new date: its day of year, with the calendar's refusals.
  void set_date(std::int32_t iyear, std::int32_t imonth, std::int32_t iday);

  // Sun direction in GEO at a time of the current date.
  void sun_geo(std::int32_t ih, std::int32_t im, std::int32_t is, float& x, float& y, float& z);

  // Only the z component (along the Earth's axis), which needs no sidereal time.
  float sun_z(std::int32_t ih, std::int32_t im, std::int32_t is);

  // The whole time parameters of an instant of the current date (as cp_time_param computes them).
  TimeParams full(std::int32_t ih, std::int32_t im, std::int32_t is) const;

 private:
  // The sun's position in GEI angles, after the dipole-table warning when the year has one.
  void sun_position(std::int32_t ih, std::int32_t im, std::int32_t is, float& gst, float& srasn,
                    float& sdecl);

  bool warn_;
  std::int32_t iyear_ = 0;
  std::int32_t imonth_ = 0;
  std::int32_t iday_ = 0;
  std::int32_t idoy_ = 0;
  bool dipole_warning_ = false;
};

}  // namespace dededudo
