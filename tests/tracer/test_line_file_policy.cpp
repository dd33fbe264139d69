// The line file's two policies: the program's writer writes what the program writes (asterisks
// where a value overflows its field), a user's write refuses such lines and writes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/sample_field.hpp"
#include "trace_KV/lines.hpp"
#include "trace_KV/trace_lines.hpp"

namespace {

// The sample dipole at 20 per axis with every value 1e5 times stronger: the lines are the
// dipole's, and their fields near 1 RE (about 3e9 nT) are too wide for the file's F10.1 fields.
grid3d::Grid strong_dipole() {
  const grid3d::Grid d = grid3d::sample_grid(grid3d::SampleModel::dipole, 20, 20, 20, 0.0f, 2.5f);
  const std::size_t n = 20 * 20 * 20;
  std::vector<float> b[3] = {std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
  std::vector<std::uint8_t> valid(n);
  d.export_fields(b[0].data(), b[1].data(), b[2].data(), valid.data());
  for (auto& c : b)
    for (float& v : c) v *= 1.0e5f;
  const float lo[3] = {-20.0f, -20.0f, -20.0f}, hi[3] = {20.0f, 20.0f, 20.0f};
  return grid3d::Grid::from_arrays(20, 20, 20, b[0].data(), b[1].data(), b[2].data(), valid.data(), lo, hi, 2.5f);
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LineFilePolicyTest, TheProgramsWriterWritesAsterisksWhereAUsersWriteRefuses) {
  const grid3d::Grid g = strong_dipole();
  const float seeds[] = {4.0f, 0.0f, 0.0f, 6.0f, 0.0f, 1.0f};
  tracekv::TracerState state;
  const tracekv::Lines lines = tracekv::trace_lines(g, seeds, 2, tracekv::Direction::both, tracekv::TraceParams{}, 1,
                                                    false, state);
  ASSERT_EQ(lines.size(), 2);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("fl_policy_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string prog = (dir / "program.dat").string(), user = (dir / "user.dat").string();

  tracekv::write_line_file(prog, lines.points.data(), lines.field.data(), lines.offsets.data(), lines.size(), 2,
                           tracekv::WritePolicy::program);
  const std::string text = slurp(prog);
  EXPECT_NE(text.find("**********"), std::string::npos);  // a field value in asterisks
  // The bytes are the line file's own text of these lines (what the program writes).
  std::string expect;
  tracekv::write_lines(lines, expect);
  EXPECT_EQ(text, expect);

  try {
    tracekv::write_line_file(user, lines.points.data(), lines.field.data(), lines.offsets.data(), lines.size(), 2,
                             tracekv::WritePolicy::user);
    ADD_FAILURE() << "the user's write took values that do not fit";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("line 0 cannot be written"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("nothing was written"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(user));
  std::filesystem::remove_all(dir);
}

TEST(LineFilePolicyTest, PolicyNames) {
  EXPECT_EQ(tracekv::parse_write_policy("program"), tracekv::WritePolicy::program);
  EXPECT_EQ(tracekv::parse_write_policy("user"), tracekv::WritePolicy::user);
  EXPECT_THROW(tracekv::parse_write_policy("strict"), std::invalid_argument);
}

}  // namespace
