// What both binding modules share: NumPy argument checks, exception translation and the GIL.
//
// Errors reach Python as exceptions with the C++ message text: a library refusal (a stop or a
// failure caught by a flcommon::RefusalScope) as ValueError, or OSError where the caller says the
// refusal concerns a file; std::invalid_argument as ValueError.  Nothing inside a call prints to
// the console or ends the interpreter.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/refusal.hpp"

namespace flpy {

namespace py = pybind11;

// Raised as OSError in Python (a file that cannot be opened, read or written).
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline void register_exceptions(py::module_& m) {
  (void)m;
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const FileError& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    } catch (const flcommon::Refusal& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::invalid_argument& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::out_of_range& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });
}

// Runs f with the GIL released and library refusals turned into exceptions (on this thread; worker
// threads that the core starts take their own scopes).
template <typename F>
auto without_gil(F&& f) {
  py::gil_scoped_release release;
  flcommon::RefusalScope scope;
  return std::forward<F>(f)();
}

// A C-contiguous float32 copy (or view) of any real array.
using F32 = py::array_t<float, py::array::c_style | py::array::forcecast>;
using F64 = py::array_t<double, py::array::c_style | py::array::forcecast>;
using I32 = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;
using I64 = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// (N, 3) or (3,) vectors as a contiguous float32 array; single is set for the (3,) form.
inline F32 vectors3(const py::handle& obj, const char* what, bool& single) {
  F32 a = F32::ensure(obj);
  if (!a) throw std::invalid_argument(std::string(what) + ": expected an array of real numbers");
  if (a.ndim() == 1 && a.shape(0) == 3) {
    single = true;
    return a;
  }
  single = false;
  if (a.ndim() != 2 || a.shape(1) != 3)
    throw std::invalid_argument(std::string(what) + ": expected shape (N, 3) or (3,), got " +
                                std::string(py::str(py::make_tuple(py::cast(a.request().shape)))));
  return a;
}

// The index of the first non-finite value of n floats, or -1.
inline std::int64_t first_non_finite(const float* v, std::int64_t n) {
  for (std::int64_t q = 0; q < n; ++q)
    if (!std::isfinite(v[q])) return q;
  return -1;
}

// A new float32 array of the given shape.
inline py::array_t<float> new_f32(std::initializer_list<py::ssize_t> shape) {
  return py::array_t<float>(std::vector<py::ssize_t>(shape));
}

// Threads argument: None or 0 = all cores, else a count from 1 to 256.
inline int threads_arg(const py::object& t) {
  if (t.is_none()) return 0;
  const long v = py::cast<long>(t);
  if (v < 0 || v > 256) throw std::invalid_argument("threads must be None or a whole number from 0 to 256");
  return static_cast<int>(v);
}

}  // namespace flpy
