// SPDX-License-Identifier: MIT
// The thread count that operations see (ZEP_THREADS), set for one test.
#ifndef ZEP_TEST_SUPPORT_FORCED_THREADS_H_
#define ZEP_TEST_SUPPORT_FORCED_THREADS_H_

#include <stdlib.h>

#include <optional>
#include <string>

namespace hfm::testing {

// Sets ZEP_THREADS while it lives (nullptr leaves it alone), and puts back
// what was there.
class ForcedThreads {
 public:
  explicit ForcedThreads(const char* value) {
    if (value == nullptr) return;
    set_ = true;
    if (const char* old = getenv("ZEP_THREADS")) old_ = old;
    setenv("ZEP_THREADS", value, 1);
  }
  explicit ForcedThreads(unsigned count) : ForcedThreads(std::to_string(count).c_str()) {}
  ~ForcedThreads() {
    if (!set_) return;
    if (old_) {
      setenv("ZEP_THREADS", old_->c_str(), 1);
    } else {
      unsetenv("ZEP_THREADS");
    }
  }
  ForcedThreads(const ForcedThreads&) = delete;
  ForcedThreads& operator=(const ForcedThreads&) = delete;

 private:
  bool set_ = false;
  std::optional<std::string> old_;
};

}  // namespace hfm::testing

#endif  // ZEP_TEST_SUPPORT_FORCED_THREADS_H_
