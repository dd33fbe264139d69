// Transformations between the geophysical frames GEI, GEO, MAG, SM, GSM, GSE and GSEQ.
//
// Every routine t_A_to_B(xA, yA, zA, xB, yB, zB) turns the three components of a vector given in
// frame A into its components in frame B at the instant last set by cp_time_param (or
// cp_time_param2 / cp_time_param3).  All frames share the centre of the Earth as origin, so each
// routine is a pure rotation and serves for positions (RE) as well as for field or velocity
// vectors, in any unit.  Inputs are passed by value and never changed; arithmetic is 32-bit.
//
// The routines read the shared records timp00 to timp15 and never write them; they do not check
// that an instant was set.  Before the first time-parameter call the records are zero: a full
// rotation then returns (0, 0, 0) and a rotation about one axis returns only the component it
// keeps.  No input is refused and nothing is printed.
//
// The GSE y axis (ge x gs, stored as gegs and peps) is not renormalised, so a round trip through
// GSE gives back its input only as far as that axis has unit length (within a few 1e-7).
//
// The eight pairs GSE/GSEQ <-> MAG/SM have no routine; chain two members to reach them.
#pragma once

#include "dededudo/time_param.hpp"

namespace dededudo {

// Full rotations by the stored axes of the target frame (its x, y, z axes written in the source
// frame; each output component is the scalar product of the input with one axis) or, for the
// reverse, by the same axes used as columns (the output is the sum of the input components times
// the axes).  At most nine products and six sums.
//
//   GSE in GEI:  gs, gegs, ge            GSE in GEO:  ps, peps, pe
//   GSM in GEI:  gs, yeigm, zeigm        GSM in GEO:  ps, yeogm, zeogm
//   GSEQ in GEI: gs, yeigq, zeigq        GSEQ in GEO: ps, yeogq, zeogq
//   MAG in GEI:  xeima, yeima, gm        MAG in GEO:  xeoma, yeoma, gd
//   SM in GEI:   xeism, yeism, gm        SM in GEO:   xeosm, yeosm, gd
void t_gei_to_gse(float xgei, float ygei, float zgei, float& xgse, float& ygse, float& zgse);
void t_gse_to_gei(float xgse, float ygse, float zgse, float& xgei, float& ygei, float& zgei);
void t_gei_to_gsm(float xgei, float ygei, float zgei, float& xgsm, float& ygsm, float& zgsm);
void t_gsm_to_gei(float xgsm, float ygsm, float zgsm, float& xgei, float& ygei, float& zgei);
void t_gei_to_gseq(float xgei, float ygei, float zgei, float& xgsq, float& ygsq, float& zgsq);
void t_gseq_to_gei(float xgsq, float ygsq, float zgsq, float& xgei, float& ygei, float& zgei);
void t_gei_to_mag(float xgei, float ygei, float zgei, float& xmag, float& ymag, float& zmag);
void t_mag_to_gei(float xmag, float ymag, float zmag, float& xgei, float& ygei, float& zgei);
void t_gei_to_sm(float xgei, float ygei, float zgei, float& xsma, float& ysma, float& zsma);
void t_sm_to_gei(float xsma, float ysma, float zsma, float& xgei, float& ygei, float& zgei);
void t_geo_to_gse(float xgeo, float ygeo, float zgeo, float& xgse, float& ygse, float& zgse);
void t_gse_to_geo(float xgse, float ygse, float zgse, float& xgeo, float& ygeo, float& zgeo);
void t_geo_to_gsm(float xgeo, float ygeo, float zgeo, float& xgsm, float& ygsm, float& zgsm);
void t_gsm_to_geo(float xgsm, float ygsm, float zgsm, float& xgeo, float& ygeo, float& zgeo);
void t_geo_to_gseq(float xgeo, float ygeo, float zgeo, float& xgsq, float& ygsq, float& zgsq);
void t_gseq_to_geo(float xgsq, float ygsq, float zgsq, float& xgeo, float& ygeo, float& zgeo);
void t_geo_to_mag(float xgeo, float ygeo, float zgeo, float& xmag, float& ymag, float& zmag);
void t_mag_to_geo(float xmag, float ymag, float zmag, float& xgeo, float& ygeo, float& zgeo);
void t_geo_to_sm(float xgeo, float ygeo, float zgeo, float& xsma, float& ysma, float& zsma);
void t_sm_to_geo(float xsma, float ysma, float zsma, float& xgeo, float& ygeo, float& zgeo);

// Rotations about one coordinate axis by a stored sine and cosine; the component along that axis
// passes unchanged.
//   GEI <-> GEO   about z by the sidereal time       (sgst, cgst of timp00)
//   GSE <-> GSEQ  about x                            (stetq, ctetq of timp11)
//   GSE <-> GSM   about x                            (sdze, cdze of timp11)
//   GSM <-> SM    about y by the dipole tilt         (smu, cmu of timp11)
//   SM  <-> MAG   about z, the dipole axis           (sphi, cphi of timp11)
void t_gei_to_geo(float xgei, float ygei, float zgei, float& xgeo, float& ygeo, float& zgeo);
void t_geo_to_gei(float xgeo, float ygeo, float zgeo, float& xgei, float& ygei, float& zgei);
void t_gse_to_gseq(float xgse, float ygse, float zgse, float& xgsq, float& ygsq, float& zgsq);
void t_gseq_to_gse(float xgsq, float ygsq, float zgsq, float& xgse, float& ygse, float& zgse);
void t_gse_to_gsm(float xgse, float ygse, float zgse, float& xgsm, float& ygsm, float& zgsm);
void t_gsm_to_gse(float xgsm, float ygsm, float zgsm, float& xgse, float& ygse, float& zgse);
void t_gsm_to_sm(float xgsm, float ygsm, float zgsm, float& xsma, float& ysma, float& zsma);
void t_sm_to_gsm(float xsma, float ysma, float zsma, float& xgsm, float& ygsm, float& zgsm);
void t_sm_to_mag(float xsma, float ysma, float zsma, float& xmag, float& ymag, float& zmag);
void t_mag_to_sm(float xmag, float ymag, float zmag, float& xsma, float& ysma, float& zsma);

// Chains of two members through an intermediate frame (bit for bit the two calls in turn):
//   MAG -> SM -> GSM,  GSM -> SM -> MAG,  GSM -> GSE -> GSEQ,  GSEQ -> GSE -> GSM.
void t_mag_to_gsm(float xmag, float ymag, float zmag, float& xgsm, float& ygsm, float& zgsm);
void t_gsm_to_mag(float xgsm, float ygsm, float zgsm, float& xmag, float& ymag, float& zmag);
void t_gsm_to_gseq(float xgsm, float ygsm, float zgsm, float& xgsq, float& ygsq, float& zgsq);
void t_gseq_to_gsm(float xgsq, float ygsq, float zgsq, float& xgsm, float& ygsm, float& zgsm);


// The same 34 transformations for the instant of a TimeParams value (time_param.hpp), bit for
// bit the classic routine after set_time_params(p).  They read only p: safe on any number of
// threads.
void t_gei_to_gse(const TimeParams& p, float xgei, float ygei, float zgei, float& xgse, float& ygse,
                  float& zgse);
void t_gse_to_gei(const TimeParams& p, float xgse, float ygse, float zgse, float& xgei, float& ygei,
                  float& zgei);
void t_gei_to_gsm(const TimeParams& p, float xgei, float ygei, float zgei, float& xgsm, float& ygsm,
                  float& zgsm);
void t_gsm_to_gei(const TimeParams& p, float xgsm, float ygsm, float zgsm, float& xgei, float& ygei,
                  float& zgei);
void t_gei_to_gseq(const TimeParams& p, float xgei, float ygei, float zgei, float& xgsq, float& ygsq,
                   float& zgsq);
void t_gseq_to_gei(const TimeParams& p, float xgsq, float ygsq, float zgsq, float& xgei, float& ygei,
                   float& zgei);
void t_gei_to_mag(const TimeParams& p, float xgei, float ygei, float zgei, float& xmag, float& ymag,
                  float& zmag);
void t_mag_to_gei(const TimeParams& p, float xmag, float ymag, float zmag, float& xgei, float& ygei,
                  float& zgei);
void t_gei_to_sm(const TimeParams& p, float xgei, float ygei, float zgei, float& xsma, float& ysma,
                 float& zsma);
void t_sm_to_gei(const TimeParams& p, float xsma, float ysma, float zsma, float& xgei, float& ygei,
                 float& zgei);
void t_geo_to_gse(const TimeParams& p, float xgeo, float ygeo, float zgeo, float& xgse, float& ygse,
                  float& zgse);
void t_gse_to_geo(const TimeParams& p, float xgse, float ygse, float zgse, float& xgeo, float& ygeo,
                  float& zgeo);
void t_geo_to_gsm(const TimeParams& p, float xgeo, float ygeo, float zgeo, float& xgsm, float& ygsm,
                  float& zgsm);
void t_gsm_to_geo(const TimeParams& p, float xgsm, float ygsm, float zgsm, float& xgeo, float& ygeo,
                  float& zgeo);
void t_geo_to_gseq(const TimeParams& p, float xgeo, float ygeo, float zgeo, float& xgsq, float& ygsq,
                   float& zgsq);
void t_gseq_to_geo(const TimeParams& p, float xgsq, float ygsq, float zgsq, float& xgeo, float& ygeo,
                   float& zgeo);
void t_geo_to_mag(const TimeParams& p, float xgeo, float ygeo, float zgeo, float& xmag, float& ymag,
                  float& zmag);
void t_mag_to_geo(const TimeParams& p, float xmag, float ymag, float zmag, float& xgeo, float& ygeo,
                  float& zgeo);
void t_geo_to_sm(const TimeParams& p, float xgeo, float ygeo, float zgeo, float& xsma, float& ysma,
                 float& zsma);
void t_sm_to_geo(const TimeParams& p, float xsma, float ysma, float zsma, float& xgeo, float& ygeo,
                 float& zgeo);
void t_gei_to_geo(const TimeParams& p, float xgei, float ygei, float zgei, float& xgeo, float& ygeo,
                  float& zgeo);
void t_geo_to_gei(const TimeParams& p, float xgeo, float ygeo, float zgeo, float& xgei, float& ygei,
                  float& zgei);
void t_gse_to_gseq(const TimeParams& p, float xgse, float ygse, float zgse, float& xgsq, float& ygsq,
                   float& zgsq);
void t_gseq_to_gse(const TimeParams& p, float xgsq, float ygsq, float zgsq, float& xgse, float& ygse,
                   float& zgse);
void t_gse_to_gsm(const TimeParams& p, float xgse, float ygse, float zgse, float& xgsm, float& ygsm,
                  float& zgsm);
void t_gsm_to_gse(const TimeParams& p, float xgsm, float ygsm, float zgsm, float& xgse, float& ygse,
                  float& zgse);
void t_gsm_to_sm(const TimeParams& p, float xgsm, float ygsm, float zgsm, float& xsma, float& ysma,
                 float& zsma);
void t_sm_to_gsm(const TimeParams& p, float xsma, float ysma, float zsma, float& xgsm, float& ygsm,
                 float& zgsm);
void t_sm_to_mag(const TimeParams& p, float xsma, float ysma, float zsma, float& xmag, float& ymag,
                 float& zmag);
void t_mag_to_sm(const TimeParams& p, float xmag, float ymag, float zmag, float& xsma, float& ysma,
                 float& zsma);
void t_mag_to_gsm(const TimeParams& p, float xmag, float ymag, float zmag, float& xgsm, float& ygsm,
                  float& zgsm);
void t_gsm_to_mag(const TimeParams& p, float xgsm, float ygsm, float zgsm, float& xmag, float& ymag,
                  float& zmag);
void t_gsm_to_gseq(const TimeParams& p, float xgsm, float ygsm, float zgsm, float& xgsq, float& ygsq,
                   float& zgsq);
void t_gseq_to_gsm(const TimeParams& p, float xgsq, float ygsq, float zgsq, float& xgsm, float& ygsm,
                   float& zgsm);

}  // namespace dededudo
