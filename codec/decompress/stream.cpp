// SPDX-License-Identifier: MIT
#include "codec/decompress/stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "codec/decompress/on_threads.h"
#include "codec/decompress/sizes.h"
#include "codec/decompress/table_decoder.h"
#include "codec/format/header.h"
#include "codec/format/trailer.h"
#include "codec/io/page_advice.h"
#include "codec/io/workers.h"

namespace hfm {

Outcome CompressedInput::Start() {
  started_ = true;
  errno = 0;
  // A pipe or a device (/dev/zero) has no size to ask: it is read to its
  // end, as it comes.
  pipe_ = !platform::IsRegularFile(input_);
  const std::int64_t size = pipe_ ? 0 : platform::Seek(input_, 0, platform::SeekOrigin::kEnd);
  if (size < 0) return {Status::kReadCompressedFailed, errno};
  file_size_ = pipe_ ? 0 : static_cast<std::uint64_t>(size);
  // A small file whole, and a byte; else pieces, with room before them for
  // the bytes of a code that the piece before cut.
  static_assert(kMaxParsedHeaderSize <= kLoadPiece);
  room_ = !pipe_ && file_size_ <= kLoadPiece ? static_cast<std::size_t>(file_size_) + 1
                                             : kLoadPiece + kCarryRoom;
  buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(room_);
  return {};
}

Outcome CompressedInput::Load(std::uint64_t at, std::size_t want) {
  if (!started_) {
    if (const Outcome started = Start(); !started.ok()) return started;
  }
  if (!pipe_) {
    const std::uint64_t wanted = std::min<std::uint64_t>(at < file_size_ ? file_size_ - at : 0,
                                                         std::min<std::size_t>(room_, kLoadPiece));
    if (at == 0) PrefaultPages(buffer_.get(), static_cast<std::size_t>(wanted));
    errno = 0;
    if (platform::Seek(input_, static_cast<std::int64_t>(at), platform::SeekOrigin::kStart) !=
            static_cast<std::int64_t>(at) ||
        platform::Read(input_, buffer_.get(), wanted) != static_cast<std::int64_t>(wanted)) {
      return {Status::kReadCompressedFailed, errno};
    }
    base_ = at;
    filled_ = static_cast<std::size_t>(wanted);
    return {};
  }
  // A pipe: the bytes kept from `at` on, then more, skipping what lies
  // before `at`.
  if (at < base_ + filled_) {
    const std::size_t drop = static_cast<std::size_t>(at - base_);
    std::memmove(buffer_.get(), buffer_.get() + drop, filled_ - drop);
    filled_ -= drop;
  } else {
    std::uint64_t skip = at - (base_ + filled_);
    filled_ = 0;
    while (skip != 0 && !exhausted()) {
      std::size_t got = 0;
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(skip, kLoadPiece));
      if (!ReadOn(buffer_.get(), count, got)) return {Status::kReadCompressedFailed, errno};
      skip -= got;
    }
  }
  base_ = at;
  want = std::min(want, kLoadPiece);
  while (filled_ < want && !exhausted()) {
    std::size_t got = 0;
    if (!ReadAvailable(buffer_.get() + filled_, kLoadPiece - filled_, got)) {
      return {Status::kReadCompressedFailed, errno};
    }
    filled_ += got;
  }
  return {};
}

bool CompressedInput::ReadAvailable(std::uint8_t* to, std::size_t count, std::size_t& got) {
  if (held_at_ < held_.size()) {
    got = std::min(count, held_.size() - held_at_);
    std::memcpy(to, held_.data() + held_at_, got);
    held_at_ += got;
    return true;
  }
  errno = 0;
  const std::int64_t n = platform::ReadSome(input_, to, count);
  if (n < 0) return false;
  got = static_cast<std::size_t>(n);
  read_ += got;
  if (got == 0) ended_ = true;
  return true;
}

bool CompressedInput::ReadOn(std::uint8_t* to, std::size_t count, std::size_t& got) {
  const std::size_t held = std::min(count, held_.size() - held_at_);
  if (held != 0) std::memcpy(to, held_.data() + held_at_, held);
  held_at_ += held;
  got = held;
  if (held == count) return true;
  errno = 0;
  const std::int64_t n = platform::Read(input_, to + held, count - held);
  if (n < 0 || (static_cast<std::size_t>(n) < count - held && (!pipe_ || errno != 0))) {
    return false;
  }
  got += static_cast<std::size_t>(n);
  read_ += static_cast<std::size_t>(n);
  if (got < count) ended_ = true;
  return true;
}

bool CompressedInput::ReadAt(std::uint8_t* to, std::size_t count, std::uint64_t at) const {
  errno = 0;
  return !pipe_ && platform::ReadAt(input_, to, count, static_cast<std::int64_t>(at)) ==
                       static_cast<std::int64_t>(count);
}

namespace {

// One stream's decoding: where the reading stands, and what was restored.
class Decoding {
 public:
  Decoding(const StreamJob& job, CompressedInput& input)
      : job_(job),
        in_(input),
        start_(input.at()),
        buffer_(input.data()),
        known_(input.size_known()),
        rest_(known_ ? input.rest() : 0),
        // The decoder bounds the restored bytes by 8 per stream byte. With
        // the size unknown, it is told at least OriginalSize bytes, which
        // bound nothing, and the pipe's end does the bounding.
        stream_size_(
            known_ ? (rest_ > job.header_size ? rest_ - job.header_size : 0)
                   : std::max<std::uint64_t>(job.original_size, input.size() - job.header_size)),
        loaded_(input.size()),
        at_end_(known_ && loaded_ == rest_),
        piece_(stream_size_ != 0 ? buffer_ + job.header_size : nullptr),
        piece_size_(stream_size_ != 0 ? loaded_ - job.header_size : 0) {}

  Outcome Run(StreamEnd& end) {
    // A large file of a tree that no bit leaves: decoded by every core.
    // The thread count only then: asking the system costs system calls.
    // A pipe's stream is as long as its codes say, about.
    const std::uint64_t size = known_ ? stream_size_ : EstimatedStreamSize();
    const bool on_threads = ThreadsPay(job_.root, job_.single_value, size, job_.original_size);
    const unsigned threads = on_threads ? WorkerCount(job_.threads) : 1;
    const Outcome outcome = threads > 1 ? OnThreads(threads, size) : Alone();
    end.restored = restored_;
    end.end_bit = end_bit_;
    end.data_hash = hasher_.Finish();
    // A decoder that was never told of progress tells it once.
    if (outcome.ok() && !told_ && !Tell(restored_)) return {Status::kCancelled};
    return outcome;
  }

 private:
  // Reads up to `count` bytes at `at`; false after a failure. Only a pipe
  // may end before `count`.
  bool ReadMore(std::uint8_t* at, std::size_t count, std::size_t& got) {
    if (!in_.ReadOn(at, count, got)) return false;
    loaded_ += got;
    at_end_ = known_ ? loaded_ == rest_ : got < count;
    return true;
  }

  // Hashes and writes restored bytes.
  bool Write(const std::uint8_t* at, std::size_t count) {
    hasher_.Update(at, count);
    errno = 0;
    const std::int64_t written = job_.sparse ? platform::WriteSparse(job_.output, at, count)
                                             : platform::Write(job_.output, at, count);
    return written >= 0 && static_cast<std::uint64_t>(written) == count;
  }

  // A file that cannot be read whole fails whole; a descriptor the caller
  // gave keeps what came out, as a pipe does.
  void Discard() {
    if (!job_.given_output) platform::Truncate(job_.output, 0);
  }

  Outcome ReadFailed(int error) {
    Discard();
    return {Status::kReadCompressedFailed, error};
  }

  bool Tell(std::uint64_t done) {
    told_ = true;
    return job_.observer(done, job_.original_size);
  }

  // OriginalSize times the mean code length, each code weighing as much as
  // its length gives it in a Huffman code: 2^-length.
  std::uint64_t EstimatedStreamSize() const {
    if (job_.single_value || job_.root == nullptr) return stream_size_;
    double bits = 0;
    std::vector<std::pair<const THuffNode*, int>> pending = {{job_.root, 0}};
    while (!pending.empty()) {
      const auto [node, depth] = pending.back();
      pending.pop_back();
      if (node->Left == nullptr && node->Right == nullptr) {
        bits += std::ldexp(static_cast<double>(depth), -depth);
        continue;
      }
      for (const THuffNode* child : {node->Left, node->Right}) {
        if (child != nullptr && depth < 64) pending.emplace_back(child, depth + 1);
      }
    }
    return static_cast<std::uint64_t>(static_cast<double>(job_.original_size) * bits / 8) + 1;
  }

  Outcome OnThreads(unsigned threads, std::uint64_t estimate) {
    std::atomic<int> read_error{0};  // the first read's that failed
    const auto read_failed = [&] {
      int none = 0;
      read_error.compare_exchange_strong(none, errno);
      return false;
    };
    Outcome write_failure;
    // A pipe's bytes read past the stream's end go on to the next member.
    std::vector<std::uint8_t> rest;
    const SegmentIo io = {
        [&](std::uint8_t* at, std::size_t& count) {
          std::size_t got = 0;
          if (!ReadMore(at, count, got)) return read_failed();
          count = got;
          return true;
        },
        [&](const std::uint8_t* at, std::size_t count) {
          if (Write(at, count)) return true;
          write_failure = {Status::kWriteFailed, errno};
          return false;
        },
        [&](std::uint64_t done) { return Tell(done); },
        known_ ? std::function<void(const std::uint8_t*, std::size_t)>()
               : [&](const std::uint8_t* at,
                     std::size_t count) { rest.insert(rest.end(), at, at + count); },
        // A file's segments, each read by the thread that decodes it.
        known_ ? [&](std::uint8_t* at, std::size_t count,
                     std::uint64_t offset) {
          return in_.ReadAt(at, count, start_ + job_.header_size + offset) || read_failed();
        }
               : std::function<bool(std::uint8_t*, std::size_t, std::uint64_t)>()};
    // The caller's thread decodes too, between its writes: one thread fewer
    // than the cores keeps each on a core of its own.
    const SegmentResult result =
        DecodeOnThreads(job_.root, known_ ? stream_size_ : estimate, job_.original_size, piece_,
                        piece_size_, io, {.threads = threads - 1, .size_known = known_});
    if (result.outcome == SegmentOutcome::kReadFailed) return ReadFailed(read_error);
    if (result.outcome == SegmentOutcome::kStopped) {
      return write_failure.ok() ? Outcome{Status::kCancelled} : write_failure;
    }
    // A pipe cannot be read again: a read past the end that failed fails.
    if (!known_ && read_error != 0) return ReadFailed(read_error);
    restored_ = result.restored;
    end_bit_ = result.end_bit;
    if (!known_) in_.Hold(start_ + job_.header_size + result.rest_from, std::move(rest));
    return {};
  }

  Outcome Alone() {
    TableDecoder decoder(job_.root, job_.single_value, stream_size_, job_.original_size);
    decoder.Feed(piece_, piece_size_, at_end_);
    // Each stream bit restores at most one byte, so a small file announcing
    // a huge size cannot make us allocate that size.
    const std::uint64_t capacity = std::min<std::uint64_t>(job_.original_size, 8 * stream_size_);
    const std::uint64_t room = std::min<std::uint64_t>(capacity, kWriteChunk);
    const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(room + 1);
    PrefaultPages(out.get(), static_cast<std::size_t>(room));
    const std::size_t buffer_size = kLoadPiece + kCarryRoom;
    for (;;) {
      while (!decoder.finished() && !decoder.starved()) {
        const std::size_t n = decoder.Next(out.get(), room);
        if (decoder.left_tree()) {
          Discard();
          return {Status::kTreeReadFailed};
        }
        out[n] = 0;
        if (!Write(out.get(), n)) return {Status::kWriteFailed, errno};
        if (!Tell(decoder.restored())) return {Status::kCancelled};
      }
      if (decoder.finished()) break;
      // The next piece, behind the bytes of the code the last one cut (a
      // few dozen at most: codes are shorter than 256 bits).
      const std::size_t carry = decoder.unused();
      const std::size_t space = buffer_size - std::min(carry, buffer_size);
      const std::size_t count =
          known_ ? static_cast<std::size_t>(std::min<std::uint64_t>(rest_ - loaded_, space))
                 : space;
      if (count == 0) return ReadFailed(0);  // no progress: never loop on it
      std::memmove(buffer_, piece_ + piece_size_ - carry, carry);
      piece_offset_ += piece_size_ - carry;
      piece_ = buffer_;
      piece_size_ = carry;
      Keep();
      std::size_t got = 0;
      if (!ReadMore(buffer_ + carry, count, got)) return ReadFailed(errno);
      piece_size_ = carry + got;
      Keep();
      decoder.Feed(piece_, piece_size_, at_end_);
    }
    restored_ = decoder.restored();
    end_bit_ = piece_offset_ * 8 + decoder.position();
    return {};
  }

  // Tells the input where its bytes stand once the piece moved: a pipe
  // goes on from them with the next member.
  void Keep() {
    const std::size_t before = static_cast<std::size_t>(piece_ - buffer_);
    in_.Keep(start_ + job_.header_size + piece_offset_ - before, before + piece_size_);
  }

  const StreamJob& job_;
  CompressedInput& in_;
  const std::uint64_t start_;  // the member's first byte in the input
  std::uint8_t* const buffer_;
  const bool known_;
  const std::uint64_t rest_;  // the input's bytes from the member on, when known
  const std::uint64_t stream_size_;
  std::uint64_t loaded_;
  bool at_end_;
  const std::uint8_t* piece_;
  std::size_t piece_size_;
  std::uint64_t piece_offset_ = 0;  // the stream byte at piece_[0]
  bool told_ = false;
  std::uint64_t restored_ = 0;
  std::uint64_t end_bit_ = 0;
  BlockHasher hasher_;
};

}  // namespace

Outcome DecodeStream(const StreamJob& job, CompressedInput& input, StreamEnd& end) {
  return Decoding(job, input).Run(end);
}

namespace {

// What the bytes after a member begin.
enum class Next { kEnd, kMember, kSplit, kOther };

// Judges the bytes from `at` on: the input's end, a header this program
// writes, a whole leading block, or anything else. A pipe is read only as
// far as the judgment needs: bad bytes fail as soon as they are there.
Outcome WhatFollows(CompressedInput& input, std::uint64_t at, Next& next) {
  // Four bytes tell a leading block or a version.
  std::size_t want = sizeof kBlockMarker;
  for (;;) {
    if (const Outcome loaded = input.Load(at, want); !loaded.ok()) return loaded;
    const std::span<const std::uint8_t> bytes(input.data(), input.size());
    const bool more = !input.size_known() || input.size() < input.rest();
    if (bytes.empty() && !more) {
      next = Next::kEnd;
      return {};
    }
    if (StartsLikeBlock(bytes)) {
      if (bytes.size() < kBlockSize && more) {
        want = kBlockSize;
        continue;
      }
      next = ReadBlock(bytes) ? Next::kSplit : Next::kOther;
      return {};
    }
    const ParsedHeader parsed = ParseHeader(bytes);
    if (parsed.status == Status::kBadHeader && parsed.needed > bytes.size() && more &&
        MayStartCanonicalHeader(bytes)) {
      want = parsed.needed;  // grows each time, and stays within kLoadPiece
      continue;
    }
    next = IsCanonicalHeader(bytes, parsed) ? Next::kMember : Next::kOther;
    return {};
  }
}

}  // namespace

Outcome CloseMember(CompressedInput& input, const MemberFacts& member, const StreamEnd& end,
                    MemberEnd& closed) {
  closed = {};
  // The writer ends a stream of B bits after floor(B / 8) + 1 bytes.
  std::uint64_t at = member.start + member.header_size + end.end_bit / 8 + 1;
  // A member whose header or stream was damaged ends elsewhere than its
  // writer ended it: its trailer may then lie a little before that end, as
  // well as after. The bytes from kLookBack before it are kept for a look,
  // up to past the trailer that ends it (a pipe read no further).
  constexpr std::uint64_t kLookBack = std::uint64_t{64} << 10;
  const std::uint64_t back =
      std::max({member.start, at > kLookBack ? at - kLookBack : 0, input.at()});
  const std::size_t want = static_cast<std::size_t>(at > back ? at - back : 0) +
                           (member.split != nullptr ? kPartTrailerSize : kTrailerSize);
  if (const Outcome loaded = input.Load(back, want); !loaded.ok()) return loaded;
  const auto from = [&](std::uint64_t offset) {
    const std::size_t skip = static_cast<std::size_t>(
        std::min<std::uint64_t>(offset > back ? offset - back : 0, input.size()));
    return std::span<const std::uint8_t>(input.data() + skip, input.size() - skip);
  };
  if (at - 1 >= back && at - 1 - back < input.size())
    closed.last_byte = input.data()[at - 1 - back];
  const std::span<const std::uint8_t> bytes = from(at);
  const Trailer read = {member.original_size, at - member.start, member.header_hash, end.data_hash};
  if (member.split != nullptr) {
    // A part ends with the trailer of its place, and no other.
    const std::optional<PartTrailer> part = ReadPartTrailer(bytes);
    if (!part || !member.split->Accepts(*part, read)) return {Status::kDamaged};
    member.split->Advance(*part);
    closed.last_part = part->last;
    at += kPartTrailerSize;
    closed.checked = true;
  } else if (StartsLikeTrailer(bytes)) {
    // A part's trailer ends no member outside its split file.
    const std::optional<Trailer> trailer = ReadTrailer(bytes);
    if (!trailer || *trailer != read) return {Status::kDamaged};
    at += kTrailerSize;
    closed.checked = true;
  } else if (member.checked) {
    // Its header says that its trailer is here.
    return {Status::kDamaged};
  } else {
    // No trailer at the end: not one whose marker was damaged, and none
    // that starts in the bytes just before it.
    if (bytes.size() >= kTrailerSize) {
      std::uint8_t copy[kTrailerSize];
      std::memcpy(copy, bytes.data(), kTrailerSize);
      std::memcpy(copy, kTrailerMarker, sizeof kTrailerMarker);
      if (ReadTrailer(copy)) return {Status::kDamaged};
    }
    const std::span<const std::uint8_t> before = from(back).first(std::min<std::size_t>(
        input.size(), static_cast<std::size_t>(at > back ? at - back : 0) + kTrailerSize - 1));
    if (FindTrailer(before)) return {Status::kDamaged};
  }
  closed.end = at;
  // After a checked member only whole members follow, and after a part
  // that is not the last, its file's next part (which the next header's
  // reading checks).
  const bool strict = member.checked || member.split != nullptr;
  const bool part_next = member.split != nullptr && !closed.last_part;
  Next next = Next::kOther;
  if (const Outcome judged = WhatFollows(input, at, next); !judged.ok()) return judged;
  switch (next) {
    case Next::kEnd:
      return part_next ? Outcome{Status::kDamaged} : Outcome{};
    case Next::kMember:
    case Next::kSplit:
      closed.next = at;
      return {};
    case Next::kOther:
      if (strict) return {Status::kDamaged};
      break;
  }
  // Bytes after the last member are ignored, but read to the end; a
  // trailer among them is one that its member's stream did not end at.
  std::span<const std::uint8_t> rest(input.data(), input.size());
  std::uint64_t rest_at = at;
  for (;;) {
    if (FindTrailer(rest)) return {Status::kDamaged};
    if (input.size_known() && rest_at + rest.size() == input.at() + input.rest()) return {};
    // The next piece keeps the bytes that may start a trailer cut here.
    const std::size_t keep = std::min(rest.size(), kPartTrailerSize - 1);
    rest_at += rest.size() - keep;
    if (const Outcome loaded = input.Load(rest_at); !loaded.ok()) return loaded;
    if (input.size() <= keep) return {};
    rest = {input.data(), input.size()};
  }
}

}  // namespace hfm
