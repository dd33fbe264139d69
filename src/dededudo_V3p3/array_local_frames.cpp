// Array entry points of the local frames (places, spin, tangent planes).
#include "dededudo/arrays.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>

#include "calendar_core.hpp"
#include "common/text.hpp"
#include "dededudo/calendar.hpp"
#include "dededudo/frames.hpp"
#include "dededudo/local_frames.hpp"
#include "dededudo/names.hpp"
#include "common/cancel.hpp"
#include "common/parallel.hpp"
#include "common/refusal.hpp"
#include "time_param_core.hpp"
#include "array_rows.hpp"

namespace dededudo {

namespace {
using namespace array_detail;
}  // namespace

// ---- Local frames ---------------------------------------------------------------------------

namespace {

using PlaceRoutine = void (*)(float, float, float, float, float, float&, float&, float&);

// Shared body of the entries that turn one 3-vector per row at a latitude and longitude. Vectors
// are checked first, then places, then the output. Row i reads vin[3i..3i+2], lat[i] and lon[i]
// and writes vout[3i..3i+2], with no time parameters.
void place_many(const char* entry, PlaceRoutine f, const float* vin, const float* lat,
                const float* lon, std::size_t n, float* vout, int threads) {
  check_finite(entry, vin, n, 3, "vector");
  check_places(entry, lat, lon, n);
  require_pointer(entry, vout, n, "output");
  // Pieces of at least kVectorBlock rows, since each row is a single routine call.
  rows(n, threads, [&](std::size_t i) {
    const float* v = vin + 3 * i;
    float* o = vout + 3 * i;
    f(v[0], v[1], v[2], lat[i], lon[i], o[0], o[1], o[2]);
  });
}

using DmRoutine = void (*)(const TimeParams&, float, float, float, float, float, float&, float&,
                           float&);

// Like place_many but with the time parameters of each row's instant. Instants are checked before
// anything else, so an instant error is named ahead of a vector or place error. An nt of 1 shares
// one TimeParams across all n rows.
void dm_many(const char* entry, DmRoutine f, const float* vin, const float* lat, const float* lon,
             std::size_t n, const Instant* t, std::size_t nt, float* vout, int threads) {
  check_instants(entry, t, nt, n);
  check_finite(entry, vin, n, 3, "vector");
  check_places(entry, lat, lon, n);
  require_pointer(entry, vout, n, "output");
  rows_at_instants(n, t, nt, threads, [&](std::size_t i, const TimeParams& p) {
    const float* v = vin + 3 * i;
    float* o = vout + 3 * i;
    f(p, v[0], v[1], v[2], lat[i], lon[i], o[0], o[1], o[2]);
  });
}

using Vec3Routine = void (*)(float, float, float, float, float, float, float&, float&, float&);

// A vector and one extra 3-vector per row.
void vec3_many(const char* entry, Vec3Routine f, const float* vin, const float* extra,
               const char* extra_name, std::size_t n, float* vout, int threads) {
  check_finite(entry, vin, n, 3, "vector");
  // extra_name labels the extra array in messages; "field", for example, gives "field 2 component
  // 0 is not finite".
  check_finite(entry, extra, n, 3, extra_name);
  require_pointer(entry, vout, n, "output");
  rows(n, threads, [&](std::size_t i) {
    const float* v = vin + 3 * i;
    const float* a = extra + 3 * i;
    float* o = vout + 3 * i;
    f(v[0], v[1], v[2], a[0], a[1], a[2], o[0], o[1], o[2]);
  });
}

using SpinRoutine = void (*)(float, float, float, float, float, float&, float&);

// Two-component vectors: row i reads vin[2i] and vin[2i+1] plus one spin frequency, one spin phase
// and one time, and writes two floats. All four inputs must be finite.
void spin_many(const char* entry, SpinRoutine f, const float* vin, const float* spifre,
               const float* spipha, const float* deltat, std::size_t n, float* vout, int threads) {
  check_finite(entry, vin, n, 2, "vector");
  check_finite(entry, spifre, n, 1, "spin frequency");
  check_finite(entry, spipha, n, 1, "spin phase");
  check_finite(entry, deltat, n, 1, "time");
  require_pointer(entry, vout, n, "output");
  rows(n, threads, [&](std::size_t i) {
    const float* v = vin + 2 * i;
    float* o = vout + 2 * i;
    f(v[0], v[1], spifre[i], spipha[i], deltat[i], o[0], o[1]);
  });
}

using TpnRoutine = void (*)(float, float, float, float, float, float, float, float&, float&,
                            float&);

// Row i passes its vector, its point o[3i..3i+2] and its scalar xs[i] to f and writes three
// floats.
void tpn_many(const char* entry, TpnRoutine f, const float* vin, const float* o, const float* xs,
              std::size_t n, float* vout, int threads) {
  check_finite(entry, vin, n, 3, "vector");
  check_finite(entry, o, n, 3, "point");
  check_finite(entry, xs, n, 1, "nose distance");
  require_pointer(entry, vout, n, "output");
  rows(n, threads, [&](std::size_t i) {
    const float* v = vin + 3 * i;
    const float* p = o + 3 * i;
    float* r = vout + 3 * i;
    f(v[0], v[1], v[2], p[0], p[1], p[2], xs[i], r[0], r[1], r[2]);
  });
}

}  // namespace

// Binds the entry name used in messages and t_geo_to_vdh to place_many; the one-line entries after
// it follow the same pattern with their own shared body.
void geo_to_vdh_many(const float* vin, const float* lat, const float* lon, std::size_t n,
                     float* vout, int threads) {
  place_many("geo_to_vdh_many", &t_geo_to_vdh, vin, lat, lon, n, vout, threads);
}
void vdh_to_geo_many(const float* vin, const float* lat, const float* lon, std::size_t n,
                     float* vout, int threads) {
  place_many("vdh_to_geo_many", &t_vdh_to_geo, vin, lat, lon, n, vout, threads);
}
void geo_to_dm_many(const float* vin, const float* lat, const float* lon, std::size_t n,
                    const Instant* t, std::size_t nt, float* vout, int threads) {
  // The cast sets the function's type to DmRoutine; if t_geo_to_dm is overloaded, it selects the
  // overload matching that signature.
  dm_many("geo_to_dm_many", static_cast<DmRoutine>(&t_geo_to_dm), vin, lat, lon, n, t, nt, vout,
          threads);
}
void dm_to_geo_many(const float* vin, const float* lat, const float* lon, std::size_t n,
                    const Instant* t, std::size_t nt, float* vout, int threads) {
  dm_many("dm_to_geo_many", static_cast<DmRoutine>(&t_dm_to_geo), vin, lat, lon, n, t, nt, vout,
          threads);
}
// The extra array is named "angles" in messages and holds three floats per row, like the input.
void xyz_to_vdh_many(const float* vin, const float* angles, std::size_t n, float* vout,
                     int threads) {
  vec3_many("xyz_to_vdh_many", &t_xyz_to_vdh, vin, angles, "angles", n, vout, threads);
}
void vdh_to_xyz_many(const float* vin, const float* angles, std::size_t n, float* vout,
                     int threads) {
  vec3_many("vdh_to_xyz_many", &t_vdh_to_xyz, vin, angles, "angles", n, vout, threads);
}
// rot is the spin axis, three floats per row, passed with the vector to t_gse_to_sr2.
void gse_to_sr2_many(const float* vin, const float* rot, std::size_t n, float* vout,
                     int threads) {
  vec3_many("gse_to_sr2_many", &t_gse_to_sr2, vin, rot, "spin axis", n, vout, threads);
}
void sr2_to_gse_many(const float* vin, const float* rot, std::size_t n, float* vout,
                     int threads) {
  vec3_many("sr2_to_gse_many", &t_sr2_to_gse, vin, rot, "spin axis", n, vout, threads);
}
void gse_to_mfa_many(const float* vin, const float* b, std::size_t n, float* vout, int threads) {
  vec3_many("gse_to_mfa_many", &t_gse_to_mfa, vin, b, "field", n, vout, threads);
}
// Each row needs its own frequency, phase and time; no single value is spread across rows.
void sr_to_sr2_many(const float* vin, const float* spifre, const float* spipha,
                    const float* deltat, std::size_t n, float* vout, int threads) {
  spin_many("sr_to_sr2_many", &t_sr_to_sr2, vin, spifre, spipha, deltat, n, vout, threads);
}
void sr2_to_sr_many(const float* vin, const float* spifre, const float* spipha,
                    const float* deltat, std::size_t n, float* vout, int threads) {
  spin_many("sr2_to_sr_many", &t_sr2_to_sr, vin, spifre, spipha, deltat, n, vout, threads);
}
// Needs two extra 3-vectors per row, field then spin axis, so it checks and loops itself; checks
// run vector, field, spin axis, then output.
void sr2_to_mfa_many(const float* vin, const float* b, const float* rot, std::size_t n,
                     float* vout, int threads) {
  const char* entry = "sr2_to_mfa_many";
  check_finite(entry, vin, n, 3, "vector");
  check_finite(entry, b, n, 3, "field");
  check_finite(entry, rot, n, 3, "spin axis");
  require_pointer(entry, vout, n, "output");
  rows(n, threads, [&](std::size_t i) {
    const float* v = vin + 3 * i;
    const float* f = b + 3 * i;
    const float* r = rot + 3 * i;
    float* o = vout + 3 * i;
    t_sr2_to_mfa(v[0], v[1], v[2], f[0], f[1], f[2], r[0], r[1], r[2], o[0], o[1], o[2]);
  });
}
// Uses the same point and nose-distance layout as tpn_param_many, applied to a GSE vector.
void gse_to_tpn_many(const float* vin, const float* o, const float* xs, std::size_t n,
                     float* vout, int threads) {
  tpn_many("gse_to_tpn_many", &t_gse_to_tpn, vin, o, xs, n, vout, threads);
}
// Same as gse_to_tpn_many, with a GSM vector and t_gsm_to_tpn.
void gsm_to_tpn_many(const float* vin, const float* o, const float* xs, std::size_t n,
                     float* vout, int threads) {
  tpn_many("gsm_to_tpn_many", &t_gsm_to_tpn, vin, o, xs, n, vout, threads);
}
// Nine floats per row, out[9i] to out[9i+8], computed from the point and nose distance alone, with
// no input vector.
void tpn_param_many(const float* o, const float* xs, std::size_t n, float* out, int threads) {
  const char* entry = "tpn_param_many";
  check_finite(entry, o, n, 3, "point");
  check_finite(entry, xs, n, 1, "nose distance");
  require_pointer(entry, out, n, "output");
  rows(n, threads, [&](std::size_t i) {
    const float* p = o + 3 * i;
    float* r = out + 9 * i;
    cp_tpn_param(p[0], p[1], p[2], xs[i], r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]);
  });
}

}  // namespace dededudo
