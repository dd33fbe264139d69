// The field-line file's parser: the text back into flat arrays, on several threads, naming the
// line of the first fault.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/cancel.hpp"
#include "common/list_read.hpp"
#include "common/parallel.hpp"
#include "trace_KV/line_format.hpp"
#include "trace_KV/lines.hpp"

namespace tracekv {

namespace {

[[noreturn]] void bad_line(std::int64_t line, const std::string& what) {
  throw LinesFileError(line, "field-line file, line " + std::to_string(line) + ": " + what);
}

constexpr double kPow10[5] = {1.0, 10.0, 100.0, 1000.0, 10000.0};

// One fixed field of W characters with D decimals: blanks, an optional minus sign, digits, the
// point at W - D - 1 and D digits (the form the writer gives).  The value n / 10^D is formed in
// double (n < 2^53 and 10^D are exact, so the quotient is the correctly rounded double) and
// rounded to float; that second rounding is the correct one unless the double lies exactly
// half-way between two floats, which is left to the general reader, like every other form.
template <int W, int D>
inline bool parse_fixed(const char* f, float& v) {
  constexpr int dot = W - D - 1;
  if (f[dot] != '.') return false;
  int q = 0;
  while (f[q] == ' ') ++q;  // stops at the point at the latest
  const bool neg = f[q] == '-';
  q += neg ? 1 : 0;
  if (q >= dot) return false;
  std::uint64_t n = 0;
  for (; q < dot; ++q) {
    const unsigned c = static_cast<unsigned>(f[q]) - '0';
    if (c > 9) return false;
    n = n * 10 + c;
  }
  for (q = dot + 1; q < W; ++q) {
    const unsigned c = static_cast<unsigned>(f[q]) - '0';
    if (c > 9) return false;
    n = n * 10 + c;
  }
  const double x = static_cast<double>(n) / kPow10[D];
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  if ((bits & ((std::uint64_t{1} << 29) - 1)) == (std::uint64_t{1} << 28)) return false;
  const float r = static_cast<float>(x);
  v = neg ? -r : r;
  return true;
}

// Any other form of a field: the general reader.  False: not a number (stars: asterisks).
bool parse_other(const char* f, int w, float& v, bool& stars) {
  int q = 0;
  while (q < w && f[q] == ' ') ++q;
  const std::string_view tok(f + q, static_cast<std::size_t>(w - q));
  if (tok.find('*') != std::string_view::npos) {
    stars = true;
    return false;
  }
  return !tok.empty() && flcommon::parse_real_token(tok, v);
}

}  // namespace

namespace {

// The whole text record by record on one thread, naming the line of the first fault.
Lines parse_checked(std::string_view text) {
  Lines out;
  const char* p = text.data();
  const char* const end = p + text.size();
  // Room for every line as a point record; cut to the points found at the end.
  std::size_t cap = 0;
  for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(end - q)))) != nullptr; ++q)
    ++cap;
  std::vector<float> pts(3 * cap), fld(3 * cap);
  std::size_t np = 0;  // points stored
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
      float* const xyz = &pts[3 * np];
      float* const b = &fld[3 * np];
      if (!(parse_fixed<10, 4>(p, xyz[0]) && parse_fixed<10, 4>(p + 10, xyz[1]) && parse_fixed<10, 4>(p + 20, xyz[2]) &&
            parse_fixed<10, 1>(p + 30, b[0]) && parse_fixed<10, 1>(p + 40, b[1]) && parse_fixed<10, 1>(p + 50, b[2]))) {
        float* const v[6] = {xyz, xyz + 1, xyz + 2, b, b + 1, b + 2};
        for (int c = 0; c < 6; ++c) {
          bool stars = false;
          if (!(c < 3 ? parse_fixed<10, 4>(p + 10 * c, *v[c]) : parse_fixed<10, 1>(p + 10 * c, *v[c])) &&
              !parse_other(p + 10 * c, 10, *v[c], stars))
            bad_line(lineno, std::string("the ") + kNames[c] +
                                 (stars ? " field is asterisks (the value did not fit)" : " field is not a number"));
        }
      }
      ++np;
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
  pts.resize(3 * np);  // the count records' room stays unused (one in a few hundred lines)
  fld.resize(3 * np);
  out.points = std::move(pts);
  out.field = std::move(fld);
  fill_lengths(out);
  return out;
}

// The count of a count record at p (6 characters and a line end within [p, end)); -1 when it is
// not one.
inline std::int64_t count_at(const char* p, const char* end) {
  if (end - p < 7 || p[6] != '\n') return -1;
  int q = 0;
  while (q < 6 && p[q] == ' ') ++q;
  if (q == 6) return -1;
  std::int64_t lt = 0;
  for (; q < 6; ++q) {
    const unsigned c = static_cast<unsigned>(p[q]) - '0';
    if (c > 9) return -1;
    lt = lt * 10 + c;
  }
  return lt;
}

// The point records of one block (lt records from p) into xyz and b; the start point split.
// False on any fault (the checked reader then names it).
bool parse_block(const char* p, std::int64_t lt, float* xyz, float* b, std::int32_t& lm) {
  lm = -1;
  int repeats = 0;
  for (std::int64_t k = 0; k < lt; ++k, p += 61, xyz += 3, b += 3) {
    if (p[60] != '\n') return false;
    if (!(parse_fixed<10, 4>(p, xyz[0]) && parse_fixed<10, 4>(p + 10, xyz[1]) && parse_fixed<10, 4>(p + 20, xyz[2]) &&
          parse_fixed<10, 1>(p + 30, b[0]) && parse_fixed<10, 1>(p + 40, b[1]) && parse_fixed<10, 1>(p + 50, b[2]))) {
      for (int c = 0; c < 6; ++c) {
        bool stars = false;
        float* v = c < 3 ? xyz + c : b + (c - 3);
        if (!(c < 3 ? parse_fixed<10, 4>(p + 10 * c, *v) : parse_fixed<10, 1>(p + 10 * c, *v)) &&
            !parse_other(p + 10 * c, 10, *v, stars))
          return false;
      }
    }
    if (k > 0 && std::memcmp(p - 61, p, 60) == 0) {
      ++repeats;
      lm = static_cast<std::int32_t>(k);
    }
  }
  if (repeats != 1) lm = -1;
  return true;
}

}  // namespace

// The blocks are found by their counts alone (each point record is 61 bytes), then parsed by
// `threads` workers, each into its own part of the arrays.  Any fault sends the text to the
// checked reader, which names the line.
Lines parse_lines(std::string_view text, int threads) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::vector<const char*> at;  // first point record of each block
  std::vector<std::int64_t> counts;
  std::int64_t total = 0;
  for (const char* p = begin; p < end;) {
    const std::int64_t lt = count_at(p, end);
    if (lt < 0 || (end - (p + 7)) / 61 < lt) return parse_checked(text);
    at.push_back(p + 7);
    counts.push_back(lt);
    total += lt;
    p += 7 + 61 * lt;
  }
  const std::size_t nb = counts.size();
  Lines out;
  out.points.resize(3 * static_cast<std::size_t>(total));
  out.field.resize(3 * static_cast<std::size_t>(total));
  out.offsets.resize(nb + 1);
  for (std::size_t k = 0; k < nb; ++k) out.offsets[k + 1] = out.offsets[k] + counts[k];
  out.seed_index.assign(nb, -1);
  out.end_minus.assign(nb, static_cast<std::int8_t>(HalfLineEnd::unknown));
  out.end_plus.assign(nb, static_cast<std::int8_t>(HalfLineEnd::unknown));
  out.lm.assign(nb, -1);
  out.lp.assign(nb, -1);

  // Blocks in turns of about 1 MB of text, cut before the workers start.
  std::vector<std::size_t> turns{0};
  for (std::size_t k = 0; k < nb;) {
    std::int64_t bytes = 0;
    while (k < nb && bytes < (1 << 20)) bytes += 61 * counts[k++];
    turns.push_back(k);
  }
  const int nt = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(flcommon::resolve_threads(std::max(threads, 0))),
                                                        nb / 4 + 1));
  std::atomic<bool> bad{false};
  flcommon::parallel_chunks(static_cast<std::int64_t>(turns.size()) - 1, 1, nt, [&](std::int64_t t, std::int64_t, int) {
    for (std::size_t k = turns[static_cast<std::size_t>(t)]; k < turns[static_cast<std::size_t>(t) + 1]; ++k) {
      if (bad.load(std::memory_order_relaxed)) return;
      const std::int64_t o = out.offsets[k];
      std::int32_t lm = -1;
      if (!parse_block(at[k], counts[k], &out.points[3 * static_cast<std::size_t>(o)],
                       &out.field[3 * static_cast<std::size_t>(o)], lm)) {
        bad.store(true);
        return;
      }
      out.lm[k] = lm;
      out.lp[k] = lm < 0 ? -1 : static_cast<std::int32_t>(counts[k] - lm);
    }
  });
  if (bad.load()) return parse_checked(text);
  fill_lengths(out);
  return out;
}

Lines read_lines(const std::string& path, int threads) {
  flcommon::check_path(path, "field-line file");
  // The open does not wait (O_NONBLOCK), so a FIFO or a device named as the file is refused at
  // once instead of hanging the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw LinesFileError(0, "cannot open the field-line file \"" + path + "\": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw LinesFileError(0, "the field-line file \"" + path + "\" is not a regular file");
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  if (size == 0) {
    ::close(fd);
    return Lines{};
  }
  void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) throw LinesFileError(0, "cannot map the field-line file \"" + path + "\"");
  ::madvise(m, size, MADV_SEQUENTIAL);
  struct Unmap {
    void* p;
    std::size_t n;
    ~Unmap() { ::munmap(p, n); }
  } unmap{m, size};
  return parse_lines(std::string_view(static_cast<const char*>(m), size), threads);
}

}  // namespace tracekv
