// The geophysical frames and their names: the one table of them for the library, the grids and
// the Python packages.
#pragma once

#include <cstdint>

#include "common/names.hpp"

namespace dededudo {

enum class Frame : std::int32_t { gei = 0, geo = 1, mag = 2, sm = 3, gsm = 4, gse = 5, gseq = 6 };
inline constexpr int kFrameCount = 7;

// Lower-case names, indexed by the frame's value.
inline constexpr flcommon::EnumName<Frame> kFrameNames[kFrameCount] = {
    {Frame::gei, "gei"}, {Frame::geo, "geo"}, {Frame::mag, "mag"}, {Frame::sm, "sm"},
    {Frame::gsm, "gsm"}, {Frame::gse, "gse"}, {Frame::gseq, "gseq"}};

}  // namespace dededudo
