// The sun position and the dipole axis without their diagnostics, for the value forms that
// check their inputs first (time_params, the scans, the array entry points).
#pragma once

#include <cstdint>

namespace dededudo {

// cp_gei_sun_dir's arithmetic, without the year refusal (the caller has checked 1901..2099).
void sun_position(std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im,
                  std::int32_t is, float& gst, float& slong, float& sra, float& sdec,
                  float& obliq);

// True for the years that cp_geo_dipole_dir warns about (up to 1900, from 2025 on).
bool dipole_year_outside(std::int32_t iyear);

// cp_geo_dipole_dir's arithmetic, without the warning line.
void dipole_axis(std::int32_t iyear, std::int32_t idoy, float& d1, float& d2, float& d3);

}  // namespace dededudo
