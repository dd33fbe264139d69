// A field compressed with zlib block by block (VTK's layout of compressed arrays), read straight
// into a grid (grid_fill.hpp).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/parallel.hpp"
#include "read_3D_grid/grid_fill.hpp"

namespace grid3d {

// Runs of blocks that hold whole points are inflated by the workers and put into the grid as they
// come (put_file_run).
void GridFill::read_zlib(const FileValues& v, int header_bytes, bool header_big, int what, double factor) {
  if (finished_) throw std::logic_error("grid fill: the grid was already finished");
  // Block table entries are 4 or 8 bytes wide, matching the block table's own check.
  if (header_bytes != 4 && header_bytes != 8) throw std::invalid_argument("the block table's entries are 4 or 8 bytes");
  if (what != 3 && what != 4) throw std::invalid_argument("a compressed run is of vectors (3) or a mask (4)");
  // The value size is 8 for f64, 4 for f32 and 1 otherwise, so a mask is one byte.
  const std::size_t value = v.type == FillSource::Type::f64 ? 8 : v.type == FillSource::Type::f32 ? 4 : 1;
  // A vector point is three values, so for f32 it is 12 bytes.
  const std::size_t point = value * (what == 3 ? 3 : 1);
  const std::uint64_t np = static_cast<std::uint64_t>(n_[0]) * static_cast<std::uint64_t>(n_[1]) *
                           static_cast<std::uint64_t>(n_[2]);
  // Reads n unsigned integers of header_bytes each at file offset at, in big- or little-endian
  // order. For example, big-endian bytes 00 00 01 00 give 256.
  auto entries = [&](std::int64_t at, std::size_t n) {
    std::vector<unsigned char> raw(n * static_cast<std::size_t>(header_bytes));
    if (!raw.empty()) read_file_bytes(v.fd, raw.data(), raw.size(), at);
    std::vector<std::uint64_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t x = 0;
      for (int b = 0; b < header_bytes; ++b) {
        const int from = header_big ? header_bytes - 1 - b : b;
        x |= static_cast<std::uint64_t>(raw[i * static_cast<std::size_t>(header_bytes) + static_cast<std::size_t>(from)]) << (8 * b);
      }
      out[i] = x;
    }
    return out;
  };
  const std::vector<std::uint64_t> head = entries(v.offset, 3);
  // The table begins with the block count, the full block size and the last block's size; a last
  // size of 0 means the last block is full.
  const std::uint64_t blocks = head[0], block = head[1], last = head[2] == 0 ? head[1] : head[2];
  // For example, 1000 vectors of f32 make 12000 bytes. With 4096-byte blocks that is 3 blocks, the
  // last one 3808 bytes. The 2^32 limits keep these products within 64 bits.
  if (blocks == 0 || block == 0 || blocks > (std::uint64_t{1} << 32) || block > (std::uint64_t{1} << 32) ||
      last > block || (blocks - 1) * block + last != np * point)
    throw std::invalid_argument("the compressed array's block table does not describe its " + std::to_string(np) +
                                " points");
  const std::vector<std::uint64_t> sizes = entries(v.offset + 3 * header_bytes, static_cast<std::size_t>(blocks));
  // No block of `block` bytes compresses to more than zlib's bound for it.
  const std::uint64_t most = ::compressBound(static_cast<uLong>(block));
  for (std::size_t b = 0; b < blocks; ++b)
    if (sizes[b] > most)
      throw std::invalid_argument("compressed block " + std::to_string(b) + " is said to be " +
                                  std::to_string(sizes[b]) + " bytes, more than zlib makes of " +
                                  std::to_string(block));
  // Compressed data starts after the 3 + blocks table entries, each block following the one
  // before.
  std::vector<std::int64_t> start(static_cast<std::size_t>(blocks) + 1);
  start[0] = v.offset + static_cast<std::int64_t>((3 + blocks) * static_cast<std::uint64_t>(header_bytes));
  for (std::size_t b = 0; b < blocks; ++b) start[b + 1] = start[b] + static_cast<std::int64_t>(sizes[b]);
  // Runs of blocks that begin on a point: a multiple of point / gcd(block, point) blocks, about 1 MB.
  std::uint64_t g = block, r = point;
  while (r != 0) {
    const std::uint64_t t = g % r;
    g = r;
    r = t;
  }
  const std::uint64_t step = point / g;
  // Continuing the example, 1048576 / 12288 = 85, so a run is 255 blocks.
  const std::int64_t run = static_cast<std::int64_t>(step * std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / (block * step)));
  const int workers = flcommon::parallel_workers(static_cast<std::int64_t>(blocks), run, threads_);
  std::vector<std::vector<unsigned char>> packed(static_cast<std::size_t>(workers)), plain(static_cast<std::size_t>(workers));
  flcommon::parallel_chunks(static_cast<std::int64_t>(blocks), run, threads_, [&](std::int64_t b0, std::int64_t b1, int w) {
    std::vector<unsigned char>& in = packed[static_cast<std::size_t>(w)];
    std::vector<unsigned char>& out = plain[static_cast<std::size_t>(w)];
    // Every block in the run is full except the file's last block, which has its own size.
    const std::size_t want = static_cast<std::size_t>((b1 - b0 - 1) * static_cast<std::int64_t>(block) +
                                                      static_cast<std::int64_t>(static_cast<std::uint64_t>(b1) == blocks ? last : block));
    out.resize(want);
    std::size_t filled = 0;
    for (std::int64_t b = b0; b < b1; ++b) {
      const std::size_t csize = static_cast<std::size_t>(sizes[static_cast<std::size_t>(b)]);
      in.resize(std::max<std::size_t>(in.size(), csize));
      read_file_bytes(v.fd, in.data(), csize, start[static_cast<std::size_t>(b)]);
      // Each block must inflate to exactly its stated size, otherwise the points after it would
      // shift.
      uLongf got = static_cast<uLongf>(std::min<std::uint64_t>(block, want - filled));
      const uLongf expect = got;
      if (::uncompress(out.data() + filled, &got, in.data(), static_cast<uLong>(csize)) != Z_OK || got != expect)
        throw std::invalid_argument("compressed block " + std::to_string(b) + " cannot be inflated to its " +
                                    std::to_string(expect) + " bytes");
      filled += got;
    }
    // For a run starting on a multiple of step this is a whole point: b0 = 255 gives 255*4096/12 =
    // 87040.
    const std::uint64_t first = static_cast<std::uint64_t>(b0) * block / point;
    put_file_run(what, out.data(), static_cast<std::size_t>(first), filled / point, v.type, v.swap, factor);
  });
}

}  // namespace grid3d
