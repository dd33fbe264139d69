// The 34 transformations between geophysical frames, written once for any source of the time
// parameters: the shared records (the classic routines) or a TimeParams value.  P has the
// sixteen records as members named timp00 .. timp15.  Three kernels carry the arithmetic, each in
// the one operation order that every member of its kind shares.
#pragma once

namespace dededudo::frames_core {

// Into the frame of the axes x, y, z: each output is the scalar product of the input with one axis.
inline void by_rows(float u, float v, float w, float x1, float x2, float x3, float y1, float y2,
                    float y3, float z1, float z2, float z3, float& o1, float& o2, float& o3) {
  o1 = u * x1 + v * x2 + w * x3;
  o2 = u * y1 + v * y2 + w * y3;
  o3 = u * z1 + v * z2 + w * z3;
}

// Out of the frame of the axes: the output is the sum of the input components times the axes.
inline void by_columns(float u, float v, float w, float x1, float x2, float x3, float y1,
                       float y2, float y3, float z1, float z2, float z3, float& o1, float& o2,
                       float& o3) {
  o1 = u * x1 + v * y1 + w * z1;
  o2 = u * x2 + v * y2 + w * z2;
  o3 = u * x3 + v * y3 + w * z3;
}

// A rotation about one coordinate axis: the component `kept` (0 = x, 1 = y, 2 = z) passes
// unchanged, the other two (p, q) = (y, z), (x, z) or (x, y) turn by the stored angle.
// sense +1: p' = p c + q s, q' = q c - p s;  sense -1: p' = p c - q s, q' = p s + q c.
template <int kept, int sense>
inline void by_turn(float s, float c, float u, float v, float w, float& o1, float& o2, float& o3) {
  const float in[3] = {u, v, w};
  float out[3];
  constexpr int p = kept == 0 ? 1 : 0;
  constexpr int q = kept == 2 ? 1 : 2;
  out[kept] = in[kept];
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

#define DEDEDUDO_V(rec, stem) p.rec.stem##1, p.rec.stem##2, p.rec.stem##3
#define DEDEDUDO_HEAD(name) \
  template <class P>        \
  inline void name(const P& p, float u, float v, float w, float& o1, float& o2, float& o3)

DEDEDUDO_HEAD(gei_to_gse) { by_rows(u, v, w, DEDEDUDO_V(timp01,gs), DEDEDUDO_V(timp03,gegs), DEDEDUDO_V(timp01,ge), o1, o2, o3); }
DEDEDUDO_HEAD(gse_to_gei) { by_columns(u, v, w, DEDEDUDO_V(timp01,gs), DEDEDUDO_V(timp03,gegs), DEDEDUDO_V(timp01,ge), o1, o2, o3); }
DEDEDUDO_HEAD(gei_to_gsm) { by_rows(u, v, w, DEDEDUDO_V(timp01,gs), DEDEDUDO_V(timp09,yeigm), DEDEDUDO_V(timp09,zeigm), o1, o2, o3); }
DEDEDUDO_HEAD(gsm_to_gei) { by_columns(u, v, w, DEDEDUDO_V(timp01,gs), DEDEDUDO_V(timp09,yeigm), DEDEDUDO_V(timp09,zeigm), o1, o2, o3); }
DEDEDUDO_HEAD(gei_to_gseq) { by_rows(u, v, w, DEDEDUDO_V(timp01,gs), DEDEDUDO_V(timp10,yeigq), DEDEDUDO_V(timp10,zeigq), o1, o2, o3); }
DEDEDUDO_HEAD(gseq_to_gei) { by_columns(u, v, w, DEDEDUDO_V(timp01,gs), DEDEDUDO_V(timp10,yeigq), DEDEDUDO_V(timp10,zeigq), o1, o2, o3); }
DEDEDUDO_HEAD(gei_to_mag) { by_rows(u, v, w, DEDEDUDO_V(timp07,xeima), DEDEDUDO_V(timp07,yeima), DEDEDUDO_V(timp01,gm), o1, o2, o3); }
DEDEDUDO_HEAD(mag_to_gei) { by_columns(u, v, w, DEDEDUDO_V(timp07,xeima), DEDEDUDO_V(timp07,yeima), DEDEDUDO_V(timp01,gm), o1, o2, o3); }
DEDEDUDO_HEAD(gei_to_sm) { by_rows(u, v, w, DEDEDUDO_V(timp08,xeism), DEDEDUDO_V(timp08,yeism), DEDEDUDO_V(timp01,gm), o1, o2, o3); }
DEDEDUDO_HEAD(sm_to_gei) { by_columns(u, v, w, DEDEDUDO_V(timp08,xeism), DEDEDUDO_V(timp08,yeism), DEDEDUDO_V(timp01,gm), o1, o2, o3); }
DEDEDUDO_HEAD(geo_to_gse) { by_rows(u, v, w, DEDEDUDO_V(timp02,ps), DEDEDUDO_V(timp06,peps), DEDEDUDO_V(timp02,pe), o1, o2, o3); }
DEDEDUDO_HEAD(gse_to_geo) { by_columns(u, v, w, DEDEDUDO_V(timp02,ps), DEDEDUDO_V(timp06,peps), DEDEDUDO_V(timp02,pe), o1, o2, o3); }
DEDEDUDO_HEAD(geo_to_gsm) { by_rows(u, v, w, DEDEDUDO_V(timp02,ps), DEDEDUDO_V(timp14,yeogm), DEDEDUDO_V(timp14,zeogm), o1, o2, o3); }
DEDEDUDO_HEAD(gsm_to_geo) { by_columns(u, v, w, DEDEDUDO_V(timp02,ps), DEDEDUDO_V(timp14,yeogm), DEDEDUDO_V(timp14,zeogm), o1, o2, o3); }
DEDEDUDO_HEAD(geo_to_gseq) { by_rows(u, v, w, DEDEDUDO_V(timp02,ps), DEDEDUDO_V(timp15,yeogq), DEDEDUDO_V(timp15,zeogq), o1, o2, o3); }
DEDEDUDO_HEAD(gseq_to_geo) { by_columns(u, v, w, DEDEDUDO_V(timp02,ps), DEDEDUDO_V(timp15,yeogq), DEDEDUDO_V(timp15,zeogq), o1, o2, o3); }
DEDEDUDO_HEAD(geo_to_mag) { by_rows(u, v, w, DEDEDUDO_V(timp12,xeoma), DEDEDUDO_V(timp12,yeoma), DEDEDUDO_V(timp02,gd), o1, o2, o3); }
DEDEDUDO_HEAD(mag_to_geo) { by_columns(u, v, w, DEDEDUDO_V(timp12,xeoma), DEDEDUDO_V(timp12,yeoma), DEDEDUDO_V(timp02,gd), o1, o2, o3); }
DEDEDUDO_HEAD(geo_to_sm) { by_rows(u, v, w, DEDEDUDO_V(timp13,xeosm), DEDEDUDO_V(timp13,yeosm), DEDEDUDO_V(timp02,gd), o1, o2, o3); }
DEDEDUDO_HEAD(sm_to_geo) { by_columns(u, v, w, DEDEDUDO_V(timp13,xeosm), DEDEDUDO_V(timp13,yeosm), DEDEDUDO_V(timp02,gd), o1, o2, o3); }
DEDEDUDO_HEAD(gei_to_geo) { by_turn<2, 1>(p.timp00.sgst, p.timp00.cgst, u, v, w, o1, o2, o3); }
DEDEDUDO_HEAD(geo_to_gei) { by_turn<2, -1>(p.timp00.sgst, p.timp00.cgst, u, v, w, o1, o2, o3); }
DEDEDUDO_HEAD(gse_to_gseq) { by_turn<0, -1>(p.timp11.stetq, p.timp11.ctetq, u, v, w, o1, o2, o3); }
DEDEDUDO_HEAD(gseq_to_gse) { by_turn<0, 1>(p.timp11.stetq, p.timp11.ctetq, u, v, w, o1, o2, o3); }
DEDEDUDO_HEAD(gse_to_gsm) { by_turn<0, 1>(p.timp11.sdze, p.timp11.cdze, u, v, w, o1, o2, o3); }
DEDEDUDO_HEAD(gsm_to_gse) { by_turn<0, -1>(p.timp11.sdze, p.timp11.cdze, u, v, w, o1, o2, o3); }
DEDEDUDO_HEAD(gsm_to_sm) { by_turn<1, -1>(p.timp11.smu, p.timp11.cmu, u, v, w, o1, o2, o3); }
DEDEDUDO_HEAD(sm_to_gsm) { by_turn<1, 1>(p.timp11.smu, p.timp11.cmu, u, v, w, o1, o2, o3); }
DEDEDUDO_HEAD(sm_to_mag) { by_turn<2, 1>(p.timp11.sphi, p.timp11.cphi, u, v, w, o1, o2, o3); }
DEDEDUDO_HEAD(mag_to_sm) { by_turn<2, -1>(p.timp11.sphi, p.timp11.cphi, u, v, w, o1, o2, o3); }

// Chains: two members in turn, through three local floats.
DEDEDUDO_HEAD(mag_to_gsm) {
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;
  mag_to_sm(p, u, v, w, a, b, c);
  sm_to_gsm(p, a, b, c, o1, o2, o3);
}
DEDEDUDO_HEAD(gsm_to_mag) {
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;
  gsm_to_sm(p, u, v, w, a, b, c);
  sm_to_mag(p, a, b, c, o1, o2, o3);
}
DEDEDUDO_HEAD(gsm_to_gseq) {
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;
  gsm_to_gse(p, u, v, w, a, b, c);
  gse_to_gseq(p, a, b, c, o1, o2, o3);
}
DEDEDUDO_HEAD(gseq_to_gsm) {
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;
  gseq_to_gse(p, u, v, w, a, b, c);
  gse_to_gsm(p, a, b, c, o1, o2, o3);
}

#undef DEDEDUDO_HEAD
#undef DEDEDUDO_V

}  // namespace dededudo::frames_core
