#include "common/list_read.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>

namespace flcommon {

bool parse_int_token(std::string_view tok, std::int32_t& v) {
  if (tok.empty()) return false;
  std::size_t i = 0;
  bool neg = false;
  if (tok[0] == '+' || tok[0] == '-') {
    neg = tok[0] == '-';
    i = 1;
  }
  if (i >= tok.size()) return false;
  std::int64_t acc = 0;
  for (; i < tok.size(); ++i) {
    char c = tok[i];
    if (c < '0' || c > '9') return false;
    acc = acc * 10 + (c - '0');
    if (acc > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return false;
  }
  if (neg) acc = -acc;
  if (acc > std::numeric_limits<std::int32_t>::max() || acc < std::numeric_limits<std::int32_t>::min())
    return false;
  v = static_cast<std::int32_t>(acc);
  return true;
}

namespace {

// Bring a token to the form std::from_chars takes: no leading '+', 'E' for a D exponent.
// Returns false when the token cannot be a real value at all.  Any length is taken: a decimal
// expansion of hundreds of digits is as good a real value as a short one.
bool normalise_real(std::string_view tok, std::string& buf) {
  if (tok.empty()) return false;
  std::size_t i = 0;
  buf.clear();
  if (tok[0] == '+' || tok[0] == '-') {
    if (tok[0] == '-') buf.push_back('-');
    i = 1;
  }
  // One sign only: what follows it is a digit or the decimal point ("+-1.5" is not a number).
  if (i >= tok.size() || !((tok[i] >= '0' && tok[i] <= '9') || tok[i] == '.')) return false;
  bool digit = false;
  for (; i < tok.size(); ++i) {
    char c = tok[i];
    if (c == 'd' || c == 'D') c = 'E';
    if (c >= '0' && c <= '9') digit = true;
    // Only decimal forms: digits, the point, an exponent and its sign (no "inf", "nan",
    // hexadecimal); from_chars then checks their order.
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
    buf.push_back(c);
  }
  return digit;
}

// Exact fast path for the common short forms ([-+]digits[.digits][(e|E|d|D)[-+]digits]): when the
// digits form an integer m that the type holds exactly and the power of ten is exact too, one
// IEEE multiplication or division of exact operands gives the correctly rounded value.
template <typename T>
const char* scan_real_impl(const char* p, const char* e, T& v) {
  constexpr std::uint64_t kMaxMantissa = std::is_same_v<T, float> ? (1ull << 24) : (1ull << 53);
  constexpr int kMaxPow = std::is_same_v<T, float> ? 10 : 22;
  static constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  bool neg = false;
  if (p < e && (*p == '-' || *p == '+')) neg = *p++ == '-';
  std::uint64_t m = 0;
  const char* d0 = p;
  while (p < e && static_cast<unsigned>(*p - '0') < 10u) m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
  std::ptrdiff_t ndig = p - d0;
  int frac = 0;
  if (p < e && *p == '.') {
    const char* f0 = ++p;
    while (p < e && static_cast<unsigned>(*p - '0') < 10u) m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
    frac = static_cast<int>(p - f0);
    ndig += frac;
  }
  if (ndig == 0) return nullptr;
  // Up to 19 digits the integer m is exact; longer forms (leading zeros included) take the
  // general conversion.
  if (ndig > 19) return nullptr;
  int ex = 0;
  if (p < e && (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D')) {
    ++p;
    bool eneg = false;
    if (p < e && (*p == '-' || *p == '+')) eneg = *p++ == '-';
    if (p >= e || *p < '0' || *p > '9') return nullptr;  // an exponent needs a digit
    while (p < e && *p >= '0' && *p <= '9') {
      ex = ex * 10 + (*p - '0');
      ++p;
      if (ex > 1000) return nullptr;
    }
    if (eneg) ex = -ex;
  }
  ex -= frac;
  if constexpr (std::is_same_v<T, float>) {
    if ((m >= kMaxMantissa || ex > kMaxPow || ex < -kMaxPow) && m < (1ull << 53) && ex <= 22 && ex >= -22) {
      // Too many digits for an exact float operation: one correctly rounded double operation,
      // then to float.  Rounding twice can only go wrong when the double lands exactly half-way
      // between two floats; those few values take the general conversion.
      double d = static_cast<double>(m);
      d = ex >= 0 ? d * kPow10[ex] : d / kPow10[-ex];
      std::uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      if ((bits & 0x1FFFFFFFull) == 0x10000000ull) return nullptr;
      if (!(std::fabs(d) <= 3.4028234663852886e38)) return nullptr;
      const float r = static_cast<float>(d);
      v = neg ? -r : r;
      return p;
    }
  }
  if (m >= kMaxMantissa || ex > kMaxPow || ex < -kMaxPow) return nullptr;
  T r = static_cast<T>(m);
  if (ex >= 0) {
    r = r * static_cast<T>(kPow10[ex]);
  } else {
    r = r / static_cast<T>(kPow10[-ex]);
  }
  v = neg ? -r : r;
  return p;
}

template <typename T>
bool parse_real_fast(std::string_view tok, T& v) {
  T r{};
  const char* end = tok.data() + tok.size();
  if (scan_real_impl(tok.data(), end, r) != end) return false;
  v = r;
  return true;
}

template <typename T>
bool parse_real_impl(std::string_view tok, T& v) {
  if (parse_real_fast(tok, v)) return true;
  // The general conversion, correctly rounded for any number of digits.  The buffer is kept
  // between calls, so a long token costs no allocation after the first.
  thread_local std::string buf;
  if (!normalise_real(tok, buf)) return false;
  const char* const b = buf.data();
  const char* const e = b + buf.size();
  T out{};
  auto res = std::from_chars(b, e, out, std::chars_format::general);
  if (res.ptr != e) return false;
  if (res.ec == std::errc::result_out_of_range) {
    // Below the smallest subnormal or beyond the largest value: tell them apart.
    double d = std::strtod(b, nullptr);
    if (std::isinf(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max()))
      return false;
    if constexpr (std::is_same_v<T, float>) {
      out = std::strtof(b, nullptr);
    } else {
      out = d;
    }
  } else if (res.ec != std::errc()) {
    return false;
  }
  v = out;
  return true;
}

}  // namespace

const char* scan_real(const char* p, const char* end, float& v) { return scan_real_impl(p, end, v); }

bool parse_real_token(std::string_view tok, float& v) { return parse_real_impl(tok, v); }
bool parse_real_token(std::string_view tok, double& v) { return parse_real_impl(tok, v); }

bool MemorySource::next_line(std::string_view& line) {
  if (p_ >= end_) return false;
  const void* nl = std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_));
  const char* e = nl ? static_cast<const char*>(nl) : end_;
  std::size_t len = static_cast<std::size_t>(e - p_);
  if (len > 0 && p_[len - 1] == '\r') --len;
  line = std::string_view(p_, len);
  p_ = nl ? e + 1 : end_;
  return true;
}

bool FileSource::fill() {
  if (eof_) return false;
  // Keep the bytes not yet returned at the front; grow the buffer when they fill it (a long line).
  if (b_ > 0) {
    buf_.erase(0, b_);
    off_ += static_cast<std::int64_t>(b_);
    e_ -= b_;
    b_ = 0;
  }
  constexpr std::size_t kBlock = 256 * 1024;
  if (buf_.size() < e_ + kBlock) buf_.resize(std::max(buf_.size() * 2, e_ + kBlock));
  const std::int64_t at = off_ + static_cast<std::int64_t>(e_);
  const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(buf_.size() - e_), limit_ - at);
  if (want <= 0) {
    eof_ = true;
    return false;
  }
  for (;;) {
    const ssize_t r = ::pread(fd_, buf_.data() + e_, static_cast<std::size_t>(want), static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // The file is shorter than it was, or cannot be read further: it ends here.
      eof_ = true;
      cut_ = true;
      return false;
    }
    e_ += static_cast<std::size_t>(r);
    return true;
  }
}

bool FileSource::next_line(std::string_view& line) {
  std::size_t scanned = b_;
  for (;;) {
    const void* nl = std::memchr(buf_.data() + scanned, '\n', e_ - scanned);
    if (nl != nullptr) {
      const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data());
      std::size_t len = n - b_;
      if (len > 0 && buf_[b_ + len - 1] == '\r') --len;
      line = std::string_view(buf_.data() + b_, len);
      b_ = n + 1;
      return true;
    }
    const std::size_t held = e_ - b_;
    if (!fill()) {
      if (b_ >= e_) return false;
      std::size_t len = e_ - b_;
      if (buf_[b_ + len - 1] == '\r') --len;
      line = std::string_view(buf_.data() + b_, len);
      b_ = e_;
      return true;
    }
    scanned = b_ + held;  // fill() moved the held bytes to the front
  }
}

StreamSource::~StreamSource() { std::free(buf_); }

bool StreamSource::next_line(std::string_view& line) {
  // A prompt written before a console read must be seen before the program waits.
  if (f_ == stdin) std::fflush(stdout);
  ssize_t n = ::getline(&buf_, &cap_, f_);
  if (n < 0) return false;
  std::size_t len = static_cast<std::size_t>(n);
  if (len > 0 && buf_[len - 1] == '\n') --len;
  if (len > 0 && buf_[len - 1] == '\r') --len;
  line = std::string_view(buf_, len);
  return true;
}

ReadStatus ListReader::next_token(std::string_view& tok) {
  for (;;) {
    if (!have_line_) {
      if (!src_.next_line(line_)) return ReadStatus::end;
      pos_ = 0;
      have_line_ = true;
    }
    while (pos_ < line_.size() && is_value_separator(line_[pos_])) ++pos_;
    if (pos_ >= line_.size()) {
      have_line_ = false;  // the value continues on the next line
      continue;
    }
    std::size_t start = pos_;
    while (pos_ < line_.size() && !is_value_separator(line_[pos_])) ++pos_;
    tok = line_.substr(start, pos_ - start);
    // Keep the current line for the next value of the same read.
    return ReadStatus::ok;
  }
}

ReadStatus ListReader::read_int(std::int32_t& v) {
  std::string_view tok;
  ReadStatus s = next_token(tok);
  if (s != ReadStatus::ok) return s;
  return parse_int_token(tok, v) ? ReadStatus::ok : ReadStatus::bad;
}

ReadStatus ListReader::read_real(float& v) {
  std::string_view tok;
  ReadStatus s = next_token(tok);
  if (s != ReadStatus::ok) return s;
  return parse_real_token(tok, v) ? ReadStatus::ok : ReadStatus::bad;
}

ReadStatus ListReader::read_real(double& v) {
  std::string_view tok;
  ReadStatus s = next_token(tok);
  if (s != ReadStatus::ok) return s;
  return parse_real_token(tok, v) ? ReadStatus::ok : ReadStatus::bad;
}

ReadStatus ListReader::read_word(std::string& w) {
  std::string_view tok;
  ReadStatus s = next_token(tok);
  if (s != ReadStatus::ok) return s;
  w.assign(tok);
  return ReadStatus::ok;
}

ReadStatus ListReader::read_line(std::string& line) {
  // An edited read takes the next whole line as it stands.
  have_line_ = false;
  std::string_view l;
  if (!src_.next_line(l)) return ReadStatus::end;
  line.assign(l);
  return ReadStatus::ok;
}

ListReader& console_reader() {
  static StreamSource src(stdin);
  static ListReader reader(src);
  return reader;
}

}  // namespace flcommon
