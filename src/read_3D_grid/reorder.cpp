// The readers' change of point order (reorder.hpp).
#include "read_3D_grid/reorder.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/parallel.hpp"

namespace grid3d {

namespace {

// Copies rows r0..r1 of the slab into one z-fastest float array per component, converting each T
// value. Strides are byte offsets: k steps by strides[0], j by [1], i by [2] and the component by
// [3]. Tiles of 16 i by 64 k keep reads and writes close together.
template <typename T>
void rows_t(const XFastestSlab& s, float* const* outs, std::int64_t ny, std::int64_t nz, std::int64_t k0,
            std::int64_t j0, std::int64_t r0, std::int64_t r1) {
  for (std::int64_t j = r0; j < r1; ++j)
    for (std::int64_t ib = 0; ib < s.nx; ib += 16)
      for (std::int64_t kb = 0; kb < s.kc; kb += 64) {
        const std::int64_t ie = std::min(s.nx, ib + 16), ke = std::min(s.kc, kb + 64);
        for (std::int64_t i = ib; i < ie; ++i)
          for (int c = 0; c < s.m; ++c) {
            // Output offset is (i*ny + j0 + j)*nz + k0 + k; with ny=4, nz=10, j0=1, k0=2, i=1, j=0
            // and k=3 it comes to 55.
            float* o = outs[c] + (i * ny + j0 + j) * nz + k0;
            const char* p = s.data + j * s.strides[1] + i * s.strides[2] + c * s.strides[3];
            for (std::int64_t k = kb; k < ke; ++k) o[k] = static_cast<float>(*reinterpret_cast<const T*>(p + k * s.strides[0]));
          }
      }
}

}  // namespace

void to_z_fastest(const XFastestSlab& src, float* const* outs, std::int64_t ny, std::int64_t nz, std::int64_t k0,
                  std::int64_t j0, int threads) {
  if (src.kc < 0 || src.jc < 0 || src.nx < 0 || src.m < 1)
    throw std::invalid_argument("to_z_fastest: negative slab sizes or no component");
  if (k0 < 0 || k0 + src.kc > nz || j0 < 0 || j0 + src.jc > ny)
    throw std::invalid_argument("to_z_fastest: planes or rows beyond the output");
  // As many contiguous runs of rows as there are workers.
  const int w = flcommon::parallel_workers(src.jc, 1, threads);
  // Ceiling of jc/w, so jc=10 rows on w=4 workers gives runs of 3, 3, 3 and 1; the max keeps the
  // run at least 1.
  const std::int64_t run = std::max<std::int64_t>(1, (src.jc + w - 1) / w);
  flcommon::parallel_chunks(src.jc, run, w, [&](std::int64_t a, std::int64_t b, int) {
    // The element type is tested once per run of rows, not once per value.
    if (src.f64)
      rows_t<double>(src, outs, ny, nz, k0, j0, a, b);
    else
      rows_t<float>(src, outs, ny, nz, k0, j0, a, b);
  });
}

}  // namespace grid3d
