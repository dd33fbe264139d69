// The fieldlines binding: line files and line arrays.
#include "binding.hpp"

namespace flbind {

// The arrays of the package's Lines: points, field, offsets, seed_index, half_lengths (the
// half-line along the field first), stops.  half_lengths is -1 where the core does not know it.
py::dict lines_dict(tracekv::Lines&& l) {
  if (l.length.size() != l.seed_index.size()) tracekv::fill_lengths(l);
  const py::ssize_t L = static_cast<py::ssize_t>(l.size());
  const py::ssize_t M = static_cast<py::ssize_t>(l.point_count());
  py::array_t<std::int32_t> half(std::vector<py::ssize_t>{L, 2});
  py::array_t<std::int8_t> stops(std::vector<py::ssize_t>{L, 2});
  std::int32_t* h = half.mutable_data();
  std::int8_t* s = stops.mutable_data();
  for (py::ssize_t k = 0; k < L; ++k) {
    h[2 * k] = l.lm[static_cast<std::size_t>(k)];
    h[2 * k + 1] = l.lp[static_cast<std::size_t>(k)];
    s[2 * k] = tracekv::stop_code(static_cast<tracekv::HalfLineEnd>(l.end_minus[static_cast<std::size_t>(k)]));
    s[2 * k + 1] = tracekv::stop_code(static_cast<tracekv::HalfLineEnd>(l.end_plus[static_cast<std::size_t>(k)]));
  }
  py::dict d;
  d["points"] = take(std::move(l.points), {M, 3});
  d["field"] = take(std::move(l.field), {M, 3});
  d["offsets"] = take(std::move(l.offsets), {L + 1});
  d["seed_index"] = take(std::move(l.seed_index), {L});
  d["half_lengths"] = half;
  d["stops"] = stops;
  d["length"] = take(std::move(l.length), {L});
  return d;
}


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

namespace {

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

// Length (RE) of each line of the arrays: the sum of the distances between consecutive points.
py::array_t<double> polyline_lengths(const py::object& points_o, const py::object& offsets_o) {
  F32 pts = points_arg(points_o, "points");
  I64 off = I64::ensure(offsets_o);
  if (!off || off.ndim() != 1 || off.shape(0) < 1)
    throw std::invalid_argument("offsets must be a 1-d array of at least one element");
  const std::int64_t L = off.shape(0) - 1;
  std::vector<double> len(static_cast<std::size_t>(L));
  flpy::without_gil([&] { tracekv::polyline_lengths(pts.data(), pts.shape(0), off.data(), L, len.data()); });
  return take(std::move(len), {static_cast<py::ssize_t>(L)});
}

// Where each line of a file splits at its seed point, and its seed: (half (L, 2), seed_index (L,)).
py::tuple split_at_seeds(const py::object& points_o, const py::object& offsets_o) {
  F32 pts = points_arg(points_o, "points");
  I64 off = flpy::to_array<std::int64_t>(offsets_o);
  if (!off || off.ndim() != 1 || off.shape(0) < 1)
    throw std::invalid_argument("offsets must be a 1-d array of at least one element");
  const std::int64_t L = off.shape(0) - 1;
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
  flpy::without_gil([&] { tracekv::match_seeds(p, n, o); });
  return out;
}

// The file's text of the lines, in memory (small sets: the writer below is the one for files).
py::bytes format_lines(const py::object& points_o, const py::object& field_o, const py::object& offsets_o) {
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
    lines = flpy::without_gil([&] { return tracekv::parse_lines(text, 1); });
  } catch (const tracekv::LinesFileError& e) {
    raise_lines_error(e, "<data>");
  }
  return lines_dict(std::move(lines));
}

// The lines' file at path under the policy "user" (refuse what would not fit) or "program"
// (asterisks, as the program writes): the core's write_line_file.
void write_lines(const py::object& path_o, const py::object& points_o, const py::object& field_o,
                 const py::object& offsets_o, const py::object& threads_o, const std::string& policy) {
  const std::string path = flpy::path_arg(path_o, "path");
  const int threads = flpy::threads_arg(threads_o);
  const tracekv::WritePolicy pol = tracekv::parse_write_policy(policy);
  const BlockArrays a = block_arrays(points_o, field_o, offsets_o);
  flpy::without_gil([&] {
    tracekv::write_line_file(path, a.points.data(), a.field.data(), a.offsets.data(), a.L, threads, pol);
  });
}

// The one writer of whole files for the package's writers that open files themselves (VTK,
// matplotlib): `with _AtomicFile(path) as tmp:` gives the temporary file's name; the file is
// renamed over the target when the block ends normally and removed when it raises.
struct PyAtomicFile {
  std::unique_ptr<flcommon::AtomicFile> file;
  std::string path;
};

PyAtomicFile atomic_open(const py::object& path_o) {
  PyAtomicFile f;
  f.path = flpy::path_arg(path_o, "path");
  f.file = std::make_unique<flcommon::AtomicFile>(f.path);
  return f;
}

}  // namespace

void bind_lines(py::module_& m) {
  py::class_<PyAtomicFile>(m, "_AtomicFile", "A file written whole or not at all (see the package's writers).")
      .def(py::init(&atomic_open), py::arg("path"))
      .def("__enter__", [](PyAtomicFile& f) {
        if (!f.file || !f.file->open()) throw std::invalid_argument("the file \"" + f.path + "\" is closed");
        return f.file->temp_path();
      })
      .def("__exit__", [](PyAtomicFile& f, const py::object& type, const py::object&, const py::object&) {
        if (!f.file) return false;
        if (type.is_none()) {
          flpy::without_gil([&] { f.file->commit(); });
        } else {
          f.file->abandon();
        }
        f.file.reset();
        return false;
      })
      .def_property_readonly("target", [](const PyAtomicFile& f) { return f.file ? f.file->target() : f.path; });
  m.def("read_lines", &read_lines, py::arg("path"), py::arg("threads") = py::none());
  m.def("polyline_lengths", &polyline_lengths, py::arg("points"), py::arg("offsets"));
  m.def("format_lines", &format_lines, py::arg("points"), py::arg("field"), py::arg("offsets"));
  m.def("parse_lines", &parse_lines, py::arg("data"));
  m.def("split_at_seeds", &split_at_seeds, py::arg("points"), py::arg("offsets"));
  m.def("match_seeds", &match_seeds, py::arg("points"));
  m.def("write_lines", &write_lines, py::arg("path"), py::arg("points"), py::arg("field"), py::arg("offsets"),
        py::arg("threads") = py::none(), py::kw_only(),
        py::arg("policy") = flcommon::name_in(tracekv::kWritePolicyNames, tracekv::WritePolicy::user));
}

}  // namespace flbind
