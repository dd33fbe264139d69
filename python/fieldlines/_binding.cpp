// The fieldlines binding: NumPy arrays in and out of the field-line core.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "binding_support.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_fieldlines, m) {
  m.doc() = "Field lines of gridded magnetic field models (binding module of fieldlines)";
  flpy::register_exceptions(m);
}
