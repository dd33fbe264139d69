// The core's one parallel loop: fixed chunks whatever the thread count, the cancellation poll
// between chunks, and a worker's exception passed to the caller once every worker has stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <functional>
#include <cstdint>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/cancel.hpp"
#include "common/parallel.hpp"

namespace {

struct ClearAfter {
  ~ClearAfter() { flcommon::clear_cancel(); }
};

}  // namespace

TEST(ParallelChunks, ChunksAreFixedAndEveryItemRunsOnceForAnyThreadCount) {
  const std::int64_t n = 1001, chunk = 64;
  std::set<std::pair<std::int64_t, std::int64_t>> first;
  for (int threads : {1, 2, 3, 8, 0}) {
    std::vector<int> hits(static_cast<std::size_t>(n), 0);
    std::set<std::pair<std::int64_t, std::int64_t>> spans;
    std::mutex m;
    const int workers = flcommon::parallel_workers(n, chunk, threads);
    std::atomic<bool> worker_in_range{true};
    flcommon::parallel_chunks(n, chunk, threads, [&](std::int64_t a, std::int64_t b, int w) {
      if (w < 0 || w >= workers) worker_in_range = false;
      for (std::int64_t i = a; i < b; ++i) ++hits[static_cast<std::size_t>(i)];
      std::lock_guard<std::mutex> lock(m);
      spans.emplace(a, b);
    });
    EXPECT_TRUE(worker_in_range) << threads;
    for (std::int64_t i = 0; i < n; ++i) ASSERT_EQ(hits[static_cast<std::size_t>(i)], 1) << "item " << i;
    EXPECT_EQ(spans.size(), 16u);
    EXPECT_EQ(*spans.rbegin(), std::make_pair(std::int64_t{960}, n));
    if (first.empty()) first = spans;
    EXPECT_EQ(spans, first) << "threads " << threads;
  }
}

TEST(ParallelChunks, WorkerCountAndArguments) {
  EXPECT_EQ(flcommon::parallel_workers(0, 10, 4), 1);
  EXPECT_EQ(flcommon::parallel_workers(25, 10, 4), 3);
  EXPECT_EQ(flcommon::parallel_workers(1000, 10, 4), 4);
  EXPECT_GE(flcommon::parallel_workers(1000, 1, 0), 1);
  EXPECT_THROW(flcommon::parallel_workers(10, 0, 1), std::invalid_argument);
  EXPECT_THROW(flcommon::parallel_chunks(10, 1, -1, [](std::int64_t, std::int64_t, int) {}), std::invalid_argument);
  EXPECT_THROW(flcommon::parallel_chunks(-1, 1, 1, [](std::int64_t, std::int64_t, int) {}), std::invalid_argument);
  int calls = 0;
  flcommon::parallel_chunks(0, 8, 4, [&](std::int64_t, std::int64_t, int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

// An exception on any worker reaches the caller (not std::terminate); of several, the one of the
// lowest chunk, so that the error named is the same for any thread count.
TEST(ParallelChunks, TheLowestChunksExceptionReachesTheCaller) {
  auto run = [&](int threads, const std::function<void(std::int64_t)>& fail) {
    flcommon::parallel_chunks(200, 10, threads, [&](std::int64_t a, std::int64_t, int) {
      if (a == 50 || a == 90) fail(a / 10);
    });
  };
  for (int threads : {1, 2, 4}) {
    try {
      run(threads, [](std::int64_t c) { throw std::invalid_argument("chunk " + std::to_string(c)); });
      ADD_FAILURE() << "no exception, threads " << threads;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "chunk 5") << threads;
    }
    EXPECT_THROW(run(threads, [](std::int64_t) { throw std::bad_alloc(); }), std::bad_alloc) << threads;
    EXPECT_THROW(run(threads, [](std::int64_t) { throw flcommon::Cancelled(); }), flcommon::Cancelled) << threads;
  }
}

TEST(ParallelChunks, AFailureStopsTheTakingOfNewChunks) {
  // Chunks after the failing one take a millisecond each, so the other worker cannot run them all
  // while the failing worker waits to be scheduled on a loaded machine (100 s of chunks).
  for (int threads : {1, 2}) {
    std::atomic<std::int64_t> ran{0};
    EXPECT_THROW(flcommon::parallel_chunks(100000, 1, threads,
                                           [&](std::int64_t a, std::int64_t, int) {
                                             ++ran;
                                             if (a == 10) throw std::runtime_error("stop");
                                             if (a > 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                           }),
                 std::runtime_error);
    if (threads == 1) {
      EXPECT_EQ(ran.load(), 11);
    }
    EXPECT_LT(ran.load(), 100000) << threads;
  }
}

TEST(ParallelChunks, CancellationIsPolledBetweenChunks) {
  ClearAfter clear;
  for (int threads : {1, 3}) {
    // Requested before the call: no chunk runs.
    flcommon::request_cancel();
    std::atomic<int> calls{0};
    EXPECT_THROW(flcommon::parallel_chunks(1000, 10, threads, [&](std::int64_t, std::int64_t, int) { ++calls; }),
                 flcommon::Cancelled);
    EXPECT_EQ(calls.load(), 0);
    flcommon::clear_cancel();
    // Requested by a chunk: the call ends after the chunks in flight.
    calls = 0;
    EXPECT_THROW(flcommon::parallel_chunks(1000, 1, threads,
                                           [&](std::int64_t a, std::int64_t, int) {
                                             ++calls;
                                             if (a == 3) flcommon::request_cancel();
                                           }),
                 flcommon::Cancelled);
    EXPECT_LT(calls.load(), 1000);
    flcommon::clear_cancel();
    EXPECT_NO_THROW(flcommon::parallel_chunks(1000, 10, threads, [](std::int64_t, std::int64_t, int) {}));
  }
}

TEST(RunWorkers, EveryWorkerRunsAndTheFirstErrorStopsTheOthers) {
  std::atomic<int> seen{0};
  flcommon::run_workers(3, [&](int w) { seen |= 1 << w; });
  EXPECT_EQ(seen.load(), 7);
  std::atomic<bool> stop{false};
  EXPECT_THROW(flcommon::run_workers(
                   2,
                   [&](int w) {
                     if (w == 1) throw std::bad_alloc();
                     while (!stop.load()) {
                     }
                   },
                   [&] { stop = true; }),
               std::bad_alloc);
}

// The ordered engine: workers claim runs of items and publish them out of order; the hand-over
// sees every item once, in item order, for any worker count and window; a worker's exception or
// the hand-over's own ends the call with that exception.
TEST(RunOrdered, ItemsAreHandedOnInOrderForAnyWorkerCountAndWindow) {
  const std::int64_t n = 500;
  for (int workers : {1, 2, 5}) {
    for (std::int64_t window : {1, 3, 64}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, window " + std::to_string(window));
      flcommon::OrderedWindow win(n, window);
      std::vector<std::int64_t> slots(static_cast<std::size_t>(window), -1);
      std::vector<std::int64_t> seen;
      flcommon::run_ordered(
          win, workers,
          [&](int) {
            for (;;) {
              const auto [a, e] = win.claim(3, true);
              if (a < 0) return;
              // publish the claimed run backwards: the hand-over must still go in order
              for (std::int64_t i = e - 1; i >= a; --i) {
                slots[win.slot(i)] = 7 * i;
                win.publish(i);
              }
            }
          },
          [&](std::int64_t i) {
            EXPECT_EQ(slots[win.slot(i)], 7 * i);
            seen.push_back(i);
          });
      ASSERT_EQ(seen.size(), static_cast<std::size_t>(n));
      for (std::int64_t i = 0; i < n; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    }
  }
}

TEST(RunOrdered, AnExceptionOnEitherSideEndsTheCall) {
  const struct Case {
    const char* what;
    std::int64_t worker_fails_at, hand_on_fails_at;
  } cases[] = {{"a worker", 40, -1}, {"the hand-over", -1, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    flcommon::OrderedWindow win(1000, 8);
    std::atomic<std::int64_t> handed{0};
    EXPECT_THROW(flcommon::run_ordered(
                     win, 2,
                     [&](int) {
                       for (std::pair<std::int64_t, std::int64_t> r; (r = win.claim(1, true)).first >= 0;) {
                         if (r.first == c.worker_fails_at) throw std::runtime_error("worker");
                         win.publish(r.first);
                       }
                     },
                     [&](std::int64_t i) {
                       if (i == c.hand_on_fails_at) throw std::runtime_error("hand-over");
                       ++handed;
                     }),
                 std::runtime_error);
    // Items below a failing worker's may still be in other workers' hands when the call ends.
    if (c.hand_on_fails_at >= 0) EXPECT_EQ(handed.load(), 40);
    EXPECT_LE(handed.load(), 40);
  }
  flcommon::OrderedWindow empty(0, 4);
  int calls = 0;
  flcommon::run_ordered(empty, 3, [&](int) { EXPECT_EQ(empty.claim(1, true).first, -1); }, [&](std::int64_t) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_THROW(flcommon::OrderedWindow(10, 0), std::invalid_argument);
}
