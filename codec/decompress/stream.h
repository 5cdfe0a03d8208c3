// SPDX-License-Identifier: MIT
// Decompression's file work: the first piece that holds the header, then the
// stream read, decoded and written a piece at a time, never held whole. A
// long stream whose tree no bit can leave is decoded on every core
// (on_threads.h); any other by one TableDecoder.
#ifndef ZEP_CODEC_DECOMPRESS_STREAM_H_
#define ZEP_CODEC_DECOMPRESS_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/format/code_table.h"
#include "codec/status.h"
#include "platform/file.h"

namespace hfm {

// What reading the compressed file's first bytes, which hold any header,
// told of it.
struct FirstPiece {
  std::size_t size = 0;  // the bytes read
  // The file's size; for a pipe, the bytes read so far.
  std::uint64_t packed_size = 0;
  // False for a pipe longer than the first piece: its end is not known yet.
  bool packed_size_known = true;
};

// Reads the first piece of `input` from its start into a new `buffer`: the
// whole file and a byte when it is small; else kLoadPiece bytes and
// kCarryRoom more, the buffer DecodeStream goes on reading into. A pipe (no size to ask)
// is read as it comes; one that ends within the piece is from then on a
// file of that size. Fails with kReadCompressedFailed.
Outcome LoadFirstPiece(platform::Handle input, std::unique_ptr<std::uint8_t[]>& buffer,
                       FirstPiece& first);

// What DecodeStream decodes, from where to where.
struct StreamJob {
  platform::Handle input;   // positioned after the first piece
  platform::Handle output;  // receives the restored bytes in order
  const THuffNode* root;    // the decoding tree (decode_tree.h)
  bool single_value;
  std::uint16_t header_size;
  std::uint32_t original_size;
  const Observer& report;  // told (bytes restored, original_size)
};

// Decodes the stream behind the header in `buffer` (LoadFirstPiece's) and
// writes the restored
// bytes, up to original_size; then reads the rest of the file. A pipe is
// read to its end, which plays the part of the file's size, so that the
// same bytes give the same outcome from either; `first` then tells the size
// read. A bit that leaves the tree (kTreeReadFailed) or a file that cannot
// be read whole (kReadCompressedFailed) part-way empties the output. kOk
// also when the stream ran out: `restored` then falls short.
Outcome DecodeStream(const StreamJob& job, std::uint8_t* buffer, FirstPiece& first,
                     std::uint64_t& restored);

}  // namespace hfm

#endif  // ZEP_CODEC_DECOMPRESS_STREAM_H_
