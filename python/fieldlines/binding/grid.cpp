// The fieldlines binding: the grid value (construction, reading, lookups, background).
#include "binding.hpp"

namespace flbind {

// The warning category that warn_read passes to PyErr_WarnEx. It starts null here, so every read
// warning uses whatever object is stored in it before that warning is issued.
PyObject* g_read_warning = nullptr;

namespace {

// Raise the Python exception of a grid that cannot be had, naming the file.
[[noreturn]] void raise_grid_error(const grid3d::GridError& e, const std::string& path) {
  // Starts from the core's message and adds the path only when the message does not already
  // contain it. A message that already names the file is therefore not prefixed a second time.
  std::string msg = e.what();
  if (msg.find(path) == std::string::npos) msg = "grid file \"" + path + "\": " + msg;
  // Maps the core's error kind to a Python type: open gives OSError, allocation gives MemoryError,
  // and every other kind stays ValueError.
  PyObject* type = PyExc_ValueError;
  if (e.kind() == grid3d::GridError::Kind::open) type = PyExc_OSError;
  if (e.kind() == grid3d::GridError::Kind::allocation) type = PyExc_MemoryError;
  PyErr_SetString(type, msg.c_str());
  // The exception is already set on the Python side, so error_already_set carries that type and
  // message unchanged back to the caller.
  throw py::error_already_set();
}

void warn_read(const std::string& text) {
  // Stack level 2 attributes the warning to the Python frame that called the binding. A nonzero
  // return means a filter turned the warning into an exception, which is then propagated instead
  // of being dropped.
  if (PyErr_WarnEx(g_read_warning, text.c_str(), 2) != 0) throw py::error_already_set();
}

// A GridReadWarning for a grid whose points reach more than kImplausibleExtent RE from the origin:
// lengths in km taken as RE (a box of +-127,424 "RE" for +-20 RE), which no tracer can make sense
// of.  The grid is kept as given.
constexpr double kImplausibleExtent = 1000.0;
// Finds the largest magnitude among the first and last positions of the three axes and warns when
// it exceeds kImplausibleExtent.
void warn_extent_of(const PyGrid& pg) {
  // An empty grid has no axis positions to read, so it gets no warning.
  if (pg.grid.empty()) return;
  double far = 0.0;
  // Only the two ends of each axis are compared, so `far` is the largest of six magnitudes.
  // Example: x from -127424 to 127424 gives far = 127424.
  for (int a = 0; a < 3; ++a)
    far = std::max({far, std::fabs(pg.grid.axis(a).pos.front()), std::fabs(pg.grid.axis(a).pos.back())});
  // Written as !(far > limit) so that a NaN extent also returns without a warning. Example: far =
  // 127424 exceeds 1000 and warns; far = 20 returns here.
  if (!(far > kImplausibleExtent)) return;
  char text[64];
  // %.6g keeps the figure short in the message, e.g. 127424 prints as "127424".
  std::snprintf(text, sizeof text, "%.6g", far);
  warn_read("the grid's points reach " + std::string(text) + " RE from the origin (more than " +
            std::to_string(static_cast<int>(kImplausibleExtent)) +
            "): are its lengths in km?  Give units=\"km\" (or scale=) to read them as such");
}

// Reads a grid file into a new PyGrid, then records the read report and issues any warnings. A
// warning escalated to an error by the filters makes the call fail and frees the grid.
std::unique_ptr<PyGrid> grid_read(const py::object& path_o, const py::object& threads, const py::object& rint_o) {
  const std::string path = flpy::path_arg(path_o, "path");
  const int t = flpy::threads_arg(threads);
  // The lookup radius is parsed as a double and narrowed to float, the type the core reader takes.
  const float rint = static_cast<float>(flpy::real_arg(rint_o, "rint"));
  auto out = std::make_unique<PyGrid>();
  // The core reader fills the report. Its fields are read below only after a successful read,
  // because a GridError leaves through raise_grid_error.
  grid3d::ReadReport rep;
  try {
    // The GIL is released for the file read. The lambda captures path, t, rep and rint by
    // reference, all of which outlive the call.
    out->grid = flpy::without_gil([&] { return grid3d::Grid::read(path, t, rep, rint); });
  } catch (const grid3d::GridError& e) {
    // raise_grid_error never returns, so control never falls through to the code below with an
    // unset grid.
    raise_grid_error(e, path);
  }
  out->report = std::move(rep.lines);
  out->nbvec = rep.nbvec;
  out->source = path;
  // The automatic background is requested only for a non-empty grid, since set_background and
  // background_dict treat an empty grid as having none.
  if (!out->grid.empty()) out->grid.set_background_auto();
  // The extent check runs after the grid is complete, so a km-sized box is flagged even when the
  // file itself read without fault.
  warn_extent(*out);
  // bad_record_number is zero-based, and the message counts from one. Example: a failure at index
  // 9 is reported as "record 10 of npoints", with ntot records kept.
  if (rep.bad_record)
    warn_read("grid file \"" + path + "\": record " + std::to_string(rep.bad_record_number + 1) + " of " +
              std::to_string(rep.npoints) + " cannot be read (status " + std::to_string(rep.iostat) +
              "); reading stopped there, the " +
              std::to_string(rep.ntot) + " records before it are kept and the later points have no data");
  // An early end and a bad record are checked separately, so one read can raise both warnings.
  if (rep.early_end)
    warn_read("grid file \"" + path + "\" ends after " + std::to_string(rep.ntot) + " of " +
              std::to_string(rep.npoints) + " records; the later points have no data");
  return out;
}

// Three bounds from a real number or a sequence of three (any real type, NumPy scalars included;
// not bool): TypeError for another type, ValueError for another count or a value not finite.
void bounds3(const py::object& obj, const char* what, float out[3]) {
  // py::array::ensure yields a null array for objects NumPy cannot convert. The '?' sentinel then
  // routes those to the TypeError below.
  py::array a = py::array::ensure(obj);
  const char kind = a ? a.dtype().kind() : '?';
  // Only float, signed and unsigned integer dtypes pass. Bool (kind 'b'), object and string arrays
  // raise TypeError, naming the Python type and the dtype when there is one.
  if (kind != 'f' && kind != 'i' && kind != 'u')
    throw py::type_error(std::string(what) + " must be a real number or three real numbers, not " +
                         std::string(py::str(obj.get_type().attr("__name__"))) +
                         (a ? " of dtype " + std::string(py::str(a.dtype())) : std::string()));
  // Converts to double. Only a 0-d scalar or a 1-d array of exactly three values is accepted, so
  // shape (2,) or (3, 1) gives ValueError.
  const flpy::F64 d = flpy::to_array<double>(a);
  if (!d || !(d.ndim() == 0 || (d.ndim() == 1 && d.shape(0) == 3)))
    throw std::invalid_argument(std::string(what) + " must be a number or three numbers");
  for (int k = 0; k < 3; ++k) {
    // A scalar is repeated on all three axes, so lo=-20 yields (-20, -20, -20). A sequence is
    // taken element by element.
    const double v = d.data()[d.ndim() == 0 ? 0 : k];
    out[k] = static_cast<float>(v);  // Grid::from_arrays checks that it is finite
  }
}

// A field component as a C-ordered float32 (nx, ny, nz) array: the array itself when it is one,
// else NumPy's copy.
F32 component(const py::object& obj, const char* name) {
  // A null array means NumPy could not convert the object at all.
  py::array a = py::array::ensure(obj);
  if (!a) throw std::invalid_argument(std::string(name) + " must be an array of real numbers");
  const char kind = a.dtype().kind();
  // Integer dtypes are accepted and converted, while bool and complex dtypes are refused with
  // their dtype named.
  if (kind != 'f' && kind != 'i' && kind != 'u')
    throw std::invalid_argument(std::string(name) + " must be an array of real numbers, not of dtype " +
                                std::string(py::str(a.dtype())));
  // The dimension is checked before conversion, so a wrong shape is reported with the caller's own
  // shape text.
  if (a.ndim() != 3) throw std::invalid_argument(std::string(name) + " must be a 3-d (nx, ny, nz) array, got shape " +
                                                 shape_text(a));
  // to_array<float> produces the C-ordered float32 form that the core reads through raw pointers.
  // A null result is reported as a conversion failure.
  F32 c = flpy::to_array<float>(a);
  if (!c) throw std::invalid_argument(std::string(name) + " must be an array of real numbers");
  return c;
}

// The factor from the caller's length unit to RE: scale, or units "RE" / "km".
double scale_arg(const py::object& scale_o, const py::object& units_o) {
  // With neither argument given, the factor stays 1.0, meaning the lengths are already in RE.
  double scale = 1.0;
  if (!units_o.is_none()) {
    const std::string u = py::cast<std::string>(units_o);
    // Three spellings of the Earth radius unit are accepted, all with factor 1.
    if (u == "RE" || u == "Re" || u == "re") {
      scale = 1.0;
    } else if (u == "km") {
      // Kilometres are divided by the Earth radius in km, so a length of kEarthRadiusKm km becomes
      // 1 RE.
      scale = 1.0 / grid3d::kEarthRadiusKm;
    } else {
      throw std::invalid_argument("units must be \"RE\" or \"km\", not \"" + u + "\"");
    }
    // This check runs after the units text is parsed, so an unknown unit is reported before the
    // conflict between both arguments.
    if (!scale_o.is_none()) throw std::invalid_argument("give scale or units, not both");
  }
  // An explicit scale is cast to double here, and a non-numeric object raises during the cast.
  if (!scale_o.is_none()) scale = py::cast<double>(scale_o);
  // Written with !(scale > 0) so that NaN is rejected as well as zero and negative factors.
  // Example: scale=0 raises "scale must be a finite value above 0, got 0.000000".
  if (!std::isfinite(scale) || !(scale > 0.0))
    throw std::invalid_argument("scale must be a finite value above 0, got " + std::to_string(scale));
  return scale;
}

// Forward declaration so that grid_from_arrays can apply the `background` argument through the
// same function the Python method uses.
void set_background(PyGrid& pg, const py::object& kind_o, const py::object& moment_o, double b0, double shell,
                    bool with_uniform);

// Builds a grid from three field arrays. The points come either from lo/hi bounds or from three
// explicit axes, and the order is: argument checks, the core build without the GIL, then frame,
// time, extent warning and background.
std::unique_ptr<PyGrid> grid_from_arrays(const py::object& bx_o, const py::object& by_o, const py::object& bz_o,
                                         const py::object& valid_o, const py::object& lo_o, const py::object& hi_o,
                                         const py::object& rint_o, const py::object& x_o, const py::object& y_o,
                                         const py::object& z_o, const py::object& scale_o, const py::object& units_o,
                                         const std::string& frame, const py::object& time_o,
                                         const py::object& background_o) {
  // rint is parsed first, so a bad rint fails before any array is converted.
  const double rint_d = flpy::real_arg(rint_o, "rint");
  F32 c[3] = {component(bx_o, "bx"), component(by_o, "by"), component(bz_o, "bz")};
  // by and bz are compared with bx on all three dimensions; any mismatch lists all three shapes.
  for (int a = 1; a < 3; ++a)
    for (int d = 0; d < 3; ++d)
      if (c[a].shape(d) != c[0].shape(d))
        throw std::invalid_argument(std::string("bx, by and bz must have one shape, got ") + shape_text(c[0]) + ", " +
                                    shape_text(c[1]) + ", " + shape_text(c[2]));
  const py::ssize_t nx = c[0].shape(0), ny = c[0].shape(1), nz = c[0].shape(2);
  // The core takes int32 sizes, and the casts inside the lambda below rely on this bound holding.
  if (nx > 2147483647 || ny > 2147483647 || nz > 2147483647)
    throw std::invalid_argument("the grid has more than 2147483647 points");
  // Each non-None axis counts as 1, so given_axes runs from 0 to 3. Values of 1 or 2 are rejected
  // just below.
  const int given_axes = !x_o.is_none() + !y_o.is_none() + !z_o.is_none();
  const bool by_axes = given_axes > 0;
  if (by_axes && given_axes != 3) throw std::invalid_argument("give all three axes x, y and z, or none");
  if (by_axes && (!lo_o.is_none() || !hi_o.is_none()))
    throw std::invalid_argument("give the grid's points by lo and hi or by the axes x, y, z, not both");
  // The scale is parsed in both modes, because it applies both to the axes and to lo and hi.
  const double scale = scale_arg(scale_o, units_o);
  std::vector<double> axes[3];
  float lo[3], hi[3];
  if (by_axes) {
    // Each axis is checked against the matching array dimension and multiplied by the scale before
    // use.
    axes[0] = axis_arg(x_o, "x", nx, scale);
    axes[1] = axis_arg(y_o, "y", ny, scale);
    axes[2] = axis_arg(z_o, "z", nz, scale);
  } else {
    // lo and hi default independently to -20 and 20, so giving only hi keeps lo at (-20, -20,
    // -20).
    bounds3(lo_o.is_none() ? py::object(py::float_(-20.0)) : lo_o, "lo", lo);
    bounds3(hi_o.is_none() ? py::object(py::float_(20.0)) : hi_o, "hi", hi);
    for (int a = 0; a < 3; ++a) {
      // The scaling is done in double and then rounded to float. Example: with units="km", a bound
      // of -127424 becomes about -20 RE.
      lo[a] = static_cast<float>(static_cast<double>(lo[a]) * scale);
      hi[a] = static_cast<float>(static_cast<double>(hi[a]) * scale);
    }
  }
  // The frame is validated before the grid is built, so a bad frame costs no construction.
  const std::string frame_checked = grid3d::check_frame(frame);
  const std::optional<std::int64_t> instant = time_arg(time_o);
  // Stays an empty array when no mask is given. Its data pointer is then not used, because vm is
  // set to null below.
  py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast> valid;
  if (!valid_o.is_none()) {
    py::array v = py::array::ensure(valid_o);
    // A convertible non-bool mask is a TypeError. A mask NumPy cannot convert falls through to the
    // shape check as a ValueError.
    if (v && v.dtype().kind() != 'b')
      throw py::type_error("valid must be a boolean array (True where the point has data), not of dtype " +
                           std::string(py::str(v.dtype())));
    // The mask must match bx exactly on all three dimensions.
    if (!v || v.ndim() != 3 || v.shape(0) != nx || v.shape(1) != ny || v.shape(2) != nz)
      throw std::invalid_argument("valid must be a boolean array of the shape of bx, " + shape_text(c[0]));
    // astype(bool, copy=False) avoids a copy when the mask is already bool. The uint8 view then
    // reinterprets each one-byte bool, and ensure with c_style may copy to C order.
    valid = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(
        py::array(v.attr("astype")(py::dtype("bool"), py::arg("copy") = false)).attr("view")(py::dtype("uint8")));
  }
  // Every check of the values is the core's (Grid::from_arrays), whose error names what was wrong.
  const float rint = static_cast<float>(rint_d);
  const float* p[3] = {c[0].data(), c[1].data(), c[2].data()};
  // A null mask is passed to the core when valid is omitted, which the class docstring describes
  // as all points having data.
  const std::uint8_t* vm = valid_o.is_none() ? nullptr : valid.data();
  auto out = std::make_unique<PyGrid>();
  // The GIL is released while the core copies and checks the values. The pointers into c and valid
  // stay valid because those arrays live until this function returns.
  out->grid = flpy::without_gil([&]() -> grid3d::Grid {
    const auto ix = static_cast<std::int32_t>(nx), iy = static_cast<std::int32_t>(ny),
               iz = static_cast<std::int32_t>(nz);
    // With axes the core builds a grid on the given coordinates; otherwise it builds the box
    // lo..hi.
    if (by_axes)
      return grid3d::Grid::from_axes(ix, iy, iz, p[0], p[1], p[2], vm, axes[0].data(), axes[1].data(), axes[2].data(),
                                     rint);
    return grid3d::Grid::from_arrays(ix, iy, iz, p[0], p[1], p[2], vm, lo, hi, rint);
  });
  // Frame and instant are set after construction, so they are already in place when set_background
  // below needs them, e.g. for a "library" background.
  out->grid.set_frame(frame_checked);
  out->grid.set_time(instant);
  // The source text is what __repr__ shows after "from".
  out->source = by_axes ? (out->grid.uniform() ? "arrays on uniform axes" : "arrays on stretched axes") : "arrays";
  // Runs before the background is set, so an implausible km box is flagged even if the automatic
  // fit would later look wrong.
  warn_extent(*out);
  // A string is treated as a background kind (the default "auto" included); any other object is
  // treated as a dipole moment. None, or an empty grid, leaves the background untouched here.
  if (!background_o.is_none() && !out->grid.empty()) {
    if (py::isinstance<py::str>(background_o)) {
      // b0 and shell use the same values as the Python method's defaults.
      set_background(*out, background_o, py::none(), 30000.0, 1.0, false);
    } else {
      set_background(*out, py::none(), background_o, 30000.0, 1.0, false);
    }
  }
  return out;
}

// The background: kind None/"none", "auto" (the rule, decided on first use), "dipole" (with
// moment), "library", "fit"; a moment alone means "dipole".
void set_background(PyGrid& pg, const py::object& kind_o, const py::object& moment_o, double b0, double shell,
                    bool with_uniform) {
  // An empty grid has nothing to fit or attach a background to.
  if (pg.grid.empty()) throw std::invalid_argument("the grid is empty");
  // "auto" is handled before parsing, because it is not a BackgroundKind and only defers the
  // decision to the first use.
  if (py::isinstance<py::str>(kind_o) && py::cast<std::string>(kind_o) == "auto") {
    if (!moment_o.is_none()) throw std::invalid_argument("a moment is given for the dipole background only, not for \"auto\"");
    pg.grid.set_background_auto();
    return;
  }
  grid3d::BackgroundKind kind = grid3d::BackgroundKind::none;
  if (!kind_o.is_none()) {
    // Any other text is parsed by the core, which raises for an unknown kind.
    kind = grid3d::parse_background_kind(py::cast<std::string>(kind_o));
  } else if (!moment_o.is_none()) {
    kind = grid3d::BackgroundKind::dipole;
  }
  // A moment given with a non-dipole kind such as "fit" is refused rather than ignored.
  if (!moment_o.is_none() && kind != grid3d::BackgroundKind::dipole)
    throw std::invalid_argument(std::string("a moment is given for the dipole background only, not for \"") +
                                grid3d::background_kind_name(kind) + "\"");
  // Default-constructed, so the none case leaves this value as the background to set.
  grid3d::Background bg;
  switch (kind) {
    case grid3d::BackgroundKind::none: break;
    case grid3d::BackgroundKind::dipole: {
      if (moment_o.is_none()) throw std::invalid_argument("the dipole background needs its moment (mx, my, mz)");
      // The moment is cast to a list of doubles and must hold exactly three values, e.g. (0, 0,
      // -30000).
      const std::vector<double> m = py::cast<std::vector<double>>(moment_o);
      if (m.size() != 3) throw std::invalid_argument("the moment must be three numbers (nT RE^3)");
      bg = grid3d::dipole_background(m.data());
      break;
    }
    // The library background depends on the grid's instant and frame, so it runs after both have
    // been set.
    case grid3d::BackgroundKind::library: bg = grid3d::library_background(pg.grid, b0); break;
    case grid3d::BackgroundKind::fit: {
      // The least-squares fit can be long, so it runs without the GIL.
      bg = flpy::without_gil([&] { return grid3d::fit_background(pg.grid, shell, with_uniform); });
      // The magnitude of the fitted moment. Example: a grid with km lengths read as RE can fit a
      // moment far above the Earth's roughly 3e4 nT RE^3 and trigger the warning.
      const double m = std::sqrt(bg.moment[0] * bg.moment[0] + bg.moment[1] * bg.moment[1] + bg.moment[2] * bg.moment[2]);
      if (m > grid3d::kAutoMaxMoment) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3g", m);
        // If a filter turns this warning into an error, the function leaves before the set below,
        // so the grid keeps its previous background.
        warn_read(std::string("the fitted dipole moment is ") + text +
                  " nT RE^3 (the Earth's is about 3e4): are the grid's lengths in km, not RE?");
      }
      break;
    }
  }
  // Setting the background may do work in the core, so the GIL is released here too.
  flpy::without_gil([&] { pg.grid.set_background(bg); });
}

// Reports the background as a dict, first settling a pending "auto" decision. An empty grid, or no
// background that was not decided automatically, gives None.
py::object background_dict(const PyGrid& pg) {
  if (pg.grid.empty()) return py::none();
  // Settling can run the automatic fit, so it is done without the GIL before the background is
  // read.
  flpy::without_gil([&] { pg.grid.settle_background(); });  // a pending "auto" fits here
  const grid3d::Background& bg = pg.grid.background();
  // An automatic decision that turned the fit down keeps its dict, so its reason remains visible
  // in "decision".
  if (bg.kind == grid3d::BackgroundKind::none && !bg.automatic) return py::none();
  py::dict d;
  d["kind"] = grid3d::background_kind_name(bg.kind);
  if (bg.automatic) {
    d["auto"] = true;
    d["decision"] = bg.decision;
  }
  // Built from a size and a pointer with no base object, so pybind11 copies the three values into
  // a new array.
  d["moment"] = py::array_t<double>(3, bg.moment);
  d["uniform"] = py::array_t<double>(3, bg.uniform);
  // The fit statistics are shown for an explicit fit and also whenever fit points were used, which
  // covers an "auto" fit that was turned down.
  if (bg.kind == grid3d::BackgroundKind::fit || bg.fit_points > 0) {
    d["points"] = bg.fit_points;
    d["r_min"] = bg.fit_r_min;
    d["r_max"] = bg.fit_r_max;
    d["rms"] = bg.fit_rms;
    d["rms_field"] = bg.fit_rms_field;
  }
  return d;
}

py::array_t<double> axis_values(const PyGrid& pg, int a) {
  if (pg.grid.empty()) throw std::invalid_argument("the grid is empty");
  const std::vector<double>& v = pg.grid.axis(a).pos;
  // Copies the axis positions into a new float64 array, so changing the result does not affect the
  // grid.
  return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

std::unique_ptr<PyGrid> grid_sample(const std::string& model, const py::object& n, const py::object& bz_o,
                                    const py::object& rint_o, const py::object& threads) {
  const double bz = flpy::real_arg(bz_o, "bz");
  const double rint = flpy::real_arg(rint_o, "rint");
  grid3d::SampleModel m;
  // sample_model fills m on success; an unknown name is refused with the list of models.
  if (!grid3d::sample_model(model, m))
    throw std::invalid_argument("unknown sample model \"" + model + "\" (dipole, dipole_bz, dipole_ring)");
  std::vector<long> sizes;
  const char* range = "a whole number from 1 to 2147483647";
  // Integers, bools and non-sequences go through int_arg as one size for all three axes, so n=64
  // yields 64x64x64. Other sequences must hold exactly three sizes.
  if (PyIndex_Check(n.ptr()) || PyBool_Check(n.ptr()) || !PySequence_Check(n.ptr())) {
    sizes.assign(3, static_cast<long>(flpy::int_arg(n, "n", 1, 2147483647LL, range)));
  } else {
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(n);
    if (seq.size() != 3) throw std::invalid_argument("n must be a size or three sizes");
    // Each of the three sizes is checked for the range 1 to 2147483647, the limit of the int32
    // casts below.
    for (const py::handle& v : seq) sizes.push_back(static_cast<long>(flpy::int_arg(v, "n", 1, 2147483647LL, range)));
  }
  const int t = flpy::threads_arg(threads);
  auto out = std::make_unique<PyGrid>();
  out->grid = flpy::without_gil([&] {
    return grid3d::sample_grid(m, static_cast<std::int32_t>(sizes[0]), static_cast<std::int32_t>(sizes[1]),
                               static_cast<std::int32_t>(sizes[2]), static_cast<float>(bz), static_cast<float>(rint),
                               t);
  });
  out->source = "sample " + model;
  // Sample grids always get the automatic background, as read grids do.
  out->grid.set_background_auto();
  return out;
}

// The grid's field and data mask as (nx, ny, nz) arrays.
py::tuple grid_arrays(const PyGrid& pg) {
  if (pg.grid.empty()) throw std::invalid_argument("the grid is empty");
  const grid3d::DimGrid& g = pg.grid.layout();
  // The core layout's sizes give the shape of all four returned arrays.
  const std::vector<py::ssize_t> shape = {g.nx, g.ny, g.nz};
  py::array_t<float> bx(shape), by(shape), bz(shape);
  py::array_t<bool> valid(shape);
  float* px = bx.mutable_data();
  float* py_ = by.mutable_data();
  float* pz = bz.mutable_data();
  static_assert(sizeof(bool) == 1, "a NumPy bool is one byte");
  // The bool array's buffer is written as bytes; the static_assert above ensures one byte per
  // element.
  auto* pv = reinterpret_cast<std::uint8_t*>(valid.mutable_data());
  // The core fills all four new arrays without the GIL; the caller receives copies, not views of
  // the grid.
  flpy::without_gil([&] { pg.grid.export_fields(px, py_, pz, pv); });
  return py::make_tuple(bx, by, bz, valid);
}

// Looks up linear or cubic values at (N, 3) double points. It returns either the per-point status
// codes or a bool mask derived from them.
py::tuple grid_field_accurate(const PyGrid& pg, grid3d::Method m, const py::object& points, const py::object& threads,
                              bool status) {
  flpy::F64 pts = points_arg<double>(points, "points");
  const int t = flpy::threads_arg(threads);
  const py::ssize_t n = pts.shape(0);
  py::array_t<double> field(std::vector<py::ssize_t>{n, 3});
  // One status per point is filled by the core and then converted to whichever output was asked
  // for.
  std::vector<grid3d::FieldStatus> st(static_cast<std::size_t>(n));
  const double* in = pts.data();
  double* out = field.mutable_data();
  // Uses t worker threads without the GIL; the input pointer stays valid while pts is alive.
  flpy::without_gil([&] { grid3d::interpolate_points(pg.grid, m, in, n, out, st.data(), t); });
  if (status) {
    py::array_t<std::int8_t> codes(n);
    std::int8_t* c = codes.mutable_data();
    // The status enum is narrowed to int8 codes, which the method's docstring lists as 0 ok, 1
    // outside, 2 no data.
    for (py::ssize_t q = 0; q < n; ++q) c[q] = static_cast<std::int8_t>(st[static_cast<std::size_t>(q)]);
    return py::make_tuple(field, codes);
  }
  py::array_t<bool> ok(n);
  bool* okp = ok.mutable_data();
  // Only FieldStatus::ok maps to True; both outside and no data give False.
  for (py::ssize_t q = 0; q < n; ++q) okp[q] = st[static_cast<std::size_t>(q)] == grid3d::FieldStatus::ok;
  return py::make_tuple(field, ok);
}

}  // namespace

// The externally visible name for warn_extent_of; grid_read and grid_from_arrays above call it
// under this name.
void warn_extent(const PyGrid& pg) { warn_extent_of(pg); }

// The classic lookup at (N, 3) points on the core's workers (lookup_points checks the grid).
py::tuple grid_field(const PyGrid& pg, const py::object& points, const py::object& threads, bool plain) {
  // The classic lookup works on float32 points, unlike the accurate lookups, which use doubles.
  F32 pts = points_arg(points, "points");
  const int t = flpy::threads_arg(threads);
  const py::ssize_t n = pts.shape(0);
  py::array_t<float> field(std::vector<py::ssize_t>{n, 3});
  py::array_t<bool> ok(std::vector<py::ssize_t>{n});
  const float* in = pts.data();
  float* out = field.mutable_data();
  bool* okp = ok.mutable_data();
  // `plain` selects the one-point-at-a-time reference path, which _testing.lookup_plain requests
  // with a single thread.
  flpy::without_gil([&] { grid3d::lookup_points(pg.grid, n, in, out, okp, t, plain); }, n);
  return py::make_tuple(field, ok);
}

namespace {

// The exact field (N, 3) and flux function (N,) of a sample model at (N, 3) points, in double.
py::array_t<double> analytic(const std::string& model, const py::object& points, double bz, bool flux) {
  grid3d::SampleModel m;
  if (!grid3d::sample_model(model, m))
    throw std::invalid_argument("unknown sample model \"" + model + "\" (dipole, dipole_bz, dipole_ring)");
  // A non-finite bz is refused before any points are converted.
  if (!std::isfinite(bz)) throw std::invalid_argument("bz must be finite");
  py::array a = py::array::ensure(points);
  // The shape and dtype are checked before conversion, so bool, object or (N, 2) input gives one
  // ValueError message.
  if (!a || a.ndim() != 2 || a.shape(1) != 3 ||
      (a.dtype().kind() != 'f' && a.dtype().kind() != 'i' && a.dtype().kind() != 'u'))
    throw std::invalid_argument("points must be an (N, 3) array of real numbers");
  // F64 ensure converts integer and float input to the double array that the core reads.
  flpy::F64 pts = flpy::F64::ensure(a);
  const py::ssize_t n = pts.shape(0);
  // The flux function gives one value per point, shape (N,); the field gives (N, 3).
  py::array_t<double> out = flux ? py::array_t<double>(n) : py::array_t<double>(std::vector<py::ssize_t>{n, 3});
  const double* p = pts.data();
  double* o = out.mutable_data();
  flpy::without_gil([&] { grid3d::analytic_values(m, bz, p, n, flux, o); });
  return out;
}

}  // namespace

// The Grid class: construction, reading and the grid's shape.
py::class_<PyGrid> bind_grid(py::module_& m) {
  // The sample fields: their exact values and grids of them.
  m.def("analytic_field", [](const std::string& model, const py::object& points, double bz) {
          // Both module functions share analytic and differ only in the flux flag.
          return analytic(model, points, bz, false);
        }, py::arg("model"), py::arg("points"), py::arg("bz") = -10.0);
  m.def("flux_function", [](const std::string& model, const py::object& points, double bz) {
          return analytic(model, points, bz, true);
        }, py::arg("model"), py::arg("points"), py::arg("bz") = -10.0);
  // sample_grid's defaults match those of the Grid constructor: bz -10 and rint 1.
  m.def("sample_grid", &grid_sample, py::arg("model"), py::arg("n"), py::arg("bz") = py::float_(-10.0),
        py::arg("rint") = py::float_(1.0), py::arg("threads") = py::none());
  // The reference lookup, one point at a time, for the tests that compare the fast lookup with it;
  // reached as fieldlines._testing, never from the public functions.
  py::module_ testing = m.def_submodule("_testing", "The reference lookup, for the tests");
  // Fixes the thread count to one and selects the plain path, so its output can be compared with
  // Grid.field(method="classic").
  testing.def("lookup_plain", [](const PyGrid& g, const py::object& points) { return grid_field(g, points, py::int_(1), true); },
              "The reference lookup, one point at a time: (fields (N, 3) float32, ok (N,) bool).");
  return py::class_<PyGrid>(m, "Grid", R"doc(A gridded magnetic field model: field values at the points of a grid.

Grid(bx, by, bz, valid=None, lo=(-20, -20, -20), hi=(20, 20, 20), rint=1.0, *, frame="gsm",
     time=None, background="auto", scale=None, units=None)
    From three (nx, ny, nz) arrays (any real dtype and memory order; copied as 32-bit floats,
    point (i, j, k) at the centre of cell (i, j, k) of the box lo..hi).  valid: boolean mask of
    the points with data (default all).  rint: the classic lookup's radius (RE).
Grid(bx, by, bz, valid=None, x=..., y=..., z=..., ...)
    The same with the grid points' coordinates per axis (strictly increasing, at least 2 each):
    a stretched (rectilinear) grid, or a uniform one when each axis is evenly spaced.  The
    classic lookup and tracer need a uniform grid and refuse a stretched one (ValueError).
    Coordinates in RE; scale=f multiplies them (and lo, hi) by f, units="km" divides them by
    6371.2.  frame: "gsm", "sm", "gse" or "geo"; time: the grid's instant (numpy.datetime64,
    datetime or ISO text; None: unknown); background: "auto" (default), None, "library", "fit"
    or a moment (mx, my, mz) in nT RE^3, as set_background().
Grid.read(path, threads=None)
    A grid file as the program reads it.)doc")
      .def(py::init(&grid_from_arrays), py::arg("bx"), py::arg("by"), py::arg("bz"), py::arg("valid") = py::none(),
           py::arg("lo") = py::none(), py::arg("hi") = py::none(), py::arg("rint") = py::float_(1.0), py::kw_only(),
           py::arg("x") = py::none(), py::arg("y") = py::none(), py::arg("z") = py::none(),
           py::arg("scale") = py::none(), py::arg("units") = py::none(), py::arg("frame") = "gsm",
           py::arg("time") = py::none(), py::arg("background") = "auto")
      .def_static("read", &grid_read, py::arg("path"), py::arg("threads") = py::none(), py::arg("rint") = py::float_(1.0),
                  R"doc(Reads a grid file (header "nx ny nz nbvec", one record per point, Z fastest; box
-20..20 RE on each axis) as the program reads it.  OSError: the file cannot be opened; ValueError:
its header cannot be read or nbvec is not 4 or 7; MemoryError: the arrays cannot be had.  A record
that cannot be read, or an early end, stops the reading with the points read so far kept (as the
program does) and gives a GridReadWarning.  The program's progress lines are kept in
grid.read_report.)doc")
      .def_property_readonly("shape", [](const PyGrid& g) { return py::make_tuple(g.grid.nx(), g.grid.ny(), g.grid.nz()); })
      .def_property_readonly("lo", [](const PyGrid& g) {
        // lo, hi and cell come from the core layout, so they are defined for axis-built grids as
        // well as box grids.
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
        // nbvec is 0 for grids not read from a file, shown as None.
        if (g.nbvec == 0) return py::none();
        return py::int_(g.nbvec);
      }, "Values per point of the grid file (4 or 7); None for a grid not read from a file.")
      .def_property_readonly("read_report", [](const PyGrid& g) { return g.report; },
                             "The program's console lines of reading the file (empty for other grids).");
}

// The Grid's lookups, frame, instant and background.
void bind_grid_field(py::class_<PyGrid>& c) {
  c.def("field", [](const PyGrid& g, const py::object& points, const std::string& method, const py::object& threads,
                       bool status) {
             // The method is parsed before the empty check, so an unknown method raises ValueError
             // even on an empty grid.
             const grid3d::Method m = grid3d::parse_method(method);
             if (g.grid.empty()) throw std::invalid_argument("the grid is empty");
             if (m == grid3d::Method::classic) {
               // The classic lookup yields only the bool mask, so status codes are refused for it.
               if (status) throw std::invalid_argument("status=True is for the methods linear and cubic");
               return grid_field(g, points, threads, false);
             }
             // Linear and cubic lookups go through the double-precision path, which subtracts the
             // background before interpolating and adds it back at the point.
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

set_background("auto")             the default of every grid: a fitted dipole (and uniform field)
                                   kept apart when it explains the grid's innermost data (within
                                   5 RE of the origin, residual at most 5 % of the field over a
                                   1 RE shell, the dipole stronger there than the uniform part),
                                   else none; decided on first use, the decision and its reason
                                   in grid.background ("auto", "decision")
set_background(None)               none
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
                             "r_max (RE), rms and rms_field (nT: the misfit and the field over the points used); "
                             "decided by \"auto\" also auto=True and decision (why kept or not; kind \"none\" with "
                             "the fit that was turned down).")
      .def("to_arrays", &grid_arrays, "(bx, by, bz, valid): copies of the grid's values as (nx, ny, nz) arrays.")
      .def("__repr__", [](const PyGrid& g) {
        // Shows the sizes and the source text set when the grid was made, e.g. "<fieldlines.Grid
        // 64x64x64 from sample dipole>".
        return "<fieldlines.Grid " + std::to_string(g.grid.nx()) + "x" + std::to_string(g.grid.ny()) + "x" +
               std::to_string(g.grid.nz()) + " from " + g.source + ">";
      });

}

}  // namespace flbind
