// The field lookup, vectorised: bit-identical to give_model_b.
//
// Each of the six sums of a lookup stays one sequential 32-bit sum in the visiting order (X
// outermost, Z innermost); what changes is only how the work is laid out:
//  - the weights depend on one axis index each, so they are computed once per index;
//  - the three components of a point and its data flag are one 16-byte group, and the X, Y, Z sums
//    and their weight sums run side by side in the lanes of two vector registers;
//  - a point without data contributes its weight times a zero flag, which adds exactly nothing.
#pragma once

#include <cstdint>

namespace grid3d {

void give_model_b_fast(float x, float y, float z, float& vx, float& vy, float& vz, std::int32_t& iout);

}  // namespace grid3d

namespace grid3d {

// The instruction sets the batched lookup can run on.  By default it uses the widest the processor
// has; every kernel gives the same bits, and tests and benchmarks select each in turn.
enum class LookupKernel { best, avx512, avx2, single };  // single: one lookup at a time

// Selects the batched lookup's kernel; false (setting unchanged) when the processor lacks it.
bool set_lookup_kernel(LookupKernel k);

// n independent lookups at once (points x[q], y[q], z[q]); each result is bit-identical to
// give_model_b at that point.  Lookups whose windows have the same shape are interleaved four or
// eight at a time, so that the additions of one hide the latency of another's.
void give_model_b_batch(int n, const float* x, const float* y, const float* z, float* vx, float* vy, float* vz,
                        std::int32_t* iout);

}  // namespace grid3d
