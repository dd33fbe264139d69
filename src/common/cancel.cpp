/*
 * Keeps one process-wide cancel flag that any thread may set, clear or poll; relaxed ordering
 * means it orders no other data.
 */
#include "common/cancel.hpp"

#include <atomic>

namespace flcommon {

namespace {
std::atomic<bool> g_cancel{false};
}  // namespace

void request_cancel() noexcept { g_cancel.store(true, std::memory_order_relaxed); }
void clear_cancel() noexcept { g_cancel.store(false, std::memory_order_relaxed); }
bool cancel_requested() noexcept { return g_cancel.load(std::memory_order_relaxed); }

}  // namespace flcommon
