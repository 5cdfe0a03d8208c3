// SPDX-License-Identifier: MIT
#include "cli/codec_settings.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "codec/huffman.h"

namespace hfm::cli {
namespace {

// The most threads the codec takes.
constexpr unsigned kMostThreads = 64;

}  // namespace

unsigned UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)));
  }
  // Reached when the affinity cannot be read. hardware_concurrency may return 0 for unknown, hence
  // the floor of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

void ApplyOptions(const Options& options, THuffman& codec) {
  codec.SetIntegrityTrailer(options.check);
  codec.SetSparseOutput(options.sparse);
  codec.SetSynchronous(options.synchronous);
  // Without -T, a ZEP_THREADS already in the environment is left as it is.
  if (options.threads) {
    const unsigned count = *options.threads == 0 ? UsableCores() : *options.threads;
    // The final 1 overwrites an inherited value; -T 200 stores "64". The environment is shared by
    // the whole process.
    setenv("ZEP_THREADS", std::to_string(std::min(count, kMostThreads)).c_str(), 1);
  }
}

}  // namespace hfm::cli
