// The sample grids of make_grid as values: each value as the grid reader reads it back from the
// file's text.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/list_read.hpp"
#include "common/parallel.hpp"
#include "read_3D_grid/sample_field.hpp"

namespace grid3d {

namespace {
// v after the file's text round trip.
float through_text(float v) {
  // sample_value writes the text of v into buf and returns its end. Parsing that text back gives
  // the float the reader would get from the file, so grid values match a grid that was written and
  // then read.
  char buf[32];
  char* end = sample_value(buf, buf + sizeof buf, v);
  float r = 0.0f;
  flcommon::parse_real_token(std::string_view(buf, static_cast<std::size_t>(end - buf)), r);
  return r;
}
}  // namespace

// Fills nx*ny*nz points of model m in x-slowest, z-fastest order, each component passed through
// the text round trip, then builds a grid over the fixed box from -20 to 20 on each axis.
Grid sample_grid(SampleModel m, std::int32_t nx, std::int32_t ny, std::int32_t nz, float bz0, float rint,
                 int threads) {
  if (nx < 1 || ny < 1 || nz < 1)
    throw std::invalid_argument("sample grid: sizes must be at least 1, got " + std::to_string(nx) + " " +
                                std::to_string(ny) + " " + std::to_string(nz));
  // The product is taken in long long so it cannot overflow before the check; for example, 2048^3
  // = 8589934592 exceeds the limit and is rejected.
  const long long np_all = static_cast<long long>(nx) * ny * nz;
  if (np_all > 2147483647LL)
    throw std::invalid_argument("sample grid: point count nx*ny*nz = " + std::to_string(np_all) +
                                " exceeds 2147483647");
  if (!std::isfinite(bz0)) throw std::invalid_argument("sample grid: the uniform Bz must be finite");
  const std::size_t np = static_cast<std::size_t>(np_all);
  std::vector<float> bx(np), by(np), bz(np);
  std::vector<std::uint8_t> valid(np);
  std::vector<float> px(static_cast<std::size_t>(nx)), py(static_cast<std::size_t>(ny)),
      pz(static_cast<std::size_t>(nz));
  // Axis positions are computed once per axis and shared by every point of the plane loop.
  for (std::int32_t i = 0; i < nx; ++i) px[static_cast<std::size_t>(i)] = sample_axis(i, nx);
  for (std::int32_t j = 0; j < ny; ++j) py[static_cast<std::size_t>(j)] = sample_axis(j, ny);
  for (std::int32_t k = 0; k < nz; ++k) pz[static_cast<std::size_t>(k)] = sample_axis(k, nz);

  // X planes are independent: one plane per item of the parallel loop.
  auto plane = [&](std::int32_t i) {
    for (std::int32_t j = 0; j < ny; ++j)
        for (std::int32_t k = 0; k < nz; ++k) {
          // Index of (i, j, k) with z fastest: nx=ny=nz=4, i=1, j=2, k=3 gives (4+2)*4+3 = 27.
          const std::size_t p = (static_cast<std::size_t>(i) * static_cast<std::size_t>(ny) +
                                 static_cast<std::size_t>(j)) * static_cast<std::size_t>(nz) +
                                static_cast<std::size_t>(k);
          const SamplePoint s = sample_point(m, bz0, px[static_cast<std::size_t>(i)],
                                             py[static_cast<std::size_t>(j)], pz[static_cast<std::size_t>(k)]);
          bx[p] = through_text(s.bx);
          by[p] = through_text(s.by);
          bz[p] = through_text(s.bz);
          // valid is 1 wherever the model's nval is non-zero, else 0.
          valid[p] = s.nval != 0 ? 1 : 0;
        }
  };
  // One plane of x per item; a small grid on the calling thread alone.
  flcommon::parallel_chunks(nx, 1, np < 65536 ? 1 : std::max(threads, 0),
                            [&](std::int64_t a, std::int64_t, int) { plane(static_cast<std::int32_t>(a)); });
  const float lo[3] = {-20.0f, -20.0f, -20.0f};
  const float hi[3] = {20.0f, 20.0f, 20.0f};
  return Grid::from_arrays(nx, ny, nz, bx.data(), by.data(), bz.data(), valid.data(), lo, hi, rint, threads);
}

}  // namespace grid3d
