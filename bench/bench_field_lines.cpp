// Benchmark of the field-line program on a 160-per-axis dipole grid.
//
// Usage: bench_field_lines [GRID_DIR]   (default: bench-data/ under the working directory)
// Makes the grid once with make_grid (4 values per point), then prints:
//  (a) grid reading: MB/s and records/s, one thread and all threads;
//  (b) field lookups per second: plain reference and vectorised version;
//  (c) the sweep: plain sequential and parallel, with the speed-up, and the writing rate;
//  (d) lines and points written;
//  (e) the whole program as a child process: wall time and peak memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/stop.hpp"
#include "driver.hpp"
#include "trace_KV/line_format.hpp"
#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/lookup.hpp"
#include "read_3D_grid/dim_grid.hpp"
#include "read_3D_grid/fast_lookup.hpp"
#include "trace_KV/epoch.hpp"
#include "trace_KV/lines.hpp"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Run fn with standard output sent to /dev/null.
template <class F>
double quiet(F fn) {
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* devnull = std::fopen("/dev/null", "w");
  dup2(fileno(devnull), 1);
  const double t0 = now();
  fn();
  std::fflush(stdout);
  const double t = now() - t0;
  dup2(saved, 1);
  close(saved);
  std::fclose(devnull);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path data = argc > 1 ? fs::path(argv[1]) : fs::path("bench-data");
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  fs::create_directories(data / "grid_B");
  fs::create_directories(data / "Field_Lines");
  const std::string grid = "grid_B/grid_Bxyz_160160160_p00_AKp.dat";
  if (!fs::exists(data / grid)) {
    const std::string cmd = (bin / "make_grid").string() + " dipole -n 160 -o '" + (data / grid).string() + "'";
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  const double mb = static_cast<double>(fs::file_size(data / grid)) / 1.0e6;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("grid file: %s, %.1f MB, %u cores\n", grid.c_str(), mb, cores);

  // (a) reading
  for (int threads : {-1, 1, 0}) {
    grid3d::reset_grid();
    grid3d::set_read_threads(threads);
    const double t = quiet([&] { grid3d::read_3d_grid(1, (data / grid).string()); });
    std::printf("(a) reading, %s: %.3f s, %.0f MB/s, %.2f M records/s\n",
                threads < 0 ? "record by record (plain)" : threads == 1 ? "chunked, 1 thread       " : "chunked, all cores      ",
                t, mb / t, 4.096 / t);
  }
  quiet([] { grid3d::alloc_grid1d(); });
  grid3d::rweigh.rint = 1.0f;

  // (b) lookups at random points inside the grid (each window far from the last: memory-bound), one
  // thread
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-19.0f, 19.0f);
  std::vector<float> pts(3 * 200000);
  for (float& p : pts) p = u(rng);
  for (int fast = 0; fast < 2; ++fast) {
    float s = 0.0f;
    const double t0 = now();
    for (std::size_t n = 0; n < pts.size(); n += 3) {
      float bx, by, bz;
      std::int32_t iout;
      if (fast)
        grid3d::lookup_fast(grid3d::dim_grid, grid3d::rweigh.rint, pts[n], pts[n + 1], pts[n + 2], bx, by, bz, iout);
      else
        grid3d::give_model_b(pts[n], pts[n + 1], pts[n + 2], bx, by, bz, iout);
      s += bx;
    }
    const double t = now() - t0;
    std::printf("(b) lookups at random points, %s: %.2f M/s (%.0f ns each)%s\n", fast ? "vectorised" : "plain     ",
                static_cast<double>(pts.size() / 3) / t / 1e6, t / static_cast<double>(pts.size() / 3) * 1e9,
                s == 12345.0f ? " " : "");
  }

  // Batches of 8 lookups along short paths (as the traced lines make them), one thread, with each
  // kernel the processor has.
  {
    const struct {
      grid3d::LookupKernel kernel;
      const char* name;
    } kernels[] = {{grid3d::LookupKernel::avx512, "512-bit"},
                   {grid3d::LookupKernel::avx2, "256-bit"},
                   {grid3d::LookupKernel::single, "single "}};
    float x0[8], y0[8], z0[8];
    for (int q = 0; q < 8; ++q) {
      x0[q] = u(rng) * 0.5f;
      y0[q] = u(rng) * 0.5f;
      z0[q] = u(rng) * 0.5f;
    }
    for (const auto& k : kernels) {
      if (!grid3d::set_lookup_kernel(k.kernel)) continue;
      float bxv[8], byv[8], bzv[8], x[8], y[8], z[8];
      std::int32_t io[8];
      const int reps = 40000;
      const double t0 = now();
      for (int r = 0; r < reps; ++r) {
        const float d = 2.0f * std::sin(0.001f * static_cast<float>(r));
        for (int q = 0; q < 8; ++q) {
          x[q] = x0[q] + d;
          y[q] = y0[q];
          z[q] = z0[q] - d;
        }
        grid3d::lookup_batch(grid3d::dim_grid, grid3d::rweigh.rint, 8, x, y, z, bxv, byv, bzv, io);
      }
      const double t = now() - t0;
      std::printf("(b) lookups in batches of 8 along paths, %s kernel: %.2f M/s (%.0f ns each)\n", k.name,
                  8.0 * reps / t / 1e6, t / (8.0 * reps) * 1e9);
    }
    grid3d::set_lookup_kernel(grid3d::LookupKernel::best);
  }

  // (c) sweep: plain and parallel, to a file
  double t_plain = 0.0, t_par = 0.0;
  const fs::path out = data / "Field_Lines/bench_out.dat";
  std::int32_t lines = 0;
  std::int64_t sweep_lookups = 0;
  grid3d::ReadReport rep;
  const grid3d::Grid g = grid3d::Grid::read((data / grid).string(), 0, rep);
  for (int pass = 0; pass < 2; ++pass) {
    std::FILE* f = std::fopen(out.c_str(), "w");
    const double t = quiet([&] {
      float r0 = 0.0f, rint = 0.0f;
      flxz::set_run_epoch(r0, rint);
      flxz::SweepOptions opt;
      opt.plain = pass == 0;
      const flxz::SweepResult res = flxz::sweep(g, f, r0, opt);
      lines = res.nltot;
      sweep_lookups = res.lookups;
      std::fclose(f);
    });
    (pass == 0 ? t_plain : t_par) = t;
  }
  const double out_mb = static_cast<double>(fs::file_size(out)) / 1.0e6;
  std::printf("(c) sweep, plain sequential: %.2f s; parallel (%u cores): %.2f s; speed-up %.1fx; output %.1f MB (%.0f MB/s over the parallel sweep)\n",
              t_plain, cores, t_par, t_plain / t_par, out_mb, out_mb / t_par);
  std::printf("(c) lookups in the parallel sweep: %.1f M, %.2f M/s over the sweep (%.2f M/s per core)\n",
              static_cast<double>(sweep_lookups) / 1e6,
              static_cast<double>(sweep_lookups) / t_par / 1e6,
              static_cast<double>(sweep_lookups) / t_par / 1e6 / cores);
  std::printf("(d) lines written: %d, points: %.0f\n", lines, (static_cast<double>(fs::file_size(out)) - 7.0 * lines) / 61.0);
  // Reading the file back into arrays (read_lines: the file, then the parse).
  {
    const double t0 = now();
    const tracekv::Lines back = tracekv::read_lines(out.string());
    const double t = now() - t0;
    std::printf("(d) reading the file back: %.2f s, %.0f MB/s (%lld lines)\n", t, out_mb / t,
                static_cast<long long>(back.size()));
  }
  fs::remove(out);

  // Writing alone: 4.7 million point records formatted and written to a file (the values are
  // made before the clock starts).
  {
    constexpr int kRecords = 4700000;
    std::vector<float> v(6 * static_cast<std::size_t>(kRecords));
    for (int n = 0; n < kRecords; ++n) {
      const float a = static_cast<float>(n) * 1.0e-4f;
      float* r = &v[6 * static_cast<std::size_t>(n)];
      r[0] = std::sin(a) * 19.0f;
      r[1] = -0.5f;
      r[2] = std::cos(a) * 7.0f;
      r[3] = 1234.5f * std::sin(a);
      r[4] = -0.04f;
      r[5] = 30000.0f * std::cos(a);
    }
    std::FILE* f = std::fopen(out.c_str(), "w");
    std::string buf;
    buf.reserve(4 << 20);
    std::size_t bytes = 0;
    const double t0 = now();
    for (int n = 0; n < kRecords; ++n) {
      const float* r = &v[6 * static_cast<std::size_t>(n)];
      tracekv::append_point_record(buf, r[0], r[1], r[2], r[3], r[4], r[5]);
      if (buf.size() >= (3u << 20)) {
        bytes += buf.size();
        std::fwrite(buf.data(), 1, buf.size(), f);
        buf.clear();
      }
    }
    bytes += buf.size();
    std::fwrite(buf.data(), 1, buf.size(), f);
    std::fclose(f);
    const double t = now() - t0;
    std::printf("(c) writing alone: %.1f MB of point records in %.2f s, %.0f MB/s\n", static_cast<double>(bytes) / 1e6, t,
                static_cast<double>(bytes) / 1e6 / t);
    fs::remove(out);
  }

  // (e) the whole program
  const std::string cmd = "cd '" + data.string() + "' && echo " + grid + " | " + (bin / "comp_field_lines_XZ").string() +
                          " > /dev/null";
  const double t0 = now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  std::printf("(e) whole program: %.2f s wall, peak memory %.0f MB\n",
              now() - t0, static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}
