// Long core calls end with flcommon::Cancelled, between work items, once cancellation is requested
// (a face's Ctrl-C), and run normally again once it is cleared.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/cancel.hpp"
#include "dededudo/arrays.hpp"
#include "read_3D_grid/sample_field.hpp"
#include "trace_KV/trace_lines.hpp"

namespace {

// Clears the cancellation request on leaving scope, even if the call throws something other than
// Cancelled, so later calls and tests start uncancelled.
struct ClearAfter {
  ~ClearAfter() { flcommon::clear_cancel(); }
};

}  // namespace

TEST(Cancel, LongCallsEndBetweenWorkItemsAndRunAgainOnceCleared) {
  const grid3d::Grid g = grid3d::sample_grid(grid3d::SampleModel::dipole, 12, 12, 12, 0.0f, 1.0f, 1);
  const std::vector<float> seeds = tracekv::sweep_seeds();
  // seeds holds x, y, z triples, so the seed count is a third of its length.
  const std::int64_t nseeds = static_cast<std::int64_t>(seeds.size() / 3);
  // Every per-row array below is sized from n; v and out hold three floats per row.
  const std::size_t n = 2000;
  std::vector<dededudo::Instant> dates(n, dededudo::Instant{2024, 3, 1, 0, 0, 0});
  std::vector<float> lat(n, 0.8f), lon(n, 0.1f), v(3 * n, 1.0f), out(3 * n);
  std::vector<dededudo::SunriseSunset> sun(n);
  std::vector<std::int64_t> secs(n, 1700000000);
  std::vector<dededudo::Instant> inst(n);
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"trace_lines", [&] {
         // Built inside the lambda, so each of the two runs starts from a new tracer state.
         tracekv::TracerState st;
         tracekv::trace_lines(g, seeds.data(), nseeds, tracekv::Direction::both, tracekv::TraceParams{}, 2, false, st);
       }},
      {"sweep", [&] { tracekv::sweep(g, 2); }},
      {"sunrise_sunset_many",
       [&] { dededudo::sunrise_sunset_many(dates.data(), lat.data(), lon.data(), n, 2, sun.data(), nullptr, 2); }},
      {"transform_many",
       [&] { dededudo::transform_many(v.data(), n, dates.data(), n, dededudo::Frame::gse, dededudo::Frame::gsm, out.data(), 2); }},
      {"instants_from_unix", [&] { dededudo::instants_from_unix(secs.data(), n, inst.data()); }},
  };
  for (const auto& [name, call] : calls) {
    {
      ClearAfter clear;
      // Requested before the call starts, so the call must throw Cancelled rather than finish.
      flcommon::request_cancel();
      EXPECT_THROW(call(), flcommon::Cancelled) << name;
    }
    // The inner scope's destructor has cleared the request, so the same call must now complete.
    EXPECT_NO_THROW(call()) << name;
  }
}
