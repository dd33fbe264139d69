// Stop and error conventions shared by every unit.
//
// A "stop" ends the run normally: standard output is flushed, "STOP <text>" and a line end go to
// standard error, and the process exits with status 0.  A "failure" (a file that cannot be opened,
// an unreadable answer, end of input, a failed allocation, a text argument shorter than declared)
// prints one line on standard error and exits with status 1.
//
// Both go through a replaceable handler so that an embedding program or a test can intercept
// them (for example with a handler that throws).  A RefusalScope (common/refusal.hpp) on the
// calling thread comes first: it turns both into a flcommon::Refusal exception.  A handler that returns is followed by the
// default action, so neither call ever returns to its caller.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace flcommon {

using StopHandler = void (*)(std::string_view text);
using ErrorHandler = void (*)(std::string_view message);

// Install a handler; returns the previous one.  nullptr restores the default.
StopHandler set_stop_handler(StopHandler h);
ErrorHandler set_error_handler(ErrorHandler h);

// Normal end of the run with a stop text (status 0).
[[noreturn]] void stop(std::string_view text);

// Failure: one line on standard error, status 1.
[[noreturn]] void fail(std::string_view message);

// "Error allocating %lu bytes" failure.
[[noreturn]] void fail_allocation(std::size_t bytes);

// Exception type thrown by the test handlers below.
struct StopSignal {
  std::string text;
  bool is_error;  // false: stop (status 0); true: failure (non-zero status)
};

// Handlers that throw StopSignal, for tests and embedding programs.
void throwing_stop_handler(std::string_view text);
void throwing_error_handler(std::string_view message);

}  // namespace flcommon
