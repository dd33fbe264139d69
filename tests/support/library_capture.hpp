// Runs a library call with its console lines captured and its stop intercepted, so that a test
// can check both the printed diagnostics and the stop text of a refusal.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

#include "common/channels.hpp"
#include "common/stop.hpp"

namespace fltest {

// Standard output (channel 6) sent to a temporary file for the life of the object; text() reads
// back everything written so far.  For tests that check printed lines around calls of their own.
struct StdoutCapture {
  std::FILE* tmp = std::tmpfile();
  StdoutCapture() { flcommon::channel_bind(flcommon::kStdout, tmp); }
  ~StdoutCapture() {
    flcommon::channel_close(flcommon::kStdout);
    std::fclose(tmp);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  std::string text() {
    std::string out;
    std::fflush(tmp);
    std::rewind(tmp);
    for (int c; (c = std::fgetc(tmp)) != EOF;) out.push_back(static_cast<char>(c));
    return out;
  }
};

struct Outcome {
  std::string printed;    // everything written on channel 6
  bool stopped = false;   // the call ended with a stop
  bool failed = false;    // the call ended with a failure (non-zero exit)
  std::string stop_text;  // the stop or failure text
};

template <typename F>
Outcome capture(F&& call) {
  Outcome o;
  std::FILE* tmp = std::tmpfile();
  flcommon::channel_bind(flcommon::kStdout, tmp);
  const flcommon::StopHandler old_stop = flcommon::set_stop_handler(flcommon::throwing_stop_handler);
  const flcommon::ErrorHandler old_error =
      flcommon::set_error_handler(flcommon::throwing_error_handler);
  try {
    std::forward<F>(call)();
  } catch (const flcommon::StopSignal& s) {
    (s.is_error ? o.failed : o.stopped) = true;
    o.stop_text = s.text;
  }
  flcommon::set_stop_handler(old_stop);
  flcommon::set_error_handler(old_error);
  flcommon::channel_close(flcommon::kStdout);  // back to the process's standard output
  std::fflush(tmp);
  std::rewind(tmp);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) o.printed.append(buf, n);
  std::fclose(tmp);
  return o;
}

}  // namespace fltest
