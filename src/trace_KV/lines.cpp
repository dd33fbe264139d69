// Field lines as flat arrays: the file's writer and reader.
#include "trace_KV/lines.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/list_read.hpp"
#include "trace_KV/line_format.hpp"

namespace tracekv {

void Lines::append(std::int64_t seed, const float* xyz, const float* b, std::int64_t n, std::int32_t lm_,
                   std::int32_t lp_, HalfLineEnd em, HalfLineEnd ep) {
  points.insert(points.end(), xyz, xyz + 3 * n);
  field.insert(field.end(), b, b + 3 * n);
  offsets.push_back(offsets.back() + n);
  seed_index.push_back(seed);
  end_minus.push_back(static_cast<std::int8_t>(em));
  end_plus.push_back(static_cast<std::int8_t>(ep));
  lm.push_back(lm_);
  lp.push_back(lp_);
}

const char* end_name(HalfLineEnd e) {
  switch (e) {
    case HalfLineEnd::unknown: return "unknown";
    case HalfLineEnd::not_traced: return "not_traced";
    case HalfLineEnd::no_field_at_start: return "no_field_at_start";
    case HalfLineEnd::left_grid: return "left_grid";
    case HalfLineEnd::no_data: return "no_data";
    case HalfLineEnd::zero_field: return "zero_field";
    case HalfLineEnd::inner_sphere: return "inner_sphere";
    case HalfLineEnd::point_limit: return "point_limit";
  }
  return "invalid";
}

namespace {
// Text of lines [k0, k1) appended to out.
void append_lines(const Lines& lines, std::int64_t k0, std::int64_t k1, std::string& out) {
  for (std::int64_t k = k0; k < k1; ++k) {
    const std::int64_t a = lines.offsets[static_cast<std::size_t>(k)];
    const std::int64_t b = lines.offsets[static_cast<std::size_t>(k) + 1];
    append_block(out, lines.points.data() + 3 * a, lines.field.data() + 3 * a, b - a);
  }
}
}  // namespace

void write_lines(const Lines& lines, std::string& out) {
  out.reserve(out.size() + static_cast<std::size_t>(lines.size()) * 7 +
              static_cast<std::size_t>(lines.point_count()) * 61);
  append_lines(lines, 0, lines.size(), out);
}

bool write_lines(const Lines& lines, std::FILE* f) {
  std::string buf;
  buf.reserve(4u << 20);
  for (std::int64_t k = 0; k < lines.size(); ++k) {
    append_lines(lines, k, k + 1, buf);
    if (buf.size() >= (3u << 20)) {
      if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) return false;
      buf.clear();
    }
  }
  if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) return false;
  return std::fflush(f) == 0 && std::ferror(f) == 0;
}

void save_lines(const Lines& lines, const std::string& path) {
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr)
    throw LinesFileError(0, "cannot create the field-line file \"" + tmp + "\": " + std::strerror(errno));
  const bool ok = write_lines(lines, f);
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) {
    std::remove(tmp.c_str());
    throw LinesFileError(0, "writing the field-line file \"" + tmp + "\" failed");
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    std::remove(tmp.c_str());
    throw LinesFileError(0, "cannot rename \"" + tmp + "\" to \"" + path + "\": " + std::strerror(err));
  }
}

namespace {

[[noreturn]] void bad_line(std::int64_t line, const std::string& what) {
  throw LinesFileError(line, "field-line file, line " + std::to_string(line) + ": " + what);
}

constexpr double kPow10[5] = {1.0, 10.0, 100.0, 1000.0, 10000.0};

// One fixed field of w characters with d decimals: blanks, an optional minus sign, digits, a point
// and d digits.  The value n / 10^d is formed in double (n < 2^53 and 10^d are exact, so the
// quotient is the correctly rounded double) and rounded to float; that second rounding is
// the correct one unless the double lies exactly half-way between two floats, which is handed to
// the general reader.  Other forms go to the general reader too.  False: not a number.
bool parse_field(const char* f, int w, int d, float& v, bool& stars) {
  int q = 0;
  while (q < w && f[q] == ' ') ++q;
  const int first = q;
  bool neg = false;
  if (q < w && f[q] == '-') {
    neg = true;
    ++q;
  }
  std::uint64_t n = 0;
  int idig = 0;
  while (q < w && f[q] >= '0' && f[q] <= '9') {
    n = n * 10 + static_cast<std::uint64_t>(f[q] - '0');
    ++q;
    ++idig;
  }
  bool fast = idig > 0 && q < w && f[q] == '.' && w - (q + 1) == d;
  if (fast) {
    for (int k = q + 1; k < w; ++k) {
      if (f[k] < '0' || f[k] > '9') {
        fast = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(f[k] - '0');
    }
  }
  if (fast) {
    const double x = static_cast<double>(n) / kPow10[d];
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    if ((bits & ((std::uint64_t{1} << 29) - 1)) != (std::uint64_t{1} << 28)) {
      const float r = static_cast<float>(x);
      v = neg ? -r : r;
      return true;
    }
  }
  const std::string_view tok(f + first, static_cast<std::size_t>(w - first));
  if (tok.find('*') != std::string_view::npos) {
    stars = true;
    return false;
  }
  return !tok.empty() && flcommon::parse_real_token(tok, v);
}

}  // namespace

Lines parse_lines(std::string_view text) {
  Lines out;
  const char* p = text.data();
  const char* const end = p + text.size();
  const std::size_t est = text.size() / 61;
  out.points.reserve(3 * est);
  out.field.reserve(3 * est);
  std::int64_t lineno = 0;
  static const char* const kNames[6] = {"x", "y", "z", "bx", "by", "bz"};
  while (p < end) {
    ++lineno;
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (nl == nullptr) bad_line(lineno, "the last line has no line end (the file is cut)");
    if (nl - p != 6) bad_line(lineno, "a count record (6 characters) was expected, found " +
                                          std::to_string(nl - p) + " characters");
    std::int64_t lt = 0;
    {
      int q = 0;
      while (q < 6 && p[q] == ' ') ++q;
      if (q == 6) bad_line(lineno, "the count record is blank");
      for (; q < 6; ++q) {
        if (p[q] == '*') bad_line(lineno, "the count record is asterisks (the count did not fit)");
        if (p[q] < '0' || p[q] > '9') bad_line(lineno, "the count record is not a non-negative integer");
        lt = lt * 10 + (p[q] - '0');
      }
    }
    p = nl + 1;
    const std::int64_t first_line = lineno;
    std::int32_t lm = -1;
    int repeats = 0;  // pairs of identical consecutive records
    const char* prev = nullptr;
    for (std::int64_t k = 0; k < lt; ++k) {
      ++lineno;
      if (p >= end)
        bad_line(lineno, "the file ends inside the block that starts on line " + std::to_string(first_line) + " (" +
                             std::to_string(k) + " of " + std::to_string(lt) + " point records)");
      if (end - p < 61 || p[60] != '\n') {
        const char* e = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (e == nullptr) bad_line(lineno, "the last line has no line end (the file is cut)");
        bad_line(lineno, "a point record (60 characters) was expected, found " + std::to_string(e - p) +
                             " characters");
      }
      float v[6];
      for (int c = 0; c < 6; ++c) {
        bool stars = false;
        if (!parse_field(p + 10 * c, 10, c < 3 ? 4 : 1, v[c], stars))
          bad_line(lineno, std::string("the ") + kNames[c] +
                               (stars ? " field is asterisks (the value did not fit)" : " field is not a number"));
      }
      out.points.insert(out.points.end(), v, v + 3);
      out.field.insert(out.field.end(), v + 3, v + 6);
      if (prev != nullptr && std::memcmp(prev, p, 60) == 0) {
        ++repeats;
        lm = static_cast<std::int32_t>(k);
      }
      prev = p;
      p += 61;
    }
    // Tiny steps can print two points alike too: only a single repeat is the start point for sure.
    if (repeats != 1) lm = -1;
    out.offsets.push_back(out.offsets.back() + lt);
    out.seed_index.push_back(-1);
    out.end_minus.push_back(static_cast<std::int8_t>(HalfLineEnd::unknown));
    out.end_plus.push_back(static_cast<std::int8_t>(HalfLineEnd::unknown));
    out.lm.push_back(lm);
    out.lp.push_back(lm < 0 ? -1 : static_cast<std::int32_t>(lt - lm));
  }
  return out;
}

Lines read_lines(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    throw LinesFileError(0, "cannot open the field-line file \"" + path + "\": " + std::strerror(errno));
  std::string text;
  struct stat st {};
  if (::fstat(fileno(f), &st) == 0 && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, got);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) throw LinesFileError(0, "reading the field-line file \"" + path + "\" failed");
  return parse_lines(text);
}

}  // namespace tracekv
