// The field-line file read back: round trip, correctly rounded values, split at the start point,
// and refusals with their line numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/grid_fixture.hpp"
#include "read_3D_grid/grid.hpp"
#include "trace_KV/line_format.hpp"
#include "trace_KV/lines.hpp"
#include "trace_KV/trace_lines.hpp"

namespace {

using tracekv::HalfLineEnd;

// A file of two blocks: 2 points (the start point twice), then 3 points without a repeat.
const char* const kTwoBlocks =
    "     2\n"
    "    1.0000   -0.5000    0.0000     100.0     -20.5       0.0\n"
    "    1.0000   -0.5000    0.0000     100.0     -20.5       0.0\n"
    "     3\n"
    "   -0.0000   19.8750  -12.3456       0.0      -0.0   30000.0\n"
    "    0.1000    0.2000    0.3000       0.1       0.2       0.3\n"
    "    0.1001    0.2000    0.3000       0.1       0.2       0.3\n";

}  // namespace

// The first block repeats its start point, so it is split there with lm and lp of 1; the second
// block has no repeat and gets -1 for both. A parsed line has no seed (index -1), and its
// half-line ends are unknown because the file does not record them.
TEST(LinesFile, ParsesBlocksValuesAndTheStartPointSplit) {
  const tracekv::Lines l = tracekv::parse_lines(kTwoBlocks);
  ASSERT_EQ(l.size(), 2);
  EXPECT_EQ(l.point_count(), 5);
  EXPECT_EQ(l.offsets, (std::vector<std::int64_t>{0, 2, 5}));
  EXPECT_EQ(l.seed_index, (std::vector<std::int64_t>{-1, -1}));
  EXPECT_EQ(l.lm, (std::vector<std::int32_t>{1, -1}));
  EXPECT_EQ(l.lp, (std::vector<std::int32_t>{1, -1}));
  EXPECT_EQ(static_cast<HalfLineEnd>(l.end_minus[0]), HalfLineEnd::unknown);
  EXPECT_EQ(static_cast<HalfLineEnd>(l.end_plus[1]), HalfLineEnd::unknown);
  // Point and field arrays hold three floats per point. Index 1 is the first point's y and by, and
  // indices 6 to 8 are the third point, the first of the second block.
  EXPECT_EQ(l.points[1], -0.5f);
  EXPECT_EQ(l.field[1], -20.5f);
  EXPECT_TRUE(std::signbit(l.points[6]));  // -0.0000 keeps its sign
  EXPECT_TRUE(std::signbit(l.field[7]));
  EXPECT_EQ(l.points[8], -12.3456f);
  EXPECT_EQ(l.field[8], 30000.0f);
  // Written again, the text is the same.
  std::string text;
  // The writer must give back the same text byte for byte, including the fixed widths and the sign
  // of -0.0000.
  tracekv::write_lines(l, text);
  EXPECT_EQ(text, kTwoBlocks);
  // Empty text is zero blocks, not an error.
  EXPECT_EQ(tracekv::parse_lines("").size(), 0);
}

TEST(LinesFile, ValuesAreCorrectlyRounded) {
  // Every field against strtof of its text (glibc's strtof rounds correctly), over values of every
  // magnitude that fits, and the exact half-way cases between two floats (x.5 from 2^23 up).
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> digits(0, 9);
  std::uniform_int_distribution<int> len(1, 5);
  std::string text;
  int records = 0;
  auto record = [&](const std::string& fields) {
    text += fields + "\n";
    ++records;
  };
  // Each random record has six right-justified fields, each ten characters wide. Positions have
  // four decimals and one to five integer digits; field values have one decimal and three to
  // seven. About three in ten fields are negative.
  for (int n = 0; n < 20000; ++n) {
    std::string line;
    for (int c = 0; c < 6; ++c) {
      const int d = c < 3 ? 4 : 1;
      std::string v = (digits(rng) < 3) ? "-" : "";
      const int ni = c < 3 ? len(rng) : len(rng) + 2;
      // The digit loop stops once the text before the point reaches 9 - d characters, so after the
      // point and d decimals the field is at most 10 wide. For example, a position holds at most 5
      // characters, sign included, before its '.'.
      for (int k = 0; k < ni && v.size() < static_cast<std::size_t>(9 - d); ++k) v += static_cast<char>('0' + digits(rng));
      v += '.';
      for (int k = 0; k < d; ++k) v += static_cast<char>('0' + digits(rng));
      line += std::string(10 - v.size(), ' ') + v;
    }
    record(line);
  }
  // Floats at 2^23 = 8388608 are 1 apart, so each x.5 sits exactly between two floats. Ties go to
  // the even neighbour: 8388608.5 becomes 8388608, 8388609.5 becomes 8388610, and -8388610.5
  // becomes -8388610.
  record("    0.0000    0.0000    0.0000 8388608.5 8388609.5-8388610.5");
  char count[8];
  std::snprintf(count, sizeof count, "%6d", records);
  // All records go into a single block whose six-wide count record comes first.
  const tracekv::Lines l = tracekv::parse_lines(std::string(count) + "\n" + text);
  ASSERT_EQ(l.point_count(), records);
  std::size_t at = 0;
  for (int r = 0; r < records; ++r) {
    for (int c = 0; c < 6; ++c) {
      const std::string field = text.substr(at + 10 * static_cast<std::size_t>(c), 10);
      const float expect = std::strtof(field.c_str(), nullptr);
      const float got = c < 3 ? l.points[3 * r + c] : l.field[3 * r + c - 3];
      // Bits are compared, not values, so the sign of a zero must match too.
      ASSERT_EQ(std::memcmp(&expect, &got, sizeof got), 0) << "record " << r << " field '" << field << "'";
    }
    // Each record is 60 characters plus its newline.
    at += 61;
  }
  EXPECT_EQ(l.field[3 * (records - 1)], 8388608.0f);  // ties to even
  EXPECT_EQ(l.field[3 * (records - 1) + 1], 8388610.0f);
}

TEST(LinesFile, RoundTripOfASweep) {
  const std::filesystem::path dir = fltest::temp_dir("lfile");
  fltest::write_file(dir / "g.dat", fltest::grid_text(16, 16, 16, 4, fltest::dipole));
  grid3d::ReadReport rep;
  const grid3d::Grid g = grid3d::Grid::read((dir / "g.dat").string(), 0, rep);
  const tracekv::Lines lines = tracekv::sweep(g, 2);
  ASSERT_GT(lines.size(), 1000);
  const std::string path = (dir / "FL.dat").string();
  tracekv::save_lines(lines, path);
  // Saving leaves no .tmp file beside the target.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  const tracekv::Lines back = tracekv::read_lines(path);
  EXPECT_EQ(back.offsets, lines.offsets);
  const tracekv::Lines one = tracekv::read_lines(path, 1);  // the same on one thread
  EXPECT_TRUE(one.points == back.points && one.field == back.field && one.lm == back.lm);
  // The start point written twice splits the lines where the tracer did; a line with another pair
  // of points written alike is left unsplit.
  int split = 0;
  for (std::int64_t k = 0; k < lines.size(); ++k) {
    // An unsplit line must have both lm and lp at -1. A split line must have the tracer's own
    // indices.
    if (back.lm[k] < 0) {
      EXPECT_EQ(back.lp[k], -1);
      continue;
    }
    ++split;
    EXPECT_EQ(back.lm[k], lines.lm[k]) << k;
    EXPECT_EQ(back.lp[k], lines.lp[k]) << k;
  }
  // More than nine lines in ten are expected to split at the written start point.
  EXPECT_GT(split, lines.size() * 9 / 10);
  std::string a, b;
  tracekv::write_lines(lines, a);
  tracekv::write_lines(back, b);
  EXPECT_TRUE(a == b);
  // The file's bytes, the tracer's lines written again and the read-back lines written again must
  // all be the same text.
  EXPECT_TRUE(a == fltest::read_file(path));
  // Positions within half a unit of the last decimal.
  for (std::size_t k = 0; k < lines.points.size(); k += 97)
    EXPECT_NEAR(back.points[k], lines.points[k], 0.00005f + std::fabs(lines.points[k]) * 1e-6f);
  std::filesystem::remove_all(dir);
}

TEST(LinesFile, RefusalsNameTheLine) {
  const std::string good(kTwoBlocks);
  const std::string rec = "    0.1000    0.2000    0.3000       0.1       0.2       0.3\n";
  struct Case {
    const char* what;
    std::string text;
    std::int64_t line;
    const char* message;
  } cases[] = {
      {"cut within the last record", good.substr(0, good.size() - 20), 7, "no line end"},
      {"cut after a count record", good + "     4\n" + rec, 10, "ends inside the block that starts on line 8"},
      {"letters in a value", "     1\n" + rec.substr(0, 12) + "x" + rec.substr(13), 2, "y field is not a number"},
      {"asterisks", "     1\n" + rec.substr(0, 50) + "**********\n", 2, "bz field is asterisks"},
      {"asterisks in the count", "******\n", 1, "asterisks"},
      {"negative count", "    -1\n", 1, "not a non-negative integer"},
      {"blank count", "      \n", 1, "blank"},
      {"short count record", "   1\n" + rec, 1, "count record (6 characters)"},
      {"long point record", "     1\n " + rec, 2, "found 61 characters"},
      {"record with a carriage return", good + "     1\n" + rec.substr(0, 60) + "\r\n", 9, "found 61 characters"},
  };
  for (const Case& c : cases) {
    try {
      (void)tracekv::parse_lines(c.text);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const tracekv::LinesFileError& e) {
      EXPECT_EQ(e.line(), c.line) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
      // The message must also carry "line N:" for the same line number.
      EXPECT_NE(std::string(e.what()).find("line " + std::to_string(c.line) + ":"), std::string::npos) << e.what();
    }
  }
  try {
    (void)tracekv::read_lines("/nonexistent/FL_none.dat");
    ADD_FAILURE() << "missing file accepted";
  } catch (const tracekv::LinesFileError& e) {
    EXPECT_EQ(e.line(), 0);
    EXPECT_NE(std::string(e.what()).find("FL_none.dat"), std::string::npos);
  }
}

// Room reserved ahead: lines appended within it stay where they were put; a bound that cannot be
// had (beyond the address space) leaves the lines growing as they fill.
TEST(LinesFile, ReservedRoom) {
  const float xyz[6] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  const float b[6] = {0.5f, 0.25f, 0.125f, 1.5f, 2.5f, 3.5f};
  // Bound 100 can be reserved, and 40 lines of 2 points (80 points) fit in it. 2^62 cannot be
  // reserved, so only growth is checked for it.
  for (const std::int64_t bound : {std::int64_t{100}, std::int64_t{1} << 62}) {
    tracekv::Lines l;
    l.reserve(bound == 100 ? 10 : bound, bound);
    l.append(0, xyz, b, 2, 1, 1, HalfLineEnd::inner_sphere, HalfLineEnd::left_grid);
    const float* first = l.points.data();
    for (int k = 1; k < 40; ++k) l.append(k, xyz, b, 2, 1, 1, HalfLineEnd::inner_sphere, HalfLineEnd::left_grid);
    if (bound == 100) {
      // Nothing was reallocated, so the first pointer is still the data.
      EXPECT_EQ(l.points.data(), first);
    }
    ASSERT_EQ(l.point_count(), 80);
    EXPECT_EQ(l.offsets.back(), 80);
    // The last point's bz is b[5], and each line's seed index is the first argument passed to
    // append.
    EXPECT_EQ(l.field[3 * 79 + 2], 3.5f);
    EXPECT_EQ(l.seed_index[39], 39);
  }
}
