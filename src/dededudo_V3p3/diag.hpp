// The library's diagnostic output: one line on standard output, or the stop of a refusal.
// Printed and ending the run by default; kept and thrown as dededudo::Refusal while a
// RefusalCapture is alive on the calling thread (dededudo/refusal.hpp).
#pragma once

#include <string_view>

namespace dededudo {

void diag_line(std::string_view line);
[[noreturn]] void diag_stop(std::string_view text);

}  // namespace dededudo
