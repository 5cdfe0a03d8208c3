// SPDX-License-Identifier: MIT
#include "codec/compress/held_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "codec/compress/sizes.h"

namespace hfm {
namespace {

// Gathers the stream in pieces of 1 MiB and writes them to a single file, which HoldNext empties
// and refills for every part. Its local store passes each piece on and calls MoveToDisk ahead of
// the write that would exceed the memory limit. Once on_disk_ is set it stays set, so later parts
// go straight to the disk file. The byte read past a full part waits in carried_ and opens the
// next part.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// A short read or write can fail without setting errno; callers clear it first, so 0 here means no
// cause was given and EIO stands in.
Outcome HoldFailed(int error) { return {Status::kHoldFailed, error != 0 ? error : EIO}; }

}  // namespace

std::string ScratchFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

HeldInput::~HeldInput() {
  if (held_ > 0) platform::Close(held_);
}

// Copies by offset into a new file and replaces held_ only after the last piece, so a failure
// leaves the memory file in place.
Outcome HeldInput::MoveToDisk() {
  errno = 0;
  // Zeros held so far lie past the memory file's end until it is given its
  // size.
  if (!platform::EndSparse(held_)) return HoldFailed(errno);
  const platform::Handle disk = platform::CreateUnnamed(ScratchFolder());
  if (disk < 0) return HoldFailed(errno);
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
  for (std::uint64_t at = 0; at < size_;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size_ - at));
    errno = 0;
    if (platform::ReadAt(held_, buffer.get(), piece, static_cast<std::int64_t>(at)) !=
            static_cast<std::int64_t>(piece) ||
        platform::WriteSparse(disk, buffer.get(), piece) != static_cast<std::int64_t>(piece)) {
      // Saved first, since Close may change errno.
      const int error = errno;
      platform::Close(disk);
      return HoldFailed(error);
    }
    at += piece;
  }
  platform::SetPermissionBits(disk, platform::NewFileBits());
  platform::Close(held_);
  held_ = disk;
  on_disk_ = true;
  return {};
}

Outcome HeldInput::HoldNext(std::uint64_t most,
                            const std::function<bool(std::uint64_t)>& observer) {
  if (held_ < 0) {
    errno = 0;
    held_ = platform::CreateInMemory();
    // Without memory files, on disk from the start.
    if (held_ < 0) {
      held_ = platform::CreateUnnamed(ScratchFolder());
      if (held_ < 0) return HoldFailed(errno);
      on_disk_ = true;
    }
    platform::SetPermissionBits(held_, platform::NewFileBits());
  }
  size_ = 0;
  ended_ = false;
  errno = 0;
  // Old bytes must go before the refill: zeros are left as holes, and a hole over the previous
  // part would show its data.
  if (!platform::Truncate(held_, 0) ||
      platform::Seek(held_, 0, platform::SeekOrigin::kStart) != 0) {
    return HoldFailed(errno);
  }
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
  std::size_t filled = 0;
  if (carried_) buffer[filled++] = *carried_;
  carried_.reset();
  const auto store = [&]() -> Outcome {
    if (!on_disk_ && size_ + filled > kHoldInMemory) {
      if (const Outcome moved = MoveToDisk(); !moved.ok()) return moved;
    }
    // Zeros (a disk image's, a sparse file's) stay holes: held at no cost.
    errno = 0;
    if (platform::WriteSparse(held_, buffer.get(), filled) != static_cast<std::int64_t>(filled)) {
      return HoldFailed(errno);
    }
    size_ += filled;
    filled = 0;
    if (!observer(size_)) return {Status::kCancelled};
    return {};
  };
  // What the stream gives goes into a piece, stored once full.
  while (size_ + filled < most && !ended_) {
    // Never 0 here, so a read of 0 bytes can only mean the end. With `most` at 2.5 MiB, the third
    // piece gets 0.5 MiB of room and is stored after the loop.
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece - filled, most - size_ - filled));
    errno = 0;
    const std::int64_t got = platform::ReadSome(stream_, buffer.get() + filled, room);
    if (got < 0) return {Status::kReadInputFailed, errno};
    filled += static_cast<std::size_t>(got);
    ended_ = got == 0;
    if (filled == kPiece) {
      if (const Outcome stored = store(); !stored.ok()) return stored;
    }
  }
  if (filled != 0) {
    if (const Outcome stored = store(); !stored.ok()) return stored;
  }
  errno = 0;
  if (!platform::EndSparse(held_)) return HoldFailed(errno);
  if (ended_) return {};
  // The part is full: the stream ends here, or its next byte begins the
  // next part.
  std::uint8_t next;
  errno = 0;
  const std::int64_t got = platform::ReadSome(stream_, &next, 1);
  if (got < 0) return {Status::kReadInputFailed, errno};
  ended_ = got == 0;
  if (!ended_) carried_ = next;
  return {};
}

}  // namespace hfm
