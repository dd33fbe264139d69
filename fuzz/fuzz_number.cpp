// Fuzz harness of the number reader: every token that both the reader and the C library take must
// give the same value, bit for bit; the quick scanner must agree with the general parser; what the
// reader refuses must be something it is meant to refuse.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/list_read.hpp"

namespace {

[[noreturn]] void mismatch(const char* what, std::string_view tok) {
  std::fprintf(stderr, "fuzz_number: %s for token \"%.*s\"\n", what, static_cast<int>(tok.size()), tok.data());
  std::abort();
}

// A decimal form as the reader defines it: [sign] digits [. digits] [(e|E|d|D) [sign] digits],
// with at least one digit in the mantissa.
bool is_decimal_form(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t ed = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++ed;
    if (ed == 0) return false;
  }
  return i == t.size();
}

template <typename T>
bool same_bits(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void check_token(std::string_view tok) {
  std::string c(tok);
  for (char& ch : c)
    if (ch == 'd' || ch == 'D') ch = 'e';
  const bool form = is_decimal_form(tok);

  float f = 0.0f;
  const bool fok = flcommon::parse_real_token(tok, f);
  double d = 0.0;
  const bool dok = flcommon::parse_real_token(tok, d);
  errno = 0;
  const float rf = std::strtof(c.c_str(), nullptr);
  const double rd = std::strtod(c.c_str(), nullptr);
  if (fok && !form) mismatch("a token that is not a decimal form was read as a float", tok);
  if (dok && !form) mismatch("a token that is not a decimal form was read as a double", tok);
  if (form) {
    // Within range the reader must take it and agree with the C library; beyond, it refuses.
    const bool f_in = std::isfinite(rf);
    const bool d_in = std::isfinite(rd);
    if (fok != f_in) mismatch(fok ? "float beyond range read" : "float in range refused", tok);
    if (dok != d_in) mismatch(dok ? "double beyond range read" : "double in range refused", tok);
    if (fok && !same_bits(f, rf)) mismatch("float differs from strtof", tok);
    if (dok && !same_bits(d, rd)) mismatch("double differs from strtod", tok);
  }
  // The quick scanner: when it takes the whole token, the same value.
  float q = 0.0f;
  const char* end = tok.data() + tok.size();
  if (!tok.empty() && flcommon::scan_real(tok.data(), end, q) == end) {
    if (!fok || !same_bits(q, f)) mismatch("quick scanner differs from the general parser", tok);
  }
  // Integers: an optional sign and digits that fit 32 bits.
  std::int32_t iv = 0;
  const bool iok = flcommon::parse_int_token(tok, iv);
  std::size_t k = (!tok.empty() && (tok[0] == '+' || tok[0] == '-')) ? 1 : 0;
  bool int_form = k < tok.size();
  for (std::size_t n = k; n < tok.size(); ++n) int_form = int_form && tok[n] >= '0' && tok[n] <= '9';
  if (iok && !int_form) mismatch("a token that is not an integer was read as one", tok);
  if (int_form) {
    errno = 0;
    const long long r = std::strtoll(c.c_str(), nullptr, 10);
    const bool fits = errno == 0 && r >= INT32_MIN && r <= INT32_MAX;
    if (iok != fits) mismatch("integer range", tok);
    if (iok && iv != r) mismatch("integer value", tok);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // The whole input as one token, then each of its separated tokens.
  if (in.find('\0') == std::string_view::npos) check_token(in);
  std::size_t p = 0;
  while (p < in.size()) {
    while (p < in.size() && (flcommon::is_value_separator(in[p]) || in[p] == '\n' || in[p] == '\0')) ++p;
    std::size_t s = p;
    while (p < in.size() && !flcommon::is_value_separator(in[p]) && in[p] != '\n' && in[p] != '\0') ++p;
    if (p > s) check_token(in.substr(s, p - s));
  }
  return 0;
}
