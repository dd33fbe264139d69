// Fortran-style formatted fields and free-layout (list-directed) lines.
//
// Fixed field Fw.d: the text of printf("%w.df") (round to nearest, ties to even on the exact binary
// value; a negative value that rounds to zero keeps its minus sign: "-0.0000"); a text longer than
// w is replaced by w asterisks.  Integer field Iw: printf("%wd"), asterisks on overflow.
// Scientific field ESw.d: printf("%w.dE") (one non-zero digit before the point, exponent E+dd);
// asterisks on overflow, and a three-digit exponent does not fit, so it overflows too.
//
// Free layout: one leading blank, then the items in order.  Texts are written as they are;
// integers right-aligned in 12 characters; 32-bit reals with 9 significant digits right-aligned in
// 16 characters, 64-bit reals with 17 significant digits in 25 characters (printf "%#.9G" and
// "%#.17G" text).  Every free-layout line of the system goes through free_line().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace flcommon {

// Append the Fw.d text of v to out.  Floats are widened exactly to double first.
void append_f(std::string& out, double v, int w, int d);
// Append the Iw text of v.
void append_i(std::string& out, long long v, int w);
// Append the ESw.d text of v.
void append_es(std::string& out, double v, int w, int d);
// Append a text left-aligned in a field of w characters (Aw): cut or padded with blanks.
void append_a(std::string& out, std::string_view s, int w);

inline std::string fmt_f(double v, int w, int d) { std::string s; append_f(s, v, w, d); return s; }
inline std::string fmt_i(long long v, int w) { std::string s; append_i(s, v, w); return s; }
inline std::string fmt_es(double v, int w, int d) { std::string s; append_es(s, v, w, d); return s; }

// Free-layout items.
void append_free_item(std::string& out, std::string_view s);
void append_free_item(std::string& out, float v);
void append_free_item(std::string& out, double v);
void append_free_item(std::string& out, long long v);

template <typename T>
void append_free(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    append_free_item(out, v);
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>) {
    append_free_item(out, static_cast<long long>(v));
  } else if constexpr (std::is_same_v<T, char>) {
    append_free_item(out, std::string_view(&v, 1));
  } else {
    append_free_item(out, std::string_view(v));
  }
}

// A free-layout line, without its line end: " " followed by the items.
template <typename... Args>
std::string free_line(const Args&... args) {
  std::string out(1, ' ');
  (append_free(out, args), ...);
  return out;
}

}  // namespace flcommon
