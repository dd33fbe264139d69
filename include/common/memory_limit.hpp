// The memory this process may use, to refuse early what cannot be held.
#pragma once

#include <cstdint>

namespace flcommon {

// The smallest of: the physical memory, the memory limit of the process's control group (v2
// memory.max or v1 memory.limit_in_bytes, of its own group and every group above it) and the
// address-space and data-segment limits (RLIMIT_AS, RLIMIT_DATA).  UINT64_MAX when none is known.
std::uint64_t usable_memory_bytes();

}  // namespace flcommon
