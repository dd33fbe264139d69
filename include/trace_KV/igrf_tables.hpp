// Built-in IGRF coefficient tables used by recalc(), read-only.
//
// Main field g(n, m) and h(n, m), Schmidt quasi-normalised, in nT, for degree n = 0..10 and order
// m = 0..n; element [k] holds index k + 1 = n(n+1)/2 + m + 1, so [0] is the (0, 0) slot (always
// 0), [1] is g(1, 0), [2] is g(1, 1) and h(1, 1), [3] is g(2, 0).  h(n, 0) is 0.
//   g65 .. g90, h65 .. h90  definitive models of 1965.0, 1970.0, ..., 1990.0
//   g95, h95                the 1995.0 model as first issued
//   g00, h00                the 2000.0 model
//   dg00, dh00              its secular variation for 2000 to 2005, nT per year, degrees 0..8
//                           (45 elements, same index order)
#pragma once

namespace tracekv::igrf {

inline constexpr int kMainSize = 66;     // degrees 0..10
inline constexpr int kSecularSize = 45;  // degrees 0..8

extern const float g65[kMainSize], h65[kMainSize];
extern const float g70[kMainSize], h70[kMainSize];
extern const float g75[kMainSize], h75[kMainSize];
extern const float g80[kMainSize], h80[kMainSize];
extern const float g85[kMainSize], h85[kMainSize];
extern const float g90[kMainSize], h90[kMainSize];
extern const float g95[kMainSize], h95[kMainSize];
extern const float g00[kMainSize], h00[kMainSize];
extern const float dg00[kSecularSize], dh00[kSecularSize];

}  // namespace tracekv::igrf
