// The fast field lookup's dispatch: the kernel this machine runs best (or the one asked for), and
// the batches of lookups grouped by window shape for it.
#include "read_3D_grid/fast_lookup.hpp"

#include <algorithm>
#include <cmath>

#include "lookup_kernels.hpp"
#include "read_3D_grid/lookup.hpp"

namespace grid3d {

namespace {
using namespace lookup_detail;

#if defined(FL_HAVE_AVX2_KERNEL)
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