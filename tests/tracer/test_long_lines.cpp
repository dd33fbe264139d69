// Endless lines: a field whose lines are circles never ends a half-line by itself, so only the
// call's memory bound or a cancellation ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/cancel.hpp"
#include "trace_KV/accurate.hpp"

namespace {

using tracekv::Direction;
using tracekv::HalfLineEnd;

// B = (-y, x, 0): every line is a circle about Z.
struct Circles final : tracekv::FieldSource {
  grid3d::Box b{{-10.0, -10.0, -10.0}, {10.0, 10.0, 10.0}};
  grid3d::FieldStatus field(const double p[3], double f[3]) const override {
    f[0] = -p[1];
    f[1] = p[0];
    f[2] = 0.0;
    return grid3d::FieldStatus::ok;
  }
  const grid3d::Box& box() const override { return b; }
};

tracekv::AccurateParams endless(std::uint64_t points_of_memory) {
  tracekv::AccurateParams p;
  p.max_step = 0.05;
  p.max_points = tracekv::kMaxAccuratePoints;
  p.max_length = 1.0e12;
  p.max_memory = points_of_memory * tracekv::kBytesPerPoint;
  return p;
}

std::int8_t code(HalfLineEnd e) { return static_cast<std::int8_t>(e); }

}  // namespace

// The bound ends the first line that reaches it and the call with it: the seeds after it get no
// line, the stats say why, and a line's points stay within the bound and one poll's run.
TEST(LongLines, TheMemoryBoundEndsTheCallWithItsStopReason) {
  const Circles f;
  constexpr std::int64_t kBound = 50000;
  const struct Case {
    const char* what;
    std::vector<float> seeds;
    Direction d;
    int threads;
  } cases[] = {
      {"one seed, both directions", {5.0f, 0.0f, 0.0f}, Direction::both, 1},
      {"one seed, along", {5.0f, 0.0f, 0.0f}, Direction::along, 1},
      {"three seeds on two threads", {5.0f, 0.0f, 0.0f, 3.0f, 0.0f, 0.0f, 7.0f, 0.0f, 0.0f}, Direction::both, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tracekv::AccurateStats st;
    const std::int64_t n = static_cast<std::int64_t>(c.seeds.size() / 3);
    const tracekv::Lines l = tracekv::trace_lines_accurate(f, c.seeds.data(), n, c.d, endless(kBound), c.threads, &st);
    EXPECT_TRUE(st.memory_limit);
    ASSERT_EQ(l.size(), 1);  // the first seed's circle meets the bound
    const std::size_t last = 0;
    EXPECT_TRUE(l.end_minus[last] == code(HalfLineEnd::memory_limit) ||
                l.end_plus[last] == code(HalfLineEnd::memory_limit));
    EXPECT_LE(l.point_count(), kBound + 2 * tracekv::AccurateHalfLine::kPollPoints);
    EXPECT_GT(l.point_count(), kBound / 2);
    EXPECT_EQ(tracekv::stop_code(HalfLineEnd::memory_limit), 8);
    EXPECT_STREQ(tracekv::kStopReasons[8].name, "memory_limit");
  }
  // One thread: the same line, bit for bit, on every run.
  const float seed[3] = {5.0f, 0.0f, 0.0f};
  const tracekv::Lines a = tracekv::trace_lines_accurate(f, seed, 1, Direction::both, endless(kBound), 1);
  const tracekv::Lines b = tracekv::trace_lines_accurate(f, seed, 1, Direction::both, endless(kBound), 1);
  EXPECT_EQ(a.points, b.points);
}

// Many short lines meet the bound as one long line does: the call stops once their points fill it.
TEST(LongLines, ManyShortLinesMeetTheBoundToo) {
  const Circles f;
  tracekv::AccurateParams p = endless(20000);
  p.max_points = 1000;  // each line: 1999 points, below one poll's run
  std::vector<float> seeds;
  for (int k = 0; k < 100; ++k) seeds.insert(seeds.end(), {2.0f + 0.05f * static_cast<float>(k), 0.0f, 0.0f});
  tracekv::AccurateStats st;
  const tracekv::Lines l = tracekv::trace_lines_accurate(f, seeds.data(), 100, Direction::both, p, 1, &st);
  EXPECT_TRUE(st.memory_limit);
  EXPECT_GE(l.size(), 10);
  EXPECT_LE(l.size(), 12);
  p.max_memory = 0;  // the default bound: the machine's
  const tracekv::Lines whole = tracekv::trace_lines_accurate(f, seeds.data(), 100, Direction::both, p, 1);
  EXPECT_EQ(whole.size(), 100);
}

// A cancellation requested from another thread ends one endless line within its poll, where
// without the poll the line would run on to its memory bound (tens of millions of points).
TEST(LongLines, ACancellationEndsASingleLongLine) {
  const Circles f;
  const float seed[3] = {5.0f, 0.0f, 0.0f};
  struct ClearAfter {
    ~ClearAfter() { flcommon::clear_cancel(); }
  } clear;
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    flcommon::clear_cancel();
    std::thread interrupt([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      flcommon::request_cancel();
    });
    tracekv::AccurateStats st;
    EXPECT_THROW(tracekv::trace_lines_accurate(f, seed, 1, Direction::both, endless(std::int64_t{1} << 26), threads, &st),
                 flcommon::Cancelled);
    interrupt.join();
  }
}
