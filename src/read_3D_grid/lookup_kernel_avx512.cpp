// The fast field lookup's 512-bit kernel: up to eight lookups of one window shape at a time, four
// per register, with its batched set-up of sixteen lookups.
#include "lookup_kernels.hpp"

#include <algorithm>

#if defined(FL_HAVE_AVX2_KERNEL)

namespace grid3d::lookup_detail {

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
template <int G, bool Odd>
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

template void kernel16<1, false>(const DimGrid&, float, const Prepared* const*, float (*)[4], unsigned&);
template void kernel16<2, false>(const DimGrid&, float, const Prepared* const*, float (*)[4], unsigned&);
template void kernel16<2, true>(const DimGrid&, float, const Prepared* const*, float (*)[4], unsigned&);

}  // namespace grid3d::lookup_detail

#endif
