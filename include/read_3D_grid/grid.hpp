// A gridded field model as a value: the grid store with its bounds, axes and lookup radius.
//
// A Grid owns its arrays (the layout of DimGrid: interleaved field components with a data flag,
// row flags, summed row counts, axes with four spare entries) and releases them when it goes.
// Grids are independent: any number may live side by side, and lookups and traces on one grid
// write nothing that another call on the same grid reads.
//
// Two ways to make one:
//  - Grid::read: a grid file (header nx ny nz nbvec, one record per point, Z fastest), bounds
//    -20..+20 RE on every axis.  Nothing is printed: the console lines of the program and the
//    reading's outcome come back in a ReadReport.
//  - Grid::from_arrays: three field components in point order and an optional data mask, with
//    bounds of the caller's choosing.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "read_3D_grid/store.hpp"

namespace grid3d {

// A grid file or a grid's memory that cannot be had.  what() is the program's one-line message.
class GridError : public std::runtime_error {
 public:
  enum class Kind {
    open,        // the file cannot be opened for reading
    header,      // the header cannot be read as four integers, or a size is below 1 / too large
    nbvec,       // nbvec is neither 4 nor 7 (the program stops with "nbvec only 4 or 7")
    allocation,  // memory for an array cannot be had ("Error allocating N bytes")
  };
  GridError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Arrays or settings of a grid that cannot be used.  what() says which rule failed, naming the
// value; for a field value that is not finite at a point with data, field() is the component
// ("bx", "by" or "bz"), index() its point (i, j, k) from 0 and value() the value.
class GridArgumentError : public std::invalid_argument {
 public:
  explicit GridArgumentError(const std::string& message) : std::invalid_argument(message) {}
  GridArgumentError(const std::string& message, const char* field, const std::int64_t index[3], float value)
      : std::invalid_argument(message), field_(field), index_{index[0], index[1], index[2]}, value_(value) {}
  const char* field() const { return field_; }  // nullptr when the error is not about a field value
  const std::int64_t* index() const { return index_; }
  float value() const { return value_; }

 private:
  const char* field_ = nullptr;
  std::int64_t index_[3] = {-1, -1, -1};
  float value_ = 0.0f;
};

// What reading a grid file did.  Filled as the reading goes, so that after a GridError it holds
// the lines due before the failure.
struct ReadReport {
  // The console lines of the program for this reading, in order, without line ends: the dashes,
  // "reading <path>", the header echo, the progress percentages, the bad-record lines, the
  // summary.  A caller that prints them gives the program's console text.
  std::vector<std::string> lines;
  std::int32_t nx = 0, ny = 0, nz = 0, nbvec = 0;
  std::int32_t npoints = 0;  // nx * ny * nz
  std::int32_t ntot = 0;     // complete records read
  std::int32_t nvt = 0;      // sum of their counts (wrapping on 32 bits)
  bool bad_record = false;   // reading stopped on a record that cannot be read ...
  std::int32_t bad_record_number = -1;  // ... numbered from 0 (= ntot) ...
  std::int32_t iostat = 0;              // ... with this status code
  bool early_end = false;    // the file ended before all npoints records (no bad record)
  // Points after the last one read keep a zero field and no data.
};

class Grid {
 public:
  Grid() = default;  // empty: no points (lookups on it are refused by the tracer entries)
  ~Grid();
  Grid(Grid&& o) noexcept;
  Grid& operator=(Grid&& o) noexcept;
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;

  // Read the grid file at `path` (taken as given, no trimming) with `threads` workers for the
  // regular part of the file (0: all cores; -1: the plain record-by-record reader, same result).
  // rint is the lookup radius (RE), > 0.
  //   Throws GridError (open, header, nbvec, allocation) with the program's message; report then
  //   holds the lines due before the failure.  A bad record or an early end is not an error: the
  //   grid keeps what was read and report says so.
  static Grid read(const std::string& path, int threads, ReadReport& report, float rint = 1.0f);

  // A grid from arrays of n = nx * ny * nz points in point order (Z fastest: point (i, j, k),
  // from 0, is element (i * ny + j) * nz + k).  valid (n bytes, or nullptr for all) marks the
  // points with data: a point with valid[p] == 0 is skipped by the lookup as if its count were 0.
  // lo, hi: the bounds (RE) of the cube of cells on each axis (x, y, z); dx = (hi - lo) / nx in
  // 32-bit floats and the axis holds the cell centres, as for a file grid.  rint: lookup radius.
  //   Throws GridArgumentError (a std::invalid_argument) for: a size below 1, a point count above
  //   2147483647, a null field array, a bound that is not finite, hi <= lo, a cell size that is
  //   not a finite positive float, rint not finite or <= 0, a field component that is not finite
  //   at a point with data (the error names the component, the point and the value).  These are
  //   the only checks of a grid from arrays: the faces pass the arrays on and translate the error.
  //   Throws GridError(allocation) when memory cannot be had.
  static Grid from_arrays(std::int32_t nx, std::int32_t ny, std::int32_t nz, const float* bx, const float* by,
                          const float* bz, const std::uint8_t* valid, const float lo[3], const float hi[3],
                          float rint, int threads = 0);

  bool empty() const { return g_.nval == nullptr; }
  const DimGrid& store() const { return g_; }
  float rint() const { return rint_; }
  // Set the lookup radius; std::invalid_argument unless finite and > 0.
  void set_rint(float rint);

  std::int32_t nx() const { return g_.nx; }
  std::int32_t ny() const { return g_.ny; }
  std::int32_t nz() const { return g_.nz; }

 private:
  DimGrid g_;
  float rint_ = 1.0f;
};

// Release every array of a store and leave it empty (nullptrs and zeros).
void free_store(DimGrid& g);

// Build the axes of a store whose sizes and bounds are set: dx, dy, dz again and the cell centres
// ((i - 1) * dx + x1) + dx * 0.5, with four spare entries.  Throws GridError(allocation).
void build_axes(DimGrid& g);

// Whether (x, y, z) lies in the grid's cube: the lookup's cell test passes (cell index 1..n on
// every axis; a NaN coordinate fails) and no coordinate is below its lower bound.  (The lookup
// also answers less than one cell below a lower bound, where the index truncates to 1; such a point
// counts as outside here.)  A lookup at a point inside that gives no field lacked weighted data.
bool inside_grid(const DimGrid& g, float x, float y, float z);

}  // namespace grid3d
