// Types shared by every family of the coordinate library.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace dededudo {

// A 3 x 3 matrix of 32-bit floats, indexed (row, column) from 1 and stored column after column:
// element (i, j) is a[(j - 1) * 3 + (i - 1)].  An eigenvector matrix holds its vectors in its
// columns.
struct Mat3 {
  float a[9] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  float& operator()(int i, int j) { return a[(j - 1) * 3 + (i - 1)]; }
  float operator()(int i, int j) const { return a[(j - 1) * 3 + (i - 1)]; }

  // The matrix written row by row, as on paper:
  //   Mat3::from_rows({a11, a12, a13,
  //                    a21, a22, a23,
  //                    a31, a32, a33})
  static Mat3 from_rows(const std::array<float, 9>& r) {
    Mat3 m;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) m(i, j) = r[static_cast<std::size_t>((i - 1) * 3 + (j - 1))];
    return m;
  }
};

}  // namespace dededudo
