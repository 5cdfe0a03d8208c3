// SPDX-License-Identifier: MIT
#include "codec/threads.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <thread>

namespace {

// Sets ZEP_THREADS for one test and puts back what was there.
class ForcedThreads {
 public:
  explicit ForcedThreads(const char* value) {
    if (const char* old = getenv("ZEP_THREADS")) old_ = old;
    setenv("ZEP_THREADS", value, 1);
  }
  ~ForcedThreads() {
    if (old_) {
      setenv("ZEP_THREADS", old_->c_str(), 1);
    } else {
      unsetenv("ZEP_THREADS");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(WorkerCountTest, FollowsTheVariableOnlyWhenItHoldsACount) {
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
    ForcedThreads forced(c.value);
    EXPECT_EQ(hfm::WorkerCount(), c.expected);
  }
}

}  // namespace
