#include "read_3D_grid/fast_lookup.hpp"

#include <algorithm>
#include <cmath>

#include "lookup_window.hpp"
#include "read_3D_grid/lookup.hpp"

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

Setup prepare(const DimGrid& g, float rint, float x, float y, float z, Prepared& p) {
  if (!window_of(g, rint, x, y, z, p.w)) return Setup::outside;
  if (!size_window(p)) return Setup::too_wide;
  axis_weights(g.gri_px + (p.w.i1 - 1), p.ni, x, rint, p.wx);
  axis_weights(g.gri_py + (p.w.j1 - 1), p.nj, y, rint, p.wy);
  axis_weights(g.gri_pz + (p.w.k1 - 1), p.nk, z, rint, p.wz);
  p.full = window_full(g, p.w);
  return Setup::ready;
}

#if defined(FL_HAVE_AVX2_KERNEL)
// trunc(v) + 1 lane by lane, v kept within +-1e9 first (as index_of).
__attribute__((target("avx512f"), always_inline)) inline __m512i index16(__m512 v) {
  const __m512 big = _mm512_set1_ps(1.0e9f), nbig = _mm512_set1_ps(-1.0e9f);
  // (The masked forms with every lane set: the plain ones leave the compiler warning of an
  // undefined source.)
  const __m512 kept = _mm512_maskz_max_ps(0xFFFF, _mm512_maskz_min_ps(0xFFFF, v, big), nbig);
  return _mm512_add_epi32(_mm512_maskz_cvttps_epi32(0xFFFF, kept), _mm512_set1_epi32(1));
}

// axis_weights 16 positions at a time: the same weights (lanes past n from position 0: finite,
// never read).
__attribute__((target("avx512f"), always_inline)) inline void weights16(const float* pos, int n, float at, bool unit,
                                                                        float rint, float* w) {
  const __m512 a = _mm512_set1_ps(at), one = _mm512_set1_ps(1.0f), zero = _mm512_setzero_ps();
  for (int e = 0; e < n; e += 16) {
    const __mmask16 k = static_cast<__mmask16>(n - e >= 16 ? 0xFFFFu : (1u << (n - e)) - 1u);
    __m512 d = _mm512_abs_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(k, pos + e), a));
    if (!unit) d = _mm512_div_ps(d, _mm512_set1_ps(rint));
    _mm512_storeu_ps(w + e, _mm512_maskz_max_ps(0xFFFF, _mm512_sub_ps(one, d), zero));
  }
}

// The weights of a lookup prepared in a batch, as prepare() makes them.
__attribute__((target("avx512f"))) void weigh(const DimGrid& g, float rint, Prepared& p) {
  const bool unit = rint == 1.0f;
  weights16(g.gri_px + (p.w.i1 - 1), p.ni, p.x, unit, rint, p.wx);
  weights16(g.gri_py + (p.w.j1 - 1), p.nj, p.y, unit, rint, p.wy);
  weights16(g.gri_pz + (p.w.k1 - 1), p.nk, p.z, unit, rint, p.wz);
}

// prepare() for up to 16 lookups at once, lookup q in lane q: the same quotients, the same
// clamping to +-1e9 before truncation, the same tests.  Gives each lookup's setup; the weights
// are left to weigh() or the kernel.
__attribute__((target("avx512f"))) void prepare_batch(const DimGrid& g, float rint, int m, const float* x,
                                                    const float* y, const float* z, Prepared* prep, Setup* setup) {
  const __mmask16 live = static_cast<__mmask16>((1u << m) - 1u);
  const __m512 r = _mm512_set1_ps(rint);
  const __m512i one = _mm512_set1_epi32(1);
  // One axis: whether each lane's cell lies on the grid (and its quotient is a number), and the
  // window's first and last index.
  alignas(64) std::int32_t lo[3][16], hi[3][16];
  __mmask16 inside = live;
  const float* at[3] = {x, y, z};
  const float first[3] = {g.x1, g.y1, g.z1};
  const float cell[3] = {g.dx, g.dy, g.dz};
  const std::int32_t count[3] = {g.nx, g.ny, g.nz};
  for (int ax = 0; ax < 3; ++ax) {
    const __m512 p = _mm512_maskz_loadu_ps(live, at[ax]);
    const __m512 o = _mm512_set1_ps(first[ax]), d = _mm512_set1_ps(cell[ax]);
    const __m512i n = _mm512_set1_epi32(count[ax]);
    const __m512 q = _mm512_div_ps(_mm512_sub_ps(p, o), d);
    inside &= _mm512_cmp_ps_mask(q, q, _CMP_ORD_Q);
    const __m512i c = index16(q);
    inside &= _mm512_cmpge_epi32_mask(c, one) & _mm512_cmple_epi32_mask(c, n);
    const __m512i a = index16(_mm512_div_ps(_mm512_sub_ps(_mm512_sub_ps(p, r), o), d));
    const __m512i b = index16(_mm512_div_ps(_mm512_sub_ps(_mm512_add_ps(p, r), o), d));
    _mm512_store_si512(lo[ax], _mm512_maskz_max_epi32(0xFFFF, _mm512_maskz_min_epi32(0xFFFF, a, n), one));
    _mm512_store_si512(hi[ax], _mm512_maskz_max_epi32(0xFFFF, _mm512_maskz_min_epi32(0xFFFF, b, n), one));
  }
  for (int q = 0; q < m; ++q) {
    if (((inside >> q) & 1u) == 0) {
      setup[q] = Setup::outside;
      continue;
    }
    Prepared& p = prep[q];
    p.w.i1 = lo[0][q];
    p.w.i2 = hi[0][q];
    p.w.j1 = lo[1][q];
    p.w.j2 = hi[1][q];
    p.w.k1 = lo[2][q];
    p.w.k2 = hi[2][q];
    if (!size_window(p)) {
      setup[q] = Setup::too_wide;
      continue;
    }
    p.x = x[q];
    p.y = y[q];
    p.z = z[q];
    p.full = window_full(g, p.w);
    setup[q] = Setup::ready;
  }
}
#endif

// One lookup whose set-up is done: outside the grid iout = 1, a window too wide the plain lookup,
// else the visits of its window.
void lookup_prepared(const DimGrid& g, float rint, float x, float y, float z, Setup setup, const Prepared& p,
                     float& vx, float& vy, float& vz, std::int32_t& iout) {
  if (setup == Setup::outside) {
    iout = 1;
    return;
  }
  if (setup == Setup::too_wide) {
    lookup_plain(g, rint, x, y, z, vx, vy, vz, iout);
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
}  // namespace

void lookup_fast(const DimGrid& g, float rint, float x, float y, float z, float& vx, float& vy, float& vz,
                 std::int32_t& iout) {
  Prepared p;
  const Setup setup = prepare(g, rint, x, y, z, p);
  lookup_prepared(g, rint, x, y, z, setup, p, vx, vy, vz, iout);
}

namespace {

#if defined(FL_HAVE_AVX2_KERNEL)
// 2 * R lookups with windows of one shape, two per 256-bit register: lanes 0-3 and 4-7 each hold
// one lookup's (x, y, z, -) sums, every lane its own sequential sum in the visiting order.
template <int R>
__attribute__((target("avx2"))) void kernel_avx2(const DimGrid& g, const Prepared* const* p, float (*sv_out)[4],
                                                 float (*sw_out)[4]) {
  constexpr int kL = 2 * R;
  const int ni = p[0]->ni, nj = p[0]->nj, nk = p[0]->nk;
  alignas(32) float wzv[R][kMaxWindow][8];
  for (int h = 0; h < R; ++h)
    for (int c = 0; c < nk; ++c) {
      const float lo = p[2 * h]->wz[c], hi = p[2 * h + 1]->wz[c];
      float* o = wzv[h][c];
      o[0] = 0.0f; o[1] = 0.0f; o[2] = lo; o[3] = 0.0f;
      o[4] = 0.0f; o[5] = 0.0f; o[6] = hi; o[7] = 0.0f;
    }
  __m256 sv[R], sw[R];
  for (int h = 0; h < R; ++h) sv[h] = sw[h] = _mm256_setzero_ps();
  for (int a = 0; a < ni; ++a) {
    for (int b = 0; b < nj; ++b) {
      __m256 wxy[R];
      const float* r[kL];
      bool full = true;
      for (int h = 0; h < R; ++h)
        wxy[h] = _mm256_set_ps(0.0f, 0.0f, p[2 * h + 1]->wy[b], p[2 * h + 1]->wx[a], 0.0f, 0.0f, p[2 * h]->wy[b],
                               p[2 * h]->wx[a]);
      for (int l = 0; l < kL; ++l) {
        const Prepared* q = p[l];
        r[l] = g.vxyzm + 4 * g.point(q->w.i1 + a, q->w.j1 + b, q->w.k1);
        full = full && row_part_full(g, q->w.i1 + a, q->w.j1 + b, q->w);
      }
      if (full) {
        // Every visited point has data: its flag is 1 and the weight times 1 is the weight.
        for (int c = 0; c < nk; ++c)
          for (int h = 0; h < R; ++h) {
            const __m256 v = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r[2 * h] + 4 * c)),
                                                  _mm_loadu_ps(r[2 * h + 1] + 4 * c), 1);
            const __m256 w = _mm256_add_ps(wxy[h], _mm256_load_ps(wzv[h][c]));
            sv[h] = _mm256_add_ps(sv[h], _mm256_mul_ps(w, v));
            sw[h] = _mm256_add_ps(sw[h], w);
          }
        continue;
      }
      for (int c = 0; c < nk; ++c)
        for (int h = 0; h < R; ++h) {
          const __m256 v = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r[2 * h] + 4 * c)),
                                                _mm_loadu_ps(r[2 * h + 1] + 4 * c), 1);
          const __m256 m = _mm256_permute_ps(v, 0xFF);
          const __m256 wm = _mm256_mul_ps(_mm256_add_ps(wxy[h], _mm256_load_ps(wzv[h][c])), m);
          sv[h] = _mm256_add_ps(sv[h], _mm256_mul_ps(wm, v));
          sw[h] = _mm256_add_ps(sw[h], wm);
        }
    }
  }
  for (int h = 0; h < R; ++h) {
    alignas(32) float s[8], t[8];
    _mm256_store_ps(s, sv[h]);
    _mm256_store_ps(t, sw[h]);
    for (int k = 0; k < 2; ++k)
      for (int e = 0; e < 4; ++e) {
        sv_out[2 * h + k][e] = s[4 * k + e];
        sw_out[2 * h + k][e] = t[4 * k + e];
      }
  }
}

// The weights of 4 * G lookups, entry [e][h] for the four lookups of register h: in the 128-bit
// group of each its weights (wx, wy, wz, wz) of the e-th point of its window along X, Y and Z, for
// e below n.  The axis positions come from axis_position's operations (the index times the cell
// size, plus the lower bound, plus half a cell), the weights from those of axis_weights, so
// each lane holds exactly the weight the plain lookup uses.  Entries past a window's extent on an
// axis are finite and never read.
template <int G>
__attribute__((target("avx512f"), always_inline)) inline void weight_entries(const DimGrid& g, float rint,
                                                                             const Prepared* const* p, int n,
                                                                             float (*t)[G][16]) {
  const __m512 cell = _mm512_setr4_ps(g.dx, g.dy, g.dz, g.dz);
  const __m512 first = _mm512_setr4_ps(g.x1, g.y1, g.z1, g.z1);
  const __m512 half = _mm512_setr4_ps(g.dx * 0.5f, g.dy * 0.5f, g.dz * 0.5f, g.dz * 0.5f);
  const __m512 one = _mm512_set1_ps(1.0f), zero = _mm512_setzero_ps(), r = _mm512_set1_ps(rint);
  const bool unit = rint == 1.0f;
  __m512i start[G];
  __m512 at[G];
  for (int h = 0; h < G; ++h) {
    const Prepared* const* q = p + 4 * h;
    start[h] = _mm512_setr_epi32(q[0]->w.i1 - 1, q[0]->w.j1 - 1, q[0]->w.k1 - 1, q[0]->w.k1 - 1, q[1]->w.i1 - 1,
                                 q[1]->w.j1 - 1, q[1]->w.k1 - 1, q[1]->w.k1 - 1, q[2]->w.i1 - 1, q[2]->w.j1 - 1,
                                 q[2]->w.k1 - 1, q[2]->w.k1 - 1, q[3]->w.i1 - 1, q[3]->w.j1 - 1, q[3]->w.k1 - 1,
                                 q[3]->w.k1 - 1);
    at[h] = _mm512_setr_ps(q[0]->x, q[0]->y, q[0]->z, q[0]->z, q[1]->x, q[1]->y, q[1]->z, q[1]->z, q[2]->x, q[2]->y,
                           q[2]->z, q[2]->z, q[3]->x, q[3]->y, q[3]->z, q[3]->z);
  }
  for (int e = 0; e < n; ++e)
    for (int h = 0; h < G; ++h) {
      const __m512 index = _mm512_maskz_cvtepi32_ps(0xFFFF, _mm512_add_epi32(start[h], _mm512_set1_epi32(e)));
      const __m512 pos = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(index, cell), first), half);
      __m512 d = _mm512_abs_ps(_mm512_sub_ps(pos, at[h]));
      if (!unit) d = _mm512_div_ps(d, r);
      _mm512_store_ps(t[e][h], _mm512_maskz_max_ps(0xFFFF, _mm512_sub_ps(one, d), zero));
    }
}

// The (wx, wy) pairs of eight lookups side by side, from the (wx, wy, -, -) groups of two
// registers of four (one register: lanes 8-15 unused).
template <int G>
__attribute__((target("avx512f"), always_inline)) inline __m512 pairs_xy(const __m512* w, int s) {
  const __m512i pick = _mm512_setr_epi32(0, 1, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 24, 25, 28, 29);
  if (2 * s + 1 < G) return _mm512_permutex2var_ps(w[2 * s], pick, w[2 * s + 1]);
  return _mm512_maskz_permutexvar_ps(0xFFFF, pick, w[2 * s]);
}

// The visits of one row (its points c0 .. c1-1 along Z, at offset off from each window's first
// point) by 4 * G lookups, in Z order.  A register holds the (vx, vy, vz, flag) groups of one point
// of each of its four lookups.  Its weight vector is (wx, wy, wz, wz): wxy holds the row's (wx, wy)
// and rz[c] the weights of point c, of which lanes (-, -, wz, wz) are taken.  The products go to
// sv: (wx vx, wy vy, wz vz) and, where the flag is 1, wz * 1 = wz, the Z weight sum; sw holds the X
// and Y weight sums of eight lookups side by side, swxy a full row's (wx, wy) pairs.  With Masked
// the weights are multiplied by the flags, so that a point without data adds exact zeros (and the
// flag times the flag is the flag).
//
// With Odd the call's last lookup reads its row from row7 (its points c0 .. c1-1 there); with
// Skip7 the visits are not taken into its sums (lane group 3 of the last register, lanes 14 and 15
// of the last X and Y sums): a lookup whose window is smaller than the call's shape (kernel16 with
// Odd).
template <int G, bool Masked, bool Odd = false, bool Skip7 = false>
__attribute__((target("avx512f"), always_inline)) inline void visit_row(const float* const* base, std::size_t off,
                                                                        const float* row7, int c0, int c1,
                                                                        const __m512* wxy, const __m512* swxy,
                                                                        const float (*rz)[G][16], __m512* sv,
                                                                        __m512* sw) {
  constexpr int S = (G + 1) / 2;
  for (int c = c0; c < c1; ++c) {
    const std::size_t at = off + 4 * static_cast<std::size_t>(c);
    __m512 wm[G];
#pragma GCC unroll 2
    for (int h = 0; h < G; ++h) {
      const float* last = Odd && h == G - 1 ? row7 + 4 * static_cast<std::size_t>(c) : base[4 * h + 3] + at;
      __m512 v = _mm512_zextps128_ps512(_mm_loadu_ps(base[4 * h] + at));
      v = _mm512_insertf32x4(v, _mm_loadu_ps(base[4 * h + 1] + at), 1);
      v = _mm512_insertf32x4(v, _mm_loadu_ps(base[4 * h + 2] + at), 2);
      v = _mm512_insertf32x4(v, _mm_loadu_ps(last), 3);
      __m512 w = _mm512_mask_blend_ps(0xCCCC, wxy[h], _mm512_load_ps(rz[c][h]));
      if (Masked) w = _mm512_mul_ps(w, _mm512_maskz_permute_ps(0xFFFF, v, 0xFF));
      if (Skip7 && h == G - 1) {
        sv[h] = _mm512_mask_add_ps(sv[h], 0x0FFF, sv[h], _mm512_mul_ps(w, v));
      } else {
        sv[h] = _mm512_add_ps(sv[h], _mm512_mul_ps(w, v));
      }
      wm[h] = w;
    }
#pragma GCC unroll 2
    for (int s = 0; s < S; ++s) {
      const __m512 add = Masked ? pairs_xy<G>(wm, s) : swxy[s];
      if (Skip7 && s == S - 1) {
        sw[s] = _mm512_mask_add_ps(sw[s], 0x3FFF, sw[s], add);
      } else {
        sw[s] = _mm512_add_ps(sw[s], add);
      }
    }
  }
}

// 4 * G lookups with windows of one shape, four per 512-bit register: each 128-bit group of sv
// holds one lookup's X, Y, Z product sums and its Z weight sum, and each register of sw the X and
// Y weight sums of eight lookups; every lane its own sequential sum in the visiting order.  The
// weights are merged from per-index tables made once per call, so each lane holds exactly the
// weight the plain lookup uses.  The windows have one shape, so a visit is at the same offset from
// each window's first point.  With Odd (eight lookups) the last one's window may be smaller on
// any axis (a window cut by a face of the grid, among whole ones): its visits outside its window
// are read from one of its own rows (the caller makes sure that its rows can be read for the
// call's nk points) and left out of its sums, which then take exactly its own visits in their
// order.  Gives lookup l's field in v_out[l] (vx, vy, vz) and its iout in bit l of failed.
template <int G, bool Odd = false>
__attribute__((target("avx512f"))) void kernel16(const DimGrid& g, float rint, const Prepared* const* p,
                                               float (*v_out)[4], unsigned& failed) {
  static_assert(!Odd || G == 2, "the odd lookup is the eighth");
  constexpr int kL = 4 * G;
  constexpr int S = (G + 1) / 2;
  const int ni = p[0]->ni, nj = p[0]->nj, nk = p[0]->nk;
  const int odd_ni = p[kL - 1]->ni, odd_nj = p[kL - 1]->nj, odd_nk = p[kL - 1]->nk;
  alignas(64) float we[kMaxWindow][G][16];
  weight_entries<G>(g, rint, p, std::max({ni, nj, nk}), we);

  const float* base[kL];
  // The lookups whose windows meet rows that are not full (from the summed counts): their rows'
  // spans of points without data and their Z parts.
  const std::int32_t* spans[kL];
  std::int32_t k1s[kL], k2s[kL];
  bool odd_partial = false;
  int partial = 0;
  for (int l = 0; l < kL; ++l) {
    const Prepared& q = *p[l];
    base[l] = g.vxyzm + 4 * g.point(q.w.i1, q.w.j1, q.w.k1);
    if (q.full) continue;
    // The test of row_part_full, its row addresses and Z parts taken out of the visit loop (the odd
    // lookup's last, as its rows end sooner).
    if (Odd && l == kL - 1) odd_partial = true;
    k1s[partial] = q.w.k1;
    k2s[partial] = q.w.k2;
    spans[partial++] = g.row_gap_span + 2 * (static_cast<std::size_t>(q.w.i1 - 1) * static_cast<std::size_t>(g.ny) +
                                             static_cast<std::size_t>(q.w.j1 - 1));
  }
  const std::size_t line = 4 * static_cast<std::size_t>(g.nz);
  const std::size_t plane = line * static_cast<std::size_t>(g.ny);

  __m512 sv[G], sw[S];
  for (int h = 0; h < G; ++h) sv[h] = _mm512_setzero_ps();
  for (int s = 0; s < S; ++s) sw[s] = _mm512_setzero_ps();
  for (int a = 0; a < ni; ++a) {
    for (int b = 0; b < nj; ++b) {
      const std::size_t off = static_cast<std::size_t>(a) * plane + static_cast<std::size_t>(b) * line;
      // Whether the odd lookup's window holds this row, and up to which point; the row it reads.
      const bool odd_row = !Odd || (a < odd_ni && b < odd_nj);
      const int split = !Odd ? nk : odd_row ? odd_nk : 0;
      const float* row7 = base[kL - 1];
      if constexpr (Odd)
        row7 += static_cast<std::size_t>(std::min(a, odd_ni - 1)) * plane +
                static_cast<std::size_t>(std::min(b, odd_nj - 1)) * line;
      // Full where no lookup's part k1..k2 of its row meets the row's points without data.
      bool full = true;
      if (partial > 0) {
        const std::size_t row = 2 * (static_cast<std::size_t>(a) * static_cast<std::size_t>(g.ny) + static_cast<std::size_t>(b));
        const int tested = Odd && odd_partial && !odd_row ? partial - 1 : partial;
        for (int l = 0; l < tested; ++l) full = full && (k2s[l] < spans[l][row] || k1s[l] > spans[l][row + 1]);
      }
      __m512 wxy[G], swxy[S];
#pragma GCC unroll 2
      for (int h = 0; h < G; ++h)
        wxy[h] = _mm512_mask_blend_ps(0x2222, _mm512_load_ps(we[a][h]), _mm512_load_ps(we[b][h]));
      // Where every visited point has data, its flag is 1 and the weight times 1 is the weight.
      if (full) {
#pragma GCC unroll 2
        for (int s = 0; s < S; ++s) swxy[s] = pairs_xy<G>(wxy, s);
        visit_row<G, false, Odd>(base, off, row7, 0, split, wxy, swxy, we, sv, sw);
        if constexpr (Odd) visit_row<G, false, true, true>(base, off, row7, split, nk, wxy, swxy, we, sv, sw);
      } else {
        visit_row<G, true, Odd>(base, off, row7, 0, split, wxy, swxy, we, sv, sw);
        if constexpr (Odd) visit_row<G, true, true, true>(base, off, row7, split, nk, wxy, swxy, we, sv, sw);
      }
    }
  }
  // The lookups' ends, four per register (finish_lookup lane by lane): each group's weight sums
  // (X, Y from sw, Z from the flag's lane) divide its product sums where they are above 0; a
  // component whose weight sum is not gives 0 and fails its lookup.
  failed = 0;
  for (int h = 0; h < G; ++h) {
    // Lookup 4h + q: its X and Y weight sums in lanes 2 (4h + q) % 16 and the next of sw, its Z
    // weight sum in lane 4q + 3 of sv[h] (index 16 + 4q + 3 of the pair).
    const int o = 8 * (h % 2);
    const __m512i pick =
        _mm512_setr_epi32(o, o + 1, 19, 19, o + 2, o + 3, 23, 23, o + 4, o + 5, 27, 27, o + 6, o + 7, 31, 31);
    const __m512 wsum = _mm512_permutex2var_ps(sw[h / 2], pick, sv[h]);
    const __mmask16 pos = _mm512_cmp_ps_mask(wsum, _mm512_setzero_ps(), _CMP_GT_OQ);
    _mm512_store_ps(v_out[4 * h], _mm512_maskz_div_ps(pos, sv[h], wsum));
    for (int q = 0; q < 4; ++q)
      if (((~static_cast<unsigned>(pos) >> (4 * q)) & 7u) != 0) failed |= 1u << (4 * h + q);
  }
}

// Whether the lookup q can take the odd lane of a kernel16<2, true> call whose other lookups have
// the window shape of `shape`: its window is no larger on any axis, differs on one, and its last
// row can be read for the call's nk points.
bool fits_within(const DimGrid& g, const Prepared& q, const Prepared& shape) {
  if (q.ni > shape.ni || q.nj > shape.nj || q.nk > shape.nk) return false;
  if (q.ni == shape.ni && q.nj == shape.nj && q.nk == shape.nk) return false;
  return g.point(q.w.i2, q.w.j2, q.w.k1) + static_cast<std::size_t>(shape.nk) <= g.npoints();
}

bool cpu_has(LookupKernel k) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  return k == LookupKernel::single || (k == LookupKernel::avx2 && avx2) || (k == LookupKernel::avx512 && avx512 && avx2);
}
#else
bool cpu_has(LookupKernel k) { return k == LookupKernel::single; }
#endif

LookupKernel best_kernel() {
  if (cpu_has(LookupKernel::avx512)) return LookupKernel::avx512;
  if (cpu_has(LookupKernel::avx2)) return LookupKernel::avx2;
  return LookupKernel::single;
}

LookupKernel& active_kernel() {
  static LookupKernel k = best_kernel();
  return k;
}

}  // namespace

bool set_lookup_kernel(LookupKernel k) {
  if (k == LookupKernel::best) k = best_kernel();
  if (!cpu_has(k)) return false;
  active_kernel() = k;
  return true;
}

void lookup_batch(const DimGrid& g, float rint, int n, const float* x, const float* y, const float* z, float* vx,
                  float* vy, float* vz, std::int32_t* iout) {
  const LookupKernel kernel = active_kernel();
  constexpr int kMaxBatch = 16;
  Prepared prep[kMaxBatch];
  for (int base = 0; base < n; base += kMaxBatch) {
    const int m = std::min(kMaxBatch, n - base);
    int ready[kMaxBatch];
    int nready = 0;
    Setup setup[kMaxBatch];
#if defined(FL_HAVE_AVX2_KERNEL)
    if (kernel == LookupKernel::avx512) {
      prepare_batch(g, rint, m, x + base, y + base, z + base, prep, setup);
    } else
#endif
    {
      for (int q = 0; q < m; ++q) {
        const int t = base + q;
        setup[q] = prepare(g, rint, x[t], y[t], z[t], prep[q]);
      }
    }
    for (int q = 0; q < m; ++q) {
      const int t = base + q;
      if (setup[q] == Setup::ready) {
        ready[nready++] = q;
      } else {
        lookup_prepared(g, rint, x[t], y[t], z[t], setup[q], prep[q], vx[t], vy[t], vz[t], iout[t]);
      }
    }
    bool done[kMaxBatch] = {};
#if defined(FL_HAVE_AVX2_KERNEL)
    if (kernel != LookupKernel::single) {
      // Group lookups of one window shape: up to eight at a time with 512-bit registers, four with
      // 256-bit ones, two with one 256-bit register.  A group short of its size repeats its last
      // lookup (the repeat's sums are not used).
      const int most = kernel == LookupKernel::avx512 ? 8 : 4;
      for (int u = 0; u < nready; ++u) {
        if (done[u]) continue;
        const Prepared& pu = prep[ready[u]];
        int group[8] = {u};
        int ng = 1;
        for (int v = u + 1; v < nready && ng < most; ++v) {
          const Prepared& pv = prep[ready[v]];
          if (!done[v] && pv.ni == pu.ni && pv.nj == pu.nj && pv.nk == pu.nk) group[ng++] = v;
        }
        // Six to eight fill two 512-bit registers; three to five use one register (or two 256-bit
        // ones) and leave a fifth for a later group; one or two share one 256-bit register.
        const int width = ng >= 6 ? 8 : ng >= 3 ? 4 : 2;
        if (ng > width) ng = width;
        const Prepared* pp[8];
        for (int k = 0; k < width; ++k) pp[k] = &prep[ready[group[std::min(k, ng - 1)]]];
        for (int k = 0; k < ng; ++k) done[group[k]] = true;
        // Six or seven of one shape leave the eighth lane to a lookup whose window is smaller (cut
        // by a face of the grid), if there is one: it would otherwise take a call of its own.
        int odd = -1;
        if (kernel == LookupKernel::avx512 && width == 8 && ng < 8) {
          for (int v = u + 1; v < nready && odd < 0; ++v)
            if (!done[v] && fits_within(g, prep[ready[v]], pu)) odd = v;
          if (odd >= 0) {
            pp[7] = &prep[ready[odd]];
            done[odd] = true;
          }
        }
        alignas(64) float sv[8][4], sw[8][4];
        if (kernel == LookupKernel::avx512 && width > 2) {
          // The 512-bit kernel ends its lookups itself: the field in sv, the failures in a mask.
          unsigned failed = 0;
          if (odd >= 0) {
            kernel16<2, true>(g, rint, pp, sv, failed);
            group[ng] = odd;  // its result is in lane 7
          } else if (width == 8) {
            kernel16<2>(g, rint, pp, sv, failed);
          } else {
            kernel16<1>(g, rint, pp, sv, failed);
          }
          for (int k = 0; k < ng + (odd >= 0 ? 1 : 0); ++k) {
            const int lane = k < ng ? k : 7;
            const int t = base + ready[group[k]];
            vx[t] = sv[lane][0];
            vy[t] = sv[lane][1];
            vz[t] = sv[lane][2];
            iout[t] = static_cast<std::int32_t>((failed >> lane) & 1u);
          }
          continue;
        }
        if (width == 2) {
          if (kernel == LookupKernel::avx512)
            for (int k = 0; k < ng; ++k) weigh(g, rint, prep[ready[group[k]]]);
          kernel_avx2<1>(g, pp, sv, sw);
        } else {
          kernel_avx2<2>(g, pp, sv, sw);
        }
        for (int k = 0; k < ng; ++k) {
          const int t = base + ready[group[k]];
          finish_lookup(sv[k][0], sv[k][1], sv[k][2], sw[k][0], sw[k][1], sw[k][2], vx[t], vy[t], vz[t], iout[t]);
        }
      }
    }
#endif
    for (int u = 0; u < nready; ++u) {
      if (done[u]) continue;  // with the 512-bit kernel every ready lookup is in a group
      const int t = base + ready[u];
      lookup_prepared(g, rint, x[t], y[t], z[t], Setup::ready, prep[ready[u]], vx[t], vy[t], vz[t], iout[t]);
    }
  }
}

}  // namespace grid3d
