// The program's sweep over the tracer's seed engine, and the sweep's progress lines.
#pragma once

#include <cstdint>
#include <cstdio>

#include "trace_KV/trace_lines.hpp"

namespace flxz {

// The "Yi=" and "ir=" lines due before this start point.
void progress_lines(const tracekv::SweepSeed& s);

// The sweep with `threads` trace workers (0: all cores) on the shared grid record and radius, the
// step factor carried from and back to the shared epoch record; output identical to the plain
// sweep.
std::int32_t sweep_parallel(std::FILE* out, float r0, int threads);

// Half-lines that the last parallel sweep traced again because their probe differed.
std::int64_t& last_sweep_retraced();
// Field lookups that the last parallel sweep's workers made.
std::int64_t& last_sweep_lookups();

}  // namespace flxz
