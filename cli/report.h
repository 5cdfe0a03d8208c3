// SPDX-License-Identifier: MIT
// What hfm shows a user besides data: names made printable, the system's
// reason for a failure in French, and the progress line.
#ifndef ZEP_CLI_REPORT_H_
#define ZEP_CLI_REPORT_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace hfm::cli {

// `name` with control characters and backslashes escaped C-style (\n, \t,
// \\, \x1b), so that one name stays on one line.
std::string Escaped(std::string_view name);

// A short French reason for the system error `error` (an errno value).
std::string SystemReason(int error);

// One line on stderr, redrawn in place: percent done and MB/s of `size`
// bytes (the file's; the codec's total for a pipe), however the codec counts
// its work. Shows only after the operation has run a moment, and never when
// `enabled` is false.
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

#endif  // ZEP_CLI_REPORT_H_
