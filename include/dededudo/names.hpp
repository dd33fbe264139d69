// Names of months and days of the week, in English and in French.
//
// Months are numbered 1 = January .. 12 = December and days 1 = Monday .. 7 = Sunday, as the
// calendar numbers them.  The name fills the caller's text, whatever its length (0 included):
// padded with blanks when the text is longer than the name's field, cut to the text's length
// otherwise.  The length output is the name's length in letters, whatever the text's length.
// French names are UTF-8: "Février", "Août" and "Décembre" take one byte more per accented
// letter than their length in letters (8, 5 and 9 bytes for 7, 4 and 8 letters); a text shorter
// than the name's bytes receives its first bytes.
#pragma once

#include <cstdint>

#include "common/text.hpp"

namespace dededudo {

// English month name ("January" .. "December"; fields of 9 characters).  Refuses imonth outside
// 1..12 ("month must be >0 and <13").
void cp_en_month_name(std::int32_t imonth, flcommon::Text cmonth, std::int32_t& nchar);

// French month name ("Janvier" .. "Décembre"; fields of 9 bytes).  Refuses as the English one.
void cp_fr_month_name(std::int32_t imonth, flcommon::Text cmonth, std::int32_t& nchar);

// English day name ("Monday" .. "Sunday"; fields of 9 characters; day 4 reads "Thurday").  Any
// iday is folded onto 1..7: 0 and 7 are Sunday, 8 is Monday, -1 is Saturday.  Never refuses.
void cp_en_day_name(std::int32_t iday, flcommon::Text cday, std::int32_t& nbcha);

// French day name ("Lundi" .. "Dimanche"; fields of 8 characters), folded as the English one.
void cp_fr_day_name(std::int32_t iday, flcommon::Text cday, std::int32_t& nbcha);

}  // namespace dededudo
