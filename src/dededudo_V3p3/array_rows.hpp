// What the array entry points share: the checks of their arguments (each names the entry and the
// row at fault), and the runs of rows over threads with the time parameters of each row's instant.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/parallel.hpp"
#include "common/refusal.hpp"
#include "dededudo/arrays.hpp"
#include "dededudo/calendar.hpp"
#include "dededudo/frames.hpp"
#include "time_param_core.hpp"
#include "calendar_core.hpp"

namespace dededudo::array_detail {

// ---- Checks (array_checks.cpp) --------------------------------------------------------------

[[noreturn]] void bad(const char* entry, const std::string& what);
void require_pointer(const char* entry, const void* p, std::size_t n, const char* name);
void check_frame(const char* entry, Frame f, const char* which);
// Every value of the n rows of k floats finite; the message names the row (and the column).
void check_finite(const char* entry, const float* a, std::size_t n, std::size_t k, const char* name);
// Latitudes within -pi/2..pi/2 and longitudes within -2 pi..2 pi, in radians.
void check_places(const char* entry, const float* lat, const float* lon, std::size_t n);
void check_instants(const char* entry, const Instant* t, std::size_t nt, std::size_t n);

// ---- Threads ------------------------------------------------------------------------------

// body(b, e) over [0, n) in pieces of min_rows rows on up to `threads` workers (the core's parallel
// loop: a poll of the cancellation flag between pieces, the exception of the lowest piece passed
// on, so that a bad row is named the same for any thread count), each piece under its own
// flcommon::RefusalScope.
template <typename Body>
void parallel_rows(std::size_t n, int threads, std::size_t min_rows, Body body) {
  const std::int64_t piece = static_cast<std::int64_t>(std::max<std::size_t>(1, min_rows));
  flcommon::parallel_chunks(static_cast<std::int64_t>(n), piece, std::max(threads, 0),
                            [&body](std::int64_t b, std::int64_t e, int) {
                              flcommon::RefusalScope capture;
                              body(static_cast<std::size_t>(b), static_cast<std::size_t>(e));
                            });
}

constexpr std::size_t kVectorBlock = 1 << 14;  // rows per thread at least, for cheap rows
constexpr std::size_t kInstantBlock = 256;     // rows per thread at least, one instant each

// The time parameters of the instant of row i, computed once per run of equal instants.
class InstantCursor {
 public:
  InstantCursor(const Instant* t, std::size_t nt, const TimeParams* shared)
      : t_(t), nt_(nt), shared_(shared) {}
  const TimeParams& at(std::size_t i) {
    if (nt_ == 1) return *shared_;
    if (!have_ || !(t_[i] == last_)) {
      last_ = t_[i];
      p_ = compute(last_);
      have_ = true;
    }
    return p_;
  }
  static TimeParams compute(const Instant& t) {
    TimeParams p{};
    const int check = fill_time_params(p, t.year, day_of_year(t.year, t.month, t.day), t.hour,
                                       t.minute, t.second);
    if (check != 0) throw flcommon::Refusal({}, time_param_check_text(check), false);
    return p;
  }

 private:
  const Instant* t_;
  std::size_t nt_;
  const TimeParams* shared_;
  Instant last_{};
  TimeParams p_{};
  bool have_ = false;
};

// Rows of k floats in, rows of m floats out, by a per-row body after the checks.
template <typename Row>
void rows(std::size_t n, int threads, Row row) {
  parallel_rows(n, threads, kVectorBlock, [&row](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) row(i);
  });
}

// Time parameters for every row (nt = 1: once, before the threads start).
template <typename Row>
void rows_at_instants(std::size_t n, const Instant* t, std::size_t nt, int threads, Row row) {
  TimeParams shared{};
  if (nt == 1 && n > 0) shared = InstantCursor::compute(t[0]);
  parallel_rows(n, threads, nt == 1 ? kVectorBlock : kInstantBlock,
                [&](std::size_t b, std::size_t e) {
                  InstantCursor cursor(t, nt, &shared);
                  for (std::size_t i = b; i < e; ++i) row(i, cursor.at(i));
                });
}

}  // namespace dededudo::array_detail
