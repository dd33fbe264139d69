// Matrix operations, covariance and the symmetric eigen solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/channels.hpp"
#include "common/stop.hpp"
#include "dededudo/matrices.hpp"
#include "support/library_capture.hpp"

using dededudo::Mat3;

namespace {

using fltest::StdoutCapture;  // channel 6 sent to a temporary file

// Everything written on standard output while f runs.
template <typename F>
std::string capture_stdout(F f) {
  // Output on channel 6 is collected only while cap is alive, so f runs inside that span.
  StdoutCapture cap;
  f();
  return cap.text();
}

// Installs the throwing handlers for one test.
struct ThrowingHandlers {
  // The old handlers are taken in declaration order and put back by the destructor, so a
  // StopSignal leaving the test still restores the global handlers.
  flcommon::StopHandler old_stop = flcommon::set_stop_handler(flcommon::throwing_stop_handler);
  flcommon::ErrorHandler old_err = flcommon::set_error_handler(flcommon::throwing_error_handler);
  ~ThrowingHandlers() {
    flcommon::set_stop_handler(old_stop);
    flcommon::set_error_handler(old_err);
  }
};

}  // namespace

// from_rows takes the values row by row, and (i, j) indexing is 1-based; the raw array a is
// compared element by element.
TEST(MatrixBasics, ProductDeterminantTransposeInColumnOrder) {
  const Mat3 a = Mat3::from_rows({1, 2, 3, 4, 5, 6, 7, 8, 10});
  const Mat3 b = Mat3::from_rows({0, 1, 0, 0, 0, 1, 1, 0, 0});  // rows (0,1,0), (0,0,1), (1,0,0)
  Mat3 ab;
  // Column j of ab is a times column j of b; column 1 of b is (0, 0, 1), so column 1 of ab is
  // column 3 of a.
  dededudo::mat_product(a, b, ab);
  // Right product by b moves column 3 to the front: columns (a3, a1, a2).
  const Mat3 expect = Mat3::from_rows({3, 1, 2, 6, 4, 5, 10, 7, 8});
  for (int k = 0; k < 9; ++k) EXPECT_EQ(ab.a[k], expect.a[k]) << k;

  float det = 0.0f;
  // Expanding along row 1: 1*(50-48) - 2*(40-42) + 3*(32-35) = 2 + 4 - 9 = -3.
  dededudo::mat_cp_determin(a, det);
  EXPECT_EQ(det, -3.0f);

  Mat3 t = a;
  dededudo::mat_transpose(t);
  // After the transpose, t(i, j) = a(j, i), so t(1, 3) reads a(3, 1) = 7.
  EXPECT_EQ(t(1, 3), 7.0f);
  EXPECT_EQ(t(3, 1), 3.0f);
  EXPECT_EQ(t(2, 3), 8.0f);
  dededudo::mat_transpose(t);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(t.a[k], a.a[k]);
}

// Each call writes its output into one of its own inputs, and the result must still equal the
// product computed into a separate matrix.
TEST(MatrixBasics, OutputMayBeAnInput) {
  const Mat3 a = Mat3::from_rows({1, 2, 3, 4, 5, 6, 7, 8, 10});
  const Mat3 b = Mat3::from_rows({2, -1, 0, 1, 3, 1, 0, 1, 4});
  Mat3 ref;
  dededudo::mat_product(a, b, ref);
  Mat3 x = a;
  dededudo::mat_product(x, b, x);
  Mat3 y = b;
  dededudo::mat_product(a, y, y);
  Mat3 s = a;
  dededudo::mat_somme(s, s, s);
  Mat3 d = a;
  dededudo::mat_diff(d, b, d);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(x.a[k], ref.a[k]);
    EXPECT_EQ(y.a[k], ref.a[k]);
    EXPECT_EQ(s.a[k], 2.0f * a.a[k]);
    EXPECT_EQ(d.a[k], a.a[k] - b.a[k]);
  }
}

// A naive sqrt(a*a + b*b) would overflow for the last case, since 9e30 squared is far beyond the
// float maximum of about 3.4e38.
TEST(MatrixBasics, PythagWithoutOverflow) {
  struct Case {
    float a, b, expect;
  };
  const Case cases[] = {
      {3.0f, 4.0f, 5.0f}, {0.0f, 0.0f, 0.0f}, {-3.0f, 0.0f, 3.0f}, {0.0f, -2.0f, 2.0f},
      {3e30f, -4e30f, 5e30f},  // the squares alone would overflow
  };
  for (const Case& c : cases) {
    // The output starts at -1, so a call that leaves it unwritten cannot pass for any of the
    // expected values.
    float f = -1.0f;
    dededudo::mat_cp_pythag_func(c.a, c.b, f);
    EXPECT_FLOAT_EQ(f, c.expect) << c.a << ", " << c.b;
  }
}

// The zero column is left at zero and gives the warning once for each of its three elements;
// column 1 becomes (3, 4, 0)/5 and column 3 becomes (0, 1, 0).
TEST(MatrixBasics, NormalizeWarnsPerElementOfAZeroColumn) {
  Mat3 m = Mat3::from_rows({3, 0, 0, 4, 0, 2, 0, 0, 0});  // columns (3,4,0), 0, (0,2,0)
  std::string out = capture_stdout([&] { dededudo::mat_normalize_vec(m); });
  const std::string line = " *** Dededudo/mat_normalize_vec: module is = 0\n";
  EXPECT_EQ(out, line + line + line);
  EXPECT_FLOAT_EQ(m(1, 1), 0.6f);
  EXPECT_FLOAT_EQ(m(2, 1), 0.8f);
  EXPECT_EQ(m(1, 2), 0.0f);
  EXPECT_EQ(m(2, 2), 0.0f);
  EXPECT_EQ(m(3, 2), 0.0f);
  EXPECT_EQ(m(2, 3), 1.0f);
}

// The x mean is 0 and the squared deviations sum to 2; dividing by n = 2 gives 1, where dividing
// by n - 1 would give 2.
TEST(Covariance, MeanRemovedAndDividedByN) {
  const std::vector<float> x = {1.0f, -1.0f}, y = {0.0f, 0.0f}, z = {0.0f, 0.0f};
  Mat3 c;
  dededudo::mat_cp_covariance(x, y, z, 2, c);
  const Mat3 expect = Mat3::from_rows({1, 0, 0, 0, 0, 0, 0, 0, 0});
  for (int k = 0; k < 9; ++k) EXPECT_EQ(c.a[k], expect.a[k]) << k;
}

// Both a zero and a negative count must overwrite all nine preset 9s with 0.
TEST(Covariance, NoSamplesGiveZeroMatrix) {
  const std::vector<float> x = {5.0f}, y = {6.0f}, z = {7.0f};
  for (int n : {0, -3}) {
    Mat3 c = Mat3::from_rows({9, 9, 9, 9, 9, 9, 9, 9, 9});
    dededudo::mat_cp_covariance(x, y, z, n, c);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(c.a[k], 0.0f) << "n=" << n;
  }
}

TEST(Covariance, LongSignalKeepsItsVarianceThrough64BitSums) {
  // 200000 samples 101, 99, ...: sums of squares reach 2e9, where a 32-bit running sum
  // would have lost the variance.  In 64 bits every sum is exact: variance 1, covariance -1.
  const int n = 200000;
  std::vector<float> x(n), y(n), z(n, 3.0f);
  for (int i = 0; i < n; ++i) {
    x[static_cast<std::size_t>(i)] = i % 2 == 0 ? 101.0f : 99.0f;
    y[static_cast<std::size_t>(i)] = i % 2 == 0 ? -49.0f : -51.0f;
  }
  // y = x - 150: covariance +1.
  Mat3 c;
  dededudo::mat_cp_covariance(x, y, z, n, c);
  EXPECT_EQ(c(1, 1), 1.0f);
  EXPECT_EQ(c(2, 2), 1.0f);
  EXPECT_EQ(c(2, 1), 1.0f);
  EXPECT_EQ(c(1, 2), 1.0f);
  EXPECT_EQ(c(3, 3), 0.0f);
  EXPECT_EQ(c(3, 1), 0.0f);
}

// z holds one sample but n asks for two, so the call is refused as an error whose text names the
// function; mat_change_coord is refused the same way.
TEST(Covariance, CountBeyondTheArraysIsRefused) {
  ThrowingHandlers h;
  const std::vector<float> x = {1.0f, 2.0f}, y = {1.0f, 2.0f}, z = {1.0f};
  Mat3 c;
  try {
    dededudo::mat_cp_covariance(x, y, z, 2, c);
    FAIL() << "no refusal";
  } catch (const flcommon::StopSignal& s) {
    EXPECT_TRUE(s.is_error);
    EXPECT_NE(s.text.find("mat_cp_covariance"), std::string::npos) << s.text;
  }
  std::vector<float> u = {1.0f}, v = {1.0f}, w = {1.0f};
  EXPECT_THROW(dededudo::mat_change_coord(Mat3{}, u, v, w, 2), flcommon::StopSignal);
}

// Each new component is the dot product of the sample with one column: x = (0,1,0)·(1,2,3) = 2, y
// = (0,0,1)·(1,2,3) = 3, z = (1,0,0)·(1,2,3) = 1.
TEST(ChangeCoord, ScalarProductsWithTheColumns) {
  // Columns (0,1,0), (0,0,1), (1,0,0).
  const Mat3 p = Mat3::from_rows({0, 0, 1, 1, 0, 0, 0, 1, 0});
  std::vector<float> x = {1.0f, 7.0f}, y = {2.0f, 8.0f}, z = {3.0f, 9.0f};
  dededudo::mat_change_coord(p, x, y, z, 1);
  EXPECT_EQ(x[0], 2.0f);
  EXPECT_EQ(y[0], 3.0f);
  EXPECT_EQ(z[0], 1.0f);
  // Only the first n samples move.
  EXPECT_EQ(x[1], 7.0f);
  // With a count of 0, no sample changes, so x[0] keeps the 2 from the first call.
  dededudo::mat_change_coord(p, x, y, z, 0);
  EXPECT_EQ(x[0], 2.0f);
}

// mat_cp_eigen_vec returns the eigenvalues in diagonal order, 1, 3, 2, without sorting, and
// identity vectors when there is nothing to annul.
TEST(EigenSolver, DiagonalMatrixNeedsNoIteration) {
  Mat3 m = Mat3::from_rows({1, 0, 0, 0, 3, 0, 0, 0, 2});
  std::array<float, 3> lambda{};
  Mat3 v;
  dededudo::mat_cp_eigen_vec(m, lambda, v);
  EXPECT_EQ(lambda, (std::array<float, 3>{1.0f, 3.0f, 2.0f}));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(v(i, j), i == j ? 1.0f : 0.0f);
}

// The NaN stops the solver after thirty iterations with a stop that is not an error, carrying
// exactly this text and writing nothing to standard output first.
TEST(EigenSolver, NaNStopsAfterThirtyIterations) {
  ThrowingHandlers h;
  Mat3 m = Mat3::from_rows({NAN, 1, 0, 1, 2, 0, 0, 0, 3});
  std::array<float, 3> lambda{};
  Mat3 v;
  StdoutCapture cap;
  try {
    dededudo::mat_cp_eigen_vec(m, lambda, v);
    FAIL() << "no stop";
  } catch (const flcommon::StopSignal& s) {
    EXPECT_FALSE(s.is_error);
    EXPECT_EQ(s.text, "*** Dededudo/mat_cp_eigen_vec: ABORTED ! TOO MANY ITERATIONS");
  }
  EXPECT_EQ(cap.text(), "");  // nothing is written before the stop
}

// Symmetric matrices of different kinds.  For each: A.v = lambda.v for every column (relative to
// the largest eigenvalue), orthonormal columns, a right-handed frame, decreasing eigenvalues,
// V3 with a non-negative z, and the diagonal form holding the same eigenvalues unsorted.
TEST(EigenSolver, DiagonaliseTableOfSymmetricMatrices) {
  struct Case {
    const char* name;
    std::array<float, 9> r;
  };
  const Case cases[] = {
      {"diagonal", {1, 0, 0, 0, 2, 0, 0, 0, 3}},
      {"diagonal, negative and zero", {0, 0, 0, 0, -4, 0, 0, 0, 2.5f}},
      {"double eigenvalue 3", {4, 1, 1, 1, 4, 1, 1, 1, 4}},
      {"triple eigenvalue", {7, 0, 0, 0, 7, 0, 0, 0, 7}},
      {"rank one (0, 0, 3)", {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"nearly singular", {1, 2, 3, 2, 4, 6, 3, 6, 9.0001f}},
      {"xy block", {2, 1, 0, 1, 2, 0, 0, 0, 5}},
      {"general", {4, 1, 2, 1, 3, 0, 2, 0, 1}},
      {"(2,3) zero, (1,3) not", {1, 0, 2, 0, 3, 0, 2, 0, 1}},
      {"negative definite", {-2, 1, 0, 1, -3, 1, 0, 1, -1}},
      {"covariance-like scales", {1.0e4f, 2.0e2f, -3.0f, 2.0e2f, 50.0f, 0.5f, -3.0f, 0.5f, 0.01f}},
      {"tiny entries", {1e-20f, 3e-21f, 0, 3e-21f, 2e-20f, 1e-21f, 0, 1e-21f, 5e-21f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mat3 a = Mat3::from_rows(c.r);
    Mat3 m = a;
    std::array<float, 3> lambda{};
    Mat3 v;
    std::string out = capture_stdout([&] { dededudo::mat_diagonalise(m, lambda, v); });
    EXPECT_EQ(out, "");

    EXPECT_GE(lambda[0], lambda[1]);
    EXPECT_GE(lambda[1], lambda[2]);
    double scale = 0.0;
    // The largest magnitude scales the residual tolerance, so the tiny-entry case, near 2e-20, is
    // held to a tolerance of its own size.
    for (float l : lambda) scale = std::max(scale, std::fabs(static_cast<double>(l)));

    for (int k = 1; k <= 3; ++k) {
      for (int i = 1; i <= 3; ++i) {
        double av = 0.0;
        for (int j = 1; j <= 3; ++j) av += static_cast<double>(a(i, j)) * static_cast<double>(v(j, k));
        double lv = static_cast<double>(lambda[static_cast<std::size_t>(k - 1)]) *
                    static_cast<double>(v(i, k));
        EXPECT_NEAR(av, lv, 2e-6 * scale) << "column " << k << " row " << i;
      }
      for (int l = 1; l <= 3; ++l) {
        double dot = 0.0;
        for (int i = 1; i <= 3; ++i) dot += static_cast<double>(v(i, k)) * static_cast<double>(v(i, l));
        EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-6) << "columns " << k << ", " << l;
      }
    }
    float det = 0.0f;
    dededudo::mat_cp_determin(v, det);
    // A determinant of 1 means the columns form a right-handed frame rather than a reflected one.
    EXPECT_NEAR(det, 1.0f, 1e-6f);
    EXPECT_GE(v(3, 3), 0.0f);

    // m is left in diagonal form in the solver's order; sorted in descending order, it must match
    // lambda exactly.
    std::array<float, 3> diag = {m(1, 1), m(2, 2), m(3, 3)};
    std::sort(diag.begin(), diag.end(), std::greater<float>());
    EXPECT_EQ(diag, lambda);
  }
}

TEST(EigenSolver, DiagonaliseKnownFrames) {
  {
    Mat3 m = Mat3::from_rows({1, 0, 0, 0, 2, 0, 0, 0, 3});
    std::array<float, 3> lambda{};
    Mat3 v;
    dededudo::mat_diagonalise(m, lambda, v);
    EXPECT_EQ(lambda, (std::array<float, 3>{3.0f, 2.0f, 1.0f}));
    // Eigenvalues 3, 2 and 1 lie along z, y and x; the columns z, -y, x give determinant +1, where
    // z, y, x would give -1.
    const Mat3 expect = Mat3::from_rows({0, 0, 1, 0, -1, 0, 1, 0, 0});  // V1 = z, V2 = -y, V3 = x
    for (int k = 0; k < 9; ++k) EXPECT_EQ(v.a[k], expect.a[k]) << k;
    EXPECT_EQ(m(1, 1), 1.0f);
    EXPECT_EQ(m(2, 2), 2.0f);
    EXPECT_EQ(m(3, 3), 3.0f);
  }
  {
    // The z axis carries 5, (1, 1, 0)/sqrt 2 carries 3 and (1, -1, 0)/sqrt 2 carries 1; the signs
    // expected here are the ones that keep the frame right-handed.
    Mat3 m = Mat3::from_rows({2, 1, 0, 1, 2, 0, 0, 0, 5});
    std::array<float, 3> lambda{};
    Mat3 v;
    dededudo::mat_diagonalise(m, lambda, v);
    EXPECT_NEAR(lambda[0], 5.0f, 1e-5f);
    EXPECT_NEAR(lambda[1], 3.0f, 1e-5f);
    EXPECT_NEAR(lambda[2], 1.0f, 1e-5f);
    const float h = 0.70711f;
    const Mat3 expect = Mat3::from_rows({0, -h, h, 0, -h, -h, 1, 0, 0});
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(v.a[k], expect.a[k], 5e-6f) << k;
  }
  {
    Mat3 m = Mat3::from_rows({4, 1, 2, 1, 3, 0, 2, 0, 1});
    std::array<float, 3> lambda{};
    Mat3 v;
    dededudo::mat_diagonalise(m, lambda, v);
    EXPECT_NEAR(lambda[0], 5.3465f, 1e-4f);
    EXPECT_NEAR(lambda[1], 2.7222f, 1e-4f);
    EXPECT_NEAR(lambda[2], -0.0687f, 1e-4f);
    // The diagonal form keeps the solver's order.
    EXPECT_NEAR(m(1, 1), 2.7222f, 1e-4f);
    EXPECT_NEAR(m(2, 2), 5.3465f, 1e-4f);
    EXPECT_NEAR(m(3, 3), -0.0687f, 1e-4f);
    EXPECT_GT(v(3, 3), 0.0f);
  }
  {
    // Equal eigenvalues are never exchanged.
    Mat3 m = Mat3::from_rows({2, 0, 0, 0, 2, 0, 0, 0, 1});
    std::array<float, 3> lambda{};
    Mat3 v;
    dededudo::mat_diagonalise(m, lambda, v);
    EXPECT_EQ(lambda, (std::array<float, 3>{2.0f, 2.0f, 1.0f}));
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(v(i, j), i == j ? 1.0f : 0.0f);
  }
}
