// Accurate field lookups: trilinear (`linear`) and tricubic (`cubic`) interpolation in double
// precision, on uniform or stretched axes, of the grid's field minus its background field, with the
// background added back exactly at the point.  The classic lookup (lookup.hpp) stays the program's
// definition; these are the lookups of the accurate path.
#pragma once

#include <cstdint>
#include <string_view>

namespace grid3d {

class Grid;

// How a grid gives the field at a point.
enum class Method : std::int8_t {
  classic = 0,  // the program's weighted mean (32-bit, fixed order; lookup.hpp)
  linear = 1,   // trilinear on the 8 grid points around the point
  cubic = 2,    // tricubic on the 4 x 4 x 4 points around it
};

// "classic", "linear", "cubic" -> Method; std::invalid_argument naming the text otherwise.
Method parse_method(std::string_view name);
const char* method_name(Method m);

// Outcome of an accurate lookup.
enum class FieldStatus : std::int8_t {
  ok = 0,
  outside = 1,  // the point lies outside box() (a NaN coordinate counts as outside)
  no_data = 2,  // inside, but no grid point of the stencil has data
};

// The accurate lookups' domain: from the first to the last grid point of each axis (RE).
struct Box {
  double lo[3] = {0.0, 0.0, 0.0};
  double hi[3] = {0.0, 0.0, 0.0};
};

// An accurate lookup bound to one grid (which must outlive it).  Cheap to copy; const calls may run
// on any number of threads at once.
class Interpolator {
 public:
  // m: linear or cubic; std::invalid_argument for classic or an empty grid.
  Interpolator(const Grid& g, Method m);
  // Field (grid unit, nT) at p (RE).  b is written only when the result is ok.
  FieldStatus operator()(const double p[3], double b[3]) const;
  const Box& box() const { return box_; }
  Method method() const { return method_; }

 private:
  const Grid* grid_ = nullptr;
  Method method_ = Method::linear;
  Box box_;
};

}  // namespace grid3d
