// The readers' change of point order: slabs of a field stored X fastest (as netCDF/HDF5 files and
// NumPy arrays from them hold it) into the core's order, Z fastest.
#pragma once

#include <cstdint>

namespace grid3d {

// A slab: kc Z planes of jc Y rows of nx points, m components, at `data` with byte strides
// strides[0..3] over (k, j, i, component); each value a 32-bit or a 64-bit real.
struct XFastestSlab {
  const char* data = nullptr;
  std::int64_t strides[4] = {0, 0, 0, 0};
  std::int64_t kc = 0, jc = 0, nx = 0;
  int m = 1;
  bool f64 = false;
};

// outs[c][(i * ny + j0 + j) * nz + k0 + k] = slab(k, j, i, c) for the m components: tiles of
// 16 x 64 (i, k) per Y row, every component of a tile at once, so that reads and writes stay in
// the cache; Y rows shared among `threads` workers (0: all cores).  Planes or rows beyond
// (ny, nz) are refused.
void to_z_fastest(const XFastestSlab& src, float* const* outs, std::int64_t ny, std::int64_t nz, std::int64_t k0,
                  std::int64_t j0, int threads);

}  // namespace grid3d
