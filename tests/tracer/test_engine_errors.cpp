// An exception on a worker of either seed engine (a failed allocation while it traces) or from the
// consumer on the calling thread reaches the caller as that exception, with every worker stopped,
// instead of ending the process; the engines then run normally again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "../src/trace_KV/seed_engine.hpp"
#include "read_3D_grid/interpolate.hpp"
#include "read_3D_grid/sample_field.hpp"
#include "trace_KV/accurate.hpp"
#include "trace_KV/trace_lines.hpp"

namespace {

// Built once, on the first call, and shared by every run and every FailingSource below, so all of
// them trace the same dipole grid.
const grid3d::Grid& dipole() {
  static const grid3d::Grid g = grid3d::sample_grid(grid3d::SampleModel::dipole, 24, 24, 24, 0.0f, 1.0f, 1);
  return g;
}

// A consumer that fails at its third line.
struct FailingConsumer final : tracekv::LineConsumer {
  int lines = 0;
  // The counter includes the call that throws, so `lines` stays at 3 only if the engine never
  // calls the consumer again after it fails.
  void line(const tracekv::LineView&) override {
    if (++lines == 3) throw std::runtime_error("consumer full");
  }
};

struct CountingConsumer final : tracekv::LineConsumer {
  int lines = 0;
  void line(const tracekv::LineView&) override { ++lines; }
};

// The grid's cubic lookup, failing with std::bad_alloc at call `fail_at` (0: never).
struct FailingSource final : tracekv::FieldSource {
  explicit FailingSource(std::int64_t fail_at) : in(dipole(), grid3d::Method::cubic), fail_at(fail_at) {}
  grid3d::FieldStatus field(const double p[3], double b[3]) const override {
    // The counter is atomic and mutable because `field` is const and several workers may call it
    // at once. Only the call whose count equals `fail_at` throws, counted across all threads;
    // later calls pass the test and do not throw.
    if (fail_at > 0 && ++calls == fail_at) throw std::bad_alloc();
    return in.field(p, b);
  }
  const grid3d::Box& box() const override { return in.box(); }
  tracekv::InterpolatorSource in;
  std::int64_t fail_at;
  mutable std::atomic<std::int64_t> calls{0};
};

// The program's first 60 seeds.
std::vector<float> some_seeds() {
  // Keeps the first 60 seeds of three floats each.
  std::vector<float> s = tracekv::sweep_seeds();
  s.resize(3 * 60);
  return s;
}

void classic(int threads, tracekv::LineConsumer& out) {
  const std::vector<float> seeds = some_seeds();
  // A fresh TracerState for each run, so a run cut short passes nothing on to the next one.
  tracekv::TracerState st;
  tracekv::trace_seeds(dipole().store(), dipole().rint(), seeds.data(), static_cast<std::int64_t>(seeds.size() / 3),
                       tracekv::Direction::both, tracekv::TraceParams{}, threads, false, st, out);
}

void accurate(int threads, const tracekv::FieldSource& f, tracekv::LineConsumer& out) {
  const std::vector<float> seeds = some_seeds();
  tracekv::AccurateParams p;
  // Set explicitly because the accurate tracer refuses a zero max_step when it has no grid.
  p.max_step = 0.5;
  tracekv::trace_seeds_accurate(f, seeds.data(), static_cast<std::int64_t>(seeds.size() / 3),
                                tracekv::Direction::both, p, threads, out);
}

// Clears the global hook when the scope ends, even if a check fails or an exception passes, so the
// later full runs do not hit the failing seed.
struct HookOff {
  ~HookOff() { tracekv::engine::worker_hook.store(nullptr); }
};

}  // namespace

TEST(EngineErrors, AWorkersExceptionReachesTheCaller) {
  const FailingSource never(0);
  for (int threads : {1, 2, 3}) {
    {
      HookOff off;
      // The hook gets the seed index; seed 7 throws on whichever worker takes it.
      tracekv::engine::worker_hook.store([](std::int64_t s) {
        if (s == 7) throw std::bad_alloc();
      });
      CountingConsumer out;
      EXPECT_THROW(classic(threads, out), std::bad_alloc) << "classic, threads " << threads;
      // Only seeds 0 to 6 can have delivered lines before the stop.
      EXPECT_LE(out.lines, 7);
    }
    const FailingSource fails(200);
    CountingConsumer out;
    EXPECT_THROW(accurate(threads, fails, out), std::bad_alloc) << "accurate, threads " << threads;
    // Both engines run whole again.
    CountingConsumer c1, c2;
    EXPECT_NO_THROW(classic(threads, c1));
    // `never` has fail_at 0, so this run traces every seed.
    EXPECT_NO_THROW(accurate(threads, never, c2));
    EXPECT_GT(c1.lines, 3);
    EXPECT_GT(c2.lines, 3);
  }
}

TEST(EngineErrors, AConsumersExceptionReachesTheCaller) {
  const FailingSource never(0);
  for (int threads : {1, 2}) {
    const std::pair<const char*, std::function<void(tracekv::LineConsumer&)>> engines[] = {
        {"classic", [&](tracekv::LineConsumer& out) { classic(threads, out); }},
        {"accurate", [&](tracekv::LineConsumer& out) { accurate(threads, never, out); }},
    };
    for (const auto& [name, run] : engines) {
      FailingConsumer out;
      // Only runtime_error is caught here; any other exception escapes and fails the test.
      try {
        run(out);
        ADD_FAILURE() << name << ": no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "consumer full") << name;
      }
      EXPECT_EQ(out.lines, 3) << name;
    }
  }
}
