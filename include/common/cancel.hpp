// Cancellation of long calls.
//
// A face that can be interrupted (the Python bindings on Ctrl-C) requests cancellation; the core's
// long loops (seeds of a trace, points of a lookup, dates of a series) poll the flag between work
// items and end by throwing Cancelled, leaving nothing half-written (results are built aside and
// handed over only when complete).  The flag is process-wide: a signal reaches the whole process.
// A face clears it before it starts a call.
#pragma once

#include <stdexcept>

namespace flcommon {

void request_cancel() noexcept;
void clear_cancel() noexcept;
bool cancel_requested() noexcept;

class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("interrupted") {}
};

// Throws Cancelled when cancellation was requested.
inline void throw_if_cancelled() {
  if (cancel_requested()) throw Cancelled();
}

}  // namespace flcommon
