// The dededudo binding: NumPy arrays in and out of the coordinate library's core.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "binding_support.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_dededudo, m) {
  m.doc() = "Coordinate transformations for solar-terrestrial physics (binding module of dededudo)";
  flpy::register_exceptions(m);
}
