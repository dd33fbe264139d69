// The tracer's classic face: one half-line, one step, the right-hand side, as the program's
// routines were given.  They use the plain field lookup on the shared grid record (give_model_b)
// and keep the scale factor ds3 in the shared record epoch1; each is a few lines over the tracer's
// parts (tracer_core.hpp).  The seed engine (trace_lines.hpp) is the core's way to trace.
#pragma once

#include <cstdint>
#include <span>

#include "trace_KV/epoch.hpp"
#include "trace_KV/tracer_core.hpp"

namespace tracekv {

// One half-line from (xi, yi, zi); dir +1 runs against the field vector, -1 along it; r0 is the
// inner radius (RE).  xx, yy, zz (at least 1000 elements each) receive l <= 999 points, the start
// point first; l = 0 when the start point has no field.  Elements beyond l are left as they were.
// Buffers shorter than 1000 elements end the run with a failure.
void trace_kv(float xi, float yi, float zi, float dir, float r0, std::span<float> xx,
              std::span<float> yy, std::span<float> zz, std::int32_t& l);

// One adaptive step (tolerance errin) from (x, y, z) with step ds; iout = 1 when the field is not
// available at a stage point (point unchanged).
void step_kv(float& x, float& y, float& z, float& ds, float errin, std::int32_t& iout);

// Scaled unit field vector ds3 * B / |B| at (x, y, z); iout = 1 (r untouched) where the field is
// not available or is the zero vector.
void rhand_kv(float x, float y, float z, float& r1, float& r2, float& r3, std::int32_t& iout);

}  // namespace tracekv
