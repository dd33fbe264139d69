// Shared records of the coordinate library.
//
// Each record is one named struct of 32-bit floats with one global instance that exists for the
// whole run and starts at zero.  Three fields whose names end in 1, 2 and 3 are the x, y and z
// components of one vector.  Angles are in radians; every direction is a unit vector unless a
// field says "not normalised".
//
// timp00 to timp15 hold the time parameters of the last instant set by cp_time_param (or
// cp_time_param2 / cp_time_param3), which writes all of them; the frame transformations and the
// dipole-meridian frame only read them.  Until the first time-parameter call they are zero, and
// every transformation that reads them returns zeros or only its unchanged component.
#pragma once

namespace dededudo {

// Sidereal time and sun position.
struct Timp00 {
  float sgst;   // sin of the Greenwich sidereal time
  float cgst;   // cos of the Greenwich sidereal time
  float gst;    // Greenwich sidereal time (rad)
  float slong;  // sun ecliptic longitude (rad, not reduced to [0, 2pi))
  float srasn;  // sun right ascension (rad)
  float sdecl;  // sun declination (rad)
  float obliq;  // obliquity of the ecliptic (rad)
};

// Directions in GEI.
struct Timp01 {
  float gs1, gs2, gs3;  // sun direction
  float gm1, gm2, gm3;  // dipole axis (toward the northern geomagnetic pole)
  float ge1, ge2, ge3;  // ecliptic pole
  float gr1, gr2, gr3;  // sun rotation axis
};

// The same four directions in GEO.
struct Timp02 {
  float ps1, ps2, ps3;  // sun direction
  float gd1, gd2, gd3;  // dipole axis
  float pe1, pe2, pe3;  // ecliptic pole
  float pr1, pr2, pr3;  // sun rotation axis
};

// Vector products in GEI, not normalised.
struct Timp03 {
  float gmgs1, gmgs2, gmgs3;  // gm x gs
  float gegs1, gegs2, gegs3;  // ge x gs (the GSE y axis in GEI)
};

// Vector products in GEI, not normalised.
struct Timp04 {
  float grgs1, grgs2, grgs3;  // gr x gs
  float grge1, grge2, grge3;  // gr x ge
};

// Vector product in GEO, not normalised.
struct Timp05 {
  float gdps1, gdps2, gdps3;  // gd x ps
};

// Vector products in GEO, not normalised.
struct Timp06 {
  float peps1, peps2, peps3;  // pe x ps (the GSE y axis in GEO)
  float prps1, prps2, prps3;  // pr x ps
};

// MAG x and y axes in GEI (z is gm).
struct Timp07 {
  float xeima1, xeima2, xeima3;
  float yeima1, yeima2, yeima3;
};

// SM x and y axes in GEI (z is gm).
struct Timp08 {
  float xeism1, xeism2, xeism3;
  float yeism1, yeism2, yeism3;
};

// GSM y and z axes in GEI (x is gs).
struct Timp09 {
  float yeigm1, yeigm2, yeigm3;
  float zeigm1, zeigm2, zeigm3;
};

// GSEQ y and z axes in GEI (x is gs).
struct Timp10 {
  float yeigq1, yeigq2, yeigq3;
  float zeigq1, zeigq2, zeigq3;
};

// Sines and cosines of the rotations about one axis.
struct Timp11 {
  float stetq, ctetq;  // GSE -> GSEQ about x
  float sdze, cdze;    // GSE -> GSM about x
  float smu, cmu;      // dipole tilt: GSM -> SM about y (smu > 0: dipole leans toward the sun)
  float sphi, cphi;    // SM -> MAG about the dipole axis
};

// MAG x and y axes in GEO (z is gd).
struct Timp12 {
  float xeoma1, xeoma2, xeoma3;
  float yeoma1, yeoma2, yeoma3;
};

// SM x and y axes in GEO (z is gd).
struct Timp13 {
  float xeosm1, xeosm2, xeosm3;
  float yeosm1, yeosm2, yeosm3;
};

// GSM y and z axes in GEO (x is ps).
struct Timp14 {
  float yeogm1, yeogm2, yeogm3;
  float zeogm1, zeogm2, zeogm3;
};

// GSEQ y and z axes in GEO (x is ps).
struct Timp15 {
  float yeogq1, yeogq2, yeogq3;
  float zeogq1, zeogq2, zeogq3;
};

extern Timp00 timp00;
extern Timp01 timp01;
extern Timp02 timp02;
extern Timp03 timp03;
extern Timp04 timp04;
extern Timp05 timp05;
extern Timp06 timp06;
extern Timp07 timp07;
extern Timp08 timp08;
extern Timp09 timp09;
extern Timp10 timp10;
extern Timp11 timp11;
extern Timp12 timp12;
extern Timp13 timp13;
extern Timp14 timp14;
extern Timp15 timp15;

// The sun's track over the last day scanned by cp_sunrise_sunset, one entry per minute: entry k
// (from 0) is minute k of the day at second 0, and entry 1440 is 00:00:00 of the following day.
// Written whole by every cp_sunrise_sunset call; read by callers after it.
struct Sunvdh {
  float suntim[1441];  // minute of the day, k as a float (0 to 1440)
  float sunele[1441];  // sun elevation (degrees), lifted as the call's icor asks
  float sunazi[1441];  // sun azimuth (degrees from north toward east, -90 to 270)
};

extern Sunvdh sunvdh;

}  // namespace dededudo
