// SPDX-License-Identifier: MIT
// The progress line hfm draws on a terminal while an operation runs.
#ifndef ZEP_CLI_PROGRESS_H_
#define ZEP_CLI_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace hfm::cli {

// One line on stderr, redrawn in place: percent done and MB/s of `size`
// bytes (the file's; the codec's total for a pipe), however the codec counts
// its work. Shows only after the operation has run a moment, and never when
// `enabled` is false.
// The line drawn: "\rhfm: NAME: P %  R Mo/s" and an erase to its end, NAME
// escaped as in every message. REQUIRES: total > 0, seconds > 0.
std::string ProgressLine(std::string_view name, std::uint64_t done, std::uint64_t total,
                         std::uint64_t size, double seconds);

class Progress {
 public:
  Progress(bool enabled, std::string label, std::uint64_t size);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(std::uint64_t done, std::uint64_t total);
  // Erases the line, if one was drawn.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  std::string label_;
  std::uint64_t size_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  bool drawn_ = false;
};

}  // namespace hfm::cli

#endif  // ZEP_CLI_PROGRESS_H_
