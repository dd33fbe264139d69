// The program's grid file written from a grid.
#include "read_3D_grid/grid_writer.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "read_3D_grid/sample_field.hpp"

namespace grid3d {

namespace {

// Accepts the axis only if every point lies within a thousandth of a cell width of the cell centre
// that sample_axis gives; for n = 40 the width d is 1 RE, so the tolerance is 0.001 RE. The
// negated comparison also rejects a NaN position.
bool axis_is_program(const char* name, const float* p, std::int32_t n, std::string& why) {
  const float d = (20.0f - -20.0f) / static_cast<float>(n);
  for (std::int32_t i = 0; i < n; ++i) {
    const float want = sample_axis(i, n);
    if (!(std::fabs(p[i] - want) <= 1.0e-3f * d)) {
      why = std::string("the program's grid spans -20..20 RE on every axis, but point ") + std::to_string(i) +
            " of the " + name + " axis is at " + std::to_string(p[i]) + " RE, not " + std::to_string(want) +
            " (the centre of cell " + std::to_string(i) + " of " + std::to_string(n) + " on -20..20)";
      return false;
    }
  }
  return true;
}

}  // namespace

// The axes are checked x, then y, then z, stopping at the first one that fails, so why holds only
// that axis's message.
bool program_box(const DimGrid& g, std::string& why) {
  if (g.nx == 0 || g.gri_px == nullptr) {
    why = "the grid is empty";
    return false;
  }
  return axis_is_program("x", g.gri_px, g.nx, why) && axis_is_program("y", g.gri_py, g.ny, why) &&
         axis_is_program("z", g.gri_pz, g.nz, why);
}

// Writes a header "nx ny nz 4", then one line per point: vx vy vz, magnitude, count.
bool write_grid_file(const std::string& path, const DimGrid& g, std::string& why) {
  if (!program_box(g, why)) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    why = "cannot create the grid file \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  std::vector<char> buf(std::size_t{1} << 22);
  std::size_t used = 0;
  bool ok = true;
  auto flush = [&] {
    if (used != 0 && std::fwrite(buf.data(), 1, used, f) != used) ok = false;
    used = 0;
  };
  char* const end = buf.data() + buf.size();
  used = static_cast<std::size_t>(std::snprintf(buf.data(), buf.size(), "%d %d %d 4\n", g.nx, g.ny, g.nz));
  const std::size_t np = g.npoints();
  for (std::size_t p = 0; p < np && ok; ++p) {
    // Flushes whenever fewer than 128 bytes are free, leaving room for the next line's five
    // numbers.
    if (buf.size() - used < 128) flush();
    char* q = buf.data() + used;
    const float vx = g.vxyzm[4 * p], vy = g.vxyzm[4 * p + 1], vz = g.vxyzm[4 * p + 2];
    // A point with a zero count gets magnitude 0.
    const float v0 = g.nval[p] != 0 ? std::sqrt(vx * vx + vy * vy + vz * vz) : 0.0f;
    q = sample_value(q, end, vx);
    *q++ = ' ';
    q = sample_value(q, end, vy);
    *q++ = ' ';
    q = sample_value(q, end, vz);
    *q++ = ' ';
    q = sample_value(q, end, v0);
    *q++ = ' ';
    q = std::to_chars(q, end, g.nval[p]).ptr;
    *q++ = '\n';
    used = static_cast<std::size_t>(q - buf.data());
  }
  flush();
  // A failed close also counts as failure, since buffered bytes are written out there.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) why = "writing the grid file \"" + path + "\" failed: " + std::strerror(errno);
  return ok;
}

}  // namespace grid3d
