// Equinoxes and solstices of a year.
#pragma once

#include <cstdint>

#include "common/text.hpp"

namespace dededudo {

// Day and time of the two equinoxes and the two solstices of iyear (1901 to 2099), found by
// stepping through the month of each event every 10 minutes with the time parameters
// (cp_time_param, g_gei_geo_sun_dir) and keeping the sample where the sun's z component (along
// the Earth's axis) is largest (June), smallest (December), or where the sun is closest to the
// equator on its northern side (March: the first sample after the northward crossing; September:
// the last sample before the southward crossing).  Times are therefore on a 10-minute grid, in
// the time scale of the time parameters.
//
// Accuracy (tests/dededudo/test_seasons.cpp): against the U.S. Naval Observatory's table of the Earth's
// seasons, the equinoxes within 20 minutes (the sun crosses the equator at 0.4 degree a day, the
// sun model is good to about 0.01 degree, the sampling is 10 minutes) and the solstices within 45
// minutes (the sun's z component is flat to 32-bit precision for about half an hour around them).
//
// Outputs:
//   id_sso, id_wso   day of June / December of the summer / winter solstice
//   id_seq, id_feq   day of March / September of the spring / fall equinox
//   ct_sso, ct_wso, ct_seq, ct_feq   the times as "hh:mm" in the first 5 characters of each text
//                                    (texts of at least 5 characters; the rest is left as it was)
// An event that no sample of its month passes keeps day 0 and the text "?    ".
// Side effect: the time parameters hold 31 December of iyear, 23:50:00.
// Refusals: a text shorter than 5 characters is an argument failure; a year that the calendar
// or the time parameters refuse stops the run with their messages.
void cp_seasons(std::int32_t iyear, std::int32_t& id_sso, std::int32_t& id_wso,
                std::int32_t& id_seq, std::int32_t& id_feq, flcommon::Text ct_sso,
                flcommon::Text ct_wso, flcommon::Text ct_seq, flcommon::Text ct_feq);

// The outcome of cp_seasons for one year.
struct Seasons {
  std::int32_t id_sso = 0, id_wso = 0, id_seq = 0, id_feq = 0;  // days (0: not found)
  char ct_sso[5], ct_wso[5], ct_seq[5], ct_feq[5];              // "hh:mm" or "?    "
};

// cp_seasons as a value: the same scan and the same results bit for bit, without touching the
// time parameters.  Nothing is printed (the dipole table's warning of years from 2025 on is not
// written); a year the classic routine refuses throws flcommon::Refusal with its lines and stop
// text.  Safe on any number of threads.
Seasons seasons(std::int32_t iyear);

}  // namespace dededudo
