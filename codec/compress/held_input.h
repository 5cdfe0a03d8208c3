// SPDX-License-Identifier: MIT
// A stream to compress (standard input), which both passes must read: held
// a part at a time where they can read it, in memory up to kHoldInMemory
// bytes, then in an unlinked file of $TMPDIR (or /tmp), its zeros as holes.
// One part at a time: the next overwrites it.
#ifndef ZEP_CODEC_COMPRESS_HELD_INPUT_H_
#define ZEP_CODEC_COMPRESS_HELD_INPUT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "codec/status.h"
#include "platform/file.h"

namespace hfm {

class HeldInput {
 public:
  explicit HeldInput(platform::Handle stream) : stream_(stream) {}
  ~HeldInput();
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;

  // Holds the stream's next bytes, up to `most`, in place of the part
  // before, and reads one byte further to tell whether the stream ended
  // there. `observer(bytes held)` is told after each MiB; false cancels
  // (kCancelled). A failed read gives kReadInputFailed, a file that cannot
  // be made or written kHoldFailed, both with errno.
  Outcome HoldNext(std::uint64_t most, const std::function<bool(std::uint64_t)>& observer);

  // Where the part lies, from offset 0: a regular file, with the bits of a
  // new file, which the output takes as a file's input gives them.
  platform::Handle handle() const { return held_; }
  std::uint64_t size() const { return size_; }
  // No byte follows the part.
  bool ended() const { return ended_; }

 private:
  // Moves what memory holds to a file of the scratch folder.
  Outcome MoveToDisk();

  platform::Handle stream_;
  platform::Handle held_ = platform::kInvalidHandle;
  bool on_disk_ = false;
  std::uint64_t size_ = 0;
  bool ended_ = false;
  std::optional<std::uint8_t> carried_;  // read past the part before
};

// $TMPDIR, or /tmp when it is unset or empty: where a stream is held.
std::string ScratchFolder();

}  // namespace hfm

#endif  // ZEP_CODEC_COMPRESS_HELD_INPUT_H_
