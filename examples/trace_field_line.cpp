// Trace one field line through a gridded field model: the sample dipole grid made here, or the grid
// file given as the first argument (the format of comp_field_lines_XZ's grids).
#include <cstdio>
#include <exception>
#include <string>

#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/sample_field.hpp"
#include "trace_KV/trace_lines.hpp"

int main(int argc, char** argv) {
  // A grid is a value: read from a file (nothing printed; the reading's lines are in the report),
  // or the sample dipole of make_grid, 40 points per axis on -20..20 RE.
  grid3d::Grid grid;
  if (argc > 1) {
    grid3d::ReadReport report;
    try {
      grid = grid3d::Grid::read(argv[1], 0, report);  // throws grid3d::GridError when it cannot be read
    } catch (const std::exception& e) {  // one line naming the file and the reason
      std::fprintf(stderr, "trace_field_line: %s\n", e.what());
      return 1;
    }
  } else {
    grid = grid3d::sample_grid(grid3d::SampleModel::dipole, 40, 40, 40, 0.0f);
  }

  // Both half-lines from (6, 0, 0) RE, down to the inner sphere of 1 RE, on all cores.
  const float seed[3] = {6.0f, 0.0f, 0.0f};
  tracekv::TraceParams params;  // r0 1 RE, tolerance 1e-4, 999 points per half-line
  tracekv::TracerState state;
  const tracekv::Lines lines =
      tracekv::trace_lines(grid, seed, 1, tracekv::Direction::both, params, 0, false, state);
  if (lines.size() == 0) {
    std::puts("no field at the seed");
    return 1;
  }
  // The line: the half-line along the field (lm points, reversed), then the one against it (lp).
  const float* p = lines.points.data();
  const std::int64_t n = lines.point_count();
  std::printf("%lld points: from (%.3f, %.3f, %.3f) to (%.3f, %.3f, %.3f) RE; ends: %s, %s\n",
              static_cast<long long>(n), static_cast<double>(p[0]), static_cast<double>(p[1]),
              static_cast<double>(p[2]), static_cast<double>(p[3 * n - 3]), static_cast<double>(p[3 * n - 2]),
              static_cast<double>(p[3 * n - 1]),
              tracekv::end_name(static_cast<tracekv::HalfLineEnd>(lines.end_minus[0])),
              tracekv::end_name(static_cast<tracekv::HalfLineEnd>(lines.end_plus[0])));
  std::string text;
  tracekv::write_lines(lines, text);  // the program's block for this line
  std::printf("%zu bytes in the program's file format\n", text.size());
  return 0;
}
