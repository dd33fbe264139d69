// Transformations between the geophysical frames: the classic routines read the shared records,
// the value forms a TimeParams; both run the same code (frames_core.hpp).
#include "dededudo/frames.hpp"

#include "dededudo/records.hpp"
#include "frames_core.hpp"

namespace dededudo {
namespace {

// The shared records seen as one source of time parameters.
struct SharedRecords {
  // Each member is a reference to the record of the same name from records.hpp, so the frames_core
  // templates find the same member names here as in a TimeParams. timp00 holds sgst and cgst, the
  // sine and cosine of the turn about z between GEI and GEO.
  const Timp00& timp00;
  // Axes gs, ge and gm, read by every GEI conversion except GEI–GEO.
  const Timp01& timp01;
  // Axes ps, pe and gd, read by the GEO conversions to GSE, GSM, GSEQ, MAG and SM.
  const Timp02& timp02;
  // Middle axis gegs of GEI–GSE.
  const Timp03& timp03;
  const Timp04& timp04;
  const Timp05& timp05;
  // Middle axis peps of GEO–GSE.
  const Timp06& timp06;
  // Axes xeima and yeima of GEI–MAG.
  const Timp07& timp07;
  // Axes xeism and yeism of GEI–SM.
  const Timp08& timp08;
  // Axes yeigm and zeigm of GEI–GSM.
  const Timp09& timp09;
  // Axes yeigq and zeigq of GEI–GSEQ.
  const Timp10& timp10;
  // Sine and cosine pairs of the single-axis turns other than GEI–GEO: tetq for GSE–GSEQ, dze for
  // GSE–GSM, mu for GSM–SM and phi for SM–MAG.
  const Timp11& timp11;
  // Axes xeoma and yeoma of GEO–MAG.
  const Timp12& timp12;
  // Axes xeosm and yeosm of GEO–SM.
  const Timp13& timp13;
  // Axes yeogm and zeogm of GEO–GSM.
  const Timp14& timp14;
  // Axes yeogq and zeogq of GEO–GSEQ.
  const Timp15& timp15;
};

// It holds only references and copies nothing, so each classic call reads whatever the records
// contain at that moment.
const SharedRecords kShared{timp00, timp01, timp02, timp03, timp04, timp05, timp06, timp07,
                            timp08, timp09, timp10, timp11, timp12, timp13, timp14, timp15};

}  // namespace

// Each classic routine has a twin that takes a TimeParams in place of kShared, and both run the
// same frames_core template, so equal record contents give the same arithmetic in the same order.
// Inputs arrive by value, so one set of variables may serve as both input and output. GEI to GSE:
// each output is the dot product of the input with one axis, x = gs, y = gegs, z = ge.
void t_gei_to_gse(float xgei, float ygei, float zgei, float& xgse, float& ygse, float& zgse) {
  frames_core::gei_to_gse(kShared, xgei, ygei, zgei, xgse, ygse, zgse);
}
// Reads the same fields from p, which is used only during the call.
void t_gei_to_gse(const TimeParams& p, float xgei, float ygei, float zgei, float& xgse, float& ygse,
                float& zgse) {
  frames_core::gei_to_gse(p, xgei, ygei, zgei, xgse, ygse, zgse);
}
// Uses the same three axes by columns, which is the transpose, so for orthonormal axes it undoes
// t_gei_to_gse.
void t_gse_to_gei(float xgse, float ygse, float zgse, float& xgei, float& ygei, float& zgei) {
  frames_core::gse_to_gei(kShared, xgse, ygse, zgse, xgei, ygei, zgei);
}
void t_gse_to_gei(const TimeParams& p, float xgse, float ygse, float zgse, float& xgei, float& ygei,
                float& zgei) {
  frames_core::gse_to_gei(p, xgse, ygse, zgse, xgei, ygei, zgei);
}
// GEI to GSM by rows with the axes gs, yeigm and zeigm; t_gsm_to_gei applies their transpose.
void t_gei_to_gsm(float xgei, float ygei, float zgei, float& xgsm, float& ygsm, float& zgsm) {
  frames_core::gei_to_gsm(kShared, xgei, ygei, zgei, xgsm, ygsm, zgsm);
}
void t_gei_to_gsm(const TimeParams& p, float xgei, float ygei, float zgei, float& xgsm, float& ygsm,
                float& zgsm) {
  frames_core::gei_to_gsm(p, xgei, ygei, zgei, xgsm, ygsm, zgsm);
}
void t_gsm_to_gei(float xgsm, float ygsm, float zgsm, float& xgei, float& ygei, float& zgei) {
  frames_core::gsm_to_gei(kShared, xgsm, ygsm, zgsm, xgei, ygei, zgei);
}
void t_gsm_to_gei(const TimeParams& p, float xgsm, float ygsm, float zgsm, float& xgei, float& ygei,
                float& zgei) {
  frames_core::gsm_to_gei(p, xgsm, ygsm, zgsm, xgei, ygei, zgei);
}
// GEI to GSEQ by rows with the axes gs, yeigq and zeigq; t_gseq_to_gei applies their transpose.
void t_gei_to_gseq(float xgei, float ygei, float zgei, float& xgsq, float& ygsq, float& zgsq) {
  frames_core::gei_to_gseq(kShared, xgei, ygei, zgei, xgsq, ygsq, zgsq);
}
void t_gei_to_gseq(const TimeParams& p, float xgei, float ygei, float zgei, float& xgsq, float& ygsq,
                float& zgsq) {
  frames_core::gei_to_gseq(p, xgei, ygei, zgei, xgsq, ygsq, zgsq);
}
void t_gseq_to_gei(float xgsq, float ygsq, float zgsq, float& xgei, float& ygei, float& zgei) {
  frames_core::gseq_to_gei(kShared, xgsq, ygsq, zgsq, xgei, ygei, zgei);
}
void t_gseq_to_gei(const TimeParams& p, float xgsq, float ygsq, float zgsq, float& xgei, float& ygei,
                float& zgei) {
  frames_core::gseq_to_gei(p, xgsq, ygsq, zgsq, xgei, ygei, zgei);
}
// GEI to MAG by rows with xeima, yeima and gm as the z axis; t_mag_to_gei applies their transpose.
void t_gei_to_mag(float xgei, float ygei, float zgei, float& xmag, float& ymag, float& zmag) {
  frames_core::gei_to_mag(kShared, xgei, ygei, zgei, xmag, ymag, zmag);
}
void t_gei_to_mag(const TimeParams& p, float xgei, float ygei, float zgei, float& xmag, float& ymag,
                float& zmag) {
  frames_core::gei_to_mag(p, xgei, ygei, zgei, xmag, ymag, zmag);
}
void t_mag_to_gei(float xmag, float ymag, float zmag, float& xgei, float& ygei, float& zgei) {
  frames_core::mag_to_gei(kShared, xmag, ymag, zmag, xgei, ygei, zgei);
}
void t_mag_to_gei(const TimeParams& p, float xmag, float ymag, float zmag, float& xgei, float& ygei,
                float& zgei) {
  frames_core::mag_to_gei(p, xmag, ymag, zmag, xgei, ygei, zgei);
}
// GEI to SM by rows with xeism, yeism and gm as the z axis, which is the same z axis as MAG.
void t_gei_to_sm(float xgei, float ygei, float zgei, float& xsma, float& ysma, float& zsma) {
  frames_core::gei_to_sm(kShared, xgei, ygei, zgei, xsma, ysma, zsma);
}
void t_gei_to_sm(const TimeParams& p, float xgei, float ygei, float zgei, float& xsma, float& ysma,
                float& zsma) {
  frames_core::gei_to_sm(p, xgei, ygei, zgei, xsma, ysma, zsma);
}
void t_sm_to_gei(float xsma, float ysma, float zsma, float& xgei, float& ygei, float& zgei) {
  frames_core::sm_to_gei(kShared, xsma, ysma, zsma, xgei, ygei, zgei);
}
void t_sm_to_gei(const TimeParams& p, float xsma, float ysma, float zsma, float& xgei, float& ygei,
                float& zgei) {
  frames_core::sm_to_gei(p, xsma, ysma, zsma, xgei, ygei, zgei);
}
// GEO to GSE by rows with the axes ps, peps and pe; t_gse_to_geo applies their transpose.
void t_geo_to_gse(float xgeo, float ygeo, float zgeo, float& xgse, float& ygse, float& zgse) {
  frames_core::geo_to_gse(kShared, xgeo, ygeo, zgeo, xgse, ygse, zgse);
}
void t_geo_to_gse(const TimeParams& p, float xgeo, float ygeo, float zgeo, float& xgse, float& ygse,
                float& zgse) {
  frames_core::geo_to_gse(p, xgeo, ygeo, zgeo, xgse, ygse, zgse);
}
void t_gse_to_geo(float xgse, float ygse, float zgse, float& xgeo, float& ygeo, float& zgeo) {
  frames_core::gse_to_geo(kShared, xgse, ygse, zgse, xgeo, ygeo, zgeo);
}
void t_gse_to_geo(const TimeParams& p, float xgse, float ygse, float zgse, float& xgeo, float& ygeo,
                float& zgeo) {
  frames_core::gse_to_geo(p, xgse, ygse, zgse, xgeo, ygeo, zgeo);
}
// GEO to GSM by rows with the axes ps, yeogm and zeogm.
void t_geo_to_gsm(float xgeo, float ygeo, float zgeo, float& xgsm, float& ygsm, float& zgsm) {
  frames_core::geo_to_gsm(kShared, xgeo, ygeo, zgeo, xgsm, ygsm, zgsm);
}
void t_geo_to_gsm(const TimeParams& p, float xgeo, float ygeo, float zgeo, float& xgsm, float& ygsm,
                float& zgsm) {
  frames_core::geo_to_gsm(p, xgeo, ygeo, zgeo, xgsm, ygsm, zgsm);
}
void t_gsm_to_geo(float xgsm, float ygsm, float zgsm, float& xgeo, float& ygeo, float& zgeo) {
  frames_core::gsm_to_geo(kShared, xgsm, ygsm, zgsm, xgeo, ygeo, zgeo);
}
void t_gsm_to_geo(const TimeParams& p, float xgsm, float ygsm, float zgsm, float& xgeo, float& ygeo,
                float& zgeo) {
  frames_core::gsm_to_geo(p, xgsm, ygsm, zgsm, xgeo, ygeo, zgeo);
}
// GEO to GSEQ by rows with the axes ps, yeogq and zeogq.
void t_geo_to_gseq(float xgeo, float ygeo, float zgeo, float& xgsq, float& ygsq, float& zgsq) {
  frames_core::geo_to_gseq(kShared, xgeo, ygeo, zgeo, xgsq, ygsq, zgsq);
}
void t_geo_to_gseq(const TimeParams& p, float xgeo, float ygeo, float zgeo, float& xgsq, float& ygsq,
                float& zgsq) {
  frames_core::geo_to_gseq(p, xgeo, ygeo, zgeo, xgsq, ygsq, zgsq);
}
void t_gseq_to_geo(float xgsq, float ygsq, float zgsq, float& xgeo, float& ygeo, float& zgeo) {
  frames_core::gseq_to_geo(kShared, xgsq, ygsq, zgsq, xgeo, ygeo, zgeo);
}
void t_gseq_to_geo(const TimeParams& p, float xgsq, float ygsq, float zgsq, float& xgeo, float& ygeo,
                float& zgeo) {
  frames_core::gseq_to_geo(p, xgsq, ygsq, zgsq, xgeo, ygeo, zgeo);
}
// GEO to MAG by rows with xeoma, yeoma and gd as the z axis.
void t_geo_to_mag(float xgeo, float ygeo, float zgeo, float& xmag, float& ymag, float& zmag) {
  frames_core::geo_to_mag(kShared, xgeo, ygeo, zgeo, xmag, ymag, zmag);
}
void t_geo_to_mag(const TimeParams& p, float xgeo, float ygeo, float zgeo, float& xmag, float& ymag,
                float& zmag) {
  frames_core::geo_to_mag(p, xgeo, ygeo, zgeo, xmag, ymag, zmag);
}
void t_mag_to_geo(float xmag, float ymag, float zmag, float& xgeo, float& ygeo, float& zgeo) {
  frames_core::mag_to_geo(kShared, xmag, ymag, zmag, xgeo, ygeo, zgeo);
}
void t_mag_to_geo(const TimeParams& p, float xmag, float ymag, float zmag, float& xgeo, float& ygeo,
                float& zgeo) {
  frames_core::mag_to_geo(p, xmag, ymag, zmag, xgeo, ygeo, zgeo);
}
// GEO to SM by rows with xeosm, yeosm and gd as the z axis, shared with MAG.
void t_geo_to_sm(float xgeo, float ygeo, float zgeo, float& xsma, float& ysma, float& zsma) {
  frames_core::geo_to_sm(kShared, xgeo, ygeo, zgeo, xsma, ysma, zsma);
}
void t_geo_to_sm(const TimeParams& p, float xgeo, float ygeo, float zgeo, float& xsma, float& ysma,
                float& zsma) {
  frames_core::geo_to_sm(p, xgeo, ygeo, zgeo, xsma, ysma, zsma);
}
void t_sm_to_geo(float xsma, float ysma, float zsma, float& xgeo, float& ygeo, float& zgeo) {
  frames_core::sm_to_geo(kShared, xsma, ysma, zsma, xgeo, ygeo, zgeo);
}
void t_sm_to_geo(const TimeParams& p, float xsma, float ysma, float zsma, float& xgeo, float& ygeo,
                float& zgeo) {
  frames_core::sm_to_geo(p, xsma, ysma, zsma, xgeo, ygeo, zgeo);
}
// A turn about z by sgst and cgst: x' = x c + y s, y' = y c - x s, and z passes unchanged. With s
// = 1 and c = 0, the input (1, 0, 0) becomes (0, -1, 0).
void t_gei_to_geo(float xgei, float ygei, float zgei, float& xgeo, float& ygeo, float& zgeo) {
  frames_core::gei_to_geo(kShared, xgei, ygei, zgei, xgeo, ygeo, zgeo);
}
void t_gei_to_geo(const TimeParams& p, float xgei, float ygei, float zgei, float& xgeo, float& ygeo,
                float& zgeo) {
  frames_core::gei_to_geo(p, xgei, ygei, zgei, xgeo, ygeo, zgeo);
}
// The opposite sense: x' = x c - y s, y' = x s + y c. With the same s = 1 and c = 0, (0, -1, 0)
// returns to (1, 0, 0).
void t_geo_to_gei(float xgeo, float ygeo, float zgeo, float& xgei, float& ygei, float& zgei) {
  frames_core::geo_to_gei(kShared, xgeo, ygeo, zgeo, xgei, ygei, zgei);
}
void t_geo_to_gei(const TimeParams& p, float xgeo, float ygeo, float zgeo, float& xgei, float& ygei,
                float& zgei) {
  frames_core::geo_to_gei(p, xgeo, ygeo, zgeo, xgei, ygei, zgei);
}
// A turn about x by stetq and ctetq with sense -1: y' = y c - z s, z' = y s + z c.
void t_gse_to_gseq(float xgse, float ygse, float zgse, float& xgsq, float& ygsq, float& zgsq) {
  frames_core::gse_to_gseq(kShared, xgse, ygse, zgse, xgsq, ygsq, zgsq);
}
void t_gse_to_gseq(const TimeParams& p, float xgse, float ygse, float zgse, float& xgsq, float& ygsq,
                float& zgsq) {
  frames_core::gse_to_gseq(p, xgse, ygse, zgse, xgsq, ygsq, zgsq);
}
// The same turn with sense +1, which undoes t_gse_to_gseq.
void t_gseq_to_gse(float xgsq, float ygsq, float zgsq, float& xgse, float& ygse, float& zgse) {
  frames_core::gseq_to_gse(kShared, xgsq, ygsq, zgsq, xgse, ygse, zgse);
}
void t_gseq_to_gse(const TimeParams& p, float xgsq, float ygsq, float zgsq, float& xgse, float& ygse,
                float& zgse) {
  frames_core::gseq_to_gse(p, xgsq, ygsq, zgsq, xgse, ygse, zgse);
}
// A turn about x by sdze and cdze with sense +1: y' = y c + z s, z' = z c - y s.
void t_gse_to_gsm(float xgse, float ygse, float zgse, float& xgsm, float& ygsm, float& zgsm) {
  frames_core::gse_to_gsm(kShared, xgse, ygse, zgse, xgsm, ygsm, zgsm);
}
void t_gse_to_gsm(const TimeParams& p, float xgse, float ygse, float zgse, float& xgsm, float& ygsm,
                float& zgsm) {
  frames_core::gse_to_gsm(p, xgse, ygse, zgse, xgsm, ygsm, zgsm);
}
// Sense -1 of the same turn, which undoes t_gse_to_gsm.
void t_gsm_to_gse(float xgsm, float ygsm, float zgsm, float& xgse, float& ygse, float& zgse) {
  frames_core::gsm_to_gse(kShared, xgsm, ygsm, zgsm, xgse, ygse, zgse);
}
void t_gsm_to_gse(const TimeParams& p, float xgsm, float ygsm, float zgsm, float& xgse, float& ygse,
                float& zgse) {
  frames_core::gsm_to_gse(p, xgsm, ygsm, zgsm, xgse, ygse, zgse);
}
// A turn about y by smu and cmu with sense -1, where x and z are the turning pair: x' = x c - z s,
// z' = x s + z c.
void t_gsm_to_sm(float xgsm, float ygsm, float zgsm, float& xsma, float& ysma, float& zsma) {
  frames_core::gsm_to_sm(kShared, xgsm, ygsm, zgsm, xsma, ysma, zsma);
}
void t_gsm_to_sm(const TimeParams& p, float xgsm, float ygsm, float zgsm, float& xsma, float& ysma,
                float& zsma) {
  frames_core::gsm_to_sm(p, xgsm, ygsm, zgsm, xsma, ysma, zsma);
}
// Sense +1 of the same turn about y, which undoes t_gsm_to_sm.
void t_sm_to_gsm(float xsma, float ysma, float zsma, float& xgsm, float& ygsm, float& zgsm) {
  frames_core::sm_to_gsm(kShared, xsma, ysma, zsma, xgsm, ygsm, zgsm);
}
void t_sm_to_gsm(const TimeParams& p, float xsma, float ysma, float zsma, float& xgsm, float& ygsm,
                float& zgsm) {
  frames_core::sm_to_gsm(p, xsma, ysma, zsma, xgsm, ygsm, zgsm);
}
// A turn about z by sphi and cphi with sense +1: x' = x c + y s, y' = y c - x s.
void t_sm_to_mag(float xsma, float ysma, float zsma, float& xmag, float& ymag, float& zmag) {
  frames_core::sm_to_mag(kShared, xsma, ysma, zsma, xmag, ymag, zmag);
}
void t_sm_to_mag(const TimeParams& p, float xsma, float ysma, float zsma, float& xmag, float& ymag,
                float& zmag) {
  frames_core::sm_to_mag(p, xsma, ysma, zsma, xmag, ymag, zmag);
}
// Sense -1 of the same turn, which undoes t_sm_to_mag.
void t_mag_to_sm(float xmag, float ymag, float zmag, float& xsma, float& ysma, float& zsma) {
  frames_core::mag_to_sm(kShared, xmag, ymag, zmag, xsma, ysma, zsma);
}
void t_mag_to_sm(const TimeParams& p, float xmag, float ymag, float zmag, float& xsma, float& ysma,
                float& zsma) {
  frames_core::mag_to_sm(p, xmag, ymag, zmag, xsma, ysma, zsma);
}
// No direct axes: it turns MAG to SM by phi, then SM to GSM by mu, and rounds the intermediate to
// float between the two steps.
void t_mag_to_gsm(float xmag, float ymag, float zmag, float& xgsm, float& ygsm, float& zgsm) {
  frames_core::mag_to_gsm(kShared, xmag, ymag, zmag, xgsm, ygsm, zgsm);
}
void t_mag_to_gsm(const TimeParams& p, float xmag, float ymag, float zmag, float& xgsm, float& ygsm,
                float& zgsm) {
  frames_core::mag_to_gsm(p, xmag, ymag, zmag, xgsm, ygsm, zgsm);
}
// The reverse chain: GSM to SM by mu first, then SM to MAG by phi.
void t_gsm_to_mag(float xgsm, float ygsm, float zgsm, float& xmag, float& ymag, float& zmag) {
  frames_core::gsm_to_mag(kShared, xgsm, ygsm, zgsm, xmag, ymag, zmag);
}
void t_gsm_to_mag(const TimeParams& p, float xgsm, float ygsm, float zgsm, float& xmag, float& ymag,
                float& zmag) {
  frames_core::gsm_to_mag(p, xgsm, ygsm, zgsm, xmag, ymag, zmag);
}
// A chain through GSE: GSM to GSE by dze, then GSE to GSEQ by tetq.
void t_gsm_to_gseq(float xgsm, float ygsm, float zgsm, float& xgsq, float& ygsq, float& zgsq) {
  frames_core::gsm_to_gseq(kShared, xgsm, ygsm, zgsm, xgsq, ygsq, zgsq);
}
void t_gsm_to_gseq(const TimeParams& p, float xgsm, float ygsm, float zgsm, float& xgsq, float& ygsq,
                float& zgsq) {
  frames_core::gsm_to_gseq(p, xgsm, ygsm, zgsm, xgsq, ygsq, zgsq);
}
// GSEQ to GSE by tetq, then GSE to GSM by dze, the reverse of t_gsm_to_gseq.
void t_gseq_to_gsm(float xgsq, float ygsq, float zgsq, float& xgsm, float& ygsm, float& zgsm) {
  frames_core::gseq_to_gsm(kShared, xgsq, ygsq, zgsq, xgsm, ygsm, zgsm);
}
// Both steps of the chain read the same p.
void t_gseq_to_gsm(const TimeParams& p, float xgsq, float ygsq, float zgsq, float& xgsm, float& ygsm,
                float& zgsm) {
  frames_core::gseq_to_gsm(p, xgsq, ygsq, zgsq, xgsm, ygsm, zgsm);
}

}  // namespace dededudo
