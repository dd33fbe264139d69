// The field-line file's writer: blocks of a count record and point records, formatted in order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/parallel.hpp"
#include "trace_KV/line_format.hpp"
#include "trace_KV/lines.hpp"

namespace tracekv {

namespace {
// Text of lines [k0, k1) appended to out.
void append_lines(const Lines& lines, std::int64_t k0, std::int64_t k1, std::string& out) {
  for (std::int64_t k = k0; k < k1; ++k) {
    // Line k owns the points from offsets[k] up to offsets[k+1], and both flat arrays hold three
    // floats per point, so point a begins at element 3 * a.
    const std::int64_t a = lines.offsets[static_cast<std::size_t>(k)];
    const std::int64_t b = lines.offsets[static_cast<std::size_t>(k) + 1];
    append_block(out, lines.points.data() + 3 * a, lines.field.data() + 3 * a, b - a);
  }
}
}  // namespace

void write_lines(const Lines& lines, std::string& out) {
  // Each count record takes 7 bytes (6 characters and a line end) and each point record takes 61,
  // the sizes the parser reads back; for example, 2 lines of 100 points reserve 14 + 12200 bytes.
  out.reserve(out.size() + static_cast<std::size_t>(lines.size()) * 7 +
              static_cast<std::size_t>(lines.point_count()) * 61);
  append_lines(lines, 0, lines.size(), out);
}

void check_blocks(const std::int64_t* o, std::int64_t lines, std::int64_t points) {
  if (lines < 0 || o == nullptr) throw std::invalid_argument("offsets must be a 1-d array of at least one element");
  // This reads o[lines], so o must hold lines + 1 entries; with lines = 0 it demands points = 0.
  if (o[0] != 0 || o[lines] != points)
    throw std::invalid_argument("offsets must rise from 0 to the number of points (" + std::to_string(points) +
                                "), got " + std::to_string(o[0]) + " to " + std::to_string(o[lines]));
  // A block may hold at most 999999 points because its count must fit the six-character count
  // record.
  for (std::int64_t k = 0; k < lines; ++k)
    if (o[k + 1] < o[k] || o[k + 1] - o[k] > 999999)
      throw std::invalid_argument("offsets must rise, by at most 999999 points a line (the count record is I6); line " +
                                  std::to_string(k) + " has " + std::to_string(o[k + 1] - o[k]));
}

void format_blocks(const float* xyz, const float* b, const std::int64_t* o, std::int64_t lines, int threads,
                   const std::function<void(const char*, std::size_t)>& put) {
  // Groups of lines of about 64k points, formatted side by side by up to `threads` workers and
  // handed on in order.
  std::vector<std::int64_t> groups{0};
  // A group closes once its points, counted from the group's first line, reach 65536, or at the
  // last line; lines of 40000 points give o[2] - o[0] = 80000, so each group holds two lines. With
  // no lines, groups stays {0} and nothing is formatted.
  for (std::int64_t k = 0; k < lines; ++k)
    if (o[k + 1] - o[groups.back()] >= 65536 || k + 1 == lines) groups.push_back(k + 1);
  const std::int64_t ng = static_cast<std::int64_t>(groups.size()) - 1;
  const int w = flcommon::parallel_workers(ng, 1, std::max(threads, 0));
  std::vector<std::string> buf(static_cast<std::size_t>(w));
  auto format = [&](std::int64_t g, std::string& out) {
    out.clear();
    for (std::int64_t k = groups[static_cast<std::size_t>(g)]; k < groups[static_cast<std::size_t>(g) + 1]; ++k)
      append_block(out, xyz + 3 * o[k], b + 3 * o[k], o[k + 1] - o[k]);
  };
  // The groups are formatted in rounds of up to w, one buffer per worker, and each round is handed
  // to put in index order, so the text keeps the line order and at most w groups are held in
  // memory at once.
  for (std::int64_t g0 = 0; g0 < ng; g0 += w) {
    const int m = static_cast<int>(std::min<std::int64_t>(w, ng - g0));
    flcommon::parallel_chunks(m, 1, m, [&](std::int64_t t, std::int64_t, int) {
      format(g0 + t, buf[static_cast<std::size_t>(t)]);
    });
    for (int t = 0; t < m; ++t) put(buf[static_cast<std::size_t>(t)].data(), buf[static_cast<std::size_t>(t)].size());
  }
}

bool write_blocks(std::FILE* f, const float* xyz, const float* b, const std::int64_t* o, std::int64_t lines,
                  int threads) {
  bool ok = true;
  format_blocks(xyz, b, o, lines, threads, [&](const char* d, std::size_t n) {
    // After the first short write, the later pieces are skipped and ok stays false.
    if (ok) ok = std::fwrite(d, 1, n, f) == n;
  });
  // The flush and the error flag catch failures of data still buffered in the stream, which the
  // fwrite results alone would miss.
  return ok && std::fflush(f) == 0 && std::ferror(f) == 0;
}

bool write_lines(const Lines& lines, std::FILE* f) {
  return write_blocks(f, lines.points.data(), lines.field.data(), lines.offsets.data(), lines.size(), 1);
}

void save_lines(const Lines& lines, const std::string& path) {
  try {
    flcommon::AtomicFile f(path);
    // commit is reached only if every piece was written without an exception.
    format_blocks(lines.points.data(), lines.field.data(), lines.offsets.data(), lines.size(), 1,
                  [&](const char* d, std::size_t n) { f.write(d, n); });
    f.commit();
  } catch (const flcommon::FileWriteError& e) {
    throw LinesFileError(0, std::string("field-line file: ") + e.what());
  }
}

WritePolicy parse_write_policy(std::string_view name) {
  if (const auto p = flcommon::value_in(kWritePolicyNames, name)) return *p;
  throw std::invalid_argument("policy must be \"program\" or \"user\", not \"" + std::string(name) + "\"");
}

void write_line_file(const std::string& path, const float* xyz, const float* b, const std::int64_t* o,
                     std::int64_t lines, int threads, WritePolicy policy) {
  // Under the user policy every point is checked before the file is opened, so a bad value throws
  // with nothing written; any other policy goes straight to formatting.
  if (policy == WritePolicy::user) {
    std::int64_t at = -1;
    // bad is the line's index and at is the point's index in the whole array, so at - o[bad] is
    // its place within that line.
    const std::int64_t bad = first_unwritable_line(xyz, b, o, lines, at);
    if (bad >= 0) {
      char text[160];
      std::snprintf(text, sizeof text, "(%.9g, %.9g, %.9g), field (%.9g, %.9g, %.9g)", double(xyz[3 * at]),
                    double(xyz[3 * at + 1]), double(xyz[3 * at + 2]), double(b[3 * at]), double(b[3 * at + 1]),
                    double(b[3 * at + 2]));
      throw std::invalid_argument("line " + std::to_string(bad) + " cannot be written: its point " +
                                  std::to_string(at - o[bad]) + " " + text +
                                  " holds a value that is not finite or does not fit the file's fields (F10.4 for "
                                  "positions, F10.1 for the field); nothing was written");
    }
  }
  flcommon::AtomicFile f(path);
  format_blocks(xyz, b, o, lines, threads, [&](const char* d, std::size_t n) { f.write(d, n); });
  f.commit();
}

}  // namespace tracekv
