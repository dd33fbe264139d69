// The fieldlines binding: tracing (trace, sweep, the program's seeds and naming, the sample fields).
#include "binding.hpp"

namespace flbind {

namespace {

// An optional real setting: None -> none.
std::optional<double> opt_real(const py::object& o, const char* name) {
  // None maps to an empty optional, so the option stays unset in TraceOptions rather than taking a
  // number.
  if (o.is_none()) return std::nullopt;
  return flpy::real_arg(o, name);
}

// The core's trace request (trace_KV/trace_request.hpp) with its arguments converted; the result's
// arrays, the work per line and in total, and each seed's status.
py::dict trace(const PyGrid& pg, const py::object& seeds_o, const std::string& direction, const std::string& method,
               const py::object& r_inner_o, const py::object& max_points_o, const py::object& tol_o, const py::object& max_step_o,
               const py::object& min_step_o, const py::object& max_length_o, const py::object& threads,
               const py::object& carry_step_o) {
  // r_inner, carry_step and method are converted before the empty-grid check, so a bad method name
  // is reported even for an empty grid.
  tracekv::TraceOptions o;
  o.r_inner = flpy::real_arg(r_inner_o, "r_inner");
  o.carry_step = flpy::bool_arg(carry_step_o, "carry_step");
  o.method = grid3d::parse_method(method);
  if (pg.grid.empty()) throw std::invalid_argument("the grid is empty");
  const flpy::F64 seeds = points_arg<double>(seeds_o, "seeds");
  o.direction = tracekv::parse_direction(direction);
  o.threads = flpy::threads_arg(threads);
  o.tol = opt_real(tol_o, "tol");
  o.max_step = opt_real(max_step_o, "max_step");
  o.min_step = opt_real(min_step_o, "min_step");
  o.max_length = opt_real(max_length_o, "max_length");
  // The bounds span all of long long, so int_arg only checks that max_points is a whole number;
  // when None, the option keeps its TraceOptions value.
  if (!max_points_o.is_none())
    o.max_points = flpy::int_arg(max_points_o, "max_points", std::numeric_limits<long long>::min(),
                                 std::numeric_limits<long long>::max(), "a whole number");
  const std::int64_t n = seeds.shape(0);
  // The GIL is released while tracing; seeds stays referenced by this frame, so its data pointer
  // is valid throughout.
  tracekv::TraceResult r = flpy::without_gil([&] { return tracekv::trace(pg.grid, seeds.data(), n, o); });
  // L counts the traced lines, not the seeds: per-line arrays are sized L, while seed_status below
  // keeps one entry per seed, n.
  const py::ssize_t L = static_cast<py::ssize_t>(r.lines.size());
  py::dict out = lines_dict(std::move(r.lines));
  // The seeds as the tracer took them: 32-bit for classic, 64-bit as given for linear and cubic.
  out["seeds"] = o.method == grid3d::Method::classic ? py::object(F32::ensure(seeds)) : py::object(seeds.attr("copy")());
  out["steps_accepted"] = take(std::move(r.steps_accepted), {L});
  out["steps_rejected"] = take(std::move(r.steps_rejected), {L});
  out["evaluations"] = take(std::move(r.evaluations), {L});
  out["seed_status"] = take(std::move(r.seed_status), {static_cast<py::ssize_t>(n)});
  // Totals are summed over all lines and stored as plain Python numbers, not arrays.
  py::dict totals;
  totals["steps_accepted"] = r.total.accepted;
  totals["steps_rejected"] = r.total.rejected;
  totals["evaluations"] = r.total.evaluations;
  out["totals"] = totals;
  return out;
}

// sweep_seeds returns flat x, y, z triples; they are reshaped to n rows of three.
py::array_t<float> program_seeds() {
  std::vector<float> s = tracekv::sweep_seeds();
  const py::ssize_t n = static_cast<py::ssize_t>(s.size() / 3);
  return take(std::move(s), {n, 3});
}

// Traces the program's own seed set over the grid; the result has the lines_dict layout plus the
// seeds, fetched again through program_seeds.
py::dict sweep(const PyGrid& pg, const py::object& threads) {
  if (pg.grid.empty()) throw std::invalid_argument("the grid is empty");
  const int t = flpy::threads_arg(threads);
  tracekv::Lines lines = flpy::without_gil([&] { return tracekv::sweep(pg.grid, t); });
  py::dict out = lines_dict(std::move(lines));
  out["seeds"] = program_seeds();
  return out;
}

}  // namespace

// Python defaults are taken from the core's constants and name tables, so the keyword defaults
// follow them.
void bind_tracing(py::module_& m) {
  m.def("trace", &trace, py::arg("grid"), py::arg("seeds"),
        py::arg("direction") = flcommon::name_in(tracekv::kDirectionNames, tracekv::kDefaultDirection),
        py::arg("method") = grid3d::method_name(tracekv::kDefaultMethod),
        py::arg("r_inner") = py::float_(tracekv::kDefaultRInner), py::arg("max_points") = py::none(),
        py::arg("tol") = py::none(), py::arg("max_step") = py::none(), py::arg("min_step") = py::none(),
        py::arg("max_length") = py::none(), py::arg("threads") = py::none(), py::arg("carry_step") = py::bool_(false));
  m.def("sweep", &sweep, py::arg("grid"), py::arg("threads") = py::none());
  m.def("program_seeds", &program_seeds);
  m.def("output_name", &flxz::output_file_name, py::arg("name"),
        "The program's output file name for a grid file name (no folder): \"FL_\" + character 6 + \"XZ\" + "
        "the name from character 10 on.");
  // Returns None when derive_names rejects the name; otherwise the output name is trimmed, and kp
  // becomes a one-character string.
  m.def("grid_name_fields", [](const std::string& name) -> py::object {
    flxz::GridNames n;
    if (!flxz::derive_names(name, n)) return py::none();
    py::dict d;
    d["output"] = std::string(flcommon::text_trim(std::string_view(n.flfile)));
    d["dta"] = n.dta;
    d["kp"] = std::string(1, n.ckp);
    return d;
  }, py::arg("name"), "The program's output path and the name's echoed fields (dta, kp) for a grid file name.");
}

}  // namespace flbind
