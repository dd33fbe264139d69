// Refusals as exceptions, for embedding programs.
//
// By default a library routine that meets a value it cannot use prints its diagnostic lines on
// standard output and ends the process (a stop, status 0, or a failure, status 1).  A program that
// embeds the library (a Python module, a server, a batch job) cannot let a bad value end it.  For
// the life of a RefusalScope on a thread:
//   - every line that this thread writes to standard output (channel 6) is kept by the scope
//     instead of being printed;
//   - a stop or a failure on this thread throws flcommon::Refusal carrying those lines and the
//     stop or failure text, instead of ending the process.
// Other threads are not affected.  Scopes nest: the innermost one on a thread is in force.  Lines
// kept by a scope that ends without a refusal are available from lines() until then and are
// otherwise dropped (they are the console text of calls that went well, such as a warning).
//
//   try {
//     flcommon::RefusalScope scope;
//     dededudo::cp_time_param(1900, 1, 1, 0, 0, 0);
//   } catch (const flcommon::Refusal& r) {
//     // r.what(): the diagnostic lines and the stop text, one per line
//   }
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace flcommon {

class Refusal : public std::runtime_error {
 public:
  Refusal(std::vector<std::string> lines, std::string text, bool is_failure);
  // The lines the routine wrote before it refused (without line ends).
  const std::vector<std::string>& lines() const { return lines_; }
  // The stop text (is_failure false) or the failure message (is_failure true).
  const std::string& text() const { return text_; }
  bool is_failure() const { return is_failure_; }

 private:
  std::vector<std::string> lines_;
  std::string text_;
  bool is_failure_;
};

class RefusalScope {
 public:
  RefusalScope();
  ~RefusalScope();
  RefusalScope(const RefusalScope&) = delete;
  RefusalScope& operator=(const RefusalScope&) = delete;

  // Lines written to standard output on this thread since the scope began (or since take_lines).
  const std::vector<std::string>& lines() const { return lines_; }
  std::vector<std::string> take_lines();

  // The innermost scope of the calling thread, or nullptr.
  static RefusalScope* current();
  // Used by the console writer and by stop()/fail(): keep a line / throw the refusal.
  void keep_line(std::string_view line) { lines_.emplace_back(line); }
  [[noreturn]] void refuse(std::string_view text, bool is_failure);

 private:
  RefusalScope* outer_;
  std::vector<std::string> lines_;
};

}  // namespace flcommon
