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
