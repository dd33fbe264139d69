// Library refusals as C++ exceptions, for callers that must not print or end the process.
//
// Every diagnostic of the coordinate library goes through one pair of calls: a line written on
// standard output, then (for a refusal) the stop with its text.  By default the line is printed
// and the stop ends the run.  While a RefusalCapture is alive on a thread, the library's lines
// written by that thread are kept in the capture instead of being printed, and a stop throws
// dededudo::Refusal carrying those lines and the stop text; the process goes on.  Other threads
// are not affected.  Lines kept by a capture that ends without a refusal (warnings) are dropped
// with it; lines() shows them while it is alive.
//
// The array entry points (arrays.hpp) and the value forms (time_params, ...) open their own
// capture, so a caller of those never needs one.
#pragma once

#include <stdexcept>
#include <string_view>
#include <string>
#include <vector>

namespace dededudo {

// A refusal of the library: what() is every captured line followed by a line end, then the stop
// text.
class Refusal : public std::runtime_error {
 public:
  Refusal(std::vector<std::string> lines, std::string text);
  const std::vector<std::string>& lines() const { return lines_; }
  const std::string& text() const { return text_; }

 private:
  std::vector<std::string> lines_;
  std::string text_;
};

// Capture of the library's diagnostics on the current thread for the life of the object.
// Captures nest: the innermost one alive takes the lines.
class RefusalCapture {
 public:
  RefusalCapture();
  ~RefusalCapture();
  RefusalCapture(const RefusalCapture&) = delete;
  RefusalCapture& operator=(const RefusalCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

 private:
  friend void diag_line_captured(RefusalCapture&, std::string_view);
  std::vector<std::string> lines_;
  RefusalCapture* outer_;
};

}  // namespace dededudo
