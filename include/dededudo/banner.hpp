// The library's version and its banner.
#pragma once

#include "common/text.hpp"

namespace dededudo {

// The library's version number and date.
// Outputs: vernum = 3.3; verdat = "Nov 2021", padded with blanks to the whole text (at least 14
// characters; a shorter text is an argument failure).
void g_zorap_version_number(float& vernum, flcommon::Text verdat);

// Write the library's banner on standard output: 86 lines with the version, the revision history
// and the library's contents, each line padded with blanks to its fixed length.
void print_zorap_info();

}  // namespace dededudo
