// The fieldlines binding: topology (per-line measures, footpoints, cap flux).
#include "binding.hpp"

namespace flbind {

namespace {

// --- topology -------------------------------------------------------------------------------

// The grid's frame by name and its instant (None or whole Unix seconds).
tracekv::FrameAt frame_at(const std::string& frame, const py::object& seconds) {
  tracekv::FrameAt w;
  w.frame = dededudo::frame_from_name(frame);
  // None leaves has_instant false and the instant unset, so the frame is taken with no time; any
  // other object must convert to a 64-bit integer of whole Unix seconds, or the cast raises.
  if (!seconds.is_none()) {
    w.has_instant = true;
    w.instant = dededudo::instant_from_unix(py::cast<std::int64_t>(seconds));
  }
  return w;
}

// The core's end reason for a stop code of the package.
std::int8_t end_of_stop(std::int8_t code) { return static_cast<std::int8_t>(tracekv::end_of_stop_code(code)); }

// Forwards to take with an explicit shape, so each per-line result below names its shape beside
// its key.
template <class T>
py::array_t<T> vec(std::vector<T>&& v, std::vector<py::ssize_t> shape) {
  return take(std::move(v), std::move(shape));
}

// Gathers per-line inputs for the core topology pass and returns its per-line results in a dict;
// stops and half_lengths are (L, 2) rows ordered (minus end, plus end), and length is optional.
py::dict line_topology(const py::object& points_o, const py::object& field_o, const py::object& offsets_o,
                       const py::object& stops_o, const py::object& half_o, const py::object& length_o,
                       double r_inner, const std::string& frame, const py::object& seconds,
                       const py::object& threads) {
  // a.L is the line count that every per-line array below, and every result shape, must match.
  const BlockArrays a = block_arrays(points_o, field_o, offsets_o);
  using I8 = py::array_t<std::int8_t, py::array::c_style | py::array::forcecast>;
  // ensure gives a null handle when the object cannot be converted, which the checks below turn
  // into a ValueError-style error; c_style makes the flat indexing 2*k, 2*k+1 valid.
  I8 stops = I8::ensure(stops_o);
  flpy::I32 half = flpy::I32::ensure(half_o);
  if (!stops || stops.ndim() != 2 || stops.shape(0) != a.L || stops.shape(1) != 2)
    throw std::invalid_argument("stops must be an (L, 2) array");
  if (!half || half.ndim() != 2 || half.shape(0) != a.L || half.shape(1) != 2)
    throw std::invalid_argument("half_lengths must be an (L, 2) array");
  // These buffers must outlive the core call, because LinesView below holds only raw pointers into
  // them.
  std::vector<std::int8_t> em(static_cast<std::size_t>(a.L)), ep(static_cast<std::size_t>(a.L));
  std::vector<std::int32_t> lm(static_cast<std::size_t>(a.L));
  // Row k of a C-ordered (L, 2) array sits at flat positions 2k and 2k+1; for k = 3 that is
  // elements 6 and 7, the minus and plus stop codes.
  for (std::int64_t k = 0; k < a.L; ++k) {
    em[static_cast<std::size_t>(k)] = end_of_stop(stops.data()[2 * k]);
    ep[static_cast<std::size_t>(k)] = end_of_stop(stops.data()[2 * k + 1]);
    // Only the first column of half_lengths, the minus-end value, is passed to the core.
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
  // Declared outside the if so its buffer stays alive through the core call; when length is None,
  // v.length is left as LinesView sets it.
  flpy::F64 length;
  if (!length_o.is_none()) {
    length = flpy::F64::ensure(length_o);
    if (!length || length.ndim() != 1 || length.shape(0) != a.L) throw std::invalid_argument("length must be an (L,) array");
    v.length = length.data();
  }
  // The GIL is released while the core runs; the lambda captures v and s by reference, and every
  // array they point into is held by this frame.
  tracekv::LineTopology t = flpy::without_gil([&] { return tracekv::line_topology(v, s); });
  const py::ssize_t L = a.L;
  py::dict d;
  d["code"] = vec(std::move(t.code), {L});
  d["foot"] = vec(std::move(t.foot), {L, 2, 3});
  d["foot_mlat"] = vec(std::move(t.foot_mlat), {L, 2});
  d["foot_mlt"] = vec(std::move(t.foot_mlt), {L, 2});
  d["foot_glat"] = vec(std::move(t.foot_glat), {L, 2});
  d["foot_glon"] = vec(std::move(t.foot_glon), {L, 2});
  d["min_b"] = vec(std::move(t.min_b), {L});
  d["min_b_point"] = vec(std::move(t.min_b_point), {L, 3});
  d["equator"] = vec(std::move(t.equator), {L, 3});
  // The key "L" holds the core's l_shell values, one per line.
  d["L"] = vec(std::move(t.l_shell), {L});
  d["length"] = vec(std::move(t.length), {L});
  return d;
}

// Turns equal-length 1-d r, latitude and MLT arrays into an (n, 3) float32 array, row i built from
// element i of each; the Python argument for lat is named mlat.
py::array_t<float> sm_points(const py::object& r_o, const py::object& lat_o, const py::object& mlt_o,
                             const std::string& frame, const py::object& seconds, const py::object& threads) {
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

// Takes (N, 3) points and returns four length-N double arrays, in the order the core fills them,
// as a tuple.
py::tuple foot_coordinates(const py::object& xyz_o, const std::string& frame, const py::object& seconds) {
  flpy::F64 xyz = flpy::F64::ensure(xyz_o);
  if (!xyz || xyz.ndim() != 2 || xyz.shape(1) != 3) throw std::invalid_argument("points must be an (N, 3) array");
  const tracekv::FrameAt w = frame_at(frame, seconds);
  const std::int64_t n = xyz.shape(0);
  // b, c and d are copies of a, so each starts as n zeros.
  std::vector<double> a(static_cast<std::size_t>(n)), b(a), c(a), d(a);
  flpy::without_gil([&] { tracekv::foot_coordinates(xyz.data(), n, w, a.data(), b.data(), c.data(), d.data(), 0); });
  return py::make_tuple(take(std::move(a), {n}), take(std::move(b), {n}), take(std::move(c), {n}),
                        take(std::move(d), {n}));
}

// Builds quadrature nodes and weights over a cap bounded by the given latitudes in one hemisphere
// at radius r; it returns (nodes (n, 3), weights (n,), area), with n set by the core, not by n_lat
// and n_phi directly.
py::tuple cap_quadrature(const py::object& lat_o, bool north, double r, const std::string& frame,
                         const py::object& seconds, int n_lat, int n_phi) {
  flpy::F64 lat = flpy::F64::ensure(lat_o);
  if (!lat || lat.ndim() != 1) throw std::invalid_argument("boundary latitudes must be a 1-d array");
  const tracekv::FrameAt w = frame_at(frame, seconds);
  tracekv::CapQuadrature q = tracekv::cap_quadrature(lat.data(), lat.shape(0), north, r, w, n_lat, n_phi);
  // Size and area are read first because make_tuple's arguments are evaluated in an unspecified
  // order, and a move out of q could otherwise precede these reads.
  const py::ssize_t n = static_cast<py::ssize_t>(q.weight.size());
  const double area = q.area;
  return py::make_tuple(take(std::move(q.nodes), {n, 3}), take(std::move(q.weight), {n}), area);
}

// Checks that nodes, weights, fields and the per-node ok flags agree on the node count, then
// returns the core's radial flux converted by webers.
double radial_flux(const py::object& nodes_o, const py::object& weight_o, const py::object& fields_o,
                   const py::object& ok_o) {
  F32 nodes = points_arg(nodes_o, "nodes"), fields = points_arg(fields_o, "fields");
  flpy::F64 w = flpy::F64::ensure(weight_o);
  py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast> ok =
      py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(ok_o);
  const std::int64_t n = nodes.shape(0);
  // nodes.shape(0) is the reference length that weights, fields and ok must all equal.
  if (!w || w.ndim() != 1 || w.shape(0) != n || fields.shape(0) != n || !ok || ok.ndim() != 1 || ok.shape(0) != n)
    throw std::invalid_argument("nodes, weights, fields and ok must have one length");
  return tracekv::webers(tracekv::radial_flux(nodes.data(), w.data(), n, fields.data(), ok.data()));
}


}  // namespace

// Registers the topology functions; threads defaults to None, which threads_arg interprets, and
// EARTH_RADIUS_KM exposes the core's constant.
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
  m.attr("EARTH_RADIUS_KM") = tracekv::kEarthRadiusKm;
}

}  // namespace flbind
