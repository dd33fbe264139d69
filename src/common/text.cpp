/*
 * Fixed-width text fields padded with blanks: text_assign writes a string into a field, text_trim
 * reads the field back without its trailing blanks, and require_length ends the run through fail
 * when a field is shorter than its declared length.
 */
#include "common/text.hpp"

#include <algorithm>
#include <string>

#include "common/stop.hpp"

namespace flcommon {

void text_assign(Text dst, std::string_view src) {
  // A source longer than the field is cut to the field's size; a shorter one is blank-filled, so
  // "abc" into a 5-character field gives "abc  ".
  std::size_t n = std::min(dst.size(), src.size());
  std::copy_n(src.data(), n, dst.data());
  std::fill(dst.begin() + static_cast<std::ptrdiff_t>(n), dst.end(), ' ');
}

std::string_view text_trim(std::span<const char> t) {
  std::size_t n = t.size();
  while (n > 0 && t[n - 1] == ' ') --n;
  return std::string_view(t.data(), n);
}

void require_length(std::span<const char> t, std::size_t declared, std::string_view routine,
                    std::string_view argument) {
  if (t.size() < declared) {
    fail(std::string(routine) + ": text argument " + std::string(argument) + " has " +
         std::to_string(t.size()) + " characters, at least " + std::to_string(declared) +
         " required");
  }
}

}  // namespace flcommon
