// Minimum variance analysis and the matrix reports: values, and line layouts as text fixtures.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "common/channels.hpp"
#include "dededudo/mva.hpp"
#include "support/library_capture.hpp"

using dededudo::Mat3;

namespace {

// Rows of the identity are the unit axes, so every dot product in the orthogonality report is
// exactly zero and each cross product reproduces the remaining axis.
Mat3 identity() { return Mat3::from_rows({1, 0, 0, 0, 1, 0, 0, 0, 1}); }

// A report channel opened on a file of the test's temporary directory; text() reads it back.
struct FileChannel {
  // Channel number that the flcommon channel routines take. The report routines under test write
  // to it, and the destructor closes it.
  int unit;
  std::string path;
  // EXPECT_TRUE only records a failed open and lets the test go on, so a later text() would then
  // read a missing file.
  FileChannel(int u, const char* name) : unit(u), path(testing::TempDir() + name) {
    EXPECT_TRUE(flcommon::channel_open(unit, path.c_str()));
  }
  // The channel is closed before its file is removed, so the test leaves no file behind in the
  // temporary directory.
  ~FileChannel() {
    flcommon::channel_close(unit);
    std::remove(path.c_str());
  }
  // Flushes the channel's stream first, because the file is read back through a second stream and
  // unflushed report lines would otherwise be missing from the result.
  std::string text() {
    std::fflush(flcommon::channel_file(unit));
    std::string out;
    std::FILE* f = std::fopen(path.c_str(), "r");
    for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(c));
    std::fclose(f);
    return out;
  }
};

using fltest::StdoutCapture;  // channel 6 sent to a temporary file

// Each '\n' ends a line and is not kept. For example "a\n\nb\n" gives {"a", "", "b"}, and "" gives
// no lines. Text after the last '\n' is dropped and is reported as a test failure.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  EXPECT_EQ(start, s.size()) << "last line without its line end";
  return out;
}

}  // namespace

// Each value is rounded to six significant digits in E notation: 123456.7 prints as 1.23457E+05
// and -0.000012345 as -1.23450E-05. The title keeps its trailing spaces and is framed by blank
// lines.
TEST(MatWrite, TitleAndRowsInScientificFields) {
  StdoutCapture cap;
  const Mat3 m = Mat3::from_rows({1.0f, -2.5f, 1e-10f, 123456.7f, 0.0f, -0.000012345f, 3.0e20f, -1.0f, 0.5f});
  dededudo::mat_write(6, "my title  ", m);
  EXPECT_EQ(cap.text(),
            "\n"
            " my title  \n"
            "\n"
            "               1.00000E+00   -2.50000E+00    1.00000E-10\n"
            "               1.23457E+05    0.00000E+00   -1.23450E-05\n"
            "               3.00000E+20   -1.00000E+00    5.00000E-01\n");
}

TEST(MatCheckOrtho, IdentityLayout) {
  StdoutCapture cap;
  dededudo::mat_check_ortho(6, identity());
  EXPECT_EQ(cap.text(),
            "\n"
            " Check orthogonality of given matrix:\n"
            " ----------------------------------- \n"
            "\n"
            " 1) dot product of any two rows or any two colums must be equal to zero:\n"
            "\n"
            " V1.V2 =   0.00000E+00\n"
            " V2.V3 =   0.00000E+00\n"
            " V3.V1 =   0.00000E+00\n"
            "\n"
            " 2) cross product of any two rows or colums must be equal to the third \n"
            "    row or column or its negative):\n"
            "\n"
            " V1XV2 =     0.00000E+00     0.00000E+00     1.00000E+00\n"
            "    V3 =     0.00000E+00     0.00000E+00     1.00000E+00\n"
            "\n"
            " V2XV3 =     1.00000E+00     0.00000E+00     0.00000E+00\n"
            "    V1 =     1.00000E+00     0.00000E+00     0.00000E+00\n"
            "\n"
            " V3XV1 =     0.00000E+00     1.00000E+00     0.00000E+00\n"
            "    V2 =     0.00000E+00     1.00000E+00     0.00000E+00\n");
}

// The identity layout has 21 lines, so indices 13 and 14 are the first cross product and the row
// it is compared with.
TEST(MatCheckOrtho, LeftHandedFrameShowsNegatedProducts) {
  // Columns x, y, -z: V1xV2 = +z is the negative of V3.
  StdoutCapture cap;
  dededudo::mat_check_ortho(6, Mat3::from_rows({1, 0, 0, 0, 1, 0, 0, 0, -1}));
  std::vector<std::string> lines = split_lines(cap.text());
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[13], " V1XV2 =     0.00000E+00     0.00000E+00     1.00000E+00");
  EXPECT_EQ(lines[14], "    V3 =     0.00000E+00     0.00000E+00    -1.00000E+00");
}

TEST(MatWriteEigenVec, IdentityLayout) {
  // Degrees use 180 / 3.14159, so a right angle prints as 90.0001.
  StdoutCapture cap;
  // The third eigenvalue is tiny and negative, so the Lambda line shows that E notation keeps both
  // its sign and its exponent.
  const std::array<float, 3> lambda = {3.0f, 2.0f, -1.5e-8f};
  dededudo::mat_write_eigen_vec(6, lambda, identity());
  EXPECT_EQ(cap.text(),
            "\n"
            " Eigen vectors and eigen values\n"
            " ------------------------------\n"
            "\n"
            "                 V1             V2             V3\n"
            " x              1.0000         0.0000         0.0000\n"
            " y              0.0000         1.0000         0.0000\n"
            " z              0.0000         0.0000         1.0000\n"
            "\n"
            " r              1.0000         1.0000         1.0000\n"
            " theta         90.0001        90.0001         0.0000\n"
            " phi            0.0000        90.0001         0.0000\n"
            "\n"
            " Lambda     3.0000E+00     2.0000E+00    -1.5000E-08\n");
}

// Four samples along the diagonal of the xy plane and along z; the report goes to a file channel.
TEST(Varmin, FourSamplesRotatedIntoTheFrame) {
  // The report goes to file channel 21, while stdout is captured only to show that nothing leaks
  // there.
  FileChannel ch(21, "mva_report.txt");
  StdoutCapture out;
  // The means are zero and the sums are divided by the four samples. Sum x² = 2 gives 0.5, sum xy
  // = 2 gives 0.5, and sum z² = 2 gives 0.5, which is the covariance printed in the heading lines.
  std::vector<float> x = {1, -1, 0, 0}, y = {1, -1, 0, 0}, z = {0, 0, 1, -1};
  Mat3 covar, eigvec;
  std::array<float, 3> lambda{};
  dededudo::mat_cp_varmin(21, x, y, z, 4, 1, covar, lambda, eigvec);

  // Eigenvalues come back largest first. 1 belongs to (1,1,0)/√2, 0.5 to z, and 0 to (1,-1,0)/√2.
  EXPECT_FLOAT_EQ(lambda[0], 1.0f);
  EXPECT_FLOAT_EQ(lambda[1], 0.5f);
  EXPECT_NEAR(lambda[2], 0.0f, 1e-6f);
  const float h = 0.70711f;
  // h is rounded to five digits and differs from 1/√2 by about 3.2e-6, which the 5e-6 tolerance
  // covers when the nine stored values of a are compared one by one.
  const Mat3 frame = Mat3::from_rows({h, 0, h, h, 0, -h, 0, 1, 0});  // V1, V2, V3 in the columns
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(eigvec.a[k], frame.a[k], 5e-6f) << k;
  // covar keeps the solver's order: about 0, 1, 0.5.
  EXPECT_NEAR(covar(1, 1), 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(covar(2, 2), 1.0f);
  EXPECT_FLOAT_EQ(covar(3, 3), 0.5f);

  // With rotation, x, y and z receive the components along V1, V2 and V3. Sample (1,1,0) projects
  // onto V1 as h+h ≈ 1.41421, and (0,0,1) lies along V2.
  const float expect[4][3] = {{1.41421f, 0, 0}, {-1.41421f, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(x[i], expect[i][0], 1e-5f) << i;
    EXPECT_NEAR(y[i], expect[i][1], 1e-5f) << i;
    EXPECT_NEAR(z[i], expect[i][2], 1e-5f) << i;
  }

  EXPECT_EQ(out.text(), "");  // everything went to the channel
  std::vector<std::string> lines = split_lines(ch.text());
  // Heading 4, three matrices 6 each, checks 21, eigenvectors 14, rotation 2.
  ASSERT_EQ(lines.size(), 59u);
  // The ten lines are the four heading lines plus the six of the covariance matrix: blank, title,
  // blank, then three rows.
  const std::vector<std::string> head = {
      "", " ------------------------------------------------",
      " Compute Minimum Variance Analaysis coord. system",
      " ------------------------------------------------", "", " covariance matrix of input signal:",
      "", "               5.00000E-01    5.00000E-01    0.00000E+00",
      "               5.00000E-01    5.00000E-01    0.00000E+00",
      "               0.00000E+00    0.00000E+00    5.00000E-01"};
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << i;
  // Each matrix takes six lines, so the diagonalized matrix starts at 10 with its title at 11, and
  // the eigenvector matrix starts at 16.
  EXPECT_EQ(lines[11], " covariance matrix diagonalized:");
  EXPECT_EQ(lines[17], " eigen vectors matrix:");
  EXPECT_EQ(lines[19], "               7.07107E-01    0.00000E+00    7.07107E-01");
  EXPECT_EQ(lines[20], "               7.07107E-01    0.00000E+00   -7.07107E-01");
  EXPECT_EQ(lines[21], "               0.00000E+00    1.00000E+00    0.00000E+00");
  EXPECT_EQ(lines[23], " Check orthogonality of given matrix:");
  EXPECT_EQ(lines[44], " Eigen vectors and eigen values");
  EXPECT_EQ(lines[54], " phi           45.0000         0.0000       -45.0000");
  EXPECT_EQ(lines[57], "");
  EXPECT_EQ(lines[58], " input signal is passed into MVA coordinates");
}

// Channel 6 is the captured stdout and 0 turns rotation off. The 57 lines are the 59 of the
// rotated report without its last two, so the report ends with the Lambda line.
TEST(Varmin, WithoutRotationSamplesStayAndReportEndsWithEigenvalues) {
  StdoutCapture out;
  std::vector<float> x = {2, -1, 0.5f}, y = {0, 3, -1}, z = {1, 1, 4};
  const std::vector<float> x0 = x, y0 = y, z0 = z;
  Mat3 covar, eigvec;
  std::array<float, 3> lambda{};
  dededudo::mat_cp_varmin(6, x, y, z, 3, 0, covar, lambda, eigvec);
  EXPECT_EQ(x, x0);
  EXPECT_EQ(y, y0);
  EXPECT_EQ(z, z0);
  std::vector<std::string> lines = split_lines(out.text());
  ASSERT_EQ(lines.size(), 57u);
  EXPECT_EQ(lines[56].substr(0, 7), " Lambda");
}
