// The fast field lookup's 256-bit kernel: two lookups of one window shape per register.
#include "lookup_kernels.hpp"

#if defined(FL_HAVE_AVX2_KERNEL)

namespace grid3d::lookup_detail {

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

template void kernel_avx2<1>(const DimGrid&, const Prepared* const*, float (*)[4], float (*)[4]);
template void kernel_avx2<2>(const DimGrid&, const Prepared* const*, float (*)[4], float (*)[4]);

}  // namespace grid3d::lookup_detail

#endif
