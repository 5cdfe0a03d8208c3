// SPDX-License-Identifier: MIT
#include "codec/format/trailer.h"

#define XXH_STATIC_LINKING_ONLY  // the hash states' layout, which BlockHasher holds
#include <xxhash.h>

// The library's widest vector loop that the processor runs, chosen at run
// time: the hashes then cost a small share of either direction.
#if defined(__x86_64__)
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/format/bytes.h"

namespace hfm {
namespace {

using format::GetU32;
using format::GetU64;
using format::PutU32;
using format::PutU64;

// Each trailer ends with its own 8-byte hash, which covers all the bytes before it.
constexpr std::size_t kHashedSize = kTrailerSize - 8;
constexpr std::size_t kPartHashedSize = kPartTrailerSize - 8;

// Whether `bytes` begin with `marker`, or with as much of it as they hold.
bool StartsWith(std::span<const std::uint8_t> bytes, const std::uint8_t (&marker)[4]) {
  const std::size_t n = std::min(bytes.size(), sizeof marker);
  return n != 0 && std::memcmp(bytes.data(), marker, n) == 0;
}

}  // namespace

void WriteTrailer(std::uint8_t* out, const Trailer& trailer) {
  std::memcpy(out, kTrailerMarker, sizeof kTrailerMarker);
  PutU32(out + 4, trailer.original_size);
  PutU64(out + 8, trailer.member_size);
  PutU64(out + 16, trailer.header_hash);
  PutU64(out + 24, trailer.data_hash);
  // Comes last, because it hashes the marker and fields just laid in `out`.
  PutU64(out + kHashedSize, XXH3_64bits(out, kHashedSize));
}

std::optional<Trailer> ReadTrailer(std::span<const std::uint8_t> bytes) {
  // The order matters: the size test keeps the marker comparison and the hash within `bytes`.
  if (bytes.size() < kTrailerSize ||
      std::memcmp(bytes.data(), kTrailerMarker, sizeof kTrailerMarker) != 0 ||
      GetU64(bytes.data() + kHashedSize) != XXH3_64bits(bytes.data(), kHashedSize)) {
    return std::nullopt;
  }
  const std::uint8_t* at = bytes.data();
  return Trailer{GetU32(at + 4), GetU64(at + 8), GetU64(at + 16), GetU64(at + 24)};
}

// Returns the trailer's own hash, which the writer needs as `previous` for the part that follows.
std::uint64_t WritePartTrailer(std::uint8_t* out, const PartTrailer& trailer) {
  std::memcpy(out, kPartTrailerMarker, sizeof kPartTrailerMarker);
  PutU32(out + 4, trailer.member.original_size);
  PutU64(out + 8, trailer.member.member_size);
  PutU64(out + 16, trailer.member.header_hash);
  PutU64(out + 24, trailer.member.data_hash);
  PutU32(out + 32, trailer.index);
  // The flag fills four bytes; ReadPartTrailer takes any nonzero value as true.
  PutU32(out + 36, trailer.last ? 1 : 0);
  PutU64(out + 40, trailer.offset);
  PutU64(out + 48, trailer.previous);
  const std::uint64_t own = XXH3_64bits(out, kPartHashedSize);
  PutU64(out + kPartHashedSize, own);
  return own;
}

std::optional<PartTrailer> ReadPartTrailer(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kPartTrailerSize ||
      std::memcmp(bytes.data(), kPartTrailerMarker, sizeof kPartTrailerMarker) != 0) {
    return std::nullopt;
  }
  const std::uint8_t* at = bytes.data();
  const std::uint64_t own = XXH3_64bits(at, kPartHashedSize);
  if (GetU64(at + kPartHashedSize) != own) return std::nullopt;
  // `own` is not a stored claim but the hash computed above, kept so that SplitPosition::Advance
  // can chain the next part to it.
  return PartTrailer{{GetU32(at + 4), GetU64(at + 8), GetU64(at + 16), GetU64(at + 24)},
                     GetU32(at + 32),
                     GetU32(at + 36) != 0,
                     GetU64(at + 40),
                     GetU64(at + 48),
                     own};
}

bool StartsLikeTrailer(std::span<const std::uint8_t> bytes) {
  return StartsWith(bytes, kTrailerMarker) || StartsWith(bytes, kPartTrailerMarker);
}

// Jumps from one possible first byte to the next and lets the two readers decide, so a marker that
// turns up by chance in the data is passed over unless the hash after it matches too. Returns the
// offset of the first match.
std::optional<std::size_t> FindTrailer(std::span<const std::uint8_t> bytes) {
  // One memchr serves both kinds of trailer only because their markers share the first byte.
  static_assert(kTrailerMarker[0] == kPartTrailerMarker[0]);
  const std::uint8_t* const end = bytes.data() + bytes.size();
  for (const std::uint8_t* at = bytes.data(); end - at >= static_cast<std::ptrdiff_t>(kTrailerSize);
       ++at) {
    at = static_cast<const std::uint8_t*>(std::memchr(at, kTrailerMarker[0], end - at));
    // memchr may land too near the end for a trailer to fit; later positions would have even less
    // room, so the search ends.
    if (at == nullptr || end - at < static_cast<std::ptrdiff_t>(kTrailerSize)) break;
    const std::span<const std::uint8_t> rest(at, static_cast<std::size_t>(end - at));
    if (ReadTrailer(rest) || ReadPartTrailer(rest)) {
      return static_cast<std::size_t>(at - bytes.data());
    }
  }
  return std::nullopt;
}

std::uint64_t HeaderHash(std::span<const std::uint8_t> header) {
  return XXH3_64bits(header.data(), header.size());
}

namespace {

XXH3_state_t* State(unsigned char* room) {
  // The state was built by placement new in an array of bytes; std::launder is what makes the
  // array's address usable as a pointer to it.
  return std::launder(reinterpret_cast<XXH3_state_t*>(room));
}

}  // namespace

BlockHasher::BlockHasher(std::uint64_t* slots) : slots_(slots) {
  static_assert(sizeof(XXH3_state_t) <= kStateSize && alignof(XXH3_state_t) <= kStateAlign,
                "the hash library's state outgrew BlockHasher's room for it");
  // Both states live inside this object's own storage, without allocation, and must be reset
  // before their first update.
  XXH3_64bits_reset(new (block_) XXH3_state_t);
  XXH3_64bits_reset(new (whole_) XXH3_state_t);
}

// Cuts the input at block borders, so the digests do not depend on how the caller splits the data.
// If a block lacks 10 bytes and 25 arrive, 10 complete it and the other 15 go on to the next.
void BlockHasher::Update(const std::uint8_t* data, std::size_t size) {
  while (size != 0) {
    const std::size_t take = std::min(size, kHashBlock - in_block_);
    XXH3_64bits_update(State(block_), data, take);
    in_block_ += take;
    data += take;
    size -= take;
    // A full block is closed at once, so `take` is never 0 at the top of the loop, which would
    // otherwise not end.
    if (in_block_ == kHashBlock) EndBlock();
  }
}

void BlockHasher::EndBlock() {
  const std::uint64_t digest = XXH3_64bits_digest(State(block_));
  // With slots, the digest goes to the caller's array, which needs room for one per block, a
  // partial last one included, since the pointer moves on unchecked. Without them it feeds the
  // hash of the whole.
  if (slots_ != nullptr) {
    *slots_++ = digest;
  } else {
    std::uint8_t bytes[8];
    // A fixed byte order keeps the combined hash the same on every host.
    PutU64(bytes, digest);
    XXH3_64bits_update(State(whole_), bytes, sizeof bytes);
  }
  XXH3_64bits_reset(State(block_));
  in_block_ = 0;
}

// Closes a last partial block; data that ends on a border leaves none, so no empty block is added.
// With slots, whole_ was never fed and the result says nothing of the data: the digests must go
// through CombineDigests.
std::uint64_t BlockHasher::Finish() {
  if (in_block_ != 0) EndBlock();
  return XXH3_64bits_digest(State(whole_));
}

// Feeds the digests just as EndBlock does, so the same blocks in the same order give the value
// Finish returns without slots. A count of 0 matches Finish on empty input.
std::uint64_t CombineDigests(const std::uint64_t* digests, std::size_t count) {
  XXH3_state_t whole;
  XXH3_64bits_reset(&whole);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t bytes[8];
    PutU64(bytes, digests[i]);
    XXH3_64bits_update(&whole, bytes, sizeof bytes);
  }
  return XXH3_64bits_digest(&whole);
}

}  // namespace hfm
