// The one parallel loop of the core.
//
// parallel_chunks cuts 0..n-1 into fixed chunks [c*chunk, min(n, (c+1)*chunk)) and hands them to
// `threads` workers (0: all cores; the calling thread is one of them).  The chunk boundaries do not
// depend on the thread count, so a body that writes each item from its chunk alone gives the same
// results for any count.  Between chunks the workers poll the cancellation flag; an exception thrown
// by the body on any worker (std::bad_alloc, Cancelled, std::invalid_argument, ...) stops the others
// from taking new chunks and is rethrown on the calling thread once every worker has stopped.  When
// cancellation was requested the call ends with Cancelled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace flcommon {

// The worker count for `threads`: itself when positive, all cores for 0; negative is refused.
int resolve_threads(int threads);

// The number of workers parallel_chunks(n, chunk, threads, ...) uses: 1..threads, at most one per chunk.
int parallel_workers(std::int64_t n, std::int64_t chunk, int threads);

// body(begin, end, worker): the items [begin, end) of one chunk, on worker 0..parallel_workers()-1
// (0 is the calling thread), for per-worker scratch.
using ChunkBody = std::function<void(std::int64_t begin, std::int64_t end, int worker)>;

void parallel_chunks(std::int64_t n, std::int64_t chunk, int threads, const ChunkBody& body);

// Runs fn() on `workers` threads (the calling thread is worker 0) with the same exception rule:
// the first exception is kept, `on_error` (which must not throw) is called at once so that the
// others can stop, and the exception is rethrown on the calling thread after all have joined.
// For workers that share an ordered hand-over of their own instead of fixed chunks.
void run_workers(int workers, const std::function<void(int worker)>& fn,
                 const std::function<void()>& on_error = {});

// Keeps the first exception of several threads.
class FirstError {
 public:
  // Records the current exception (call inside a catch block); true if it was the first.
  bool capture() noexcept;
  bool failed() const noexcept;
  // Rethrows the recorded exception, if any.
  void rethrow() const;

 private:
  mutable std::mutex mutex_;
  std::exception_ptr error_;
};

// The ordered engine: items 0..n-1 worked on ahead by worker threads, handed on in item order on
// the calling thread.  Both seed engines of the tracer run on it.
//
// Workers claim runs of consecutive items while the window has room (at most `window` items beyond
// the last one handed on), work on them into slots of their own choosing (slot(i) = i mod window
// is free while i is claimed), and publish each item when its slot is full; a worker may hold
// several claims at once and publish out of order.  The calling thread waits for each item in
// turn, hands it on and releases its slot.  What reaches the sink and in which order depends on
// the items alone, never on the thread count or on which worker took what: the same bits for any
// number of workers.  The memory in flight is the window's slots, whatever n is.
//
// run_ordered drives one call on run_workers' exception rule: the first exception of any thread
// (a worker's, or the hand-over's: the sink's own, Cancelled polled before each item) ends the
// call: claims fail, waiting threads wake, and it is rethrown on the calling thread once every
// worker has stopped.
class OrderedWindow {
 public:
  OrderedWindow(std::int64_t n, std::int64_t window);
  std::int64_t items() const { return n_; }
  std::int64_t window() const { return window_; }
  std::size_t slot(std::int64_t i) const { return static_cast<std::size_t>(i % window_); }

  // Claim up to `most` consecutive items: [first, end), or (-1, -1) when none can be had now (no
  // room, all claimed, or the call is ending).  block: wait for room first.
  std::pair<std::int64_t, std::int64_t> claim(std::int64_t most, bool block);
  // Whether every item has been claimed, or the call is ending.
  bool drained() const { return next_.load() >= n_ || ended_.load(); }
  bool ending() const { return ended_.load(); }
  void publish(std::int64_t i);  // a worker filled the slot of item i
  // The hand-over waits for item i; false when the call is ending instead.
  bool wait_ready(std::int64_t i);
  void release(std::int64_t i);  // item i is handed on; its slot is free
  void end();                    // the call ends: claims fail, waiting threads wake

 private:
  std::int64_t n_, window_;
  std::vector<char> ready_;  // guarded by m_
  std::atomic<std::int64_t> next_{0};
  std::atomic<bool> ended_{false};
  std::int64_t handed_ = 0;  // guarded by m_
  std::mutex m_;
  std::condition_variable free_, ready_cv_;
};

// Runs worker(w) for w = 0..workers-1 on threads of their own and, on the calling thread, for each
// item i in order: the cancellation poll, then (once item i is published) hand_on(i) and its
// release.  The exception rule is the one above.
void run_ordered(OrderedWindow& window, int workers, const std::function<void(int worker)>& worker,
                 const std::function<void(std::int64_t item)>& hand_on);

}  // namespace flcommon
