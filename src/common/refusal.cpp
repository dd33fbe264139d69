/*
 * A RefusalScope collects the stdout lines of its thread, and refuse throws them with a message as
 * a Refusal. Scopes nest through a thread-local pointer that each destructor restores.
 */
#include "common/refusal.hpp"

#include <utility>

namespace flcommon {

namespace {
thread_local RefusalScope* t_scope = nullptr;

std::string joined(const std::vector<std::string>& lines, std::string_view text) {
  std::string s;
  for (const std::string& l : lines) {
    s += l;
    s += '\n';
  }
  s += text;
  return s;
}
}  // namespace

Refusal::Refusal(std::vector<std::string> lines, std::string text, bool is_failure)
    : std::runtime_error(joined(lines, text)),
      lines_(std::move(lines)),
      text_(std::move(text)),
      is_failure_(is_failure) {}

// The new scope becomes current and remembers the outer one, so scopes must end in reverse order
// of creation.
RefusalScope::RefusalScope() : outer_(t_scope) { t_scope = this; }

RefusalScope::~RefusalScope() { t_scope = outer_; }

RefusalScope* RefusalScope::current() { return t_scope; }

std::vector<std::string> RefusalScope::take_lines() {
  std::vector<std::string> out;
  out.swap(lines_);
  return out;
}

void RefusalScope::refuse(std::string_view text, bool is_failure) {
  throw Refusal(take_lines(), std::string(text), is_failure);
}

}  // namespace flcommon
