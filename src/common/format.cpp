/*
 * Appends fixed-width number and text fields to a string. A number whose printed form is wider
 * than w becomes w asterisks, and text is cut or space-padded to w. The free-form variants use
 * fixed widths of their own.
 */
#include "common/format.hpp"

#include <cstdio>

namespace flcommon {

namespace {
// A negative n marks a failed or truncated snprintf. In that case, or when the text is wider than
// w, the field is all stars: 12345 in width 3 gives "***".
void append_or_stars(std::string& out, const char* text, int n, int w) {
  if (n < 0 || n > w) {
    out.append(static_cast<std::size_t>(w), '*');
  } else {
    out.append(text, static_cast<std::size_t>(n));
  }
}
}  // namespace

void append_f(std::string& out, double v, int w, int d) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
  // snprintf returns the length it would have written, so a value too long for the buffer becomes
  // a failure rather than a read past its end.
  append_or_stars(out, buf, n >= static_cast<int>(sizeof buf) ? -1 : n, w);
}

void append_i(std::string& out, long long v, int w) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%*lld", w, v);
  append_or_stars(out, buf, n, w);
}

void append_es(std::string& out, double v, int w, int d) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, "%*.*E", w, d, v);
  if (n < 0 || n >= static_cast<int>(sizeof buf)) {
    out.append(static_cast<std::size_t>(w), '*');
    return;
  }
  // A three-digit exponent (E+100 and beyond) does not fit the field's two exponent digits.
  std::string_view t(buf, static_cast<std::size_t>(n));
  std::size_t e = t.rfind('E');
  // The count starts at 'E' and takes in the sign and the digits: "E+05" gives 4 and "E+100" gives
  // 5.
  if (e != std::string_view::npos && t.size() - e > 4) {
    out.append(static_cast<std::size_t>(w), '*');
    return;
  }
  append_or_stars(out, buf, n, w);
}

void append_a(std::string& out, std::string_view s, int w) {
  std::size_t n = static_cast<std::size_t>(w);
  if (s.size() >= n) {
    out.append(s.substr(0, n));
  } else {
    out.append(s);
    out.append(n - s.size(), ' ');
  }
}

void append_free_item(std::string& out, std::string_view s) { out.append(s); }

void append_free_item(std::string& out, float v) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%#16.9G", static_cast<double>(v));
  out.append(buf, static_cast<std::size_t>(n));
}

void append_free_item(std::string& out, double v) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%#25.17G", v);
  out.append(buf, static_cast<std::size_t>(n));
}

void append_free_item(std::string& out, long long v) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%12lld", v);
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace flcommon
