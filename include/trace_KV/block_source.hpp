// A block grid (read_3D_grid/block_grid.hpp) as a field source of the accurate tracer.
#pragma once

#include <stdexcept>

#include "read_3D_grid/block_grid.hpp"
#include "trace_KV/accurate.hpp"

namespace tracekv {

// The block grid's field, box and cell sizes; the grid (whose cells must all be given) must
// outlive the source.
class BlockGridSource final : public FieldSource {
 public:
  explicit BlockGridSource(const grid3d::BlockGrid& g) : g_(g) {
    if (!g.finished()) throw std::invalid_argument("the block grid's cells are not all given yet");
  }
  grid3d::FieldStatus field(const double p[3], double b[3]) const override { return g_.field(p, b); }
  const grid3d::Box& box() const override { return g_.box(); }
  double cell_size(const double p[3]) const override { return g_.cell_size(p); }

 private:
  const grid3d::BlockGrid& g_;
};

}  // namespace tracekv
