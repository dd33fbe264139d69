/*
 * stop and fail print to stderr and exit with status 0 or 1. An active RefusalScope instead throws
 * a Refusal, and an installed handler may leave by throwing, as the throwing handlers do with
 * StopSignal.
 */
#include "common/stop.hpp"

#include "common/refusal.hpp"

#include <cstdio>
#include <cstdlib>

namespace flcommon {

namespace {
StopHandler g_stop = nullptr;
ErrorHandler g_error = nullptr;
}  // namespace

StopHandler set_stop_handler(StopHandler h) {
  StopHandler old = g_stop;
  g_stop = h;
  return old;
}

ErrorHandler set_error_handler(ErrorHandler h) {
  ErrorHandler old = g_error;
  g_error = h;
  return old;
}

void stop(std::string_view text) {
  // Checked before the handler, so an active scope takes precedence over it.
  if (RefusalScope* scope = RefusalScope::current()) scope->refuse(text, false);
  if (g_stop != nullptr) g_stop(text);
  // stdout is flushed first, so its pending lines appear before the message.
  std::fflush(stdout);
  std::fprintf(stderr, "STOP %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::exit(0);
}

void fail(std::string_view message) {
  if (RefusalScope* scope = RefusalScope::current()) scope->refuse(message, true);
  if (g_error != nullptr) g_error(message);
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::exit(1);
}

void fail_allocation(std::size_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Error allocating %lu bytes", static_cast<unsigned long>(bytes));
  fail(buf);
}

void throwing_stop_handler(std::string_view text) { throw StopSignal{std::string(text), false}; }
void throwing_error_handler(std::string_view message) {
  throw StopSignal{std::string(message), true};
}

}  // namespace flcommon
