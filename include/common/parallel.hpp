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

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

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

}  // namespace flcommon
