// Cost of one accurate lookup (linear, cubic) on the 160 dipole sample and on a stretched grid of
// the same point count, each held as the program's store (a grid from arrays) and in the files'
// layout (a grid the readers load: three arrays, X fastest), one thread: points along random walks of 0.02 RE steps (the way a tracer
// asks, caches warm) and points scattered at random over 2-15 RE (each lookup a cache miss).
// Times are the thread's processor time (the best of 5 runs), so that other work on a shared
// machine does not count.
//
//   cmake -B build -DFL_BENCH=ON && cmake --build build --target bench_interpolate
//   build/bench_interpolate [N=160 | NX NY NZ]      (e.g. 200 160 160)
#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/grid_fill.hpp"
#include "read_3D_grid/interpolate.hpp"
#include "read_3D_grid/sample_field.hpp"

namespace {

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

std::vector<double> walk_points(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> g;
  std::vector<double> p;
  double x[3] = {6.0, 0.0, 0.0};
  for (std::size_t q = 0; q < n; ++q) {
    double d[3] = {g(rng), g(rng), g(rng)};
    const double s = 0.02 / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; ++a) x[a] += s * d[a];
    const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    if (r < 2.0 || r > 15.0)
      for (int a = 0; a < 3; ++a) x[a] *= 6.0 / r;
    p.insert(p.end(), x, x + 3);
  }
  return p;
}

std::vector<double> scattered_points(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> g;
  std::uniform_real_distribution<double> u(2.0, 15.0);
  std::vector<double> p;
  for (std::size_t q = 0; q < n; ++q) {
    double d[3] = {g(rng), g(rng), g(rng)};
    const double s = u(rng) / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; ++a) p.push_back(s * d[a]);
  }
  return p;
}

double ns_per_lookup(const grid3d::Grid& g, grid3d::Method m, const std::vector<double>& p) {
  const grid3d::Interpolator in(g, m);
  const std::size_t n = p.size() / 3;
  double best = 1e30, sink = 0.0;
  for (int rep = 0; rep < 5; ++rep) {
    const double t0 = cpu_seconds();
    for (std::size_t q = 0; q < n; ++q) {
      double b[3];
      if (in(&p[3 * q], b) == grid3d::FieldStatus::ok) sink += b[0];
    }
    const double dt = cpu_seconds() - t0;
    best = std::min(best, dt);
  }
  if (sink == 12345.0) std::puts("");
  return best / static_cast<double>(n) * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  int n[3] = {160, 160, 160};
  if (argc == 2) n[0] = n[1] = n[2] = std::atoi(argv[1]);
  if (argc == 4)
    for (int a = 0; a < 3; ++a) n[a] = std::atoi(argv[1 + a]);
  const grid3d::Grid uni = grid3d::sample_grid(grid3d::SampleModel::dipole, n[0], n[1], n[2], 0.0f);
  // The same values on a stretched grid: sinh-spaced axes, cells 6 times finer at 0 than at 20 RE.
  std::vector<double> ax[3];
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < n[a]; ++i) ax[a].push_back(std::sinh(-2.5 + 5.0 * i / (n[a] - 1)) / std::sinh(2.5) * 19.9);
  const grid3d::DimGrid& s = uni.store();
  const std::size_t np = s.npoints();
  std::vector<float> bx(np), by(np), bz(np);
  std::vector<std::uint8_t> ok(np);
  for (std::size_t q = 0; q < np; ++q) {
    bx[q] = s.vxyzm[4 * q];
    by[q] = s.vxyzm[4 * q + 1];
    bz[q] = s.vxyzm[4 * q + 2];
    ok[q] = s.nval[q] != 0;
  }
  const grid3d::Grid str = grid3d::Grid::from_axes(n[0], n[1], n[2], bx.data(), by.data(), bz.data(), ok.data(),
                                                   ax[0].data(), ax[1].data(), ax[2].data());
  // The same two grids in the files' layout, as a reader fills them.
  auto files_layout = [&](const double* const axes[3]) {
    grid3d::GridFill fill(n[0], n[1], n[2], axes[0], axes[1], axes[2]);
    grid3d::FillSource c[3], m;
    const std::ptrdiff_t st[3] = {4 * static_cast<std::ptrdiff_t>(n[1]) * n[2], 4 * static_cast<std::ptrdiff_t>(n[2]), 4};
    const float* b[3] = {bx.data(), by.data(), bz.data()};
    for (int a = 0; a < 3; ++a) {
      c[a].data = b[a];
      for (int d = 0; d < 3; ++d) c[a].step[d] = st[d];
    }
    m.type = grid3d::FillSource::Type::u8;
    m.data = ok.data();
    for (int d = 0; d < 3; ++d) m.step[d] = st[d] / 4;
    fill.put(c, &m, 0, n[1], 0, n[2]);
    return fill.finish();
  };
  std::vector<double> centres[3];
  const float* const store_axes[3] = {s.gri_px, s.gri_py, s.gri_pz};
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < n[a]; ++i) centres[a].push_back(static_cast<double>(store_axes[a][i]));
  const double* const uni_axes[3] = {centres[0].data(), centres[1].data(), centres[2].data()};
  const double* const str_axes[3] = {ax[0].data(), ax[1].data(), ax[2].data()};
  const grid3d::Grid uni_files = files_layout(uni_axes), str_files = files_layout(str_axes);
  const std::vector<double> walk = walk_points(1000000, 1), scat = scattered_points(1000000, 2);
  std::printf("ns per lookup, one thread, %d x %d x %d points\n", n[0], n[1], n[2]);
  std::printf("%-26s %-10s %10s %10s\n", "grid", "points", "linear", "cubic");
  for (const auto& [name, g] : {std::pair<const char*, const grid3d::Grid*>{"uniform", &uni}, {"stretched", &str},
                                {"uniform, files' layout", &uni_files}, {"stretched, files' layout", &str_files}})
    for (const auto& [pname, pts] :
         {std::pair<const char*, const std::vector<double>*>{"walk", &walk}, {"scattered", &scat}})
      std::printf("%-26s %-10s %10.1f %10.1f\n", name, pname, ns_per_lookup(*g, grid3d::Method::linear, *pts),
                  ns_per_lookup(*g, grid3d::Method::cubic, *pts));
  return 0;
}
