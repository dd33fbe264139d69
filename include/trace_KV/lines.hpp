// Field lines as flat arrays, and the field-line file: writing it and reading it back.
//
// A line is the program's joined line: the minus half-line (dir = -1, along the field vector)
// reversed, from its far end to the start point, then the plus half-line (dir = +1, against the
// field vector) from the start point to its far end.  When both half-lines were traced the start
// point appears twice in a row, as points lm - 1 and lm (from 0).  A half-line that was not traced
// contributes no points.
//
// The file holds one block per line: a count record (I6: the number of points) and one point
// record per point (3F10.4 for x, y, z in RE, 3F10.1 for the field there), each ending with a line
// end.  A value too wide for its field is written as asterisks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "trace_KV/tracer_core.hpp"

namespace tracekv {

struct Lines {
  std::vector<float> points;           // M x 3: x, y, z (RE) of every point of every line
  std::vector<float> field;            // M x 3: the field at each point (0, 0, 0 where the lookup gave none)
  std::vector<std::int64_t> offsets;   // L + 1: line k is points offsets[k] .. offsets[k + 1] - 1
  std::vector<std::int64_t> seed_index;  // L: the seed each line comes from (-1: not known)
  std::vector<std::int8_t> end_minus;  // L: HalfLineEnd of the minus half-line (dir -1, along B)
  std::vector<std::int8_t> end_plus;   // L: HalfLineEnd of the plus half-line (dir +1, against B)
  std::vector<std::int32_t> lm;        // L: points of the minus half-line (-1: not known)
  std::vector<std::int32_t> lp;        // L: points of the plus half-line (-1: not known)
  // L: length of each line (RE): the accurate tracer's arc length; elsewhere (the classic tracer,
  // a file read back) the sum of the distances between consecutive stored points.
  std::vector<double> length;

  Lines() : offsets{0} {}
  std::int64_t size() const { return static_cast<std::int64_t>(seed_index.size()); }  // L
  std::int64_t point_count() const { return offsets.back(); }                         // M
  // Room for `lines` lines and `points` points, so that appending up to that many moves nothing.
  // The room for points is only reserved: a page is taken from the system when first written, in
  // huge pages where the system allows them, so a generous bound costs no memory.
  void reserve(std::int64_t lines, std::int64_t points);
  // Append one line of n points (xyz and b: 3 n floats each) and its length (RE); a NaN length
  // (the default) is taken as the sum of the distances between its consecutive points.
  void append(std::int64_t seed, const float* xyz, const float* b, std::int64_t n, std::int32_t lm_, std::int32_t lp_,
              HalfLineEnd em, HalfLineEnd ep, double arc_length = std::numeric_limits<double>::quiet_NaN());
};

// Sum of the distances (RE, in double) between consecutive points of n points (xyz: 3 n floats).
double polyline_length(const float* xyz, std::int64_t n);
// polyline_length of each of L lines given as arrays (line k: points offsets[k] .. offsets[k + 1]
// - 1 of `points`) into out (L values).  std::invalid_argument unless the offsets rise from 0 to
// points.
void polyline_lengths(const float* xyz, std::int64_t points, const std::int64_t* offsets, std::int64_t L, double* out);
// Set lines.length of every line to polyline_length of its points.
void fill_lengths(Lines& lines);

// The name of an end reason ("left_grid", ...; kHalfLineEndNames); "invalid" for a value outside
// the enumeration.
const char* end_name(HalfLineEnd e);

// The stop reasons of a half-line as the packages give them (Lines.stops in Python): code k is
// kStopReasons[k], with the end reason it stands for.  "empty": the half-line has no points (not
// traced, or no field at its start); "unknown": not recorded (a line read back from a file).  The
// other names are those of end_name.
inline constexpr int kStopReasonCount = 9;
inline constexpr flcommon::EnumName<HalfLineEnd> kStopReasons[kStopReasonCount] = {
    {HalfLineEnd::not_traced, "empty"},         {HalfLineEnd::left_grid, "left_grid"},
    {HalfLineEnd::no_data, "no_data"},          {HalfLineEnd::zero_field, "zero_field"},
    {HalfLineEnd::inner_sphere, "inner_sphere"}, {HalfLineEnd::point_limit, "point_limit"},
    {HalfLineEnd::unknown, "unknown"},          {HalfLineEnd::length_limit, "length_limit"},
    {HalfLineEnd::memory_limit, "memory_limit"}};
// The stop code of an end reason (0 .. kStopReasonCount - 1); "unknown" for a value outside it.
std::int8_t stop_code(HalfLineEnd e);
// The end reason of a stop code: not_traced for "empty", unknown for a code outside the table.
HalfLineEnd end_of_stop_code(std::int8_t code);

// Append the file's text of every line of `lines` to out.
void write_lines(const Lines& lines, std::string& out);
// Write the file's text to an open stream; false when a write fails.
bool write_lines(const Lines& lines, std::FILE* f);
// Write the file's text of lines given as arrays (points xyz and field b, 3 floats per point; line
// k is points offsets[k] .. offsets[k + 1] - 1) to an open stream, formatted by `threads` workers
// (0: all cores) in groups of lines of about 64k points, written in order: the same bytes for any
// thread count.  False when a write fails.  check_blocks first: the arrays must hold blocks.
bool write_blocks(std::FILE* f, const float* xyz, const float* b, const std::int64_t* offsets, std::int64_t lines,
                  int threads);
// The same text handed to put(data, size) in order, group after group (put may throw; the call
// then ends with that exception).  Throws flcommon::Cancelled between groups when cancellation is
// requested.
void format_blocks(const float* xyz, const float* b, const std::int64_t* offsets, std::int64_t lines, int threads,
                   const std::function<void(const char*, std::size_t)>& put);
// Whether offsets (lines + 1 values) describe blocks of `points` points: rising from 0 to points,
// at most 999999 points a line (the count record is I6).  Throws std::invalid_argument saying
// which rule failed and where.
void check_blocks(const std::int64_t* offsets, std::int64_t lines, std::int64_t points);
// Write the file at path through the one writer of whole files (common/atomic_file.hpp).
//   Throws LinesFileError (line 0) when the file cannot be written.
void save_lines(const Lines& lines, const std::string& path);

// What the line file's writer does with a value that its fixed field cannot hold (not finite, or
// too many digits):
//   program  writes it as the program does, in asterisks (the classic format's rule): the
//            program's output file, and the package's batch and sweep outputs that equal it;
//   user     refuses the lines before anything is written (a reader cannot take asterisks back):
//            a user's own Lines.write.
enum class WritePolicy : std::int8_t { program = 0, user = 1 };
inline constexpr flcommon::EnumName<WritePolicy> kWritePolicyNames[] = {{WritePolicy::program, "program"},
                                                                        {WritePolicy::user, "user"}};
// "program", "user" -> WritePolicy; std::invalid_argument naming the text otherwise.
WritePolicy parse_write_policy(std::string_view name);

// Write the lines given as arrays (check_blocks first) as the file at path, whole (through the one
// writer of whole files), formatted on `threads` workers (0: all cores), under `policy`.  With
// WritePolicy::user a line holding a value that does not fit is refused with std::invalid_argument
// naming the line, its point and the values, and nothing is written.  A file that cannot be
// written throws flcommon::FileWriteError.
void write_line_file(const std::string& path, const float* xyz, const float* b, const std::int64_t* offsets,
                     std::int64_t lines, int threads, WritePolicy policy);

// A field-line file that cannot be read.  line(): the 1-based line of the file where reading
// failed, 0 for the file as a whole (cannot be opened or read).
class LinesFileError : public std::runtime_error {
 public:
  LinesFileError(std::int64_t line, const std::string& message) : std::runtime_error(message), line_(line) {}
  std::int64_t line() const { return line_; }

 private:
  std::int64_t line_;
};

// The program's seed (index into sweep_seed_points()) that a point read back from a file is, or -1:
// the same bits as the seed written with 4 decimals and read back (the sign of -0.0000 included),
// or, for a point on the seeds' circles (Y -0.5, 0 or 0.5, distance from the Y axis within 2e-4 of
// an even radius 2..20), within one unit of the last decimal (plus 1e-6 RE) of one; the seeds are
// at least 0.06 RE apart, so a match is unique.
std::int64_t match_seed(float x, float y, float z);
// match_seed of n points (xyz: 3 n floats) into out (n values).
void match_seeds(const float* xyz, std::int64_t n, std::int64_t* out);

// Where each line of a file splits into its two half-lines, and its seed (-1: not known), from the
// points alone.  A line holding the seed point twice in a row (two consecutive points with the
// same bits) splits there: at its one such pair, or, when it holds several, at the one pair whose
// point is a program seed.  Any other line is one half-line: the second (half 0, n) when only its
// first point is a seed, else the first (n, 0), whose last point is its seed when it is one.
// points: 3 floats a point; offsets: lines + 1 values (check_blocks).  half (2 per line): the
// points of the first and of the second half-line; seed: lines values.
void split_at_seeds(const float* points, const std::int64_t* offsets, std::int64_t lines, std::int64_t* half,
                    std::int64_t* seed);

// Parse a field-line file's text into Lines.  Values are rounded correctly to 32-bit floats.
// End reasons are HalfLineEnd::unknown and seeds -1 (a file does not hold them); lm and lp split
// the line at its pair of identical consecutive point records (the start point written twice), or
// are -1 where there is no such pair or more than one (points closer than the written decimals).
//   Throws LinesFileError naming the line for: a count record that is not a non-negative integer
//   in 6 characters, a point record that is not 60 characters of six numbers, a field of
//   asterisks, a last line without its line end, a file that ends inside a block.  Nothing is
//   returned half-read.
// threads: workers parsing blocks side by side (0: all cores); the result is the same for any.
Lines parse_lines(std::string_view text, int threads = 0);
// The same for the file at path; LinesFileError with line 0 when it cannot be opened or read.
Lines read_lines(const std::string& path, int threads = 0);

}  // namespace tracekv
