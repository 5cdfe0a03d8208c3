// SPDX-License-Identifier: MIT
#include "cli/progress.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "codec/messages.h"
#include "platform/file.h"

namespace hfm::cli {
namespace {

// Before this, a file is quick enough to need no progress line.
constexpr auto kMoment = std::chrono::milliseconds(1000);
// Least time between two draws, so at most about four a second.
constexpr auto kRedraw = std::chrono::milliseconds(250);

void WriteErr(const std::string& text) {
  // Straight to the descriptor: the line must not wait in a buffer.
  hfm::platform::Write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

Progress::Progress(bool enabled, std::string label, std::uint64_t size)
    : enabled_(enabled),
      label_(std::move(label)),
      size_(size),
      start_(Clock::now()),
      last_draw_(start_) {}

Progress::~Progress() { Clear(); }

// The share done is applied to `size`, since `done` and `total` may count in another unit. With
// done 50, total 200, size 8000000 and 2 seconds, it shows 25 % and 1.0 Mo/s.
std::string ProgressLine(std::string_view name, std::uint64_t done, std::uint64_t total,
                         std::uint64_t size, double seconds) {
  char figures[64];
  std::snprintf(figures, sizeof figures, " %3u %%  %.1f Mo/s",
                static_cast<unsigned>(done * 100 / total),
                static_cast<double>(done) / static_cast<double>(total) *
                    static_cast<double>(size != 0 ? size : total) / seconds / 1e6);
  return "\rhfm: " + hfm::Escaped(name) + ":" + figures + "\x1b[K";
}

void Progress::Update(std::uint64_t done, std::uint64_t total) {
  if (!enabled_ || total == 0) return;
  const Clock::time_point now = Clock::now();
  // The first draw waits only for kMoment; kRedraw counts once a line is on screen. This also
  // keeps `seconds` well above zero for the division.
  if (now - start_ < kMoment || (drawn_ && now - last_draw_ < kRedraw)) return;
  last_draw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  WriteErr(ProgressLine(label_, done, total, size_, seconds));
  drawn_ = true;
}

// Resetting drawn_ makes a second call, such as the destructor's, write nothing, and lets the next
// Update draw without waiting for kRedraw.
void Progress::Clear() {
  if (!drawn_) return;
  WriteErr("\r\x1b[K");
  drawn_ = false;
}

}  // namespace hfm::cli
