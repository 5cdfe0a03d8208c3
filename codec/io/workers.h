// SPDX-License-Identifier: MIT
// The threads an operation on a large file runs on: how many, and the crew
// that shares a pass's work among them.
#ifndef ZEP_CODEC_IO_WORKERS_H_
#define ZEP_CODEC_IO_WORKERS_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace hfm {

// The threads an operation runs on: `wanted` when not 0 (64 at most; a
// THuffman's SetThreads), else ZEP_THREADS when it holds a count from 1 to
// 64 (to measure one thread against several), else AllowedCores(). Callers
// use fewer where the work has fewer parts.
unsigned WorkerCount(unsigned wanted = 0);

// The cores this process may run on: its CPU affinity (taskset, a
// container's cpuset), fewer under a cgroup's CPU quota, rounded up. Never
// below 1.
unsigned AllowedCores();

// The cores that a cgroup's cpu.max line ("QUOTA PERIOD", or "max PERIOD"
// for none) allows, rounded up; 0 for no quota or a line it cannot read.
unsigned CoresOfQuota(std::string_view cpu_max);

// Calls `prepare` once, on the caller's thread, before the first crew of
// the process starts a thread of its own: a program that must reach every
// thread (hfm, on a signal) sets up there what that takes, and a run that
// starts no thread pays nothing. Null, the default, calls nothing. Set it
// before any operation.
void SetBeforeFirstThread(void (*prepare)());
void BeforeFirstThread();

// The threads of one pass besides the caller's, and what they share: the
// next piece of work to take, the bytes done (which the caller tells its observer), and the
// order to stop. Helpers never wait, so joining takes at most a piece.
class Crew {
 public:
  Crew() = default;
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew() {
    Stop();
    for (std::thread& thread : threads_) thread.join();
  }

  // Runs work(1) to work(helpers) on threads of their own; fewer when the
  // system will not start more (the caller's share then grows).
  template <class F>
  void Start(unsigned helpers, const F& work) {
    if (helpers == 0) return;
    BeforeFirstThread();
    threads_.reserve(helpers);
    for (unsigned i = 1; i <= helpers; ++i) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++running_;
      }
      try {
        threads_.emplace_back([this, work, i] {
          work(i);
          const std::lock_guard<std::mutex> lock(mutex_);
          --running_;
          changed_.notify_all();
        });
      } catch (const std::system_error&) {
        const std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        break;
      }
    }
  }

  std::size_t Take() { return next_.fetch_add(1); }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  void Stop() { stop_.store(true, std::memory_order_relaxed); }
  std::uint64_t done() const { return done_.load(); }

  void Tick(std::uint64_t bytes) {
    done_.fetch_add(bytes);
    const std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  }

  // Waits until the bytes done differ from `seen`, then updates it; false
  // once every helper has finished and nothing more is to be seen.
  bool Wait(std::uint64_t& seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return running_ == 0 || done_.load() != seen; });
    const std::uint64_t now = done_.load();
    if (now == seen) return false;
    seen = now;
    return true;
  }

  void Join() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  // Runs work(0) on this thread and work(1) to work(helpers) on threads of
  // their own, then tells relay(bytes done) each change until every helper
  // has finished. Once `cancelled` is set, by the work or because relay
  // said false, the crew stops.
  template <class F, class R>
  void Run(unsigned helpers, const F& work, bool& cancelled, const R& relay) {
    Start(helpers, work);
    work(0);
    for (std::uint64_t seen = done(); Wait(seen);) {
      if (!cancelled && !relay(seen)) {
        cancelled = true;
        Stop();
      }
    }
    Join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned running_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace hfm

#endif  // ZEP_CODEC_IO_WORKERS_H_
