// make_grid: writes a grid file of an analytic magnetic field, for trying the field-line program.
//
// The file has the layout that the grid reader takes: a header line "nx ny nz nbvec", then one
// record per point, i (X) outermost, j (Y), k (Z) innermost: "vx vy vz v0 nval" for 4 values per
// point, "vx vy vz v0 div dsc abj nval" for 7.  Point (i, j, k) is the centre of cell (i, j, k) of
// the -20..20 RE cube cut into nx x ny x nz equal cells, x = ((i-1) dx + (-20)) + dx/2 with
// dx = 40/nx, in 32-bit floats as the program places its grid points.
//
// Fields (read_3D_grid/sample_field.hpp, where the formulas live): dipole, an Earth-centred
// dipole of 30000 nT at 1 RE on the equator without data inside 1 RE; dipole_bz, the dipole plus a
// uniform Bz; dipole_ring, the dipole plus the field of a ring current at 5 RE.  v0 is |B| and nval 1 where there are data; div, dsc and abj of 7-value files are 0.
//
// Numbers are written in the shortest form that reads back to the same 32-bit float, through a
// large output buffer: a 160-per-axis grid (4096000 records) takes a few seconds.
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/channels.hpp"
#include "common/stop.hpp"
#include "read_3D_grid/sample_field.hpp"

namespace {

constexpr const char* kUsage =
    "usage: make_grid KIND [-n N | -n NX NY NZ] [-v 4|7] [-b BZ] [-o PATH]\n"
    "  KIND           dipole     Earth dipole, 30000 nT at 1 RE on the equator, no data\n"
    "                            inside 1 RE\n"
    "                 dipole_bz  the dipole plus a uniform field Bz (open and closed lines)\n"
    "                 dipole_ring  the dipole plus a ring current at 5 RE (-80 nT there)\n"
    "  -n N           N points on each axis (default 40)\n"
    "  -n NX NY NZ    points on the X, Y and Z axes\n"
    "  -v 4|7         values per point before the count (default 4; 7 adds three zeros)\n"
    "  -b BZ          uniform Bz in nT for dipole_bz (default -10)\n"
    "  -o PATH        output file; missing directories are created (default\n"
    "                 grid_B/grid_Bxyz_<NX><NY><NZ>_<m|p><|BZ|>_<DIP|DBZ|RNG>.dat, sizes in 3\n"
    "                 digits, so give -o for sizes above 999)\n"
    "  -h             this text\n"
    "The grid spans -20..20 RE on each axis; v0 is |B| and nval 1 where there are data.\n";

enum class Kind { dipole, dipole_bz, dipole_ring };

struct Options {
  Kind kind = Kind::dipole;
  std::array<int, 3> n = {40, 40, 40};
  int nbvec = 4;
  float bz = -10.0f;
  std::string path;
};

[[noreturn]] void usage_error(const std::string& why) {
  std::fputs(kUsage, stderr);
  flcommon::fail("make_grid: " + why);
}

bool parse_int(std::string_view s, int& v) {
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  return ec == std::errc() && p == end;
}

bool parse_float(std::string_view s, float& v) {
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  return ec == std::errc() && p == end && std::isfinite(v);
}

Options parse_options(int argc, char** argv) {
  Options o;
  bool have_kind = false;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    auto value = [&](const char* what) -> std::string_view {
      if (a + 1 >= argc) usage_error(std::string(arg) + " needs " + what);
      return argv[++a];
    };
    if (arg == "-h" || arg == "--help") {
      std::string text = kUsage;
      text.pop_back();
      flcommon::print_line(text);
      std::exit(0);
    } else if (arg == "-n") {
      std::array<int, 3> n{};
      int count = 0;
      while (count < 3 && a + 1 < argc && parse_int(argv[a + 1], n[count])) {
        ++count;
        ++a;
      }
      if (count == 1) {
        n[1] = n[2] = n[0];
      } else if (count != 3) {
        usage_error("-n takes one size or three sizes");
      }
      for (int s : n) {
        if (s < 1) usage_error("sizes must be at least 1");
      }
      o.n = n;
    } else if (arg == "-v") {
      const std::string_view v = value("4 or 7");
      if (!parse_int(v, o.nbvec) || (o.nbvec != 4 && o.nbvec != 7)) {
        usage_error("-v takes 4 or 7, not \"" + std::string(v) + "\"");
      }
    } else if (arg == "-b") {
      const std::string_view v = value("a value in nT");
      if (!parse_float(v, o.bz)) usage_error("-b takes a number, not \"" + std::string(v) + "\"");
    } else if (arg == "-o") {
      o.path = value("a path");
      if (o.path.empty()) usage_error("-o needs a path");
    } else if (!arg.empty() && arg[0] != '-' && !have_kind) {
      if (arg == "dipole") {
        o.kind = Kind::dipole;
      } else if (arg == "dipole_bz") {
        o.kind = Kind::dipole_bz;
      } else if (arg == "dipole_ring") {
        o.kind = Kind::dipole_ring;
      } else {
        usage_error("unknown field kind \"" + std::string(arg) + "\"");
      }
      have_kind = true;
    } else {
      usage_error("unexpected argument \"" + std::string(arg) + "\"");
    }
  }
  if (!have_kind) usage_error("no field kind given");
  const std::int64_t total = static_cast<std::int64_t>(o.n[0]) * o.n[1] * o.n[2];
  if (total > 2147483647) usage_error("more than 2147483647 points");
  if (o.path.empty()) {
    if (o.n[0] > 999 || o.n[1] > 999 || o.n[2] > 999) {
      usage_error("give -o for sizes above 999");
    }
    // Fixed positions: the field label at characters 21-23 and its tag at 25-27 of the name.
    char label[8] = "p00";
    const char* tag = "DIP";
    if (o.kind == Kind::dipole_bz) {
      const float mag = std::fabs(o.bz);
      const int whole = mag >= 99.0f ? 99 : static_cast<int>(std::lround(mag));
      std::snprintf(label, sizeof label, "%c%02d", o.bz < 0.0f ? 'm' : 'p', whole);
      tag = "DBZ";
    }
    if (o.kind == Kind::dipole_ring) tag = "RNG";
    char name[96];
    std::snprintf(name, sizeof name, "grid_B/grid_Bxyz_%03d%03d%03d_%s_%s.dat", o.n[0], o.n[1],
                  o.n[2], label, tag);
    o.path = name;
  }
  return o;
}

// Output through one large buffer.
class Writer {
 public:
  explicit Writer(std::FILE* f) : f_(f), buf_(kSize) {}
  void text(std::string_view s) {
    room(s.size());
    std::memcpy(buf_.data() + used_, s.data(), s.size());
    used_ += s.size();
  }
  void real(float v) {
    room(32);
    char* p = grid3d::sample_value(buf_.data() + used_, buf_.data() + buf_.size(), v);
    used_ = static_cast<std::size_t>(p - buf_.data());
  }
  void integer(long long v) {
    room(24);
    char* p = std::to_chars(buf_.data() + used_, buf_.data() + buf_.size(), v).ptr;
    used_ = static_cast<std::size_t>(p - buf_.data());
  }
  void ch(char c) {
    room(1);
    buf_[used_++] = c;
  }
  bool flush() {
    const bool ok = std::fwrite(buf_.data(), 1, used_, f_) == used_;
    used_ = 0;
    return ok && ok_;
  }

 private:
  static constexpr std::size_t kSize = std::size_t{1} << 22;
  void room(std::size_t n) {
    if (used_ + n > buf_.size()) ok_ = flush() && ok_;
  }
  std::FILE* f_;
  std::vector<char> buf_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  const int nx = o.n[0];
  const int ny = o.n[1];
  const int nz = o.n[2];

  const std::filesystem::path path(o.path);
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      flcommon::fail("make_grid: cannot create the directory " + path.parent_path().string() +
                     ": " + ec.message());
    }
  }
  std::FILE* f = std::fopen(o.path.c_str(), "wb");
  if (f == nullptr) flcommon::fail("make_grid: cannot create " + o.path + ": " + std::strerror(errno));

  // Axes: centres of the cells, computed as the program computes its grid points.
  std::vector<float> px(static_cast<std::size_t>(nx));
  std::vector<float> py(static_cast<std::size_t>(ny));
  std::vector<float> pz(static_cast<std::size_t>(nz));
  for (int i = 0; i < nx; ++i) px[i] = grid3d::sample_axis(i, nx);
  for (int j = 0; j < ny; ++j) py[j] = grid3d::sample_axis(j, ny);
  for (int k = 0; k < nz; ++k) pz[k] = grid3d::sample_axis(k, nz);

  const grid3d::SampleModel model = o.kind == Kind::dipole_bz     ? grid3d::SampleModel::dipole_bz
                                    : o.kind == Kind::dipole_ring ? grid3d::SampleModel::dipole_ring
                                                                  : grid3d::SampleModel::dipole;
  const int extra = o.nbvec - 4;

  Writer w(f);
  w.integer(nx);
  w.ch(' ');
  w.integer(ny);
  w.ch(' ');
  w.integer(nz);
  w.ch(' ');
  w.integer(o.nbvec);
  w.ch('\n');

  long long with_data = 0;
  for (int i = 0; i < nx; ++i) {
    const float x = px[i];
    for (int j = 0; j < ny; ++j) {
      const float y = py[j];
      for (int k = 0; k < nz; ++k) {
        const float z = pz[k];
        const grid3d::SamplePoint sp = grid3d::sample_point(model, o.bz, x, y, z);
        if (sp.nval != 0) ++with_data;
        w.real(sp.bx);
        w.ch(' ');
        w.real(sp.by);
        w.ch(' ');
        w.real(sp.bz);
        w.ch(' ');
        w.real(sp.b0);
        for (int e = 0; e < extra; ++e) w.text(" 0");
        w.ch(' ');
        w.integer(sp.nval);
        w.ch('\n');
      }
    }
  }
  const bool ok = w.flush();
  if (std::fclose(f) != 0 || !ok) flcommon::fail("make_grid: error writing " + o.path);

  const long long total = static_cast<long long>(nx) * ny * nz;
  flcommon::print_line(" make_grid: wrote " + o.path + ": " + std::to_string(nx) + " x " +
                       std::to_string(ny) + " x " + std::to_string(nz) + " points, " +
                       std::to_string(o.nbvec) + " values per point, " + std::to_string(with_data) +
                       " of " + std::to_string(total) + " with data");
  return 0;
}
