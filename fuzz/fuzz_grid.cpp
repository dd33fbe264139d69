// Fuzz harness of the grid reader: the record-by-record reader and the chunked parallel reader
// must leave the same console text and the same store for any file; the vectorised lookup must
// give the plain lookup's results, bit for bit, on what was read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/channels.hpp"
#include "common/stop.hpp"
#include "read_3D_grid/dim_grid.hpp"
#include "read_3D_grid/lookup.hpp"
#include "read_3D_grid/fast_lookup.hpp"

namespace {

// Path of the temporary file made once at start-up; every input overwrites it before it is read.
std::string g_path;

// What one read leaves behind, copied out of the shared store so that the next reset cannot change
// it.
struct Read {
  std::string text;  // console text, with the stop or failure message
  std::vector<float> v;
  std::vector<std::int32_t> nval;
  std::vector<float> extra;
  bool filled = false;
};

// Resets the store, sets the thread count and sends standard output to a memory stream; a stop or
// failure is written there as a last line, so two reads that end differently also differ as text.
Read read_with(int threads) {
  Read r;
  grid3d::reset_grid();
  grid3d::set_read_threads(threads);
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = ::open_memstream(&buf, &len);
  flcommon::channel_bind(flcommon::kStdout, out);
  try {
    grid3d::read_3d_grid(1, g_path);
  } catch (const flcommon::StopSignal& s) {
    std::fprintf(out, "%s %s\n", s.is_error ? "FAIL" : "STOP", s.text.c_str());
  }
  // The channel is only bound, not owned, so it is closed first; fclose then fixes buf and len.
  flcommon::channel_close(flcommon::kStdout);
  std::fclose(out);
  r.text.assign(buf, len);
  std::free(buf);
  const grid3d::DimGrid& g = grid3d::dim_grid;
  // A non-null nval marks a filled store; v holds 4 vxyzm values per point, then grid_v0.
  if (g.nval != nullptr) {
    const std::size_t np = g.npoints();
    r.filled = true;
    r.v.assign(g.vxyzm, g.vxyzm + 4 * np);
    r.v.insert(r.v.end(), g.grid_v0, g.grid_v0 + np);
    r.nval.assign(g.nval, g.nval + np);
    // The three extra arrays are copied only when gri_div is allocated.
    if (g.gri_div != nullptr) {
      r.extra.assign(g.gri_div, g.gri_div + np);
      r.extra.insert(r.extra.end(), g.gri_dsc, g.gri_dsc + np);
      r.extra.insert(r.extra.end(), g.gri_abj, g.gri_abj + np);
    }
  }
  return r;
}

// Compares bits, so NaNs and a negative zero must match exactly too.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The header's point count, to leave out grids too large to read many times a second.
bool small_header(std::string_view in) {
  long long n[3] = {0, 0, 0};
  std::size_t p = 0;
  for (long long& v : n) {
    while (p < in.size() && (in[p] == ' ' || in[p] == ',' || in[p] == '\t' || in[p] == '\n' || in[p] == '\r')) ++p;
    if (p < in.size() && (in[p] == '+' || in[p] == '-')) ++p;
    std::size_t digits = 0;
    while (p < in.size() && in[p] >= '0' && in[p] <= '9' && digits < 12) v = v * 10 + (in[p++] - '0'), ++digits;
    // Twelve digits in one count refuse the input outright.
    if (digits == 12) return false;
  }
  return n[0] * n[1] * n[2] <= 20000 && n[0] * n[1] <= 4000;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  flcommon::set_stop_handler(flcommon::throwing_stop_handler);
  flcommon::set_error_handler(flcommon::throwing_error_handler);
  char tmpl[] = "/tmp/fuzz_grid_XXXXXX";
  const int fd = ::mkstemp(tmpl);
  if (fd < 0) std::abort();
  ::close(fd);
  g_path = tmpl;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!small_header(in)) return 0;
  std::FILE* f = std::fopen(g_path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  // The threads -1 read is the reference that the 1- and 2-thread reads must match exactly.
  const Read ref = read_with(-1);
  for (int threads : {1, 2}) {
    const Read r = read_with(threads);
    if (r.text != ref.text || r.filled != ref.filled || !same_bits(r.v, ref.v) || r.nval != ref.nval ||
        !same_bits(r.extra, ref.extra)) {
      std::fprintf(stderr, "fuzz_grid: %d threads differ from the record-by-record reader\n--- reference:\n%s--- got:\n%s",
                   threads, ref.text.c_str(), r.text.c_str());
      std::abort();
    }
  }
  // Without a filled store there is nothing to look up.
  if (!ref.filled) return 0;

  // Lookups at points spread over the grid and just outside it, drawn from the input's bytes.
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = ::open_memstream(&buf, &len);
  flcommon::channel_bind(flcommon::kStdout, out);
  // The console text of alloc_grid1d is captured and thrown away.
  grid3d::alloc_grid1d();
  flcommon::channel_close(flcommon::kStdout);
  std::fclose(out);
  std::free(buf);
  // An FNV-1a hash of the input seeds a linear congruential generator, so each input always draws
  // the same points.
  std::uint32_t h = 2166136261u;
  for (std::size_t k = 0; k < size; ++k) h = (h ^ data[k]) * 16777619u;
  for (float rint : {1.0f, 2.3f}) {
    grid3d::rweigh.rint = rint;
    constexpr int kPoints = 64;
    float bx[kPoints], by[kPoints], bz[kPoints], vx[kPoints], vy[kPoints], vz[kPoints];
    std::int32_t io[kPoints];
    for (int n = 0; n < kPoints; ++n) {
      float* p[3] = {&bx[n], &by[n], &bz[n]};
      for (float* c : p) {
        h = h * 1664525u + 1013904223u;
        *c = static_cast<float>(static_cast<std::int32_t>(h >> 8) % 45000) / 1000.0f - 22.5f;
      }
      // Outputs start at 7 (and flags at 5) so that a lookup leaving them untouched still matches
      // the others.
      vx[n] = vy[n] = vz[n] = 7.0f;
    }
    grid3d::lookup_batch(grid3d::dim_grid, grid3d::rweigh.rint, kPoints, bx, by, bz, vx, vy, vz, io);
    for (int n = 0; n < kPoints; ++n) {
      float p[3] = {bx[n], by[n], bz[n]};
      float a[3] = {7, 7, 7}, b[3] = {7, 7, 7};
      std::int32_t ia = 5, ib = 5;
      grid3d::give_model_b(p[0], p[1], p[2], a[0], a[1], a[2], ia);
      grid3d::lookup_fast(grid3d::dim_grid, grid3d::rweigh.rint, p[0], p[1], p[2], b[0], b[1], b[2], ib);
      const float c[3] = {vx[n], vy[n], vz[n]};
      // The plain, fast and batch lookups must give the same flag and the same value bits.
      if (ia != ib || std::memcmp(a, b, sizeof a) != 0 || ia != io[n] || std::memcmp(a, c, sizeof a) != 0) {
        std::fprintf(stderr, "fuzz_grid: lookups differ at %.9g %.9g %.9g\n", static_cast<double>(p[0]),
                     static_cast<double>(p[1]), static_cast<double>(p[2]));
        std::abort();
      }
    }
  }
  // rweigh is global, so rint is put back for the next input.
  grid3d::rweigh.rint = 1.0f;
  return 0;
}
