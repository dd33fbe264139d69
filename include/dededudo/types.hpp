// Types shared by every family of the coordinate library.
#pragma once

#include <span>

namespace dededudo {

// A 3 x 3 matrix of 32-bit floats, indexed (row, column) from 1 and stored column after column:
// element (i, j) is a[(j - 1) * 3 + (i - 1)].  An eigenvector matrix holds its vectors in its
// columns.
struct Mat3 {
  float a[9] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  float& operator()(int i, int j) { return a[(j - 1) * 3 + (i - 1)]; }
  float operator()(int i, int j) const { return a[(j - 1) * 3 + (i - 1)]; }
};

}  // namespace dededudo
