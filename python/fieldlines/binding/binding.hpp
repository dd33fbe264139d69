// What the fieldlines binding's files share: the grid value, arrays that own a vector, the
// argument conversions used by several subjects, and one entry per subject that registers its
// names on the module.
//
// The binding converts arguments and results and nothing else: every check of values, every
// default and every loop over points or lines is the core's.  Calls that work on arrays run with
// the GIL released (binding_support.hpp); results come back as NumPy arrays that take over the
// core's vectors without a copy.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "binding_support.hpp"
#include "common/atomic_file.hpp"
#include "common/cancel.hpp"
#include "common/text.hpp"
#include "dededudo/arrays.hpp"
#include "read_3D_grid/background.hpp"
#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/grid_fill.hpp"
#include "read_3D_grid/grid_writer.hpp"
#include "read_3D_grid/interpolate.hpp"
#include "read_3D_grid/lookup.hpp"
#include "read_3D_grid/reorder.hpp"
#include "read_3D_grid/sample_field.hpp"
#include "trace_KV/accurate.hpp"
#include "trace_KV/line_format.hpp"
#include "trace_KV/lines.hpp"
#include "trace_KV/output_naming.hpp"
#include "trace_KV/topology.hpp"
#include "trace_KV/trace_lines.hpp"
#include "trace_KV/trace_request.hpp"
#include "trace_KV/tracer_core.hpp"

namespace flbind {

namespace py = pybind11;
using flpy::F32;
using flpy::I64;

// --- arrays that own a vector ---------------------------------------------------------------

// A NumPy array over the data of v, which it takes over (no copy).
template <class T>
py::array_t<T> take(std::vector<T>&& v, std::vector<py::ssize_t> shape) {
  auto* owned = new std::vector<T>(std::move(v));
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(shape, owned->data(), owner);
}

// --- the grid value -------------------------------------------------------------------------

extern PyObject* g_read_warning;  // fieldlines.GridReadWarning

struct PyGrid {
  grid3d::Grid grid;
  std::vector<std::string> report;  // console lines of the reading (file grids)
  std::int32_t nbvec = 0;           // 4 or 7 for a file grid, 0 otherwise
  std::string source;               // the file, or how the grid was made
};

inline std::string shape_text(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) s += (d ? ", " : "") + std::to_string(a.shape(d));
  return s + (a.ndim() == 1 ? ",)" : ")");
}

// (N, 3) points as a contiguous array of T (float32 for the classic paths, double for the accurate
// lookups).
template <typename T = float>
py::array_t<T, py::array::c_style | py::array::forcecast> points_arg(const py::object& obj, const char* what) {
  py::array a = py::array::ensure(obj);
  if (!a) throw std::invalid_argument(std::string(what) + " must be an (N, 3) array of real numbers");
  const char kind = a.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u')
    throw std::invalid_argument(std::string(what) + " must be an (N, 3) array of real numbers, not of dtype " +
                                std::string(py::str(a.dtype())));
  if (a.ndim() != 2 || a.shape(1) != 3)
    throw std::invalid_argument(std::string(what) + " must be an (N, 3) array, got shape " + shape_text(a));
  auto c = flpy::to_array<T>(a);
  if (!c) throw std::invalid_argument(std::string(what) + " must be an (N, 3) array of real numbers");
  return c;
}

// The names of a table whose values are its indices (codes 0, 1, ...), as a tuple.
template <class E, std::size_t N>
py::tuple names_tuple(const flcommon::EnumName<E> (&table)[N]) {
  py::tuple t(N);
  for (std::size_t c = 0; c < N; ++c) t[c] = py::str(table[c].name);
  return t;
}
// The names of a table with their values: {name: code}.
template <class E, std::size_t N>
py::dict names_dict(const flcommon::EnumName<E> (&table)[N]) {
  py::dict d;
  for (const auto& e : table) d[py::str(e.name)] = static_cast<int>(e.value);
  return d;
}

// A 1-d axis of n finite values (RE after scaling).
inline std::vector<double> axis_arg(const py::object& obj, const char* name, py::ssize_t n, double scale) {
  flpy::F64 a = flpy::F64::ensure(obj);
  if (!a || a.ndim() != 1)
    throw std::invalid_argument(std::string(name) + " must be a 1-d array of grid-point coordinates");
  if (a.shape(0) != n)
    throw std::invalid_argument(std::string(name) + " has " + std::to_string(a.shape(0)) +
                                " coordinates, the field arrays " + std::to_string(n) + " points along that axis");
  std::vector<double> v(a.data(), a.data() + n);
  for (double& x : v) x *= scale;
  return v;
}

// An instant (see time_arg in module.cpp) as whole seconds since 1970, and back.
std::optional<std::int64_t> time_arg(const py::object& t, bool missing_ok = false);
py::object time_value(const std::optional<std::int64_t>& t);

// The classic lookup at (N, 3) points (plain: the reference one point at a time).
py::tuple grid_field(const PyGrid& pg, const py::object& points, const py::object& threads, bool plain);

// The arrays of the package's Lines from the core's lines (lines.cpp).
py::dict lines_dict(tracekv::Lines&& l);

// Lines given as arrays (points, field, offsets), checked for the file's blocks.
struct BlockArrays {
  F32 points, field;
  I64 offsets;
  std::int64_t L = 0;
};
BlockArrays block_arrays(const py::object& points_o, const py::object& field_o, const py::object& offsets_o);

// The subjects.
void register_errors(py::module_& m);
void bind_vocabularies(py::module_& m);
// A GridReadWarning for a grid whose points reach implausibly far (lengths in km taken as RE).
void warn_extent(const PyGrid& pg);
py::class_<PyGrid> bind_grid(py::module_& m);
void bind_grid_field(py::class_<PyGrid>& c);
void bind_tracing(py::module_& m);
void bind_lines(py::module_& m);
void bind_topology(py::module_& m);
void bind_readers(py::module_& m);

}  // namespace flbind
