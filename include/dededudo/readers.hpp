// Console readers: a date, a time of day, a frame code and a position, asked of the user.
//
// Each reader writes its prompt on standard output, reads the answer from standard input through
// the process's one list-directed console reader (values separated by blanks, commas or line
// ends; a read starts on a new line and drops the rest of the line where it ends), echoes what it
// read, checks it and, when the answer is not acceptable, explains why, writes an "again" line and
// asks afresh, as often as needed.  A wrong value never stops the program.  The end of standard
// input, or an answer that cannot be read as the expected kind of value, ends the run with one
// line on standard error and a non-zero exit status (flcommon::fail).
//
// The readers keep nothing between calls.
#pragma once

#include <cstdint>

#include "common/text.hpp"

namespace dededudo {

// Radians per degree, as the coordinate reader converts the user's angles.
inline constexpr float kReaderRadPerDeg = 0.017453292f;

// Ask for a date: year, month, day (three integers).
// Accepts a year of 1900 or later, a month 1 to 12 and a day not above the month's length (leap
// years by cp_leap_year); a day of 0 or less is accepted as it stands.
// Outputs: iyear (four digits), imonth (1 = January), iday.
void r_date(std::int32_t& iyear, std::int32_t& imonth, std::int32_t& iday);

// Ask for a time of day: hours, minutes, seconds (three integers).
// Accepts hours 0 to 23, minutes 0 to 59 and seconds 0 to 59; only the first failing check is
// explained.
void r_time(std::int32_t& ih, std::int32_t& im, std::int32_t& is);

// Ask for a frame code, one of "gei", "geo", "mag", "sma", "gsm", "gse", "gsq" (lower case, as
// written).  The answer is one word of which the first three characters count (a shorter word is
// padded with blanks).
// Output: csys, the first three characters of the caller's text; the rest of a longer text is
// left as it was.  A text shorter than three characters is an argument failure.
void r_coordinate_system(flcommon::Text csys);

// Ask for a position, either cartesian ("c": x, y, z in Earth radii) or spherical ("s": distance
// in Earth radii, angle from the z axis and angle about the z axis in degrees), and report it in
// the other form too (through t_sph_to_car / t_car_to_sph).  Only the first character of the
// answer counts; any other answer than "c" or "s" (upper case included) is asked again.
// Outputs: x, y, z in Earth radii; cs, the first character of the caller's text, "c" or "s"
// (a text of no character is an argument failure).
void r_coordinate_values(float& x, float& y, float& z, flcommon::Text cs);

}  // namespace dededudo
