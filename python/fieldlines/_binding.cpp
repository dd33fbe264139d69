// The fieldlines binding: NumPy arrays in and out of the field-line core.
//
// Grid is the core's grid value (read from a file, made from arrays, or a sample field); field()
// is the batched lookup; trace() and sweep() run the seed engine; read_lines() and write_lines()
// are the field-line file's reader and writer.  Every call that works on arrays runs with the GIL
// released; results come back as NumPy arrays that take over the core's vectors without a copy.
#include <pybind11/numpy.h>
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
#include "common/memory_limit.hpp"
#include "common/text.hpp"
#include "driver.hpp"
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
#include "trace_KV/topology.hpp"
#include "trace_KV/trace_lines.hpp"
#include "trace_KV/tracer_core.hpp"

namespace py = pybind11;

namespace {

using flpy::F32;
using flpy::I64;

// --- arrays that own a vector ---------------------------------------------------------------

// A NumPy array over the data of v, which it takes over (no copy).
template <class T>
py::array_t<T> take(std::vector<T>&& v, std::vector<py::ssize_t> shape) {
  // Moves the vector's contents onto the heap, so its buffer stays where it is for the array's
  // whole life, and no element is copied.
  auto* owned = new std::vector<T>(std::move(v));
  // The capsule owns the heap vector and deletes it when NumPy drops the array's base object, so
  // the memory lives exactly as long as any array or view over it.
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  // Passing a base handle makes pybind11 wrap owned->data() in place rather than copy it; the
  // shape must match the vector's element count (for example {M, 3} needs 3*M floats).
  return py::array_t<T>(shape, owned->data(), owner);
}

// --- the grid value -------------------------------------------------------------------------

PyObject* g_read_warning = nullptr;  // fieldlines.GridReadWarning

// A Grid as Python sees it: the core's grid plus what the binding knows of where it came from,
// shown by read_report, nbvec and __repr__.
struct PyGrid {
  grid3d::Grid grid;
  std::vector<std::string> report;  // console lines of the reading (file grids)
  std::int32_t nbvec = 0;           // 4 or 7 for a file grid, 0 otherwise
  std::string source;               // the file, or how the grid was made
};

// Raise the Python exception of a grid that cannot be had, naming the file.
[[noreturn]] void raise_grid_error(const grid3d::GridError& e, const std::string& path) {
  // The path is added only when the core's message lacks it, so a message that already names the
  // file is not prefixed twice.
  std::string msg = e.what();
  if (msg.find(path) == std::string::npos) msg = "grid file \"" + path + "\": " + msg;
  // The kind of GridError picks the Python type: open failures become OSError, allocation failures
  // MemoryError, and every other kind ValueError.
  PyObject* type = PyExc_ValueError;
  if (e.kind() == grid3d::GridError::Kind::open) type = PyExc_OSError;
  if (e.kind() == grid3d::GridError::Kind::allocation) type = PyExc_MemoryError;
  // The exception is set through the C API and error_already_set is thrown, so pybind11 passes the
  // already-set Python exception through unchanged.
  PyErr_SetString(type, msg.c_str());
  throw py::error_already_set();
}

// A stack level of 2 points the warning at the caller of Grid.read. When warnings are turned into
// errors, PyErr_WarnEx returns nonzero with the exception set, and rethrowing it makes the read
// fail.
void warn_read(const std::string& text) {
  if (PyErr_WarnEx(g_read_warning, text.c_str(), 2) != 0) throw py::error_already_set();
}

// The Python arguments are parsed while the GIL is held, the file is read without it, and the
// ReadReport the core filled is then copied onto the PyGrid. Warnings are raised last; if one is
// turned into an error, the unique_ptr frees the grid and no Grid reaches Python.
std::unique_ptr<PyGrid> grid_read(const py::object& path_o, const py::object& threads, const py::object& rint_o) {
  const std::string path = flpy::path_arg(path_o, "path");
  const int t = flpy::threads_arg(threads);
  const float rint = static_cast<float>(flpy::real_arg(rint_o, "rint"));
  auto out = std::make_unique<PyGrid>();
  grid3d::ReadReport rep;
  try {
    // rep is captured by reference and filled by the core during the read; it is only read back
    // after the GIL is held again.
    out->grid = flpy::without_gil([&] { return grid3d::Grid::read(path, t, rep, rint); });
  } catch (const grid3d::GridError& e) {
    raise_grid_error(e, path);
  }
  // The report's console lines are moved rather than copied, since rep is not used after this.
  out->report = std::move(rep.lines);
  out->nbvec = rep.nbvec;
  out->source = path;
  // bad_record_number counts from 0 while the message counts from 1: a failure at index 4 is
  // reported as "record 5".
  if (rep.bad_record)
    warn_read("grid file \"" + path + "\": record " + std::to_string(rep.bad_record_number + 1) + " of " +
              std::to_string(rep.npoints) + " cannot be read (status " + std::to_string(rep.iostat) +
              "); reading stopped there, the " +
              std::to_string(rep.ntot) + " records before it are kept and the later points have no data");
  // An early end is a separate flag from a bad record, so a file can raise both warnings, one
  // after the other.
  if (rep.early_end)
    warn_read("grid file \"" + path + "\" ends after " + std::to_string(rep.ntot) + " of " +
              std::to_string(rep.npoints) + " records; the later points have no data");
  return out;
}

// Three bounds from a real number or a sequence of three (any real type, NumPy scalars included;
// not bool): TypeError for another type, ValueError for another count or a value not finite.
void bounds3(const py::object& obj, const char* what, float out[3]) {
  // ensure gives a null array when NumPy cannot convert the object, and kind is then '?', so any
  // unconvertible input ends in the TypeError below. Booleans have kind 'b' and are refused here
  // as well.
  py::array a = py::array::ensure(obj);
  const char kind = a ? a.dtype().kind() : '?';
  if (kind != 'f' && kind != 'i' && kind != 'u')
    throw py::type_error(std::string(what) + " must be a real number or three real numbers, not " +
                         std::string(py::str(obj.get_type().attr("__name__"))) +
                         (a ? " of dtype " + std::string(py::str(a.dtype())) : std::string()));
  // The conversion to double happens only after the dtype check, so float, signed and unsigned
  // integer inputs all arrive as one double array.
  const flpy::F64 d = flpy::to_array<double>(a);
  // Only a scalar (0-d) or exactly three values pass: 5.0 and [1, 2, 3] are accepted, while [1, 2]
  // or a (3, 1) array raise ValueError.
  if (!d || !(d.ndim() == 0 || (d.ndim() == 1 && d.shape(0) == 3)))
    throw std::invalid_argument(std::string(what) + " must be a number or three numbers");
  for (int k = 0; k < 3; ++k) {
    // A 0-d input is read at index 0 for all three axes, so lo=-20 gives (-20, -20, -20).
    const double v = d.data()[d.ndim() == 0 ? 0 : k];
    out[k] = static_cast<float>(v);  // Grid::from_arrays checks that it is finite
  }
}

// Writes a shape as Python prints a tuple, with the trailing comma for one dimension: (5,) for a
// 1-d array, (4, 5, 6) for a 3-d one, and () for a scalar.
std::string shape_text(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) s += (d ? ", " : "") + std::to_string(a.shape(d));
  return s + (a.ndim() == 1 ? ",)" : ")");
}

// A field component as a C-ordered float32 (nx, ny, nz) array: the array itself when it is one,
// else NumPy's copy.
F32 component(const py::object& obj, const char* name) {
  // The dimension count is checked on the unconverted array so the error can report the caller's
  // own shape; only then is it cast to float32, which may copy.
  py::array a = py::array::ensure(obj);
  if (!a) throw std::invalid_argument(std::string(name) + " must be an array of real numbers");
  const char kind = a.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u')
    throw std::invalid_argument(std::string(name) + " must be an array of real numbers, not of dtype " +
                                std::string(py::str(a.dtype())));
  // Only 3-d arrays pass, so a flat array of the right size is refused instead of being reshaped.
  if (a.ndim() != 3) throw std::invalid_argument(std::string(name) + " must be a 3-d (nx, ny, nz) array, got shape " +
                                                 shape_text(a));
  F32 c = flpy::to_array<float>(a);
  if (!c) throw std::invalid_argument(std::string(name) + " must be an array of real numbers");
  return c;
}

// A 1-d axis of n finite values (RE after scaling).
std::vector<double> axis_arg(const py::object& obj, const char* name, py::ssize_t n, double scale) {
  // The values are copied into a new vector and scaled there, so the caller's array is never
  // changed and the axis outlives it. Each value is multiplied by scale, so with units="km" an
  // axis point at 6371.2 becomes 1.0.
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

// The factor from the caller's length unit to RE: scale, or units "RE" / "km".
double scale_arg(const py::object& scale_o, const py::object& units_o) {
  // Any of the spellings "RE", "Re" or "re" means no scaling. An unknown unit is reported before a
  // units-and-scale conflict is checked.
  double scale = 1.0;
  if (!units_o.is_none()) {
    const std::string u = py::cast<std::string>(units_o);
    if (u == "RE" || u == "Re" || u == "re") {
      scale = 1.0;
    } else if (u == "km") {
      // Kilometres are divided by the Earth radius, so 12742.4 km becomes 2 RE.
      scale = 1.0 / grid3d::kEarthRadiusKm;
    } else {
      throw std::invalid_argument("units must be \"RE\" or \"km\", not \"" + u + "\"");
    }
    // units and an explicit scale together are refused, so which one applies is never ambiguous.
    if (!scale_o.is_none()) throw std::invalid_argument("give scale or units, not both");
  }
  if (!scale_o.is_none()) scale = py::cast<double>(scale_o);
  // NaN, infinities, zero and negative scales all fail this test, so every scaled coordinate keeps
  // its sign and order.
  if (!std::isfinite(scale) || !(scale > 0.0))
    throw std::invalid_argument("scale must be a finite value above 0, got " + std::to_string(scale));
  return scale;
}

// An instant (None, numpy.datetime64, datetime, or a text NumPy reads) as whole seconds since 1970.
std::optional<std::int64_t> time_arg(const py::object& t) {
  // None means the instant is unknown; otherwise NumPy converts the value to a datetime64 at
  // one-second resolution and gives its count of seconds since 1970.
  if (t.is_none()) return std::nullopt;
  py::module_ np = py::module_::import("numpy");
  py::object d;
  try {
    // Any error NumPy raises during the conversion becomes one ValueError that shows the repr of
    // the value given.
    d = np.attr("datetime64")(t, "s");
  } catch (py::error_already_set&) {
    throw std::invalid_argument("time must be None or an instant (numpy.datetime64, datetime, ISO text), got " +
                                std::string(py::repr(t)));
  }
  // NaT converts without error but has no instant, so it is refused on its own.
  if (py::bool_(np.attr("isnat")(d))) throw std::invalid_argument("time must be an instant, not NaT");
  // Casting a second-resolution datetime64 to int64 gives its Unix seconds, for example
  // 1970-01-01T00:01:00 gives 60.
  return py::cast<std::int64_t>(d.attr("astype")("int64"));
}

// The inverse of time_arg: seconds since 1970 back to a second-resolution datetime64, or None when
// there is no instant.
py::object time_value(const std::optional<std::int64_t>& t) {
  if (!t) return py::none();
  return py::module_::import("numpy").attr("datetime64")(py::int_(*t), "s");
}

// Declared ahead because grid_from_arrays, which comes first, uses it to apply its background
// argument.
void set_background(PyGrid& pg, const py::object& kind_o, const py::object& moment_o, double b0, double shell,
                    bool with_uniform);

// Builds a Grid from Python arrays. Every argument is checked and converted while the GIL is held,
// the core builds the grid without the GIL, and frame, time, source and background are set
// afterwards.
std::unique_ptr<PyGrid> grid_from_arrays(const py::object& bx_o, const py::object& by_o, const py::object& bz_o,
                                         const py::object& valid_o, const py::object& lo_o, const py::object& hi_o,
                                         const py::object& rint_o, const py::object& x_o, const py::object& y_o,
                                         const py::object& z_o, const py::object& scale_o, const py::object& units_o,
                                         const std::string& frame, const py::object& time_o,
                                         const py::object& background_o) {
  // rint is parsed first, so a bad rint is reported before any array is converted.
  const double rint_d = flpy::real_arg(rint_o, "rint");
  // Each component is checked and made C-ordered float32 on its own; the three may arrive with
  // different dtypes.
  F32 c[3] = {component(bx_o, "bx"), component(by_o, "by"), component(bz_o, "bz")};
  // Components 1 and 2 are compared with component 0 along each axis, and the error lists all
  // three shapes.
  for (int a = 1; a < 3; ++a)
    for (int d = 0; d < 3; ++d)
      if (c[a].shape(d) != c[0].shape(d))
        throw std::invalid_argument(std::string("bx, by and bz must have one shape, got ") + shape_text(c[0]) + ", " +
                                    shape_text(c[1]) + ", " + shape_text(c[2]));
  // All three extents come from bx, since the loop above has proved the other two match it.
  const py::ssize_t nx = c[0].shape(0), ny = c[0].shape(1), nz = c[0].shape(2);
  // The core takes int32 extents, so anything beyond 2147483647 along one axis is refused before
  // the casts below.
  if (nx > 2147483647 || ny > 2147483647 || nz > 2147483647)
    throw std::invalid_argument("the grid has more than 2147483647 points");
  // Counts how many of x, y and z were given: 0 selects the lo/hi box, 3 selects per-axis
  // coordinates, and 1 or 2 is an error.
  const int given_axes = !x_o.is_none() + !y_o.is_none() + !z_o.is_none();
  const bool by_axes = given_axes > 0;
  if (by_axes && given_axes != 3) throw std::invalid_argument("give all three axes x, y and z, or none");
  // Coordinates per axis and a lo/hi box are two ways of placing the points, so giving both is
  // refused rather than letting one win.
  if (by_axes && (!lo_o.is_none() || !hi_o.is_none()))
    throw std::invalid_argument("give the grid's points by lo and hi or by the axes x, y, z, not both");
  // The scale is worked out once and applies to the axes or to lo and hi, whichever is used.
  const double scale = scale_arg(scale_o, units_o);
  std::vector<double> axes[3];
  float lo[3], hi[3];
  if (by_axes) {
    // Each axis length is checked against the extent of bx along that axis: x against nx, y
    // against ny, z against nz.
    axes[0] = axis_arg(x_o, "x", nx, scale);
    axes[1] = axis_arg(y_o, "y", ny, scale);
    axes[2] = axis_arg(z_o, "z", nz, scale);
  } else {
    // Missing bounds default to -20 and 20 in the caller's units and are scaled with the rest, so
    // units="km" with no lo gives -20/6371.2 RE.
    bounds3(lo_o.is_none() ? py::object(py::float_(-20.0)) : lo_o, "lo", lo);
    bounds3(hi_o.is_none() ? py::object(py::float_(20.0)) : hi_o, "hi", hi);
    for (int a = 0; a < 3; ++a) {
      // The product is taken in double and only then rounded to float, so the scaling adds no
      // extra float32 rounding step.
      lo[a] = static_cast<float>(static_cast<double>(lo[a]) * scale);
      hi[a] = static_cast<float>(static_cast<double>(hi[a]) * scale);
    }
  }
  // The frame and time are checked before the build, so a bad value fails before the long
  // construction without the GIL.
  const std::string frame_checked = grid3d::check_frame(frame);
  const std::optional<std::int64_t> instant = time_arg(time_o);
  // Stays empty when valid is None; vm below then passes nullptr, which the core reads as "all
  // points have data" per the class documentation.
  py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast> valid;
  if (!valid_o.is_none()) {
    py::array v = py::array::ensure(valid_o);
    // Only NumPy bool is accepted: a 0/1 integer mask raises TypeError rather than being read as
    // truth values.
    if (v && v.dtype().kind() != 'b')
      throw py::type_error("valid must be a boolean array (True where the point has data), not of dtype " +
                           std::string(py::str(v.dtype())));
    if (!v || v.ndim() != 3 || v.shape(0) != nx || v.shape(1) != ny || v.shape(2) != nz)
      throw std::invalid_argument("valid must be a boolean array of the shape of bx, " + shape_text(c[0]));
    // astype(bool, copy=False) keeps a bool array as it is, and viewing it as uint8 reuses its
    // one-byte values; ensure then makes a C-ordered copy only when the layout needs it.
    valid = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(
        py::array(v.attr("astype")(py::dtype("bool"), py::arg("copy") = false)).attr("view")(py::dtype("uint8")));
  }
  // Every check of the values is the core's (Grid::from_arrays), whose error names what was wrong.
  const float rint = static_cast<float>(rint_d);
  // Raw pointers are taken while the GIL is held. c and valid stay in scope until the function
  // returns, so the buffers remain alive while the core reads them.
  const float* p[3] = {c[0].data(), c[1].data(), c[2].data()};
  // A null mask pointer is how the core is told that no mask was given.
  const std::uint8_t* vm = valid_o.is_none() ? nullptr : valid.data();
  auto out = std::make_unique<PyGrid>();
  // The int32 casts cannot overflow after the extent check above.
  out->grid = flpy::without_gil([&]() -> grid3d::Grid {
    const auto ix = static_cast<std::int32_t>(nx), iy = static_cast<std::int32_t>(ny),
               iz = static_cast<std::int32_t>(nz);
    // Per-axis coordinates go to from_axes, which can produce a stretched grid; otherwise
    // from_arrays places the points in the lo..hi box.
    if (by_axes)
      return grid3d::Grid::from_axes(ix, iy, iz, p[0], p[1], p[2], vm, axes[0].data(), axes[1].data(), axes[2].data(),
                                     rint);
    return grid3d::Grid::from_arrays(ix, iy, iz, p[0], p[1], p[2], vm, lo, hi, rint);
  });
  // Frame and time are set on the finished grid, since neither builder takes them.
  out->grid.set_frame(frame_checked);
  out->grid.set_time(instant);
  // __repr__ shows this source; for axes it tells uniform from stretched by asking the built grid,
  // not the input.
  out->source = by_axes ? (out->grid.uniform() ? "arrays on uniform axes" : "arrays on stretched axes") : "arrays";
  // A string background names a kind, such as "library" or "fit"; any other non-None value is
  // taken as a dipole moment. Both use the defaults b0=30000 and shell=1 without a uniform term.
  if (!background_o.is_none()) {
    if (py::isinstance<py::str>(background_o)) {
      set_background(*out, background_o, py::none(), 30000.0, 1.0, false);
    } else {
      set_background(*out, py::none(), background_o, 30000.0, 1.0, false);
    }
  }
  return out;
}

// The background: kind None/"none", "dipole" (with moment), "library", "fit"; a moment alone
// means "dipole".
void set_background(PyGrid& pg, const py::object& kind_o, const py::object& moment_o, double b0, double shell,
                    bool with_uniform) {
  // Every background needs the grid's points, so an empty grid is refused before the kind is
  // parsed.
  if (pg.grid.empty()) throw std::invalid_argument("the grid is empty");
  // The kind starts as none. A moment given without a kind switches it to dipole, so
  // set_background(moment=(0, 0, -30000)) needs no kind.
  grid3d::BackgroundKind kind = grid3d::BackgroundKind::none;
  if (!kind_o.is_none()) {
    kind = grid3d::parse_background_kind(py::cast<std::string>(kind_o));
  } else if (!moment_o.is_none()) {
    kind = grid3d::BackgroundKind::dipole;
  }
  // A moment with any other kind, an explicit "none" included, is refused rather than ignored.
  if (!moment_o.is_none() && kind != grid3d::BackgroundKind::dipole)
    throw std::invalid_argument(std::string("a moment is given for the dipole background only, not for \"") +
                                grid3d::background_kind_name(kind) + "\"");
  grid3d::Background bg;
  switch (kind) {
    case grid3d::BackgroundKind::none: break;
    case grid3d::BackgroundKind::dipole: {
      if (moment_o.is_none()) throw std::invalid_argument("the dipole background needs its moment (mx, my, mz)");
      // Any Python sequence of numbers converts here; the count is checked next, so (0, 0, -30000)
      // passes and (0, -30000) does not.
      const std::vector<double> m = py::cast<std::vector<double>>(moment_o);
      if (m.size() != 3) throw std::invalid_argument("the moment must be three numbers (nT RE^3)");
      bg = grid3d::dipole_background(m.data());
      break;
    }
    // The library background needs the grid's instant and frame, which is why it takes the grid
    // and b0.
    case grid3d::BackgroundKind::library: bg = grid3d::library_background(pg.grid, b0); break;
    case grid3d::BackgroundKind::fit:
      // A fit reads the grid's values over its inner shell, so it runs without the GIL.
      bg = flpy::without_gil([&] { return grid3d::fit_background(pg.grid, shell, with_uniform); });
      break;
  }
  // The background is installed without the GIL, even for kind none, so a call with nothing given
  // replaces any earlier background with a default-constructed one.
  flpy::without_gil([&] { pg.grid.set_background(bg); });
}

// Reports the installed background as a dict, or None for kind none. moment and uniform are copied
// into new arrays, so changing them in Python does not change the grid.
py::object background_dict(const PyGrid& pg) {
  const grid3d::Background& bg = pg.grid.background();
  if (bg.kind == grid3d::BackgroundKind::none) return py::none();
  py::dict d;
  d["kind"] = grid3d::background_kind_name(bg.kind);
  d["moment"] = py::array_t<double>(3, bg.moment);
  d["uniform"] = py::array_t<double>(3, bg.uniform);
  // The fit's statistics are added only for a fitted background; other kinds give just kind,
  // moment and uniform.
  if (bg.kind == grid3d::BackgroundKind::fit) {
    d["points"] = bg.fit_points;
    d["r_min"] = bg.fit_r_min;
    d["r_max"] = bg.fit_r_max;
    d["rms"] = bg.fit_rms;
    d["rms_field"] = bg.fit_rms_field;
  }
  return d;
}

// array_t built from a size and a pointer, with no base, copies the values, so the result does not
// keep the grid alive and cannot change it.
py::array_t<double> axis_values(const PyGrid& pg, int a) {
  if (pg.grid.empty()) throw std::invalid_argument("the grid is empty");
  const std::vector<double>& v = pg.grid.axis(a).pos;
  return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

// Builds one of the core's sample fields. The model name is checked first, then the sizes, then
// the thread count, and the grid itself is made without the GIL.
std::unique_ptr<PyGrid> grid_sample(const std::string& model, const py::object& n, const py::object& bz_o,
                                    const py::object& rint_o, const py::object& threads) {
  const double bz = flpy::real_arg(bz_o, "bz");
  const double rint = flpy::real_arg(rint_o, "rint");
  grid3d::SampleModel m;
  // sample_model reports an unknown name by returning false and fills m on success.
  if (!grid3d::sample_model(model, m))
    throw std::invalid_argument("unknown sample model \"" + model + "\" (dipole, dipole_bz, dipole_ring)");
  std::vector<long> sizes;
  const char* range = "a whole number from 1 to 2147483647";
  // An integer, a bool or anything that is not a sequence is treated as one size for all three
  // axes, so n=64 gives 64x64x64; a sequence must hold exactly three sizes, such as (32, 64, 128).
  if (PyIndex_Check(n.ptr()) || PyBool_Check(n.ptr()) || !PySequence_Check(n.ptr())) {
    sizes.assign(3, static_cast<long>(flpy::int_arg(n, "n", 1, 2147483647LL, range)));
  } else {
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(n);
    if (seq.size() != 3) throw std::invalid_argument("n must be a size or three sizes");
    // Each size is range-checked separately, so (0, 64, 64) is refused for its first entry.
    for (const py::handle& v : seq) sizes.push_back(static_cast<long>(flpy::int_arg(v, "n", 1, 2147483647LL, range)));
  }
  // threads is parsed after the sizes, so size errors are reported first.
  const int t = flpy::threads_arg(threads);
  auto out = std::make_unique<PyGrid>();
  out->grid = flpy::without_gil([&] {
    return grid3d::sample_grid(m, static_cast<std::int32_t>(sizes[0]), static_cast<std::int32_t>(sizes[1]),
                               static_cast<std::int32_t>(sizes[2]), static_cast<float>(bz), static_cast<float>(rint),
                               t);
  });
  // __repr__ shows this source, for example "sample dipole".
  out->source = "sample " + model;
  return out;
}

// The grid's field and data mask as (nx, ny, nz) arrays.
py::tuple grid_arrays(const PyGrid& pg) {
  if (pg.grid.empty()) throw std::invalid_argument("the grid is empty");
  const grid3d::DimGrid& g = pg.grid.layout();
  const std::vector<py::ssize_t> shape = {g.nx, g.ny, g.nz};
  py::array_t<float> bx(shape), by(shape), bz(shape);
  py::array_t<bool> valid(shape);
  float* px = bx.mutable_data();
  float* py_ = by.mutable_data();
  float* pz = bz.mutable_data();
  // The core writes the mask as bytes, and this check proves at compile time that a C++ bool, and
  // so NumPy's bool buffer, is one byte per point.
  static_assert(sizeof(bool) == 1, "a NumPy bool is one byte");
  auto* pv = reinterpret_cast<std::uint8_t*>(valid.mutable_data());
  flpy::without_gil([&] { pg.grid.export_fields(px, py_, pz, pv); });
  return py::make_tuple(bx, by, bz, valid);
}

// --- lookups --------------------------------------------------------------------------------

// (N, 3) points as a contiguous array of T (float32 for the classic paths, double for the accurate
// lookups).
template <typename T = float>
py::array_t<T, py::array::c_style | py::array::forcecast> points_arg(const py::object& obj, const char* what) {
  // Shared checks for (N, 3) point arrays: real dtypes only, exactly 3 columns, then conversion to
  // contiguous T. The shape error reports the array's own shape before any conversion.
  py::array a = py::array::ensure(obj);
  if (!a) throw std::invalid_argument(std::string(what) + " must be an (N, 3) array of real numbers");
  const char kind = a.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u')
    throw std::invalid_argument(std::string(what) + " must be an (N, 3) array of real numbers, not of dtype " +
                                std::string(py::str(a.dtype())));
  if (a.ndim() != 2 || a.shape(1) != 3)
    throw std::invalid_argument(std::string(what) + " must be an (N, 3) array, got shape " + shape_text(a));
  // For the classic paths T is float, so float64 points are rounded to float32 here before any
  // lookup.
  auto c = flpy::to_array<T>(a);
  if (!c) throw std::invalid_argument(std::string(what) + " must be an (N, 3) array of real numbers");
  return c;
}

// Accurate lookup in double precision. Points are converted with the GIL held, the core
// interpolates into field and one status per point without it, and the statuses become either int8
// codes or a bool ok array.
py::tuple grid_field_accurate(const PyGrid& pg, grid3d::Method m, const py::object& points, const py::object& threads,
                              bool status) {
  flpy::F64 pts = points_arg<double>(points, "points");
  const int t = flpy::threads_arg(threads);
  const py::ssize_t n = pts.shape(0);
  py::array_t<double> field(std::vector<py::ssize_t>{n, 3});
  // A vector of statuses, one per point, written by the core and turned into Python values only
  // after the GIL is held again.
  std::vector<grid3d::FieldStatus> st(static_cast<std::size_t>(n));
  const double* in = pts.data();
  double* out = field.mutable_data();
  flpy::without_gil([&] { grid3d::interpolate_points(pg.grid, m, in, n, out, st.data(), t); });
  if (status) {
    // The codes are the enum's own values cast to int8, so they follow the core's FieldStatus
    // numbering (0 ok, 1 outside, 2 no data per the field() documentation).
    py::array_t<std::int8_t> codes(n);
    std::int8_t* c = codes.mutable_data();
    for (py::ssize_t q = 0; q < n; ++q) c[q] = static_cast<std::int8_t>(st[static_cast<std::size_t>(q)]);
    return py::make_tuple(field, codes);
  }
  py::array_t<bool> ok(n);
  bool* okp = ok.mutable_data();
  // A point counts as ok only when its status is exactly ok, so outside and no-data both become
  // False.
  for (py::ssize_t q = 0; q < n; ++q) okp[q] = st[static_cast<std::size_t>(q)] == grid3d::FieldStatus::ok;
  return py::make_tuple(field, ok);
}

// The classic lookup at (N, 3) points on the core's workers (lookup_points checks the grid).
py::tuple grid_field(const PyGrid& pg, const py::object& points, const py::object& threads, bool plain) {
  // The classic lookup takes float32 points, and the core fills both field and ok in place.
  F32 pts = points_arg(points, "points");
  const int t = flpy::threads_arg(threads);
  const py::ssize_t n = pts.shape(0);
  py::array_t<float> field(std::vector<py::ssize_t>{n, 3});
  py::array_t<bool> ok(std::vector<py::ssize_t>{n});
  const float* in = pts.data();
  float* out = field.mutable_data();
  bool* okp = ok.mutable_data();
  // plain is passed through unchanged; the public field() always sends false, and only the
  // reference lookup in _testing sends true.
  flpy::without_gil([&] { grid3d::lookup_points(pg.grid, n, in, out, okp, t, plain); }, n);
  return py::make_tuple(field, ok);
}

// The exact field (N, 3) and flux function (N,) of a sample model at (N, 3) points, in double.
py::array_t<double> analytic(const std::string& model, const py::object& points, double bz, bool flux) {
  grid3d::SampleModel m;
  if (!grid3d::sample_model(model, m))
    throw std::invalid_argument("unknown sample model \"" + model + "\" (dipole, dipole_bz, dipole_ring)");
  // bz is checked before the points, so a NaN bz fails even with a valid points array.
  if (!std::isfinite(bz)) throw std::invalid_argument("bz must be finite");
  py::array a = py::array::ensure(points);
  if (!a || a.ndim() != 2 || a.shape(1) != 3 ||
      (a.dtype().kind() != 'f' && a.dtype().kind() != 'i' && a.dtype().kind() != 'u'))
    throw std::invalid_argument("points must be an (N, 3) array of real numbers");
  flpy::F64 pts = flpy::F64::ensure(a);
  const py::ssize_t n = pts.shape(0);
  // The flux function gives one value per point, (N,), and the field gives three, (N, 3).
  py::array_t<double> out = flux ? py::array_t<double>(n) : py::array_t<double>(std::vector<py::ssize_t>{n, 3});
  const double* p = pts.data();
  double* o = out.mutable_data();
  flpy::without_gil([&] {
    for (py::ssize_t q = 0; q < n; ++q) {
      if (flux) {
        // Point q starts at flat index 3*q, so point 2 is read from p[6..8].
        o[q] = grid3d::flux_function(m, bz, p + 3 * q);
      } else {
        grid3d::analytic_field(m, bz, p + 3 * q, o + 3 * q);
      }
    }
  });
  return out;
}

// --- lines ----------------------------------------------------------------------------------

// The package's stop reasons (Lines.stops codes) as the core numbers and names them.
py::tuple stop_reasons() {
  // Builds a tuple with one name per core stop code, so STOP_REASONS[c] names the stops code c.
  py::tuple t(tracekv::kStopReasonCount);
  for (int c = 0; c < tracekv::kStopReasonCount; ++c) t[static_cast<std::size_t>(c)] = py::str(tracekv::kStopReasons[c]);
  return t;
}

// The arrays of the package's Lines: points, field, offsets, seed_index, half_lengths (the
// half-line along the field first), stops.  half_lengths is -1 where the core does not know it.
py::dict lines_dict(tracekv::Lines&& l) {
  // When the core left the per-line lengths unset or short, they are computed here, so the length
  // entry below always has one value per line.
  if (l.length.size() != l.seed_index.size()) tracekv::fill_lengths(l);
  // Both counts are taken before any vector is moved out, because the moves below empty l's
  // vectors.
  const py::ssize_t L = static_cast<py::ssize_t>(l.size());
  const py::ssize_t M = static_cast<py::ssize_t>(l.point_count());
  py::array_t<std::int32_t> half(std::vector<py::ssize_t>{L, 2});
  py::array_t<std::int8_t> stops(std::vector<py::ssize_t>{L, 2});
  std::int32_t* h = half.mutable_data();
  std::int8_t* s = stops.mutable_data();
  // Column 0 comes from lm and end_minus, column 1 from lp and end_plus; the end values are turned
  // into the package's stop codes one by one.
  for (py::ssize_t k = 0; k < L; ++k) {
    h[2 * k] = l.lm[static_cast<std::size_t>(k)];
    h[2 * k + 1] = l.lp[static_cast<std::size_t>(k)];
    s[2 * k] = tracekv::stop_code(static_cast<tracekv::HalfLineEnd>(l.end_minus[static_cast<std::size_t>(k)]));
    s[2 * k + 1] = tracekv::stop_code(static_cast<tracekv::HalfLineEnd>(l.end_plus[static_cast<std::size_t>(k)]));
  }
  py::dict d;
  // Points, field, offsets, seed_index and length are handed to NumPy without a copy. offsets has
  // L + 1 entries, so line k spans points offsets[k] to offsets[k+1].
  d["points"] = take(std::move(l.points), {M, 3});
  d["field"] = take(std::move(l.field), {M, 3});
  d["offsets"] = take(std::move(l.offsets), {L + 1});
  d["seed_index"] = take(std::move(l.seed_index), {L});
  d["half_lengths"] = half;
  d["stops"] = stops;
  d["length"] = take(std::move(l.length), {L});
  return d;
}

// Only the three exact lowercase spellings are accepted; anything else raises ValueError with the
// value given.
tracekv::Direction direction_arg(const std::string& d) {
  if (d == "both") return tracekv::Direction::both;
  if (d == "along") return tracekv::Direction::along;
  if (d == "against") return tracekv::Direction::against;
  throw std::invalid_argument("direction must be \"both\", \"along\" or \"against\", not \"" + d + "\"");
}

// A float setting that may be None (then `none`).
double opt_double(const py::object& o, double none, const char* name) {
  // None gives the caller's default; any other value goes through real_arg's checks.
  return o.is_none() ? none : flpy::real_arg(o, name);
}

// The settings that only the accurate methods have must be None for the classic one.
void refuse_for_classic(const py::object& o, const char* name) {
  // Refusing these settings, instead of ignoring them, means a setting that would have no effect
  // on the classic tracer is reported.
  if (!o.is_none())
    throw std::invalid_argument(std::string(name) + " applies to the accurate methods (linear, cubic), not to classic");
}

py::dict trace(const PyGrid& pg, const py::object& seeds_o, const std::string& direction, const std::string& method,
               const py::object& r_inner_o, const py::object& max_points_o, const py::object& tol_o, const py::object& max_step_o,
               const py::object& min_step_o, const py::object& max_length_o, const py::object& threads,
               const py::object& carry_step_o) {
  // Every argument is checked before anything is traced.
  const double r_inner = flpy::real_arg(r_inner_o, "r_inner");
  // carry_step and the method are parsed before the grid is checked, so argument errors come first
  // even on an empty grid.
  const bool carry_step = flpy::bool_arg(carry_step_o, "carry_step");
  const grid3d::Method m = grid3d::parse_method(method);
  if (pg.grid.empty()) throw std::invalid_argument("the grid is empty");
  // Seeds are converted to float32 for both methods; the accurate tracer receives these same
  // float32 values.
  F32 seeds = points_arg(seeds_o, "seeds");
  const std::int64_t n = seeds.shape(0);
  // The helper returns the flat index of the first non-finite value, so dividing by 3 gives the
  // seed: index 7 belongs to seed 2.
  const std::int64_t bad = flpy::first_non_finite(seeds.data(), 3 * n);
  if (bad >= 0)
    throw std::invalid_argument("seeds must be finite; seed " + std::to_string(bad / 3) + " is not");
  const tracekv::Direction d = direction_arg(direction);
  const int t = flpy::threads_arg(threads);
  const float* s = seeds.data();
  tracekv::Lines lines;
  // The classic branch builds TraceParams in float32. Each value is checked after its cast as
  // well, because a finite double can overflow or underflow a float.
  if (m == grid3d::Method::classic) {
    refuse_for_classic(max_step_o, "max_step");
    refuse_for_classic(min_step_o, "min_step");
    refuse_for_classic(max_length_o, "max_length");
    // 1e-4 is the classic tolerance when tol is None.
    const double tol = opt_double(tol_o, 1.0e-4, "tol");
    const long long max_points = max_points_o.is_none()
                                     ? tracekv::kMaxPoints
                                     : flpy::int_arg(max_points_o, "max_points", 1, tracekv::kMaxPoints, "from 1 to 999");
    tracekv::TraceParams p;
    // r_inner=1e300 is finite as a double but becomes inf as a float, and the second test catches
    // it.
    p.r0 = static_cast<float>(r_inner);
    if (!std::isfinite(r_inner) || !std::isfinite(p.r0))
      throw std::invalid_argument("r_inner must be finite, got " + std::to_string(r_inner));
    // tol=1e-50 is above 0 as a double but rounds to 0.0f, and the p.tol > 0 test refuses it.
    p.tol = static_cast<float>(tol);
    if (!std::isfinite(tol) || !std::isfinite(p.tol) || !(p.tol > 0.0f))
      throw std::invalid_argument("tol must be a finite value above 0, got " + std::to_string(tol));
    if (max_points < 1 || max_points > tracekv::kMaxPoints)
      throw std::invalid_argument("max_points must be from 1 to 999, got " + std::to_string(max_points));
    p.max_points = static_cast<std::int32_t>(max_points);
    lines = flpy::without_gil([&] {
      // Each call starts from a fresh TracerState, so nothing carries over between trace() calls.
      tracekv::TracerState state;
      return tracekv::trace_lines(pg.grid, s, n, d, p, t, carry_step, state);
    });
  } else {
    // carry_step belongs to the classic tracer, so it is refused here rather than ignored.
    if (carry_step)
      throw std::invalid_argument("carry_step=True is the classic tracer's rule; it needs method=\"classic\"");
    tracekv::AccurateParams p;
    p.r_inner = r_inner;
    // None keeps AccurateParams' own default for tol, min_step and max_length, as the opt_double
    // calls pass the current field as the fallback.
    p.tol = opt_double(tol_o, p.tol, "tol");
    // A max_step of 0 stands for None, as the error text says (one cell); an explicit value must
    // be above 0, and NaN fails that test too.
    p.max_step = opt_double(max_step_o, 0.0, "max_step");
    if (!max_step_o.is_none() && !(p.max_step > 0.0))
      throw std::invalid_argument("max_step must be finite and > 0 (or None: one cell), got " + std::to_string(p.max_step));
    p.min_step = opt_double(min_step_o, p.min_step, "min_step");
    p.max_length = opt_double(max_length_o, p.max_length, "max_length");
    if (!max_points_o.is_none())
      p.max_points = flpy::int_arg(max_points_o, "max_points", 1, std::int64_t{1} << 30, "from 1 to 2**30");
    // check_accurate_params raises for bad combinations, still before any tracing starts.
    tracekv::check_accurate_params(p);
    // Building an Interpolator while the GIL is held makes any refusal, such as a method the grid
    // cannot serve, surface as a normal exception before the trace begins.
    grid3d::Interpolator probe(pg.grid, m);  // refuses what the lookup cannot serve, before tracing
    (void)probe;
    lines = flpy::without_gil([&] { return tracekv::trace_lines_accurate(pg.grid, m, s, n, d, p, t); });
  }
  // The seeds array may be the caller's own array when it was already float32 and C-ordered, so a
  // copy is stored to keep the result independent of later changes.
  py::dict out = lines_dict(std::move(lines));
  out["seeds"] = seeds.attr("copy")();
  return out;
}

// The core gives the program's seeds as a flat list of 3n floats, which become an (n, 3) array
// without a copy.
py::array_t<float> program_seeds() {
  std::vector<float> s = tracekv::sweep_seeds();
  const py::ssize_t n = static_cast<py::ssize_t>(s.size() / 3);
  return take(std::move(s), {n, 3});
}

// The program's output file name for a grid file name: its own naming (derive_names), without the
// folder Field_Lines/.
std::string output_name(const std::string& name) {
  // A NUL would cut the name short once it reaches the core's fixed-length text, so it is refused
  // outright.
  if (name.find('\0') != std::string::npos) throw std::invalid_argument("the grid file name holds a NUL character");
  // The length is measured after trimming, so surrounding blanks do not count against the
  // program's limit.
  if (flcommon::text_trim(std::string_view(name)).size() > flxz::kTextLength)
    throw std::invalid_argument("the grid file name is longer than the " + std::to_string(flxz::kTextLength) +
                                " characters the program keeps");
  flxz::GridNames n;
  flxz::derive_names(name, n);
  const std::string_view fl = flcommon::text_trim(std::string_view(n.flfile));
  const std::string_view folder = "Field_Lines/";
  // The first characters are dropped, as many as "Field_Lines/" has, leaving the file name without
  // the folder.
  return std::string(fl.substr(folder.size()));
}

// Runs the program's own sweep over its fixed seeds without the GIL; the seeds array added to the
// result is rebuilt from program_seeds().
py::dict sweep(const PyGrid& pg, const py::object& threads) {
  if (pg.grid.empty()) throw std::invalid_argument("the grid is empty");
  const int t = flpy::threads_arg(threads);
  tracekv::Lines lines = flpy::without_gil([&] { return tracekv::sweep(pg.grid, t); });
  py::dict out = lines_dict(std::move(lines));
  out["seeds"] = program_seeds();
  return out;
}

[[noreturn]] void raise_lines_error(const tracekv::LinesFileError& e, const std::string& path) {
  std::string msg = e.what();
  if (e.line() == 0) {
    PyErr_SetString(PyExc_OSError, msg.c_str());
  } else {
    // "<path>: line N: what" (the core says "field-line file, line N: what").
    const std::string head = "line " + std::to_string(e.line()) + ": ";
    const std::size_t at = msg.find(head);
    msg = path + ": " + (at == std::string::npos ? head + msg : msg.substr(at));
    PyErr_SetString(PyExc_ValueError, msg.c_str());
  }
  throw py::error_already_set();
}

// The path and thread count are checked while the GIL is held, the file is parsed without it, and
// the core's Lines go through lines_dict like a trace result.
py::dict read_lines(const py::object& path_o, const py::object& threads) {
  const std::string path = flpy::path_arg(path_o, "path");
  const int t = flpy::threads_arg(threads);
  tracekv::Lines lines;
  try {
    lines = flpy::without_gil([&] { return tracekv::read_lines(path, t); });
  } catch (const tracekv::LinesFileError& e) {
    raise_lines_error(e, path);
  }
  return lines_dict(std::move(lines));
}

// Lines given as arrays (points, field, offsets), checked for the file's blocks.
struct BlockArrays {
  F32 points, field;
  I64 offsets;
  std::int64_t L = 0;
};

// points and field must both be (N, 3) and of one length. check_blocks then enforces the offsets
// rules against that length, so later loops can index o[k] and o[k+1] freely.
BlockArrays block_arrays(const py::object& points_o, const py::object& field_o, const py::object& offsets_o) {
  BlockArrays a{points_arg(points_o, "points"), points_arg(field_o, "field"), flpy::to_array<std::int64_t>(offsets_o)};
  if (!a.offsets || a.offsets.ndim() != 1 || a.offsets.shape(0) < 1)
    throw std::invalid_argument("offsets must be a 1-d array of at least one element");
  const std::int64_t M = a.points.shape(0);
  if (a.field.shape(0) != M) throw std::invalid_argument("points and field must have one length");
  a.L = a.offsets.shape(0) - 1;
  tracekv::check_blocks(a.offsets.data(), a.L, M);
  return a;
}

// Length (RE) of each line of the arrays: the sum of the distances between consecutive points.
py::array_t<double> polyline_lengths(const py::object& points_o, const py::object& offsets_o) {
  F32 pts = points_arg(points_o, "points");
  I64 off = I64::ensure(offsets_o);
  if (!off || off.ndim() != 1 || off.shape(0) < 1)
    throw std::invalid_argument("offsets must be a 1-d array of at least one element");
  const std::int64_t L = off.shape(0) - 1;
  const std::int64_t* o = off.data();
  if (o[0] != 0 || o[L] != pts.shape(0)) throw std::invalid_argument("offsets must rise from 0 to the number of points");
  for (std::int64_t k = 0; k < L; ++k)
    if (o[k + 1] < o[k]) throw std::invalid_argument("offsets must rise from 0 to the number of points");
  std::vector<double> len(static_cast<std::size_t>(L));
  const float* p = pts.data();
  flpy::without_gil([&] {
    // Each line's length is computed from its own block of points, starting at flat index 3*o[k].
    for (std::int64_t k = 0; k < L; ++k) len[static_cast<std::size_t>(k)] = tracekv::polyline_length(p + 3 * o[k], o[k + 1] - o[k]);
  });
  return take(std::move(len), {static_cast<py::ssize_t>(L)});
}

// Where each line of a file splits at its seed point, and its seed: (half (L, 2), seed_index (L,)).
py::tuple split_at_seeds(const py::object& points_o, const py::object& offsets_o) {
  F32 pts = points_arg(points_o, "points");
  I64 off = flpy::to_array<std::int64_t>(offsets_o);
  if (!off || off.ndim() != 1 || off.shape(0) < 1)
    throw std::invalid_argument("offsets must be a 1-d array of at least one element");
  const std::int64_t L = off.shape(0) - 1;
  // The offsets are checked against the point count before the core is given raw pointers into
  // them.
  tracekv::check_blocks(off.data(), L, pts.shape(0));
  py::array_t<std::int64_t> half(std::vector<py::ssize_t>{static_cast<py::ssize_t>(L), 2});
  py::array_t<std::int64_t> seed(std::vector<py::ssize_t>{static_cast<py::ssize_t>(L)});
  const float* p = pts.data();
  const std::int64_t* o = off.data();
  std::int64_t* h = half.mutable_data();
  std::int64_t* s = seed.mutable_data();
  flpy::without_gil([&] { tracekv::split_at_seeds(p, o, L, h, s); });
  return py::make_tuple(half, seed);
}

// The program's seed that each point is (as read back from a file), or -1: (N,) int64.
py::array_t<std::int64_t> match_seeds(const py::object& points_o) {
  F32 pts = points_arg(points_o, "points");
  const std::int64_t n = pts.shape(0);
  py::array_t<std::int64_t> out(std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
  const float* p = pts.data();
  std::int64_t* o = out.mutable_data();
  flpy::without_gil([&] {
    for (std::int64_t i = 0; i < n; ++i) o[i] = tracekv::match_seed(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
  });
  return out;
}

// The file's text of the lines, in memory (small sets: the writer below is the one for files).
py::bytes format_lines(const py::object& points_o, const py::object& field_o, const py::object& offsets_o) {
  // Builds the whole text in one string on one thread; write_lines is the path that streams and
  // uses threads.
  const BlockArrays a = block_arrays(points_o, field_o, offsets_o);
  const std::int64_t* o = a.offsets.data();
  std::string out;
  for (std::int64_t k = 0; k < a.L; ++k)
    tracekv::append_block(out, a.points.data() + 3 * o[k], a.field.data() + 3 * o[k], o[k + 1] - o[k]);
  return py::bytes(out);
}

// The file's text parsed into arrays, as read_lines does for a file.
py::dict parse_lines(const py::bytes& data) {
  const std::string_view text(data);
  tracekv::Lines lines;
  try {
    // Parsed on one thread; an error names "<data>" where read_lines would name the file.
    lines = flpy::without_gil([&] { return tracekv::parse_lines(text, 1); });
  } catch (const tracekv::LinesFileError& e) {
    // "<data>" stands in for the file name in the rewritten message.
    raise_lines_error(e, "<data>");
  }
  return lines_dict(std::move(lines));
}

// Write the blocks of the lines as the file at path, through the one writer of whole files
// (common/atomic_file.hpp), formatted on `threads` threads (0: all cores).  A line with a value
// that the file's fixed fields cannot hold (not finite, or too many digits) is refused before
// anything is written: read_lines would refuse the text.
void write_lines(const py::object& path_o, const py::object& points_o, const py::object& field_o,
                 const py::object& offsets_o, const py::object& threads_o) {
  // Every check, down to the values that cannot be written, runs before the file is opened, so a
  // refused call leaves no file and no temporary behind.
  const std::string path = flpy::path_arg(path_o, "path");
  const int threads = flpy::threads_arg(threads_o);
  const BlockArrays a = block_arrays(points_o, field_o, offsets_o);
  const std::int64_t* o = a.offsets.data();
  const std::int64_t L = a.L;
  const float* xyz = a.points.data();
  const float* b = a.field.data();
  std::int64_t at = -1;
  // bad is the index of the first line that cannot be written and at the flat point index of the
  // value that fails; the point within the line is at - o[bad], so with o[bad] = 100 and at = 104
  // the message says point 4.
  const std::int64_t bad = tracekv::first_unwritable_line(xyz, b, o, L, at);
  if (bad >= 0) {
    char text[160];
    std::snprintf(text, sizeof text, "(%.9g, %.9g, %.9g), field (%.9g, %.9g, %.9g)", double(xyz[3 * at]),
                  double(xyz[3 * at + 1]), double(xyz[3 * at + 2]), double(b[3 * at]), double(b[3 * at + 1]),
                  double(b[3 * at + 2]));
    throw std::invalid_argument("line " + std::to_string(bad) + " cannot be written: its point " +
                                std::to_string(at - o[bad]) + " " + text +
                                " holds a value that is not finite or does not fit the file's fields (F10.4 for "
                                "positions, F10.1 for the field); nothing was written");
  }
  // The AtomicFile is created, filled and committed without the GIL, and commit is reached only
  // after every block has been formatted and written.
  flpy::without_gil([&] {
    flcommon::AtomicFile f(path);
    // format_blocks gives its output in pieces through the callback, and each piece goes straight
    // to the temporary file.
    tracekv::format_blocks(xyz, b, o, L, threads, [&](const char* d, std::size_t n) { f.write(d, n); });
    f.commit();
  });
}

// The one writer of whole files for the package's writers that open files themselves (VTK,
// matplotlib): `with _AtomicFile(path) as tmp:` gives the temporary file's name; the file is
// renamed over the target when the block ends normally and removed when it raises.
struct PyAtomicFile {
  // The open file, reset once __exit__ has run; path is kept so that target still answers after
  // that.
  std::unique_ptr<flcommon::AtomicFile> file;
  std::string path;
};

// The AtomicFile is made when _AtomicFile(path) is called, not in __enter__.
PyAtomicFile atomic_open(const py::object& path_o) {
  PyAtomicFile f;
  f.path = flpy::path_arg(path_o, "path");
  f.file = std::make_unique<flcommon::AtomicFile>(f.path);
  return f;
}

// --- the readers' change of point order ---------------------------------------------------------

// The readers' change of point order: src (kc, jc, nx) or (kc, jc, nx, m), float32 or float64, any
// strides, holds Z planes k0.. and Y rows j0.. of a field stored X fastest; outs, one float32
// (nx, ny, nz) C-ordered array per component, receive them in the core's order (Z fastest).
void to_z_fastest(const py::array& src, const py::list& outs_o, std::int64_t k0, std::int64_t j0) {
  // Checks the source and outputs while the GIL is held, then copies without it. Each output must
  // be writable, C-ordered float32 of shape (nx, ny, nz), one per component, all of one shape,
  // where nx is src's third extent.
  const bool vec = src.ndim() == 4;
  if (src.ndim() != 3 && !vec) throw std::invalid_argument("_to_z_fastest: src must be (kc, jc, nx) or (kc, jc, nx, m)");
  const std::int64_t kc = src.shape(0), jc = src.shape(1), nx = src.shape(2);
  const std::size_t m = vec ? static_cast<std::size_t>(src.shape(3)) : 1;
  // A 3-d source has one component and needs one output; a 4-d source with m components needs m.
  if (py::len(outs_o) != m) throw std::invalid_argument("_to_z_fastest: one output array per component is needed");
  std::vector<py::array_t<float, py::array::c_style>> outs;
  std::vector<float*> ptr;
  std::int64_t ny = -1, nz = -1;
  for (const py::handle& h : outs_o) {
    // isinstance on a C-style float32 array_t checks both dtype and C order, so no output is ever
    // converted or copied: the copy must land in the caller's own arrays.
    if (!py::isinstance<py::array_t<float, py::array::c_style>>(h))
      throw std::invalid_argument("_to_z_fastest: outputs must be C-ordered float32 arrays");
    outs.push_back(py::reinterpret_borrow<py::array_t<float, py::array::c_style>>(h));
    const auto& o = outs.back();
    // The first output fixes ny and nz, and every later output must match them and nx.
    if (o.ndim() != 3 || o.shape(0) != nx || (ny >= 0 && (o.shape(1) != ny || o.shape(2) != nz)) ||
        !(o.flags() & py::array::c_style) || !o.writeable())
      throw std::invalid_argument("_to_z_fastest: src " + shape_text(src) + " does not fit out " + shape_text(o));
    ny = o.shape(1);
    nz = o.shape(2);
    ptr.push_back(outs.back().mutable_data());
  }
  // Only the native float32 and float64 dtypes are accepted, so a byte-swapped '>f4' on a
  // little-endian host is refused.
  const bool f32 = src.dtype().is(py::dtype::of<float>()), f64 = src.dtype().is(py::dtype::of<double>());
  if (!f32 && !f64) throw std::invalid_argument("_to_z_fastest: src must be native float32 or float64");
  grid3d::XFastestSlab slab;
  slab.data = static_cast<const char*>(src.data());
  // The strides are NumPy's byte strides, passed through as they are, so transposed or sliced
  // sources are read without a copy.
  for (int d = 0; d < 3; ++d) slab.strides[d] = src.strides(d);
  // A stride of 0 for the component axis of a 3-d source keeps the single-component case in the
  // same slab form.
  slab.strides[3] = vec ? src.strides(3) : 0;
  slab.kc = kc;
  slab.jc = jc;
  slab.nx = nx;
  slab.m = static_cast<int>(m);
  slab.f64 = f64;
  flpy::without_gil([&] { grid3d::to_z_fastest(slab, ptr.data(), ny, nz, k0, j0, 0); });
}

// --- a grid filled from a file's slabs ----------------------------------------------------------

// The readers' way to a Grid without a copy of the whole field: the core's GridFill, given each
// slab of a file's arrays in the file's own layout (X fastest, interleaved or not, 32- or 64-bit).
struct PyGridFill {
  // The core fill is reset by finish(), and later calls then raise "the grid fill is finished".
  std::unique_ptr<grid3d::GridFill> fill;
  // Keeps the fill's count of dropped values, so the dropped property still answers after finish()
  // has released the fill.
  std::int64_t dropped = 0;  // kept when the fill is finished
};

// A run of a file's values: the file open on fd from byte offset, of a NumPy dtype text ('<f4',
// '>f8', '=f4', '|u1', ...).
grid3d::FileValues file_values(int fd, std::int64_t offset, const std::string& dtype) {
  const py::dtype dt = py::dtype(dtype);
  grid3d::FileValues v;
  v.fd = fd;
  v.offset = offset;
  if (dt.kind() == 'f' && dt.itemsize() == 4) {
    v.type = grid3d::FillSource::Type::f32;
  } else if (dt.kind() == 'f' && dt.itemsize() == 8) {
    v.type = grid3d::FillSource::Type::f64;
  } else if ((dt.kind() == 'u' || dt.kind() == 'b') && dt.itemsize() == 1) {
    v.type = grid3d::FillSource::Type::u8;
  } else {
    throw std::invalid_argument("a file's values must be 32- or 64-bit reals or bytes, not " + dtype);
  }
  const char order = dt.byteorder();  // '<', '>', '=' or '|'
  // __BYTE_ORDER__ is the compiler's description of the host, so the swap is decided at compile
  // time for the host's order.
  const bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  v.swap = (order == '<' && !little) || (order == '>' && little);
  // The descriptor and offset are checked only after the dtype, so a bad dtype is reported first.
  if (fd < 0 || offset < 0) throw std::invalid_argument("a file's values need an open file and an offset >= 0");
  return v;
}

// A slab array as the fill reads it: (kc, jc, nx) of the given shape, any strides.
grid3d::FillSource fill_source(const py::object& obj, const char* name, bool mask, py::ssize_t kc, py::ssize_t jc,
                               py::ssize_t nx, std::vector<py::array>& keep) {
  if (!py::isinstance<py::array>(obj)) throw std::invalid_argument(std::string(name) + " must be a NumPy array");
  py::array a = py::reinterpret_borrow<py::array>(obj);
  if (a.ndim() != 3 || a.shape(0) != kc || a.shape(1) != jc || a.shape(2) != nx)
    throw std::invalid_argument(std::string(name) + " has shape " + shape_text(a) + ", not (" + std::to_string(kc) +
                                ", " + std::to_string(jc) + ", " + std::to_string(nx) + ")");
  grid3d::FillSource f;
  const py::dtype dt = a.dtype();
  // A mask must be one byte per point, bool or uint8; values must be native float32 or float64.
  if (mask) {
    if (dt.itemsize() != 1 || (dt.kind() != 'b' && dt.kind() != 'u'))
      throw std::invalid_argument(std::string(name) + " must be a bool or uint8 array");
    f.type = grid3d::FillSource::Type::u8;
  } else if (dt.is(py::dtype::of<float>())) {
    f.type = grid3d::FillSource::Type::f32;
  } else if (dt.is(py::dtype::of<double>())) {
    f.type = grid3d::FillSource::Type::f64;
  } else {
    throw std::invalid_argument(std::string(name) + " must be native float32 or float64");
  }
  f.data = a.data();
  f.step[0] = a.strides(2);
  f.step[1] = a.strides(1);
  f.step[2] = a.strides(0);
  keep.push_back(a);
  return f;
}

// Registers _GridFill, the reader's way to build a grid slab by slab, along with _on_axis. A fill
// is created, given data by put() or the read_* methods, and then finish() turns it into a Grid,
// after which every method refuses.
void bind_grid_fill(py::module_& m) {
  py::class_<PyGridFill>(m, "_GridFill",
                         "A grid filled slab by slab from a file's arrays (X fastest, any strides): put(), then "
                         "finish().")
      .def(py::init([](std::int32_t nx, std::int32_t ny, std::int32_t nz, const py::object& x, const py::object& y,
                       const py::object& z, double rint, const py::object& threads) {
             // The axes are taken in the file's coordinates as they are, with a scale of 1, and
             // each must have the matching count of points.
             const std::vector<double> ax[3] = {axis_arg(x, "x", nx, 1.0), axis_arg(y, "y", ny, 1.0),
                                                axis_arg(z, "z", nz, 1.0)};
             const float r = static_cast<float>(rint);
             // The cast rint is checked too, so a double that rounds to 0 or inf as a float is
             // refused.
             if (!std::isfinite(rint) || !std::isfinite(r) || !(r > 0.0f))
               throw std::invalid_argument("rint must be a finite value above 0, got " + std::to_string(rint));
             auto out = std::make_unique<PyGridFill>();
             // The fill is built without the GIL; threads=None becomes 0.
             out->fill = flpy::without_gil([&] {
               return std::make_unique<grid3d::GridFill>(nx, ny, nz, ax[0].data(), ax[1].data(), ax[2].data(), r,
                                                         threads.is_none() ? 0 : py::cast<int>(threads));
             });
             return out;
           }),
           py::arg("nx"), py::arg("ny"), py::arg("nz"), py::arg("x"), py::arg("y"), py::arg("z"),
           py::arg("rint") = 1.0, py::arg("threads") = py::none())
      .def(
          "put",
          [](PyGridFill& f, const py::object& bx, const py::object& by, const py::object& bz, const py::object& valid,
             std::int32_t j0, std::int32_t k0, double factor) {
            // Every data method checks for a finished fill first, since finish() leaves the fill
            // empty.
            if (!f.fill) throw std::invalid_argument("the grid fill is finished");
            if (!py::isinstance<py::array>(bx)) throw std::invalid_argument("bx must be a NumPy array");
            const py::array b0 = py::reinterpret_borrow<py::array>(bx);
            if (b0.ndim() != 3) throw std::invalid_argument("bx must be a (planes, rows, nx) array");
            // bx fixes the slab's extents, and by, bz and valid must have exactly the same shape.
            const py::ssize_t kc = b0.shape(0), jc = b0.shape(1), nx = b0.shape(2);
            std::vector<py::array> keep;
            const grid3d::FillSource comp[3] = {fill_source(bx, "bx", false, kc, jc, nx, keep),
                                                fill_source(by, "by", false, kc, jc, nx, keep),
                                                fill_source(bz, "bz", false, kc, jc, nx, keep)};
            grid3d::FillSource mask;
            if (!valid.is_none()) mask = fill_source(valid, "valid", true, kc, jc, nx, keep);
            const grid3d::FillSource* vm = valid.is_none() ? nullptr : &mask;
            // The row length is checked against the grid only after the slabs themselves have
            // passed their checks.
            if (nx != f.fill->nx()) throw std::invalid_argument("the slab's rows have " + std::to_string(nx) +
                                                                " points, the grid " + std::to_string(f.fill->nx()));
            flpy::without_gil([&] {
              // The slab covers rows j0 to j0+jc-1 and planes k0 to k0+kc-1; with j0=10 and jc=5
              // it fills rows 10 to 14.
              f.fill->put(comp, vm, j0, j0 + static_cast<std::int32_t>(jc), k0, k0 + static_cast<std::int32_t>(kc),
                          factor);
            });
          },
          py::arg("bx"), py::arg("by"), py::arg("bz"), py::arg("valid") = py::none(), py::arg("j0") = 0,
          py::arg("k0") = 0, py::arg("factor") = 1.0,
          "Points (i, j0 + j, k0 + k) from bx[k, j, i], by, bz (float32 or float64) and valid (bool/uint8 or None).")
      .def("read_vectors",
           [](PyGridFill& f, int fd, std::int64_t offset, const std::string& dtype, double factor) {
             if (!f.fill) throw std::invalid_argument("the grid fill is finished");
             const grid3d::FileValues v = file_values(fd, offset, dtype);
             // Reads bx, by, bz interleaved per point straight from the descriptor at offset, with
             // factor applied as the core does it.
             flpy::without_gil([&] { f.fill->read_vectors(v, factor); });
           },
           py::arg("fd"), py::arg("offset"), py::arg("dtype"), py::arg("factor") = 1.0,
           "The three components of every point together (bx, by, bz per point, X fastest) from the file.")
      .def("read_components_on_axes",
           [](PyGridFill& f, int fd, const std::vector<std::int64_t>& comp_at, const std::vector<std::int64_t>& coord_at,
              const std::string& dtype, const std::vector<py::object>& axes, const std::vector<double>& tol,
              double factor) {
             if (!f.fill) throw std::invalid_argument("the grid fill is finished");
             // Each of the four lists must have exactly three entries, one per axis, before any of
             // them is used.
             if (comp_at.size() != 3 || coord_at.size() != 3 || axes.size() != 3 || tol.size() != 3)
               throw std::invalid_argument("three components, three coordinates, three axes and three tolerances");
             grid3d::FileValues comp[3], coord[3];
             std::vector<flpy::F64> pos;
             const double* p[3];
             for (int a = 0; a < 3; ++a) {
               comp[a] = file_values(fd, comp_at[static_cast<std::size_t>(a)], dtype);
               coord[a] = file_values(fd, coord_at[static_cast<std::size_t>(a)], dtype);
               // pos keeps each converted axis alive, so the pointers in p stay valid during the
               // read without the GIL.
               pos.push_back(flpy::F64::ensure(axes[static_cast<std::size_t>(a)]));
               if (!pos.back() || pos.back().ndim() != 1) throw std::invalid_argument("each axis must be a 1-D array");
             }
             for (int a = 0; a < 3; ++a) p[a] = pos[static_cast<std::size_t>(a)].data();
             // The axes must match the grid's extents: x against nx, y against ny, z against nz.
             if (pos[0].shape(0) != f.fill->nx() || pos[1].shape(0) != f.fill->ny() || pos[2].shape(0) != f.fill->nz())
               throw std::invalid_argument("the axes must have the grid's sizes");
             // The core returns -1 when every coordinate lies on its axis within tol, or else the
             // first axis found off.
             return flpy::without_gil([&] { return f.fill->read_components_on_axes(comp, coord, p, tol.data(), factor); });
           },
           py::arg("fd"), py::arg("comp_offsets"), py::arg("coord_offsets"), py::arg("dtype"), py::arg("axes"),
           py::arg("tol"), py::arg("factor") = 1.0,
           "The three components from their records and, in the same pass, the points' coordinates from theirs "
           "checked against the axes (file units) within tol: -1, or the first axis found off.")
      .def("read_zlib",
           [](PyGridFill& f, int fd, std::int64_t offset, int header_bytes, bool header_big, const std::string& dtype,
              int what, double factor) {
             if (!f.fill) throw std::invalid_argument("the grid fill is finished");
             const grid3d::FileValues v = file_values(fd, offset, dtype);
             // what selects vectors (3) or a byte mask (4), per the docstring; the block table's
             // entries are header_bytes wide.
             flpy::without_gil([&] { f.fill->read_zlib(v, header_bytes, header_big, what, factor); });
           },
           py::arg("fd"), py::arg("offset"), py::arg("header_bytes"), py::arg("header_big"), py::arg("dtype"),
           py::arg("what"), py::arg("factor") = 1.0,
           "A VTK array compressed with zlib block by block, from its block table at offset (entries of "
           "header_bytes, 4 or 8, big-endian when header_big): what = 3 for vectors, 4 for a byte mask.")
      .def("read_mask",
           [](PyGridFill& f, int fd, std::int64_t offset) {
             if (!f.fill) throw std::invalid_argument("the grid fill is finished");
             // A mask is always read as plain bytes, so no dtype argument is needed.
             const grid3d::FileValues v = file_values(fd, offset, "|u1");
             flpy::without_gil([&] { f.fill->read_mask(v); });
           },
           py::arg("fd"), py::arg("offset"), "One byte per point (X fastest), 0 where it has no data.")
      .def_property_readonly("dropped", [](const PyGridFill& f) { return f.fill ? f.fill->dropped() : f.dropped; })
      .def(
          "finish",
          [](PyGridFill& f, const std::string& frame, const py::object& time_o) {
            // frame and time are checked before finish(), because finish() consumes the fill: a
            // bad frame found afterwards would lose the data.
            if (!f.fill) throw std::invalid_argument("the grid fill is finished");
            const std::string frame_checked = grid3d::check_frame(frame);
            const std::optional<std::int64_t> instant = time_arg(time_o);
            auto out = std::make_unique<PyGrid>();
            out->grid = flpy::without_gil([&] { return f.fill->finish(); });
            // The dropped count is saved before reset, since the property falls back to it
            // afterwards.
            f.dropped = f.fill->dropped();
            f.fill.reset();
            out->grid.set_frame(frame_checked);
            out->grid.set_time(instant);
            out->source = out->grid.uniform() ? "arrays on uniform axes" : "arrays on stretched axes";
            return out;
          },
          py::arg("frame") = "gsm", py::arg("time") = py::none());
  m.def(
      "_on_axis",
      [](const py::object& c, int axis, const py::object& pos_o, std::int32_t j0, std::int32_t k0, double tol) {
        // Checks a slab of coordinates against an axis without a fill: the slab is described by
        // fill_source and compared by the core without the GIL.
        if (!py::isinstance<py::array>(c) || py::reinterpret_borrow<py::array>(c).ndim() != 3)
          throw std::invalid_argument("c must be a (planes, rows, nx) array");
        const py::array a = py::reinterpret_borrow<py::array>(c);
        std::vector<py::array> keep;
        const grid3d::FillSource src = fill_source(c, "c", false, a.shape(0), a.shape(1), a.shape(2), keep);
        const flpy::F64 pos = flpy::F64::ensure(pos_o);
        // The axis needs enough entries for the slab: nx for axis 0, j0 + jc for axis 1, k0 + kc
        // for axis 2. With axis=1, j0=10 and 5 rows, pos must hold at least 15 values.
        const py::ssize_t need = axis == 0 ? a.shape(2) : axis == 1 ? j0 + a.shape(1) : k0 + a.shape(0);
        if (!pos || pos.ndim() != 1 || pos.shape(0) < need || j0 < 0 || k0 < 0)
          throw std::invalid_argument("pos must be the axis, long enough for the slab's points");
        return flpy::without_gil([&] {
          return grid3d::coordinates_on_axis(src, static_cast<std::int32_t>(a.shape(2)),
                                             static_cast<std::int32_t>(a.shape(1)),
                                             static_cast<std::int32_t>(a.shape(0)), axis, pos.data(), j0, k0, tol);
        });
      },
      py::arg("c"), py::arg("axis"), py::arg("pos"), py::arg("j0") = 0, py::arg("k0") = 0, py::arg("tol") = 0.0,
      "Whether coordinate `axis` of every point of the slab c[k, j, i] lies within tol of pos[i], pos[j0 + j] or "
      "pos[k0 + k] (difference and comparison in c's precision).");

}

// The program's grid file of a grid at path (the caller renames it into place).  ValueError: the
// grid's points are not the program's (-20..20 RE); OSError: the file cannot be written.
void write_grid_file(const std::string& path, const PyGrid& pg) {
  std::string why;
  bool box = true;
  // box is set inside the lambda, so after it returns a false ok with a true box can only mean
  // that the write failed.
  const bool ok = flpy::without_gil([&] {
    box = grid3d::program_box(pg.grid.layout(), why);
    return box && grid3d::write_grid_file(path, pg.grid.store(), why);
  });
  if (!box) throw std::invalid_argument(why);
  if (!ok) throw flpy::FileError(why);
}

// --- topology -------------------------------------------------------------------------------

// The grid's frame by name and its instant (None or whole Unix seconds).
tracekv::FrameAt frame_at(const std::string& frame, const py::object& seconds) {
  // The frame is always set by name; an instant is added only when seconds is given, and
  // has_instant tells the core which case applies.
  tracekv::FrameAt w;
  w.frame = dededudo::frame_from_name(frame);
  if (!seconds.is_none()) {
    w.has_instant = true;
    w.instant = dededudo::instant_from_unix(py::cast<std::int64_t>(seconds));
  }
  return w;
}

// The core's end reason for a stop code of the package.
std::int8_t end_of_stop(std::int8_t code) { return static_cast<std::int8_t>(tracekv::end_of_stop_code(code)); }

template <class T>
py::array_t<T> vec(std::vector<T>&& v, std::vector<py::ssize_t> shape) {
  return take(std::move(v), std::move(shape));
}

// Classifies each line from its points, field and stop codes. Stop codes are turned back into core
// ends, and only column 0 of half_lengths is passed. The optional length array is used only when
// given, and the results come back as arrays of L rows.
py::dict line_topology(const py::object& points_o, const py::object& field_o, const py::object& offsets_o,
                       const py::object& stops_o, const py::object& half_o, const py::object& length_o,
                       double r_inner, const std::string& frame, const py::object& seconds,
                       const py::object& threads) {
  const BlockArrays a = block_arrays(points_o, field_o, offsets_o);
  using I8 = py::array_t<std::int8_t, py::array::c_style | py::array::forcecast>;
  // stops is cast to int8 and half_lengths to int32, and both must be (L, 2) with the L of the
  // offsets.
  I8 stops = I8::ensure(stops_o);
  flpy::I32 half = flpy::I32::ensure(half_o);
  if (!stops || stops.ndim() != 2 || stops.shape(0) != a.L || stops.shape(1) != 2)
    throw std::invalid_argument("stops must be an (L, 2) array");
  if (!half || half.ndim() != 2 || half.shape(0) != a.L || half.shape(1) != 2)
    throw std::invalid_argument("half_lengths must be an (L, 2) array");
  std::vector<std::int8_t> em(static_cast<std::size_t>(a.L)), ep(static_cast<std::size_t>(a.L));
  std::vector<std::int32_t> lm(static_cast<std::size_t>(a.L));
  for (std::int64_t k = 0; k < a.L; ++k) {
    // Each package stop code is turned back into the core's end value for its half-line, column 0
    // for the minus end and column 1 for the plus end.
    em[static_cast<std::size_t>(k)] = end_of_stop(stops.data()[2 * k]);
    ep[static_cast<std::size_t>(k)] = end_of_stop(stops.data()[2 * k + 1]);
    lm[static_cast<std::size_t>(k)] = half.data()[2 * k];
  }
  tracekv::TopologySettings s;
  s.r_inner = r_inner;
  s.where = frame_at(frame, seconds);
  s.threads = flpy::threads_arg(threads);
  tracekv::LinesView v;
  v.points = a.points.data();
  v.field = a.field.data();
  v.offsets = a.offsets.data();
  v.n_lines = a.L;
  v.end_minus = em.data();
  v.end_plus = ep.data();
  v.lm = lm.data();
  // Declared outside the if, so the array and its buffer stay alive until line_topology has read
  // v.length.
  flpy::F64 length;
  if (!length_o.is_none()) {
    length = flpy::F64::ensure(length_o);
    if (!length || length.ndim() != 1 || length.shape(0) != a.L) throw std::invalid_argument("length must be an (L,) array");
    v.length = length.data();
  }
  // The LinesView holds only raw pointers into a, em, ep, lm and length, all of which live past
  // this call.
  tracekv::LineTopology t = flpy::without_gil([&] { return tracekv::line_topology(v, s); });
  const py::ssize_t L = a.L;
  py::dict d;
  d["code"] = vec(std::move(t.code), {L});
  // foot is (L, 2, 3): per line, one 3-d foot point for each of its two ends.
  d["foot"] = vec(std::move(t.foot), {L, 2, 3});
  d["foot_mlat"] = vec(std::move(t.foot_mlat), {L, 2});
  d["foot_mlt"] = vec(std::move(t.foot_mlt), {L, 2});
  d["foot_glat"] = vec(std::move(t.foot_glat), {L, 2});
  d["foot_glon"] = vec(std::move(t.foot_glon), {L, 2});
  d["min_b"] = vec(std::move(t.min_b), {L});
  d["min_b_point"] = vec(std::move(t.min_b_point), {L, 3});
  d["equator"] = vec(std::move(t.equator), {L, 3});
  d["L"] = vec(std::move(t.l_shell), {L});
  d["length"] = vec(std::move(t.length), {L});
  return d;
}

py::array_t<float> sm_points(const py::object& r_o, const py::object& lat_o, const py::object& mlt_o,
                             const std::string& frame, const py::object& seconds, const py::object& threads) {
  // r, mlat and mlt are converted to double, must all be 1-d and of one length, and give an (n, 3)
  // float32 array of points.
  flpy::F64 r = flpy::F64::ensure(r_o), lat = flpy::F64::ensure(lat_o), mlt = flpy::F64::ensure(mlt_o);
  if (!r || !lat || !mlt || r.ndim() != 1 || lat.ndim() != 1 || mlt.ndim() != 1 || r.shape(0) != lat.shape(0) ||
      r.shape(0) != mlt.shape(0))
    throw std::invalid_argument("r, mlat and mlt must be 1-d arrays of one length");
  const tracekv::FrameAt w = frame_at(frame, seconds);
  const std::int64_t n = r.shape(0);
  std::vector<float> out(static_cast<std::size_t>(3 * n));
  const int t = flpy::threads_arg(threads);
  flpy::without_gil([&] { tracekv::sm_points(r.data(), lat.data(), mlt.data(), n, w, out.data(), t); });
  return take(std::move(out), {n, 3});
}

// Gives four (N,) arrays for (N, 3) double points, computed by the core without the GIL; a threads
// argument of 0 is passed to it.
py::tuple foot_coordinates(const py::object& xyz_o, const std::string& frame, const py::object& seconds) {
  flpy::F64 xyz = flpy::F64::ensure(xyz_o);
  if (!xyz || xyz.ndim() != 2 || xyz.shape(1) != 3) throw std::invalid_argument("points must be an (N, 3) array");
  const tracekv::FrameAt w = frame_at(frame, seconds);
  const std::int64_t n = xyz.shape(0);
  std::vector<double> a(static_cast<std::size_t>(n)), b(a), c(a), d(a);
  flpy::without_gil([&] { tracekv::foot_coordinates(xyz.data(), n, w, a.data(), b.data(), c.data(), d.data(), 0); });
  return py::make_tuple(take(std::move(a), {n}), take(std::move(b), {n}), take(std::move(c), {n}),
                        take(std::move(d), {n}));
}

// Builds quadrature nodes and weights for a polar cap bounded by the given latitudes. The count n
// comes from the weights the core returned, and nodes become an (n, 3) array. This runs with the
// GIL held.
py::tuple cap_quadrature(const py::object& lat_o, bool north, double r, const std::string& frame,
                         const py::object& seconds, int n_lat, int n_phi) {
  flpy::F64 lat = flpy::F64::ensure(lat_o);
  if (!lat || lat.ndim() != 1) throw std::invalid_argument("boundary latitudes must be a 1-d array");
  const tracekv::FrameAt w = frame_at(frame, seconds);
  tracekv::CapQuadrature q = tracekv::cap_quadrature(lat.data(), lat.shape(0), north, r, w, n_lat, n_phi);
  const py::ssize_t n = static_cast<py::ssize_t>(q.weight.size());
  const double area = q.area;
  return py::make_tuple(take(std::move(q.nodes), {n, 3}), take(std::move(q.weight), {n}), area);
}

// Sums the radial flux over the quadrature nodes and converts it with tracekv::webers. ok is cast
// to uint8, so a bool array passes as 0/1 bytes.
double radial_flux(const py::object& nodes_o, const py::object& weight_o, const py::object& fields_o,
                   const py::object& ok_o) {
  F32 nodes = points_arg(nodes_o, "nodes"), fields = points_arg(fields_o, "fields");
  flpy::F64 w = flpy::F64::ensure(weight_o);
  py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast> ok =
      py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(ok_o);
  const std::int64_t n = nodes.shape(0);
  // Every input must have one row per node, so weights, fields and ok line up with nodes index by
  // index.
  if (!w || w.ndim() != 1 || w.shape(0) != n || fields.shape(0) != n || !ok || ok.ndim() != 1 || ok.shape(0) != n)
    throw std::invalid_argument("nodes, weights, fields and ok must have one length");
  return tracekv::webers(tracekv::radial_flux(nodes.data(), w.data(), n, fields.data(), ok.data()));
}


// --- the module, by subject ---------------------------------------------------------------------

void register_errors(py::module_& m) {
  // The shared exceptions are registered first; the translator below adds the grid and file errors
  // of this module.
  flpy::register_exceptions(m);
  // A grid that cannot be had outside the reader (from arrays, a sample): its allocation failing
  // is a MemoryError, as everywhere.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const grid3d::GridError& e) {
      // Same mapping as raise_grid_error, but the message is the core's own text, with no path
      // added.
      PyObject* type = e.kind() == grid3d::GridError::Kind::allocation ? PyExc_MemoryError
                       : e.kind() == grid3d::GridError::Kind::open     ? PyExc_OSError
                                                                       : PyExc_ValueError;
      PyErr_SetString(type, e.what());
    } catch (const grid3d::FileCutError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::system_error& e) {
      // OSError built from (errno, message) fills its errno attribute. If building the tuple
      // fails, the error Py_BuildValue set is the one left.
      PyObject* args = Py_BuildValue("(is)", e.code().value(), e.what());
      if (args != nullptr) {
        PyErr_SetObject(PyExc_OSError, args);
        Py_DECREF(args);
      }
    }
  });

  // A subclass of UserWarning, so warnings filters for UserWarning also cover it. The global is
  // set here, before any Grid.read can call warn_read with it.
  g_read_warning = PyErr_NewExceptionWithDoc(
      "fieldlines.GridReadWarning",
      "A grid file with a record that cannot be read or with fewer records than its header says; "
      "the grid keeps what was read, as the program does.",
      PyExc_UserWarning, nullptr);
  m.add_object("GridReadWarning", py::handle(g_read_warning));
}

// The Grid class: construction, reading and the grid's shape.
py::class_<PyGrid> bind_grid(py::module_& m) {
  // Returns the class object so that bind_grid_field can add methods to the same Grid type.
  return py::class_<PyGrid>(m, "Grid", R"doc(A gridded magnetic field model: field values at the points of a grid.

Grid(bx, by, bz, valid=None, lo=(-20, -20, -20), hi=(20, 20, 20), rint=1.0, *, frame="gsm",
     time=None, background=None, scale=None, units=None)
    From three (nx, ny, nz) arrays (any real dtype and memory order; copied as 32-bit floats,
    point (i, j, k) at the centre of cell (i, j, k) of the box lo..hi).  valid: boolean mask of
    the points with data (default all).  rint: the classic lookup's radius (RE).
Grid(bx, by, bz, valid=None, x=..., y=..., z=..., ...)
    The same with the grid points' coordinates per axis (strictly increasing, at least 2 each):
    a stretched (rectilinear) grid, or a uniform one when each axis is evenly spaced.  The
    classic lookup and tracer need a uniform grid and refuse a stretched one (ValueError).
    Coordinates in RE; scale=f multiplies them (and lo, hi) by f, units="km" divides them by
    6371.2.  frame: "gsm", "sm", "gse" or "geo"; time: the grid's instant (numpy.datetime64,
    datetime or ISO text; None: unknown); background: None, "library", "fit" or a moment
    (mx, my, mz) in nT RE^3, as set_background().
Grid.read(path, threads=None)
    A grid file as the program reads it.)doc")
      .def(py::init(&grid_from_arrays), py::arg("bx"), py::arg("by"), py::arg("bz"), py::arg("valid") = py::none(),
           py::arg("lo") = py::none(), py::arg("hi") = py::none(), py::arg("rint") = py::float_(1.0), py::kw_only(),
           py::arg("x") = py::none(), py::arg("y") = py::none(), py::arg("z") = py::none(),
           py::arg("scale") = py::none(), py::arg("units") = py::none(), py::arg("frame") = "gsm",
           py::arg("time") = py::none(), py::arg("background") = py::none())
      .def_static("read", &grid_read, py::arg("path"), py::arg("threads") = py::none(), py::arg("rint") = py::float_(1.0),
                  R"doc(Reads a grid file (header "nx ny nz nbvec", one record per point, Z fastest; box
-20..20 RE on each axis) as the program reads it.  OSError: the file cannot be opened; ValueError:
its header cannot be read or nbvec is not 4 or 7; MemoryError: the arrays cannot be had.  A record
that cannot be read, or an early end, stops the reading with the points read so far kept (as the
program does) and gives a GridReadWarning.  The program's progress lines are kept in
grid.read_report.)doc")
      .def_property_readonly("shape", [](const PyGrid& g) { return py::make_tuple(g.grid.nx(), g.grid.ny(), g.grid.nz()); })
      .def_property_readonly("lo", [](const PyGrid& g) {
        // lo, hi and cell all read the core's layout, in float32 RE.
        const grid3d::DimGrid& s = g.grid.layout();
        return py::make_tuple(s.x1, s.y1, s.z1);
      }, "Lower bounds (RE) of the cube of cells; on a stretched grid half its first cell below its first points.")
      .def_property_readonly("hi", [](const PyGrid& g) {
        const grid3d::DimGrid& s = g.grid.layout();
        return py::make_tuple(s.x2, s.y2, s.z2);
      }, "Upper bounds (RE) of the cube of cells; on a stretched grid half its last cell beyond its last points.")
      .def_property_readonly("cell", [](const PyGrid& g) {
        const grid3d::DimGrid& s = g.grid.layout();
        return py::make_tuple(s.dx, s.dy, s.dz);
      }, "Cell sizes (RE) per axis: (hi - lo) / n in 32-bit floats (the mean cell on a stretched grid).")
      .def_property_readonly("rint", [](const PyGrid& g) { return g.grid.rint(); })
      .def_property_readonly("nbvec", [](const PyGrid& g) -> py::object {
        // 0 stands for "not read from a file" and is shown as None.
        if (g.nbvec == 0) return py::none();
        return py::int_(g.nbvec);
      }, "Values per point of the grid file (4 or 7); None for a grid not read from a file.")
      .def_property_readonly("read_report", [](const PyGrid& g) { return g.report; },
                             "The program's console lines of reading the file (empty for other grids).");
}

// The Grid's lookups, frame, instant and background.
void bind_grid_field(py::class_<PyGrid>& c) {
  // The method is parsed before the grid is checked, so a bad method raises ValueError even on an
  // empty grid. status is refused for classic rather than ignored.
  c.def("field", [](const PyGrid& g, const py::object& points, const std::string& method, const py::object& threads,
                       bool status) {
             const grid3d::Method m = grid3d::parse_method(method);
             if (g.grid.empty()) throw std::invalid_argument("the grid is empty");
             if (m == grid3d::Method::classic) {
               if (status) throw std::invalid_argument("status=True is for the methods linear and cubic");
               return grid_field(g, points, threads, false);
             }
             return grid_field_accurate(g, m, points, threads, status);
           }, py::arg("points"), py::arg("method") = "cubic", py::arg("threads") = py::none(), py::arg("status") = false,
           R"doc(The field at (N, 3) positions (RE) -> (fields, ok).

method="cubic" (default) or "linear": the accurate lookups in double precision (tricubic Hermite,
Catmull-Rom on even axes, third order; trilinear, second order) of the grid's values minus its
background, plus the background at the point.  fields (N, 3) float64, NaN where ok is False
(outside the grid's first..last points, or no data around the point).  status=True returns the
codes instead of ok: 0 ok, 1 outside, 2 no data.
method="classic": the program's lookup, bit for bit: fields (N, 3) float32, ok False where no
field was formed (outside the box, or no data within rint), fields there hold what the lookup
left (0 where it had nothing).  Needs a uniform grid.
A method other than these raises ValueError before anything is looked up.)doc")
      .def_property_readonly("x", [](const PyGrid& g) { return axis_values(g, 0); },
                             "The grid points' X coordinates (RE), float64.")
      .def_property_readonly("y", [](const PyGrid& g) { return axis_values(g, 1); },
                             "The grid points' Y coordinates (RE), float64.")
      .def_property_readonly("z", [](const PyGrid& g) { return axis_values(g, 2); },
                             "The grid points' Z coordinates (RE), float64.")
      .def_property_readonly("uniform", [](const PyGrid& g) { return g.grid.uniform(); },
                             "Whether the grid is the program's uniform grid of cells (the classic lookup needs it).")
      .def_property("frame", [](const PyGrid& g) { return g.grid.frame(); },
                    [](PyGrid& g, const std::string& f) { g.grid.set_frame(f); },
                    "The frame of the grid's coordinates and field: \"gsm\" (default), \"sm\", \"gse\", \"geo\".")
      .def_property("time", [](const PyGrid& g) { return time_value(g.grid.time()); },
                    [](PyGrid& g, const py::object& t) { g.grid.set_time(time_arg(t)); },
                    "The grid's instant as numpy.datetime64 (seconds, UTC), or None.")
      .def("set_background", &set_background, py::arg("kind") = py::none(), py::kw_only(),
           py::arg("moment") = py::none(), py::arg("b0") = 30000.0, py::arg("shell") = 1.0,
           py::arg("uniform") = false,
           R"doc(The background field that the accurate lookups keep apart: they interpolate the grid's values
minus it and add it at the point exactly (the classic lookup never sees it).

set_background(None)               none (the default)
set_background(moment=(mx,my,mz))  an Earth-centred dipole, nT RE^3: B = (3 (m.r) r - m r^2) / r^5,
                                   so (0, 0, -30000) is 30000 nT northward at 1 RE on the equator
set_background("library", b0=30000.0)
                                   the coordinate library's dipole axis at the grid's instant, in
                                   the grid's frame, with equatorial field b0 (nT) at 1 RE
set_background("fit", shell=1.0, uniform=False)
                                   a dipole (and a uniform field) fitted by least squares to the
                                   grid's values at the points with data within `shell` RE of the
                                   innermost one
grid.background then gives what was set (the fitted moment among it).  ValueError for a bad kind
or value, a "library" background on a grid without an instant.)doc")
      .def_property_readonly("background", &background_dict,
                             "None, or a dict: kind, moment (nT RE^3), uniform (nT), and for a fit: points, r_min, "
                             "r_max (RE), rms and rms_field (nT: the misfit and the field over the points used).")
      .def("to_arrays", &grid_arrays, "(bx, by, bz, valid): copies of the grid's values as (nx, ny, nz) arrays.")
      .def("__repr__", [](const PyGrid& g) {
        // The source set when the grid was made completes the text, for example "<fieldlines.Grid
        // 64x64x64 from sample dipole>".
        return "<fieldlines.Grid " + std::to_string(g.grid.nx()) + "x" + std::to_string(g.grid.ny()) + "x" +
               std::to_string(g.grid.nz()) + " from " + g.source + ">";
      });

}

// Registers the sample-model functions, trace and sweep, and the program's seed and file-name
// helpers.
void bind_tracing(py::module_& m) {
  // analytic_field and flux_function share analytic() and differ only in the flux flag, both with
  // bz=-10 by default.
  m.def("analytic_field", [](const std::string& model, const py::object& points, double bz) {
          return analytic(model, points, bz, false);
        }, py::arg("model"), py::arg("points"), py::arg("bz") = -10.0);
  m.def("flux_function", [](const std::string& model, const py::object& points, double bz) {
          return analytic(model, points, bz, true);
        }, py::arg("model"), py::arg("points"), py::arg("bz") = -10.0);
  m.def("sample_grid", &grid_sample, py::arg("model"), py::arg("n"), py::arg("bz") = py::float_(-10.0),
        py::arg("rint") = py::float_(1.0), py::arg("threads") = py::none());
  m.def("trace", &trace, py::arg("grid"), py::arg("seeds"), py::arg("direction") = "both",
        py::arg("method") = "cubic", py::arg("r_inner") = py::float_(1.0), py::arg("max_points") = py::none(),
        py::arg("tol") = py::none(), py::arg("max_step") = py::none(), py::arg("min_step") = py::none(),
        py::arg("max_length") = py::none(), py::arg("threads") = py::none(), py::arg("carry_step") = py::bool_(false));
  // STOP_REASONS is built once at import from the core's table.
  m.attr("STOP_REASONS") = stop_reasons();
  m.def("sweep", &sweep, py::arg("grid"), py::arg("threads") = py::none());
  m.def("program_seeds", &program_seeds);
  m.def("output_name", &output_name, py::arg("name"),
        "The program's output file name for a grid file name (no folder): \"FL_\" + character 6 + \"XZ\" + "
        "the name from character 10 on.");
  // Unlike output_name, returns None when the core cannot derive names from the text, instead of
  // raising.
  m.def("grid_name_fields", [](const std::string& name) -> py::object {
    flxz::GridNames n;
    if (!flxz::derive_names(name, n)) return py::none();
    py::dict d;
    d["output"] = std::string(flcommon::text_trim(std::string_view(n.flfile)));
    d["dta"] = n.dta;
    // The core keeps kp as one character and it is returned as a one-character string.
    d["kp"] = std::string(1, n.ckp);
    return d;
  }, py::arg("name"), "The program's output path and the name's echoed fields (dta, kp) for a grid file name.");
}

// Registers the field-line file's reader and writer and the helpers that work on the (points,
// field, offsets) arrays.
void bind_lines(py::module_& m) {
  m.def("read_lines", &read_lines, py::arg("path"), py::arg("threads") = py::none());
  m.def("polyline_lengths", &polyline_lengths, py::arg("points"), py::arg("offsets"));
  m.def("format_lines", &format_lines, py::arg("points"), py::arg("field"), py::arg("offsets"));
  m.def("parse_lines", &parse_lines, py::arg("data"));
  m.def("split_at_seeds", &split_at_seeds, py::arg("points"), py::arg("offsets"));
  m.def("match_seeds", &match_seeds, py::arg("points"));
  m.def("write_lines", &write_lines, py::arg("path"), py::arg("points"), py::arg("field"), py::arg("offsets"),
        py::arg("threads") = py::none());
}

// Registers the topology and coordinate functions and the tables TOPOLOGY_CODES and
// EARTH_RADIUS_KM.
void bind_topology(py::module_& m) {
  m.def("line_topology", &line_topology, py::arg("points"), py::arg("field"), py::arg("offsets"), py::arg("stops"),
        py::arg("half_lengths"), py::arg("length"), py::arg("r_inner"), py::arg("frame"), py::arg("seconds"),
        py::arg("threads") = py::none());
  m.def("sm_points", &sm_points, py::arg("r"), py::arg("mlat"), py::arg("mlt"), py::arg("frame"), py::arg("seconds"),
        py::arg("threads") = py::none());
  m.def("foot_coordinates", &foot_coordinates, py::arg("points"), py::arg("frame"), py::arg("seconds"));
  m.def("cap_quadrature", &cap_quadrature, py::arg("lat_b"), py::arg("north"), py::arg("r"), py::arg("frame"),
        py::arg("seconds"), py::arg("n_lat") = 16, py::arg("n_phi") = 4);
  m.def("radial_flux", &radial_flux, py::arg("nodes"), py::arg("weights"), py::arg("fields"), py::arg("ok"));
  {
    // The topology names by code, from the core's table.
    py::dict codes;
    // The codes -3 to 3 are tried in turn, and only those the core names go into the dict, mapped
    // from name to code.
    for (int c = -3; c <= 3; ++c)
      if (const char* name = tracekv::topology_name(static_cast<tracekv::Topology>(c))) codes[py::str(name)] = c;
    m.attr("TOPOLOGY_CODES") = codes;
    m.attr("EARTH_RADIUS_KM") = tracekv::kEarthRadiusKm;
  }
}

void bind_readers(py::module_& m) {
  // The memory bound in bytes, computed by the common helper.
  m.def("_usable_memory", [] { return flcommon::usable_memory_bytes(); },
        "The bytes this process may use (physical memory, control group and resource limits; the grid "
        "file reader's bound), or 2**64 - 1 when none is known.");
  // The copy from X-fastest slabs to the core's Z-fastest arrays, then the _GridFill class.
  m.def("_to_z_fastest", &to_z_fastest, py::arg("src"), py::arg("outs"), py::arg("k0") = 0, py::arg("j0") = 0,
        "outs[c][i, j0 + j, k0 + k] = src[k, j, i(, c)]: part of an X-fastest field into Z-fastest float32 arrays.");
  bind_grid_fill(m);
}

// The package's own helpers and the tests' reference lookup: names with a leading underscore.
void bind_private(py::module_& m) {
  // The reference lookup, one point at a time, for the tests that compare the fast lookup with it;
  // reached as fieldlines._testing, never from the public functions.
  py::module_ testing = m.def_submodule("_testing", "The reference lookup, for the tests");
  // The reference lookup: the classic path on one thread with plain set, so tests can compare the
  // threaded lookup against it.
  testing.def("lookup_plain", [](const PyGrid& g, const py::object& points) { return grid_field(g, points, py::int_(1), true); },
              "The reference lookup, one point at a time: (fields (N, 3) float32, ok (N,) bool).");
  // Writes straight to path; the docstring leaves renaming into place to the caller.
  m.def("_write_grid_file", &write_grid_file, py::arg("path"), py::arg("grid"),
        "Writes the program's grid file of a grid at path (the caller renames it into place).");
  py::class_<PyAtomicFile>(m, "_AtomicFile", "A file written whole or not at all (see the package's writers).")
      .def(py::init(&atomic_open), py::arg("path"))
      .def("__enter__", [](PyAtomicFile& f) {
        // Returns the temporary file's path for the with-block to write to; a file already
        // committed or abandoned, or one not open, is refused.
        if (!f.file || !f.file->open()) throw std::invalid_argument("the file \"" + f.path + "\" is closed");
        return f.file->temp_path();
      })
      .def("__exit__", [](PyAtomicFile& f, const py::object& type, const py::object&, const py::object&) {
        // After a first __exit__ the file is gone and this returns at once, so a second call does
        // nothing.
        if (!f.file) return false;
        if (type.is_none()) {
          // A normal end commits the temporary file over the target, without the GIL since it
          // touches the file system.
          flpy::without_gil([&] { f.file->commit(); });
        } else {
          f.file->abandon();
        }
        f.file.reset();
        // Returning False lets any exception from the block propagate after the temporary file has
        // been abandoned.
        return false;
      })
      .def_property_readonly("target", [](const PyAtomicFile& f) { return f.file ? f.file->target() : f.path; });
}

}  // namespace

void bind_ionosphere(py::module_& m);

// Errors and the warning type are registered first, so they exist before any function can raise
// them. Grid is bound before the functions that take or return it, so their signatures can name
// it.
PYBIND11_MODULE(_fieldlines, m) {
  m.doc() = "Field lines of gridded magnetic field models (binding module of fieldlines)";
  register_errors(m);
  py::class_<PyGrid> grid = bind_grid(m);
  bind_grid_field(grid);
  bind_tracing(m);
  bind_lines(m);
  bind_topology(m);
  bind_readers(m);
  bind_private(m);
  bind_ionosphere(m);
}
