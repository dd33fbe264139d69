// Minimum variance analysis and matrix reports (see dededudo/mva.hpp).
#include "dededudo/mva.hpp"

#include <string>

#include "common/channels.hpp"
#include "common/format.hpp"
#include "dededudo/matrices.hpp"
#include "common/refusal.hpp"
#include "dededudo/spherical.hpp"

namespace dededudo {

namespace {

// Where the report lines go: a channel, or a text that keeps them (each with its line end).
struct Sink {
  int ifc;
  std::string* text;
};

// Text takes precedence: when text is set the line and a newline are appended to it and the
// channel number is ignored, so one Sink writes to exactly one place.
void put(const Sink& out, std::string_view line) {
  if (out.text != nullptr) {
    out.text->append(line);
    out.text->push_back('\n');
  } else {
    flcommon::write_line(out.ifc, line);
  }
}

// A text line: one blank, then the text.
void text_line(const Sink& ifc, std::string_view text) {
  std::string line(1, ' ');
  line.append(text);
  put(ifc, line);
}

// A zero-length line, so a text sink gets just a newline.
void empty_line(const Sink& ifc) { put(ifc, ""); }

// One blank, a label, then the three components each in ES16.5.
void vector_line(const Sink& ifc, std::string_view label, float x, float y, float z) {
  std::string line(1, ' ');
  line.append(label);
  flcommon::append_es(line, x, 16, 5);
  flcommon::append_es(line, y, 16, 5);
  flcommon::append_es(line, z, 16, 5);
  put(ifc, line);
}

// One blank, a label, then a value in ES14.5.
void scalar_line(const Sink& ifc, std::string_view label, float v) {
  std::string line(1, ' ');
  line.append(label);
  flcommon::append_es(line, v, 14, 5);
  put(ifc, line);
}

// One blank, a six-character label, then three values in F15.4 (or ES15.4).
void row_line(const Sink& ifc, std::string_view label, float v1, float v2, float v3, bool scientific) {
  std::string line(1, ' ');
  line.append(label);
  for (float v : {v1, v2, v3}) {
    if (scientific) {
      flcommon::append_es(line, v, 15, 4);
    } else {
      flcommon::append_f(line, v, 15, 4);
    }
  }
  put(ifc, line);
}

struct Vec {
  float x, y, z;
};

// Column k is 1-based like the Mat3 indexing; the eigenvector report and the checks below read
// vectors as columns.
Vec column(const Mat3& m, int k) { return Vec{m(1, k), m(2, k), m(3, k)}; }

float dot(Vec p, Vec q) { return p.x * q.x + p.y * q.y + p.z * q.z; }

// Right-handed cross product, e.g. (1, 0, 0) x (0, 1, 0) = (0, 0, 1); for a right-handed
// orthonormal frame each product printed below equals the third column with a plus sign.
Vec cross(Vec p, Vec q) {
  return Vec{p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x};
}

// A blank line, the caption, and another blank line come first. Then come three rows, each
// indented by 11 blanks and holding three ES15.5 values.
void mat_write_to(const Sink& ifc, std::string_view com, Mat3 mat) {
  empty_line(ifc);
  text_line(ifc, com);
  empty_line(ifc);
  for (int i = 1; i <= 3; ++i) {
    std::string line(11, ' ');
    for (int j = 1; j <= 3; ++j) flcommon::append_es(line, mat(i, j), 15, 5);
    put(ifc, line);
  }
}

// Only the columns are compared. For an orthonormal matrix the three dot products print near zero,
// and each cross product prints beside the column it should match.
void mat_check_ortho_to(const Sink& ifc, Mat3 mat) {
  const Vec v1 = column(mat, 1);
  const Vec v2 = column(mat, 2);
  const Vec v3 = column(mat, 3);

  empty_line(ifc);
  text_line(ifc, "Check orthogonality of given matrix:");
  text_line(ifc, "----------------------------------- ");
  empty_line(ifc);
  text_line(ifc, "1) dot product of any two rows or any two colums must be equal to zero:");
  empty_line(ifc);
  scalar_line(ifc, "V1.V2 =", dot(v1, v2));
  scalar_line(ifc, "V2.V3 =", dot(v2, v3));
  scalar_line(ifc, "V3.V1 =", dot(v3, v1));
  empty_line(ifc);
  text_line(ifc, "2) cross product of any two rows or colums must be equal to the third ");
  text_line(ifc, "   row or column or its negative):");
  empty_line(ifc);
  const Vec c12 = cross(v1, v2);
  vector_line(ifc, "V1XV2 =", c12.x, c12.y, c12.z);
  vector_line(ifc, "   V3 =", v3.x, v3.y, v3.z);
  empty_line(ifc);
  const Vec c23 = cross(v2, v3);
  vector_line(ifc, "V2XV3 =", c23.x, c23.y, c23.z);
  vector_line(ifc, "   V1 =", v1.x, v1.y, v1.z);
  empty_line(ifc);
  const Vec c31 = cross(v3, v1);
  vector_line(ifc, "V3XV1 =", c31.x, c31.y, c31.z);
  vector_line(ifc, "   V2 =", v2.x, v2.y, v2.z);
}

void mat_write_eigen_vec_to(const Sink& ifc, std::span<const float, 3> lambda, Mat3 mat) {
  // Degrees per radian as the reports have always printed them: 180 / 3.14159 = 57.295826.
  const float dpi = 180.0f / 3.14159f;
  float r[3], theta[3], phi[3];
  // For each column, t_car_to_sph gives a length and two angles in radians, which are converted
  // with dpi; a unit eigenvector gives r near 1.
  for (int k = 1; k <= 3; ++k) {
    float teta = 0.0f, phir = 0.0f;
    t_car_to_sph(mat(1, k), mat(2, k), mat(3, k), r[k - 1], teta, phir);
    theta[k - 1] = teta * dpi;
    phi[k - 1] = phir * dpi;
  }

  empty_line(ifc);
  text_line(ifc, "Eigen vectors and eigen values");
  text_line(ifc, "------------------------------");
  empty_line(ifc);
  std::string head(4, ' ');
  for (const char* name : {"V1", "V2", "V3"}) {
    head.append(13, ' ');
    head.append(name);
  }
  put(ifc, head);
  row_line(ifc, "x     ", mat(1, 1), mat(1, 2), mat(1, 3), false);
  row_line(ifc, "y     ", mat(2, 1), mat(2, 2), mat(2, 3), false);
  row_line(ifc, "z     ", mat(3, 1), mat(3, 2), mat(3, 3), false);
  empty_line(ifc);
  row_line(ifc, "r     ", r[0], r[1], r[2], false);
  row_line(ifc, "theta ", theta[0], theta[1], theta[2], false);
  row_line(ifc, "phi   ", phi[0], phi[1], phi[2], false);
  empty_line(ifc);
  row_line(ifc, "Lambda", lambda[0], lambda[1], lambda[2], true);
}

// The order matters: covariance, then printing it, then mat_diagonalise, which overwrites covar
// with its diagonal form and fills lambda and eigvec. The eigvec checks and report come after
// that, and the rotation of the samples comes last.
void varmin(const Sink& ifc, std::span<float> vx, std::span<float> vy, std::span<float> vz, int n,
            int irep, Mat3& covar, std::span<float, 3> lambda, Mat3& eigvec) {
  const std::string dashes(48, '-');
  empty_line(ifc);
  text_line(ifc, dashes);
  text_line(ifc, "Compute Minimum Variance Analaysis coord. system");
  text_line(ifc, dashes);

  // With n <= 0 the covariance is the zero matrix, but it is still diagonalised and reported.
  mat_cp_covariance(vx, vy, vz, n, covar);
  mat_write_to(ifc, "covariance matrix of input signal:", covar);
  // covar is changed in place from here on, so it is printed above while it still holds the
  // covariance.
  mat_diagonalise(covar, lambda, eigvec);
  mat_write_to(ifc, "covariance matrix diagonalized:", covar);
  mat_write_to(ifc, "eigen vectors matrix:", eigvec);
  mat_check_ortho_to(ifc, eigvec);
  mat_write_eigen_vec_to(ifc, lambda, eigvec);

  // mat_change_coord replaces each sample with its components along columns V1, V2 and V3 of
  // eigvec, overwriting vx, vy and vz.
  if (irep != 0) {
    mat_change_coord(eigvec, vx, vy, vz, n);
    empty_line(ifc);
    text_line(ifc, "input signal is passed into MVA coordinates");
  }
}

}  // namespace

// These public entry points use a Sink with no text, so every line goes to channel ifc.
void mat_write(int ifc, std::string_view com, Mat3 mat) { mat_write_to(Sink{ifc, nullptr}, com, mat); }

void mat_check_ortho(int ifc, Mat3 mat) { mat_check_ortho_to(Sink{ifc, nullptr}, mat); }

void mat_write_eigen_vec(int ifc, std::span<const float, 3> lambda, Mat3 mat) {
  mat_write_eigen_vec_to(Sink{ifc, nullptr}, lambda, mat);
}

void mat_cp_varmin(int ifc, std::span<float> vx, std::span<float> vy, std::span<float> vz, int n,
                   int irep, Mat3& covar, std::span<float, 3> lambda, Mat3& eigvec) {
  varmin(Sink{ifc, nullptr}, vx, vy, vz, n, irep, covar, lambda, eigvec);
}

// The inputs are copied first, so a rotation changes only the result's copies and never the
// caller's arrays.
MvaResult mva(std::span<const float> vx, std::span<const float> vy, std::span<const float> vz,
               bool rotate) {
  MvaResult r;
  r.vx.assign(vx.begin(), vx.end());
  r.vy.assign(vy.begin(), vy.end());
  r.vz.assign(vz.begin(), vz.end());
  // warnings are read from this scope's lines before the scope ends, at the return.
  flcommon::RefusalScope capture;
  float lambda[3] = {0.0f, 0.0f, 0.0f};
  // n is the size of vx. If vy or vz is shorter, require_samples reports an argument failure
  // instead of reading past its end. The report goes into r.report, not to stdout, because the
  // Sink carries a text.
  varmin(Sink{flcommon::kStdout, &r.report}, r.vx, r.vy, r.vz, static_cast<int>(r.vx.size()),
         rotate ? 1 : 0, r.covar, lambda, r.eigvec);
  // Copied element by element into the result; mat_diagonalise has already put them in decreasing
  // order.
  for (int k = 0; k < 3; ++k) r.lambda[k] = lambda[k];
  r.warnings = capture.lines();
  return r;
}

}  // namespace dededudo
