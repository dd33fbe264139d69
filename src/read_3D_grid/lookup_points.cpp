// Lookups of many points on several threads: chunks of points shared by the workers, each chunk
// one batched lookup.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/parallel.hpp"
#include "read_3D_grid/lookup.hpp"

namespace grid3d {

namespace {

constexpr std::int64_t kChunk = 4096;

// One worker's room: the chunk's coordinates and results as separate arrays.
struct ChunkBuffers {
  std::vector<float> x, y, z, vx, vy, vz;
  std::vector<std::int32_t> iout;
  ChunkBuffers() : x(kChunk), y(kChunk), z(kChunk), vx(kChunk), vy(kChunk), vz(kChunk), iout(kChunk) {}
};

// Points a .. a + m of the call: gathered, looked up, scattered.
void lookup_chunk(const Grid& grid, const float* xyz, std::int64_t a, int m, bool plain, ChunkBuffers& b,
                  float* field, bool* ok) {
  for (int q = 0; q < m; ++q) {
    b.x[q] = xyz[3 * (a + q)];
    b.y[q] = xyz[3 * (a + q) + 1];
    b.z[q] = xyz[3 * (a + q) + 2];
    b.vx[q] = b.vy[q] = b.vz[q] = 0.0f;
    b.iout[q] = 0;
  }
  const DimGrid& g = grid.store();
  if (plain) {
    for (int q = 0; q < m; ++q) lookup_plain(g, grid.rint(), b.x[q], b.y[q], b.z[q], b.vx[q], b.vy[q], b.vz[q], b.iout[q]);
  } else {
    lookup_batch(g, grid.rint(), m, b.x.data(), b.y.data(), b.z.data(), b.vx.data(), b.vy.data(), b.vz.data(),
                 b.iout.data());
  }
  for (int q = 0; q < m; ++q) {
    field[3 * (a + q)] = b.vx[q];
    field[3 * (a + q) + 1] = b.vy[q];
    field[3 * (a + q) + 2] = b.vz[q];
    ok[a + q] = b.iout[q] == 0;
  }
}

}  // namespace

void lookup_points(const Grid& grid, std::int64_t n, const float* xyz, float* field, bool* ok, int threads,
                   bool plain) {
  if (grid.empty()) throw std::invalid_argument("lookup: the grid is empty");
  grid.require_uniform("lookup_points");
  if (n < 0) throw std::invalid_argument("lookup: the point count is negative");
  if (threads < 0) throw std::invalid_argument("lookup: threads must be 0 (all cores) or more");
  if (n > 0 && (xyz == nullptr || field == nullptr || ok == nullptr))
    throw std::invalid_argument("lookup: no point or result array");
  // Small inputs on the calling thread alone: starting workers would cost more than they save.
  const int workers = n < 2 * kChunk ? 1 : threads;
  std::vector<ChunkBuffers> buffers(static_cast<std::size_t>(flcommon::parallel_workers(n, kChunk, workers)));
  flcommon::parallel_chunks(n, kChunk, workers, [&](std::int64_t a, std::int64_t e, int w) {
    lookup_chunk(grid, xyz, a, static_cast<int>(e - a), plain, buffers[static_cast<std::size_t>(w)], field, ok);
  });
}

}  // namespace grid3d
