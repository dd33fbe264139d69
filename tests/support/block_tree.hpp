// Block trees for tests: roots, then the children of every node that `refine` picks, with the
// node table laid out as a tree file gives it (18 integers a node).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "read_3D_grid/block_grid.hpp"

namespace testsupport {

// refine(level, coordinates from 1 at that level) -> whether the node is refined.
inline grid3d::BlockTree make_block_tree(const std::array<int, 3>& roots,
                                         const std::function<bool(int, const std::array<int, 3>&)>& refine,
                                         int max_level = 8) {
  grid3d::BlockTree t;
  for (int d = 0; d < 3; ++d) t.roots[d] = roots[static_cast<std::size_t>(d)];
  struct N {
    int level;
    std::array<int, 3> c;
    int parent;
    int status = 1;
    std::array<int, 8> child{-100, -100, -100, -100, -100, -100, -100, -100};
  };
  std::vector<N> nodes;
  for (int k = 1; k <= roots[2]; ++k)
    for (int j = 1; j <= roots[1]; ++j)
      for (int i = 1; i <= roots[0]; ++i) nodes.push_back({0, {i, j, k}, -100});
  for (std::size_t q = 0; q < nodes.size(); ++q) {
    if (nodes[q].level >= max_level || !refine(nodes[q].level, nodes[q].c)) continue;
    nodes[q].status = -1;
    for (int c = 0; c < 8; ++c) {
      const N parent = nodes[q];
      nodes[q].child[static_cast<std::size_t>(c)] = static_cast<int>(nodes.size()) + 1;
      nodes.push_back({parent.level + 1,
                       {2 * parent.c[0] - 1 + (c & 1), 2 * parent.c[1] - 1 + ((c >> 1) & 1),
                        2 * parent.c[2] - 1 + ((c >> 2) & 1)},
                       static_cast<int>(q) + 1});
    }
  }
  int block = 0;
  for (const N& n : nodes) {
    const int used = n.status == 1;
    const std::int32_t row[18] = {n.status, n.level, used ? block % 3 : -1, used ? block / 3 + 1 : -1, 0, 8,
                                  n.c[0], n.c[1], n.c[2], n.parent, n.child[0], n.child[1], n.child[2],
                                  n.child[3], n.child[4], n.child[5], n.child[6], n.child[7]};
    block += used;
    t.info.insert(t.info.end(), row, row + 18);
  }
  return t;
}

}  // namespace testsupport
