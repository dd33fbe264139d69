// The block grid's private state, shared by its building (block_grid.cpp) and its lookups
// (block_grid_lookup.cpp).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "grid_internal.hpp"
#include "read_3D_grid/block_grid.hpp"

namespace grid3d {

// A zeroed array of the grid's allocator (large ones mapped on huge pages: few page faults).
template <typename T>
class ZeroedArray {
 public:
  ZeroedArray() = default;
  explicit ZeroedArray(std::size_t n) : p_(static_cast<T*>(grid_alloc_zeroed(n, sizeof(T)))), n_(n) {}
  ZeroedArray(ZeroedArray&& o) noexcept : p_(o.p_), n_(o.n_) {
    o.p_ = nullptr;
    o.n_ = 0;
  }
  ZeroedArray& operator=(ZeroedArray&& o) noexcept {
    if (this != &o) {
      grid_free(p_);
      p_ = o.p_;
      n_ = o.n_;
      o.p_ = nullptr;
      o.n_ = 0;
    }
    return *this;
  }
  ZeroedArray(const ZeroedArray&) = delete;
  ZeroedArray& operator=(const ZeroedArray&) = delete;
  ~ZeroedArray() { grid_free(p_); }
  T* data() { return p_; }
  const T* data() const { return p_; }
  std::size_t size() const { return n_; }
  T& operator[](std::size_t i) { return p_[i]; }
  const T& operator[](std::size_t i) const { return p_[i]; }
  void reset() { *this = ZeroedArray(); }

 private:
  T* p_ = nullptr;
  std::size_t n_ = 0;
};

struct BlockNode {
  std::int32_t child[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  std::int32_t leaf = -1;     // index of a used leaf in the grid's order, else -1
  std::int32_t coord[3] = {0, 0, 0};
  std::int32_t proc = 0;
  std::int32_t block = 0;
  std::int8_t level = 0;
  std::int8_t status = 0;     // 1 used leaf, -1 refined, other: unused
};

struct BlockGrid::Impl {
  BlockLayout lay;
  std::vector<BlockNode> nodes;
  std::vector<std::int32_t> leaf_node;  // leaf index -> node
  std::int32_t n[3] = {0, 0, 0};        // block size
  std::int64_t cells_per_block = 0;
  std::int32_t max_level = 0;
  bool periodic_lon = false;            // spherical with the whole longitude range
  double span[3] = {0.0, 0.0, 0.0};     // hi - lo of the plot range
  double r_min = 0.0, r_max = 0.0;      // spherical: the radial range (RE)
  Box box;
  ZeroedArray<float> values;            // 3 per cell
  ZeroedArray<std::uint8_t> given;      // while filling: cells placed
  std::int64_t given_count = 0;
  std::int64_t no_data = 0;
  bool done = false;
  Background bg;  // kept apart from the cells' values (kind none: nothing)

  // --- coordinates ---
  double lnr_of(double s) const;   // spherical_genr: ln r at s
  double s_of(double lnr) const;   // and back
  void general(const double p[3], double g[3]) const;
  void cartesian(const double g[3], double p[3]) const;
  // g -> position in root-block units per direction (u in 0..roots); false outside the range.
  bool root_units(const double g[3], double u[3]) const;

  // --- the tree ---
  // The node on the path down to level M towards the level-M block index b (per direction, already
  // taken into range): the deepest node reached (a leaf or unused node above M, or the node at M).
  std::int32_t descend(std::int32_t M, const std::int64_t b[3]) const;
  // The used leaf holding u (root units), or -1 (an unused node); `node` gets the node reached.
  std::int32_t leaf_at(const double u[3], std::int32_t& node) const;
  std::int64_t lattice_count(std::int32_t M, int d) const {
    return static_cast<std::int64_t>(lay.roots[d]) * (std::int64_t{1} << M) * n[d];
  }

  // --- the interpolation ---
  bool lattice_value(std::int32_t M, const std::int64_t q[3], double v[3]) const;
  bool level_interp(std::int32_t M, const double u[3], double v[3]) const;
  double weight(std::int32_t M, const double u[3]) const;
  FieldStatus value(const double u[3], double v[3]) const;
};

}  // namespace grid3d
