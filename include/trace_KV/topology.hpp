// What field lines mean: topology, footpoints on the inner sphere in magnetic and geographic
// coordinates, the minimum-|B| point, the magnetic-equator crossing, L and length; the seeds and
// the cap quadrature of footpoint maps.
//
// Topology of a line (the joined pair of half-lines of one seed, lines.hpp), with the integer
// code of the usual magnetosphere convention:
//   closed      3  both ends reached the inner sphere
//   open_north  2  one end reached the inner sphere at magnetic latitude >= 0, the other left the grid
//   open_south  1  one end reached the inner sphere at magnetic latitude < 0, the other left the grid
//   detached    0  both ends left the grid
//   inside     -1  the seed lies inside the inner sphere (r < r_inner)
//   unknown    -3  anything else: an end stopped on the point limit, on a point without data, on a
//                  zero field, was not traced, or is not known (a line read back from a file)
// "North" is the magnetic (SM) hemisphere of the footpoint at the instant: for a grid in GSM, GSE
// or GEO the footpoint is turned into SM by the coordinate library, so a tilted dipole's northern
// feet count as north whatever their grid z.
//
// Footpoint: where an end that stopped on the inner sphere meets the sphere r = r_inner.  The end
// is walked back toward the seed to the first point at or outside the sphere; the footpoint is the
// crossing of the chord from that point to the next (inside) one with the sphere.  For the classic
// tracer, whose last point lies inside the sphere, that is the last segment's crossing; for a
// tracer whose last point lies on the sphere to float rounding the footpoint is that point (put on
// the sphere).  An end that did not reach the sphere has NaN.
//
// Footpoint coordinates at the instant, from the footpoint in the grid's frame turned by the
// library's own routines (dededudo::transform, 32-bit): magnetic latitude (degrees, -90..90) and
// magnetic local time (hours, 0 <= MLT < 24; 12 toward +x of SM, 18 toward +y, dusk) from its SM
// components; geographic latitude and east longitude (degrees, -180 < lon <= 180) from its GEO
// components.  Without an instant only a grid in SM has magnetic coordinates (the copy); its
// geographic ones are NaN.
//
// Minimum |B|: over the stored points at or outside the inner sphere with a field (|B| > 0),
// refined by the parabola in arc length through the smallest value and its two neighbours (position
// by the same three-point interpolation).  Equatorial crossing: where the line crosses the SM
// equator z_SM = 0 at the instant (the plane normal to the dipole axis, the equator of the
// footpoint latitudes; the sample grids' z = 0 when the grid is in SM), on the parabola in arc
// length through the two points around it and a third; of several, the one nearest the
// minimum-|B| point along the line.  L: the distance (RE) of the
// minimum-|B| point from the centre, for closed lines (NaN for others).  Length (RE): the line's
// own arc length where the lines carry one (the accurate tracer's), else the polyline's, less the
// part beyond a footpoint (the classic tracer's last step into the sphere).
//
// Arithmetic in double (the coordinates' turning in 32-bit, as the library does it); results are
// the same for any thread count.
#pragma once

#include <cstdint>
#include <vector>

#include "dededudo/arrays.hpp"
#include "trace_KV/lines.hpp"

namespace tracekv {

enum class Topology : std::int8_t {
  closed = 3,
  open_north = 2,
  open_south = 1,
  detached = 0,
  inside = -1,
  unknown = -3,
};

inline constexpr flcommon::EnumName<Topology> kTopologyNames[] = {
    {Topology::closed, "closed"},     {Topology::open_north, "open_north"}, {Topology::open_south, "open_south"},
    {Topology::detached, "detached"}, {Topology::inside, "inside"},         {Topology::unknown, "unknown"}};

// "closed", "open_north", "open_south", "detached", "inside", "unknown"; nullptr for other values.
const char* topology_name(Topology t);

// Earth radius (km) used to give areas in km^2 and fluxes in Wb.
inline constexpr double kEarthRadiusKm = 6371.2;

// Lines as read-only arrays (the layout of Lines).  lm may be null (each line then counts as one
// half-line from either end).
struct LinesView {
  const float* points = nullptr;          // M x 3
  const float* field = nullptr;           // M x 3
  const std::int64_t* offsets = nullptr;  // L + 1
  std::int64_t n_lines = 0;               // L
  const std::int8_t* end_minus = nullptr; // L, HalfLineEnd of the along end (the line's first point)
  const std::int8_t* end_plus = nullptr;  // L, HalfLineEnd of the against end (the line's last point)
  const std::int32_t* lm = nullptr;       // L, points of the minus half-line (-1: not known)
  const double* length = nullptr;         // L, each line's arc length (RE; may be null, NaN: not known)
};
LinesView view_of(const Lines& lines);

// The grid's frame and, when known, its instant (UT, whole seconds).
struct FrameAt {
  dededudo::Frame frame = dededudo::Frame::gsm;
  bool has_instant = false;
  dededudo::Instant instant{2000, 1, 1, 0, 0, 0};
};

struct TopologySettings {
  double r_inner = 1.0;  // RE, > 0
  FrameAt where;
  int threads = 0;       // 0: all cores
};

// Per line.  Column 0 of the (L x 2) arrays is the along end (the line's first point, where the
// half-line along the field ended), column 1 the against end (its last point).
struct LineTopology {
  std::vector<std::int8_t> code;        // L: Topology
  std::vector<double> foot;             // L x 2 x 3: footpoint in the grid frame (RE), NaN
  std::vector<double> foot_mlat;        // L x 2: degrees
  std::vector<double> foot_mlt;         // L x 2: hours
  std::vector<double> foot_glat;        // L x 2: degrees
  std::vector<double> foot_glon;        // L x 2: degrees east
  std::vector<double> min_b;            // L: nT (NaN: no point with a field)
  std::vector<double> min_b_point;      // L x 3: RE, grid frame
  std::vector<double> equator;          // L x 3: RE, grid frame (NaN: no crossing)
  std::vector<double> l_shell;          // L: RE (closed lines)
  std::vector<double> length;           // L: RE
};

// Classify and measure every line.
//   Throws std::invalid_argument for: r_inner not finite or <= 0, null arrays with L > 0, offsets
//   not rising, a frame other than gsm, sm, gse, geo, no instant for a grid not in SM, an instant
//   outside 1901..2099 (dededudo::instant_valid).
LineTopology line_topology(const LinesView& lines, const TopologySettings& s);

// Points given in SM by radius (RE), magnetic latitude (degrees) and MLT (hours), turned into the
// grid's frame at its instant: out (n x 3 floats).  Throws as line_topology for frame and instant,
// and for a value that is not finite.
void sm_points(const double* r, const double* mlat, const double* mlt, std::int64_t n, const FrameAt& where,
               float* out, int threads = 0);

// Footpoint coordinates of n points given in the grid frame: mlat, mlt, glat, glon (n each; NaN
// rows for NaN points).  Throws as line_topology.
void foot_coordinates(const double* xyz, std::int64_t n, const FrameAt& where, double* mlat, double* mlt,
                      double* glat, double* glon, int threads = 0);

// The polar cap poleward of a boundary on the sphere of radius r: n_mlt sectors of equal width
// centred on MLT 24 k / n_mlt, sector k spanning |latitude| from lat_b[k] to 90 degrees in the
// hemisphere `north` (true) or south.  Nodes: n_lat Gauss-Legendre nodes in sin(latitude) times
// n_phi midpoints in MLT per sector, in the grid frame; weights: the area each stands for (RE^2;
// exact for a field whose radial part is a polynomial of degree <= 2 n_lat - 1 in sin(latitude)).
struct CapQuadrature {
  std::vector<float> nodes;    // N x 3 (grid frame)
  std::vector<double> weight;  // N (RE^2)
  double area = 0.0;           // RE^2, the cap's exact area (NaN when a boundary is NaN)
};
CapQuadrature cap_quadrature(const double* lat_b, std::int64_t n_mlt, bool north, double r, const FrameAt& where,
                             int n_lat = 16, int n_phi = 4);

// The radial flux through the nodes: sum of weight * (B . node / |node|) in nT RE^2, from the
// fields (N x 3 floats, nT) at the nodes; a node whose ok flag is 0 makes the result NaN.
double radial_flux(const float* nodes, const double* weight, std::int64_t n, const float* fields,
                   const std::uint8_t* ok);

// nT RE^2 in Wb.
inline double webers(double nt_re2) {
  const double re_m = kEarthRadiusKm * 1000.0;
  return nt_re2 * 1.0e-9 * re_m * re_m;
}

}  // namespace tracekv
