// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "codec/io/workers.h"
#include "test_support/forced_threads.h"

namespace {

using hfm::testing::ForcedThreads;

// The whole string must be a number from 1 to 64; 0 and 65 sit just outside and fall back to the
// cores.
TEST(WorkerCountTest, FollowsTheVariableOnlyWhenItHoldsACount) {
  // hardware_concurrency() may return 0 when the count is unknown; the expected fallback is then
  // 1.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const struct {
    const char* value;
    unsigned expected;
  } cases[] = {
      {"1", 1},    {"3", 3},       {"64", 64},    {"0", cores},  {"65", cores},
      {"", cores}, {"two", cores}, {"2x", cores}, {"-1", cores}, {" 2", cores},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("ZEP_THREADS=\"") + c.value + "\"");
    // Rows expect different counts within one process, so an answer kept from the first call would
    // fail.
    ForcedThreads forced(c.value);
    EXPECT_EQ(hfm::WorkerCount(), c.expected);
  }
}

}  // namespace
