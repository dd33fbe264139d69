// Diagnostic lines and stops of the library, printed or captured per thread.
#include "diag.hpp"

#include <utility>

#include "common/channels.hpp"
#include "common/stop.hpp"
#include "dededudo/refusal.hpp"

namespace dededudo {

namespace {
// Innermost capture still alive on this thread, or null; while it is null, lines are printed and
// stops end the run.
thread_local RefusalCapture* t_capture = nullptr;

// Builds the Refusal message from each line plus a newline, then the stop text, so lines {"a",
// "b"} with text "t" give "a\nb\nt".
std::string joined(const std::vector<std::string>& lines, const std::string& text) {
  std::string s;
  for (const std::string& l : lines) {
    s += l;
    s += '\n';
  }
  s += text;
  return s;
}
}  // namespace

Refusal::Refusal(std::vector<std::string> lines, std::string text)
    : std::runtime_error(joined(lines, text)), lines_(std::move(lines)), text_(std::move(text)) {}

// Captures nest: each one restores the capture it hid when it is destroyed, so they must end in
// the reverse order of their creation.
RefusalCapture::RefusalCapture() : outer_(t_capture) { t_capture = this; }
RefusalCapture::~RefusalCapture() { t_capture = outer_; }

void diag_line_captured(RefusalCapture& c, std::string_view line) { c.lines_.emplace_back(line); }

void diag_line(std::string_view line) {
  if (t_capture != nullptr) {
    diag_line_captured(*t_capture, line);
  } else {
    flcommon::print_line(line);
  }
}

void diag_stop(std::string_view text) {
  // The Refusal carries the lines gathered so far and the stop text.
  if (t_capture != nullptr) throw Refusal(t_capture->lines(), std::string(text));
  flcommon::stop(text);
}

}  // namespace dededudo
