// SPDX-License-Identifier: MIT
#include "codec/io/workers.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace hfm {
namespace {
thread_local unsigned t_worker_count = 0;
}  // namespace

void SetThreadWorkerCount(unsigned count) { t_worker_count = count <= 64 ? count : 64; }

unsigned WorkerCount() {
  if (t_worker_count != 0) return t_worker_count;
  if (const char* forced = std::getenv("ZEP_THREADS")) {
    unsigned count = 0;
    const char* end = forced + std::strlen(forced);
    const auto [last, error] = std::from_chars(forced, end, count);
    if (error == std::errc() && last == end && count >= 1 && count <= 64) return count;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

}  // namespace hfm
