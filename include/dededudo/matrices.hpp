// Matrix operations and eigen decomposition of 3 x 3 matrices.
//
// The small linear-algebra kit behind the minimum variance analysis (mva.hpp): sum, difference,
// transpose, product and determinant; normalisation of column vectors; the covariance matrix of a
// three-component signal; eigenvalues and eigenvectors of a symmetric matrix (one Householder
// reflection, then implicit QL iterations); the ordering and sign rules that make the eigenvectors
// a right-handed frame; the rotation of a signal into such a frame.
//
// Every matrix is a Mat3 (types.hpp), indexed (row, column) from 1 and stored column after column.
// An eigenvector matrix holds its unit eigenvectors V1, V2, V3 in its columns, column k belonging
// to lambda[k-1].  Arithmetic is 32-bit in the order written, except the covariance sums, which
// are 64-bit.  Matrix inputs are taken by value, so an output may be the same object as an input.
// No routine keeps state between calls; only mat_normalize_vec prints (a warning), only
// mat_cp_eigen_vec (and mat_diagonalise through it) can stop the run.
#pragma once

#include <span>

#include "dededudo/types.hpp"

namespace dededudo {

// mat_somme: mat3 = mat1 + mat2, element by element.
void mat_somme(Mat3 mat1, Mat3 mat2, Mat3& mat3);

// mat_diff: mat3 = mat1 - mat2, element by element.
void mat_diff(Mat3 mat1, Mat3 mat2, Mat3& mat3);

// mat_transpose: mat transposed in place (the diagonal stays).
void mat_transpose(Mat3& mat);

// mat_product: mat3 = mat1 x mat2; each element summed from 0 over k = 1, 2, 3 in that order.
// The inputs are copies, so mat3 may be one of them.
void mat_product(Mat3 mat1, Mat3 mat2, Mat3& mat3);

// mat_cp_determin: det = m11.m22.m33 + m12.m23.m31 + m21.m32.m13 - m22.m31.m13 - m11.m32.m23
// - m12.m21.m33, evaluated left to right.
void mat_cp_determin(Mat3 mat, float& det);

// mat_cp_pythag_func: fpyth = sqrt(a^2 + b^2) without overflow, through the larger magnitude;
// 0 when both magnitudes are below 1e-37.
void mat_cp_pythag_func(float a, float b, float& fpyth);

// mat_normalize_vec: each column of mat scaled to unit length.  A column whose squared length is
// 1e-37 or less keeps its values, and for each of its three elements the line
// " *** Dededudo/mat_normalize_vec: module is = 0" is written on standard output; the run goes on.
void mat_normalize_vec(Mat3& mat);

// mat_cp_eigen_vec: eigenvalues and eigenvectors of the symmetric matrix mat.  The reflection
// reads the elements above the diagonal of column 3, the QL stage those below the diagonal.
// Outputs: mat replaced by its diagonal form (the diagonal holds the eigenvalues, the off-diagonal
// elements the residuals that passed the convergence test |e| <= 1e-6 (|d_m| + |d_m+1|));
// lambda[0..2] the eigenvalues in the order they came out; eigvec the orthogonal matrix of
// eigenvectors (determinant +1 or -1).  An eigenvalue that needs more than 30 iterations stops
// the run with "*** Dededudo/mat_cp_eigen_vec: ABORTED ! TOO MANY ITERATIONS" (a NaN element
// always ends that way).  Calls mat_product, mat_cp_pythag_func.
void mat_cp_eigen_vec(Mat3& mat, std::span<float, 3> lambda, Mat3& eigvec);

// mat_diagonalise: mat_cp_eigen_vec, then mat_normalize_vec on the eigenvectors, then:
// column 1 negated if its z is negative, column 3 negated if its x is negative (before sorting);
// eigenvalues sorted in decreasing order with their columns (compare-and-swap on the pairs
// (1,2), (2,3), (1,2), (2,3); equal values are not exchanged); column 2 negated if the
// determinant is negative (right-handed frame); columns 2 and 3 negated if V3 has a negative z.
// mat keeps the diagonal form in the unsorted order.  V1 is the direction of maximum variance,
// V3 that of minimum variance.  Stops as mat_cp_eigen_vec; warns as mat_normalize_vec.
void mat_diagonalise(Mat3& mat, std::span<float, 3> lambda, Mat3& eigvec);

// mat_cp_covariance: covariance matrix of the n samples (vx[i], vy[i], vz[i]) with the mean
// removed and n as divisor.  Sums (of components, their squares and the products x.y, y.z, x.z,
// each square or product formed in 32 bits) are 64-bit; each element is computed in 64 bits and
// stored as a 32-bit float.  n <= 0 gives the zero matrix.  An n larger than any of the three
// arrays ends the run with an argument failure.
void mat_cp_covariance(std::span<const float> vx, std::span<const float> vy,
                       std::span<const float> vz, int n, Mat3& covar);

// mat_change_coord: each of the n samples replaced by its scalar products with the three columns
// of mat (with mat an eigenvector matrix: its components along V1, V2, V3; the mean is not
// removed).  n <= 0 leaves the arrays untouched.  An n larger than any of the three arrays ends
// the run with an argument failure.
void mat_change_coord(Mat3 mat, std::span<float> vx, std::span<float> vy, std::span<float> vz,
                      int n);

}  // namespace dededudo
