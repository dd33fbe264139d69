// Accurate field lookups: trilinear (`linear`) and tricubic (`cubic`) interpolation in double
// precision, on uniform or stretched axes, of the grid's field minus its background field, with the
// background added back exactly at the point.  The classic lookup (lookup.hpp) stays the program's
// definition; these are the lookups of the accurate path.
//
// Both interpolate the values the grid gives them (Grid::accurate_values(): the grid's field, or
// the field minus the grid's background) at the grid points x[i], y[j], z[k] of its axes, uniform
// or stretched, and add the background at the point exactly.  In double precision throughout,
// with every sum in a fixed order: a lookup's bits depend on the grid and the point only.
//
//   linear  trilinear on the 8 grid points of the cell around p: second order (the error falls
//           as h^2 with the cell size h); reproduces a field linear in x, y and z exactly (to
//           rounding), and is continuous.
//   cubic   tensor product of one-dimensional cubic Hermite pieces on the 4 x 4 x 4 points
//           around p, the derivative at a grid point taken from its two neighbours by the
//           three-point formula for uneven spacing.  On even spacing this is Catmull-Rom.  Third
//           order (the error falls as h^3); reproduces a field quadratic in x, y and z exactly
//           (to rounding), on uniform and stretched axes; continuous with a continuous gradient
//           along each axis where it does not fall back.  Measured on the 80/160 dipole sample
//           grids (docs/accurate.md, tests/grid/test_interpolate.cpp): the error at fixed points falls
//           by about 8 when the cell halves (linear: about 4).
//
// Points without data (the sample grids have none inside 1 RE; real grids have holes):
//   - linear uses the points of its 8 that have data, their weights divided by their sum
//     (a mean of them, weighted as before); no_data only when none of the 8 has data.  Where the
//     weights of the points with data sum to 0 (p on a face or edge of the cell whose own points
//     have none), the plain mean of the points with data of the 8.
//   - cubic gives linear's result where any of its 64 points has no data or where its stencil
//     leaves the grid (p in the first or last cell of an axis, or an axis of fewer than 4 points).
// A line thus still reaches the inner sphere of the sample grids (the cells that cut r = 1 RE
// have points with data), and meets no_data only in a band where whole cells have none.
//
// The domain is box(): from the first to the last grid point of each axis (the cell centres for
// the program's grids).  A point outside it, or with a NaN coordinate, is outside.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/names.hpp"
#include "read_3D_grid/background.hpp"

namespace grid3d {

class Grid;

// How a grid gives the field at a point.
enum class Method : std::int8_t {
  classic = 0,  // the program's weighted mean (32-bit, fixed order; lookup.hpp)
  linear = 1,   // trilinear on the 8 grid points around the point
  cubic = 2,    // tricubic on the 4 x 4 x 4 points around it
};

inline constexpr flcommon::EnumName<Method> kMethodNames[] = {
    {Method::classic, "classic"}, {Method::linear, "linear"}, {Method::cubic, "cubic"}};

// "classic", "linear", "cubic" -> Method; std::invalid_argument naming the text otherwise.
Method parse_method(std::string_view name);
const char* method_name(Method m);

// Outcome of an accurate lookup.
enum class FieldStatus : std::int8_t {
  ok = 0,
  outside = 1,  // the point lies outside box() (a NaN coordinate counts as outside)
  no_data = 2,  // inside, but no grid point of the stencil has data
};
inline constexpr flcommon::EnumName<FieldStatus> kFieldStatusNames[] = {
    {FieldStatus::ok, "ok"}, {FieldStatus::outside, "outside"}, {FieldStatus::no_data, "no_data"}};

// The accurate lookups' domain: from the first to the last grid point of each axis (RE).
struct Box {
  double lo[3] = {0.0, 0.0, 0.0};
  double hi[3] = {0.0, 0.0, 0.0};
};

struct GridAxis;

// An accurate lookup bound to one grid, which must outlive it.  It keeps the background the grid
// had when it was made (and the values minus it), whatever the grid is given later.  Cheap to
// copy; const calls may run on any number of threads at once.
class Interpolator {
 public:
  // m: linear or cubic; std::invalid_argument for classic, an empty grid, or an axis of fewer
  // than 2 points.
  Interpolator(const Grid& g, Method m);
  // Field (grid unit, nT) at p (RE).  b is written only when the result is ok.  A background that
  // is not finite at p (p at the dipole's centre) gives no_data.
  FieldStatus operator()(const double p[3], double b[3]) const;
  const Box& box() const { return box_; }
  Method method() const { return method_; }
  // The narrowest side (RE) of the grid cell that holds p (p taken into the box first; a NaN
  // coordinate counts as the box's low end).
  double cell_size(const double p[3]) const;

 private:
  FieldStatus linear_at(const double p[3], const std::int32_t c[3], double b[3]) const;
  FieldStatus cubic_at(const double p[3], const std::int32_t c[3], double b[3]) const;
  bool cubic_stencil_full(const std::int32_t c[3]) const;
  FieldStatus finish(const double p[3], double b[3]) const;

  Method method_ = Method::linear;
  Box box_;
  // The values in the grid's layout (Grid::accurate_values()): the store's (4 floats per point,
  // the values and the data flag, Z fastest) or the arrays' (three arrays, X fastest).
  bool arrays_ = false;
  const float* values_ = nullptr;
  const float* comp_[3] = {nullptr, nullptr, nullptr};  // arrays: the components
  const std::uint8_t* hole_ = nullptr;                  // arrays: points without data (or nullptr)
  std::shared_ptr<const float> values_owner_;
  // The spans of points without data per Z row (store) or per X row (arrays; nullptr: none).
  const std::int32_t* row_gaps_ = nullptr;
  const GridAxis* axes_[3] = {nullptr, nullptr, nullptr};
  // Points between neighbours along X, Y and Z.
  std::int64_t stride_x_ = 0, stride_y_ = 0, stride_z_ = 0;
  std::int32_t ny_ = 0;
  bool has_background_ = false;
  Background background_;
};

}  // namespace grid3d

namespace grid3d {

// The accurate lookup of n points (p[3 q], p[3 q + 1], p[3 q + 2], RE) on grid g with method m
// (linear or cubic) into b (3 n values, nT; NaN where the status is not ok) and status (n values),
// on `threads` workers (0: all cores) in fixed chunks: the same bits for any thread count.
// Throws what Interpolator's constructor throws, and std::invalid_argument for n < 0 or threads < 0.
void interpolate_points(const Grid& g, Method m, const double* p, std::int64_t n, double* b, FieldStatus* status,
                        int threads = 0);

}  // namespace grid3d
