// Block-adaptive grids of global simulations: an octree of blocks of nI x nJ x nK cells, each cell
// holding the field (3 components) at its centre, fine near the Earth and coarse far out.
//
// The grid is given by its tree (nodes: status, level, integer coordinates, children; the roots
// first, first direction fastest; refinement ratio 2 in every direction), its geometry and plot
// range, and its block size.  Its cells are then placed one by one from their Cartesian centres
// (put_cells, or put_file for the records of a binary file): each centre is located in the tree
// and must lie at the centre of a cell of a used leaf; every cell of every used leaf must be
// given exactly once (finish()).
//
// Geometries (the generalised coordinates g of the tree and of the plot range):
//   cartesian       g = (x, y, z) in RE.
//   spherical_lnr   g = (ln r, longitude 0..2 pi, latitude -pi/2..pi/2), r in RE.
//   spherical_genr  g = (s, longitude, latitude) with ln r given by the table at s: linear
//                   interpolation in the table's values at even steps of s from 0 to 1.
// Longitude is periodic on the spherical grids.
//
// Point location: a uniform index of the roots, then a descent of the tree (at most its depth in
// steps): about constant time, not a search over blocks.
//
// The interpolation (docs/block_grids.md gives the rule and its continuity argument), of each
// Cartesian component as a function of g:
//   G_M    the level-M interpolant: trilinear among the 8 level-M cell centres around the point,
//          on the lattice of level-M cells over the whole plot range.  A lattice cell's value is
//          the leaf's value where a leaf of level M holds it; the mean of its 8 children where it is
//          refined (recursively); the interpolant of the coarser leaf's level at its centre where
//          a coarser leaf holds it (a ghost value).  Within half a cell of the plot range's
//          edges (and the poles) the outermost pair of centres is extended linearly; the lattice
//          is periodic in longitude.
//   phi_M  a weight, 1 inside the region of leaves of level >= M and falling linearly to 0 over
//          half a level-M cell outside it (in the L-infinity distance counted in level-M cells).
//   value  G_0 + sum over M >= 1 of phi_M (G_M - G_{M-1}); in a leaf of level L this is
//          G_L + sum over M > L of phi_M (G_M - G_{M-1}), non-zero terms only within half a cell of
//          finer leaves.
// Each term is continuous over the whole range, so the value is continuous across every change of
// resolution (faces, edges, corners); at a cell centre it is the cell's value; each G_M is second
// order and so is the blend; a field linear in g is reproduced exactly.
// Cells without data (inside the body, r < r_body) are left out of each trilinear sum, the weights
// of the others divided by their sum (no_data when none has data).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "read_3D_grid/background.hpp"
#include "read_3D_grid/interpolate.hpp"

namespace grid3d {

enum class BlockGeometry : std::int8_t { cartesian = 0, spherical_lnr = 1, spherical_genr = 2 };

// "cartesian", "spherical_lnr", "spherical_genr" (any case) -> BlockGeometry;
// std::invalid_argument "unknown geometry ..." otherwise.
BlockGeometry parse_block_geometry(std::string_view name);
const char* block_geometry_name(BlockGeometry g);

// What a grid's description gives (the .info file's keywords).
struct BlockLayout {
  std::int32_t block_size[3] = {0, 0, 0};  // cells per block, nI nJ nK (each 1..4096)
  std::int32_t roots[3] = {0, 0, 0};       // root blocks per direction
  BlockGeometry geometry = BlockGeometry::cartesian;
  std::vector<double> lnr_table;           // spherical_genr: ln r at even steps of s (at least 2)
  double lo[3] = {0.0, 0.0, 0.0};          // plot range: minimum and maximum of each g
  double hi[3] = {0.0, 0.0, 0.0};
  double r_body = 0.0;                     // cells whose centre has r < r_body carry no data (RE)
};

// The tree as its file gives it: nInfo integers per node, node after node (18 for 3-D: status,
// level, processor, block, minimum and maximum level, three coordinates, parent, eight children).
struct BlockTree {
  std::int32_t n_dim = 3;
  std::int32_t n_info = 18;
  std::int32_t ratio[3] = {2, 2, 2};
  std::int32_t roots[3] = {0, 0, 0};
  std::vector<std::int32_t> info;  // n_info * nodes
};

// A refusal of a grid's description or cells; the message names the fault (the caller adds the file).
struct BlockGridError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

class BlockGrid {
 public:
  // Builds the tree; throws BlockGridError for: nDim other than 3, nInfo below 18, a refinement
  // ratio other than 2, roots that disagree with the layout's or are not positive, a block size
  // outside 1..4096, a plot range not increasing (or, spherical, outside the longitude 0..2 pi and
  // latitude -pi/2..pi/2 ranges), a ln r table of fewer than 2 values or not increasing, a node
  // whose level, coordinates or children disagree with its parent's, a level above 30, no used leaf.
  BlockGrid(const BlockLayout& layout, const BlockTree& tree);
  BlockGrid(BlockGrid&&) noexcept;
  BlockGrid& operator=(BlockGrid&&) noexcept;
  ~BlockGrid();

  // Places n cells: centre (x[q], y[q], z[q]) in RE (Cartesian) and field (bx[q], by[q], bz[q]).
  // T is float or double.  first: the index of the first of them in the file (for messages).
  // Throws BlockGridError when a centre lies on no used leaf, or not at a cell's centre (within a
  // hundredth of a cell), or on a cell already given; the grid is then not to be used.
  template <typename T>
  void put_cells(std::int64_t n, const T* x, const T* y, const T* z, const T* bx, const T* by, const T* bz,
                 std::int64_t first);
  // The same from a binary file's records (open file fd): n cells, coordinate a at byte coord_at[a],
  // component c at byte var_at[c], reals of real_bytes (4 or 8) bytes, swapped when swap.  Reads
  // in chunks (the memory held beside the grid is a chunk's).  Throws FileCutError (grid_fill.hpp)
  // when the file ends first, std::system_error when it cannot be read, BlockGridError as put_cells.
  void put_file(int fd, std::int64_t n, const std::int64_t coord_at[3], const std::int64_t var_at[3], int real_bytes,
                bool swap);
  // Checks that every cell of every used leaf was given (BlockGridError with the count missing and
  // the first such cell's centre otherwise); the grid is then ready for lookups.
  void finish();
  bool finished() const;

  // Lookups (after finish()).  Field (nT, the file's unit) at p (RE, Cartesian): outside when p
  // lies outside the plot range (spherical: r outside the radial range) or is NaN, no_data inside
  // an unused part of the tree or where no cell around p has data.
  FieldStatus field(const double p[3], double b[3]) const;
  // The lookup's box: the plot range (Cartesian), or the cube around the outer sphere (spherical).
  const Box& box() const;
  // The narrowest side (RE) of the leaf cell that holds p (infinity outside).
  double cell_size(const double p[3]) const;

  // The background field kept apart (background.hpp; kind none by default): the cells then hold
  // their field minus the background at their centre (32-bit), the interpolation runs on that and
  // field() adds the background at the point exactly.  Setting another background first adds the
  // old one back.  std::invalid_argument before finish().
  void set_background(const Background& bg);
  const Background& background() const;
  // The field of cell s (nT), the background added back when one is kept apart (NaN without data).
  void cell_field(std::int64_t s, double b[3]) const;

  // The Cartesian centre (RE) of the cell at slot s of the grid's order (leaves by processor and
  // block number, first index fastest inside a block), and its values (NaN without data).
  void centre(std::int64_t s, double c[3]) const;
  const float* values() const;  // 3 floats per cell, the grid's order (minus the background, if any)
  float* values_mut();

  std::int64_t cell_count() const;
  std::int64_t leaf_count() const;
  std::int32_t max_level() const;
  std::int64_t cells_without_data() const;
  const BlockLayout& layout() const;
  std::int64_t memory_bytes() const;  // what the grid holds

  // The level of the leaf that holds p (-1 outside or on an unused node): for tests and pictures.
  std::int32_t leaf_level(const double p[3]) const;
  // p (RE, Cartesian) in generalised coordinates, and back.
  void to_general(const double p[3], double g[3]) const;
  void to_cartesian(const double g[3], double p[3]) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The field at n points (p[3 q ..], RE) into b (3 n, NaN where not ok) and status, on all cores
// (threads 0) or the given count; the same bits for any count.
void block_field_points(const BlockGrid& g, const double* p, std::int64_t n, double* b, FieldStatus* status,
                        int threads = 0);

}  // namespace grid3d
