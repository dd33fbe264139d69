// Block grids: the tree, the geometry and the placing of the cells (block_grid.hpp).
#include "read_3D_grid/block_grid.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "block_grid_internal.hpp"
#include "common/parallel.hpp"
#include "read_3D_grid/grid_fill.hpp"

namespace grid3d {

namespace {

// Builds a block-adaptive 3-D grid from a refinement tree, maps points between Cartesian and the
// grid's general coordinates, and fills the grid's cells with three-component field values. The
// constructor checks the layout and the tree's node table, walks the tree from its roots to record
// every used leaf in file order, and allocates three floats and one given flag per cell. put_cells
// and put_file place cells, the latter reading column chunks on several workers. Each cell is
// located by a tree descent or by reusing the previous cell's leaf, checked to lie at a cell
// centre, and written once. finish() must follow all placing: it checks every flag, frees the
// flags and marks the grid done, which set_background requires and which stops further placing.
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kHalfPi = 0.5 * std::numbers::pi;
// How far (in cells) a given centre may lie from its cell's centre.
constexpr double kCentreTolerance = 1.0e-2;
// Deepest tree level taken: with up to 65536 root blocks, 65536 * 2^30 = 2^46 finest-lattice
// indices still fit an int64.
constexpr std::int32_t kMaxLevel = 30;

// Every check in this file reports through here, so callers see a BlockGridError carrying the
// message.
[[noreturn]] void refuse(const std::string& what) { throw BlockGridError(what); }

// Formats a double with nine significant digits for messages; 0.1 prints as 0.1.
std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}

}  // namespace

// Matches case-insensitively, so "Cartesian" and "CARTESIAN" both give cartesian; any other name
// is refused with the list of known ones.
BlockGeometry parse_block_geometry(std::string_view name) {
  std::string low(name);
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (low == "cartesian") return BlockGeometry::cartesian;
  if (low == "spherical_lnr") return BlockGeometry::spherical_lnr;
  if (low == "spherical_genr") return BlockGeometry::spherical_genr;
  refuse("unknown geometry \"" + std::string(name) + "\" (known: cartesian, spherical_lnr, spherical_genr)");
}

// Any value other than the two spherical kinds is named cartesian.
const char* block_geometry_name(BlockGeometry g) {
  switch (g) {
    case BlockGeometry::spherical_lnr: return "spherical_lnr";
    case BlockGeometry::spherical_genr: return "spherical_genr";
    default: return "cartesian";
  }
}

// --- coordinates -----------------------------------------------------------------------------

double BlockGrid::Impl::lnr_of(double s) const {
  // Maps s in 0..1 onto the table's index range and interpolates between neighbours: with 5
  // values, s = 0.3 gives x = 1.2, k = 1 and t[1] + 0.2 (t[2] - t[1]); s = 1 gives x = 4, k
  // clamped to 3 and so t[4]. Outside 0..1 the end segments extrapolate.
  const std::vector<double>& t = lay.lnr_table;
  const double x = s * static_cast<double>(t.size() - 1);
  const auto last = static_cast<std::int64_t>(t.size()) - 2;
  const std::int64_t k = std::clamp(static_cast<std::int64_t>(std::floor(x)), std::int64_t{0}, last);
  const auto kk = static_cast<std::size_t>(k);
  return t[kk] + (t[kk + 1] - t[kk]) * (x - static_cast<double>(k));
}

double BlockGrid::Impl::s_of(double lnr) const {
  const std::vector<double>& t = lay.lnr_table;
  // upper_bound finds the first entry above lnr, so the segment starts one before it; the clamp
  // puts values beyond either end on an end segment, extrapolated, and the result inverts lnr_of.
  const auto it = std::upper_bound(t.begin(), t.end(), lnr);
  const std::int64_t last = static_cast<std::int64_t>(t.size()) - 2;
  const std::int64_t k = std::clamp(static_cast<std::int64_t>(it - t.begin()) - 1, std::int64_t{0}, last);
  const auto kk = static_cast<std::size_t>(k);
  return (static_cast<double>(k) + (lnr - t[kk]) / (t[kk + 1] - t[kk])) / static_cast<double>(t.size() - 1);
}

// Spherical geometries give (radial coordinate, longitude in 0..2 pi, latitude in -pi/2..pi/2),
// the radial coordinate being ln r itself or its table position s; at the origin the log gives
// minus infinity.
void BlockGrid::Impl::general(const double p[3], double g[3]) const {
  if (lay.geometry == BlockGeometry::cartesian) {
    g[0] = p[0];
    g[1] = p[1];
    g[2] = p[2];
    return;
  }
  const double rxy = std::hypot(p[0], p[1]);
  const double r = std::hypot(rxy, p[2]);
  double lon = std::atan2(p[1], p[0]);
  if (lon < 0.0) lon += kTwoPi;
  const double lnr = std::log(r);
  g[0] = lay.geometry == BlockGeometry::spherical_lnr ? lnr : s_of(lnr);
  g[1] = lon;
  g[2] = std::atan2(p[2], rxy);
}

// Inverse of general: the radial coordinate becomes r again (through lnr_of for spherical_genr),
// and g[2] is latitude measured from the equator.
void BlockGrid::Impl::cartesian(const double g[3], double p[3]) const {
  if (lay.geometry == BlockGeometry::cartesian) {
    p[0] = g[0];
    p[1] = g[1];
    p[2] = g[2];
    return;
  }
  const double r = std::exp(lay.geometry == BlockGeometry::spherical_lnr ? g[0] : lnr_of(g[0]));
  const double c = std::cos(g[2]);
  p[0] = r * c * std::cos(g[1]);
  p[1] = r * c * std::sin(g[1]);
  p[2] = r * std::sin(g[2]);
}

// Converts general coordinates to root-block units, u = (x - lo) / span * roots, and returns false
// for a point outside lo..hi or NaN, which fails the comparison; with 4 root blocks over 0..2 pi,
// longitude pi gives u = 2.
bool BlockGrid::Impl::root_units(const double g[3], double u[3]) const {
  for (int d = 0; d < 3; ++d) {
    double x = g[d];
    if (d == 1 && periodic_lon) {
      // A full-circle longitude is wrapped into lo..lo + 2 pi, so with lo = 0 a longitude of -0.1
      // becomes 2 pi - 0.1.
      x = std::fmod(x - lay.lo[1], kTwoPi);
      if (x < 0.0) x += kTwoPi;
      x += lay.lo[1];
    }
    if (!(x >= lay.lo[d] && x <= lay.hi[d])) return false;
    u[d] = (x - lay.lo[d]) / span[d] * lay.roots[d];
    // Longitude exactly at lo + 2 pi is the same place as lo, so it goes to the first root block
    // instead of past the last.
    if (d == 1 && periodic_lon && u[d] >= lay.roots[d]) u[d] = 0.0;
  }
  return true;
}

// --- the tree --------------------------------------------------------------------------------

std::int32_t BlockGrid::Impl::descend(std::int32_t M, const std::int64_t b[3]) const {
  // b holds integer positions in the level-M lattice; shifting by M gives the root block, numbered
  // direction 1 fastest as the constructor loads roots. Each further level takes one bit per
  // direction, making the child index bit 0 from direction 1, bit 1 from 2 and bit 2 from 3; e.g.
  // M = 2, b[0] = 5 gives root 1, then bits 0 and 1.
  const std::int64_t r0 = b[0] >> M, r1 = b[1] >> M, r2 = b[2] >> M;
  std::int32_t node = static_cast<std::int32_t>(r0 + lay.roots[0] * (r1 + lay.roots[1] * r2));
  for (std::int32_t l = 0; l < M; ++l) {
    const BlockNode& nd = nodes[static_cast<std::size_t>(node)];
    // The walk stops at the first node that is not refined, which may be coarser than M; place()
    // treats a negative leaf index on the result as no used leaf.
    if (nd.status != -1) return node;
    const int sh = M - l - 1;
    const int c = static_cast<int>((b[0] >> sh) & 1) | static_cast<int>(((b[1] >> sh) & 1) << 1) |
                  static_cast<int>(((b[2] >> sh) & 1) << 2);
    node = nd.child[c];
  }
  return node;
}

// Scales root units to the finest lattice, 2^max_level cells per root block, clamping so a point
// exactly on hi lands in the last cell.
std::int32_t BlockGrid::Impl::leaf_at(const double u[3], std::int32_t& node) const {
  std::int64_t b[3];
  const double scale = static_cast<double>(std::int64_t{1} << max_level);
  for (int d = 0; d < 3; ++d) {
    const std::int64_t top = static_cast<std::int64_t>(lay.roots[d]) * (std::int64_t{1} << max_level) - 1;
    b[d] = std::clamp(static_cast<std::int64_t>(std::floor(u[d] * scale)), std::int64_t{0}, top);
  }
  node = descend(max_level, b);
  return nodes[static_cast<std::size_t>(node)].leaf;
}

// --- building --------------------------------------------------------------------------------

BlockGrid::BlockGrid(const BlockLayout& layout, const BlockTree& tree) : impl_(std::make_unique<Impl>()) {
  // Checks the layout against the tree, reads and checks the node table, orders the used leaves as
  // the file's blocks and allocates the cell arrays; any inconsistency throws before the grid is
  // usable.
  Impl& m = *impl_;
  m.lay = layout;
  const BlockLayout& L = m.lay;
  if (tree.n_dim != 3) refuse("the tree has nDim = " + std::to_string(tree.n_dim) + "; a 3-D tree is needed");
  if (tree.n_info < 18) refuse("the tree has nInfo = " + std::to_string(tree.n_info) + "; 18 are needed for 3-D");
  for (int d = 0; d < 3; ++d) {
    if (tree.ratio[d] != 2)
      refuse("the tree's refinement ratio in direction " + std::to_string(d + 1) + " is " +
             std::to_string(tree.ratio[d]) + "; only 2 is taken");
    if (L.block_size[d] < 1 || L.block_size[d] > 4096)
      refuse("block size " + std::to_string(L.block_size[d]) + " in direction " + std::to_string(d + 1) +
             " is outside 1..4096");
    if (tree.roots[d] < 1 || tree.roots[d] > 65536)
      refuse("the tree's root blocks in direction " + std::to_string(d + 1) + ": " + std::to_string(tree.roots[d]));
    // A layout root count of 0 means the tree's count is taken; any other value must agree with
    // it.
    if (L.roots[d] != 0 && L.roots[d] != tree.roots[d])
      refuse("the description gives " + std::to_string(L.roots[d]) + " root blocks in direction " +
             std::to_string(d + 1) + ", the tree " + std::to_string(tree.roots[d]));
    m.lay.roots[d] = tree.roots[d];
    m.n[d] = L.block_size[d];
    if (!(std::isfinite(L.lo[d]) && std::isfinite(L.hi[d]) && L.lo[d] < L.hi[d]))
      refuse("the plot range of coordinate " + std::to_string(d + 1) + " (" + num(L.lo[d]) + " to " + num(L.hi[d]) +
             ") is not increasing");
    m.span[d] = L.hi[d] - L.lo[d];
  }
  // E.g. 8x8x8 blocks give 512 cells per leaf; the 4096 limit per direction keeps this product
  // within int64.
  m.cells_per_block = static_cast<std::int64_t>(m.n[0]) * m.n[1] * m.n[2];
  if (L.geometry != BlockGeometry::cartesian) {
    if (L.lo[1] < -1.0e-9 || L.hi[1] > kTwoPi + 1.0e-9)
      refuse("the longitude range " + num(L.lo[1]) + " to " + num(L.hi[1]) + " is outside 0..2 pi");
    if (L.lo[2] < -kHalfPi - 1.0e-9 || L.hi[2] > kHalfPi + 1.0e-9)
      refuse("the latitude range " + num(L.lo[2]) + " to " + num(L.hi[2]) + " is outside -pi/2..pi/2");
    // Longitude is periodic only when its range spans 2 pi within 1e-6; root_units then wraps it.
    m.periodic_lon = std::fabs(m.span[1] - kTwoPi) < 1.0e-6;
    if (L.geometry == BlockGeometry::spherical_genr) {
      const std::vector<double>& t = L.lnr_table;
      if (t.size() < 2) refuse("the spherical_genr geometry needs a ln r table of at least 2 values");
      for (std::size_t k = 0; k + 1 < t.size(); ++k)
        if (!(t[k + 1] > t[k])) refuse("the ln r table is not increasing at value " + std::to_string(k + 2));
    }
    // The radial plot range gives r_min and r_max; the spherical bounding box is the cube
    // -r_max..r_max.
    const double r0 = std::exp(L.geometry == BlockGeometry::spherical_lnr ? L.lo[0] : m.lnr_of(L.lo[0]));
    const double r1 = std::exp(L.geometry == BlockGeometry::spherical_lnr ? L.hi[0] : m.lnr_of(L.hi[0]));
    m.r_min = r0;
    m.r_max = r1;
    for (int d = 0; d < 3; ++d) {
      m.box.lo[d] = -r1;
      m.box.hi[d] = r1;
    }
  } else {
    for (int d = 0; d < 3; ++d) {
      m.box.lo[d] = L.lo[d];
      m.box.hi[d] = L.hi[d];
    }
  }
  // The negated comparison also refuses a NaN radius.
  if (!(L.r_body >= 0.0) || !std::isfinite(L.r_body)) refuse("the body radius " + num(L.r_body) + " is not a radius");

  const std::int64_t n_info = tree.n_info;
  if (tree.info.size() % static_cast<std::size_t>(n_info) != 0)
    refuse("the tree's node table is not a whole number of nodes");
  // Each node takes n_info ints: 0 status, 1 level, 2 processor, 3 local block, 6..8 one-based
  // coordinates at its level, 10..17 its eight one-based children.
  const std::int64_t n_node = static_cast<std::int64_t>(tree.info.size()) / n_info;
  const std::int64_t n_root = static_cast<std::int64_t>(tree.roots[0]) * tree.roots[1] * tree.roots[2];
  if (n_node < n_root)
    refuse("the tree has " + std::to_string(n_node) + " nodes, fewer than its " + std::to_string(n_root) + " roots");
  // Keeps node and child numbers well inside int32.
  if (n_node > std::numeric_limits<std::int32_t>::max() / 2) refuse("the tree has too many nodes");
  m.nodes.resize(static_cast<std::size_t>(n_node));
  std::vector<std::uint8_t> reached(static_cast<std::size_t>(n_node), 0);
  std::vector<std::int32_t> todo;
  auto field = [&](std::int64_t node, int k) { return tree.info[static_cast<std::size_t>(node * n_info + k)]; };
  auto load = [&](std::int64_t node, std::int32_t level, const std::int32_t want[3]) {
    BlockNode& nd = m.nodes[static_cast<std::size_t>(node)];
    const std::string who = "tree node " + std::to_string(node + 1);
    if (reached[static_cast<std::size_t>(node)]) refuse(who + " is reached twice");
    reached[static_cast<std::size_t>(node)] = 1;
    // Status 1 marks a used leaf and -1 a refined node; every other value is stored as 0, an
    // unused node whose remaining fields go unchecked.
    nd.status = static_cast<std::int8_t>(std::clamp(field(node, 0), -100, 100));
    if (field(node, 0) != 1 && field(node, 0) != -1) nd.status = 0;
    if (nd.status == 0) return;
    if (field(node, 1) != level)
      refuse(who + " has level " + std::to_string(field(node, 1)) + " where its place in the tree says " +
             std::to_string(level));
    if (level > kMaxLevel) refuse(who + " is at level " + std::to_string(level) + ", above " + std::to_string(kMaxLevel));
    nd.level = static_cast<std::int8_t>(level);
    nd.proc = field(node, 2);
    nd.block = field(node, 3);
    for (int d = 0; d < 3; ++d) {
      nd.coord[d] = field(node, 6 + d);
      // Coordinates must equal the place the walk from the roots gives at that level.
      if (nd.coord[d] != want[d])
        refuse(who + " has coordinates (" + std::to_string(field(node, 6)) + ", " + std::to_string(field(node, 7)) +
               ", " + std::to_string(field(node, 8)) + ") where its place in the tree says (" + std::to_string(want[0]) +
               ", " + std::to_string(want[1]) + ", " + std::to_string(want[2]) + ")");
    }
    if (nd.status == -1) {
      for (int c = 0; c < 8; ++c) {
        const std::int32_t ch = field(node, 10 + c);
        // Children are one-based in the table and stored zero-based.
        if (ch < 1 || ch > n_node)
          refuse(who + " is refined but its child " + std::to_string(c + 1) + " is " + std::to_string(ch) +
                 " (nodes are 1.." + std::to_string(n_node) + ")");
        nd.child[c] = ch - 1;
      }
      todo.push_back(static_cast<std::int32_t>(node));
    } else {
      m.leaf_node.push_back(static_cast<std::int32_t>(node));
      // The deepest used leaf fixes the finest lattice that descend and place work in.
      m.max_level = std::max<std::int32_t>(m.max_level, level);
    }
  };
  // Roots are the first n_root nodes, numbered direction 1 fastest, at level 0 with coordinates
  // (i+1, j+1, k+1).
  for (std::int32_t k = 0; k < tree.roots[2]; ++k)
    for (std::int32_t j = 0; j < tree.roots[1]; ++j)
      for (std::int32_t i = 0; i < tree.roots[0]; ++i) {
        const std::int32_t want[3] = {i + 1, j + 1, k + 1};
        load(i + static_cast<std::int64_t>(tree.roots[0]) * (j + static_cast<std::int64_t>(tree.roots[1]) * k), 0, want);
      }
  while (!todo.empty()) {
    const std::int32_t node = todo.back();
    todo.pop_back();
    const BlockNode nd = m.nodes[static_cast<std::size_t>(node)];
    for (int c = 0; c < 8; ++c) {
      // Child c with bits (x, y, z) sits at 2 coord - 1 + bit per direction; parent (3, 1, 2) and
      // c = 5 give (6, 1, 4).
      const std::int32_t want[3] = {2 * nd.coord[0] - 1 + (c & 1), 2 * nd.coord[1] - 1 + ((c >> 1) & 1),
                                    2 * nd.coord[2] - 1 + ((c >> 2) & 1)};
      load(nd.child[c], nd.level + 1, want);
    }
  }
  if (m.leaf_node.empty()) refuse("the tree has no used leaf");
  // Leaves in the order of the file's blocks: by processor, then local block number.
  std::sort(m.leaf_node.begin(), m.leaf_node.end(), [&](std::int32_t a, std::int32_t b) {
    const BlockNode& x = m.nodes[static_cast<std::size_t>(a)];
    const BlockNode& y = m.nodes[static_cast<std::size_t>(b)];
    // Ties fall back on node index, so the order is fixed.
    return x.proc != y.proc ? x.proc < y.proc : x.block != y.block ? x.block < y.block : a < b;
  });
  // Each leaf node records its position in this order, which is also the index of its block of
  // cells in values and given.
  for (std::size_t k = 0; k < m.leaf_node.size(); ++k)
    m.nodes[static_cast<std::size_t>(m.leaf_node[k])].leaf = static_cast<std::int32_t>(k);
  const std::int64_t cells = static_cast<std::int64_t>(m.leaf_node.size()) * m.cells_per_block;
  // 13 bytes per cell: three floats of field plus one given flag.
  refuse_grid_beyond_memory(static_cast<std::uint64_t>(cells) * 13u);
  m.values = ZeroedArray<float>(static_cast<std::size_t>(3 * cells));
  m.given = ZeroedArray<std::uint8_t>(static_cast<std::size_t>(cells));
}

BlockGrid::BlockGrid(BlockGrid&&) noexcept = default;
BlockGrid& BlockGrid::operator=(BlockGrid&&) noexcept = default;
BlockGrid::~BlockGrid() = default;

// --- placing the cells -----------------------------------------------------------------------

namespace {

// What one run of placing counts (added to the grid's counts when it ends).
struct PlaceCounts {
  std::int64_t given = 0;
  std::int64_t no_data = 0;
};

}  // namespace

// Places n cells; safe to run on several threads at once for different cells (a cell given twice
// on two threads is then found by finish(), which sees a cell missing).
template <typename T>
static void place(BlockGrid::Impl& m, std::int64_t n, const T* x, const T* y, const T* z, const T* bx, const T* by,
                  const T* bz, std::int64_t first, PlaceCounts& counts) {
  // Turns root units into finest-lattice indices, 2^max_level per root block.
  const double scale = static_cast<double>(std::int64_t{1} << m.max_level);
  const bool cart = m.lay.geometry == BlockGeometry::cartesian;
  const double r2_body = m.lay.r_body * m.lay.r_body;
  // The leaf of the previous cell: position in its cells c = g a + o per direction.  Cells come
  // block by block in current files, so most are found without a descent.
  std::int32_t leaf = -1;
  double a[3] = {0.0, 0.0, 0.0}, o[3] = {0.0, 0.0, 0.0};
  // First slot of the cached leaf in values and given.
  std::int64_t base = 0;
  const double nd[3] = {static_cast<double>(m.n[0]), static_cast<double>(m.n[1]), static_cast<double>(m.n[2])};
  for (std::int64_t q = 0; q < n; ++q) {
    const double p[3] = {static_cast<double>(x[q]), static_cast<double>(y[q]), static_cast<double>(z[q])};
    double g[3];
    if (cart) {
      g[0] = p[0];
      g[1] = p[1];
      g[2] = p[2];
    } else {
      m.general(p, g);
    }
    auto where = [&] {
      return "cell " + std::to_string(first + q + 1) + " at (" + num(p[0]) + ", " + num(p[1]) + ", " + num(p[2]) + ")";
    };
    double c[3];
    // A cell counts as on the cached leaf only when every c lies in 0..n; leaf = -1 before the
    // first cell forces a descent.
    bool same = leaf >= 0;
    for (int d = 0; d < 3; ++d) {
      c[d] = g[d] * a[d] + o[d];
      same = same & (c[d] >= 0.0) & (c[d] < nd[d]);  // (no branch per direction: NaN fails)
    }
    if (!same) {
      double u[3];
      // On a miss the cell is located afresh: root units, finest-lattice indices clamped as in
      // leaf_at, then a descent.
      if (!m.root_units(g, u)) refuse(where() + " lies outside the plot range: on no leaf of the tree");
      std::int64_t b[3];
      for (int d = 0; d < 3; ++d) {
        const std::int64_t top = static_cast<std::int64_t>(m.lay.roots[d]) * (std::int64_t{1} << m.max_level) - 1;
        b[d] = std::clamp(static_cast<std::int64_t>(std::floor(u[d] * scale)), std::int64_t{0}, top);
      }
      const BlockNode& node = m.nodes[static_cast<std::size_t>(m.descend(m.max_level, b))];
      leaf = node.leaf;
      if (leaf < 0) refuse(where() + " lies on no used leaf of the tree");
      base = static_cast<std::int64_t>(leaf) * m.cells_per_block;
      // a and o are refreshed for the new leaf so later cells of the same block skip the descent.
      for (int d = 0; d < 3; ++d) {
        // u = (g - lo) / span * roots; c = u 2^level n - (coordinate - 1) n
        const double k = static_cast<double>(m.lattice_count(node.level, d)) / m.span[d];
        a[d] = k;
        o[d] = -m.lay.lo[d] * k - static_cast<double>(node.coord[d] - 1) * nd[d];
        c[d] = u[d] * static_cast<double>(std::int64_t{1} << node.level) * nd[d] -
               static_cast<double>(node.coord[d] - 1) * nd[d];
      }
    }
    std::int64_t i[3];
    double off[3];
    for (int d = 0; d < 3; ++d) {
      // The truncated c is the cell index and off is the distance from that cell's centre: c =
      // 2.503 gives i = 2 and off 0.003, accepted; c = 2.2 gives off 0.3, refused.
      i[d] = std::clamp(static_cast<std::int64_t>(c[d]), std::int64_t{0}, std::int64_t{m.n[d] - 1});
      off[d] = std::fabs(c[d] - static_cast<double>(i[d]) - 0.5);
    }
    if (!(std::max({off[0], off[1], off[2]}) <= kCentreTolerance)) {
      // The message names the first direction that is off, with its signed offset in cells.
      const int d = !(off[0] <= kCentreTolerance) ? 0 : !(off[1] <= kCentreTolerance) ? 1 : 2;
      const BlockNode& node = m.nodes[static_cast<std::size_t>(m.leaf_node[static_cast<std::size_t>(leaf)])];
      refuse(where() + " is not at the centre of a cell of its leaf (level " + std::to_string(node.level) +
             "): it lies " + num(c[d] - static_cast<double>(i[d]) - 0.5) + " cells off in direction " +
             std::to_string(d + 1));
    }
    // Cells in a leaf are numbered direction 1 fastest, each leaf holding cells_per_block
    // consecutive slots.
    const std::int64_t idx = i[0] + m.n[0] * (i[1] + m.n[1] * i[2]);
    const std::int64_t slot = base + idx;
    std::uint8_t& seen = m.given[static_cast<std::size_t>(slot)];
    if (seen) refuse(where() + " is a cell given twice");
    seen = 1;
    ++counts.given;
    float* v = m.values.data() + 3 * slot;
    // Cells inside the body radius are still marked given but store NaN and count as having no
    // data; r_body 0 turns this off.
    if (r2_body > 0.0 && p[0] * p[0] + p[1] * p[1] + p[2] * p[2] < r2_body) {
      v[0] = v[1] = v[2] = std::numeric_limits<float>::quiet_NaN();
      ++counts.no_data;
    } else {
      v[0] = static_cast<float>(bx[q]);
      v[1] = static_cast<float>(by[q]);
      v[2] = static_cast<float>(bz[q]);
    }
  }
}

template <typename T>
void BlockGrid::put_cells(std::int64_t n, const T* x, const T* y, const T* z, const T* bx, const T* by, const T* bz,
                          std::int64_t first) {
  Impl& m = *impl_;
  // After finish() the flags are freed, so further placing is refused.
  if (m.done) refuse("the grid's cells are all given already");
  PlaceCounts counts;
  place(m, n, x, y, z, bx, by, bz, first, counts);
  // Counts are gathered locally and added once the run returns.
  m.given_count += counts.given;
  m.no_data += counts.no_data;
}

// Instantiations for the 4- and 8-byte reals that put_file takes.
template void BlockGrid::put_cells<float>(std::int64_t, const float*, const float*, const float*, const float*,
                                          const float*, const float*, std::int64_t);
template void BlockGrid::put_cells<double>(std::int64_t, const double*, const double*, const double*, const double*,
                                           const double*, const double*, std::int64_t);

namespace {

// Reverses the bytes of each of n values in place, going through memcpy so the value is not read
// as an integer through a cast pointer; T is 4 or 8 bytes.
template <typename T>
void swap_all(T* v, std::int64_t n) {
  for (std::int64_t q = 0; q < n; ++q) {
    if constexpr (sizeof(T) == 4) {
      std::uint32_t u;
      std::memcpy(&u, v + q, 4);
      u = __builtin_bswap32(u);
      std::memcpy(v + q, &u, 4);
    } else {
      std::uint64_t u;
      std::memcpy(&u, v + q, 8);
      u = __builtin_bswap64(u);
      std::memcpy(v + q, &u, 8);
    }
  }
}

}  // namespace

// Chunks of the records read and placed on all cores, each worker with its own buffers.
template <typename T>
static void put_file_as(BlockGrid::Impl& m, int fd, std::int64_t n, const std::int64_t coord_at[3],
                        const std::int64_t var_at[3], bool swap) {
  // Chunks of 32768 records; each worker's buffer holds six columns of one chunk, packed with the
  // chunk's own length as stride, so a short last chunk fits too.
  constexpr std::int64_t kChunk = std::int64_t{1} << 15;
  const int workers = flcommon::parallel_workers(n, kChunk, 0);
  std::vector<std::vector<T>> bufs(static_cast<std::size_t>(workers));
  // One count pair per worker, summed after all chunks, so workers never write the grid's totals.
  std::vector<PlaceCounts> counts(static_cast<std::size_t>(workers));
  flcommon::parallel_chunks(n, kChunk, 0, [&](std::int64_t a, std::int64_t e, int w) {
    const std::int64_t c = e - a;
    std::vector<T>& buf = bufs[static_cast<std::size_t>(w)];
    buf.resize(static_cast<std::size_t>(6 * kChunk));
    T* col[6];
    for (int k = 0; k < 6; ++k) {
      col[k] = buf.data() + k * c;
      // Columns lie whole in the file: coord_at and var_at give each column's first byte, so chunk
      // start a adds a sizeof(T) bytes; with floats a = 32768 starts 131072 bytes in.
      const std::int64_t at = (k < 3 ? coord_at[k] : var_at[k - 3]) + a * static_cast<std::int64_t>(sizeof(T));
      read_file_bytes(fd, col[k], static_cast<std::size_t>(c) * sizeof(T), at);
      if (swap) swap_all(col[k], c);
    }
    // a is passed as first so messages number cells from the start of the file.
    place(m, c, col[0], col[1], col[2], col[3], col[4], col[5], a, counts[static_cast<std::size_t>(w)]);
  });
  for (const PlaceCounts& k : counts) {
    m.given_count += k.given;
    m.no_data += k.no_data;
  }
}

// Reads n records from fd at the given column offsets; swap reverses each value's bytes after
// reading.
void BlockGrid::put_file(int fd, std::int64_t n, const std::int64_t coord_at[3], const std::int64_t var_at[3],
                         int real_bytes, bool swap) {
  Impl& m = *impl_;
  if (m.done) refuse("the grid's cells are all given already");
  if (n < 0) refuse("a negative cell count");
  if (real_bytes == 4) {
    put_file_as<float>(m, fd, n, coord_at, var_at, swap);
  } else if (real_bytes == 8) {
    put_file_as<double>(m, fd, n, coord_at, var_at, swap);
  } else {
    refuse("reals of " + std::to_string(real_bytes) + " bytes (4 or 8 are taken)");
  }
}

// Must follow all placing and come before set_background; a second call returns at once.
void BlockGrid::finish() {
  Impl& m = *impl_;
  if (m.done) return;
  const std::int64_t cells = cell_count();
  // Every flag is looked at (not only the count): a cell given twice on two threads at once leaves
  // another one missing.
  std::int64_t s = 0;
  while (s < cells && m.given[static_cast<std::size_t>(s)]) ++s;
  if (s < cells || m.given_count != cells) {
    // When every flag is set but the count differs, cell 0 is named since no missing cell is
    // known.
    if (s == cells) s = 0;
    double c[3];
    centre(s, c);
    refuse("the tree's used leaves hold " + std::to_string(cells) + " cells but " + std::to_string(m.given_count) +
           " were given: no cell at (" + num(c[0]) + ", " + num(c[1]) + ", " + num(c[2]) + ") of leaf " +
           std::to_string(m.leaf_node[static_cast<std::size_t>(s / m.cells_per_block)] + 1));
  }
  // The flags are freed once checked; done then blocks further placing.
  m.given.reset();
  m.done = true;
}

bool BlockGrid::finished() const { return impl_->done; }

// Inverts the slot numbering: s / cells_per_block picks the leaf, the remainder splits direction 1
// fastest, and the centre lies at pos = (coord - 1) n + i + 0.5 cells along the leaf's level (n =
// 8, coord 3, i = 2 give 18.5). That fraction of the plot range gives g, turned into Cartesian.
void BlockGrid::centre(std::int64_t s, double c[3]) const {
  const Impl& m = *impl_;
  const BlockNode& nd = m.nodes[static_cast<std::size_t>(m.leaf_node[static_cast<std::size_t>(s / m.cells_per_block)])];
  std::int64_t r = s % m.cells_per_block;
  double g[3];
  for (int d = 0; d < 3; ++d) {
    const std::int64_t i = r % m.n[d];
    r /= m.n[d];
    const double cells = static_cast<double>(m.lattice_count(nd.level, d));
    const double pos = static_cast<double>(static_cast<std::int64_t>(nd.coord[d] - 1) * m.n[d] + i) + 0.5;
    g[d] = m.lay.lo[d] + m.span[d] * (pos / cells);
  }
  m.cartesian(g, c);
}

// Stored values are the field minus the current background; switching adds the old background back
// and subtracts the new one at each centre, so v + f_old = v' + g_new for every cell with data.
void BlockGrid::set_background(const Background& bg) {
  Impl& m = *impl_;
  if (!m.done) throw std::invalid_argument("the block grid's cells are not all given yet");
  const std::int64_t n = cell_count();
  const Background old = m.bg;
  for (std::int64_t s = 0; s < n; ++s) {
    float* v = m.values.data() + 3 * s;
    // NaN cells, inside the body, stay without data.
    if (std::isnan(v[0])) continue;
    double c[3], f[3] = {0.0, 0.0, 0.0}, g[3] = {0.0, 0.0, 0.0};
    centre(s, c);
    if (old.kind != BackgroundKind::none) background_field(old, c, f);
    if (bg.kind != BackgroundKind::none) background_field(bg, c, g);
    for (int a = 0; a < 3; ++a) v[a] = static_cast<float>(static_cast<double>(v[a]) + f[a] - g[a]);
    if (!(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2])))  // a centre on the dipole's
      v[0] = v[1] = v[2] = std::numeric_limits<float>::quiet_NaN();           // centre: no data
  }
  m.bg = bg;
}

const Background& BlockGrid::background() const { return impl_->bg; }

// Total field at cell s: the stored value plus the current background at the centre; a NaN cell
// returns NaN without evaluating the background.
void BlockGrid::cell_field(std::int64_t s, double b[3]) const {
  const Impl& m = *impl_;
  const float* v = m.values.data() + 3 * s;
  double f[3] = {0.0, 0.0, 0.0};
  if (m.bg.kind != BackgroundKind::none && !std::isnan(v[0])) {
    double c[3];
    centre(s, c);
    background_field(m.bg, c, f);
  }
  for (int a = 0; a < 3; ++a) b[a] = static_cast<double>(v[a]) + f[a];
}

const float* BlockGrid::values() const { return impl_->values.data(); }
float* BlockGrid::values_mut() { return impl_->values.data(); }
std::int64_t BlockGrid::cell_count() const {
  return static_cast<std::int64_t>(impl_->leaf_node.size()) * impl_->cells_per_block;
}
std::int64_t BlockGrid::leaf_count() const { return static_cast<std::int64_t>(impl_->leaf_node.size()); }
std::int32_t BlockGrid::max_level() const { return impl_->max_level; }
std::int64_t BlockGrid::cells_without_data() const { return impl_->no_data; }
const BlockLayout& BlockGrid::layout() const { return impl_->lay; }
const Box& BlockGrid::box() const { return impl_->box; }
// Sums the grid's arrays: 12 bytes of values per cell, the given flags until finish() frees them,
// and nodes and 4-byte leaf indices by capacity.
std::int64_t BlockGrid::memory_bytes() const {
  const Impl& m = *impl_;
  return static_cast<std::int64_t>(m.values.size() * sizeof(float) + m.given.size() +
                                   m.nodes.capacity() * sizeof(BlockNode) + m.leaf_node.capacity() * 4);
}
// Public access to the coordinate maps general and cartesian.
void BlockGrid::to_general(const double p[3], double g[3]) const { impl_->general(p, g); }
void BlockGrid::to_cartesian(const double g[3], double p[3]) const { impl_->cartesian(g, p); }

}  // namespace grid3d
