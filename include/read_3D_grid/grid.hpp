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
//  - Grid::from_axes: the same with the grid points' coordinates given per axis (x[i], y[j],
//    z[k], strictly increasing, in RE): a stretched (rectilinear) grid.
//
// Besides its values a grid carries what the accurate lookups (interpolate.hpp) need: its axes in
// double precision with a cell search table each, the frame its coordinates and field are given in
// ("gsm" unless said otherwise; "sm", "gse", "geo"), its instant when known, and an optional
// background field (background.hpp) that the accurate lookups keep apart from the interpolation.
// The classic lookup and tracer need the program's uniform cube (uniform()); they refuse a
// stretched grid with std::invalid_argument.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dededudo/frame.hpp"
#include "read_3D_grid/background.hpp"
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

// The Earth radius (km) that converts grid coordinates given in km to RE: the reference radius of
// the geomagnetic field models.
inline constexpr double kEarthRadiusKm = 6371.2;

// One axis of a grid as the accurate lookups see it.
//   pos: the n grid-point positions (RE), strictly increasing.
//   Cell search: the cell of a position p in [pos[0], pos[n-1]] is the i in 0..n-2 with
//   pos[i] <= p <= pos[i+1].  bin_cell[m] is the cell of the start pos[0] + m / inv_bin of bin m
//   of a uniform auxiliary axis whose bins are no wider than the narrowest cell (up to 2^20
//   bins), so that the search costs one multiplication, one table read and at most a step or two.
//   hermite: per cell i, 6 values for the cubic's derivative estimates at its two ends: H a_i,
//   H b_i, H c_i, H a_(i+1), H b_(i+1), H c_(i+1), with H = pos[i+1] - pos[i] and the three-point
//   derivative f'(x_i) = a_i f(i-1) + b_i f(i) + c_i f(i+1) (exact for quadratics on any spacing;
//   zeros where a neighbour is missing: the cubic does not use those cells).
struct GridAxis {
  std::vector<double> pos;
  double inv_bin = 0.0;
  std::vector<std::int32_t> bin_cell;
  std::vector<double> hermite;
  std::int32_t n() const { return static_cast<std::int32_t>(pos.size()); }
  // The cell of p (pos[0] <= p <= pos[n-1], n >= 2).
  std::int32_t cell(double p) const {
    std::int32_t m = static_cast<std::int32_t>((p - pos[0]) * inv_bin);
    const std::int32_t last_bin = static_cast<std::int32_t>(bin_cell.size()) - 1;
    if (m > last_bin) m = last_bin;
    if (m < 0) m = 0;
    std::int32_t i = bin_cell[static_cast<std::size_t>(m)];
    const std::int32_t last_cell = n() - 2;
    while (i > 0 && pos[static_cast<std::size_t>(i)] > p) --i;
    while (i < last_cell && pos[static_cast<std::size_t>(i) + 1] <= p) ++i;
    return i;
  }
};

// The axis of the n positions x (strictly increasing, finite; n >= 1).  std::invalid_argument
// otherwise, naming `name` and the first fault.
GridAxis make_grid_axis(const double* x, std::int32_t n, const char* name);

// The frames a grid may be given in, the first the default: "gsm", "sm", "gse", "geo" (their
// names are the library's, dededudo/frame.hpp).
inline constexpr dededudo::Frame kGridFrames[] = {dededudo::Frame::gsm, dededudo::Frame::sm, dededudo::Frame::gse,
                                                  dededudo::Frame::geo};
// The name of a grid frame (any letter case) in lower case; std::invalid_argument naming the
// text for any other.
std::string check_frame(std::string_view frame);

// A grid's field in the files' layout: X fastest, one array per component.  The value of point
// (i, j, k), from 0, is b[c][i + nx * (j + ny * k)].  hole[p] != 0 marks a point without data
// (hole == nullptr: every point has data; a hole keeps finite values only, zeros where the source's
// were not finite).  row_holes gives, per X row
// (j, k), at elements 2 * (j + ny * k) and the next, the first and the last i of the row's points
// without data (nx and -1 for a row without any), so that a part i1..i2 of the row has data at
// every point when i2 < first or i1 > last; nullptr when hole is.
struct FieldArrays {
  const float* b[3] = {nullptr, nullptr, nullptr};
  const std::uint8_t* hole = nullptr;
  const std::int32_t* row_holes = nullptr;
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

  // A grid whose grid points are x[i], y[j], z[k] (RE; nx, ny, nz values, each axis finite and
  // strictly increasing, at least 2 points per axis), field arrays and mask as for from_arrays.
  // An axis whose spacing is equal to within 1e-4 of a cell counts as uniform; when all three are
  // uniform the grid is uniform() and the classic lookup works on it with bounds half a cell
  // beyond the first and last points (its own 32-bit cell centres, which differ from the given
  // positions by rounding only).  Otherwise the store's bounds are also half a first or last
  // cell beyond the ends, its 32-bit axes hold the given positions, and only the accurate lookups
  // work.  Throws what from_arrays throws, and std::invalid_argument for an axis that is null,
  // not finite, not strictly increasing or of fewer than 2 points.
  static Grid from_axes(std::int32_t nx, std::int32_t ny, std::int32_t nz, const float* bx, const float* by,
                        const float* bz, const std::uint8_t* valid, const double* x, const double* y,
                        const double* z, float rint = 1.0f, int threads = 0);

  bool empty() const { return g_.nx == 0; }
  // Whether the grid is the program's uniform cube of cells (every file grid and every grid made
  // by from_arrays; from_axes with equally spaced axes).  The classic lookups need it.
  bool uniform() const { return uniform_; }
  // Throw std::invalid_argument naming `what` unless the grid is uniform().
  void require_uniform(const char* what) const;
  // The accurate lookups' axes (a = 0, 1, 2 for x, y, z).
  const GridAxis& axis(int a) const { return axes_[a]; }

  // The frame of the grid's coordinates and field: "gsm" (default), "sm", "gse" or "geo".
  const std::string& frame() const { return frame_; }
  void set_frame(std::string_view frame);  // std::invalid_argument for another name
  // The grid's instant as whole seconds since 1970-01-01 00:00:00 UTC (POSIX time: leap seconds
  // not counted), when known.
  const std::optional<std::int64_t>& time() const { return time_; }
  void set_time(std::optional<std::int64_t> t) { time_ = t; }

  // The background field kept apart by the accurate lookups (none by default).  Setting one other
  // than none computes the grid's values minus the background at every point with data, kept in
  // 32-bit floats beside the store (4 floats per point, as vxyzm: 16 bytes per point); none frees
  // them.  Throws std::invalid_argument for a moment or uniform field that is not finite, or a
  // background that is not finite at a grid point with data (a dipole centred on a grid point);
  // GridError(allocation) when the memory cannot be had.  The classic lookups never see it.
  void set_background(const Background& bg);
  // The background decided by the rule "auto" (auto_background()) on first use: by the first
  // accurate lookup made on the grid (Interpolator), or the first call of background() or
  // settle_background().  set_background() before that replaces the rule.
  void set_background_auto();
  // Decide a pending "auto" now (once, safe from any number of threads); nothing otherwise.
  // Throws what set_background() throws, and the cancellation of the fit (the rule stays pending).
  void settle_background() const;
  const Background& background() const {
    settle_background();
    return background_;
  }
  // Where the grid's values live.  A grid read from the program's file or made from arrays holds
  // the store's interleaved layout (vxyzm, Z fastest); a grid filled from a file's arrays
  // (GridFill) holds the files' layout (FieldArrays, X fastest), and its interleaved store is made
  // from them the first time a classic lookup, the program's writer or anything else asks for
  // store(): loading costs one pass over the field, and a grid traced with the accurate lookups
  // only never holds the field twice.
  bool holds_arrays() const { return arrays_.b[0] != nullptr; }
  const FieldArrays& arrays() const { return arrays_; }
  // The values the accurate lookups interpolate: the grid's field, or the grid minus its
  // background, in the layout the grid holds: 4 floats per point as vxyzm (interleaved), or, for a
  // grid that holds_arrays(), the arrays' first component (arrays().b) or, minus a background, three
  // arrays of npoints floats one after another (points without data keep zeros).
  // The owner keeps the values minus a background alive for an Interpolator made before the
  // background is changed (empty for the grid's own values, which live as long as the grid).
  const float* accurate_values() const {
    return residual_ ? residual_.get() : holds_arrays() ? arrays_.b[0] : g_.vxyzm;
  }
  std::shared_ptr<const float> accurate_values_owner() const { return residual_; }
  // The field of point (i, j, k) (from 0) in v; false (v untouched) for a point without data.
  bool point_value(std::int32_t i, std::int32_t j, std::int32_t k, float v[3]) const;
  // The whole store (made from the arrays on the first call for a grid that holds_arrays(); safe
  // from any number of threads; GridError(allocation) when its memory cannot be had).
  const DimGrid& store() const;
  // The store's sizes, bounds, cell sizes and 32-bit axes, without making its per-point arrays
  // (those may be nullptr here).
  const DimGrid& layout() const { return g_; }
  // The field in point order (Z fastest, as from_arrays takes it) into bx, by, bz (npoints floats
  // each) and valid (npoints bytes, 1 where the point has data), with `threads` workers.
  void export_fields(float* bx, float* by, float* bz, std::uint8_t* valid, int threads = 0) const;
  float rint() const { return rint_; }
  // Set the lookup radius; std::invalid_argument unless finite and > 0.
  void set_rint(float rint);

  std::int32_t nx() const { return g_.nx; }
  std::int32_t ny() const { return g_.ny; }
  std::int32_t nz() const { return g_.nz; }

 private:
  friend class GridFill;  // fills a store straight from a file's arrays (grid_fill.hpp)
  struct FreeBlock {
    void operator()(const float* p) const;
  };
  void build_accurate_axes();
  void free_values();

  // mutable: store() makes the interleaved arrays of a grid that holds_arrays() on first use.
  mutable DimGrid g_;
  FieldArrays arrays_;  // owned (grid_free) when holds_arrays()
  mutable std::unique_ptr<std::once_flag> store_once_ = std::make_unique<std::once_flag>();
  float rint_ = 1.0f;
  bool uniform_ = true;
  GridAxis axes_[3];
  std::string frame_ = "gsm";
  std::optional<std::int64_t> time_;
  void apply_background(const Background& bg) const;
  // mutable: a pending "auto" is decided by settle_background() on first use.
  mutable Background background_;
  mutable std::shared_ptr<const float> residual_;
  std::unique_ptr<std::once_flag> auto_once_;  // set while "auto" is pending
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
