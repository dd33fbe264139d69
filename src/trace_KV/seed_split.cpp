// Lines read back from a file split at their seed point, and the program's seeds recognised among
// their points.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "trace_KV/line_format.hpp"
#include "trace_KV/lines.hpp"
#include "trace_KV/trace_lines.hpp"

namespace tracekv {

namespace {

// The program's seeds as they read back from a file (4 decimals), and a look-up by their bits.
struct SeedTable {
  std::vector<float> printed;  // 3 per seed
  std::unordered_map<std::string, std::int64_t> by_bits;

  SeedTable() {
    const std::vector<float> seeds = sweep_seeds();
    const std::int64_t n = static_cast<std::int64_t>(seeds.size() / 3);
    const std::vector<float> zero(seeds.size(), 0.0f);
    std::string text;
    append_block(text, seeds.data(), zero.data(), n);
    printed = parse_lines(text, 1).points;
    for (std::int64_t i = 0; i < n; ++i) by_bits.emplace(key(&printed[3 * static_cast<std::size_t>(i)]), i);
  }
  static std::string key(const float* p) { return std::string(reinterpret_cast<const char*>(p), 3 * sizeof(float)); }
};

const SeedTable& seed_table() {
  static const SeedTable t;
  return t;
}

// The same point: equal values with the same bits (-0 and +0 differ; NaN never).
bool same_point(const float* a, const float* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && std::memcmp(a, b, 3 * sizeof(float)) == 0;
}

}  // namespace

std::int64_t match_seed(float x, float y, float z) {
  // Only points on the seeds' circles can be seeds.
  const double yd = static_cast<double>(y);
  const double rho = std::hypot(static_cast<double>(x), static_cast<double>(z));
  double ring = std::nearbyint(rho / 2.0);
  ring = 2.0 * (ring < 1.0 ? 1.0 : ring > 10.0 ? 10.0 : ring);
  if (!((yd == -0.5 || yd == 0.0 || yd == 0.5) && std::fabs(rho - ring) < 2.0e-4)) return -1;
  const SeedTable& t = seed_table();
  const float p[3] = {x, y, z};
  if (const auto it = t.by_bits.find(SeedTable::key(p)); it != t.by_bits.end()) return it->second;
  // A last-bit difference of the trigonometry can move a printed digit: the nearest printed seed
  // (the first of equals) within one unit of the last decimal plus 1e-6 RE still counts.
  const std::size_t n = t.printed.size() / 3;
  std::size_t best = 0;
  float best_d = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float* q = &t.printed[3 * i];
    float d = std::fabs(p[0] - q[0]);
    d = std::fmax(d, std::fabs(p[1] - q[1]));
    d = std::fmax(d, std::fabs(p[2] - q[2]));
    if (i == 0 || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best_d <= static_cast<float>(1.0e-4 + 1.0e-6) ? static_cast<std::int64_t>(best) : -1;
}

void split_at_seeds(const float* points, const std::int64_t* offsets, std::int64_t lines, std::int64_t* half,
                    std::int64_t* seed) {
  for (std::int64_t k = 0; k < lines; ++k) {
    const std::int64_t a = offsets[k], b = offsets[k + 1];
    half[2 * k] = b - a;
    half[2 * k + 1] = 0;
    seed[k] = -1;
    if (b == a) continue;
    // The pairs of identical consecutive points, and those whose point is a seed.
    std::int64_t pairs = 0, pair = -1, seed_pairs = 0, seed_pair = -1, seed_of_pair = -1;
    for (std::int64_t i = a; i + 1 < b; ++i) {
      const float* p = points + 3 * i;
      if (!same_point(p, p + 3)) continue;
      ++pairs;
      pair = i;
      if (const std::int64_t s = match_seed(p[0], p[1], p[2]); s >= 0) {
        ++seed_pairs;
        seed_pair = i;
        seed_of_pair = s;
      }
    }
    std::int64_t at = -1;
    if (pairs == 1) at = pair;
    if (pairs > 1 && seed_pairs == 1) at = seed_pair;
    if (at >= 0) {
      half[2 * k] = at + 1 - a;
      half[2 * k + 1] = (b - a) - half[2 * k];
      seed[k] = seed_of_pair;  // the seed matched at the pair (-1: none)
      continue;
    }
    // One half-line: the seed is its first point (the second half-line alone) or its last point
    // (the first alone, reversed).
    const float* f = points + 3 * a;
    const float* l = points + 3 * (b - 1);
    const std::int64_t first = match_seed(f[0], f[1], f[2]);
    const std::int64_t last = match_seed(l[0], l[1], l[2]);
    if (first >= 0 && last < 0) {
      half[2 * k] = 0;
      half[2 * k + 1] = b - a;
      seed[k] = first;
    } else if (last >= 0) {
      seed[k] = last;
    }
  }
}

void match_seeds(const float* xyz, std::int64_t n, std::int64_t* out) {
  for (std::int64_t i = 0; i < n; ++i) out[i] = match_seed(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
}

}  // namespace tracekv
