// Binding of the body and the ionosphere: points carried along a centred dipole, and footpoint
// coordinates at one instant per point (a trajectory's samples each have their own).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "binding_support.hpp"
#include "dededudo/arrays.hpp"
#include "trace_KV/ionosphere.hpp"
#include "trace_KV/topology.hpp"

namespace py = pybind11;

namespace {

// Creates a float64 array of the given shape and leaves filling its contents to the caller.
py::array_t<double> new_f64(std::vector<py::ssize_t> shape) { return py::array_t<double>(shape); }

// Converts o to float64 and refuses anything that is not two-dimensional with exactly three
// columns. The `!a` test also catches a failed conversion. `what` names the argument in the
// message, so a (5, 2) input raises "points must be an (N, 3) array".
flpy::F64 points3(const py::object& o, const char* what) {
  flpy::F64 a = flpy::to_array<double>(o);
  if (!a || a.ndim() != 2 || a.shape(1) != 3) throw std::invalid_argument(std::string(what) + " must be an (N, 3) array");
  return a;
}

py::array_t<double> dipole_carry(const py::object& points_o, const py::object& moment_o, double r_to) {
  flpy::F64 p = points3(points_o, "points");
  flpy::F64 m = flpy::to_array<double>(moment_o);
  // The moment must be a flat 3-vector; a (1, 3) array is refused here rather than flattened.
  if (!m || m.ndim() != 1 || m.shape(0) != 3) throw std::invalid_argument("moment must be a vector of 3 values");
  const std::int64_t n = p.shape(0);
  // The output is allocated before the GIL is released, because creating a NumPy array needs the
  // GIL.
  py::array_t<double> out = new_f64({static_cast<py::ssize_t>(n), 3});
  double* o = out.mutable_data();
  // The moment is copied into a plain local array, so the core receives three doubles rather than
  // an array object.
  const double mm[3] = {m.data()[0], m.data()[1], m.data()[2]};
  flpy::without_gil([&] { tracekv::dipole_carry(p.data(), n, mm, r_to, o); }, n);
  return out;
}

// mlat, mlt, glat, glon of point i at the instant seconds[i] (whole Unix seconds): the core's
// footpoint coordinates, one call per run of equal instants.
py::tuple foot_coordinates_at(const py::object& points_o, const std::string& frame, const py::object& seconds_o) {
  flpy::F64 p = points3(points_o, "points");
  flpy::I64 s = flpy::to_array<std::int64_t>(seconds_o);
  const std::int64_t n = p.shape(0);
  // The seconds are checked against the points' count, so each point i takes its own instant
  // seconds[i].
  if (!s || s.ndim() != 1 || s.shape(0) != n) throw std::invalid_argument("seconds must be an (N,) array, one per point");
  // The frame name is resolved before any output is allocated, so a bad name fails before any work
  // is done.
  const dededudo::Frame fr = dededudo::frame_from_name(frame);
  std::vector<py::array_t<double>> out;
  for (int k = 0; k < 4; ++k) out.push_back(new_f64({static_cast<py::ssize_t>(n)}));
  double* a = out[0].mutable_data();
  double* b = out[1].mutable_data();
  double* c = out[2].mutable_data();
  double* d = out[3].mutable_data();
  const std::int64_t* sec = s.data();
  const double* xyz = p.data();
  flpy::without_gil(
      [&] {
        // Groups consecutive points with equal seconds into runs and makes one core call per run.
        // Seconds [10, 10, 12, 10] give three calls: points 0–1, point 2, then point 3. Only
        // adjacent equal values merge, so sorting the input by time reduces the number of calls.
        std::int64_t i = 0;
        while (i < n) {
          std::int64_t j = i + 1;
          while (j < n && sec[j] == sec[i]) ++j;
          tracekv::FrameAt w;
          w.frame = fr;
          w.has_instant = true;
          w.instant = dededudo::instant_from_unix(sec[i]);
          // The run's points start at xyz + 3 * i, and the core writes j - i values into each of
          // the four outputs starting at offset i.
          tracekv::foot_coordinates(xyz + 3 * i, j - i, w, a + i, b + i, c + i, d + i, 1);
          i = j;
        }
      },
      n);
  // The tuple order is mlat, mlt, glat, glon, as in the docstring.
  return py::make_tuple(out[0], out[1], out[2], out[3]);
}

}  // namespace

void bind_ionosphere(py::module_& m) {
  m.attr("IONOSPHERE_RADIUS") = tracekv::kIonosphereRadius;
  m.def("dipole_carry", &dipole_carry, py::arg("points"), py::arg("moment"), py::arg("r_to"),
        "(N, 3) points (RE) carried along the centred dipole of the given moment (same frame) to radius r_to "
        "(RE), keeping sin^2(colatitude)/r, the magnetic longitude and the hemisphere; NaN rows where no "
        "dipole line joins the two radii.");
  // Unlike dipole_carry, this computes the apexes in a plain loop with the GIL held, one core call
  // per point reading its three coordinates.
  m.def("dipole_apex", [](const py::object& points_o, const py::object& moment_o) {
    flpy::F64 p = points3(points_o, "points");
    flpy::F64 mo = flpy::to_array<double>(moment_o);
    if (!mo || mo.ndim() != 1 || mo.shape(0) != 3) throw std::invalid_argument("moment must be a vector of 3 values");
    const double mm[3] = {mo.data()[0], mo.data()[1], mo.data()[2]};
    const std::int64_t n = p.shape(0);
    py::array_t<double> out = new_f64({static_cast<py::ssize_t>(n)});
    for (std::int64_t i = 0; i < n; ++i) out.mutable_data()[i] = tracekv::dipole_apex(p.data() + 3 * i, mm);
    return out;
  }, py::arg("points"), py::arg("moment"), "The apex radius (RE) of the dipole line through each point.");
  m.def("foot_coordinates_at", &foot_coordinates_at, py::arg("points"), py::arg("frame"), py::arg("seconds"),
        "(mlat, mlt, glat, glon) of (N, 3) points in the frame, each at its own instant (whole Unix seconds).");
}
