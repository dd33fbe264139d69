// The value conversion shared by the fill from a file's arrays and the checks of its axes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "read_3D_grid/grid_fill.hpp"

namespace grid3d::fill_detail {

// Bytes of one value of type t.
std::size_t type_size(FillSource::Type t);

// count points of per_point values (f32 or f64, swapped or not) to floats, value c of point q into
// out[c][at + q], scaled by factor when it is not 1; step: bytes from one value to the next.
void convert(FillSource::Type t, bool swap, const char* in, std::size_t count, float* const out[],
             std::size_t per_point, std::size_t at, double factor, std::ptrdiff_t step);

// This machine's float vectors (x, y, z per point) split into three arrays.
void split_vectors(const float* in, std::size_t n, float* x, float* y, float* z);

// The byte order of n values of `size` bytes (4 or 8) at p reversed in place.
void swap_bytes(char* p, std::size_t n, std::size_t size);

// Points per chunk of a read from a file (1 MB of 32-bit values): small enough to stay in the cache
// between the read and the check, large enough that a read costs little more than its bytes.
constexpr std::int64_t kReadPoints = 1 << 18;

}  // namespace grid3d::fill_detail
