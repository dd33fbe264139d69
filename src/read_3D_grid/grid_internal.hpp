// Internal helpers of the gridded field model.
#pragma once

#include <cstddef>

namespace grid3d {

// Zeroed allocation; a failure throws GridError(allocation) "Error allocating %lu bytes".
void* grid_alloc_zeroed(std::size_t count, std::size_t size);
// Release what grid_alloc_zeroed gave (nullptr: nothing).
void grid_free(void* p);

template <typename T>
T* grid_alloc(std::size_t count) {
  return static_cast<T*>(grid_alloc_zeroed(count, sizeof(T)));
}

}  // namespace grid3d
