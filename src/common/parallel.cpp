/*
 * Runs work on several threads and passes on one exception. run_workers uses the calling thread
 * plus workers-1 started threads, keeps the first exception in a FirstError and rethrows it after
 * every thread has joined. parallel_chunks hands out fixed-size ranges through an atomic counter
 * and stops taking them on failure or cancel. With OrderedWindow, run_ordered lets workers claim
 * items ahead while the calling thread hands them on in index order, at most window items past the
 * last one handed on.
 */
#include "common/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/cancel.hpp"

namespace flcommon {

int resolve_threads(int threads) {
  // 0 asks for every hardware thread; hardware_concurrency may report 0, hence the floor of 1.
  if (threads < 0) throw std::invalid_argument("threads must be 0 (all cores) or more, got " + std::to_string(threads));
  if (threads > 0) return threads;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int parallel_workers(std::int64_t n, std::int64_t chunk, int threads) {
  if (chunk <= 0) throw std::invalid_argument("parallel_chunks: the chunk size must be positive");
  const int t = resolve_threads(threads);
  const std::int64_t chunks = n > 0 ? (n + chunk - 1) / chunk : 0;
  // No more workers than chunks, and at least one even when n is 0: n = 10 and chunk = 4 give 3
  // chunks, so threads = 8 yields 3 workers.
  return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(t, chunks)));
}

bool FirstError::capture() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first exception is stored. The false return tells later callers not to run on_error
  // again.
  if (error_) return false;
  error_ = std::current_exception();
  return true;
}

bool FirstError::failed() const noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<bool>(error_);
}

void FirstError::rethrow() const {
  std::exception_ptr e;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    e = error_;
  }
  if (e) std::rethrow_exception(e);
}

void run_workers(int workers, const std::function<void(int worker)>& fn, const std::function<void()>& on_error) {
  FirstError error;
  auto guarded = [&](int w) {
    try {
      fn(w);
    } catch (...) {
      // on_error runs only for the first failure, so the other workers can be told to stop once.
      if (error.capture() && on_error) on_error();
    }
  };
  std::vector<std::thread> pool;
  try {
    pool.reserve(static_cast<std::size_t>(std::max(0, workers - 1)));
    // Worker 0 is the calling thread, so only workers-1 threads are started here.
    for (int w = 1; w < workers; ++w) pool.emplace_back(guarded, w);
  } catch (...) {
    // A thread that cannot be started: the ones running stop as on any other error.
    if (error.capture() && on_error) on_error();
  }
  guarded(0);
  // Every thread is joined before the rethrow, so none outlives the locals captured by reference.
  for (std::thread& t : pool) t.join();
  error.rethrow();
}

void parallel_chunks(std::int64_t n, std::int64_t chunk, int threads, const ChunkBody& body) {
  if (n < 0) throw std::invalid_argument("parallel_chunks: the item count is negative");
  const int workers = parallel_workers(n, chunk, threads);
  // Rounded up: the last chunk may be short, since body gets min(n, a + chunk) as its end.
  const std::int64_t chunks = (n + chunk - 1) / chunk;
  std::atomic<std::int64_t> next{0};
  // The exception of the lowest failed chunk.  Chunks are taken in order and a failure stops only
  // the taking of new ones, so every chunk below it has run: the exception passed on is the same
  // for any thread count.
  std::atomic<bool> stop{false};
  std::mutex m;
  std::int64_t failed_chunk = chunks;
  std::exception_ptr error;
  run_workers(
      workers,
      [&](int w) {
        // fetch_add gives each chunk index to one worker. The loop also ends once a worker has
        // failed or cancel was requested, leaving the later chunks unrun.
        for (std::int64_t c; !stop.load(std::memory_order_relaxed) && !cancel_requested() &&
                             (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
          const std::int64_t a = c * chunk;
          try {
            body(a, std::min(n, a + chunk), w);
          } catch (...) {
            stop.store(true, std::memory_order_relaxed);
            std::lock_guard<std::mutex> lock(m);
            if (c < failed_chunk) {
              failed_chunk = c;
              error = std::current_exception();
            }
          }
        }
      },
      [&] { stop.store(true, std::memory_order_relaxed); });
  if (error) std::rethrow_exception(error);
  // A cancel without an error surfaces here, after every worker has returned.
  throw_if_cancelled();
}

OrderedWindow::OrderedWindow(std::int64_t n, std::int64_t window)
    : n_(n), window_(window), ready_(static_cast<std::size_t>(window > 0 ? window : 0), 0) {
  if (n < 0) throw std::invalid_argument("ordered engine: the item count is negative");
  if (window <= 0) throw std::invalid_argument("ordered engine: the window must hold at least one item");
}

std::pair<std::int64_t, std::int64_t> OrderedWindow::claim(std::int64_t most, bool block) {
  std::unique_lock<std::mutex> lk(m_);
  // Waits until next_ is below handed_ + window_, all items are claimed, or the run has ended.
  if (block) free_.wait(lk, [&] { return ended_.load() || next_.load() >= n_ || next_.load() < handed_ + window_; });
  const std::int64_t i = next_.load();
  if (ended_.load() || i >= n_ || i >= handed_ + window_) return {-1, -1};
  // Claims at least one item, at most `most`, and never past n or the window edge: with n = 100,
  // handed_ = 0, window 4, next 1 and most 10, the claim is [1, 4).
  const std::int64_t e = std::min({i + std::max<std::int64_t>(most, 1), n_, handed_ + window_});
  next_.store(e);
  return {i, e};
}

void OrderedWindow::publish(std::int64_t i) {
  {
    std::lock_guard<std::mutex> lk(m_);
    ready_[slot(i)] = 1;
  }
  ready_cv_.notify_all();
}

bool OrderedWindow::wait_ready(std::int64_t i) {
  std::unique_lock<std::mutex> lk(m_);
  ready_cv_.wait(lk, [&] { return ready_[slot(i)] == 1 || ended_.load(); });
  // False after end() even when the item was ready, so the hand-on loop stops.
  return ready_[slot(i)] == 1 && !ended_.load();
}

void OrderedWindow::release(std::int64_t i) {
  {
    std::lock_guard<std::mutex> lk(m_);
    ready_[slot(i)] = 0;
    // Raising handed_ moves the window edge, which the claimers waiting on free_ then see.
    handed_ = i + 1;
  }
  free_.notify_all();
}

void OrderedWindow::end() {
  {
    std::lock_guard<std::mutex> lk(m_);
    ended_.store(true);
  }
  free_.notify_all();
  ready_cv_.notify_all();
}

void run_ordered(OrderedWindow& window, int workers, const std::function<void(int worker)>& worker,
                 const std::function<void(std::int64_t item)>& hand_on) {
  if (workers < 1) throw std::invalid_argument("ordered engine: at least one worker is needed");
  // Thread 0 (the calling thread) hands on; threads 1..workers are the workers.
  run_workers(
      workers + 1,
      [&](int t) {
        // Worker indexes start at 0 for the worker callback; thread 0 hands items on in index
        // order.
        if (t > 0) return worker(t - 1);
        for (std::int64_t i = 0; i < window.items(); ++i) {
          throw_if_cancelled();
          // A worker's failure ends the call: its exception, kept first, is the one rethrown.
          if (!window.wait_ready(i)) return;
          hand_on(i);
          window.release(i);
        }
      },
      [&] { window.end(); });
}

}  // namespace flcommon
