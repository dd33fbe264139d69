#include "read_3D_grid/fast_lookup.hpp"

#include <algorithm>
#include <cmath>

#include "lookup_window.hpp"
#include "read_3D_grid/dim_grid.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define FL_HAVE_AVX2_KERNEL 1
#endif

namespace grid3d {

namespace {
// Windows wider than this per axis (a fine grid with a large radius) use the plain lookup.
constexpr int kMaxWindow = 64;

inline float axis_weight(float pos, float at, float rint) {
  const float d = std::fabs(pos - at);
  // A division by exactly 1 returns its dividend unchanged, so it can be left out.
  float w = 1.0f - (rint == 1.0f ? d : d / rint);
  if (w < 0.0f) w = 0.0f;
  return w;
}

// One prepared lookup: its window and its per-axis weights.
struct Prepared {
  Window w;
  int ni, nj, nk;
  float wx[kMaxWindow], wy[kMaxWindow], wz[kMaxWindow];
};

enum class Setup { outside, too_wide, ready };

Setup prepare(const DimGrid& g, float rint, float x, float y, float z, Prepared& p) {
  if (!lookup_window(g, rint, x, y, z, p.w)) return Setup::outside;
  p.ni = p.w.i2 - p.w.i1 + 1;
  p.nj = p.w.j2 - p.w.j1 + 1;
  p.nk = p.w.k2 - p.w.k1 + 1;
  if (p.ni > kMaxWindow || p.nj > kMaxWindow || p.nk > kMaxWindow) return Setup::too_wide;
  for (int a = 0; a < p.ni; ++a) p.wx[a] = axis_weight(g.gri_px[p.w.i1 - 1 + a], x, rint);
  for (int b = 0; b < p.nj; ++b) p.wy[b] = axis_weight(g.gri_py[p.w.j1 - 1 + b], y, rint);
  for (int c = 0; c < p.nk; ++c) p.wz[c] = axis_weight(g.gri_pz[p.w.k1 - 1 + c], z, rint);
  return Setup::ready;
}
}  // namespace

void give_model_b_fast(float x, float y, float z, float& vx, float& vy, float& vz, std::int32_t& iout) {
  const DimGrid& g = dim_grid;
  Prepared p;
  const Setup setup = prepare(g, rweigh.rint, x, y, z, p);
  if (setup == Setup::outside) {
    iout = 1;
    return;
  }
  if (setup == Setup::too_wide) {
    give_model_b(x, y, z, vx, vy, vz, iout);
    return;
  }
  const Window& w = p.w;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float* wxs = p.wx;
  const float* wys = p.wy;
  const float* wzs = p.wz;

#if defined(__SSE2__)
  alignas(16) float wzv[kMaxWindow][4];
  for (int c = 0; c < nk; ++c) {
    wzv[c][0] = 0.0f;
    wzv[c][1] = 0.0f;
    wzv[c][2] = wzs[c];
    wzv[c][3] = 0.0f;
  }
  __m128 sv = _mm_setzero_ps();
  __m128 sw = _mm_setzero_ps();
  for (int a = 0; a < ni; ++a) {
    for (int b = 0; b < nj; ++b) {
      const __m128 wxy = _mm_set_ps(0.0f, 0.0f, wys[b], wxs[a]);
      const float* row = g.vxyzm + 4 * g.point(w.i1 + a, w.j1 + b, w.k1);
      for (int c = 0; c < nk; ++c) {
        const __m128 v = _mm_loadu_ps(row + 4 * c);
        const __m128 m = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128 wm = _mm_mul_ps(_mm_add_ps(wxy, _mm_load_ps(wzv[c])), m);
        sv = _mm_add_ps(sv, _mm_mul_ps(wm, v));
        sw = _mm_add_ps(sw, wm);
      }
    }
  }
  alignas(16) float s[4], t[4];
  _mm_store_ps(s, sv);
  _mm_store_ps(t, sw);
  finish_lookup(s[0], s[1], s[2], t[0], t[1], t[2], vx, vy, vz, iout);
#else
  float somvx = 0.0f, somvy = 0.0f, somvz = 0.0f, somwx = 0.0f, somwy = 0.0f, somwz = 0.0f;
  for (int a = 0; a < ni; ++a) {
    for (int b = 0; b < nj; ++b) {
      const float* row = g.vxyzm + 4 * g.point(w.i1 + a, w.j1 + b, w.k1);
      for (int c = 0; c < nk; ++c) {
        const float m = row[4 * c + 3];
        const float wx = wxs[a] * m, wy = wys[b] * m, wz = wzs[c] * m;
        somvx += wx * row[4 * c];
        somvy += wy * row[4 * c + 1];
        somvz += wz * row[4 * c + 2];
        somwx += wx;
        somwy += wy;
        somwz += wz;
      }
    }
  }
  finish_lookup(somvx, somvy, somvz, somwx, somwy, somwz, vx, vy, vz, iout);
#endif
}

namespace {

#if defined(FL_HAVE_AVX2_KERNEL)
// Four lookups with windows of one shape, two per 256-bit register: lanes 0-3 and 4-7 each hold
// one lookup's (x, y, z, -) sums, every lane its own sequential sum in the visiting order.
__attribute__((target("avx2"))) void kernel4(const DimGrid& g, const Prepared* const* p, float (*sums)[8]) {
  const int ni = p[0]->ni, nj = p[0]->nj, nk = p[0]->nk;
  alignas(32) float wzv[2][kMaxWindow][8];
  for (int h = 0; h < 2; ++h)
    for (int c = 0; c < nk; ++c) {
      const float lo = p[2 * h]->wz[c], hi = p[2 * h + 1]->wz[c];
      float* o = wzv[h][c];
      o[0] = 0.0f; o[1] = 0.0f; o[2] = lo; o[3] = 0.0f;
      o[4] = 0.0f; o[5] = 0.0f; o[6] = hi; o[7] = 0.0f;
    }
  __m256 sv0 = _mm256_setzero_ps(), sw0 = _mm256_setzero_ps();
  __m256 sv1 = _mm256_setzero_ps(), sw1 = _mm256_setzero_ps();
  for (int a = 0; a < ni; ++a) {
    for (int b = 0; b < nj; ++b) {
      const __m256 wxy0 = _mm256_set_ps(0.0f, 0.0f, p[1]->wy[b], p[1]->wx[a], 0.0f, 0.0f, p[0]->wy[b], p[0]->wx[a]);
      const __m256 wxy1 = _mm256_set_ps(0.0f, 0.0f, p[3]->wy[b], p[3]->wx[a], 0.0f, 0.0f, p[2]->wy[b], p[2]->wx[a]);
      const std::size_t p0 = g.point(p[0]->w.i1 + a, p[0]->w.j1 + b, p[0]->w.k1);
      const std::size_t p1 = g.point(p[1]->w.i1 + a, p[1]->w.j1 + b, p[1]->w.k1);
      const std::size_t p2 = g.point(p[2]->w.i1 + a, p[2]->w.j1 + b, p[2]->w.k1);
      const std::size_t p3 = g.point(p[3]->w.i1 + a, p[3]->w.j1 + b, p[3]->w.k1);
      const float* r0 = g.vxyzm + 4 * p0;
      const float* r1 = g.vxyzm + 4 * p1;
      const float* r2 = g.vxyzm + 4 * p2;
      const float* r3 = g.vxyzm + 4 * p3;
      auto row = [&](const Prepared* q) {
        return static_cast<std::size_t>(q->w.i1 + a - 1) * static_cast<std::size_t>(g.ny) +
               static_cast<std::size_t>(q->w.j1 + b - 1);
      };
      if (g.row_full[row(p[0])] & g.row_full[row(p[1])] & g.row_full[row(p[2])] & g.row_full[row(p[3])]) {
        // Every visited point has data: its flag is 1 and the weight times 1 is the weight.
        for (int c = 0; c < nk; ++c) {
          const __m256 v0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r0 + 4 * c)), _mm_loadu_ps(r1 + 4 * c), 1);
          const __m256 v1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r2 + 4 * c)), _mm_loadu_ps(r3 + 4 * c), 1);
          const __m256 w0 = _mm256_add_ps(wxy0, _mm256_load_ps(wzv[0][c]));
          const __m256 w1 = _mm256_add_ps(wxy1, _mm256_load_ps(wzv[1][c]));
          sv0 = _mm256_add_ps(sv0, _mm256_mul_ps(w0, v0));
          sv1 = _mm256_add_ps(sv1, _mm256_mul_ps(w1, v1));
          sw0 = _mm256_add_ps(sw0, w0);
          sw1 = _mm256_add_ps(sw1, w1);
        }
        continue;
      }
      for (int c = 0; c < nk; ++c) {
        const __m256 v0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r0 + 4 * c)), _mm_loadu_ps(r1 + 4 * c), 1);
        const __m256 v1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r2 + 4 * c)), _mm_loadu_ps(r3 + 4 * c), 1);
        const __m256 m0 = _mm256_permute_ps(v0, 0xFF);
        const __m256 m1 = _mm256_permute_ps(v1, 0xFF);
        const __m256 wm0 = _mm256_mul_ps(_mm256_add_ps(wxy0, _mm256_load_ps(wzv[0][c])), m0);
        const __m256 wm1 = _mm256_mul_ps(_mm256_add_ps(wxy1, _mm256_load_ps(wzv[1][c])), m1);
        sv0 = _mm256_add_ps(sv0, _mm256_mul_ps(wm0, v0));
        sv1 = _mm256_add_ps(sv1, _mm256_mul_ps(wm1, v1));
        sw0 = _mm256_add_ps(sw0, wm0);
        sw1 = _mm256_add_ps(sw1, wm1);
      }
    }
  }
  _mm256_storeu_ps(sums[0], sv0);
  _mm256_storeu_ps(sums[1], sw0);
  _mm256_storeu_ps(sums[2], sv1);
  _mm256_storeu_ps(sums[3], sw1);
}

bool have_avx2() {
  static const bool ok = __builtin_cpu_supports("avx2");
  return ok;
}
#endif

}  // namespace

void give_model_b_batch(int n, const float* x, const float* y, const float* z, float* vx, float* vy, float* vz,
                        std::int32_t* iout) {
  const DimGrid& g = dim_grid;
  const float rint = rweigh.rint;
  constexpr int kMaxBatch = 16;
  Prepared prep[kMaxBatch];
  for (int base = 0; base < n; base += kMaxBatch) {
    const int m = std::min(kMaxBatch, n - base);
    int ready[kMaxBatch];
    int nready = 0;
    for (int q = 0; q < m; ++q) {
      const int t = base + q;
      if (prepare(g, rint, x[t], y[t], z[t], prep[q]) == Setup::ready) {
        ready[nready++] = q;
      } else {
        give_model_b_fast(x[t], y[t], z[t], vx[t], vy[t], vz[t], iout[t]);
      }
    }
#if defined(FL_HAVE_AVX2_KERNEL)
    if (have_avx2()) {
      // Group four lookups of one window shape at a time.
      bool done[kMaxBatch] = {};
      for (int u = 0; u < nready; ++u) {
        if (done[u]) continue;
        const Prepared& pu = prep[ready[u]];
        int group[4] = {u, -1, -1, -1};
        int ng = 1;
        for (int v = u + 1; v < nready && ng < 4; ++v) {
          const Prepared& pv = prep[ready[v]];
          if (!done[v] && pv.ni == pu.ni && pv.nj == pu.nj && pv.nk == pu.nk) group[ng++] = v;
        }
        // Fewer than four of a shape: three still go faster as a group with one of them twice;
        // one or two are left for the single lookups below.
        if (ng < 3) continue;
        const Prepared* pp[4];
        for (int k = 0; k < ng; ++k) {
          done[group[k]] = true;
          pp[k] = &prep[ready[group[k]]];
        }
        if (ng == 3) pp[3] = pp[2];
        alignas(32) float sums[4][8];
        kernel4(g, pp, sums);
        for (int k = 0; k < ng; ++k) {
          const int t = base + ready[group[k]];
          const float* sv = sums[(k / 2) * 2] + 4 * (k % 2);
          const float* sw = sums[(k / 2) * 2 + 1] + 4 * (k % 2);
          finish_lookup(sv[0], sv[1], sv[2], sw[0], sw[1], sw[2], vx[t], vy[t], vz[t], iout[t]);
        }
      }
      for (int u = 0; u < nready; ++u) {
        if (done[u]) continue;
        const int t = base + ready[u];
        give_model_b_fast(x[t], y[t], z[t], vx[t], vy[t], vz[t], iout[t]);
      }
      continue;
    }
#endif
    for (int u = 0; u < nready; ++u) {
      const int t = base + ready[u];
      give_model_b_fast(x[t], y[t], z[t], vx[t], vy[t], vz[t], iout[t]);
    }
  }
}

}  // namespace grid3d
