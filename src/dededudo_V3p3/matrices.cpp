// Matrix operations and eigen decomposition of 3 x 3 matrices (see dededudo/matrices.hpp).
#include "dededudo/matrices.hpp"
#include "diag.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "common/channels.hpp"
#include "common/format.hpp"
#include "common/stop.hpp"

namespace dededudo {

namespace {

// A length below this counts as zero (mat_cp_pythag_func), a squared length at or below it too
// (mat_normalize_vec).
constexpr float kEpsiTiny = 1e-37f;
// Threshold of the eigen solver: the reflection is applied only when |h| exceeds it; a QL rotation
// whose radius is below it ends the sweep early.
constexpr float kEpsiEigen = 1e-30f;
// An off-diagonal element counts as zero when at most this times its two diagonal neighbours.
constexpr float kConverge = 1e-6f;
// Iterations allowed for each eigenvalue.
constexpr int kMaxIter = 30;

void negate_column(Mat3& m, int j) {
  for (int i = 1; i <= 3; ++i) m(i, j) = -m(i, j);
}

void swap_columns(Mat3& m, int j1, int j2) {
  for (int i = 1; i <= 3; ++i) {
    float t = m(i, j1);
    m(i, j1) = m(i, j2);
    m(i, j2) = t;
  }
}

// The n samples must lie in every array; a larger count is an argument failure, not a read past
// the end.
void require_samples(const char* routine, int n, std::size_t nx, std::size_t ny, std::size_t nz) {
  if (n <= 0) return;
  std::size_t un = static_cast<std::size_t>(n);
  if (un > nx || un > ny || un > nz) {
    std::string msg = std::string(routine) + ": argument n = " + std::to_string(n) +
                      " exceeds the samples given (" + std::to_string(nx) + ", " +
                      std::to_string(ny) + ", " + std::to_string(nz) + ")";
    flcommon::fail(msg);
  }
}

}  // namespace

void mat_somme(Mat3 mat1, Mat3 mat2, Mat3& mat3) {
  for (int k = 0; k < 9; ++k) mat3.a[k] = mat1.a[k] + mat2.a[k];
}

void mat_diff(Mat3 mat1, Mat3 mat2, Mat3& mat3) {
  for (int k = 0; k < 9; ++k) mat3.a[k] = mat1.a[k] - mat2.a[k];
}

void mat_transpose(Mat3& mat) {
  for (int i = 1; i <= 3; ++i) {
    for (int j = i + 1; j <= 3; ++j) {
      float t = mat(i, j);
      mat(i, j) = mat(j, i);
      mat(j, i) = t;
    }
  }
}

void mat_product(Mat3 mat1, Mat3 mat2, Mat3& mat3) {
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      // Summed from 0: a first product of -0 gives +0, as the running sum does.
      float s = 0.0f;
      for (int k = 1; k <= 3; ++k) s = s + mat1(i, k) * mat2(k, j);
      mat3(i, j) = s;
    }
  }
}

void mat_cp_determin(Mat3 mat, float& det) {
  const Mat3& m = mat;
  det = m(1, 1) * m(2, 2) * m(3, 3) + m(1, 2) * m(2, 3) * m(3, 1) + m(2, 1) * m(3, 2) * m(1, 3) -
        m(2, 2) * m(3, 1) * m(1, 3) - m(1, 1) * m(3, 2) * m(2, 3) - m(1, 2) * m(2, 1) * m(3, 3);
}

void mat_cp_pythag_func(float a, float b, float& fpyth) {
  float absa = std::fabs(a);
  float absb = std::fabs(b);
  if (absa > absb) {
    float q = absb / absa;
    fpyth = absa * std::sqrt(1.0f + q * q);
  } else if (absb < kEpsiTiny) {
    fpyth = 0.0f;
  } else {
    float q = absa / absb;
    fpyth = absb * std::sqrt(1.0f + q * q);
  }
}

void mat_normalize_vec(Mat3& mat) {
  for (int j = 1; j <= 3; ++j) {
    float matmod = mat(1, j) * mat(1, j) + mat(2, j) * mat(2, j) + mat(3, j) * mat(3, j);
    for (int i = 1; i <= 3; ++i) {
      if (std::fabs(matmod) > kEpsiTiny) {
        mat(i, j) = mat(i, j) / std::sqrt(matmod);
      } else {
        diag_line(flcommon::free_line("*** Dededudo/mat_normalize_vec: module is = 0"));
      }
    }
  }
}

void mat_cp_eigen_vec(Mat3& mat, std::span<float, 3> lambda, Mat3& eigvec) {
  // Start from the identity.
  eigvec = Mat3{};
  for (int i = 1; i <= 3; ++i) eigvec(i, i) = 1.0f;

  // One Householder reflection P = I - u.u^T / h that clears (1,3) and (3,1).
  float u[3];
  u[0] = mat(1, 3);
  float signe = mat(2, 3) < 0.0f ? -1.0f : 1.0f;
  u[1] = mat(2, 3) + signe * std::sqrt(mat(2, 3) * mat(2, 3) + mat(1, 3) * mat(1, 3));
  u[2] = 0.0f;
  float h = (u[1] * u[1] + u[0] * u[0]) * 0.5f;
  if (std::fabs(h) > kEpsiEigen) {
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) eigvec(i, j) = eigvec(i, j) - u[i - 1] * u[j - 1] / h;
    }
    Mat3 rr;
    mat_product(eigvec, mat, rr);
    mat_product(rr, eigvec, mat);
  }

  // Tridiagonal form: diagonal d (becoming the eigenvalues) and sub-diagonal e.
  float* d = lambda.data();  // d[0..2] = lambda(1..3)
  float e[3];
  for (int i = 1; i <= 3; ++i) d[i - 1] = mat(i, i);
  e[0] = mat(2, 1);
  e[1] = mat(3, 2);
  e[2] = 0.0f;

  // Implicit QL iterations; indices below are 1-based as in the matrix, hence the -1.
  for (int l = 1; l <= 3; ++l) {
    int iter = 0;
    for (;;) {
      int m = l;
      for (; m <= 2; ++m) {
        if (kConverge * (std::fabs(d[m - 1]) + std::fabs(d[m])) >= std::fabs(e[m - 1])) break;
      }
      if (m == l) break;  // lambda(l) is final
      if (iter == kMaxIter) diag_stop("*** Dededudo/mat_cp_eigen_vec: ABORTED ! TOO MANY ITERATIONS");
      ++iter;

      // Shift from the leading 2 x 2 block.
      float g = (d[l] - d[l - 1]) / (2.0f * e[l - 1]);
      float r;
      mat_cp_pythag_func(g, 1.0f, r);
      g = d[m - 1] - d[l - 1] + e[l - 1] / (g + std::copysign(std::fabs(r), g));

      float s = 1.0f;
      float c = 1.0f;
      float p = 0.0f;
      bool underflow = false;
      for (int i = m - 1; i >= l; --i) {
        float f = s * e[i - 1];
        float b = c * e[i - 1];
        mat_cp_pythag_func(f, g, r);
        e[i] = r;
        if (std::fabs(r) < kEpsiEigen) {
          // Rotation too small: deflate and search again.
          d[i] = d[i] - p;
          e[m - 1] = 0.0f;
          underflow = true;
          break;
        }
        s = f / r;
        c = g / r;
        g = d[i] - p;
        r = (d[i - 1] - g) * s + 2.0f * c * b;
        p = s * r;
        d[i] = g + p;
        g = c * r - b;
        // Rotate columns i and i+1 of the eigenvector matrix.
        for (int k = 1; k <= 3; ++k) {
          float t = eigvec(k, i + 1);
          eigvec(k, i + 1) = s * eigvec(k, i) + c * t;
          eigvec(k, i) = c * eigvec(k, i) - s * t;
        }
      }
      if (underflow) continue;
      d[l - 1] = d[l - 1] - p;
      e[l - 1] = g;
      e[m - 1] = 0.0f;
    }
  }

  // The diagonal form, with the residual off-diagonal elements.
  for (int i = 1; i <= 3; ++i) mat(i, i) = d[i - 1];
  mat(2, 1) = e[0];
  mat(1, 2) = e[0];
  mat(3, 2) = e[1];
  mat(2, 3) = e[1];
  mat(3, 1) = e[2];
  mat(1, 3) = e[2];
}

void mat_diagonalise(Mat3& mat, std::span<float, 3> lambda, Mat3& eigvec) {
  mat_cp_eigen_vec(mat, lambda, eigvec);
  mat_normalize_vec(eigvec);

  // Signs of the columns as they came out, before sorting.
  if (eigvec(3, 1) < 0.0f) negate_column(eigvec, 1);
  if (eigvec(1, 3) < 0.0f) negate_column(eigvec, 3);

  // Decreasing eigenvalues; equal values stay where they are.
  static constexpr int kPairs[4] = {1, 2, 1, 2};
  for (int i : kPairs) {
    if (lambda[static_cast<std::size_t>(i - 1)] < lambda[static_cast<std::size_t>(i)]) {
      float t = lambda[static_cast<std::size_t>(i - 1)];
      lambda[static_cast<std::size_t>(i - 1)] = lambda[static_cast<std::size_t>(i)];
      lambda[static_cast<std::size_t>(i)] = t;
      swap_columns(eigvec, i, i + 1);
    }
  }

  // Right-handed frame, then V3 toward non-negative z.
  float det;
  mat_cp_determin(eigvec, det);
  if (det < 0.0f) negate_column(eigvec, 2);
  if (eigvec(3, 3) < 0.0f) {
    negate_column(eigvec, 2);
    negate_column(eigvec, 3);
  }
}

void mat_cp_covariance(std::span<const float> vx, std::span<const float> vy,
                       std::span<const float> vz, int n, Mat3& covar) {
  covar = Mat3{};
  if (n <= 0) return;  // no samples: the zero matrix
  require_samples("mat_cp_covariance", n, vx.size(), vy.size(), vz.size());

  double sx = 0.0, sy = 0.0, sz = 0.0;
  double sx2 = 0.0, sy2 = 0.0, sz2 = 0.0;
  double sxy = 0.0, syz = 0.0, szx = 0.0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    float x = vx[i];
    float y = vy[i];
    float z = vz[i];
    sx += static_cast<double>(x);
    sy += static_cast<double>(y);
    sz += static_cast<double>(z);
    sx2 += static_cast<double>(x * x);
    sy2 += static_cast<double>(y * y);
    sz2 += static_cast<double>(z * z);
    sxy += static_cast<double>(x * y);
    syz += static_cast<double>(y * z);
    szx += static_cast<double>(x * z);
  }
  const double dn = static_cast<double>(n);
  const double mx = sx / dn;
  const double my = sy / dn;
  const double mz = sz / dn;
  covar(1, 1) = static_cast<float>(sx2 / dn - mx * mx);
  covar(2, 2) = static_cast<float>(sy2 / dn - my * my);
  covar(3, 3) = static_cast<float>(sz2 / dn - mz * mz);
  covar(2, 1) = static_cast<float>(sxy / dn - mx * my);
  covar(1, 2) = covar(2, 1);
  covar(3, 2) = static_cast<float>(syz / dn - my * mz);
  covar(2, 3) = covar(3, 2);
  covar(3, 1) = static_cast<float>(szx / dn - mx * mz);
  covar(1, 3) = covar(3, 1);
}

void mat_change_coord(Mat3 mat, std::span<float> vx, std::span<float> vy, std::span<float> vz,
                      int n) {
  if (n <= 0) return;
  require_samples("mat_change_coord", n, vx.size(), vy.size(), vz.size());
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    float x = vx[i];
    float y = vy[i];
    float z = vz[i];
    vx[i] = mat(1, 1) * x + mat(2, 1) * y + mat(3, 1) * z;
    vy[i] = mat(1, 2) * x + mat(2, 2) * y + mat(3, 2) * z;
    vz[i] = mat(1, 3) * x + mat(2, 3) * y + mat(3, 3) * z;
  }
}

}  // namespace dededudo
