// A 3 x 3 matrix for tests, written row by row as on paper.
#pragma once

#include <array>
#include <cstddef>

#include "dededudo/matrices.hpp"

namespace mattest {

inline dededudo::Mat3 rows(std::array<float, 9> r) {
  dededudo::Mat3 m;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) m(i, j) = r[static_cast<std::size_t>((i - 1) * 3 + (j - 1))];
  return m;
}

}  // namespace mattest
