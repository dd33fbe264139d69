// The fieldlines binding: the readers' fill of grids from files, and the program's grid file.
#include "binding.hpp"
#include "common/memory_limit.hpp"

namespace flbind {

namespace {

// --- the readers' change of point order ---------------------------------------------------------

// The readers' change of point order: src (kc, jc, nx) or (kc, jc, nx, m), float32 or float64, any
// strides, holds Z planes k0.. and Y rows j0.. of a field stored X fastest; outs, one float32
// (nx, ny, nz) C-ordered array per component, receive them in the core's order (Z fastest).
void to_z_fastest(const py::array& src, const py::list& outs_o, std::int64_t k0, std::int64_t j0) {
  // A 4-d src holds m interleaved components per point; a 3-d src is a single component (m = 1),
  // so exactly one output array is then expected.
  const bool vec = src.ndim() == 4;
  if (src.ndim() != 3 && !vec) throw std::invalid_argument("_to_z_fastest: src must be (kc, jc, nx) or (kc, jc, nx, m)");
  const std::int64_t kc = src.shape(0), jc = src.shape(1), nx = src.shape(2);
  const std::size_t m = vec ? static_cast<std::size_t>(src.shape(3)) : 1;
  // Each component goes to its own output, so a (kc, jc, nx, 3) src needs three arrays in outs.
  if (py::len(outs_o) != m) throw std::invalid_argument("_to_z_fastest: one output array per component is needed");
  std::vector<py::array_t<float, py::array::c_style>> outs;
  std::vector<float*> ptr;
  // ny and nz start at -1, so the first output sets them and every later output must match them.
  // nx comes from src, so each output's first axis must equal it.
  std::int64_t ny = -1, nz = -1;
  for (const py::handle& h : outs_o) {
    // Only C-ordered float32 arrays pass. The core writes through raw pointers with Z fastest,
    // which assumes that layout.
    if (!py::isinstance<py::array_t<float, py::array::c_style>>(h))
      throw std::invalid_argument("_to_z_fastest: outputs must be C-ordered float32 arrays");
    // Holding each output in `outs` keeps a reference alive while the GIL is released, so the
    // pointers collected in ptr stay valid.
    outs.push_back(py::reinterpret_borrow<py::array_t<float, py::array::c_style>>(h));
    const auto& o = outs.back();
    // An output of the wrong size, a non-contiguous view or a read-only array is refused before
    // anything is written. The message shows both shapes.
    if (o.ndim() != 3 || o.shape(0) != nx || (ny >= 0 && (o.shape(1) != ny || o.shape(2) != nz)) ||
        !(o.flags() & py::array::c_style) || !o.writeable())
      throw std::invalid_argument("_to_z_fastest: src " + shape_text(src) + " does not fit out " + shape_text(o));
    ny = o.shape(1);
    nz = o.shape(2);
    ptr.push_back(outs.back().mutable_data());
  }
  // src may be float32 or float64; f64 later tells the core which element size to read from the
  // raw bytes.
  const bool f32 = src.dtype().is(py::dtype::of<float>()), f64 = src.dtype().is(py::dtype::of<double>());
  if (!f32 && !f64) throw std::invalid_argument("_to_z_fastest: src must be native float32 or float64");
  // The slab describes src as raw bytes plus byte strides, so any stride layout, such as a
  // transposed or sliced view, is read in place without a copy.
  grid3d::XFastestSlab slab;
  slab.data = static_cast<const char*>(src.data());
  // Strides 0, 1 and 2 are those of planes k, rows j and points i, in NumPy's axis order.
  for (int d = 0; d < 3; ++d) slab.strides[d] = src.strides(d);
  // For a scalar field the component stride is 0, so the component offset never moves.
  slab.strides[3] = vec ? src.strides(3) : 0;
  slab.kc = kc;
  slab.jc = jc;
  slab.nx = nx;
  slab.m = static_cast<int>(m);
  slab.f64 = f64;
  // k0 and j0 place the slab's planes and rows within the full outputs, so a file can be converted
  // slab by slab into the same arrays.
  flpy::without_gil([&] { grid3d::to_z_fastest(slab, ptr.data(), ny, nz, k0, j0, 0); });
}

// --- a grid filled from a file's slabs ----------------------------------------------------------

// The readers' way to a Grid without a copy of the whole field: the core's GridFill, given each
// slab of a file's arrays in the file's own layout (X fastest, interleaved or not, 32- or 64-bit).
struct PyGridFill {
  // Null once finish() has run; every method except the dropped property then raises.
  std::unique_ptr<grid3d::GridFill> fill;
  std::int64_t dropped = 0;  // kept when the fill is finished
};

// A run of a file's values: the file open on fd from byte offset, of a NumPy dtype text ('<f4',
// '>f8', '=f4', '|u1', ...).
grid3d::FileValues file_values(int fd, std::int64_t offset, const std::string& dtype) {
  // The dtype text is parsed by NumPy, so any spelling NumPy accepts is understood, such as '<f4'
  // or 'float64'.
  const py::dtype dt = py::dtype(dtype);
  grid3d::FileValues v;
  v.fd = fd;
  v.offset = offset;
  // Only 4- and 8-byte reals and 1-byte unsigned or bool values are accepted. For example, '<i4'
  // or '<f2' is refused with a message naming the dtype text.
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
  const bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  // Bytes are swapped only when the stated order differs from the host's. '>f8' on a little-endian
  // host sets swap; '=' and '|' never do.
  v.swap = (order == '<' && !little) || (order == '>' && little);
  // This check comes after the type mapping, so an unsupported dtype is reported before a bad fd
  // or offset.
  if (fd < 0 || offset < 0) throw std::invalid_argument("a file's values need an open file and an offset >= 0");
  return v;
}

// A slab array as the fill reads it: (kc, jc, nx) of the given shape, any strides.
grid3d::FillSource fill_source(const py::object& obj, const char* name, bool mask, py::ssize_t kc, py::ssize_t jc,
                               py::ssize_t nx, std::vector<py::array>& keep) {
  if (!py::isinstance<py::array>(obj)) throw std::invalid_argument(std::string(name) + " must be a NumPy array");
  py::array a = py::reinterpret_borrow<py::array>(obj);
  // Every slab array must match the (kc, jc, nx) shape taken from bx exactly, so by, bz and valid
  // cannot differ from bx in shape.
  if (a.ndim() != 3 || a.shape(0) != kc || a.shape(1) != jc || a.shape(2) != nx)
    throw std::invalid_argument(std::string(name) + " has shape " + shape_text(a) + ", not (" + std::to_string(kc) +
                                ", " + std::to_string(jc) + ", " + std::to_string(nx) + ")");
  grid3d::FillSource f;
  const py::dtype dt = a.dtype();
  // Masks accept any 1-byte bool or unsigned type; field components must be float32 or float64.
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
  // Steps are byte strides ordered i, j, k, the reverse of NumPy's axis order, so step[0] moves
  // along X, the fastest file axis.
  f.step[0] = a.strides(2);
  f.step[1] = a.strides(1);
  f.step[2] = a.strides(0);
  // keep holds a reference to each array for as long as the caller's vector lives, so f.data stays
  // valid while the core reads it without the GIL.
  keep.push_back(a);
  return f;
}

void bind_grid_fill(py::module_& m) {
  // Usage: construct with the sizes and axes, feed data through put or the read_* methods, then
  // call finish once. After finish, everything except the dropped property raises.
  py::class_<PyGridFill>(m, "_GridFill",
                         "A grid filled slab by slab from a file's arrays (X fastest, any strides): put(), then "
                         "finish().")
      .def(py::init([](std::int32_t nx, std::int32_t ny, std::int32_t nz, const py::object& x, const py::object& y,
                       const py::object& z, double rint, const py::object& threads) {
             const std::vector<double> ax[3] = {axis_arg(x, "x", nx, 1.0), axis_arg(y, "y", ny, 1.0),
                                                axis_arg(z, "z", nz, 1.0)};
             const float r = static_cast<float>(rint);
             // rint is checked both as a double and after narrowing to float. 1e300 is finite as a
             // double but becomes inf as a float, and NaN fails the !(r > 0) test.
             if (!std::isfinite(rint) || !std::isfinite(r) || !(r > 0.0f))
               throw std::invalid_argument("rint must be a finite value above 0, got " + std::to_string(rint));
             auto out = std::make_unique<PyGridFill>();
             // The core fill is built with the GIL released. threads None is passed as 0.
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
            if (!f.fill) throw std::invalid_argument("the grid fill is finished");
            if (!py::isinstance<py::array>(bx)) throw std::invalid_argument("bx must be a NumPy array");
            // The slab's plane, row and point counts are taken from bx, and each other array is
            // checked against them.
            const py::array b0 = py::reinterpret_borrow<py::array>(bx);
            if (b0.ndim() != 3) throw std::invalid_argument("bx must be a (planes, rows, nx) array");
            const py::ssize_t kc = b0.shape(0), jc = b0.shape(1), nx = b0.shape(2);
            std::vector<py::array> keep;
            const grid3d::FillSource comp[3] = {fill_source(bx, "bx", false, kc, jc, nx, keep),
                                                fill_source(by, "by", false, kc, jc, nx, keep),
                                                fill_source(bz, "bz", false, kc, jc, nx, keep)};
            grid3d::FillSource mask;
            if (!valid.is_none()) mask = fill_source(valid, "valid", true, kc, jc, nx, keep);
            // vm stays null when no mask is given, which the core receives as no mask.
            const grid3d::FillSource* vm = valid.is_none() ? nullptr : &mask;
            // Each slab row must span the whole X axis of the grid, since only j0 and k0 offsets
            // are taken and no offset along X.
            if (nx != f.fill->nx()) throw std::invalid_argument("the slab's rows have " + std::to_string(nx) +
                                                                " points, the grid " + std::to_string(f.fill->nx()));
            flpy::without_gil([&] {
              // The core receives row bounds j0 to j0 + jc and plane bounds k0 to k0 + kc. For j0
              // = 4 and a slab of 3 rows, the row bounds are 4 and 7.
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
             // file_values checks the dtype, the fd and the offset before any read happens with
             // the GIL released.
             const grid3d::FileValues v = file_values(fd, offset, dtype);
             flpy::without_gil([&] { f.fill->read_vectors(v, factor); });
           },
           py::arg("fd"), py::arg("offset"), py::arg("dtype"), py::arg("factor") = 1.0,
           "The three components of every point together (bx, by, bz per point, X fastest) from the file.")
      .def("read_components_on_axes",
           [](PyGridFill& f, int fd, const std::vector<std::int64_t>& comp_at, const std::vector<std::int64_t>& coord_at,
              const std::string& dtype, const std::vector<py::object>& axes, const std::vector<double>& tol,
              double factor) {
             if (!f.fill) throw std::invalid_argument("the grid fill is finished");
             // All four lists must hold exactly three entries, one per axis; anything else is
             // refused before any file value is described.
             if (comp_at.size() != 3 || coord_at.size() != 3 || axes.size() != 3 || tol.size() != 3)
               throw std::invalid_argument("three components, three coordinates, three axes and three tolerances");
             grid3d::FileValues comp[3], coord[3];
             std::vector<flpy::F64> pos;
             const double* p[3];
             for (int a = 0; a < 3; ++a) {
               // Components and coordinates share one dtype and one fd; only their record offsets
               // differ.
               comp[a] = file_values(fd, comp_at[static_cast<std::size_t>(a)], dtype);
               coord[a] = file_values(fd, coord_at[static_cast<std::size_t>(a)], dtype);
               // pos holds the converted axes, so the pointers taken into p below refer to arrays
               // kept alive through the call.
               pos.push_back(flpy::F64::ensure(axes[static_cast<std::size_t>(a)]));
               if (!pos.back() || pos.back().ndim() != 1) throw std::invalid_argument("each axis must be a 1-D array");
             }
             for (int a = 0; a < 3; ++a) p[a] = pos[static_cast<std::size_t>(a)].data();
             // Each axis must have the grid's point count along it, or the coordinate check would
             // read past an axis.
             if (pos[0].shape(0) != f.fill->nx() || pos[1].shape(0) != f.fill->ny() || pos[2].shape(0) != f.fill->nz())
               throw std::invalid_argument("the axes must have the grid's sizes");
             // Returns the core's answer: -1 when every coordinate lies within tol of its axis,
             // otherwise the first axis found off.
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
             flpy::without_gil([&] { f.fill->read_zlib(v, header_bytes, header_big, what, factor); });
           },
           py::arg("fd"), py::arg("offset"), py::arg("header_bytes"), py::arg("header_big"), py::arg("dtype"),
           py::arg("what"), py::arg("factor") = 1.0,
           "A VTK array compressed with zlib block by block, from its block table at offset (entries of "
           "header_bytes, 4 or 8, big-endian when header_big): what = 3 for vectors, 4 for a byte mask.")
      .def("read_mask",
           [](PyGridFill& f, int fd, std::int64_t offset) {
             if (!f.fill) throw std::invalid_argument("the grid fill is finished");
             // The mask is read as single bytes ('|u1'), so no byte swapping applies.
             const grid3d::FileValues v = file_values(fd, offset, "|u1");
             flpy::without_gil([&] { f.fill->read_mask(v); });
           },
           py::arg("fd"), py::arg("offset"), "One byte per point (X fastest), 0 where it has no data.")
      .def_property_readonly("dropped", [](const PyGridFill& f) { return f.fill ? f.fill->dropped() : f.dropped; })
      .def(
          "finish",
          [](PyGridFill& f, const std::string& frame, const py::object& time_o) {
            if (!f.fill) throw std::invalid_argument("the grid fill is finished");
            // The frame and time are checked before finish runs, so a bad argument raises while
            // the fill is untouched and can still be finished.
            const std::string frame_checked = grid3d::check_frame(frame);
            const std::optional<std::int64_t> instant = time_arg(time_o);
            auto out = std::make_unique<PyGrid>();
            out->grid = flpy::without_gil([&] { return f.fill->finish(); });
            // dropped is saved before the core fill is released, so the property still answers
            // after finish.
            f.dropped = f.fill->dropped();
            f.fill.reset();
            out->grid.set_frame(frame_checked);
            out->grid.set_time(instant);
            out->source = out->grid.uniform() ? "arrays on uniform axes" : "arrays on stretched axes";
            // The automatic background is set only on a non-empty grid.
            if (!out->grid.empty()) out->grid.set_background_auto();
            warn_extent(*out);
            return out;
          },
          py::arg("frame") = "gsm", py::arg("time") = py::none());
  m.def(
      "_on_axis",
      [](const py::object& c, int axis, const py::object& pos_o, std::int32_t j0, std::int32_t k0, double tol) {
        if (!py::isinstance<py::array>(c) || py::reinterpret_borrow<py::array>(c).ndim() != 3)
          throw std::invalid_argument("c must be a (planes, rows, nx) array");
        const py::array a = py::reinterpret_borrow<py::array>(c);
        std::vector<py::array> keep;
        const grid3d::FillSource src = fill_source(c, "c", false, a.shape(0), a.shape(1), a.shape(2), keep);
        const flpy::F64 pos = flpy::F64::ensure(pos_o);
        // The points needed from pos depend on the axis. Axis 0 uses pos[i] and needs nx entries;
        // axis 1 needs j0 + jc; axis 2 needs k0 + kc. For axis 1 with j0 = 10 and 5 rows, pos
        // needs at least 15 entries.
        const py::ssize_t need = axis == 0 ? a.shape(2) : axis == 1 ? j0 + a.shape(1) : k0 + a.shape(0);
        if (!pos || pos.ndim() != 1 || pos.shape(0) < need || j0 < 0 || k0 < 0)
          throw std::invalid_argument("pos must be the axis, long enough for the slab's points");
        return flpy::without_gil([&] {
          // The sizes are passed as nx, ny, nz, taken from shapes 2, 1 and 0 of the (planes, rows,
          // nx) slab.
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
  // Both steps run with the GIL released. Through &&, the file is written only when the grid's
  // points pass the program's box check.
  const bool ok = flpy::without_gil([&] {
    box = grid3d::program_box(pg.grid.layout(), why);
    return box && grid3d::write_grid_file(path, pg.grid.store(), why);
  });
  // box separates the two failures: a grid outside the box raises invalid_argument, and a failed
  // write raises FileError. In both cases the message is the core's text in why.
  if (!box) throw std::invalid_argument(why);
  if (!ok) throw flpy::FileError(why);
}

}  // namespace

void bind_readers(py::module_& m) {
  m.def("_usable_memory", [] { return flcommon::usable_memory_bytes(); },
        "The bytes this process may use (physical memory, control group and resource limits; the grid "
        "file reader's bound), or 2**64 - 1 when none is known.");
  m.def("_write_grid_file", &write_grid_file, py::arg("path"), py::arg("grid"),
        "Writes the program's grid file of a grid at path (the caller renames it into place).");
  // k0 and j0 place src within the outputs, so a large field can be converted in parts into the
  // same arrays.
  m.def("_to_z_fastest", &to_z_fastest, py::arg("src"), py::arg("outs"), py::arg("k0") = 0, py::arg("j0") = 0,
        "outs[c][i, j0 + j, k0 + k] = src[k, j, i(, c)]: part of an X-fastest field into Z-fastest float32 arrays.");
  bind_grid_fill(m);
}

}  // namespace flbind
