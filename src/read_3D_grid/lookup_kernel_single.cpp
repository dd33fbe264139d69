// The fast field lookup one point at a time: the visits of a prepared lookup's window, summed in
// 128-bit lanes where the machine has them.
#include "lookup_kernels.hpp"

namespace grid3d {

namespace lookup_detail {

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

}  // namespace lookup_detail

void lookup_fast(const DimGrid& g, float rint, float x, float y, float z, float& vx, float& vy, float& vz,
                 std::int32_t& iout) {
  using namespace lookup_detail;
  Prepared p;
  const Setup setup = prepare(g, rint, x, y, z, p);
  lookup_prepared(g, rint, x, y, z, setup, p, vx, vy, vz, iout);
}

}  // namespace grid3d
