// SPDX-License-Identifier: MIT
#ifndef ZEP_CODEC_SCOPE_EXIT_H_
#define ZEP_CODEC_SCOPE_EXIT_H_

#include <utility>

namespace hfm {

// Runs a callable when the scope ends, by return or by exception.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace hfm

#endif  // ZEP_CODEC_SCOPE_EXIT_H_
