// Minimum variance analysis and matrix reports.
//
// mat_cp_varmin finds, for a sampled three-component signal, the orthonormal frame (V1, V2, V3) in
// which the signal varies most along V1 and least along V3: covariance, diagonalisation and, on
// request, rotation of the samples (matrices.hpp), with a report of every intermediate result.
// The report is made of three printing routines that can also be called alone.
//
// Reports go to the channel ifc: 6 is standard output, any other number a file the caller has
// opened under that number (flcommon::channel_open); a channel that is not open ends the run with
// a failure naming it.  Layout: an empty line has no characters; a text line is one blank and the
// text; numbers are right-aligned in fixed fields (Fw.d) or scientific fields (ESw.d, d.dddE+dd).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dededudo/types.hpp"

namespace dededudo {

// mat_cp_varmin: minimum variance analysis of the n samples (vx[i], vy[i], vz[i]), n >= 1.
// Writes a four-line heading on channel ifc, then the covariance matrix (mat_write), the
// diagonalised covariance matrix, the eigenvector matrix, the orthogonality checks
// (mat_check_ortho) and the eigenvectors with their angles (mat_write_eigen_vec).
// Outputs: covar, the covariance matrix in its diagonal form (the eigenvalues on its diagonal in
// the solver's order, not sorted); lambda, the eigenvalues in decreasing order; eigvec, the
// right-handed frame V1, V2, V3 in its columns, V3 with a non-negative z.
// irep != 0: the samples are replaced by their components along V1, V2, V3 (the mean is not
// removed) and the report ends with "input signal is passed into MVA coordinates"; irep = 0 leaves
// them untouched.  Checks of its own: none; the eigen solver's stop and the normalisation warning
// (on standard output, not on ifc) apply.  n <= 0 analyses the zero matrix.
void mat_cp_varmin(int ifc, std::span<float> vx, std::span<float> vy, std::span<float> vz, int n,
                   int irep, Mat3& covar, std::span<float, 3> lambda, Mat3& eigvec);

// mat_write: an empty line, com as a text line (unchanged, trailing blanks included), an empty
// line, then the three rows of mat: eleven blanks and three ES15.5 fields.
void mat_write(int ifc, std::string_view com, Mat3 mat);

// mat_check_ortho: 21 lines showing whether the columns V1, V2, V3 of mat are orthonormal: the
// scalar products V1.V2, V2.V3, V3.V1 (ES14.5 each) and the vector products V1xV2, V2xV3, V3xV1
// (three ES16.5 each), each product above the column it should equal for a right-handed
// orthonormal matrix.  Only the columns are tested.
void mat_check_ortho(int ifc, Mat3 mat);

// mat_write_eigen_vec: 14 lines: the eigenvectors (columns of mat) by component (F15.4), their
// length r, colatitude theta and longitude phi from t_car_to_sph (F15.4, degrees converted with
// 180/3.14159), and the eigenvalues lambda[0..2] (ES15.4).
void mat_write_eigen_vec(int ifc, std::span<const float, 3> lambda, Mat3 mat);

// mat_cp_varmin as a value, for callers that must not print: the same analysis and the same
// report, bit for bit and character for character, kept in `report` (each line followed by a line
// end) instead of being written on a channel.  The samples are copied (vx, vy, vz of the result
// hold them, rotated into V1, V2, V3 when `rotate`), the caller's arrays are not changed; the
// arrays must have the same length (at most 2^31 - 1).  Warning lines of the solver
// (mat_normalize_vec) go into `warnings`; its stop throws flcommon::Refusal.  Nothing is printed;
// safe on any number of threads.
struct MvaResult {
  Mat3 covar;                         // covariance matrix in its diagonal form
  float lambda[3] = {0.0f, 0.0f, 0.0f};  // eigenvalues, decreasing
  Mat3 eigvec;                        // V1, V2, V3 in the columns
  std::vector<float> vx, vy, vz;      // the samples (rotated when asked)
  std::string report;                 // the report text
  std::vector<std::string> warnings;  // diagnostic lines written on the way
};
MvaResult mva(std::span<const float> vx, std::span<const float> vy, std::span<const float> vz,
              bool rotate);

}  // namespace dededudo
