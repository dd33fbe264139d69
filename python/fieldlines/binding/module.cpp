// The fieldlines binding: the module: its errors, vocabularies and subjects.
#include "binding.hpp"

namespace flbind {

namespace {
__extension__ typedef __int128 wide_int;  // products of a datetime64's count and unit

// The instants the package holds: 0001-01-01T00:00:00 .. 9999-12-31T23:59:59 (ISO 8601's four-digit
// years), as whole seconds since 1970.
constexpr std::int64_t kFirstInstant = -62135596800;
constexpr std::int64_t kLastInstant = 253402300799;

// Whole seconds since 1970 of a datetime64 scalar (rounded down), or none when it lies outside
// kFirstInstant..kLastInstant: its count and unit read as they are stored, the product formed in
// 128 bits, so that no unit or count wraps around.
std::optional<std::int64_t> datetime_seconds(const py::object& np, const py::object& d) {
  const py::tuple unit = np.attr("datetime_data")(d.attr("dtype"));
  const std::string u = py::cast<std::string>(unit[0]);
  const wide_int step = py::cast<std::int64_t>(unit[1]);
  const wide_int count = static_cast<wide_int>(py::cast<std::int64_t>(d.attr("astype")("int64"))) * step;
  wide_int s = 0;
  if (u == "Y" || u == "M") {
    // Calendar units: the month count since 1970-01 to the first day of that month.
    const wide_int months = u == "Y" ? count * 12 : count;
    if (months < -1969 * 12 || months > (9999 - 1970) * 12 + 11) return std::nullopt;
    std::int64_t y = 1970 + static_cast<std::int64_t>(months >= 0 ? months / 12 : -((-months + 11) / 12));
    const std::int64_t m = static_cast<std::int64_t>(months - (y - 1970) * 12) + 1;
    // Days from 1970-01-01 to y-m-01 in the proleptic Gregorian calendar.
    const std::int64_t yy = m <= 2 ? y - 1 : y;
    const std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    const std::int64_t yoe = yy - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    s = static_cast<wide_int>(era * 146097 + doe - 719468) * 86400;
  } else {
    static const std::pair<const char*, std::int64_t> kCoarse[] = {
        {"W", 604800}, {"D", 86400}, {"h", 3600}, {"m", 60}, {"s", 1}};
    static const std::pair<const char*, std::int64_t> kFine[] = {
        {"ms", 1000}, {"us", 1000000}, {"ns", 1000000000}, {"ps", 1000000000000},
        {"fs", 1000000000000000}, {"as", 1000000000000000000}};
    bool known = false;
    for (const auto& [name, f] : kCoarse)
      if (u == name) s = count * f, known = true;
    for (const auto& [name, f] : kFine)
      if (u == name) s = (count >= 0 ? count : count - (f - 1)) / f, known = true;  // rounded down
    if (!known) throw std::invalid_argument("time: a datetime64 of unit \"" + u + "\" is not an instant");
  }
  if (s < kFirstInstant || s > kLastInstant) return std::nullopt;
  return static_cast<std::int64_t>(s);
}
}  // namespace

// An instant as whole seconds since 1970 (UTC), the one reading of instants for the package:
// None -> none; numpy.datetime64 (any unit; finer ones rounded down to the second), datetime, or
// ISO 8601 text (bytes as Latin-1; blanks around it and a trailing "Z" dropped).  ValueError for
// anything else and for an instant outside years 1..9999 (never wrapped around into range); NaT
// and empty text are refused too, unless missing_ok (then none).
std::optional<std::int64_t> time_arg(const py::object& t, bool missing_ok) {
  if (t.is_none()) return std::nullopt;
  py::object v = t;
  bool text = false;
  if (PyBytes_Check(v.ptr())) v = v.attr("decode")("latin-1");
  if (PyUnicode_Check(v.ptr())) {
    std::string s = py::cast<std::string>(v);
    const std::size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) s.pop_back();
    if (s.empty()) {
      if (missing_ok) return std::nullopt;
      throw std::invalid_argument("time must be an instant, not empty text");
    }
    v = py::str(s);
    text = true;
  }
  py::module_ np = py::module_::import("numpy");
  py::object d;
  try {
    // A datetime64 (or text, in the unit it is written to) keeps its own unit: converting it to
    // seconds here could wrap around; anything else (a datetime) is taken in seconds.
    const bool dt64 = py::hasattr(v, "dtype") && py::str(v.attr("dtype").attr("kind")).equal(py::str("M"));
    d = text || dt64 ? np.attr("datetime64")(v) : np.attr("datetime64")(v, "s");
  } catch (py::error_already_set&) {
    throw std::invalid_argument("time must be None or an instant: expected an ISO instant such as 2005-03-05T20:36, "
                                "a numpy.datetime64 or a datetime, got " + std::string(py::repr(t)));
  }
  if (py::bool_(np.attr("isnat")(d))) {
    if (missing_ok) return std::nullopt;
    throw std::invalid_argument("time must be an instant, not NaT");
  }
  const std::optional<std::int64_t> s = datetime_seconds(np, d);
  if (!s)
    throw std::invalid_argument("time " + std::string(py::repr(t)) +
                                " lies outside the instants that can be held (0001-01-01T00:00:00 .. "
                                "9999-12-31T23:59:59)");
  return s;
}

py::object time_value(const std::optional<std::int64_t>& t) {
  if (!t) return py::none();
  return py::module_::import("numpy").attr("datetime64")(py::int_(*t), "s");
}

namespace {
// The package's stop reasons (Lines.stops codes) as the core numbers and names them.
py::tuple stop_reasons() { return names_tuple(tracekv::kStopReasons); }
}  // namespace

// The vocabularies: every enumeration's names from the core's one table of it, as plain tuples
// (names by code) and dicts (code by name), and the one reading of instants.
void bind_vocabularies(py::module_& m) {
  m.attr("STOP_REASONS") = stop_reasons();
  py::dict stop_codes;
  for (int c = 0; c < tracekv::kStopReasonCount; ++c) stop_codes[py::str(tracekv::kStopReasons[c].name)] = c;
  m.attr("STOP_CODES") = stop_codes;
  m.attr("METHODS") = names_tuple(grid3d::kMethodNames);
  m.attr("DIRECTIONS") = names_tuple(tracekv::kDirectionNames);
  m.attr("FIELD_STATUS") = names_tuple(grid3d::kFieldStatusNames);
  m.attr("BACKGROUND_KINDS") = names_tuple(grid3d::kBackgroundKindNames);
  m.attr("SAMPLE_MODELS") = names_tuple(grid3d::kSampleModelNames);
  m.attr("SEED_STATUS") = names_tuple(tracekv::kSeedStatusNames);
  m.attr("TOPOLOGY_CODES") = names_dict(tracekv::kTopologyNames);
  m.attr("WRITE_POLICIES") = names_tuple(tracekv::kWritePolicyNames);
  {
    const tracekv::TraceParams classic;
    const tracekv::AccurateParams accurate;
    py::dict d, c, a;
    d["method"] = grid3d::method_name(tracekv::kDefaultMethod);
    d["direction"] = flcommon::name_in(tracekv::kDirectionNames, tracekv::kDefaultDirection);
    d["r_inner"] = tracekv::kDefaultRInner;
    c["tol"] = tracekv::kClassicTol;
    c["max_points"] = classic.max_points;
    a["tol"] = accurate.tol;
    a["max_step"] = py::none();  // one cell of the grid
    a["min_step"] = accurate.min_step;
    a["max_length"] = accurate.max_length;
    a["max_points"] = accurate.max_points;
    d["classic"] = c;
    d["accurate"] = a;
    m.attr("TRACE_DEFAULTS") = d;
  }
  py::list frames;
  for (const dededudo::Frame f : grid3d::kGridFrames) frames.append(py::str(dededudo::frame_name(f)));
  m.attr("FRAMES") = py::tuple(frames);
  m.attr("DEFAULT_FRAME") = frames[0];
  m.def("instant_seconds", [](const py::object& t, bool missing_ok) -> py::object {
          const std::optional<std::int64_t> s = time_arg(t, missing_ok);
          if (!s) return py::none();
          return py::int_(*s);
        }, py::arg("time"), py::kw_only(), py::arg("missing_ok") = false,
        R"doc(An instant as whole seconds since 1970-01-01T00:00:00 UTC (int), or None for None.

numpy.datetime64 (any unit; finer ones rounded down to the second), datetime, or ISO 8601 text
(str or bytes; blanks around it and a trailing "Z" dropped).  ValueError for anything else, for
NaT and for empty text; with missing_ok=True NaT and empty text give None (an instant not stated).)doc");
}

void register_errors(py::module_& m) {
  flpy::register_exceptions(m);
  // A grid that cannot be had outside the reader (from arrays, a sample): its allocation failing
  // is a MemoryError, as everywhere.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const grid3d::GridError& e) {
      PyObject* type = e.kind() == grid3d::GridError::Kind::allocation ? PyExc_MemoryError
                       : e.kind() == grid3d::GridError::Kind::open     ? PyExc_OSError
                                                                       : PyExc_ValueError;
      PyErr_SetString(type, e.what());
    } catch (const grid3d::FileCutError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::system_error& e) {
      PyObject* args = Py_BuildValue("(is)", e.code().value(), e.what());
      if (args != nullptr) {
        PyErr_SetObject(PyExc_OSError, args);
        Py_DECREF(args);
      }
    }
  });

  g_read_warning = PyErr_NewExceptionWithDoc(
      "fieldlines.GridReadWarning",
      "A grid file with a record that cannot be read or with fewer records than its header says; "
      "the grid keeps what was read, as the program does.",
      PyExc_UserWarning, nullptr);
  m.add_object("GridReadWarning", py::handle(g_read_warning));
}

}  // namespace flbind

void bind_ionosphere(pybind11::module_& m);  // ionosphere.cpp
void bind_block_grid(pybind11::module_& m);  // block_grid.cpp

PYBIND11_MODULE(_fieldlines, m) {
  m.doc() = "Field lines of gridded magnetic field models (binding module of fieldlines)";
  using namespace flbind;
  register_errors(m);
  bind_vocabularies(m);
  py::class_<PyGrid> grid = bind_grid(m);
  bind_grid_field(grid);
  bind_tracing(m);
  bind_lines(m);
  bind_topology(m);
  bind_readers(m);
  bind_ionosphere(m);
  bind_block_grid(m);
}

