// The fast field lookup's shared parts: a lookup prepared (its window and its per-axis weights),
// and the kernels that the dispatch (fast_lookup.cpp) sends prepared lookups to.
#pragma once

#include <cmath>
#include <cstdint>

#include "lookup_window.hpp"
#include "read_3D_grid/fast_lookup.hpp"
#include "read_3D_grid/lookup.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define FL_HAVE_AVX2_KERNEL 1
#endif

namespace grid3d::lookup_detail {

// Windows wider than this per axis (a fine grid with a large radius) use the plain lookup.
constexpr int kMaxWindow = 64;

// One prepared lookup: its point, its window and its per-axis weights (room for a multiple of 4 of
// them).  The batched set-up leaves the weights out: the 512-bit kernel makes its own from the
// windows and points, and a lookup sent to another kernel is weighed first (weigh).
struct Prepared {
  Window w;
  int ni, nj, nk;
  bool full;  // every point of the window has data
  float x, y, z;
  float wx[kMaxWindow], wy[kMaxWindow], wz[kMaxWindow];
};

enum class Setup { outside, too_wide, ready };

#if defined(__SSE2__)
// The weights of n consecutive axis positions, four at a time: in each lane w = 1 - |pos - at| / rint
// (the division left out when rint is 1: dividing by 1 changes nothing), then 0 where w < 0
// (1 - d is never -0, so the maximum with 0 equals that test).
// Reads and writes up to 3 entries beyond n (the axes are built with that margin).
inline void axis_weights(const float* pos, int n, float at, float rint, float* w) {
  const __m128 a = _mm_set1_ps(at), one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  const __m128 sign = _mm_set1_ps(-0.0f), r = _mm_set1_ps(rint);
  const bool unit = rint == 1.0f;
  for (int q = 0; q < n; q += 4) {
    __m128 d = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(pos + q), a));
    if (!unit) d = _mm_div_ps(d, r);
    _mm_storeu_ps(w + q, _mm_max_ps(_mm_sub_ps(one, d), zero));
  }
}

// lookup_window with the three axes in the lanes of one register: the same quotients, the same
// clamping to +-1e9 before truncation, the same tests in the same order.
inline bool window_of(const DimGrid& g, float rint, float x, float y, float z, Window& w) {
  const __m128 p = _mm_set_ps(0.0f, z, y, x);
  const __m128 lo = _mm_set_ps(0.0f, g.z1, g.y1, g.x1);
  const __m128 d = _mm_set_ps(1.0f, g.dz, g.dy, g.dx);
  const __m128 q = _mm_div_ps(_mm_sub_ps(p, lo), d);
  if (_mm_movemask_ps(_mm_cmpunord_ps(q, q)) != 0) return false;
  const __m128 big = _mm_set1_ps(1.0e9f), nbig = _mm_set1_ps(-1.0e9f);
  const __m128i one = _mm_set1_epi32(1);
  auto index = [&](__m128 v) { return _mm_add_epi32(_mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(v, big), nbig)), one); };
  const __m128i cell = index(q);
  const __m128i n = _mm_set_epi32(1, g.nz, g.ny, g.nx);
  const __m128i bad = _mm_or_si128(_mm_cmplt_epi32(cell, one), _mm_cmpgt_epi32(cell, n));
  if (_mm_movemask_ps(_mm_castsi128_ps(bad)) != 0) return false;
  const __m128 r = _mm_set1_ps(rint);
  alignas(16) std::int32_t a[4], b[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(a), index(_mm_div_ps(_mm_sub_ps(_mm_sub_ps(p, r), lo), d)));
  _mm_store_si128(reinterpret_cast<__m128i*>(b), index(_mm_div_ps(_mm_sub_ps(_mm_add_ps(p, r), lo), d)));
  w.i1 = clamp_index(a[0], g.nx);
  w.i2 = clamp_index(b[0], g.nx);
  w.j1 = clamp_index(a[1], g.ny);
  w.j2 = clamp_index(b[1], g.ny);
  w.k1 = clamp_index(a[2], g.nz);
  w.k2 = clamp_index(b[2], g.nz);
  return true;
}
#else
inline void axis_weights(const float* pos, int n, float at, float rint, float* w) {
  for (int q = 0; q < n; ++q) {
    const float d = std::fabs(pos[q] - at);
    // A division by exactly 1 returns its dividend unchanged, so it can be left out.
    w[q] = 1.0f - (rint == 1.0f ? d : d / rint);
    if (w[q] < 0.0f) w[q] = 0.0f;
  }
}

inline bool window_of(const DimGrid& g, float rint, float x, float y, float z, Window& w) {
  return lookup_window(g, rint, x, y, z, w);
}
#endif

// The window's point counts per axis; false when one is wider than kMaxWindow.
inline bool size_window(Prepared& p) {
  p.ni = p.w.i2 - p.w.i1 + 1;
  p.nj = p.w.j2 - p.w.j1 + 1;
  p.nk = p.w.k2 - p.w.k1 + 1;
  return p.ni <= kMaxWindow && p.nj <= kMaxWindow && p.nk <= kMaxWindow;
}

// Whether every Z row of the window (rows i1..i2, j1..j2) is full, from the summed counts.
inline bool window_full(const DimGrid& g, const Window& win) {
  const std::size_t w = static_cast<std::size_t>(g.ny) + 1;
  const std::size_t i1 = static_cast<std::size_t>(win.i1 - 1), i2 = static_cast<std::size_t>(win.i2);
  const std::size_t j1 = static_cast<std::size_t>(win.j1 - 1), j2 = static_cast<std::size_t>(win.j2);
  const std::int32_t* sum = g.rows_gap_sum;
  return sum[i2 * w + j2] - sum[i1 * w + j2] - sum[i2 * w + j1] + sum[i1 * w + j1] == 0;
}

// Whether the window's part k1..k2 of Z row (i, j) has data at every point.
inline bool row_part_full(const DimGrid& g, std::int32_t i, std::int32_t j, const Window& win) {
  const std::int32_t* span =
      g.row_gap_span + 2 * (static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(g.ny) + static_cast<std::size_t>(j - 1));
  return win.k2 < span[0] || win.k1 > span[1];
}

inline Setup prepare(const DimGrid& g, float rint, float x, float y, float z, Prepared& p) {
  if (!window_of(g, rint, x, y, z, p.w)) return Setup::outside;
  if (!size_window(p)) return Setup::too_wide;
  axis_weights(g.gri_px + (p.w.i1 - 1), p.ni, x, rint, p.wx);
  axis_weights(g.gri_py + (p.w.j1 - 1), p.nj, y, rint, p.wy);
  axis_weights(g.gri_pz + (p.w.k1 - 1), p.nk, z, rint, p.wz);
  p.full = window_full(g, p.w);
  return Setup::ready;
}

// One lookup whose set-up is done: outside the grid iout = 1, a window too wide the plain lookup,
// else the visits of its window (lookup_kernel_single.cpp).
void lookup_prepared(const DimGrid& g, float rint, float x, float y, float z, Setup setup, const Prepared& p,
                     float& vx, float& vy, float& vz, std::int32_t& iout);

#if defined(FL_HAVE_AVX2_KERNEL)
// The 512-bit kernel and its batched set-up (lookup_kernel_avx512.cpp).
__attribute__((target("avx512f"))) void weigh(const DimGrid& g, float rint, Prepared& p);
__attribute__((target("avx512f"))) void prepare_batch(const DimGrid& g, float rint, int m, const float* x,
                                                    const float* y, const float* z, Prepared* prep, Setup* setup);
template <int G, bool Odd = false>
__attribute__((target("avx512f"))) void kernel16(const DimGrid& g, float rint, const Prepared* const* p,
                                               float (*v_out)[4], unsigned& failed);

// The 256-bit kernel (lookup_kernel_avx2.cpp).
template <int R>
__attribute__((target("avx2"))) void kernel_avx2(const DimGrid& g, const Prepared* const* p, float (*sv_out)[4],
                                                 float (*sw_out)[4]);
#endif

}  // namespace grid3d::lookup_detail
