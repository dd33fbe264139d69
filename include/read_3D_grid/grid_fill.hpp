// Filling a grid straight from a file's arrays, in the file's own layout.
//
// Files hold a field X fastest (VTK, IDL plot files, most HDF5 and NetCDF), the three components
// interleaved (a VTK vector array) or one array each (an IDL record per variable), in 32- or
// 64-bit reals of either byte order.  GridFill makes a grid that holds its field in that layout
// (Grid::arrays(): three arrays, X fastest) and fills it as the reader goes: from slabs of arrays
// in memory (put), or straight from the file's bytes (read_vectors, read_mask,
// read_components_on_axes, read_zlib: read with pread by `threads` workers into the grid's own
// memory, checked while the bytes are hot), so that loading costs about what reading the raw
// arrays costs.  The grid it gives is, value for
// value, the one Grid::from_axes gives for the same values in the core's order, with the points
// whose field is not finite taken as without data (as the readers do).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

#include "read_3D_grid/grid.hpp"

namespace grid3d {

// One array of a slab as the fill reads it: the value of point (i, j, k) of the slab (counted from
// the slab's first point on each axis) is at data + i * step[0] + j * step[1] + k * step[2] bytes.
struct FillSource {
  enum class Type : std::uint8_t { f32, f64, u8 };
  const void* data = nullptr;
  std::ptrdiff_t step[3] = {0, 0, 0};
  Type type = Type::f32;
};

// A run of values in an open file: from byte `offset` of the file open on fd, values of `type`,
// byte-swapped when `swap` (the file's byte order is not this machine's).
struct FileValues {
  int fd = -1;
  std::int64_t offset = 0;
  FillSource::Type type = FillSource::Type::f32;
  bool swap = false;
};

// A file that ends before the values a reader was told are there.  what() names the byte.
class FileCutError : public std::runtime_error {
 public:
  explicit FileCutError(const std::string& message) : std::runtime_error(message) {}
};

// All of count bytes of the file open on fd from byte offset into buf (pread; EINTR retried).
// FileCutError when the file ends first, std::system_error when it cannot be read.
void read_file_bytes(int fd, void* buf, std::size_t count, std::int64_t offset);

class GridFill {
 public:
  // A grid of nx * ny * nz points on the axes x, y, z (RE, strictly increasing, at least 2 points
  // each) with lookup radius rint; every point is to be given by put() or the reads.  Throws what
  // Grid::from_axes throws for the sizes, axes and rint (std::invalid_argument), and
  // GridError(allocation) when the field's memory cannot be had.  threads: workers of put(), the
  // reads and finish() (0: all cores).
  GridFill(std::int32_t nx, std::int32_t ny, std::int32_t nz, const double* x, const double* y, const double* z,
           float rint = 1.0f, int threads = 0);
  ~GridFill();
  GridFill(const GridFill&) = delete;
  GridFill& operator=(const GridFill&) = delete;

  // The points i = 0..nx-1, j = j0..j1-1, k = k0..k1-1 of the grid: field components from comp[0],
  // comp[1], comp[2] (f32 or f64; a value is rounded to 32 bits, then, when factor is not 1,
  // multiplied by factor in double and rounded again, as a unit conversion of float32 values does),
  // data mask from *valid (u8, non-zero: data; nullptr: every point has data).  A point whose field
  // is not finite is taken as without data and keeps zeros; one that the mask gives data is counted
  // in dropped().  Throws std::invalid_argument for ranges beyond the grid, a null or u8 component,
  // a mask that is not u8.
  void put(const FillSource comp[3], const FillSource* valid, std::int32_t j0, std::int32_t j1, std::int32_t k0,
           std::int32_t k1, double factor = 1.0);

  // Straight from a file (fd open for reading; its offset is not moved): read_vectors, the three
  // components of every point together (bx, by, bz per point, X fastest), 3 * nx * ny * nz values
  // (f32 or f64; rounding and factor as put()); read_mask: nx * ny * nz bytes, non-zero where the
  // point has data.  Throws FileCutError when the file ends before the last value,
  // std::system_error when it cannot be read, std::invalid_argument for a type that does not fit.
  void read_vectors(const FileValues& f, double factor = 1.0);
  void read_mask(const FileValues& f);
  // Points first .. first + count - 1 from a run of a file's values already in memory (bytes: in the
  // file's type and byte order, as the reads above take them): what = 0, 1, 2 for that component,
  // 3 for vectors (the three components per point), 4 for a mask (bytes, 0: no data).  For
  // readers that get the file's values another way (a compressed file's blocks); may be called
  // from several threads at once for points that do not overlap.  std::invalid_argument for a run
  // beyond the grid or a type that does not fit.
  void put_file_run(int what, const void* bytes, std::size_t first, std::size_t count, FillSource::Type type,
                    bool swap, double factor = 1.0);

  // An array compressed with zlib block by block, as VTK writes compressed arrays: at v.offset the
  // block table (the block count, the bytes of a block and of the last one, 0 for a whole block,
  // then each block's compressed bytes; entries of header_bytes, 4 or 8, big-endian when
  // header_big), the blocks after it; the values inflated are of v.type and byte order, what = 3
  // for vectors, 4 for a byte mask.  Runs of blocks are inflated by the workers.  Throws
  // std::invalid_argument for a table that does not describe the grid's points or a block that
  // cannot be inflated, FileCutError for a file that ends first.
  void read_zlib(const FileValues& v, int header_bytes, bool header_big, int what, double factor = 1.0);

  // The three components from comp[c] (nx * ny * nz values each, X fastest; f32 or f64, rounding
  // and factor as put()) and, in the same pass, the points' coordinates from coord[a] (the same)
  // checked as coordinates_on_axis checks them against pos[a] (the axes in the file's units) within
  // tol[a]: -1 when every coordinate is on its axis, else the first axis (0, 1, 2) found off (the
  // field is read either way).  For files that hold a record per variable and per coordinate.
  int read_components_on_axes(const FileValues comp[3], const FileValues coord[3], const double* const pos[3],
                              const double tol[3], double factor = 1.0);

  // Points the mask gave data whose field was not finite (taken as without data); known after
  // finish().
  std::int64_t dropped() const { return dropped_; }
  std::int32_t nx() const { return n_[0]; }
  std::int32_t ny() const { return n_[1]; }
  std::int32_t nz() const { return n_[2]; }

  // The grid.  Throws std::logic_error unless every component of every point was given (by put or
  // the reads); the filler is empty afterwards.
  Grid finish();

 private:
  std::uint8_t* holes();  // the hole marks, made (zeroed) on first need, from any worker
  void mark_range(int c, std::size_t p0, std::size_t p1);
  template <typename Fn>
  void read_runs(const FileValues& f, std::size_t per_point, std::size_t size, Fn fn);

  std::int32_t n_[3] = {0, 0, 0};
  float* b_[3] = {nullptr, nullptr, nullptr};
  // Per point: bit 0, the mask gave no data; bit 1, a value not finite.
  std::uint8_t* hole_ = nullptr;
  std::once_flag hole_once_;
  float lo_[3] = {0.0f, 0.0f, 0.0f}, hi_[3] = {0.0f, 0.0f, 0.0f};
  float rint_ = 1.0f;
  GridAxis axes_[3];
  bool uniform_ = true;
  bool finished_ = false;
  int threads_ = 0;
  std::atomic<std::uint64_t> given_[3] = {0, 0, 0};  // values given per component
  std::int64_t dropped_ = 0;
};

// Whether the coordinate `axis` (0 x, 1 y, 2 z) of every point of a slab of points lies within tol
// of its axis position: the value at slab point (i, j, k) of c (f32 or f64, ni x nj x nk points)
// against pos[i], pos[j0 + j] or pos[k0 + k].  The difference is formed, and compared with tol,
// in the values' own precision (pos and tol rounded to it); a value that is not finite fails.
// Used to check that a file's list of point coordinates forms a rectilinear grid.
bool coordinates_on_axis(const FillSource& c, std::int32_t ni, std::int32_t nj, std::int32_t nk, int axis,
                         const double* pos, std::int32_t j0, std::int32_t k0, double tol);

}  // namespace grid3d
