// Block grids: point location and the continuous interpolation across levels (block_grid.hpp;
// docs/block_grids.md states the rule and why it is continuous).
#include <algorithm>
#include <cmath>
#include <limits>

#include "block_grid_internal.hpp"
#include "common/parallel.hpp"
#include "read_3D_grid/block_grid.hpp"

namespace grid3d {

namespace {

inline std::int64_t wrap(std::int64_t i, std::int64_t n) {
  const std::int64_t r = i % n;
  return r < 0 ? r + n : r;
}

}  // namespace

// The value of cell q of the level-M lattice (q in range): the leaf's value at level M, the mean of
// its children's lattice values where refined, the coarser leaf's level interpolant at its centre
// (a ghost value) where a coarser leaf holds it.  false: no data.
bool BlockGrid::Impl::lattice_value(std::int32_t M, const std::int64_t q[3], double v[3]) const {
  const std::int64_t b[3] = {q[0] / n[0], q[1] / n[1], q[2] / n[2]};
  const BlockNode& nd = nodes[static_cast<std::size_t>(descend(M, b))];
  if (nd.status == 1) {
    if (nd.level == M) {
      const std::int64_t idx = (q[0] - b[0] * n[0]) + n[0] * ((q[1] - b[1] * n[1]) + n[1] * (q[2] - b[2] * n[2]));
      const float* f = values.data() + 3 * (static_cast<std::int64_t>(nd.leaf) * cells_per_block + idx);
      if (std::isnan(f[0])) return false;
      v[0] = f[0];
      v[1] = f[1];
      v[2] = f[2];
      return true;
    }
    const double cells = static_cast<double>(std::int64_t{1} << M);
    const double u[3] = {(static_cast<double>(q[0]) + 0.5) / (cells * n[0]),
                         (static_cast<double>(q[1]) + 0.5) / (cells * n[1]),
                         (static_cast<double>(q[2]) + 0.5) / (cells * n[2])};
    return level_interp(nd.level, u, v);
  }
  if (nd.status != -1) return false;
  double s[3] = {0.0, 0.0, 0.0};
  int count = 0;
  for (int c = 0; c < 8; ++c) {
    const std::int64_t qc[3] = {2 * q[0] + (c & 1), 2 * q[1] + ((c >> 1) & 1), 2 * q[2] + ((c >> 2) & 1)};
    double w[3];
    if (!lattice_value(M + 1, qc, w)) continue;
    for (int a = 0; a < 3; ++a) s[a] += w[a];
    ++count;
  }
  if (count == 0) return false;
  for (int a = 0; a < 3; ++a) v[a] = s[a] / count;
  return true;
}

// G_M at u (root units): trilinear among the 8 level-M lattice centres around u, periodic in
// longitude; within half a cell of the range's edges (and the poles) the outermost pair of
// centres is extended linearly.  Cells without data are left out (the others'
// weights divided by their sum); false when none of the 8 has data.
bool BlockGrid::Impl::level_interp(std::int32_t M, const double u[3], double v[3]) const {
  std::int64_t idx[3][2];
  double w[3][2];
  bool one_block = true;
  for (int d = 0; d < 3; ++d) {
    const std::int64_t N = lattice_count(M, d);
    const double t = u[d] * static_cast<double>(std::int64_t{1} << M) * n[d] - 0.5;
    std::int64_t i0 = static_cast<std::int64_t>(std::floor(t));
    if (d == 1 && periodic_lon) {
      w[d][1] = t - static_cast<double>(i0);
      idx[d][0] = wrap(i0, N);
      idx[d][1] = wrap(i0 + 1, N);
    } else if (N == 1) {
      w[d][1] = 0.0;
      idx[d][0] = idx[d][1] = 0;
    } else {
      // Beyond the outermost centres the outermost pair is extended linearly.
      i0 = std::clamp(i0, std::int64_t{0}, N - 2);
      w[d][1] = t - static_cast<double>(i0);
      idx[d][0] = i0;
      idx[d][1] = i0 + 1;
    }
    w[d][0] = 1.0 - w[d][1];
    one_block = one_block && idx[d][0] / n[d] == idx[d][1] / n[d];
  }
  // The 8 values: straight from one leaf when the 8 centres lie in one leaf of level M.
  double val[8][3];
  bool has[8];
  const BlockNode* leaf = nullptr;
  if (one_block) {
    const std::int64_t b[3] = {idx[0][0] / n[0], idx[1][0] / n[1], idx[2][0] / n[2]};
    const BlockNode& nd = nodes[static_cast<std::size_t>(descend(M, b))];
    if (nd.status == 1 && nd.level == M) leaf = &nd;
  }
  for (int c = 0; c < 8; ++c) {
    const std::int64_t q[3] = {idx[0][c & 1], idx[1][(c >> 1) & 1], idx[2][(c >> 2) & 1]};
    if (leaf != nullptr) {
      const std::int64_t local = (q[0] % n[0]) + n[0] * ((q[1] % n[1]) + n[1] * (q[2] % n[2]));
      const float* f = values.data() + 3 * (static_cast<std::int64_t>(leaf->leaf) * cells_per_block + local);
      has[c] = !std::isnan(f[0]);
      val[c][0] = f[0];
      val[c][1] = f[1];
      val[c][2] = f[2];
    } else {
      has[c] = lattice_value(M, q, val[c]);
    }
  }
  double s[3] = {0.0, 0.0, 0.0};
  double ws = 0.0;
  bool all = true;
  for (int c = 0; c < 8; ++c) {
    if (!has[c]) {
      all = false;
      continue;
    }
    const double wc = w[0][c & 1] * w[1][(c >> 1) & 1] * w[2][(c >> 2) & 1];
    for (int a = 0; a < 3; ++a) s[a] += wc * val[c][a];
    ws += wc;
  }
  if (all) {
    for (int a = 0; a < 3; ++a) v[a] = s[a];
    return true;
  }
  if (!(ws > 0.0)) return false;
  for (int a = 0; a < 3; ++a) v[a] = s[a] / ws;
  return true;
}

// phi_M at u: 1 - 2 d, at least 0, with d the L-infinity distance (in level-M cells) from u to the
// region of leaves of level >= M (the level-M nodes of the tree).  The cube of side one level-M
// cell around u meets such a node only where one of its 8 corners lies in it (a node is at least a
// cell wide), so the 8 corners' nodes are the candidates.
double BlockGrid::Impl::weight(std::int32_t M, const double u[3]) const {
  double U[3];
  for (int d = 0; d < 3; ++d) U[d] = u[d] * static_cast<double>(std::int64_t{1} << M) * n[d];
  double best = std::numeric_limits<double>::infinity();
  for (int c = 0; c < 8; ++c) {
    std::int64_t b[3], bw[3];
    bool inside = true;
    double dist = 0.0;
    for (int d = 0; d < 3 && inside; ++d) {
      const double x = U[d] + (((c >> d) & 1) ? 0.5 : -0.5);
      const std::int64_t N = lattice_count(M, d);
      const std::int64_t blocks = N / n[d];
      b[d] = static_cast<std::int64_t>(std::floor(x / n[d]));
      if (d == 1 && periodic_lon) {
        bw[d] = wrap(b[d], blocks);
      } else {
        if (x < 0.0 || x >= static_cast<double>(N)) inside = false;
        bw[d] = b[d];
      }
      const double lo = static_cast<double>(b[d] * n[d]);
      const double hi = lo + n[d];
      dist = std::max(dist, std::max(0.0, std::max(lo - U[d], U[d] - hi)));
    }
    if (!inside || dist >= best) continue;
    const BlockNode& nd = nodes[static_cast<std::size_t>(descend(M, bw))];
    if (nd.level == M && (nd.status == 1 || nd.status == -1)) best = dist;
  }
  return std::max(0.0, 1.0 - 2.0 * best);
}

FieldStatus BlockGrid::Impl::value(const double u[3], double v[3]) const {
  std::int32_t node = 0;
  if (leaf_at(u, node) < 0) return FieldStatus::no_data;
  const BlockNode& nd = nodes[static_cast<std::size_t>(node)];
  const std::int32_t L = nd.level;
  if (!level_interp(L, u, v)) return FieldStatus::no_data;
  if (L == max_level) return FieldStatus::ok;
  // Finer levels weigh in only within a quarter of a level-L cell of the leaf's faces.
  bool near = false;
  for (int d = 0; d < 3; ++d) {
    const double U = u[d] * static_cast<double>(std::int64_t{1} << L) * n[d];
    const double lo = static_cast<double>(nd.coord[d] - 1) * n[d];
    near = near || U - lo < 0.25 || lo + n[d] - U < 0.25;
  }
  if (!near) return FieldStatus::ok;
  double prev[3] = {v[0], v[1], v[2]};
  for (std::int32_t M = L + 1; M <= max_level; ++M) {
    const double phi = weight(M, u);
    if (!(phi > 0.0)) break;
    double g[3];
    if (!level_interp(M, u, g)) break;
    for (int a = 0; a < 3; ++a) {
      v[a] += phi * (g[a] - prev[a]);
      prev[a] = g[a];
    }
  }
  return FieldStatus::ok;
}

FieldStatus BlockGrid::field(const double p[3], double b[3]) const {
  const Impl& m = *impl_;
  if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) return FieldStatus::outside;
  double g[3], u[3];
  m.general(p, g);
  if (!m.root_units(g, u)) return FieldStatus::outside;
  double v[3];
  const FieldStatus s = m.value(u, v);
  if (s != FieldStatus::ok) return s;
  if (m.bg.kind != BackgroundKind::none) {
    double f[3];
    background_field(m.bg, p, f);
    if (!(std::isfinite(f[0]) && std::isfinite(f[1]) && std::isfinite(f[2]))) return FieldStatus::no_data;
    for (int a = 0; a < 3; ++a) v[a] += f[a];
  }
  b[0] = v[0];
  b[1] = v[1];
  b[2] = v[2];
  return s;
}

std::int32_t BlockGrid::leaf_level(const double p[3]) const {
  const Impl& m = *impl_;
  if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) return -1;
  double g[3], u[3];
  m.general(p, g);
  if (!m.root_units(g, u)) return -1;
  std::int32_t node = 0;
  if (m.leaf_at(u, node) < 0) return -1;
  return m.nodes[static_cast<std::size_t>(node)].level;
}

double BlockGrid::cell_size(const double p[3]) const {
  const Impl& m = *impl_;
  const std::int32_t L = leaf_level(p);
  if (L < 0) return std::numeric_limits<double>::infinity();
  double h[3];
  for (int d = 0; d < 3; ++d) h[d] = m.span[d] / static_cast<double>(m.lattice_count(L, d));
  if (m.lay.geometry == BlockGeometry::cartesian) return std::min({h[0], h[1], h[2]});
  double g[3];
  m.general(p, g);
  const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  double dlnr = h[0];
  if (m.lay.geometry == BlockGeometry::spherical_genr) {
    const double eps = 0.5 * h[0];
    dlnr = m.lnr_of(g[0] + eps) - m.lnr_of(g[0] - eps);
  }
  return std::min({r * dlnr, r * std::cos(g[2]) * h[1], r * h[2]});
}

void block_field_points(const BlockGrid& g, const double* p, std::int64_t n, double* b, FieldStatus* status,
                        int threads) {
  if (n < 0) throw std::invalid_argument("block_field_points: the point count must not be negative");
  if (!g.finished()) throw std::invalid_argument("the block grid's cells are not all given yet");
  flcommon::parallel_chunks(n, 4096, threads, [&](std::int64_t a, std::int64_t e, int) {
    for (std::int64_t q = a; q < e; ++q) {
      status[q] = g.field(p + 3 * q, b + 3 * q);
      if (status[q] != FieldStatus::ok)
        b[3 * q] = b[3 * q + 1] = b[3 * q + 2] = std::numeric_limits<double>::quiet_NaN();
    }
  });
}

}  // namespace grid3d
