// The batched lookup's kernels: the instruction sets it can run on.
//
// Each of the six sums of a lookup stays one sequential 32-bit sum in the visiting order (X
// outermost, Z innermost); what changes is only how the work is laid out:
//  - the weights depend on one axis index each, so they are computed once per index;
//  - the three components of a point and its data flag are one 16-byte group, and the X, Y, Z sums
//    and their weight sums run side by side in the lanes of two vector registers;
//  - a point without data contributes its weight times a zero flag, which adds exactly nothing.
// The lookups themselves are declared in lookup.hpp.
#pragma once

namespace grid3d {

// By default the batched lookup uses the widest kernel the processor has; every kernel gives the
// same bits, and tests and benchmarks select each in turn.
enum class LookupKernel { best, avx512, avx2, single };  // single: one lookup at a time

// Selects the batched lookup's kernel; false (setting unchanged) when the processor lacks it.
bool set_lookup_kernel(LookupKernel k);

}  // namespace grid3d
