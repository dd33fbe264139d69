// The library's short routine names: each forwards to one routine of the current naming with the
// same arguments in the same order, and adds nothing of its own (messages name the target).
#pragma once

#include <cstdint>

#include "dededudo/calendar.hpp"

namespace dededudo {

// ---- Calendar and clock -------------------------------------------------------------------

inline void cdoyear(std::int32_t iyear, std::int32_t imonth, std::int32_t iday,
                    std::int32_t& idoy) {
  cv_date_to_doty(iyear, imonth, iday, idoy);
}

// ---- Further short names of the other families go here -------------------------------------

}  // namespace dededudo
