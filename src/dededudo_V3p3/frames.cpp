// Transformations between the geophysical frames.
//
// The 34 routines are written once as data: which stored axes a full rotation uses and whether
// as rows or as columns, which stored sine and cosine a rotation about one axis uses and in which
// sense, and which two members a chain calls.  Three kernels carry the arithmetic, each in the
// one operation order that every member of its kind shares.
#include "dededudo/frames.hpp"

#include "dededudo/records.hpp"

namespace dededudo {
namespace {

// A stored vector: its three components in one shared record.
struct Vec {
  const float* c1;
  const float* c2;
  const float* c3;
};
#define DEDEDUDO_VEC(rec, stem) Vec{&rec.stem##1, &rec.stem##2, &rec.stem##3}

// The x, y and z axes of a frame written in GEI or GEO.
struct Axes {
  Vec x, y, z;
};

constexpr Axes kGseInGei{DEDEDUDO_VEC(timp01, gs), DEDEDUDO_VEC(timp03, gegs), DEDEDUDO_VEC(timp01, ge)};
constexpr Axes kGsmInGei{DEDEDUDO_VEC(timp01, gs), DEDEDUDO_VEC(timp09, yeigm), DEDEDUDO_VEC(timp09, zeigm)};
constexpr Axes kGseqInGei{DEDEDUDO_VEC(timp01, gs), DEDEDUDO_VEC(timp10, yeigq), DEDEDUDO_VEC(timp10, zeigq)};
constexpr Axes kMagInGei{DEDEDUDO_VEC(timp07, xeima), DEDEDUDO_VEC(timp07, yeima), DEDEDUDO_VEC(timp01, gm)};
constexpr Axes kSmInGei{DEDEDUDO_VEC(timp08, xeism), DEDEDUDO_VEC(timp08, yeism), DEDEDUDO_VEC(timp01, gm)};
constexpr Axes kGseInGeo{DEDEDUDO_VEC(timp02, ps), DEDEDUDO_VEC(timp06, peps), DEDEDUDO_VEC(timp02, pe)};
constexpr Axes kGsmInGeo{DEDEDUDO_VEC(timp02, ps), DEDEDUDO_VEC(timp14, yeogm), DEDEDUDO_VEC(timp14, zeogm)};
constexpr Axes kGseqInGeo{DEDEDUDO_VEC(timp02, ps), DEDEDUDO_VEC(timp15, yeogq), DEDEDUDO_VEC(timp15, zeogq)};
constexpr Axes kMagInGeo{DEDEDUDO_VEC(timp12, xeoma), DEDEDUDO_VEC(timp12, yeoma), DEDEDUDO_VEC(timp02, gd)};
constexpr Axes kSmInGeo{DEDEDUDO_VEC(timp13, xeosm), DEDEDUDO_VEC(timp13, yeosm), DEDEDUDO_VEC(timp02, gd)};

#undef DEDEDUDO_VEC

// Into the frame of the axes: each output is the scalar product of the input with one axis.
inline void by_rows(const Axes& a, float u, float v, float w, float& o1, float& o2, float& o3) {
  o1 = u * *a.x.c1 + v * *a.x.c2 + w * *a.x.c3;
  o2 = u * *a.y.c1 + v * *a.y.c2 + w * *a.y.c3;
  o3 = u * *a.z.c1 + v * *a.z.c2 + w * *a.z.c3;
}

// Out of the frame of the axes: the output is the sum of the input components times the axes.
inline void by_columns(const Axes& a, float u, float v, float w, float& o1, float& o2, float& o3) {
  o1 = u * *a.x.c1 + v * *a.y.c1 + w * *a.z.c1;
  o2 = u * *a.x.c2 + v * *a.y.c2 + w * *a.z.c2;
  o3 = u * *a.x.c3 + v * *a.y.c3 + w * *a.z.c3;
}

// A rotation about one coordinate axis: the component `kept` (0 = x, 1 = y, 2 = z) passes
// unchanged, the other two (p, q) = (y, z), (x, z) or (x, y) turn by the stored angle.
struct Turn {
  const float* s;
  const float* c;
  int kept;
};

constexpr Turn kGeiGeo{&timp00.sgst, &timp00.cgst, 2};
constexpr Turn kGseGseq{&timp11.stetq, &timp11.ctetq, 0};
constexpr Turn kGseGsm{&timp11.sdze, &timp11.cdze, 0};
constexpr Turn kGsmSm{&timp11.smu, &timp11.cmu, 1};
constexpr Turn kSmMag{&timp11.sphi, &timp11.cphi, 2};

// sense +1: p' = p c + q s, q' = q c - p s;  sense -1: p' = p c - q s, q' = p s + q c.
template <int sense>
inline void by_turn(const Turn& t, float u, float v, float w, float& o1, float& o2, float& o3) {
  const float in[3] = {u, v, w};
  float out[3];
  const int k = t.kept;
  const int p = k == 0 ? 1 : 0;
  const int q = k == 2 ? 1 : 2;
  const float s = *t.s;
  const float c = *t.c;
  out[k] = in[k];
  if constexpr (sense > 0) {
    out[p] = in[p] * c + in[q] * s;
    out[q] = in[q] * c - in[p] * s;
  } else {
    out[p] = in[p] * c - in[q] * s;
    out[q] = in[p] * s + in[q] * c;
  }
  o1 = out[0];
  o2 = out[1];
  o3 = out[2];
}

using Member = void (*)(float, float, float, float&, float&, float&);

// Two members in turn, through three local floats.
template <Member first, Member second>
inline void by_chain(float u, float v, float w, float& o1, float& o2, float& o3) {
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;
  first(u, v, w, a, b, c);
  second(a, b, c, o1, o2, o3);
}

}  // namespace

// The family, one line per member: routine, kernel, data.
#define DEDEDUDO_SIGNATURE(name) \
  void name(float u, float v, float w, float& o1, float& o2, float& o3)
#define DEDEDUDO_ROWS(name, axes) \
  DEDEDUDO_SIGNATURE(name) { by_rows(axes, u, v, w, o1, o2, o3); }
#define DEDEDUDO_COLUMNS(name, axes) \
  DEDEDUDO_SIGNATURE(name) { by_columns(axes, u, v, w, o1, o2, o3); }
#define DEDEDUDO_TURN(name, turn, sense) \
  DEDEDUDO_SIGNATURE(name) { by_turn<sense>(turn, u, v, w, o1, o2, o3); }
#define DEDEDUDO_CHAIN(name, first, second) \
  DEDEDUDO_SIGNATURE(name) { by_chain<first, second>(u, v, w, o1, o2, o3); }

DEDEDUDO_ROWS(t_gei_to_gse, kGseInGei)
DEDEDUDO_COLUMNS(t_gse_to_gei, kGseInGei)
DEDEDUDO_ROWS(t_gei_to_gsm, kGsmInGei)
DEDEDUDO_COLUMNS(t_gsm_to_gei, kGsmInGei)
DEDEDUDO_ROWS(t_gei_to_gseq, kGseqInGei)
DEDEDUDO_COLUMNS(t_gseq_to_gei, kGseqInGei)
DEDEDUDO_ROWS(t_gei_to_mag, kMagInGei)
DEDEDUDO_COLUMNS(t_mag_to_gei, kMagInGei)
DEDEDUDO_ROWS(t_gei_to_sm, kSmInGei)
DEDEDUDO_COLUMNS(t_sm_to_gei, kSmInGei)
DEDEDUDO_ROWS(t_geo_to_gse, kGseInGeo)
DEDEDUDO_COLUMNS(t_gse_to_geo, kGseInGeo)
DEDEDUDO_ROWS(t_geo_to_gsm, kGsmInGeo)
DEDEDUDO_COLUMNS(t_gsm_to_geo, kGsmInGeo)
DEDEDUDO_ROWS(t_geo_to_gseq, kGseqInGeo)
DEDEDUDO_COLUMNS(t_gseq_to_geo, kGseqInGeo)
DEDEDUDO_ROWS(t_geo_to_mag, kMagInGeo)
DEDEDUDO_COLUMNS(t_mag_to_geo, kMagInGeo)
DEDEDUDO_ROWS(t_geo_to_sm, kSmInGeo)
DEDEDUDO_COLUMNS(t_sm_to_geo, kSmInGeo)

DEDEDUDO_TURN(t_gei_to_geo, kGeiGeo, +1)
DEDEDUDO_TURN(t_geo_to_gei, kGeiGeo, -1)
DEDEDUDO_TURN(t_gse_to_gseq, kGseGseq, -1)
DEDEDUDO_TURN(t_gseq_to_gse, kGseGseq, +1)
DEDEDUDO_TURN(t_gse_to_gsm, kGseGsm, +1)
DEDEDUDO_TURN(t_gsm_to_gse, kGseGsm, -1)
DEDEDUDO_TURN(t_gsm_to_sm, kGsmSm, -1)
DEDEDUDO_TURN(t_sm_to_gsm, kGsmSm, +1)
DEDEDUDO_TURN(t_sm_to_mag, kSmMag, +1)
DEDEDUDO_TURN(t_mag_to_sm, kSmMag, -1)

DEDEDUDO_CHAIN(t_mag_to_gsm, t_mag_to_sm, t_sm_to_gsm)
DEDEDUDO_CHAIN(t_gsm_to_mag, t_gsm_to_sm, t_sm_to_mag)
DEDEDUDO_CHAIN(t_gsm_to_gseq, t_gsm_to_gse, t_gse_to_gseq)
DEDEDUDO_CHAIN(t_gseq_to_gsm, t_gseq_to_gse, t_gse_to_gsm)

#undef DEDEDUDO_CHAIN
#undef DEDEDUDO_TURN
#undef DEDEDUDO_COLUMNS
#undef DEDEDUDO_ROWS
#undef DEDEDUDO_SIGNATURE

}  // namespace dededudo
