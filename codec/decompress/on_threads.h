// SPDX-License-Identifier: MIT
// Decompression of one long stream by several threads at once.
//
// The stream is cut into segments at byte boundaries. Each segment is decoded by
// a thread of its own from its first bit, as if a code began there, noting
// where its first codes end. The true decoding, on reaching a segment,
// continues code by code until it ends a code where one of those marks
// lies: from there on, both decode the same codes, and the segment's bytes are
// right. Codes fall in step within a few codes on most streams; a segment whose
// marks are never met is decoded again as the continuation of the one
// before it, so every stream decodes exactly as one TableDecoder would.
//
// Only for trees where no bit leaves the tree: a segment never stops on a code
// that the true decoding would have decoded. Internal to the codec.
#ifndef ZEP_CODEC_DECOMPRESS_ON_THREADS_H_
#define ZEP_CODEC_DECOMPRESS_ON_THREADS_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "codec/format/code_table.h"

namespace hfm {

// Where the stream comes from and the restored bytes go; a false return
// stops the decoding.
struct SegmentIo {
  // Reads the stream's next `count` bytes; of a stream whose size is not
  // known, fewer once it ends, `count` then telling how many. Called on any
  // of the threads, one call at a time.
  std::function<bool(std::uint8_t* at, std::size_t& count)> read;
  // Writes the next `count` restored bytes.
  std::function<bool(const std::uint8_t* at, std::size_t count)> write;
  // Told the count of bytes written so far after each write, which is never
  // longer than kWriteChunk (codec/decompress/sizes.h): the observer's.
  std::function<bool(std::uint64_t restored)> observe;
  // Once the stream is decoded to its end or the limit, given in order what
  // was read from the start of the piece where its last code ends on (the
  // first byte is SegmentResult::rest_from): for a pipe, which cannot be
  // read again. May be null.
  std::function<void(const std::uint8_t* at, std::size_t count)> rest;
  // For a file, whose size is known: reads the `count` stream bytes from
  // stream byte `offset` on, on any of the threads, several at once. Each
  // thread then reads the segments it decodes, so that neither the reads
  // wait on one another nor their bytes leave the cache of the thread that
  // decodes them; `read` is not called. May be null.
  std::function<bool(std::uint8_t* at, std::size_t count, std::uint64_t offset)> read_at = {};
};

// How the stream is shared; zeros take the sizes that suit the stream's
// rate.
struct SegmentLayout {
  unsigned threads = 1;      // decoding threads beside the caller's, at most one a segment
  std::size_t piece = 0;     // stream bytes per segment
  std::size_t capacity = 0;  // restored bytes a segment holds at most
  // False for a pipe: the stream then ends where a read falls short, and
  // its size given is only an estimate, for the segments' sizes.
  bool size_known = true;
};

enum class SegmentOutcome {
  // Up to `limit` bytes or the stream's end. A read made ahead, past where
  // the decoding ended, may have failed: one decoder would not have made it.
  kDecoded,
  kReadFailed,  // a read of a part that the decoding reached returned false
  kStopped,     // a write returned false, or the observer did
};

struct SegmentResult {
  SegmentOutcome outcome;
  std::uint64_t restored;  // bytes written
  // With `limit` bytes restored: the stream bits their codes took.
  std::uint64_t end_bit = 0;
  std::uint64_t rest_from = 0;  // the stream byte first given to io.rest
};

// Whether decoding in segments suits the tree and pays for a stream of
// `stream_size` bytes that restores `limit`: a tree of more than one value
// that no bit can leave, and a stream long enough to be worth the threads.
bool ThreadsPay(const THuffNode* root, bool single_value, std::uint64_t stream_size,
                std::uint64_t limit);

// Decodes the `stream_size` bytes of a stream under the tree `root` and
// writes what they restore, up to `limit` bytes: the same bytes, in the same
// order and with the same count, as one TableDecoder over the whole stream.
// The first `first_size` bytes of the stream are at `first`, which must stay
// until the return; the others are read in order, each read of them at most
// once, and after a failed read none (with io.read_at: each at most once,
// in any order, and after a failed one, only those that other threads had
// taken already). Threads are joined before
// any return or exception; exceptions of the threads come out here. REQUIRES: no bit leaves the
// tree; `first_size` <= `stream_size`.
SegmentResult DecodeOnThreads(const THuffNode* root, std::uint64_t stream_size, std::uint64_t limit,
                              const std::uint8_t* first, std::size_t first_size,
                              const SegmentIo& io, const SegmentLayout& layout);

}  // namespace hfm

#endif  // ZEP_CODEC_DECOMPRESS_ON_THREADS_H_
