#include "read_3D_grid/fast_lookup.hpp"

#include <cmath>

#include "lookup_window.hpp"
#include "read_3D_grid/dim_grid.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace grid3d {

namespace {
// Windows wider than this per axis (a fine grid with a large radius) use the plain lookup.
constexpr int kMaxWindow = 64;

inline float axis_weight(float pos, float at, float rint) {
  const float d = std::fabs(pos - at);
  float w = 1.0f - d / rint;
  if (w < 0.0f) w = 0.0f;
  return w;
}
}  // namespace

void give_model_b_fast(float x, float y, float z, float& vx, float& vy, float& vz, std::int32_t& iout) {
  const DimGrid& g = dim_grid;
  const float rint = rweigh.rint;
  Window w;
  if (!lookup_window(g, rint, x, y, z, w)) {
    iout = 1;
    return;
  }
  const int ni = w.i2 - w.i1 + 1, nj = w.j2 - w.j1 + 1, nk = w.k2 - w.k1 + 1;
  if (ni > kMaxWindow || nj > kMaxWindow || nk > kMaxWindow) {
    give_model_b(x, y, z, vx, vy, vz, iout);
    return;
  }
  float wxs[kMaxWindow], wys[kMaxWindow], wzs[kMaxWindow];
  for (int a = 0; a < ni; ++a) wxs[a] = axis_weight(g.gri_px[w.i1 - 1 + a], x, rint);
  for (int b = 0; b < nj; ++b) wys[b] = axis_weight(g.gri_py[w.j1 - 1 + b], y, rint);
  for (int c = 0; c < nk; ++c) wzs[c] = axis_weight(g.gri_pz[w.k1 - 1 + c], z, rint);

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

}  // namespace grid3d
