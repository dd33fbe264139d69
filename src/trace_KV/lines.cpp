// Field lines as flat arrays: the container, its lengths and the stop codes of its ends.
#include "trace_KV/lines.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace tracekv {

namespace {
// Large point arrays fill huge pages: a line set of hundreds of MB is otherwise written page by
// page of 4 KB, each first write a fault into the kernel (about a tenth of a sweep's processor
// time on 80-point grids).  Only the whole huge pages inside the array are advised.
void advise_huge(const void* p, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t e = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (b < e) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}
}  // namespace

void Lines::reserve(std::int64_t lines, std::int64_t points_) {
  const auto L = static_cast<std::size_t>(std::max<std::int64_t>(lines, 0));
  const auto M = static_cast<std::size_t>(std::max<std::int64_t>(points_, 0));
  // Under a limit on the address space the bounds may not fit: the arrays then grow as they fill.
  try {
    offsets.reserve(L + 1);
    seed_index.reserve(L);
    end_minus.reserve(L);
    end_plus.reserve(L);
    lm.reserve(L);
    lp.reserve(L);
    length.reserve(L);
    if (3 * M > points.capacity()) {
      points.reserve(3 * M);
      advise_huge(points.data(), points.capacity() * sizeof(float));
    }
    if (3 * M > field.capacity()) {
      field.reserve(3 * M);
      advise_huge(field.data(), field.capacity() * sizeof(float));
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

double polyline_length(const float* xyz, std::int64_t n) {
  double sum = 0.0;
  for (std::int64_t q = 1; q < n; ++q) {
    const double dx = static_cast<double>(xyz[3 * q]) - static_cast<double>(xyz[3 * q - 3]);
    const double dy = static_cast<double>(xyz[3 * q + 1]) - static_cast<double>(xyz[3 * q - 2]);
    const double dz = static_cast<double>(xyz[3 * q + 2]) - static_cast<double>(xyz[3 * q - 1]);
    sum += std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  return sum;
}

void polyline_lengths(const float* xyz, std::int64_t points, const std::int64_t* o, std::int64_t L, double* out) {
  bool rising = o[0] == 0 && o[L] == points;
  for (std::int64_t k = 0; k < L && rising; ++k) rising = o[k + 1] >= o[k];
  if (!rising) throw std::invalid_argument("offsets must rise from 0 to the number of points");
  for (std::int64_t k = 0; k < L; ++k) out[k] = polyline_length(xyz + 3 * o[k], o[k + 1] - o[k]);
}

void Lines::append(std::int64_t seed, const float* xyz, const float* b, std::int64_t n, std::int32_t lm_,
                   std::int32_t lp_, HalfLineEnd em, HalfLineEnd ep, double arc_length) {
  length.push_back(std::isnan(arc_length) ? polyline_length(xyz, n) : arc_length);
  points.insert(points.end(), xyz, xyz + 3 * n);
  field.insert(field.end(), b, b + 3 * n);
  offsets.push_back(offsets.back() + n);
  seed_index.push_back(seed);
  end_minus.push_back(static_cast<std::int8_t>(em));
  end_plus.push_back(static_cast<std::int8_t>(ep));
  lm.push_back(lm_);
  lp.push_back(lp_);
}

void fill_lengths(Lines& lines) {
  const std::int64_t L = lines.size();
  lines.length.resize(static_cast<std::size_t>(L));
  for (std::int64_t k = 0; k < L; ++k) {
    const std::int64_t a = lines.offsets[static_cast<std::size_t>(k)];
    lines.length[static_cast<std::size_t>(k)] =
        polyline_length(lines.points.data() + 3 * a, lines.offsets[static_cast<std::size_t>(k) + 1] - a);
  }
}

const char* end_name(HalfLineEnd e) {
  const char* name = flcommon::name_in(kHalfLineEndNames, e);
  return name != nullptr ? name : "invalid";
}

std::int8_t stop_code(HalfLineEnd e) {
  if (e == HalfLineEnd::no_field_at_start) e = HalfLineEnd::not_traced;  // no points: "empty"
  for (std::int8_t c = 0; c < kStopReasonCount; ++c)
    if (kStopReasons[c].value == e) return c;
  return stop_code(HalfLineEnd::unknown);
}

HalfLineEnd end_of_stop_code(std::int8_t code) {
  if (code < 0 || code >= kStopReasonCount) return HalfLineEnd::unknown;
  return kStopReasons[code].value;
}

}  // namespace tracekv
