// The fieldlines binding of block grids (read_3D_grid/block_grid.hpp): the grid built from its
// description and tree, its cells put from arrays or straight from a file's records, its field at
// points, and lines traced on it by the accurate tracer.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "binding_support.hpp"
#include "read_3D_grid/background.hpp"
#include "read_3D_grid/block_grid.hpp"
#include "trace_KV/accurate.hpp"
#include "trace_KV/block_source.hpp"
#include "trace_KV/lines.hpp"

namespace py = pybind11;

namespace flbind {
// The Lines of a call as the binding's dict (the tracing binding's one conversion, binding/lines.cpp).
py::dict lines_dict(tracekv::Lines&& l);
}  // namespace flbind

namespace {

using flpy::F64;

// Holds the core grid together with three attributes that Python reads and writes: frame (default
// "gsm"), time (default None) and source. The only constructor moves a finished BlockGrid in, so
// each PyBlockGrid owns its grid.
struct PyBlockGrid {
  explicit PyBlockGrid(grid3d::BlockGrid&& g) : grid(std::move(g)) {}
  grid3d::BlockGrid grid;
  std::string frame = "gsm";
  py::object time = py::none();
  std::string source;
};

// Arrays converted with these flags are C-contiguous arrays of T; input of another dtype is cast,
// so a float32 or integer array comes out as T.
template <typename T>
using Arr = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Casts any Python sequence of numbers to doubles through the pybind11 STL caster and insists on
// exactly three; a list of two or four numbers is refused with the argument's name in the message.
std::array<double, 3> three(const py::object& o, const char* what) {
  const std::vector<double> v = py::cast<std::vector<double>>(o);
  if (v.size() != 3) throw std::invalid_argument(std::string(what) + " must be three numbers");
  return {v[0], v[1], v[2]};
}

// Builds the core's layout L and tree T from Python values and constructs the grid from them.
// Every check of the numbers themselves (positive sizes, a consistent tree) is left to the
// BlockGrid constructor and parse_block_geometry.
std::unique_ptr<PyBlockGrid> make(const py::object& block_size, const py::object& roots, const std::string& geometry,
                                  const py::object& lo, const py::object& hi, const py::object& tree_o, int n_dim,
                                  const py::object& ratio, const py::object& tree_roots, const py::object& lnr_table,
                                  double r_body) {
  grid3d::BlockLayout L;
  grid3d::BlockTree T;
  // When tree_roots is None the layout's roots are reused for the tree, so the two differ only
  // when the caller passes both.
  const std::array<double, 3> bs = three(block_size, "block_size"), rt = three(roots, "roots"),
                              l = three(lo, "lo"), h = three(hi, "hi"), ra = three(ratio, "ratio"),
                              tr = three(tree_roots.is_none() ? roots : tree_roots, "tree_roots");
  for (int d = 0; d < 3; ++d) {
    // Sizes, roots and ratios arrive as doubles and are truncated to int32, so 4.7 becomes 4; lo
    // and hi keep their fractions.
    L.block_size[d] = static_cast<std::int32_t>(bs[static_cast<std::size_t>(d)]);
    L.roots[d] = static_cast<std::int32_t>(rt[static_cast<std::size_t>(d)]);
    L.lo[d] = l[static_cast<std::size_t>(d)];
    L.hi[d] = h[static_cast<std::size_t>(d)];
    T.ratio[d] = static_cast<std::int32_t>(ra[static_cast<std::size_t>(d)]);
    T.roots[d] = static_cast<std::int32_t>(tr[static_cast<std::size_t>(d)]);
  }
  L.geometry = grid3d::parse_block_geometry(geometry);
  // Without a table, L keeps whatever lnr_table its own default gives.
  if (!lnr_table.is_none()) L.lnr_table = py::cast<std::vector<double>>(lnr_table);
  L.r_body = r_body;
  // The tree is taken as a contiguous int32 array and flattened in row-major order. For example, a
  // (10, 7) array gives n_info 7 and 70 integers, node after node.
  Arr<std::int32_t> info = flpy::to_array<std::int32_t>(tree_o);
  if (!info || info.ndim() != 2) throw std::invalid_argument("tree: expected an (nodes, nInfo) array of integers");
  T.n_dim = n_dim;
  T.n_info = static_cast<std::int32_t>(info.shape(1));
  T.info.assign(info.data(), info.data() + info.size());
  // The grid is moved into the PyBlockGrid, and the unique_ptr hands ownership to pybind11's
  // py::init.
  auto g = std::unique_ptr<PyBlockGrid>(new PyBlockGrid(grid3d::BlockGrid(L, T)));
  return g;
}

// Converts the six columns to contiguous arrays of T and checks that each is 1-D and as long as
// the one before it; n starts at -1 so the first column only sets the length. The converted arrays
// live in a for the whole core call, so the raw pointers stay valid while the GIL is released.
// Empty columns give n = 0 and still reach the core.
template <typename T>
void put_as(PyBlockGrid& g, const py::object cols[6], std::int64_t first) {
  Arr<T> a[6];
  std::int64_t n = -1;
  for (int k = 0; k < 6; ++k) {
    a[k] = flpy::to_array<T>(cols[k]);
    if (!a[k] || a[k].ndim() != 1) throw std::invalid_argument("put_cells: expected six 1-D arrays");
    if (n >= 0 && a[k].shape(0) != n) throw std::invalid_argument("put_cells: the arrays differ in length");
    n = a[k].shape(0);
  }
  flpy::without_gil([&] {
    g.grid.put_cells(n, a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(), a[5].data(), first);
  });
}

// Chooses float only when every column already is a float32 NumPy array. A list, a failed
// conversion or a single float64 column sends all six through the double path. For example,
// float32 x, y, z with float64 bx are all read as float64.
void put_cells(PyBlockGrid& g, const py::object& x, const py::object& y, const py::object& z, const py::object& bx,
               const py::object& by, const py::object& bz, std::int64_t first) {
  const py::object cols[6] = {x, y, z, bx, by, bz};
  bool all_f32 = true;
  for (const py::object& c : cols) {
    py::array a = py::array::ensure(c);
    all_f32 = all_f32 && a && a.dtype().is(py::dtype::of<float>());
  }
  if (all_f32) {
    put_as<float>(g, cols, first);
  } else {
    put_as<double>(g, cols, first);
  }
}

// Field at points with the GIL released. Points may be (N, 3) or a single 3-vector; a single point
// comes back as a (3,) row and a scalar flag instead of arrays.
py::tuple field(const PyBlockGrid& g, const py::object& points, const py::object& method, const py::object& threads_o,
                bool status) {
  // The accurate methods' names are taken (a grid's callers pass them); both mean the block grid's rule.
  if (!method.is_none() && grid3d::parse_method(py::cast<std::string>(method)) == grid3d::Method::classic)
    throw std::invalid_argument("a block grid has no classic lookup (its field is the continuous interpolation)");
  // The points are converted to contiguous float64 before their shape is checked, so lists of
  // lists are accepted.
  F64 p = flpy::to_array<double>(points);
  if (!p || !((p.ndim() == 2 && p.shape(1) == 3) || (p.ndim() == 1 && p.shape(0) == 3)))
    throw std::invalid_argument("points: expected an (N, 3) array of positions (RE)");
  const bool single = p.ndim() == 1;
  // A flat (3,) input counts as one point; its three values sit at pp exactly as one row of an (N,
  // 3) array would.
  const std::int64_t n = single ? 1 : p.shape(0);
  const int threads = flpy::threads_arg(threads_o);
  // The output is a new (N, 3) array that the core fills in place along with one status per point
  // in st.
  py::array_t<double> b(std::vector<py::ssize_t>{static_cast<py::ssize_t>(n), 3});
  std::vector<grid3d::FieldStatus> st(static_cast<std::size_t>(n));
  double* bp = b.mutable_data();
  const double* pp = p.data();
  flpy::without_gil([&] { grid3d::block_field_points(g.grid, pp, n, bp, st.data(), threads); }, n);
  py::array_t<std::int8_t> code(static_cast<py::ssize_t>(n));
  py::array_t<bool> ok(static_cast<py::ssize_t>(n));
  // Status codes are stored as int8, and ok is true only where the code equals FieldStatus::ok.
  // Both arrays are filled after the GIL is back.
  for (std::int64_t q = 0; q < n; ++q) {
    code.mutable_data()[q] = static_cast<std::int8_t>(st[static_cast<std::size_t>(q)]);
    ok.mutable_data()[q] = st[static_cast<std::size_t>(q)] == grid3d::FieldStatus::ok;
  }
  // status=True returns the codes, otherwise the booleans; both come from the same st.
  py::object out = b, flag = status ? py::object(code) : py::object(ok);
  if (single) {
    // Indexing with 0 turns the (1, 3) result into its one row, and the flag array into its one
    // element.
    out = b[py::int_(0)];
    flag = flag[py::int_(0)];
  }
  return py::make_tuple(out, flag);
}

// Per point: the leaf's level (-1 outside) and the narrowest side of its cell (RE).
py::tuple leaves(const PyBlockGrid& g, const py::object& points) {
  // Unlike field, only an (N, 3) array is accepted here. The lookup runs point by point with the
  // GIL held.
  F64 p = flpy::to_array<double>(points);
  if (!p || p.ndim() != 2 || p.shape(1) != 3) throw std::invalid_argument("points: expected an (N, 3) array");
  const py::ssize_t n = p.shape(0);
  py::array_t<std::int32_t> level(n);
  py::array_t<double> size(n);
  for (py::ssize_t q = 0; q < n; ++q) {
    level.mutable_data()[q] = g.grid.leaf_level(p.data() + 3 * q);
    size.mutable_data()[q] = g.grid.cell_size(p.data() + 3 * q);
  }
  return py::make_tuple(level, size);
}

// One row per cell in the core's cell order: the core writes the three coordinates of cell s at
// offset 3 * s. The loop runs with the GIL released.
py::array_t<double> centres(const PyBlockGrid& g) {
  const std::int64_t n = g.grid.cell_count();
  py::array_t<double> c(std::vector<py::ssize_t>{static_cast<py::ssize_t>(n), 3});
  double* cp = c.mutable_data();
  flpy::without_gil([&] {
    for (std::int64_t s = 0; s < n; ++s) g.grid.centre(s, cp + 3 * s);
  });
  return c;
}

// Same layout as centres, but the core writes each cell's field vector instead of its centre.
py::array_t<double> cell_fields(const PyBlockGrid& g) {
  const std::int64_t n = g.grid.cell_count();
  py::array_t<double> c(std::vector<py::ssize_t>{static_cast<py::ssize_t>(n), 3});
  double* cp = c.mutable_data();
  flpy::without_gil([&] {
    for (std::int64_t s = 0; s < n; ++s) g.grid.cell_field(s, cp + 3 * s);
  });
  return c;
}

// The longest step of a trace when none is given: the widest cell of the grid (steps are then held
// to the cell each starts in).
double widest_cell(const grid3d::BlockGrid& g) {
  const grid3d::BlockLayout& L = g.layout();
  double w = 0.0;
  for (int d = 0; d < 3; ++d) {
    // Width of a root-level cell along axis d: the axis span over roots times block_size. For
    // example, lo -100, hi 100, 4 roots and block size 8 give 200 / 32 = 6.25.
    const double h = (L.hi[d] - L.lo[d]) / (static_cast<double>(L.roots[d]) * L.block_size[d]);
    // On a cartesian grid h is already a length. For other geometries it is scaled by the upper x
    // bound of the lookup box, and the largest of the three axes is kept.
    w = std::max(w, L.geometry == grid3d::BlockGeometry::cartesian ? h : h * g.box().hi[0]);
  }
  return w;
}

// Traces lines on a block grid with the accurate tracer. The seeds are checked and the direction
// parsed, then the step parameters are filled in. The trace runs with the GIL released, and the
// core's Lines are turned into the package's dict.
py::dict trace(const PyBlockGrid& g, const py::object& seeds_o, const std::string& direction, double r_inner,
               const py::object& max_points, const py::object& tol, const py::object& max_step,
               const py::object& min_step, const py::object& max_length, const py::object& threads_o) {
  bool single = false;
  flpy::F32 seeds = flpy::vectors3(seeds_o, "seeds", single);
  const std::int64_t n = single ? 1 : seeds.shape(0);
  const std::int64_t bad = flpy::first_non_finite(seeds.data(), 3 * n);
  // first_non_finite returns an index into the flat array of 3 * n values, so dividing by 3 names
  // the seed. For example, index 7 belongs to seed 2.
  if (bad >= 0) throw std::invalid_argument("seeds must be finite; seed " + std::to_string(bad / 3) + " is not");
  tracekv::Direction d = tracekv::Direction::both;
  if (direction == "along") {
    d = tracekv::Direction::along;
  } else if (direction == "against") {
    d = tracekv::Direction::against;
  } else if (direction != "both") {
    throw std::invalid_argument("direction must be \"both\", \"along\" or \"against\", not \"" + direction + "\"");
  }
  tracekv::AccurateParams p;
  p.r_inner = r_inner;
  // Each parameter left at None keeps the default that AccurateParams gives it.
  if (!tol.is_none()) p.tol = flpy::real_arg(tol, "tol");
  if (!min_step.is_none()) p.min_step = flpy::real_arg(min_step, "min_step");
  if (!max_length.is_none()) p.max_length = flpy::real_arg(max_length, "max_length");
  if (!max_points.is_none())
    p.max_points = flpy::int_arg(max_points, "max_points", 1, std::int64_t{1} << 30, "from 1 to 2**30");
  if (max_step.is_none()) {
    // With no max_step, the step is capped at the widest cell, and step_within_cell asks the
    // tracer to hold each step to the cell it starts in.
    p.max_step = widest_cell(g.grid);
    p.step_within_cell = true;
  } else {
    p.max_step = flpy::real_arg(max_step, "max_step");
    // Written as a negated comparison so that NaN, which fails every comparison, is refused along
    // with zero and negative values.
    if (!(p.max_step > 0.0)) throw std::invalid_argument("max_step must be finite and > 0 (or None: one cell)");
  }
  // The core's check sees all parameters at once, including the default-derived max_step, so it
  // can judge combinations of them.
  tracekv::check_accurate_params(p);
  const int t = flpy::threads_arg(threads_o);
  const tracekv::BlockGridSource src(g.grid);
  const float* s = seeds.data();
  tracekv::Lines lines =
      flpy::without_gil([&] { return tracekv::trace_lines_accurate(src, s, n, d, p, t); });
  py::dict out = flbind::lines_dict(std::move(lines));
  // The seeds are always returned as (n, 3), so a single seed gives a (1, 3) array; copy makes the
  // returned array independent of the converted input.
  out["seeds"] = seeds.attr("reshape")(n, 3).attr("copy")();
  return out;
}

// With a moment, the dipole background is built from it, and an optional uniform field then
// overwrites its uniform part. A uniform field without a moment is refused. With neither, a
// default Background is set on the grid.
void set_background(PyBlockGrid& g, const py::object& moment, const py::object& uniform) {
  grid3d::Background bg;
  if (!moment.is_none()) {
    const std::array<double, 3> m = three(moment, "moment");
    bg = grid3d::dipole_background(m.data());
    if (!uniform.is_none()) {
      const std::array<double, 3> u = three(uniform, "uniform");
      for (int a = 0; a < 3; ++a) bg.uniform[a] = u[static_cast<std::size_t>(a)];
    }
  } else if (!uniform.is_none()) {
    throw std::invalid_argument("a uniform background goes with a dipole moment");
  }
  flpy::without_gil([&] { g.grid.set_background(bg); });
}

py::object background(const PyBlockGrid& g) {
  const grid3d::Background& bg = g.grid.background();
  // When the kind is none the property is None; otherwise moment and uniform are copied into new
  // three-element arrays.
  if (bg.kind == grid3d::BackgroundKind::none) return py::none();
  py::dict d;
  d["kind"] = grid3d::background_kind_name(bg.kind);
  d["moment"] = py::array_t<double>(3, bg.moment);
  d["uniform"] = py::array_t<double>(3, bg.uniform);
  return d;
}

}  // namespace

void bind_block_grid(py::module_& m) {
  py::class_<PyBlockGrid>(m, "BlockGrid", py::dynamic_attr(), R"doc(A block-adaptive grid of a global simulation.

Made by fieldlines.load(RUN.out) (the .out with its .info/.h and .tree beside it).
grid.field(points) -> (fields, ok): the field (nT) at (N, 3) positions (RE), continuous across
resolution changes, second order, each cell's value at its centre (docs/block_grids.md).
trace(grid, seeds, ...) traces lines on it with the accurate tracer.)doc")
      .def(py::init(&make), py::arg("block_size"), py::arg("roots"), py::arg("geometry"), py::arg("lo"), py::arg("hi"),
           py::arg("tree"), py::arg("n_dim") = 3, py::arg("ratio") = py::make_tuple(2, 2, 2),
           py::arg("tree_roots") = py::none(), py::arg("lnr_table") = py::none(), py::arg("r_body") = 0.0)
      .def("put_cells", &put_cells, py::arg("x"), py::arg("y"), py::arg("z"), py::arg("bx"), py::arg("by"),
           py::arg("bz"), py::arg("first") = 0,
           "Places cells from their centres (RE) and fields; all float32 or else taken as float64.")
      .def("put_file", [](PyBlockGrid& g, int fd, std::int64_t n, const std::vector<std::int64_t>& coord_at,
                          const std::vector<std::int64_t>& var_at, int real_bytes, bool swap) {
             // The raw file descriptor and byte offsets go to the core unchanged. Only the count
             // of offsets is checked here, three for the coordinates and three for the variables.
             if (coord_at.size() != 3 || var_at.size() != 3)
               throw std::invalid_argument("put_file: three coordinate and three variable offsets");
             flpy::without_gil([&] { g.grid.put_file(fd, n, coord_at.data(), var_at.data(), real_bytes, swap); }, n);
           }, py::arg("fd"), py::arg("n"), py::arg("coord_at"), py::arg("var_at"), py::arg("real_bytes"),
           py::arg("swap"), "Places n cells straight from a binary file's records (byte offsets).")
      .def("finish", [](PyBlockGrid& g) { g.grid.finish(); })
      .def("scale_values", [](PyBlockGrid& g, double f) {
             // Refused once a background is set, so the scale is applied only to the full cell
             // values and never to what is left after a background is kept apart.
             if (g.grid.background().kind != grid3d::BackgroundKind::none)
               throw std::invalid_argument("scale the cells before a background is kept apart");
             float* v = g.grid.values_mut();
             // There are three floats per cell, so 1000 cells give 3000 values. Each value is
             // multiplied in double and rounded back to float in place.
             const std::int64_t n = 3 * g.grid.cell_count();
             flpy::without_gil([&] {
               for (std::int64_t q = 0; q < n; ++q) v[q] = static_cast<float>(static_cast<double>(v[q]) * f);
             });
           }, py::arg("factor"), "Multiplies the cells' fields by factor (a unit's conversion).")
      .def("field", &field, py::arg("points"), py::arg("method") = py::none(), py::arg("threads") = py::none(),
           py::arg("status") = false,
           "The field (nT) at (N, 3) positions (RE) -> (fields (N, 3) float64, NaN where not ok; ok). "
           "status=True gives codes instead of ok: 0 ok, 1 outside, 2 no data.  method: None, \"cubic\" or "
           "\"linear\" (all the block grid's one rule; \"classic\" is refused).")
      .def("leaves", &leaves, py::arg("points"),
           "Per point: (the level of the leaf holding it, -1 outside; the narrowest side of its cell, RE).")
      .def("centres", &centres, "The cells' centres (RE), (n_cells, 3), in the grid's order.")
      .def("cell_fields", &cell_fields, "The cells' fields (nT), (n_cells, 3), NaN without data.")
      .def("set_background", &set_background, py::arg("moment") = py::none(), py::kw_only(),
           py::arg("uniform") = py::none(),
           "Keeps a dipole (moment nT RE^3, and a uniform field nT) apart from the interpolation; None: none.")
      .def_property_readonly("background", &background)
      .def_property_readonly("cell_count", [](const PyBlockGrid& g) { return g.grid.cell_count(); })
      .def_property_readonly("leaf_count", [](const PyBlockGrid& g) { return g.grid.leaf_count(); })
      .def_property_readonly("max_level", [](const PyBlockGrid& g) { return g.grid.max_level(); })
      .def_property_readonly("cells_without_data", [](const PyBlockGrid& g) { return g.grid.cells_without_data(); })
      .def_property_readonly("geometry", [](const PyBlockGrid& g) {
        // Copied into a std::string so pybind11 returns a Python str, whatever type
        // block_geometry_name gives.
        return std::string(grid3d::block_geometry_name(g.grid.layout().geometry));
      })
      .def_property_readonly("r_body", [](const PyBlockGrid& g) { return g.grid.layout().r_body; })
      .def_property_readonly("block_size", [](const PyBlockGrid& g) {
        const auto& L = g.grid.layout();
        return py::make_tuple(L.block_size[0], L.block_size[1], L.block_size[2]);
      })
      .def_property_readonly("plot_range", [](const PyBlockGrid& g) {
        const auto& L = g.grid.layout();
        return py::make_tuple(py::make_tuple(L.lo[0], L.hi[0]), py::make_tuple(L.lo[1], L.hi[1]),
                              py::make_tuple(L.lo[2], L.hi[2]));
      })
      .def_property_readonly("box", [](const PyBlockGrid& g) {
        const grid3d::Box& b = g.grid.box();
        return py::make_tuple(py::make_tuple(b.lo[0], b.lo[1], b.lo[2]), py::make_tuple(b.hi[0], b.hi[1], b.hi[2]));
      }, "((xmin, ymin, zmin), (xmax, ymax, zmax)) of the lookup (RE).")
      .def_property_readonly("nbytes", [](const PyBlockGrid& g) { return g.grid.memory_bytes(); })
      .def_readwrite("frame", &PyBlockGrid::frame)
      .def_readwrite("time", &PyBlockGrid::time)
      .def_readwrite("source", &PyBlockGrid::source)
      .def("__repr__", [](const PyBlockGrid& g) {
        // The "from" part appears only when source is non-empty.
        return "<fieldlines.BlockGrid " + std::to_string(g.grid.cell_count()) + " cells in " +
               std::to_string(g.grid.leaf_count()) + " blocks, " + grid3d::block_geometry_name(g.grid.layout().geometry) +
               ", levels 0.." + std::to_string(g.grid.max_level()) + (g.source.empty() ? "" : " from " + g.source) + ">";
      });
  // A module-level function rather than a method. r_inner defaults to 1.0, and every other
  // optional argument left at None falls back to the defaults chosen in trace.
  m.def("trace_block", &trace, py::arg("grid"), py::arg("seeds"), py::arg("direction") = "both",
        py::arg("r_inner") = 1.0, py::arg("max_points") = py::none(), py::arg("tol") = py::none(),
        py::arg("max_step") = py::none(), py::arg("min_step") = py::none(), py::arg("max_length") = py::none(),
        py::arg("threads") = py::none());
}
