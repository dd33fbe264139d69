// Fixed-length texts: caller-provided character buffers padded with blanks.
//
// A routine that returns a text fills the caller's buffer in place: the value is cut to the
// buffer's length or padded with blanks, never resized.  A routine that declares a fixed length
// refuses a shorter buffer with require_length(), which ends the run as an argument failure.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace flcommon {

using Text = std::span<char>;

// Fill dst with src, cut or padded with blanks.
void text_assign(Text dst, std::string_view src);
// The text up to its last non-blank character.
std::string_view text_trim(std::span<const char> t);
inline std::string_view text_trim(Text t) { return text_trim(std::span<const char>(t.data(), t.size())); }
inline std::string_view text_trim(std::string_view t) { return text_trim(std::span<const char>(t.data(), t.size())); }
// The text up to its last non-blank character, as a string of its own: the way to take a name or
// a time that a routine returned in a caller's buffer, e.g. trimmed(tris) after
// cp_sunrise_sunset.  (A char array or a Text converts to the argument.)
inline std::string trimmed(std::span<const char> t) { return std::string(text_trim(t)); }
// A text of at least `declared` characters or an argument failure naming the routine.
void require_length(std::span<const char> t, std::size_t declared, std::string_view routine,
                    std::string_view argument);
inline void require_length(Text t, std::size_t declared, std::string_view routine,
                           std::string_view argument) {
  require_length(std::span<const char>(t.data(), t.size()), declared, routine, argument);
}

}  // namespace flcommon
